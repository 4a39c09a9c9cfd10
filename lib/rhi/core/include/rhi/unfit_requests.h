#pragma once
// Requests that name more than their resources hold: a copy box past its
// texture, a footprint past its buffer, a depth texture as a colour target.
// Drivers end the process on some of them or write outside the resource, so
// both back ends refuse them first, each with one line on stderr. True:
// refused.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rhi/render_types.h"

namespace rhi {

// What a copy location names, as its back end knows it: the texture's
// description for a subresource, the buffer's size for a footprint.
struct CopyTarget {
    const RenderTextureSpec* texture = nullptr;
    uint64_t bufferBytes = 0;
};

// The destination texels a copy writes.
struct CopyRegion {
    uint32_t x = 0, y = 0, z = 0;
    uint32_t width = 0, height = 0, depth = 0;
};

// The mip levels a texture has: its count, or with none asked the whole
// chain down to 1x1. Every use of a texture counts its levels so.
uint32_t textureMipCount(const RenderTextureSpec& spec);
// The layers a texture has: one for a volume, whatever its array size says.
uint32_t textureLayerCount(const RenderTextureSpec& spec);
// A side of mip level `mip`: halved per level, at least 1, for any level.
uint32_t mipSize(uint32_t size, uint32_t mip);
// A texture of more levels than its chain is refused before the driver.
// Neither back end returns an object for a texture it refuses so.
bool refuseUnfitTexture(const RenderTextureSpec& spec);

// The copied texels are the box of the source, or the whole source without
// one; they must lie inside the source and, placed at (dstX, dstY, dstZ),
// inside the destination. A footprint has its texture's texel size and
// starts on a whole texel, and names no texture of depth and stencil (no
// copy joins the two planes in one row); two textures copy only between
// formats of one texel size and kind; a compressed box and point lie on
// the 4x4 grid, a copy ending off it only at the edge of what it reads or
// writes, where its last blocks count whole. `written` gets the texels
// when the copy is kept.
bool refuseUnfitTextureCopy(const RenderTextureCopyLocation& dst, const CopyTarget& dstTarget,
                            const RenderTextureCopyLocation& src, const CopyTarget& srcTarget, uint32_t dstX,
                            uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox, CopyRegion* written = nullptr);
bool refuseUnfitBufferCopy(uint64_t dstBytes, uint64_t dstOffset, uint64_t srcBytes, uint64_t srcOffset, uint64_t size);

// A whole copy joins two buffers of one size, or two textures of one shape:
// the same extent, layers, mip levels and samples, in formats a copy joins.
bool refuseUnfitWholeBufferCopy(uint64_t dstBytes, uint64_t srcBytes);
bool refuseUnfitWholeTextureCopy(const RenderTextureSpec& dst, const RenderTextureSpec& src);

// A whole copy, a resolve, a discard or a barrier names its textures, and a
// buffer copy or barrier its buffers: a texture or buffer refused at
// creation is null, and each request naming it says so.
bool refuseWithoutTextures(const void* dst, const void* src, const char* request, const char* outcome);
bool refuseWithoutBuffers(const void* dst, const void* src, const char* request, const char* outcome);

// A resolve reads a multisampled colour texture into a single-sampled one
// of its format and a single mip level; the rectangle lies inside the
// source and, placed at (dstX, dstY), inside the destination. Without a
// rectangle the whole source goes onto the whole destination, of the same
// size, at (0, 0). Depth and stencil are not resolved: Vulkan's resolve
// copies only colour, and Direct3D 12 resolves depth only on some devices
// and in some modes, so both back ends refuse them alike.
bool refuseUnfitResolve(const RenderTextureSpec& dst, uint32_t dstX, uint32_t dstY, const RenderTextureSpec& src,
                        const RenderRect* srcRect);

// A clear names an attachment the bound framebuffer has: colour attachment
// `attachmentIndex` of its `colorCount`, or its depth attachment; and a
// count of rectangles comes with them.
bool refuseUnfitClear(bool depth, uint32_t attachmentIndex, size_t colorCount, bool hasDepth, const RenderRect* rects,
                      uint32_t rectCount);
// A clear goes into the framebuffer bound; with none it is dropped.
bool refuseClearWithoutFramebuffer(bool bound);
// The parts of a clear's rectangles inside a framebuffer of that size (the
// whole of it for no rectangles); an empty or inverted rectangle has none,
// so a clear left with none clears nothing. Drivers write outside the
// target, or end the process, for a rectangle reaching past it.
void clipClearRects(const RenderRect* rects, uint32_t count, uint32_t width, uint32_t height, std::vector<RenderRect>& out);

// A set is bound at an index of the layout bound at its bind point.
bool sayUnfitSetIndex(bool layoutBound, uint32_t setCount, uint32_t setIndex);
inline bool refuseUnfitSetIndex(bool layoutBound, uint32_t setCount, uint32_t setIndex) {
    return (!layoutBound || setIndex >= setCount) && sayUnfitSetIndex(layoutBound, setCount, setIndex);
}

// Draws, dispatches and ray dispatches run the pipeline of their kind last
// bound; with none bound they are dropped, with a line. True: refused.
bool refuseWithoutPipeline(bool pipelineBound, RenderPipelineType kind);

// The set indices of one bind point whose set got no descriptors. A set is
// marked at its index when it fails and unmarked when a good one is bound
// there; true: the marks changed.
bool markRefusedSet(std::vector<uint32_t>& refused, uint32_t setIndex, bool failed);
// A layout without an index holds no set there: the marks past its sets go.
void forgetRefusedSetsBeyond(std::vector<uint32_t>& refused, size_t setCount);

// A framebuffer the check refuses is no object: binding what its creation
// returned binds none, and each clear into it says so.
//
// A colour attachment is a render-target texture of a colour format, a
// depth attachment a depth-target texture of a depth format, each drawn at
// a level and layer its texture has; `view` null: the texture's first
// level in its own format. `texture` null: the slot names no texture.
bool refuseUnfitAttachment(const RenderTextureSpec* texture, const RenderTextureViewSpec* view, bool depth);
// The format an attachment is drawn in: its view's, or its texture's without
// a view or when the view names none.
inline RenderFormat attachmentFormat(const RenderTextureSpec& texture, const RenderTextureViewSpec* view) {
    return view && view->format != RenderFormat::UNKNOWN ? view->format : texture.format;
}
// The size a framebuffer takes from an attachment: its view's level of its
// texture, or level 0 without a view.
void attachmentSize(const RenderTextureSpec& texture, const RenderTextureViewSpec* view, uint32_t& width, uint32_t& height);

} // namespace rhi
