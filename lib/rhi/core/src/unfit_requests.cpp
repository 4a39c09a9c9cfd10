/*
 * Checks copy, resolve, clear, binding and framebuffer requests against plain specs and sizes, and
 * prints a line to stderr for one that does not fit. In the refuse functions true means refused,
 * so the caller has to skip the request. A texture copy takes the longest path: each location
 * becomes an Extent, the two formats are compared, and then the box and the destination point are
 * measured against those extents. That order matters, because the format check dereferences
 * texture specs that the extent step has found non-null. No state is kept here: the lists of
 * refused sets belong to the caller.
 */
#include "rhi/unfit_requests.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "rhi/format.h"

namespace rhi {

namespace {
// Offsets, pitches and counts multiply past 64 bits at the extremes a bad
// request brings.
__extension__ typedef unsigned __int128 Wide;

// Sizes are 64-bit so that adding a 32-bit destination point cannot wrap. For a compressed format
// width and height are rounded up to whole blocks: a level 10 texels wide has width 12 and
// exactWidth 10.
struct Extent {
    uint64_t width = 0, height = 0, depth = 0;
    // Before rounding to whole blocks: a compressed copy may end here.
    uint64_t exactWidth = 0, exactHeight = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
};

// Rounds up, so 10 texels take (10 + 3) / 4 = 3 blocks and 0 take none. Without compression a
// texel counts as its own block.
uint64_t ceilBlocks(uint64_t texels, bool blocks) { return blocks ? (texels + 3) / 4 : texels; }
uint64_t roundBlocks(uint64_t texels, bool blocks) { return blocks ? ceilBlocks(texels, true) * 4 : texels; }

// Counts the levels from the largest side down to 1: 256x64 halves eight times, which gives 9
// levels. Depth counts only for a 3D texture, since array layers do not shrink from level to
// level.
uint32_t wholeChain(const RenderTextureSpec& spec) {
    uint32_t largest = std::max({spec.width, spec.height, spec.dimension == RenderTextureDimension::TEXTURE_3D ? spec.depth : 1u});
    uint32_t levels = 1;
    while (largest > 1) {
        largest >>= 1;
        levels++;
    }
    return levels;
}

// The texels a location holds, or why it holds none.
const char* locationExtent(const RenderTextureCopyLocation& location, const CopyTarget& target, Extent& out) {
    if (location.type == RenderTextureCopyType::SUBRESOURCE) {
        if (!location.texture || !target.texture) return "names no texture";
        const RenderTextureSpec& spec = *target.texture;
        const bool volume = spec.dimension == RenderTextureDimension::TEXTURE_3D;
        const uint32_t mip = location.subresource.mipLevel;
        if (mip >= textureMipCount(spec)) return "names a mip level its texture does not have";
        if (location.subresource.arrayIndex >= textureLayerCount(spec)) return "names an array layer its texture does not have";
        const bool blocks = formatIsBlockCompressed(spec.format);
        out.exactWidth = mipSize(spec.width, mip);
        out.exactHeight = mipSize(spec.height, mip);
        // Both sizes are kept: bounds are tested against the rounded one, while the block grid
        // test also accepts an end at the exact one. A level 20 wide at mip 1 gives exactWidth 10
        // and width 12.
        out.width = roundBlocks(out.exactWidth, blocks);
        out.height = roundBlocks(out.exactHeight, blocks);
        // A subresource is a single array layer, so only a volume is deeper than 1.
        out.depth = volume ? mipSize(spec.depth, mip) : 1;
        out.format = spec.format;
        return nullptr;
    }
    if (location.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        if (!location.buffer) return "names no buffer";
        const RenderTextureCopyPlacedFootprint& f = location.placedFootprint;
        // The end computed below takes the last row to be no longer than the row pitch.
        if (f.rowWidth < f.width) return "has rows shorter than its width";
        const bool blocks = formatIsBlockCompressed(f.format);
        const uint64_t blockBytes = formatBlockBytes(f.format);
        const Wide rows = Wide(ceilBlocks(f.height, blocks)) * f.depth;
        // The last row counts only up to its width, so a buffer may end without that row's
        // padding. With 4-byte texels, offset 256, width 60, rowWidth 64 and 4 rows, the end is
        // 256 + 3 * 256 + 240 = 1264, not 1280.
        const Wide end = Wide(f.offset) + (rows - 1) * (blockBytes * ceilBlocks(f.rowWidth, blocks)) +
                         blockBytes * ceilBlocks(f.width, blocks);
        if (end > target.bufferBytes) return "runs past the end of its buffer";
        out.exactWidth = f.width;
        out.exactHeight = f.height;
        out.width = roundBlocks(f.width, blocks);
        out.height = roundBlocks(f.height, blocks);
        out.depth = f.depth;
        out.format = f.format;
        return nullptr;
    }
    return "is neither a subresource nor a footprint";
}

// Returns true in every case, so callers can write "condition && refuse(...)": the line is printed
// only when the condition holds, and the result is the verdict itself. The two strings have to
// read as subject and predicate of one sentence.
bool refuse(const char* what, const char* why) {
    std::fprintf(stderr, "The copy's %s %s; nothing is copied.\n", what, why);
    return true;
}

// A footprint's rows are read as its texture's texels, and a texture copy
// moves texels as they are: both sides need one texel (or block) size, and
// a depth texture meets only another depth texture.
bool sameTexelSize(RenderFormat a, RenderFormat b) {
    return formatBlockBytes(a) == formatBlockBytes(b) && formatIsBlockCompressed(a) == formatIsBlockCompressed(b);
}
bool copyableFormats(RenderFormat a, RenderFormat b) { return sameTexelSize(a, b) && formatIsDepth(a) == formatIsDepth(b); }

// A compressed copy starts on the block grid and ends on it or at the edge
// of what it reads or writes.
bool onBlockGrid(uint64_t start, uint64_t end, uint64_t exactEnd) {
    // On a level 10 texels wide, 8 to 10 passes because it ends at the edge, and 4 to 12 because
    // it ends on the grid. 4 to 9 does neither, and 2 to 8 starts off the grid.
    return start % 4 == 0 && (end % 4 == 0 || end == exactEnd);
}

// Vulkan reads a footprint from an offset of whole texels (of four bytes at
// least for a depth texture); Direct3D 12 could stage any offset, but both
// answer alike.
uint64_t footprintOffsetUnit(RenderFormat footprint, const RenderTextureSpec& texture) {
    const uint64_t texel = formatBlockBytes(footprint);
    const bool depth = formatIsDepth(texture.format) || (texture.flags & RenderTextureFlag::DEPTH_TARGET);
    // A two-byte depth texel gives a unit of 4, and an eight-byte one stays at 8. The flag counts
    // as well as the format, so a depth target with a colour format is held to the same unit.
    return depth ? std::lcm(texel, uint64_t(4)) : texel;
}

bool refuseUnfitFormats(const RenderTextureCopyLocation& dst, const CopyTarget& dstTarget, const Extent& into,
                        const RenderTextureCopyLocation& src, const CopyTarget& srcTarget, const Extent& from) {
    const bool dstFootprint = dst.type == RenderTextureCopyType::PLACED_FOOTPRINT;
    // Two footprints were turned away by the caller, so past this branch exactly one side is a
    // footprint and the other has a texture spec to dereference.
    if (!dstFootprint && src.type != RenderTextureCopyType::PLACED_FOOTPRINT) {
        return !copyableFormats(into.format, from.format) && refuse("textures", "have formats that cannot be copied into each other");
    }
    const RenderTextureCopyPlacedFootprint& footprint = (dstFootprint ? dst : src).placedFootprint;
    const RenderTextureSpec& texture = *(dstFootprint ? srcTarget : dstTarget).texture;
    // Vulkan copies one aspect a row, Direct3D 12 one plane a subresource:
    // no copy lays depth and stencil side by side in a footprint's rows.
    if (texture.format == RenderFormat::D32_FLOAT_S8_UINT || footprint.format == RenderFormat::D32_FLOAT_S8_UINT) {
        return refuse("footprint", "holds depth and stencil together, which no copy writes or reads in one row");
    }
    // Only the sizes are compared, not depth against colour as between two textures: a footprint
    // of a four-byte colour format may fill a four-byte depth texture.
    if (!sameTexelSize(footprint.format, texture.format)) {
        return refuse("footprint", "has a format of another texel size than its texture");
    }
    return footprint.offset % footprintOffsetUnit(footprint.format, texture) != 0 &&
           refuse("footprint", "starts at an offset of no whole texel");
}
} // namespace

// Zero levels in a spec stand for the whole chain. Compare levels through this function, not
// through the raw field.
uint32_t textureMipCount(const RenderTextureSpec& spec) { return spec.mipLevels != 0 ? spec.mipLevels : wholeChain(spec); }

uint32_t textureLayerCount(const RenderTextureSpec& spec) {
    return spec.dimension == RenderTextureDimension::TEXTURE_3D ? 1 : spec.arraySize;
}

// Shifting a 32-bit value by 32 or more is undefined, hence the early 1. The lower bound keeps
// small sides alive: 20 is 10 at mip 1 and still 1 at mip 6.
uint32_t mipSize(uint32_t size, uint32_t mip) { return mip >= 32 ? 1 : std::max(size >> mip, 1u); }

bool refuseUnfitTexture(const RenderTextureSpec& spec) {
    if (spec.mipLevels <= wholeChain(spec)) return false;
    std::fprintf(stderr, "The texture asks for %u mip levels, more than its %u; it is not made.\n", spec.mipLevels, wholeChain(spec));
    return true;
}

// No rectangles in means the whole target, but none out means that nothing is left to clear. The
// caller has to skip the clear then, because Direct3D 12 takes a count of zero as the whole view.
// The input must not point into the output vector, which is emptied first.
void clipClearRects(const RenderRect* rects, uint32_t count, uint32_t width, uint32_t height, std::vector<RenderRect>& out) {
    out.clear();
    // Rectangles hold signed 32-bit edges, so the target's size is capped to what the casts below
    // can keep.
    const int64_t right = std::min<int64_t>(width, INT32_MAX), bottom = std::min<int64_t>(height, INT32_MAX);
    if (count == 0) {
        out.push_back({0, 0, int32_t(right), int32_t(bottom)});
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const RenderRect& r = rects[i];
        const int64_t l = std::max<int64_t>(r.left, 0), t = std::max<int64_t>(r.top, 0);
        const int64_t rr = std::min<int64_t>(r.right, right), b = std::min<int64_t>(r.bottom, bottom);
        // On a 100x100 target, (-10, 20) to (50, 200) becomes (0, 20) to (50, 100). Empty,
        // inverted and wholly outside rectangles are dropped.
        if (l < rr && t < b) out.push_back({int32_t(l), int32_t(t), int32_t(rr), int32_t(b)});
    }
}

// True means refused, and the written region is then left untouched. Without a box the whole
// source is copied, at its size in whole blocks.
bool refuseUnfitTextureCopy(const RenderTextureCopyLocation& dst, const CopyTarget& dstTarget,
                            const RenderTextureCopyLocation& src, const CopyTarget& srcTarget, uint32_t dstX,
                            uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox, CopyRegion* written) {
    if (dst.type == RenderTextureCopyType::PLACED_FOOTPRINT && src.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        return refuse("locations", "are both footprints, which only a buffer copy joins");
    }
    Extent into, from;
    if (const char* why = locationExtent(dst, dstTarget, into)) return refuse("destination", why);
    if (const char* why = locationExtent(src, srcTarget, from)) return refuse("source", why);
    if (refuseUnfitFormats(dst, dstTarget, into, src, srcTarget, from)) return true;
    Extent copied = from;
    if (srcBox) {
        const RenderBox& b = *srcBox;
        // The signs and the order of the edges are tested first, so the casts and the subtractions
        // below work on non-negative values. The bounds are the rounded ones, and an empty box
        // passes.
        if (b.left < 0 || b.top < 0 || b.front < 0 || b.right < b.left || b.bottom < b.top || b.back < b.front ||
            uint64_t(b.right) > from.width || uint64_t(b.bottom) > from.height || uint64_t(b.back) > from.depth) {
            return refuse("box", "lies outside its source");
        }
        copied.width = uint64_t(b.right - b.left);
        copied.height = uint64_t(b.bottom - b.top);
        copied.depth = uint64_t(b.back - b.front);
        if (formatIsBlockCompressed(from.format) &&
            !(onBlockGrid(b.left, b.right, from.exactWidth) && onBlockGrid(b.top, b.bottom, from.exactHeight))) {
            return refuse("box", "lies off its source's 4x4 blocks");
        }
        // A box ending at the edge of a level smaller than its blocks still
        // moves whole blocks: the destination gets them whole.
        if (formatIsBlockCompressed(from.format)) {
            // On a level 10 wide, a box from 8 to 10 is 2 texels, which become 4 here.
            copied.width = roundBlocks(copied.width, true);
            copied.height = roundBlocks(copied.height, true);
        }
    }
    if (formatIsBlockCompressed(into.format) &&
        !(onBlockGrid(dstX, dstX + copied.width, into.exactWidth) && onBlockGrid(dstY, dstY + copied.height, into.exactHeight))) {
        return refuse("texels", "placed at its destination point lie off its destination's 4x4 blocks");
    }
    // Rounded sizes meet rounded bounds: 4 texels placed at 8 end at 12, which fits a compressed
    // level 10 wide.
    if (uint64_t(dstX) + copied.width > into.width || uint64_t(dstY) + copied.height > into.height ||
        uint64_t(dstZ) + copied.depth > into.depth) {
        return refuse("texels", "placed at its destination point lie outside its destination");
    }
    if (written) {
        *written = CopyRegion{dstX, dstY, dstZ, uint32_t(copied.width), uint32_t(copied.height), uint32_t(copied.depth)};
    }
    return false;
}

bool refuseUnfitBufferCopy(uint64_t dstBytes, uint64_t dstOffset, uint64_t srcBytes, uint64_t srcOffset, uint64_t size) {
    // Subtracting after the first comparison avoids offset + size, which could wrap. With 100
    // bytes, offset 60 and size 50 the test is 50 <= 40, so it fails. An empty range at the very
    // end fits.
    const bool dstFits = dstOffset <= dstBytes && size <= dstBytes - dstOffset;
    const bool srcFits = srcOffset <= srcBytes && size <= srcBytes - srcOffset;
    if (!dstFits) return refuse("destination range", "runs past the end of its buffer");
    if (!srcFits) return refuse("source range", "runs past the end of its buffer");
    return false;
}

bool refuseUnfitWholeBufferCopy(uint64_t dstBytes, uint64_t srcBytes) {
    return dstBytes != srcBytes && refuse("buffers", "differ in size");
}

bool refuseUnfitWholeTextureCopy(const RenderTextureSpec& dst, const RenderTextureSpec& src) {
    // Layers and levels go through the helpers, so a 64x64 texture with mipLevels 0 matches one
    // that asks for 7, and arraySize is ignored for volumes.
    const bool same = dst.dimension == src.dimension && dst.width == src.width && dst.height == src.height &&
                      dst.depth == src.depth && textureLayerCount(dst) == textureLayerCount(src) && textureMipCount(dst) == textureMipCount(src) &&
                      dst.multisampling.sampleCount == src.multisampling.sampleCount;
    if (!same) return refuse("textures", "differ in shape");
    return !copyableFormats(dst.format, src.format) && refuse("textures", "have formats that cannot be copied into each other");
}

namespace {
bool refuseWithout(const char* kind, const void* dst, const void* src, const char* request, const char* outcome) {
    if (dst && src) return false;
    std::fprintf(stderr, "The %s names no %s; %s.\n", request, kind, outcome);
    return true;
}
} // namespace

bool refuseWithoutTextures(const void* dst, const void* src, const char* request, const char* outcome) {
    return refuseWithout("texture", dst, src, request, outcome);
}

bool refuseWithoutBuffers(const void* dst, const void* src, const char* request, const char* outcome) {
    return refuseWithout("buffer", dst, src, request, outcome);
}

bool refuseUnfitResolve(const RenderTextureSpec& dst, uint32_t dstX, uint32_t dstY, const RenderTextureSpec& src,
                        const RenderRect* srcRect) {
    auto depthOrStencil = [](const RenderTextureSpec& spec) {
        return formatIsDepth(spec.format) || (spec.flags & RenderTextureFlag::DEPTH_TARGET);
    };
    const char* why = nullptr;
    // The first reason that applies is the one printed, and later branches rely on earlier ones
    // having passed.
    if (depthOrStencil(src) || depthOrStencil(dst)) {
        why = "names depth or stencil, which only a colour resolve reads";
    } else if (src.multisampling.sampleCount < 2 || dst.multisampling.sampleCount != 1) {
        why = "does not read a multisampled texture into a single-sampled one";
    } else if (dst.format != src.format) {
        why = "writes into another format";
    } else if (textureMipCount(dst) != 1) {
        // A multisampled source has one level: the one a destination has.
        why = "writes into a texture of more than one mip level";
    } else if (srcRect && (srcRect->left < 0 || srcRect->top < 0 || srcRect->right <= srcRect->left ||
                           srcRect->bottom <= srcRect->top || uint32_t(srcRect->right) > src.width ||
                           uint32_t(srcRect->bottom) > src.height)) {
        why = "has a rectangle outside its source";
    } else if (!srcRect) {
        // The whole source onto the whole destination.
        if (dstX != 0 || dstY != 0 || src.width != dst.width || src.height != dst.height) {
            why = "of a whole texture has a destination of another size";
        }
    } else if (dstX + uint64_t(srcRect->right - srcRect->left) > dst.width ||
               dstY + uint64_t(srcRect->bottom - srcRect->top) > dst.height) {
        why = "places its texels outside its destination";
    }
    if (why) std::fprintf(stderr, "The resolve %s; nothing is resolved.\n", why);
    return why != nullptr;
}

bool refuseUnfitClear(bool depth, uint32_t attachmentIndex, size_t colorCount, bool hasDepth, const RenderRect* rects,
                      uint32_t rectCount) {
    // A null pointer with a count of zero passes: it asks for the whole attachment.
    if (rectCount != 0 && rects == nullptr) {
        std::fprintf(stderr, "The clear counts %u rectangles but gives none; nothing is cleared.\n", rectCount);
        return true;
    }
    if (depth && !hasDepth) {
        std::fputs("The framebuffer bound has no depth attachment; nothing is cleared.\n", stderr);
        return true;
    }
    if (!depth && attachmentIndex >= colorCount) {
        std::fprintf(stderr, "The framebuffer bound has no colour attachment %u; nothing is cleared.\n", attachmentIndex);
        return true;
    }
    return false;
}

bool refuseClearWithoutFramebuffer(bool bound) {
    if (!bound) std::fputs("A clear with no framebuffer bound is dropped.\n", stderr);
    return !bound;
}

// Decides nothing: the caller has already found the index unfit, and this picks the message and
// returns true.
bool sayUnfitSetIndex(bool layoutBound, uint32_t setCount, uint32_t setIndex) {
    if (!layoutBound) {
        std::fputs("A descriptor set is bound before any layout; nothing is bound.\n", stderr);
        return true;
    }
    std::fprintf(stderr, "Descriptor set %u is past the %u sets of the layout bound; nothing is bound.\n", setIndex, setCount);
    return true;
}

bool refuseWithoutPipeline(bool pipelineBound, RenderPipelineType kind) {
    if (pipelineBound) return false;
    std::fputs(kind == RenderPipelineType::GRAPHICS  ? "A draw with no graphics pipeline bound is dropped.\n"
               : kind == RenderPipelineType::COMPUTE ? "A dispatch with no compute pipeline bound is dropped.\n"
                                                     : "A ray dispatch with no ray-tracing pipeline bound is dropped.\n",
               stderr);
    return true;
}

// Keeps each index in the list at most once and returns true only when the list changed. With {2}
// held, marking 2 as failed again returns false, while marking it good removes it and returns
// true.
bool markRefusedSet(std::vector<uint32_t>& refused, uint32_t setIndex, bool failed) {
    const auto found = std::find(refused.begin(), refused.end(), setIndex);
    if (failed == (found != refused.end())) return false;
    if (failed) refused.push_back(setIndex);
    else refused.erase(found);
    return true;
}

void forgetRefusedSetsBeyond(std::vector<uint32_t>& refused, size_t setCount) {
    // With sets 0 and 3 refused, a layout of two sets leaves only 0.
    std::erase_if(refused, [&](uint32_t index) { return index >= setCount; });
}

bool refuseUnfitAttachment(const RenderTextureSpec* spec, const RenderTextureViewSpec* view, bool depth) {
    const char* why = nullptr;
    if (!spec) {
        std::fprintf(stderr, "The framebuffer is not made: a %s attachment names no texture.\n", depth ? "depth" : "colour");
        return true;
    }
    const RenderTextureSpec& texture = *spec;
    const RenderFormat format = attachmentFormat(texture, view);
    if (view && view->mipSlice >= textureMipCount(texture)) {
        why = "an attachment's view names a mip level its texture does not have";
    } else if (view && view->arrayIndex >= std::max(textureLayerCount(texture), 1u)) {
        // An arraySize of zero counts as one layer here, so index 0 passes.
        why = "an attachment's view names an array layer its texture does not have";
    } else if (depth) {
        if (!(texture.flags & RenderTextureFlag::DEPTH_TARGET)) why = "a depth attachment is no depth-target texture";
        else if (!formatIsDepth(format)) why = "a depth attachment has no depth format";
    } else {
        if (!(texture.flags & RenderTextureFlag::RENDER_TARGET)) why = "a colour attachment is no render-target texture";
        else if (formatIsDepth(format) || formatIsBlockCompressed(format) || format == RenderFormat::UNKNOWN) {
            why = "a colour attachment has no colour format";
        }
    }
    if (why) std::fprintf(stderr, "The framebuffer is not made: %s.\n", why);
    return why != nullptr;
}

} // namespace rhi

namespace rhi {

// A null view means level 0. A 1024x512 texture seen through mip 2 gives 256x128. The level is not
// checked against the chain here; refuseUnfitAttachment does that.
void attachmentSize(const RenderTextureSpec& texture, const RenderTextureViewSpec* view, uint32_t& width, uint32_t& height) {
    const uint32_t mip = view ? view->mipSlice : 0;
    width = mipSize(texture.width, mip);
    height = mipSize(texture.height, mip);
}

} // namespace rhi
