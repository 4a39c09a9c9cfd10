#include "rhi/unfit_requests.h"

#include <algorithm>
#include <cstdio>

#include "rhi/format.h"

namespace rhi {

namespace {
// Offsets, pitches and counts multiply past 64 bits at the extremes a bad
// request brings.
__extension__ typedef unsigned __int128 Wide;

struct Extent {
    uint64_t width = 0, height = 0, depth = 0;
};

uint64_t ceilBlocks(uint64_t texels, bool blocks) { return blocks ? (texels + 3) / 4 : texels; }
uint64_t roundBlocks(uint64_t texels, bool blocks) { return blocks ? ceilBlocks(texels, true) * 4 : texels; }

uint32_t mipCount(const RenderTextureSpec& spec) {
    if (spec.mipLevels != 0) return spec.mipLevels;
    // No count asks for the whole chain.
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
        if (mip >= mipCount(spec)) return "names a mip level its texture does not have";
        if (location.subresource.arrayIndex >= (volume ? 1u : std::max(spec.arraySize, 1u))) {
            return "names an array layer its texture does not have";
        }
        const bool blocks = formatIsBlockCompressed(spec.format);
        out.width = roundBlocks(std::max(spec.width >> mip, 1u), blocks);
        out.height = roundBlocks(std::max(spec.height >> mip, 1u), blocks);
        out.depth = volume ? std::max(spec.depth >> mip, 1u) : 1;
        return nullptr;
    }
    if (location.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        if (!location.buffer) return "names no buffer";
        const RenderTextureCopyPlacedFootprint& f = location.placedFootprint;
        if (f.rowWidth < f.width) return "has rows shorter than its width";
        const bool blocks = formatIsBlockCompressed(f.format);
        const uint64_t blockBytes = formatBlockBytes(f.format);
        const Wide rows = Wide(ceilBlocks(f.height, blocks)) * f.depth;
        const Wide end = Wide(f.offset) + (rows - 1) * (blockBytes * ceilBlocks(f.rowWidth, blocks)) +
                         blockBytes * ceilBlocks(f.width, blocks);
        if (end > target.bufferBytes) return "runs past the end of its buffer";
        out.width = roundBlocks(f.width, blocks);
        out.height = roundBlocks(f.height, blocks);
        out.depth = f.depth;
        return nullptr;
    }
    return "is neither a subresource nor a footprint";
}

bool refuse(const char* what, const char* why) {
    std::fprintf(stderr, "The copy's %s %s; nothing is copied.\n", what, why);
    return true;
}
} // namespace

bool refuseUnfitTextureCopy(const RenderTextureCopyLocation& dst, const CopyTarget& dstTarget,
                            const RenderTextureCopyLocation& src, const CopyTarget& srcTarget, uint32_t dstX,
                            uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox, CopyRegion* written) {
    if (dst.type == RenderTextureCopyType::PLACED_FOOTPRINT && src.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        return refuse("locations", "are both footprints, which only a buffer copy joins");
    }
    Extent into, from;
    if (const char* why = locationExtent(dst, dstTarget, into)) return refuse("destination", why);
    if (const char* why = locationExtent(src, srcTarget, from)) return refuse("source", why);
    Extent copied = from;
    if (srcBox) {
        const RenderBox& b = *srcBox;
        if (b.left < 0 || b.top < 0 || b.front < 0 || b.right < b.left || b.bottom < b.top || b.back < b.front ||
            uint64_t(b.right) > from.width || uint64_t(b.bottom) > from.height || uint64_t(b.back) > from.depth) {
            return refuse("box", "lies outside its source");
        }
        copied = {uint64_t(b.right - b.left), uint64_t(b.bottom - b.top), uint64_t(b.back - b.front)};
    }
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
    const bool same = dst.dimension == src.dimension && dst.width == src.width && dst.height == src.height &&
                      dst.depth == src.depth && dst.arraySize == src.arraySize && mipCount(dst) == mipCount(src) &&
                      dst.multisampling.sampleCount == src.multisampling.sampleCount &&
                      formatBlockBytes(dst.format) == formatBlockBytes(src.format);
    return !same && refuse("textures", "differ in shape");
}

bool refuseUnfitResolve(const RenderTextureSpec& dst, uint32_t dstX, uint32_t dstY, const RenderTextureSpec& src,
                        const RenderRect* srcRect) {
    const char* why = nullptr;
    if (src.multisampling.sampleCount < 2 || dst.multisampling.sampleCount != 1) {
        why = "does not read a multisampled texture into a single-sampled one";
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

bool refuseUnfitClear(bool depth, uint32_t attachmentIndex, size_t colorCount, bool hasDepth) {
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

bool refuseUnfitSetIndex(bool layoutBound, uint32_t setCount, uint32_t setIndex) {
    if (!layoutBound) {
        std::fputs("A descriptor set is bound before any layout; nothing is bound.\n", stderr);
        return true;
    }
    if (setIndex >= setCount) {
        std::fprintf(stderr, "Descriptor set %u is past the %u sets of the layout bound; nothing is bound.\n", setIndex, setCount);
        return true;
    }
    return false;
}

bool refuseWithoutPipeline(bool pipelineBound, RenderPipelineType kind) {
    if (pipelineBound) return false;
    std::fputs(kind == RenderPipelineType::GRAPHICS  ? "A draw with no graphics pipeline bound is dropped.\n"
               : kind == RenderPipelineType::COMPUTE ? "A dispatch with no compute pipeline bound is dropped.\n"
                                                     : "A ray dispatch with no ray-tracing pipeline bound is dropped.\n",
               stderr);
    return true;
}

bool markRefusedSet(std::vector<uint32_t>& refused, uint32_t setIndex, bool failed) {
    const auto found = std::find(refused.begin(), refused.end(), setIndex);
    if (failed == (found != refused.end())) return false;
    if (failed) refused.push_back(setIndex);
    else refused.erase(found);
    return true;
}

void forgetRefusedSetsBeyond(std::vector<uint32_t>& refused, size_t setCount) {
    std::erase_if(refused, [&](uint32_t index) { return index >= setCount; });
}

bool refuseUnfitAttachment(const RenderTextureSpec& texture, RenderFormat format, bool depth) {
    const char* why = nullptr;
    if (depth) {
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
