#pragma once
// Recordings that both back ends' suites make through the interface alone,
// so that the two suites check the same commands.
#include <cstdint>
#include <cstring>
#include <memory>

#include "rhi/render_interface.h"
#include "rhi/texture_specs.h"

namespace rhi_test {

// The fill shader over `count` values of `data` (a multiple of its 64-wide
// groups), starting from 7, then the whole buffer copied into `readback`.
// The shader's layout has the set at 0 and the two constants (first value,
// count) in its first push-constant range.
inline void recordFillDispatch(rhi::RenderCommandList& list, const rhi::RenderPipeline* pipeline,
                               const rhi::RenderPipelineLayout* layout, rhi::RenderDescriptorSet* set,
                               rhi::RenderBuffer* data, const rhi::RenderBuffer* readback, uint32_t count) {
    const rhi::RenderBufferBarrier toCompute{data, rhi::RenderBufferAccess::WRITE};
    list.insertBarriers(rhi::RenderBarrierStage::COMPUTE, &toCompute, 1, nullptr, 0);
    list.bindPipeline(pipeline);
    list.bindComputeLayout(layout);
    list.bindComputeDescriptorSet(set, 0);
    const uint32_t constants[2] = {7, count};
    list.pushComputeConstants(0, constants);
    list.dispatch(count / 64, 1, 1);
    const rhi::RenderBufferBarrier toCopy{data, rhi::RenderBufferAccess::READ};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
    list.copyWholeBuffer(readback, data);
}

// Three copies that move nothing, from 256-byte buffers into a 4x4 R8G8B8A8
// texture: a buffer range of no bytes, a texture region of an empty box and
// a footprint of no rows. A back end refuses each with one line.
constexpr int kEmptyCopies = 3;
inline void recordEmptyCopies(rhi::RenderCommandList& list, rhi::RenderBuffer* readback, rhi::RenderBuffer* upload,
                              rhi::RenderTexture* texture) {
    using rhi::RenderTextureCopyLocation;
    list.copyBufferRange(rhi::RenderBufferReference(readback), rhi::RenderBufferReference(upload), 0);
    const rhi::RenderTextureBarrier toDest{texture, rhi::RenderTextureLayout::COPY_DEST};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    const rhi::RenderBox nothing{0, 0, 0, 0, 4, 1};
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                           RenderTextureCopyLocation::PlacedFootprint(upload, rhi::RenderFormat::R8G8B8A8_UNORM, 4, 4, 1, 64),
                           0, 0, 0, &nothing);
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                           RenderTextureCopyLocation::PlacedFootprint(upload, rhi::RenderFormat::R8G8B8A8_UNORM, 4, 0, 1, 64));
}

// A 24x16 R8G8B8A8 texture read back through the box (4, 2)-(12, 8) to
// (8, 4) of a 24x16 footprint, at each of these row widths (in texels) and
// byte offsets: the box's texels land there, and no other byte of the
// read-back buffer changes.
struct BoxReadBack {
    uint32_t rowWidth;
    uint64_t offset;
};
inline constexpr BoxReadBack kBoxReadBacks[] = {{64, 0}, {24, 0}, {30, 0}, {24, 4}, {64, 4}};
constexpr uint32_t kBoxTextureWidth = 24, kBoxTextureHeight = 16;
constexpr uint8_t kUntouched = 0xAB;
inline constexpr rhi::RenderBox kReadBox{4, 2, 0, 12, 8, 1};
constexpr uint32_t kReadX = 8, kReadY = 4;

inline uint64_t boxReadBackBytes(const BoxReadBack& c) { return c.offset + uint64_t(c.rowWidth) * 4 * kBoxTextureHeight; }
// Texel (x, y) of the texture: no two alike, none like the untouched bytes.
inline void boxTexel(uint32_t x, uint32_t y, uint8_t out[4]) {
    out[0] = uint8_t(x);
    out[1] = uint8_t(y);
    out[2] = 0x5A;
    out[3] = 0xFF;
}
// The texels into an upload buffer, rows 256 bytes apart.
inline void writeBoxTexels(void* upload) {
    auto* bytes = static_cast<uint8_t*>(upload);
    for (uint32_t y = 0; y < kBoxTextureHeight; y++) {
        for (uint32_t x = 0; x < kBoxTextureWidth; x++) boxTexel(x, y, bytes + y * 256 + x * 4);
    }
}
// The texture filled from `upload`, then the box read into `readback`.
inline void recordBoxReadBack(rhi::RenderCommandList& list, rhi::RenderTexture* texture, const rhi::RenderBuffer* upload,
                              const rhi::RenderBuffer* readback, const BoxReadBack& c) {
    using rhi::RenderTextureCopyLocation;
    const rhi::RenderTextureBarrier toDest{texture, rhi::RenderTextureLayout::COPY_DEST};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                           RenderTextureCopyLocation::PlacedFootprint(upload, rhi::RenderFormat::R8G8B8A8_UNORM, kBoxTextureWidth,
                                                                      kBoxTextureHeight, 1, 64));
    const rhi::RenderTextureBarrier toSource{texture, rhi::RenderTextureLayout::COPY_SOURCE};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback, rhi::RenderFormat::R8G8B8A8_UNORM, kBoxTextureWidth,
                                                                      kBoxTextureHeight, 1, c.rowWidth, c.offset),
                           RenderTextureCopyLocation::Subresource(texture), kReadX, kReadY, 0, &kReadBox);
}
// Bytes of the read-back buffer other than the copy should leave.
inline int boxReadBackErrors(const uint8_t* bytes, const BoxReadBack& c) {
    int errors = 0;
    const uint64_t pitch = uint64_t(c.rowWidth) * 4;
    for (uint64_t i = 0; i < boxReadBackBytes(c); i++) {
        uint8_t expected = kUntouched;
        if (i >= c.offset) {
            const uint64_t x = (i - c.offset) % pitch / 4, y = (i - c.offset) / pitch;
            const int64_t sx = int64_t(x) - kReadX + kReadBox.left, sy = int64_t(y) - kReadY + kReadBox.top;
            if (sx >= kReadBox.left && sx < kReadBox.right && sy >= kReadBox.top && sy < kReadBox.bottom) {
                uint8_t texel[4];
                boxTexel(uint32_t(sx), uint32_t(sy), texel);
                expected = texel[(i - c.offset) % 4];
            }
        }
        errors += bytes[i] != expected;
    }
    return errors;
}

// Copies that name more than their resources hold, from a 16x16 R8G8B8A8
// texture into a 1024-byte read-back buffer
// (16x16 texels at 64 bytes a row) and from a 1024-byte upload buffer into
// the texture. A back end refuses each with one line and records nothing,
// so the read-back buffer keeps its bytes.
constexpr int kUnfitCopies = 11;
inline void recordUnfitCopies(rhi::RenderCommandList& list, rhi::RenderBuffer* readback, rhi::RenderBuffer* upload,
                              rhi::RenderTexture* texture) {
    using rhi::RenderBox;
    using rhi::RenderTextureCopyLocation;
    auto footprint = [](const rhi::RenderBuffer* buffer, uint64_t offset = 0) {
        return RenderTextureCopyLocation::PlacedFootprint(buffer, rhi::RenderFormat::R8G8B8A8_UNORM, 16, 16, 1, 16, offset);
    };
    const auto whole = RenderTextureCopyLocation::Subresource(texture);
    const rhi::RenderTextureBarrier toSource{texture, rhi::RenderTextureLayout::COPY_SOURCE};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    const RenderBox negative{-1, 0, 0, 4, 4, 1}, slightlyPast{0, 0, 0, 17, 16, 1}, huge{0, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 1},
        deeper{0, 0, 0, 16, 16, 2}, half{0, 0, 0, 8, 8, 1};
    for (const RenderBox* box : {&negative, &slightlyPast, &huge, &deeper}) list.copyTextureRegion(footprint(readback), whole, 0, 0, 0, box);
    list.copyTextureRegion(footprint(readback), whole, 10, 0, 0, &half);         // past the footprint's right edge
    list.copyTextureRegion(footprint(readback), whole, 0, 0x7FFFFFFF, 0, &half); // far below it
    list.copyTextureRegion(footprint(readback, 4), whole);                       // the last row past the buffer
    list.copyTextureRegion(footprint(readback), RenderTextureCopyLocation::Subresource(texture, 1)); // no such mip
    list.copyBufferRange(readback->at(1000), upload->at(0), 100);
    const rhi::RenderTextureBarrier toDest{texture, rhi::RenderTextureLayout::COPY_DEST};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    list.copyTextureRegion(whole, footprint(upload), 1, 0, 0);                    // one column past the texture
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture, 0, 1), footprint(upload)); // no such layer
}

// Whole copies and resolves between resources of different shapes: the
// copies' 1024-byte read-back buffer and 16x16 texture above, and these, made
// on the back end's device: a 256-byte buffer, an 8x8 R8G8B8A8 texture and a
// 16x16 render target of 4 samples. A back end refuses each with one line and
// records nothing.
struct OtherShapes {
    std::unique_ptr<rhi::RenderBuffer> small;
    std::unique_ptr<rhi::RenderTexture> smallTexture, multisampled;
};
inline OtherShapes otherShapes(rhi::RenderDevice& device) {
    OtherShapes o;
    o.small = device.createBuffer(rhi::RenderBufferSpec{256, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    o.smallTexture = device.createTexture(rhi::texture2DSpec(8, 8, rhi::RenderFormat::R8G8B8A8_UNORM));
    rhi::RenderTextureSpec spec = rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::RENDER_TARGET);
    spec.multisampling.sampleCount = 4;
    o.multisampled = device.createTexture(spec);
    return o;
}
constexpr int kUnfitWholeCopies = 6;
inline void recordUnfitWholeCopies(rhi::RenderCommandList& list, rhi::RenderBuffer* large, rhi::RenderTexture* texture,
                                   rhi::RenderBuffer* small, rhi::RenderTexture* smallTexture, rhi::RenderTexture* multisampled) {
    list.copyWholeBuffer(large, small);
    list.copyWholeTexture(texture, smallTexture);
    list.resolveWholeTexture(texture, texture); // nothing multisampled to resolve
    list.resolveWholeTexture(smallTexture, multisampled);
    const rhi::RenderRect slightlyPast{0, 0, 17, 16}, quarter{0, 0, 8, 8};
    list.resolveTextureRegion(texture, 0, 0, multisampled, &slightlyPast, rhi::RenderResolveMode::AVERAGE);
    list.resolveTextureRegion(texture, 10, 0, multisampled, &quarter, rhi::RenderResolveMode::AVERAGE);
}
inline void recordUnfitWholeCopies(rhi::RenderCommandList& list, rhi::RenderBuffer* large, rhi::RenderTexture* texture,
                                   const OtherShapes& o) {
    recordUnfitWholeCopies(list, large, texture, o.small.get(), o.smallTexture.get(), o.multisampled.get());
}

// A framebuffer of one attachment where it does not belong: `colour` as its
// colour attachment, or `depth` as its depth attachment. A back end refuses to
// make it, with a line, and refuses the work recorded into it by
// recordIntoRefusedFramebuffer, with a line.
struct MisplacedAttachment {
    const char* name;
    const rhi::RenderTexture* colour;
    const rhi::RenderTexture* depth;
};
inline rhi::RenderFramebufferSpec misplacedFramebufferSpec(const MisplacedAttachment& a) {
    rhi::RenderFramebufferSpec spec;
    spec.colorAttachments = &a.colour;
    spec.colorAttachmentsCount = a.colour ? 1 : 0;
    spec.depthAttachment = a.depth;
    return spec;
}
inline void recordIntoRefusedFramebuffer(rhi::RenderCommandList& list, const rhi::RenderFramebuffer* framebuffer) {
    list.bindFramebuffer(framebuffer);
    list.clearColorAttachment(0, rhi::RenderColor{1, 0, 0, 1});
    list.clearDepthAttachment(true, false, 0.5f, 0);
}

// Clears of attachments a framebuffer of one colour attachment does not
// have: a second colour attachment and a depth attachment. A back end refuses
// each with one line.
constexpr int kUnfitClears = 2;
inline std::unique_ptr<rhi::RenderFramebuffer> oneColourFramebuffer(rhi::RenderDevice& device, const rhi::RenderTexture* colour) {
    rhi::RenderFramebufferSpec spec;
    spec.colorAttachments = &colour;
    spec.colorAttachmentsCount = 1;
    return device.createFramebuffer(spec);
}
inline void recordUnfitClears(rhi::RenderCommandList& list, const rhi::RenderFramebuffer* oneColour, rhi::RenderTexture* colour) {
    const rhi::RenderTextureBarrier toWrite{colour, rhi::RenderTextureLayout::COLOR_WRITE};
    list.insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
    list.bindFramebuffer(oneColour);
    list.clearColorAttachment(1, rhi::RenderColor{1, 0, 0, 1});
    list.clearDepthAttachment(true, false, 0.5f, 0);
}

} // namespace rhi_test
