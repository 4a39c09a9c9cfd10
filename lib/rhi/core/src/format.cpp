/*
 * Classifies formats mostly by the enum's numeric value, so renumbering RenderFormat means
 * changing the ranges here too.
 */
#include "rhi/format.h"

namespace rhi {

// Bytes per texel, or per 4x4 block for 54 to 74. Unlisted values, 0 included, fall through to 1,
// so the result is never zero.
uint32_t formatBlockBytes(RenderFormat format) {
    const uint32_t v = static_cast<uint32_t>(format);
    if (v >= 1 && v <= 4) return 16;
    if (v >= 5 && v <= 8) return 12;
    if ((v >= 9 && v <= 18) || v == 33) return 8;
    if ((v >= 19 && v <= 32) || (v >= 34 && v <= 36)) return 4;
    if (v >= 37 && v <= 48) return 2;
    if (v >= 49 && v <= 53) return 1;
    // BC1 and BC4 pack a 4x4 block into 8 bytes, the others into 16.
    if ((v >= 54 && v <= 56) || (v >= 63 && v <= 65)) return 8;
    if ((v >= 57 && v <= 62) || (v >= 66 && v <= 74)) return 16;
    return 1;
}

bool formatIsBlockCompressed(RenderFormat format) {
    const uint32_t v = static_cast<uint32_t>(format);
    return v >= 54 && v <= 74;
}

bool formatIsDepth(RenderFormat format) {
    return format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT || format == RenderFormat::D16_UNORM;
}

} // namespace rhi
