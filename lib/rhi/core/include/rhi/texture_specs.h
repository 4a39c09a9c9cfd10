#pragma once
// A 2D texture of one mip level and one layer: every texture the renderer
// makes, and most the back ends' tests make.
#include <cstdint>

#include "rhi/render_types.h"

namespace rhi {

inline RenderTextureSpec texture2DSpec(std::uint32_t width, std::uint32_t height, RenderFormat format,
                                       RenderTextureFlags flags = RenderTextureFlag::NONE,
                                       const RenderMultisampling& multisampling = {},
                                       const RenderClearValue* clear = nullptr) {
  RenderTextureSpec spec;
  spec.dimension = RenderTextureDimension::TEXTURE_2D;
  spec.width = width;
  spec.height = height;
  spec.depth = 1;
  spec.mipLevels = 1;
  spec.arraySize = 1;
  spec.multisampling = multisampling;
  spec.format = format;
  spec.optimizedClearValue = clear;
  spec.flags = flags;
  return spec;
}

}  // namespace rhi
