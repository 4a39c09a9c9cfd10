#pragma once
// The renderer's textures are all 2D with one mip level and one layer.
#include <memory>

#include "rhi/render_interface.h"
#include "rhi/texture_specs.h"

namespace render {

using rhi::texture2DSpec;

// A view of one of them as a plain 2D texture of the given format.
inline std::unique_ptr<rhi::RenderTextureView> viewOf(rhi::RenderTexture& texture, rhi::RenderFormat format) {
  rhi::RenderTextureViewSpec spec;
  spec.format = format;
  spec.dimension = rhi::RenderTextureViewDimension::TEXTURE_2D;
  return texture.createView(spec);
}

}  // namespace render
