/*
 * Tells whether a buffer, texture or copy request covers nothing, returning true and writing a
 * line to stderr if so; both copy checks report through one helper.
 */
#include "rhi/empty_requests.h"

#include <cstdio>

namespace rhi {

namespace {
// Other location types carry no extent that is tested here, so they count as not empty.
bool emptyFootprint(const RenderTextureCopyLocation& location) {
    const RenderTextureCopyPlacedFootprint& f = location.placedFootprint;
    return location.type == RenderTextureCopyType::PLACED_FOOTPRINT && (f.width == 0 || f.height == 0 || f.depth == 0);
}

bool refuseCopy(bool empty) {
    if (empty) std::fputs("The copy has no extent; nothing is copied.\n", stderr);
    return empty;
}
} // namespace

bool refuseEmptyBuffer(const RenderBufferSpec& spec) {
    if (spec.size == 0) std::fputs("The buffer has no bytes; it is not made.\n", stderr);
    return spec.size == 0;
}

bool refuseEmptyTexture(const RenderTextureSpec& spec) {
    // No mip levels asks for the whole chain, which Direct3D 12 accepts.
    const uint32_t layers = spec.dimension == RenderTextureDimension::TEXTURE_3D ? spec.depth : spec.arraySize;
    // A 2D texture with depth 0 passes, since depth counts only for 3D.
    const bool empty = spec.width == 0 || spec.height == 0 || layers == 0;
    if (empty) std::fputs("The texture has no texels; it is not made.\n", stderr);
    return empty;
}

bool refuseEmptyBufferCopy(uint64_t size) { return refuseCopy(size == 0); }

bool refuseEmptyTextureCopy(const RenderTextureCopyLocation& dst, const RenderTextureCopyLocation& src,
                            const RenderBox* srcBox) {
    // A null box is not empty. An inverted one is: left 8 with right 4 is refused.
    const bool emptyBox =
        srcBox && (srcBox->right <= srcBox->left || srcBox->bottom <= srcBox->top || srcBox->back <= srcBox->front);
    return refuseCopy(emptyBox || emptyFootprint(dst) || emptyFootprint(src));
}

} // namespace rhi
