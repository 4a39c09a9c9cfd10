#pragma once
// The renderer's textures are all 2D with one mip level and one layer.
#include "rhi/render_interface.h"

namespace render {

inline rhi::RenderTextureSpec texture2DSpec(std::uint32_t width, std::uint32_t height, rhi::RenderFormat format,
                                            rhi::RenderTextureFlags flags,
                                            const rhi::RenderMultisampling& multisampling = {},
                                            const rhi::RenderClearValue* clear = nullptr) {
  rhi::RenderTextureSpec spec;
  spec.dimension = rhi::RenderTextureDimension::TEXTURE_2D;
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

}  // namespace render
