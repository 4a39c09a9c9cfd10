#pragma once
// Requests without extent: both back ends refuse them before the driver sees
// them (some runtimes end the process on them), each with one line on
// stderr. True: refused.

#include "rhi/render_types.h"

namespace rhi {

bool refuseEmptyBuffer(const RenderBufferSpec& spec);
bool refuseEmptyTexture(const RenderTextureSpec& spec);
bool refuseEmptyBufferCopy(uint64_t size);
bool refuseEmptyTextureCopy(const RenderTextureCopyLocation& dst, const RenderTextureCopyLocation& src,
                            const RenderBox* srcBox);

} // namespace rhi
