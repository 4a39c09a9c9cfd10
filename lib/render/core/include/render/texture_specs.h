#pragma once
// The renderer's textures are all 2D with one mip level and one layer.
#include "rhi/render_interface.h"
#include "rhi/texture_specs.h"

namespace render {

using rhi::texture2DSpec;

}  // namespace render
