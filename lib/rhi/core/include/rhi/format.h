#pragma once
#include <cstdint>

#include "rhi/render_types.h"

namespace rhi {

// Bytes per texel, or per 4x4 block for the block-compressed formats 54..74;
// 1 for 0 and for values above 74.
uint32_t formatBlockBytes(RenderFormat format);

// True for the block-compressed formats 54..74.
bool formatIsBlockCompressed(RenderFormat format);

// True for the depth formats D32_FLOAT, D32_FLOAT_S8_UINT and D16_UNORM.
bool formatIsDepth(RenderFormat format);

} // namespace rhi
