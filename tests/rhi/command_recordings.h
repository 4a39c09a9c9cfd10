/*
 * Records the same GPU commands for two back ends and judges, from text on stderr and from bytes
 * read back, which requests are carried out and which are refused. The smaller helpers build
 * resources or record into a list and leave submitting and judging to the caller. The expect
 * functions go further: they make resources, mark read-back and guard buffers with a known byte,
 * pass a recording lambda to the caller's runOnce, then count lines and compare bytes. runOnce
 * must not return before the GPU work is finished, because the buffers are mapped right after it.
 * The constants that sit beside a recording give the number of lines it should cause, so a request
 * added to or taken from it changes that number too.
 */
#pragma once
// Recordings that both back ends' suites make through the interface alone,
// so that the two suites check the same commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "rhi/creation_checks.h"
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
    // The buffer is declared as written by compute before the dispatch that writes it. The second
    // barrier below then hands those writes to the copy; without it the copy could read the buffer
    // before the shader's values are in it.
    const rhi::RenderBufferBarrier toCompute{data, rhi::RenderBufferAccess::WRITE};
    list.insertBarriers(rhi::RenderBarrierStage::COMPUTE, &toCompute, 1, nullptr, 0);
    list.bindPipeline(pipeline);
    list.bindComputeLayout(layout);
    list.bindComputeDescriptorSet(set, 0);
    // The first constant is the starting value and the second the number of values, in the order
    // the shader's push-constant range holds them. The pair must stay two 32-bit words, since the
    // push passes no size of its own.
    const uint32_t constants[2] = {7, count};
    list.pushComputeConstants(0, constants);
    // Integer division gives the number of 64-wide groups: a count of 256 dispatches 4. A count of
    // 100 would dispatch one group and leave values 64 to 99 unwritten, which is why the count has
    // to be a multiple of 64.
    list.dispatch(count / 64, 1, 1);
    const rhi::RenderBufferBarrier toCopy{data, rhi::RenderBufferAccess::READ};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
    // The destination comes first and the source second. Whole-buffer copies between buffers of
    // unlike sizes are among the refused requests further down, so the read-back buffer should be
    // made as large as the data buffer.
    list.copyWholeBuffer(readback, data);
}

// Textures no back end makes, each refused with a line and no object
// returned: no texels across or down, and more mip levels than a 16x16
// chain's five, one more or as many as a count holds.
inline std::vector<rhi::RenderTextureSpec> unmadeTextureSpecs() {
    // A 16x16 chain halves through 16, 8, 4, 2 and 1, which is five levels, so 6 is the smallest
    // count that is too many.
    rhi::RenderTextureSpec tooManyLevels = rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM);
    tooManyLevels.mipLevels = 6;
    // Copied from the six-level description so that size and format stay the same and the count
    // alone differs. At UINT32_MAX, a check that adds one to the count in 32 bits would wrap to 0
    // and let it pass.
    rhi::RenderTextureSpec everyLevel = tooManyLevels;
    everyLevel.mipLevels = UINT32_MAX;
    return {rhi::texture2DSpec(0, 16, rhi::RenderFormat::R8G8B8A8_UNORM), rhi::texture2DSpec(16, 0, rhi::RenderFormat::R8G8B8A8_UNORM),
            tooManyLevels, everyLevel};
}

// Three copies that move nothing, from 256-byte buffers into a 4x4 R8G8B8A8
// texture: a buffer range of no bytes, a texture region of an empty box and
// a footprint of no rows. A back end refuses each with one line.
constexpr int kEmptyCopies = 3;
// The three requests must stay in step with kEmptyCopies, which a suite compares with the number
// of lines printed. The barrier between them is a proper request and should add no line.
inline void recordEmptyCopies(rhi::RenderCommandList& list, rhi::RenderBuffer* readback, rhi::RenderBuffer* upload,
                              rhi::RenderTexture* texture) {
    using rhi::RenderTextureCopyLocation;
    // Destination first, source second, then the byte count. Both buffers are real, so the zero
    // length is the reason for the refusal.
    list.copyBufferRange(rhi::RenderBufferReference(readback), rhi::RenderBufferReference(upload), 0);
    const rhi::RenderTextureBarrier toDest{texture, rhi::RenderTextureLayout::COPY_DEST};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    // A box is given as left, top, front, right, bottom, back. Left and right are both 0 here, so
    // the box is 0 texels wide although it is 4 high and 1 deep.
    const rhi::RenderBox nothing{0, 0, 0, 0, 4, 1};
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                           RenderTextureCopyLocation::PlacedFootprint(upload, rhi::RenderFormat::R8G8B8A8_UNORM, 4, 4, 1, 64),
                           0, 0, 0, &nothing);
    // The footprint is 4 texels wide and 0 high. No box is passed, so the emptiness has to be
    // found from the footprint itself.
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                           RenderTextureCopyLocation::PlacedFootprint(upload, rhi::RenderFormat::R8G8B8A8_UNORM, 4, 0, 1, 64));
}

// A 24x16 R8G8B8A8 texture read back through the box (4, 2)-(12, 8) to
// (8, 4) of a 24x16 footprint, at each of these row widths (in texels) and
// byte offsets: the box's texels land there, and no other byte of the
// read-back buffer changes.
struct BoxReadBack {
    // Counted in texels, not bytes: a width of 30 means rows 120 bytes apart in this 4-byte
    // format, of which the 24 texels of the footprint take 96.
    uint32_t rowWidth;
    uint64_t offset;
};
// Direct3D 12 wants buffer rows at multiples of 256 bytes and footprints at multiples of 512. Only
// {64, 0} meets both as it stands: 24 and 30 texels give rows of 96 and 120 bytes, and an offset
// of 4 is off the grid. The other four therefore need a back end to reach the same bytes by some
// other route.
inline constexpr BoxReadBack kBoxReadBacks[] = {{64, 0}, {24, 0}, {30, 0}, {24, 4}, {64, 4}};
constexpr uint32_t kBoxTextureWidth = 24, kBoxTextureHeight = 16;
constexpr uint8_t kUntouched = 0xAB;
// The box is 8 texels wide and 6 high. Placed at (8, 4), it covers columns 8 to 15 and rows 4 to 9
// of the 24x16 footprint, so there are untouched texels on all four sides to show a copy that is
// shifted or too large.
inline constexpr rhi::RenderBox kReadBox{4, 2, 0, 12, 8, 1};
constexpr uint32_t kReadX = 8, kReadY = 4;

// Counts full rows, the last one with its padding too, so that a write into the padding is still
// inside the checked bytes. The case {64, 4} needs 4 + 64 * 4 * 16 = 4100 bytes. The cast to 64
// bits comes before the multiplication.
inline uint64_t boxReadBackBytes(const BoxReadBack& c) { return c.offset + uint64_t(c.rowWidth) * 4 * kBoxTextureHeight; }
// Texel (x, y) of the texture: no two alike, none like the untouched bytes.
inline void boxTexel(uint32_t x, uint32_t y, uint8_t out[4]) {
    // The first two bytes stay below 24 and 16, and the other two are 0x5A and 0xFF, so no byte of
    // a texel can be mistaken for the 0xAB marker. A larger texture would need this checked again,
    // since x or y could then reach 171.
    out[0] = uint8_t(x);
    out[1] = uint8_t(y);
    out[2] = 0x5A;
    out[3] = 0xFF;
}
// The texels into an upload buffer, rows 256 bytes apart.
inline void writeBoxTexels(void* upload) {
    // The memory must be mapped by the caller and reach at least 15 * 256 + 24 * 4 = 3936 bytes.
    // The 160 bytes after the texels of a row are left as they were.
    auto* bytes = static_cast<uint8_t*>(upload);
    for (uint32_t y = 0; y < kBoxTextureHeight; y++) {
        for (uint32_t x = 0; x < kBoxTextureWidth; x++) boxTexel(x, y, bytes + y * 256 + x * 4);
    }
}
// The texture filled from `upload`, then the box read into `readback`.
inline void recordBoxReadBack(rhi::RenderCommandList& list, rhi::RenderTexture* texture, const rhi::RenderBuffer* upload,
                              const rhi::RenderBuffer* readback, const BoxReadBack& c) {
    using rhi::RenderTextureCopyLocation;
    // The texture has to be a copy destination before it is filled and a copy source before it is
    // read, so a barrier stands in front of each of the two copies.
    const rhi::RenderTextureBarrier toDest{texture, rhi::RenderTextureLayout::COPY_DEST};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    // The row width of 64 texels is the 256-byte row spacing that writeBoxTexels uses. The two
    // must change together, or the rows would be read from the wrong places and every case would
    // fail alike.
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture),
                           RenderTextureCopyLocation::PlacedFootprint(upload, rhi::RenderFormat::R8G8B8A8_UNORM, kBoxTextureWidth,
                                                                      kBoxTextureHeight, 1, 64));
    const rhi::RenderTextureBarrier toSource{texture, rhi::RenderTextureLayout::COPY_SOURCE};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    // The read-back places the box at the destination point inside the footprint, while the row
    // width and byte offset come from the case. The footprint stays 24x16 in all cases; what
    // differs is how far apart its rows lie and where it starts.
    list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback, rhi::RenderFormat::R8G8B8A8_UNORM, kBoxTextureWidth,
                                                                      kBoxTextureHeight, 1, c.rowWidth, c.offset),
                           RenderTextureCopyLocation::Subresource(texture), kReadX, kReadY, 0, &kReadBox);
}
// Bytes of the read-back buffer other than the copy should leave.
inline int boxReadBackErrors(const uint8_t* bytes, const BoxReadBack& c) {
    // The buffer must have been filled with kUntouched before the copy ran, and `bytes` must reach
    // boxReadBackBytes(c). The result is the number of wrong bytes, so 0 means that the copy wrote
    // exactly the box.
    int errors = 0;
    const uint64_t pitch = uint64_t(c.rowWidth) * 4;
    for (uint64_t i = 0; i < boxReadBackBytes(c); i++) {
        uint8_t expected = kUntouched;
        // Bytes in front of the offset belong to no texel and keep the marker as their expected
        // value. The test also keeps the unsigned subtractions below from wrapping.
        if (i >= c.offset) {
            // Turns a byte position back into a footprint texel. For the case {24, 4} the pitch is
            // 96, and byte 420 is 416 past the offset: 416 % 96 / 4 = 8 and 416 / 96 = 4, the
            // point where the box's first texel lands.
            const uint64_t x = (i - c.offset) % pitch / 4, y = (i - c.offset) / pitch;
            // Moves from the footprint texel to the texture texel it should have come from: (8, 4)
            // gives (4, 2), the corner of the box. The arithmetic is signed because texels left of
            // or above the destination point give negative values, such as 0 - 8 + 4 = -4, and
            // these must fail the range test instead of wrapping. Padding texels past column 23
            // fail it as well.
            const int64_t sx = int64_t(x) - kReadX + kReadBox.left, sy = int64_t(y) - kReadY + kReadBox.top;
            if (sx >= kReadBox.left && sx < kReadBox.right && sy >= kReadBox.top && sy < kReadBox.bottom) {
                uint8_t texel[4];
                boxTexel(uint32_t(sx), uint32_t(sy), texel);
                // The remainder picks the byte within the texel. This works without the pitch
                // because each row is a whole number of 4-byte texels.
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
// The eleven are four bad boxes, four bad places for a read-back, one buffer range and two
// uploads. Each is meant to be wrong in one respect while the rest of the request is usable, so a
// check that misses its case lets the copy through and shows as a missing line or as changed
// bytes.
inline void recordUnfitCopies(rhi::RenderCommandList& list, rhi::RenderBuffer* readback, rhi::RenderBuffer* upload,
                              rhi::RenderTexture* texture) {
    using rhi::RenderBox;
    using rhi::RenderTextureCopyLocation;
    // A tight 16x16 footprint takes 16 * 16 * 4 = 1024 bytes, exactly the size of the buffers it
    // is used with. Any offset above 0 therefore pushes its last row past the end.
    auto footprint = [](const rhi::RenderBuffer* buffer, uint64_t offset = 0) {
        return RenderTextureCopyLocation::PlacedFootprint(buffer, rhi::RenderFormat::R8G8B8A8_UNORM, 16, 16, 1, 16, offset);
    };
    const auto whole = RenderTextureCopyLocation::Subresource(texture);
    const rhi::RenderTextureBarrier toSource{texture, rhi::RenderTextureLayout::COPY_SOURCE};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    // Against a 16x16 texture of depth 1: a left edge of -1, a right edge of 17, edges at
    // INT32_MAX, whose byte sizes do not fit in 32 bits, and a back edge of 2. `half` is a good
    // 8x8 box, used where the destination point is what is wrong.
    const RenderBox negative{-1, 0, 0, 4, 4, 1}, slightlyPast{0, 0, 0, 17, 16, 1}, huge{0, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 1},
        deeper{0, 0, 0, 16, 16, 2}, half{0, 0, 0, 8, 8, 1};
    for (const RenderBox* box : {&negative, &slightlyPast, &huge, &deeper}) list.copyTextureRegion(footprint(readback), whole, 0, 0, 0, box);
    // 10 + 8 = 18, two columns more than the footprint's 16.
    list.copyTextureRegion(footprint(readback), whole, 10, 0, 0, &half);         // past the footprint's right edge
    // The bottom edge would be 0x7FFFFFFF + 8, more than a signed 32-bit number holds. A sum made
    // in that type could come out negative and look as if it fitted.
    list.copyTextureRegion(footprint(readback), whole, 0, 0x7FFFFFFF, 0, &half); // far below it
    // 4 + 1024 = 1028 bytes are needed and the buffer has 1024.
    list.copyTextureRegion(footprint(readback, 4), whole);                       // the last row past the buffer
    list.copyTextureRegion(footprint(readback), RenderTextureCopyLocation::Subresource(texture, 1)); // no such mip
    // 1000 + 100 = 1100 runs past the destination's 1024 bytes, while the source range of 0 to 99
    // is good. The range has to be checked on both sides for this one to be caught.
    list.copyBufferRange(readback->at(1000), upload->at(0), 100);
    // The remaining two copies write to the texture, so it is moved to the destination layout
    // first and its layout gives no separate reason to refuse them.
    const rhi::RenderTextureBarrier toDest{texture, rhi::RenderTextureLayout::COPY_DEST};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
    // The whole 16 columns placed from column 1 would end at 17.
    list.copyTextureRegion(whole, footprint(upload), 1, 0, 0);                    // one column past the texture
    list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture, 0, 1), footprint(upload)); // no such layer
}

// Whole copies and resolves between resources of different shapes: the
// copies' 1024-byte read-back buffer and 16x16 texture above, and these, made
// on the back end's device: a 256-byte buffer, an 8x8 R8G8B8A8 texture and a
// 16x16 render target of 4 samples. A back end refuses each with one line and
// records nothing.
struct OtherShapes {
    // These objects own what the recording refers to by bare pointer, so they must live until the
    // list that names them has been run.
    std::unique_ptr<rhi::RenderBuffer> small;
    std::unique_ptr<rhi::RenderTexture> smallTexture, multisampled;
};
inline OtherShapes otherShapes(rhi::RenderDevice& device) {
    OtherShapes o;
    o.small = device.createBuffer(rhi::RenderBufferSpec{256, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    o.smallTexture = device.createTexture(rhi::texture2DSpec(8, 8, rhi::RenderFormat::R8G8B8A8_UNORM));
    // Direct3D 12 allows several samples only on textures that can be a render or depth target,
    // which is why this one carries the render-target flag while the 8x8 one does not.
    rhi::RenderTextureSpec spec = rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::RENDER_TARGET);
    spec.multisampling.sampleCount = 4;
    o.multisampled = device.createTexture(spec);
    return o;
}
constexpr int kUnfitWholeCopies = 6;
// Takes bare pointers so that a suite can pass resources of its own; the overload below unpacks an
// OtherShapes for it. kUnfitWholeCopies counts the six requests made here.
inline void recordUnfitWholeCopies(rhi::RenderCommandList& list, rhi::RenderBuffer* large, rhi::RenderTexture* texture,
                                   rhi::RenderBuffer* small, rhi::RenderTexture* smallTexture, rhi::RenderTexture* multisampled) {
    // Destination first: 256 bytes into a 1024-byte buffer. The source would fit, yet a whole copy
    // asks for equal sizes, so it is refused and not done in part.
    list.copyWholeBuffer(large, small);
    list.copyWholeTexture(texture, smallTexture);
    list.resolveWholeTexture(texture, texture); // nothing multisampled to resolve
    // The source has samples to resolve and the format matches, but 16x16 does not fit an 8x8
    // destination.
    list.resolveWholeTexture(smallTexture, multisampled);
    // The first rectangle reaches column 17 of a 16-wide source. The second fits the source, but
    // placed at x = 10 it ends at column 18 of the destination, so source and destination limits
    // are tried separately.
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
// make it, with a line, and returns no object; the clears that
// recordIntoRefusedFramebuffer then records into what it returned are
// dropped, a line each.
struct MisplacedAttachment {
    // Shown by the suite to tell its cases apart. Exactly one of the two pointers below should be
    // set, since the description is built from whichever is not null.
    const char* name;
    const rhi::RenderTexture* colour;
    const rhi::RenderTexture* depth;
};
inline rhi::RenderFramebufferSpec misplacedFramebufferSpec(const MisplacedAttachment& a) {
    rhi::RenderFramebufferSpec spec;
    // The description keeps the address of the `colour` member, not the texture pointer itself.
    // The MisplacedAttachment must therefore outlive the use of the returned description; passing
    // a temporary and keeping the result would leave a dangling pointer.
    spec.colorAttachments = &a.colour;
    // When there is no colour texture the address above still points at a null pointer, and a
    // count of 0 keeps it from being read as an attachment.
    spec.colorAttachmentsCount = a.colour ? 1 : 0;
    spec.depthAttachment = a.depth;
    return spec;
}
constexpr int kClearsIntoNoFramebuffer = 2;
inline void recordIntoRefusedFramebuffer(rhi::RenderCommandList& list, const rhi::RenderFramebuffer* framebuffer) {
    // The framebuffer may be null, which is what a refused creation returns. Binding it should
    // print nothing: expectEachCreationRefusedWithALine allows one line for the creation and one
    // for each of the two clears, and none for the bind.
    list.bindFramebuffer(framebuffer);
    list.clearColorAttachment(0, rhi::RenderColor{1, 0, 0, 1});
    // The two flags choose depth and leave stencil alone. 0.5 is the depth value and the last
    // argument the stencil value.
    list.clearDepthAttachment(true, false, 0.5f, 0);
}

// Clears of attachments a framebuffer of one colour attachment does not
// have: a second colour attachment and a depth attachment. A back end refuses
// each with one line.
constexpr int kUnfitClears = 2;
inline std::unique_ptr<rhi::RenderFramebuffer> oneColourFramebuffer(rhi::RenderDevice& device, const rhi::RenderTexture* colour) {
    rhi::RenderFramebufferSpec spec;
    // The address of the parameter is enough here because the description is used up by the
    // createFramebuffer call on the next lines and does not leave this function.
    spec.colorAttachments = &colour;
    spec.colorAttachmentsCount = 1;
    return device.createFramebuffer(spec);
}
inline void recordUnfitClears(rhi::RenderCommandList& list, const rhi::RenderFramebuffer* oneColour, rhi::RenderTexture* colour) {
    // The attachment that does exist is put in its proper layout and bound, so the clears below
    // fail for the attachment they name and not for the state of the list.
    const rhi::RenderTextureBarrier toWrite{colour, rhi::RenderTextureLayout::COLOR_WRITE};
    list.insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
    list.bindFramebuffer(oneColour);
    // Index 1 is the first past the end, as the framebuffer has index 0 alone.
    list.clearColorAttachment(1, rhi::RenderColor{1, 0, 0, 1});
    list.clearDepthAttachment(true, false, 0.5f, 0);
}

// ---- Formats, block grids, chains, layers and clear rectangles ----
// Each suite hands these its own runOnce: record into one list, submit,
// wait.

inline void barrier(rhi::RenderCommandList& list, rhi::RenderTexture* texture, rhi::RenderTextureLayout layout,
                    rhi::RenderBarrierStages stage = rhi::RenderBarrierStage::COPY) {
    // Shorthand for moving one whole texture to a layout. The stage defaults to copy work; callers
    // that go on to draw or clear pass GRAPHICS instead. Nothing here picks out a level or layer,
    // so all of them are moved.
    const rhi::RenderTextureBarrier b{texture, layout};
    list.insertBarriers(stage, nullptr, 0, &b, 1);
}
inline void fillBytes(rhi::RenderBuffer& buffer, uint64_t size, uint8_t value) {
    // The mapped pointer goes straight to memset, so the buffer must come from a heap the CPU can
    // map, and `size` must not exceed its length. It serves both upload and read-back buffers
    // here.
    std::memset(buffer.mapMemory(), value, size);
    buffer.unmapMemory();
}
inline uint64_t bytesOtherThan(rhi::RenderBuffer& buffer, uint64_t size, uint8_t value) {
    const auto* bytes = static_cast<const uint8_t*>(buffer.mapMemory());
    // A buffer that cannot be mapped counts as wholly changed. The callers compare the result with
    // 0, so a failed map fails the test instead of passing for an untouched buffer.
    const uint64_t other = bytes ? uint64_t(std::count_if(bytes, bytes + size, [&](uint8_t b) { return b != value; })) : size;
    buffer.unmapMemory();
    return other;
}
// Counts newline characters, so a message without one at its end counts as none and a message
// broken over two lines counts as two. Each refusal therefore has to print exactly one newline.
inline int lineCount(const std::string& lines) { return int(std::count(lines.begin(), lines.end(), '\n')); }

// 16x16 textures of every kind the requests below misuse, a 256-byte
// read-back buffer and upload buffer, and a guard buffer made after them,
// which a copy past its target would reach first.
constexpr uint64_t kFormatBufferBytes = 256, kGuardBytes = 4096;
struct FormatResources {
    std::unique_ptr<rhi::RenderTexture> texture, compressed, pairs, depth, multisampled, otherFormat, twoLevels;
    // Depth of 32 and 16 bits, of one sample and of four; depth and stencil.
    std::unique_ptr<rhi::RenderTexture> depthSamples, depth16, depth16Samples, depthStencil;
    // A colour target, with `depth` in a framebuffer over both.
    std::unique_ptr<rhi::RenderTexture> target;
    // Declared after the textures it covers. Members are destroyed in reverse order, so the
    // framebuffer goes before `depth` and `target` do; moving it above them would turn that round.
    std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    std::unique_ptr<rhi::RenderBuffer> readback, upload, guard;
};
inline FormatResources formatResources(rhi::RenderDevice& device) {
    using rhi::RenderFormat;
    namespace RenderTextureFlag = rhi::RenderTextureFlag;
    FormatResources r;
    r.texture = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::R8G8B8A8_UNORM));
    r.compressed = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::BC1_UNORM));
    // One R32G32_FLOAT texel takes 8 bytes, the same as one 4x4 BC1 block. That makes the pair fit
    // to test copies between formats whose units have one size but which differ in being
    // compressed.
    r.pairs = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::R32G32_FLOAT));
    r.depth = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    rhi::RenderMultisampling four;
    four.sampleCount = 4;
    r.multisampled = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, four));
    // Also 4 bytes a texel, with red and blue swapped. A check by size alone would take it for the
    // same format as the resolve's source.
    r.otherFormat = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::B8G8R8A8_UNORM));
    rhi::RenderTextureSpec levels = rhi::texture2DSpec(16, 16, RenderFormat::R8G8B8A8_UNORM);
    levels.mipLevels = 2;
    r.twoLevels = device.createTexture(levels);
    r.depthSamples = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, four));
    r.depth16 = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::D16_UNORM, RenderTextureFlag::DEPTH_TARGET));
    r.depth16Samples = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::D16_UNORM, RenderTextureFlag::DEPTH_TARGET, four));
    r.depthStencil = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET));
    r.target = device.createTexture(rhi::texture2DSpec(16, 16, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    // The framebuffer description wants the address of a pointer, so the bare pointer is held in a
    // local that lasts until createFramebuffer has been called.
    const rhi::RenderTexture* colour = r.target.get();
    rhi::RenderFramebufferSpec frame;
    frame.colorAttachments = &colour;
    frame.colorAttachmentsCount = 1;
    frame.depthAttachment = r.depth.get();
    r.framebuffer = device.createFramebuffer(frame);
    r.readback = device.createBuffer(rhi::RenderBufferSpec{kFormatBufferBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    r.upload = device.createBuffer(rhi::RenderBufferSpec{kFormatBufferBytes, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    r.guard = device.createBuffer(rhi::RenderBufferSpec{kGuardBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    // 0x11 differs from the 0xAB marker, so upload bytes that strayed into a read-back or guard
    // buffer would be counted as changes.
    fillBytes(*r.upload, kFormatBufferBytes, 0x11);
    return r;
}

// Requests a driver cannot do as asked: each is refused with one line before
// anything is recorded, so no buffer changes and the validation layer sees
// nothing.
struct RefusedRequest {
    // Becomes the trace text for the row, so a failure names the request. The function pointer
    // next to it limits the rows to lambdas without captures: what they use has to come through
    // the list and the resources.
    const char* name;
    void (*record)(rhi::RenderCommandList& list, const FormatResources& r);
};
// Describes a tight square of `size` texels, with rows as wide as the square. Against the 256-byte
// buffers, R8_UNORM at 16 takes 256 bytes, R8G8B8A8 at 8 takes 256 and at 4 takes 64, and BC1 at
// 16 takes 16 blocks of 8 bytes, or 128.
inline rhi::RenderTextureCopyLocation footprintOf(const std::unique_ptr<rhi::RenderBuffer>& buffer, rhi::RenderFormat format,
                                                  uint32_t size, uint64_t offset = 0) {
    return rhi::RenderTextureCopyLocation::PlacedFootprint(buffer.get(), format, size, size, 1, size, offset);
}
// Takes the owning pointer by reference so that table rows stay short; ownership does not move. A
// null pointer is passed on as a location without a texture, which the memory test below makes use
// of.
inline rhi::RenderTextureCopyLocation whole(const std::unique_ptr<rhi::RenderTexture>& texture) {
    return rhi::RenderTextureCopyLocation::Subresource(texture.get());
}
// The rows run one after another against the same resources. A row that needs a layout sets it
// itself, and that layout is still in place for the rows after it, so a new row should not count
// on the state the textures were created in.
inline const RefusedRequest kRefusedRequests[] = {
    {"read back into a footprint of one byte a texel",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::R8_UNORM, 16), whole(r.texture)); }},
    {"read back into a compressed footprint",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::BC1_UNORM, 16), whole(r.texture)); }},
    {"upload from a footprint of one byte a texel",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.copyTextureRegion(whole(r.texture), footprintOf(r.upload, rhi::RenderFormat::R8_UNORM, 16)); }},
    {"compressed box starting off the blocks",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // BC1 stores 4x4 texels to a block. This box is exactly 4x4, but its edges at 1 and 5
         // fall inside blocks, so its size is good and its position is not.
         const rhi::RenderBox box{1, 1, 0, 5, 5, 1};
         l.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::BC1_UNORM, 16), whole(r.compressed), 0, 0, 0, &box);
     }},
    {"compressed box ending off the blocks inside its texture",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // Starts on a block but ends at 3, inside the first block of a 16-wide level. A box may
         // end off the grid where the level itself ends, as expectCompressedEdgeLevelsCopied
         // shows, and this one does not.
         const rhi::RenderBox box{0, 0, 0, 3, 3, 1};
         l.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::BC1_UNORM, 16), whole(r.compressed), 0, 0, 0, &box);
     }},
    {"compressed destination point off the blocks",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.copyTextureRegion(whole(r.compressed), footprintOf(r.upload, rhi::RenderFormat::BC1_UNORM, 8), 2, 0, 0); }},
    {"read back to an offset of no whole texel",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // The footprint takes 64 bytes from offset 3 and so ends at 67, well inside the 256-byte
         // buffer. The fault is that 3 is not a multiple of the 4-byte texel.
         const rhi::RenderBox box{0, 0, 0, 4, 4, 1};
         l.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::R8G8B8A8_UNORM, 4, 3), whole(r.texture), 0, 0, 0, &box);
     }},
    {"upload from an offset of no whole texel",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.copyTextureRegion(whole(r.texture), footprintOf(r.upload, rhi::RenderFormat::R8G8B8A8_UNORM, 4, 3)); }},
    {"region copy between a compressed and a plain format of one size",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.copyTextureRegion(whole(r.compressed), whole(r.pairs)); }},
    {"whole copy into a compressed format from a plain one of one size",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.copyWholeTexture(r.compressed.get(), r.pairs.get()); }},
    {"whole copy into a depth format from a colour one of one size",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.copyWholeTexture(r.depth.get(), r.texture.get()); }},
    {"resolve into another format",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.resolveWholeTexture(r.otherFormat.get(), r.multisampled.get()); }},
    {"region resolve into another format",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // The rectangle fits both textures and the source has four samples, which leaves the
         // differing formats as the reason to refuse.
         const rhi::RenderRect rect{0, 0, 8, 8};
         l.resolveTextureRegion(r.otherFormat.get(), 0, 0, r.multisampled.get(), &rect, rhi::RenderResolveMode::AVERAGE);
     }},
    {"resolve into a texture of two mip levels",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.resolveWholeTexture(r.twoLevels.get(), r.multisampled.get()); }},
    {"depth resolve of a whole texture",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.resolveWholeTexture(r.depth.get(), r.depthSamples.get()); }},
    {"depth resolve of a region",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // The formats match and the rectangle fits, so this row shows that depth is turned away
         // for being depth. The two 16-bit rows below repeat that for another depth format and, in
         // the region row, for another resolve mode.
         const rhi::RenderRect rect{0, 0, 8, 8};
         l.resolveTextureRegion(r.depth.get(), 0, 0, r.depthSamples.get(), &rect, rhi::RenderResolveMode::AVERAGE);
     }},
    {"16-bit depth resolve of a whole texture",
     [](rhi::RenderCommandList& l, const FormatResources& r) { l.resolveWholeTexture(r.depth16.get(), r.depth16Samples.get()); }},
    {"16-bit depth resolve of a region, keeping the nearest",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // Taken from (4, 4) and put back at (4, 4), with all edges inside 16x16, so neither the
         // place nor the size gives a reason to refuse.
         const rhi::RenderRect rect{4, 4, 12, 12};
         l.resolveTextureRegion(r.depth16.get(), 4, 4, r.depth16Samples.get(), &rect, rhi::RenderResolveMode::MIN);
     }},
    {"read back depth and stencil through a footprint of their format",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         const rhi::RenderBox box{0, 0, 0, 4, 4, 1};
         l.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::D32_FLOAT_S8_UINT, 4), whole(r.depthStencil), 0, 0, 0, &box);
     }},
    {"upload depth and stencil from a footprint of their format",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         l.copyTextureRegion(whole(r.depthStencil), footprintOf(r.upload, rhi::RenderFormat::D32_FLOAT_S8_UINT, 4));
     }},
    {"read at the last level a count of levels could name",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // UINT32_MAX levels would end at index UINT32_MAX - 1. The footprint is one texel of 4
         // bytes, which fits the buffer, so the level is what has to be caught, before it is used
         // to work out a size or an index.
         l.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::R8G8B8A8_UNORM, 1),
                             rhi::RenderTextureCopyLocation::Subresource(r.texture.get(), UINT32_MAX - 1));
     }},
    {"read back a multisampled texture through a footprint",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // The barrier is a good request and prints nothing. It puts the texture in the layout a
         // read needs, so the layout gives no reason for the refusal.
         barrier(l, r.multisampled.get(), rhi::RenderTextureLayout::COPY_SOURCE);
         l.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::R8G8B8A8_UNORM, 4), whole(r.multisampled));
     }},
    {"region copy from a multisampled texture into a single-sampled one",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // Both textures are 16x16 in the same format and each gets the layout the copy needs.
         // What is left to object to is four samples on one side and one on the other.
         barrier(l, r.multisampled.get(), rhi::RenderTextureLayout::COPY_SOURCE);
         barrier(l, r.texture.get(), rhi::RenderTextureLayout::COPY_DEST);
         l.copyTextureRegion(whole(r.texture), whole(r.multisampled));
     }},
    {"colour clear counting rectangles it does not give",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // The attachment is in its write layout and the framebuffer is bound, so an ordinary
         // clear would work here. The list of rectangles is null while the count says 3, and
         // reading it would follow a null pointer.
         barrier(l, r.target.get(), rhi::RenderTextureLayout::COLOR_WRITE, rhi::RenderBarrierStage::GRAPHICS);
         l.bindFramebuffer(r.framebuffer.get());
         l.clearColorAttachment(0, rhi::RenderColor{1, 0, 0, 1}, nullptr, 3);
     }},
    {"depth clear counting rectangles it does not give",
     [](rhi::RenderCommandList& l, const FormatResources& r) {
         // The depth counterpart of the row above. Only the depth texture needs a barrier, as the
         // clear does not touch the colour target.
         barrier(l, r.depth.get(), rhi::RenderTextureLayout::DEPTH_WRITE, rhi::RenderBarrierStage::GRAPHICS);
         l.bindFramebuffer(r.framebuffer.get());
         l.clearDepthAttachment(true, false, 0.5f, 0, nullptr, 3);
     }},
};
template <typename Run>
void expectEachRefusedWithALine(rhi::RenderDevice& device, Run&& runOnce) {
    // Made once for all rows. This is sound as long as refused requests change nothing, which is
    // what the loop checks after each one.
    const FormatResources r = formatResources(device);
    for (const RefusedRequest& request : kRefusedRequests) {
        SCOPED_TRACE(request.name);
        // Both buffers are marked again for each row, so damage done by one request is reported
        // under that request and not under the ones that follow.
        fillBytes(*r.readback, kFormatBufferBytes, kUntouched);
        fillBytes(*r.guard, kGuardBytes, kUntouched);
        // googletest allows one stderr capture at a time, so each start has to be matched by a
        // fetch before the next. The capture opens after the fills and closes before the
        // expectations, which keeps it to what the request itself prints.
        testing::internal::CaptureStderr();
        runOnce([&](rhi::RenderCommandList& list) { request.record(list, r); });
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lineCount(lines), 1) << lines;
        EXPECT_EQ(bytesOtherThan(*r.readback, kFormatBufferBytes, kUntouched), 0u);
        EXPECT_EQ(bytesOtherThan(*r.guard, kGuardBytes, kUntouched), 0u);
    }
}

// Subresources filled from an upload buffer and read back, each a 16x16
// R8G8B8A8 level 0 or its smaller levels, 1024 bytes apart in both buffers.
struct Subresource {
    // The position of a Subresource in its vector matters as much as its values: it picks both the
    // 1024-byte slot in the buffers and the pattern written there.
    uint32_t mip, layer;
};
// One 16x16 level of 4-byte texels: 16 * 16 * 4. Smaller levels use the start of their slot and
// leave the rest.
constexpr uint64_t kSubresourceBytes = 1024;
// Within a slot x * 3 + y reaches at most 45 + 15 = 60, less than the step of 0x40, so the first
// four slots have separate ranges: 0x40 to 0x7C, 0x80 to 0xBC, 0xC0 to 0xFC, and, after the cast
// wraps 0x100 to 0, 0x00 to 0x3C. Data that ended up in a neighbouring slot is therefore noticed.
inline uint8_t subresourceByte(size_t index, uint32_t x, uint32_t y) { return uint8_t(0x40 * (index + 1) + x * 3 + y); }
// Fills complete 16x16 slots whatever level they are for; a smaller level later takes its top left
// corner. The buffer must hold `count` slots of 1024 bytes.
inline void writeSubresourceTexels(rhi::RenderBuffer& upload, size_t count) {
    auto* bytes = static_cast<uint8_t*>(upload.mapMemory());
    for (size_t i = 0; i < count; i++) {
        for (uint32_t y = 0; y < 16; y++) {
            // All four bytes of a texel get the same value. For slot 1 at (2, 1) the value is 0x80
            // + 6 + 1 = 0x87, written at byte 1024 + (16 + 2) * 4 = 1096.
            for (uint32_t x = 0; x < 16; x++) std::memset(bytes + i * kSubresourceBytes + (y * 16 + x) * 4, subresourceByte(i, x, y), 4);
        }
    }
    upload.unmapMemory();
}
inline rhi::RenderTextureCopyLocation subresourceFootprint(const rhi::RenderBuffer* buffer, size_t index, const Subresource& s) {
    // Halves the side once for each level and stops at 1: level 2 gives 4 and level 4 gives 1.
    const uint32_t size = std::max(16u >> s.mip, 1u);
    // The row width stays at 16 texels for smaller levels too, so rows are 64 bytes apart
    // everywhere. The writer above and the checker below compute addresses with that same spacing,
    // and a change here has to be made in both.
    return rhi::RenderTextureCopyLocation::PlacedFootprint(buffer, rhi::RenderFormat::R8G8B8A8_UNORM, size, size, 1, 16,
                                                           index * kSubresourceBytes);
}
inline void recordSubresourceUploads(rhi::RenderCommandList& list, rhi::RenderTexture* texture, const rhi::RenderBuffer* upload,
                                     const std::vector<Subresource>& subs) {
    // One barrier serves the whole loop, because it names the texture and not a single level or
    // layer.
    barrier(list, texture, rhi::RenderTextureLayout::COPY_DEST);
    for (size_t i = 0; i < subs.size(); i++) {
        list.copyTextureRegion(rhi::RenderTextureCopyLocation::Subresource(texture, subs[i].mip, subs[i].layer),
                               subresourceFootprint(upload, i, subs[i]));
    }
}
inline void recordSubresourceReadBacks(rhi::RenderCommandList& list, rhi::RenderTexture* texture, const rhi::RenderBuffer* readback,
                                       const std::vector<Subresource>& subs) {
    // Moves the texture to the source layout itself, so callers need no barrier of their own
    // between the uploads and this.
    barrier(list, texture, rhi::RenderTextureLayout::COPY_SOURCE);
    for (size_t i = 0; i < subs.size(); i++) {
        list.copyTextureRegion(subresourceFootprint(readback, i, subs[i]),
                               rhi::RenderTextureCopyLocation::Subresource(texture, subs[i].mip, subs[i].layer));
    }
}
// Texels read back unlike those written to the same subresource.
inline int subresourceErrors(rhi::RenderBuffer& readback, const std::vector<Subresource>& subs) {
    const auto* bytes = static_cast<const uint8_t*>(readback.mapMemory());
    int errors = 0;
    for (size_t i = 0; i < subs.size(); i++) {
        // Limits the check to texels the level has. For level 4 one texel is compared; the rest of
        // the slot was not copied and may hold anything.
        const uint32_t size = std::max(16u >> subs[i].mip, 1u);
        for (uint32_t y = 0; y < size; y++) {
            for (uint32_t x = 0; x < size; x++) {
                const uint8_t* texel = bytes + i * kSubresourceBytes + (y * 16 + x) * 4;
                // A texel counts as one error unless all four of its bytes match, so the result is
                // a number of texels and not of bytes.
                errors += std::count(texel, texel + 4, subresourceByte(i, x, y)) != 4;
            }
        }
    }
    readback.unmapMemory();
    return errors;
}

// A texture of no mip count has its whole chain: each level of each layer
// is a subresource of its own. A whole copy of a texture of two layers and
// two levels carries every one of them.
template <typename Run>
void expectEveryLayerAndLevelKeptApart(rhi::RenderDevice& device, Run&& runOnce) {
    // Takes the first level, the last one (level 4, a single texel) and one between them, over
    // both layers. A back end that worked out its subresource index with the wrong number of
    // levels would make two of these share a place.
    const std::vector<Subresource> chain = {{0, 0}, {0, 1}, {4, 0}, {4, 1}, {2, 1}};
    const std::vector<Subresource> twoByTwo = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    // Five slots, 5120 bytes. The second part uses four of them, so one pair of buffers does for
    // both parts.
    auto upload = device.createBuffer(rhi::RenderBufferSpec{chain.size() * kSubresourceBytes, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    auto readback = device.createBuffer(rhi::RenderBufferSpec{chain.size() * kSubresourceBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    writeSubresourceTexels(*upload, chain.size());
    rhi::RenderTextureSpec spec = rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM);
    // Two layers are asked for once and kept for both parts; the level count alone is changed
    // between them.
    spec.arraySize = 2;
    spec.mipLevels = 0;
    {
        SCOPED_TRACE("the whole chain of two layers");
        testing::internal::CaptureStderr();
        // The texture is made inside the capture, so a complaint about the mip count of 0 would
        // fail the part just as one from the copies would.
        auto texture = device.createTexture(spec);
        runOnce([&](rhi::RenderCommandList& list) {
            recordSubresourceUploads(list, texture.get(), upload.get(), chain);
            recordSubresourceReadBacks(list, texture.get(), readback.get(), chain);
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(subresourceErrors(*readback, chain), 0);
    }
    {
        SCOPED_TRACE("a whole copy of two layers and two levels");
        // With the count given as 2, the texture has exactly the four subresources of twoByTwo, so
        // the read-back covers everything the whole copy should have carried.
        spec.mipLevels = 2;
        auto source = device.createTexture(spec);
        auto copy = device.createTexture(spec);
        // The first part left its texels in this buffer, and slots 0 and 1 would hold exactly what
        // the second part expects. Without this fill, a copy that did nothing could pass for those
        // two.
        fillBytes(*readback, chain.size() * kSubresourceBytes, kUntouched);
        testing::internal::CaptureStderr();
        runOnce([&](rhi::RenderCommandList& list) {
            // The upload leaves `source` as a copy destination, hence the change of layout below
            // before the whole copy reads from it. `copy` is turned round by the read-back helper.
            recordSubresourceUploads(list, source.get(), upload.get(), twoByTwo);
            barrier(list, source.get(), rhi::RenderTextureLayout::COPY_SOURCE);
            barrier(list, copy.get(), rhi::RenderTextureLayout::COPY_DEST);
            list.copyWholeTexture(copy.get(), source.get());
            recordSubresourceReadBacks(list, copy.get(), readback.get(), twoByTwo);
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(subresourceErrors(*readback, twoByTwo), 0);
    }
}

// A footprint's box goes to the destination point, into a texture of the
// box's size or larger: texel (0, 0) is the footprint's (8, 8).
template <typename Run>
void expectFootprintBoxUploaded(rhi::RenderDevice& device, Run&& runOnce) {
    auto upload = device.createBuffer(rhi::RenderBufferSpec{kSubresourceBytes, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    auto readback = device.createBuffer(rhi::RenderBufferSpec{kSubresourceBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    // One slot is enough: the 16x16 pattern of index 0 is both the source and, from its lower
    // right quarter, the expected result.
    writeSubresourceTexels(*upload, 1);
    // In the 16-wide texture the 8x8 box leaves room to spare; in the 8-wide one it fills the
    // level. In the second case the box's own coordinates, 8 to 16, lie outside the texture, so a
    // back end that checked or placed the box by them would fail.
    for (uint32_t size : {16u, 8u}) {
        SCOPED_TRACE("into a texture of " + std::to_string(size));
        auto texture = device.createTexture(rhi::texture2DSpec(size, size, rhi::RenderFormat::R8G8B8A8_UNORM));
        fillBytes(*readback, kSubresourceBytes, kUntouched);
        testing::internal::CaptureStderr();
        runOnce([&](rhi::RenderCommandList& list) {
            // `box` is in the footprint's coordinates and `corner` in the texture's. The corner is
            // needed for the read-back because its footprint is 8x8 and the larger texture would
            // not fit it.
            const rhi::RenderBox box{8, 8, 0, 16, 16, 1}, corner{0, 0, 0, 8, 8, 1};
            barrier(list, texture.get(), rhi::RenderTextureLayout::COPY_DEST);
            list.copyTextureRegion(whole(texture), rhi::RenderTextureCopyLocation::PlacedFootprint(upload.get(), rhi::RenderFormat::R8G8B8A8_UNORM, 16, 16, 1, 16),
                                   0, 0, 0, &box);
            barrier(list, texture.get(), rhi::RenderTextureLayout::COPY_SOURCE);
            list.copyTextureRegion(rhi::RenderTextureCopyLocation::PlacedFootprint(readback.get(), rhi::RenderFormat::R8G8B8A8_UNORM, 8, 8, 1, 8),
                                   whole(texture), 0, 0, 0, &corner);
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const auto* bytes = static_cast<const uint8_t*>(readback->mapMemory());
        int wrong = 0;
        // The read-back rows are 32 bytes long, so i / 4 % 8 is the column and i / 32 the row, and
        // 8 is added to both to find the source texel. Byte 36 is column 1 of row 1 and should
        // equal the pattern at (9, 9): 0x40 + 27 + 9 = 0x64.
        for (uint32_t i = 0; i < 8 * 8 * 4; i++) wrong += bytes[i] != subresourceByte(0, i / 4 % 8 + 8, i / 32 + 8);
        readback->unmapMemory();
        EXPECT_EQ(wrong, 0);
    }
}

// A compressed box on the block grid moves whole blocks, the same bytes on
// both back ends: the blocks (1, 1) and (2, 1) of a 16x16 BC1 texture land
// at blocks (1, 2) and (2, 2) of the footprint, and no other byte changes.
template <typename Run>
void expectCompressedBoxMovesItsBlocks(rhi::RenderDevice& device, Run&& runOnce) {
    // Sizes are counted in blocks: 16x16 texels are 4x4 blocks of 8 bytes, 128 bytes in all, with
    // 32 bytes to a row of blocks.
    constexpr uint64_t bytes = 4 * 4 * 8, pitch = 4 * 8;
    auto texture = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::BC1_UNORM));
    auto upload = device.createBuffer(rhi::RenderBufferSpec{bytes, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    auto readback = device.createBuffer(rhi::RenderBufferSpec{bytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    auto* in = static_cast<uint8_t*>(upload->mapMemory());
    // Values run from 1 to 128. None is repeated and none equals 0xAB, so each byte read back
    // tells which byte it came from.
    for (uint64_t i = 0; i < bytes; i++) in[i] = uint8_t(i + 1);
    upload->unmapMemory();
    fillBytes(*readback, bytes, kUntouched);
    testing::internal::CaptureStderr();
    runOnce([&](rhi::RenderCommandList& list) {
        barrier(list, texture.get(), rhi::RenderTextureLayout::COPY_DEST);
        list.copyTextureRegion(whole(texture), footprintOf(upload, rhi::RenderFormat::BC1_UNORM, 16));
        barrier(list, texture.get(), rhi::RenderTextureLayout::COPY_SOURCE);
        // In blocks, the box is columns 1 and 2 of row 1. The destination point (4, 8) is block
        // column 1 of row 2, so the blocks move down one row and keep their columns.
        const rhi::RenderBox box{4, 4, 0, 12, 8, 1};
        list.copyTextureRegion(footprintOf(readback, rhi::RenderFormat::BC1_UNORM, 16), whole(texture), 4, 8, 0, &box);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto* out = static_cast<const uint8_t*>(readback->mapMemory());
    int wrong = 0;
    for (uint64_t i = 0; i < bytes; i++) {
        // The two blocks land from 2 * 32 + 8 = 72 up to 88. They come from one row of blocks
        // higher, hence the subtraction of the pitch: byte 72 should hold what was written at byte
        // 40, which is 41.
        const bool moved = i >= 2 * pitch + 8 && i < 2 * pitch + 24;
        wrong += out[i] != (moved ? uint8_t(i - pitch + 1) : kUntouched);
    }
    readback->unmapMemory();
    EXPECT_EQ(wrong, 0);
}

// Clear rectangles reaching past a 64x64 framebuffer of a colour and a depth
// attachment clear only their part inside it; an inverted or outside one
// clears nothing, and none overflows on the way.
struct ClippedClear {
    // Both are left, top, right, bottom, with right and bottom just outside. An empty `inside` has
    // all edges at 0, so no texel passes the test for it.
    rhi::RenderRect rect, inside; // inside: empty for none
};
// The rows cover a part cut off at the top left, an inverted rectangle, edges at both ends of the
// 32-bit range, and rectangles that lie wholly outside. From INT32_MIN to 5 is more than 2^31
// texels, so a width worked out in signed 32 bits would overflow; the edges have to be clipped
// before they are subtracted.
inline constexpr ClippedClear kClippedClears[] = {
    {{-10, -10, 10, 10}, {0, 0, 10, 10}},
    {{10, 10, 5, 5}, {}},
    {{INT32_MIN, INT32_MIN, 5, 5}, {0, 0, 5, 5}},
    {{60, 40, INT32_MAX, INT32_MAX}, {60, 40, 64, 64}},
    {{100, 100, 200, 200}, {}},
    {{INT32_MIN, 0, INT32_MIN + 4, 64}, {}},
};
template <typename Run>
void expectClearsClippedToTheFramebuffer(rhi::RenderDevice& device, Run&& runOnce) {
    constexpr uint32_t size = 64;
    auto colour = device.createTexture(rhi::texture2DSpec(size, size, rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::RENDER_TARGET));
    auto depth = device.createTexture(rhi::texture2DSpec(size, size, rhi::RenderFormat::D32_FLOAT, rhi::RenderTextureFlag::DEPTH_TARGET));
    const rhi::RenderTexture* attachments[] = {colour.get()};
    rhi::RenderFramebufferSpec spec;
    spec.colorAttachments = attachments;
    spec.colorAttachmentsCount = 1;
    spec.depthAttachment = depth.get();
    auto framebuffer = device.createFramebuffer(spec);
    // 64 * 64 * 4 = 16384, which serves both buffers because a D32_FLOAT value takes 4 bytes, as
    // an R8G8B8A8 texel does.
    const uint64_t bytes = size * size * 4;
    auto colourBack = device.createBuffer(rhi::RenderBufferSpec{bytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    auto depthBack = device.createBuffer(rhi::RenderBufferSpec{bytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    for (const ClippedClear& c : kClippedClears) {
        SCOPED_TRACE("rectangle (" + std::to_string(c.rect.left) + ", " + std::to_string(c.rect.top) + ")-(" + std::to_string(c.rect.right) +
                     ", " + std::to_string(c.rect.bottom) + ")");
        runOnce([&](rhi::RenderCommandList& list) {
            // The layouts are set again in each list because the previous one ended with both
            // textures as copy sources.
            barrier(list, colour.get(), rhi::RenderTextureLayout::COLOR_WRITE, rhi::RenderBarrierStage::GRAPHICS);
            barrier(list, depth.get(), rhi::RenderTextureLayout::DEPTH_WRITE, rhi::RenderBarrierStage::GRAPHICS);
            list.bindFramebuffer(framebuffer.get());
            // Each list first clears both attachments in full, to black and to depth 1. The
            // rectangle is then judged against a known state, and what an earlier row cleared
            // cannot help or harm this one.
            list.clearColorAttachment(0, rhi::RenderColor{0, 0, 0, 1});
            list.clearDepthAttachment(true, false, 1.0f, 0);
            // The same rectangle goes to colour and to depth, because the two kinds of clear may
            // be clipped separately.
            list.clearColorAttachment(0, rhi::RenderColor{1, 0, 0, 1}, &c.rect, 1);
            list.clearDepthAttachment(true, false, 0.5f, 0, &c.rect, 1);
            barrier(list, colour.get(), rhi::RenderTextureLayout::COPY_SOURCE);
            barrier(list, depth.get(), rhi::RenderTextureLayout::COPY_SOURCE);
            list.copyTextureRegion(rhi::RenderTextureCopyLocation::PlacedFootprint(colourBack.get(), rhi::RenderFormat::R8G8B8A8_UNORM, size, size, 1, size),
                                   whole(colour));
            list.copyTextureRegion(rhi::RenderTextureCopyLocation::PlacedFootprint(depthBack.get(), rhi::RenderFormat::D32_FLOAT, size, size, 1, size),
                                   whole(depth));
        });
        const auto* texels = static_cast<const uint8_t*>(colourBack->mapMemory());
        const auto* depths = static_cast<const uint8_t*>(depthBack->mapMemory());
        int wrongColour = 0, wrongDepth = 0;
        for (uint32_t y = 0; y < size; y++) {
            for (uint32_t x = 0; x < size; x++) {
                // The coordinates are compared as signed numbers, in the type of the rectangle's
                // edges. With an empty rectangle x < 0 is never true, so every texel is expected
                // to keep the first clear.
                const bool inside = int32_t(x) >= c.inside.left && int32_t(x) < c.inside.right && int32_t(y) >= c.inside.top &&
                                    int32_t(y) < c.inside.bottom;
                // Only the red channel is looked at. It is enough to tell the states apart, as the
                // full clear leaves it at 0 and the rectangle's clear sets it to 255.
                wrongColour += texels[(y * size + x) * 4] != (inside ? 255 : 0);
                float d = 0;
                // Copies the bits out of the byte buffer instead of casting the pointer. 0.5 and
                // 1.0 are exact in 32-bit floating point, so the comparison below needs no
                // tolerance.
                std::memcpy(&d, depths + (y * size + x) * 4, 4);
                wrongDepth += d != (inside ? 0.5f : 1.0f);
            }
        }
        colourBack->unmapMemory();
        depthBack->unmapMemory();
        EXPECT_EQ(wrongColour, 0);
        EXPECT_EQ(wrongDepth, 0);
    }
}

// A texture no back end makes is no object: each request that names it
// then (a copy from it, even from the last level a count could name, a
// whole copy, a resolve, a discard, a barrier) says it names no texture, a
// line each, and writes nothing. So for a buffer of no bytes: a range copy,
// a whole copy and a barrier naming it say it names no buffer.
template <typename Run>
void expectUnmadeTexturesNamedByNoRequest(rhi::RenderDevice& device, Run&& runOnce) {
    // A good texture to act as the destination, so that in the whole copy and the resolve the
    // missing source is what is wrong.
    auto texture = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM));
    auto readback = device.createBuffer(rhi::RenderBufferSpec{kSubresourceBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    auto guard = device.createBuffer(rhi::RenderBufferSpec{kGuardBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    fillBytes(*readback, kSubresourceBytes, kUntouched);
    fillBytes(*guard, kGuardBytes, kUntouched);
    for (const rhi::RenderTextureSpec& spec : unmadeTextureSpecs()) {
        SCOPED_TRACE(std::to_string(spec.width) + "x" + std::to_string(spec.height) + ", " + std::to_string(spec.mipLevels) + " levels");
        testing::internal::CaptureStderr();
        // The creation is captured apart from the requests that follow, so its single line is
        // checked without being added to theirs.
        std::unique_ptr<rhi::RenderTexture> unmade = device.createTexture(spec);
        EXPECT_EQ(lineCount(testing::internal::GetCapturedStderr()), 1);
        EXPECT_EQ(unmade, nullptr);
        testing::internal::CaptureStderr();
        runOnce([&](rhi::RenderCommandList& list) {
            // The pointer is null from here on. The five requests in this list (barrier, region
            // copy, whole copy, resolve and discard) account for the five lines expected.
            barrier(list, unmade.get(), rhi::RenderTextureLayout::COPY_SOURCE);
            // The level follows from the description that was refused: 6 levels give level 5, and
            // UINT32_MAX gives UINT32_MAX - 1. The missing texture must be noticed before the
            // level is used for anything.
            list.copyTextureRegion(rhi::RenderTextureCopyLocation::PlacedFootprint(readback.get(), rhi::RenderFormat::R8G8B8A8_UNORM, 16, 16, 1, 16),
                                   rhi::RenderTextureCopyLocation::Subresource(unmade.get(), spec.mipLevels - 1));
            list.copyWholeTexture(texture.get(), unmade.get());
            list.resolveWholeTexture(texture.get(), unmade.get());
            list.discardTexture(unmade.get());
        });
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lineCount(lines), 5) << lines;
        // Shows that the phrase occurs at least once. Together with the line count this catches a
        // back end that prints the right number of lines for some other reason.
        EXPECT_NE(lines.find("names no texture"), std::string::npos) << lines;
        EXPECT_EQ(bytesOtherThan(*readback, kSubresourceBytes, kUntouched), 0u);
        EXPECT_EQ(bytesOtherThan(*guard, kGuardBytes, kUntouched), 0u);
    }
    // This capture spans the creation as well as the list. The four lines expected below are one
    // for the buffer of 0 bytes and one each for the barrier, the range copy and the whole copy.
    testing::internal::CaptureStderr();
    std::unique_ptr<rhi::RenderBuffer> unmade =
        device.createBuffer(rhi::RenderBufferSpec{0, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    EXPECT_EQ(unmade, nullptr);
    runOnce([&](rhi::RenderCommandList& list) {
        const rhi::RenderBufferBarrier toCopy{unmade.get(), rhi::RenderBufferAccess::READ};
        list.insertBarriers(rhi::RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        list.copyBufferRange(rhi::RenderBufferReference(readback.get()), rhi::RenderBufferReference(unmade.get()), 16);
        list.copyWholeBuffer(readback.get(), unmade.get());
    });
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lineCount(lines), 4) << lines;
    EXPECT_NE(lines.find("names no buffer"), std::string::npos) << lines;
    EXPECT_EQ(bytesOtherThan(*readback, kSubresourceBytes, kUntouched), 0u);
}

// Each texel of an R8G8B8A8 footprint that is not `value`.
inline int texelsOtherThan(const uint8_t* bytes, uint32_t count, const uint8_t value[4]) {
    // Counts texels, not bytes: a texel that differs in any of its four bytes adds one. Callers
    // that pass a count of 1 use it as a yes or no for a single texel.
    int other = 0;
    for (uint32_t i = 0; i < count; i++) other += std::memcmp(bytes + i * 4, value, 4) != 0;
    return other;
}

// A framebuffer over a view of level 1 and layer 1 of a 64x64 target of two
// levels and two layers is that level's size, 32x32, and a clear through it
// reaches only that subresource, clipped to it: a rectangle (24, 24)-(40, 40)
// clears the 8x8 texels from (24, 24), and the other subresources, a
// texture made after the target and a guard buffer keep what they held.
template <typename Run>
void expectFramebufferOverAViewDrawsItsLevelAndLayer(rhi::RenderDevice& device, Run&& runOnce) {
    using rhi::RenderTextureCopyLocation;
    constexpr uint32_t size = 64;
    // 16384 bytes, the size of a level 0. The read-back buffer has five such slots: the four
    // subresources of the target and then the other texture.
    constexpr uint64_t slot = size * size * 4;
    rhi::RenderTextureSpec spec = rhi::texture2DSpec(size, size, rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::RENDER_TARGET);
    spec.mipLevels = 2;
    spec.arraySize = 2;
    auto target = device.createTexture(spec);
    auto after = device.createTexture(rhi::texture2DSpec(size, size, rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::RENDER_TARGET));
    auto upload = device.createBuffer(rhi::RenderBufferSpec{slot, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    auto readback = device.createBuffer(rhi::RenderBufferSpec{5 * slot, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    auto guard = device.createBuffer(rhi::RenderBufferSpec{kGuardBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    // One value for all bytes means the start of the upload buffer can fill a level of any size,
    // so the uploads below all read from offset 0.
    constexpr uint8_t kept = 0x20;
    fillBytes(*upload, slot, kept);
    fillBytes(*guard, kGuardBytes, kUntouched);
    rhi::RenderTextureViewSpec viewSpec;
    viewSpec.format = rhi::RenderFormat::R8G8B8A8_UNORM;
    viewSpec.dimension = rhi::RenderTextureViewDimension::TEXTURE_2D;
    // Level 1 and layer 1 are the last of each. A back end that ignored the view, or took over one
    // index and not the other, would clear one of the other three subresources, and the checks
    // below would show which.
    viewSpec.mipSlice = 1;
    viewSpec.mipLevels = 1;
    viewSpec.arrayIndex = 1;
    viewSpec.arraySize = 1;
    auto view = target->createView(viewSpec);
    const rhi::RenderTextureView* views[] = {view.get()};
    const rhi::RenderTexture* textures[] = {target.get()};
    rhi::RenderFramebufferSpec frame;
    // The texture and its view are given in matching places of two arrays. The size comes out
    // right only if the view is used, since the texture alone is 64x64.
    frame.colorAttachments = textures;
    frame.colorAttachmentViews = views;
    frame.colorAttachmentsCount = 1;
    testing::internal::CaptureStderr();
    auto framebuffer = device.createFramebuffer(frame);
    EXPECT_EQ(framebuffer->width(), 32u);
    EXPECT_EQ(framebuffer->height(), 32u);
    const Subresource subs[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    auto footprint = [&](const rhi::RenderBuffer* buffer, uint32_t mip, uint64_t offset) {
        // The side of the level is also the row width, so rows are tight: 256 bytes apart for
        // level 0 and 128 for level 1. The check at the end uses the same spacing.
        const uint32_t side = size >> mip;
        return RenderTextureCopyLocation::PlacedFootprint(buffer, rhi::RenderFormat::R8G8B8A8_UNORM, side, side, 1, side, offset);
    };
    runOnce([&](rhi::RenderCommandList& list) {
        barrier(list, target.get(), rhi::RenderTextureLayout::COPY_DEST);
        barrier(list, after.get(), rhi::RenderTextureLayout::COPY_DEST);
        for (const Subresource& s : subs) list.copyTextureRegion(RenderTextureCopyLocation::Subresource(target.get(), s.mip, s.layer), footprint(upload.get(), s.mip, 0));
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(after.get()), footprint(upload.get(), 0, 0));
        barrier(list, target.get(), rhi::RenderTextureLayout::COLOR_WRITE, rhi::RenderBarrierStage::GRAPHICS);
        list.bindFramebuffer(framebuffer.get());
        // The view is 32x32, so of the 16x16 rectangle just columns and rows 24 to 31 are inside:
        // 64 texels. Clipping by the 64x64 texture instead would let the clear run past the
        // level's edge.
        const rhi::RenderRect rect{24, 24, 40, 40};
        list.clearColorAttachment(0, rhi::RenderColor{1, 0, 0, 1}, &rect, 1);
        list.bindFramebuffer(nullptr);
        barrier(list, target.get(), rhi::RenderTextureLayout::COPY_SOURCE);
        barrier(list, after.get(), rhi::RenderTextureLayout::COPY_SOURCE);
        for (size_t i = 0; i < 4; i++) {
            list.copyTextureRegion(footprint(readback.get(), subs[i].mip, i * slot),
                                   RenderTextureCopyLocation::Subresource(target.get(), subs[i].mip, subs[i].layer));
        }
        list.copyTextureRegion(footprint(readback.get(), 0, 4 * slot), RenderTextureCopyLocation::Subresource(after.get()));
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto* bytes = static_cast<const uint8_t*>(readback->mapMemory());
    ASSERT_NE(bytes, nullptr);
    const uint8_t keptTexel[4] = {kept, kept, kept, kept}, red[4] = {255, 0, 0, 255};
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE("subresource " + std::to_string(i));
        // Entries 0 to 3 take their side from their level; entry 4 is the separate texture, at its
        // full size.
        const uint32_t side = i < 4 ? size >> subs[i].mip : size;
        int wrong = 0, cleared = 0;
        for (uint32_t y = 0; y < side; y++) {
            for (uint32_t x = 0; x < side; x++) {
                // Entry 3 is level 1 of layer 1. The upper limits need no test, as x and y stop at
                // 32, which is where the rectangle is clipped.
                const bool inside = i == 3 && x >= 24 && y >= 24;
                const uint8_t* texel = bytes + i * slot + (y * side + x) * 4;
                wrong += texelsOtherThan(texel, 1, inside ? red : keptTexel);
                cleared += texelsOtherThan(texel, 1, red) == 0;
            }
        }
        // The first count covers wrong values anywhere. The second, the number of red texels,
        // tells at a glance whether the clear was missed, was too large or landed in another
        // subresource.
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(cleared, i == 3 ? 64 : 0);
    }
    readback->unmapMemory();
    EXPECT_EQ(bytesOtherThan(*guard, kGuardBytes, kUntouched), 0u);
}

// A volume of no array size is one layer of its depth, as Direct3D 12 makes
// it: an 8x8x4 R8G8B8A8 texture takes every slice of a footprint and gives
// them back, and a guard buffer keeps its bytes.
template <typename Run>
void expectVolumeOfNoArraySizeCopiedWhole(rhi::RenderDevice& device, Run&& runOnce) {
    using rhi::RenderTextureCopyLocation;
    constexpr uint32_t side = 8, slices = 4;
    constexpr uint64_t bytes = side * side * slices * 4;
    rhi::RenderTextureSpec spec = rhi::texture2DSpec(side, side, rhi::RenderFormat::R8G8B8A8_UNORM);
    spec.dimension = rhi::RenderTextureDimension::TEXTURE_3D;
    // The volume is four slices deep and has no array layers. An array size of 0 has to be read as
    // one layer, or the texture would have no subresource to copy into.
    spec.depth = slices;
    spec.arraySize = 0;
    testing::internal::CaptureStderr();
    auto volume = device.createTexture(spec);
    ASSERT_NE(volume, nullptr);
    auto upload = device.createBuffer(rhi::RenderBufferSpec{bytes, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    auto readback = device.createBuffer(rhi::RenderBufferSpec{bytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    auto guard = device.createBuffer(rhi::RenderBufferSpec{kGuardBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    auto* in = static_cast<uint8_t*>(upload->mapMemory());
    // One slice is 8 * 8 * 4 = 256 bytes, and i * 7 repeats every 256 bytes once cut to 8 bits.
    // Adding i / 256 shifts each slice by its number, so byte 0 is 0 in slice 0 and 1 in slice 1,
    // and swapped or repeated slices are noticed.
    for (uint64_t i = 0; i < bytes; i++) in[i] = uint8_t(i * 7 + i / 256);
    upload->unmapMemory();
    fillBytes(*readback, bytes, kUntouched);
    fillBytes(*guard, kGuardBytes, kUntouched);
    auto footprint = [&](const rhi::RenderBuffer* buffer) {
        // The footprint has the depth of the volume, so a single copy carries all four slices, one
        // after another, with rows of 32 bytes and 256 bytes to a slice.
        return RenderTextureCopyLocation::PlacedFootprint(buffer, rhi::RenderFormat::R8G8B8A8_UNORM, side, side, slices, side);
    };
    runOnce([&](rhi::RenderCommandList& list) {
        barrier(list, volume.get(), rhi::RenderTextureLayout::COPY_DEST);
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(volume.get()), footprint(upload.get()));
        barrier(list, volume.get(), rhi::RenderTextureLayout::COPY_SOURCE);
        list.copyTextureRegion(footprint(readback.get()), RenderTextureCopyLocation::Subresource(volume.get()));
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto* out = static_cast<const uint8_t*>(readback->mapMemory());
    ASSERT_NE(out, nullptr);
    int wrong = 0;
    for (uint64_t i = 0; i < bytes; i++) wrong += out[i] != uint8_t(i * 7 + i / 256);
    readback->unmapMemory();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(bytesOtherThan(*guard, kGuardBytes, kUntouched), 0u);
}

// The levels of a 16x16 BC1 chain smaller than a block, 2x2 and 1x1, are
// one block each: uploaded from a 4x4 footprint and read back into one,
// with a box that ends at the level's edge or with none, each block lands
// whole and no other byte of the read-back buffer changes.
constexpr uint32_t kCompressedEdgeReads = 4;
// kCompressedEdgeReads is the size of the table of reads below, two for each of the two smallest
// levels, so a new case means raising it.
template <typename Run>
void expectCompressedEdgeLevelsCopied(rhi::RenderDevice& device, Run&& runOnce) {
    using rhi::RenderTextureCopyLocation;
    constexpr uint64_t block = 8, bytes = 256;
    rhi::RenderTextureSpec spec = rhi::texture2DSpec(16, 16, rhi::RenderFormat::BC1_UNORM);
    // The sides are 16, 8, 4, 2 and 1, so levels 3 and 4 are the two that are smaller than a 4x4
    // block.
    spec.mipLevels = 5;
    auto texture = device.createTexture(spec);
    auto upload = device.createBuffer(rhi::RenderBufferSpec{bytes, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::NONE, false});
    auto readback = device.createBuffer(rhi::RenderBufferSpec{bytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    auto guard = device.createBuffer(rhi::RenderBufferSpec{kGuardBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    auto* in = static_cast<uint8_t*>(upload->mapMemory());
    for (uint64_t i = 0; i < bytes; i++) in[i] = uint8_t(i + 1);
    upload->unmapMemory();
    fillBytes(*readback, bytes, kUntouched);
    fillBytes(*guard, kGuardBytes, kUntouched);
    auto footprint = [](const rhi::RenderBuffer* buffer, uint64_t offset) {
        // The footprint is one full block although the levels are 2x2 and 1x1. Compressed data
        // cannot be stored in less than a block, so 4 texels is the least a footprint can have
        // here.
        return RenderTextureCopyLocation::PlacedFootprint(buffer, rhi::RenderFormat::BC1_UNORM, 4, 4, 1, 4, offset);
    };
    // Level 3's block comes from bytes 0-7 of the upload, level 4's from 64-71.
    struct Read {
        // `offset` is where the block lands in the read-back buffer, not where it was uploaded
        // from. `boxed` tells whether the box is passed at all, since an empty box would itself be
        // refused.
        uint32_t mip;
        rhi::RenderBox box;
        bool boxed;
        uint64_t offset;
    };
    // Each level is read once through a box that ends at its edge and once without one. The
    // landing places 0, 32, 64 and 128 have gaps of at least 24 bytes between the 8-byte blocks,
    // so a copy that writes more than one block is seen.
    const Read reads[kCompressedEdgeReads] = {{3, {0, 0, 0, 2, 2, 1}, true, 0},
                                              {3, {}, false, 32},
                                              {4, {0, 0, 0, 1, 1, 1}, true, 64},
                                              {4, {}, false, 128}};
    testing::internal::CaptureStderr();
    runOnce([&](rhi::RenderCommandList& list) {
        barrier(list, texture.get(), rhi::RenderTextureLayout::COPY_DEST);
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get(), 3), footprint(upload.get(), 0));
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get(), 4), footprint(upload.get(), 64));
        barrier(list, texture.get(), rhi::RenderTextureLayout::COPY_SOURCE);
        for (const Read& r : reads) {
            // A null box asks for the whole level. Both forms should give the same 8 bytes.
            list.copyTextureRegion(footprint(readback.get(), r.offset), RenderTextureCopyLocation::Subresource(texture.get(), r.mip), 0, 0, 0,
                                   r.boxed ? &r.box : nullptr);
        }
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto* out = static_cast<const uint8_t*>(readback->mapMemory());
    ASSERT_NE(out, nullptr);
    int wrong = 0;
    for (uint64_t i = 0; i < bytes; i++) {
        uint8_t expected = kUntouched;
        for (const Read& r : reads) {
            // The first byte of the uploaded block is 1 for level 3 and 65 for level 4, since the
            // upload buffer holds i + 1. For the read at 128, byte 130 should be 64 + 2 + 1 = 67.
            // Bytes outside all four blocks keep the marker.
            if (i >= r.offset && i < r.offset + block) expected = uint8_t((r.mip == 3 ? 0 : 64) + (i - r.offset) + 1);
        }
        wrong += out[i] != expected;
    }
    readback->unmapMemory();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(bytesOtherThan(*guard, kGuardBytes, kUntouched), 0u);
}

// 10,000 requests, refused and good mixed, depth resolves among them, in
// lists of 100: each refused one says so in one line and the good ones are
// done, and once the first list has warmed what recording keeps, the
// requests leave the memory `memoryNow` reads within `slack` bytes of where
// it stood (a driver or layer message kept per request, or an object made
// per refused request, grows it by far more).
template <typename Run, typename Memory>
void expectChurnLeavesMemoryFlat(rhi::RenderDevice& device, Run&& runOnce, Memory&& memoryNow, uint64_t slack) {
    using rhi::RenderTextureCopyLocation;
    const FormatResources r = formatResources(device);
    // Stays a copy destination for the whole test, so that the uploads among the good requests
    // need no barriers in between.
    auto uploaded = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM));
    rhi::RenderTextureSpec chain = rhi::texture2DSpec(16, 16, rhi::RenderFormat::BC1_UNORM);
    chain.mipLevels = 5;
    auto compressed = device.createTexture(chain);
    // Six levels for a 16x16 texture, one too many. It is the description that the churn tries,
    // and fails, to make a texture from.
    rhi::RenderTextureSpec unfit = chain;
    unfit.mipLevels = 6;
    fillBytes(*r.guard, kGuardBytes, kUntouched);
    // Puts each texture used by the good requests in the layout they need, once. The churn then
    // records no barriers, which keeps its lists to the requests being measured.
    runOnce([&](rhi::RenderCommandList& list) {
        barrier(list, uploaded.get(), rhi::RenderTextureLayout::COPY_DEST);
        barrier(list, r.texture.get(), rhi::RenderTextureLayout::COPY_DEST);
        // Gives the corner of the texture known contents before it is read from; 8 * 8 * 4 is
        // exactly the 256 bytes of the upload buffer.
        list.copyTextureRegion(whole(r.texture), footprintOf(r.upload, rhi::RenderFormat::R8G8B8A8_UNORM, 8), 0, 0, 0);
        barrier(list, r.texture.get(), rhi::RenderTextureLayout::COPY_SOURCE);
        barrier(list, compressed.get(), rhi::RenderTextureLayout::COPY_SOURCE);
        barrier(list, r.target.get(), rhi::RenderTextureLayout::COLOR_WRITE, rhi::RenderBarrierStage::GRAPHICS);
        barrier(list, r.depth.get(), rhi::RenderTextureLayout::DEPTH_WRITE, rhi::RenderBarrierStage::GRAPHICS);
    });
    // Seven lines in ten requests: the unfit texture's creation and the copy
    // from it say one each.
    constexpr int kPerList = 100, kLists = 100, kLinesPerTen = 7;
    const rhi::RenderRect rect{2, 2, 10, 10};
    const rhi::RenderBox edge{0, 0, 0, 2, 2, 1}, corner{0, 0, 0, 4, 4, 1};
    // The same lambda makes the warm-up list and the measured ones, so all of them have the same
    // content and whatever recording reserves for one list is enough for the next.
    auto record = [&](rhi::RenderCommandList& list) {
        // One bind serves the whole list; the clears in cases 3, 5 and 8 need it.
        list.bindFramebuffer(r.framebuffer.get());
        for (int i = 0; i < kPerList; i++) {
            switch (i % 10) {
            // Cases 0 to 5 are refused and 6 to 9 are good. Case 4 prints two lines and the other
            // five refused ones print one each, which makes the seven in ten. A case that is added
            // or changed alters kLinesPerTen.
            case 0: list.resolveWholeTexture(r.depth.get(), r.depthSamples.get()); break;
            case 1: list.resolveTextureRegion(r.depth16.get(), 0, 0, r.depth16Samples.get(), &rect, rhi::RenderResolveMode::AVERAGE); break;
            case 2: list.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::D32_FLOAT_S8_UINT, 4), whole(r.depthStencil), 0, 0, 0, &corner); break;
            case 3: list.clearColorAttachment(0, rhi::RenderColor{1, 0, 0, 1}, nullptr, 3); break;
            // The texture is made inside the argument, so each pass tries the creation afresh. It
            // returns null, and the copy is then refused for naming no texture. The temporary
            // pointer lives until the end of the statement, long enough for the call.
            case 4: list.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::R8G8B8A8_UNORM, 4), whole(device.createTexture(unfit))); break;
            case 5: list.clearDepthAttachment(true, false, 0.5f, 0, nullptr, 2); break;
            case 6: list.copyTextureRegion(whole(uploaded), footprintOf(r.upload, rhi::RenderFormat::R8G8B8A8_UNORM, 8)); break;
            case 7: list.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::R8G8B8A8_UNORM, 4), whole(r.texture), 0, 0, 0, &corner); break;
            case 8: list.clearColorAttachment(0, rhi::RenderColor{0, 1, 0, 1}, &rect, 1); break;
            default:
                // Level 3 is 2x2 and the box ends at its edge, so this is a good copy of one
                // block, placed at byte 64. Its contents are not checked here; that is done in
                // expectCompressedEdgeLevelsCopied.
                list.copyTextureRegion(footprintOf(r.readback, rhi::RenderFormat::BC1_UNORM, 4, 64),
                                       RenderTextureCopyLocation::Subresource(compressed.get(), 3), 0, 0, 0, &edge);
                break;
            }
        }
        list.bindFramebuffer(nullptr);
    };
    testing::internal::CaptureStderr();
    // Not measured. Whatever the first list sets up for good is in place before the first reading,
    // though its lines do count in the total below.
    runOnce(record);
    const uint64_t before = memoryNow();
    for (int n = 0; n < kLists; n++) runOnce(record);
    const uint64_t after = memoryNow();
    const std::string lines = testing::internal::GetCapturedStderr();
    // 101 lists of 100 requests with seven lines in ten: 101 * 100 / 10 * 7 = 7070. The division
    // is exact because a list is a multiple of ten requests.
    EXPECT_EQ(lineCount(lines), (kLists + 1) * kPerList / 10 * kLinesPerTen);
    // Text with this tag must not occur at all. On failure the message starts at the tag and stops
    // after 400 characters, so that the thousands of expected lines are not printed with it.
    const size_t layer = lines.find("[RHI]");
    EXPECT_EQ(layer, std::string::npos) << lines.substr(layer == std::string::npos ? 0 : layer, 400);
    // The readings are unsigned, so a plain difference would wrap to a huge number if memory had
    // shrunk. Shrinking counts as no growth.
    EXPECT_LT(after > before ? after - before : 0, slack) << "bytes before: " << before << ", after: " << after;
    EXPECT_EQ(bytesOtherThan(*r.guard, kGuardBytes, kUntouched), 0u);
}

// ---- Commands with missing or null parts ----
// Each suite makes these its own way: a graphics pipeline of a 20-byte
// vertex that draws a triangle over a 16x16 R8G8B8A8 target through the
// framebuffer, its layout of one set at 0 and that set, three vertices and
// three R32 indices of 0, 1 and 2.
struct DrawParts {
    // Bare pointers that own nothing. The objects belong to the suite or to a PartsResources and
    // must outlive the lists recorded from them.
    const rhi::RenderPipeline* pipeline = nullptr;
    const rhi::RenderPipelineLayout* layout = nullptr;
    rhi::RenderDescriptorSet* set = nullptr;
    const rhi::RenderFramebuffer* framebuffer = nullptr;
    rhi::RenderTexture* target = nullptr;
    const rhi::RenderBuffer* vertices = nullptr;
    const rhi::RenderBuffer* indices = nullptr;
};
constexpr uint32_t kPartsTargetSide = 16;
// 20 bytes are five floats, two for position and three for colour, read once for each vertex.
// Three vertices make the 60 bytes that the vertex views below state.
inline constexpr rhi::RenderInputSlot kPartsVertexSlot{0, 20, rhi::RenderInputSlotClassification::PER_VERTEX_DATA};

// The parts any device makes alike: the target and its framebuffer, the
// triangle's vertices (a float2 position and a red float3 colour each) and
// indices, a read-back buffer of the target and a guard buffer. Each suite
// adds its pipeline, layout and set.
struct PartsResources {
    // The framebuffer follows the target it covers, so it is destroyed before it.
    std::unique_ptr<rhi::RenderTexture> target;
    std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
    std::unique_ptr<rhi::RenderBuffer> vertices, indices, readback, guard;
};
inline std::unique_ptr<rhi::RenderBuffer> filledBuffer(rhi::RenderDevice& device, const void* data, uint64_t size, rhi::RenderBufferFlags flags) {
    // The buffer is in the upload heap so that it can be filled through a mapping. The data is
    // copied before the function returns, so callers may pass local arrays.
    auto buffer = device.createBuffer(rhi::RenderBufferSpec{size, rhi::RenderHeapType::UPLOAD, flags, false});
    std::memcpy(buffer->mapMemory(), data, size);
    buffer->unmapMemory();
    return buffer;
}
inline PartsResources partsResources(rhi::RenderDevice& device) {
    constexpr uint32_t side = kPartsTargetSide;
    PartsResources r;
    r.target = device.createTexture(rhi::texture2DSpec(side, side, rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::RENDER_TARGET));
    const rhi::RenderTexture* colour = r.target.get();
    rhi::RenderFramebufferSpec spec;
    spec.colorAttachments = &colour;
    spec.colorAttachmentsCount = 1;
    r.framebuffer = device.createFramebuffer(spec);
    // Five floats for each vertex: x, y, then red. The triangle stays within 0.75 of the centre,
    // so it covers part of the target and leaves the border green. Red against a green clear makes
    // any covered texel count.
    const float vertices[15] = {0.0f, -0.75f, 1, 0, 0, 0.75f, 0.75f, 1, 0, 0, -0.75f, 0.75f, 1, 0, 0};
    const uint32_t indices[3] = {0, 1, 2};
    r.vertices = filledBuffer(device, vertices, sizeof(vertices), rhi::RenderBufferFlag::VERTEX);
    r.indices = filledBuffer(device, indices, sizeof(indices), rhi::RenderBufferFlag::INDEX);
    // 16 * 16 * 4 = 1024 bytes, the size that expectMissingPartsRefused asks of its read-back
    // buffer.
    r.readback = device.createBuffer(rhi::RenderBufferSpec{side * side * 4, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    r.guard = device.createBuffer(rhi::RenderBufferSpec{kGuardBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    return r;
}
inline DrawParts drawParts(const PartsResources& r, const rhi::RenderPipeline* pipeline, const rhi::RenderPipelineLayout* layout,
                           rhi::RenderDescriptorSet* set) {
    // The values are matched by position, so this list has to follow the order of the members of
    // DrawParts.
    return {pipeline, layout, set, r.framebuffer.get(), r.target.get(), r.vertices.get(), r.indices.get()};
}

// What prepareDraw sets: each bit one bind a draw needs.
namespace DrawSetting {
// The seven bits add up to 127. A further setting needs the next bit, 128, and a larger ALL, or
// the rows that start from ALL would leave it out.
enum : uint32_t { FRAMEBUFFER = 1, VIEWPORT = 2, SCISSOR = 4, PIPELINE = 8, LAYOUT = 16, SET = 32, VERTICES = 64, ALL = 127 };
}
// Sets up a complete draw and issues none. Rows either leave out one setting by its bit, such as
// ALL & ~VIEWPORT = 125, or call this in full and then spoil one setting with a second call.
inline void prepareDraw(rhi::RenderCommandList& list, const DrawParts& p, uint32_t settings = DrawSetting::ALL) {
    const rhi::RenderViewport viewport{0, 0, float(kPartsTargetSide), float(kPartsTargetSide), 0, 1};
    const rhi::RenderRect scissor{0, 0, int32_t(kPartsTargetSide), int32_t(kPartsTargetSide)};
    const rhi::RenderVertexBufferView vertices{p.vertices, 60};
    if (settings & DrawSetting::FRAMEBUFFER) list.bindFramebuffer(p.framebuffer);
    if (settings & DrawSetting::VIEWPORT) list.setViewports(&viewport, 1);
    if (settings & DrawSetting::SCISSOR) list.setScissors(&scissor, 1);
    if (settings & DrawSetting::PIPELINE) list.bindPipeline(p.pipeline);
    // The layout goes before the set because sets are bound against the layout in force; in
    // Direct3D 12 setting a new root signature discards the bindings made before it.
    if (settings & DrawSetting::LAYOUT) list.bindGraphicsLayout(p.layout);
    if (settings & DrawSetting::SET) list.bindGraphicsDescriptorSet(p.set, 0);
    if (settings & DrawSetting::VERTICES) list.bindVertexBuffers(0, &vertices, 1, &kPartsVertexSlot);
}
// The defaults describe the whole buffer, three 4-byte indices. Rows pass other sizes and offsets
// to make views that do not fit.
inline void bindPartsIndices(rhi::RenderCommandList& list, const DrawParts& p, uint32_t bytes = 12, uint64_t offset = 0) {
    const rhi::RenderIndexBufferView view{rhi::RenderBufferReference(p.indices, offset), bytes, rhi::RenderFormat::R32_UINT};
    list.bindIndexBuffer(&view);
}

// Each refused with one line (a draw after a refused bind drops silently,
// the bind having said so), and no draw reaches the target, which keeps its
// clear colour.
struct MissingPartCommand {
    const char* name;
    void (*record)(rhi::RenderCommandList& list, const DrawParts& p);
};
// Each row runs in a list of its own. Where a row makes a bad bind and then draws, the bind gives
// the one line and the draw adds none; where nothing bad was bound, the draw itself has to give
// it.
inline const MissingPartCommand kMissingPartCommands[] = {
    {"index buffer view naming no buffer, then an indexed draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         const rhi::RenderIndexBufferView view{rhi::RenderBufferReference(nullptr), 12, rhi::RenderFormat::R32_UINT};
         l.bindIndexBuffer(&view);
         l.drawIndexedInstanced(3, 1, 0, 0, 0);
     }},
    {"indexed draw with no index buffer",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         l.drawIndexedInstanced(3, 1, 0, 0, 0);
     }},
    {"indexed draw after the index buffer is unbound",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         bindPartsIndices(l, p);
         l.bindIndexBuffer(nullptr);
         l.drawIndexedInstanced(3, 1, 0, 0, 0);
     }},
    {"indexed draw past its view",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         bindPartsIndices(l, p);
         // Starting at index 1 and taking 3 reaches index 3, the fourth, while the view holds
         // three. Both numbers are good by themselves, so their sum has to be checked.
         l.drawIndexedInstanced(3, 1, 1, 0, 0);
     }},
    {"index view past its buffer, then an indexed draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         // The view claims nearly 4 GiB of a 12-byte buffer. The offset is 0, so its size alone is
         // what does not fit.
         bindPartsIndices(l, p, UINT32_MAX);
         l.drawIndexedInstanced(3, 1, 0, 0, 0);
     }},
    {"index view of no whole index, then an indexed draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         // Offset 2 plus 8 bytes ends at 10, inside the 12-byte buffer, and the draw asks for just
         // the two indices the view would hold. What is wrong is that 2 is not a multiple of the
         // 4-byte index.
         bindPartsIndices(l, p, 8, 2);
         l.drawIndexedInstanced(2, 1, 0, 0, 0);
     }},
    {"index view of 8-bit indices, then an indexed draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         // The buffer and size are good. Direct3D 12 takes indices of 16 or 32 bits, so the format
         // has to be refused for both back ends to behave alike.
         const rhi::RenderIndexBufferView view{rhi::RenderBufferReference(p.indices), 12, rhi::RenderFormat::R8_UINT};
         l.bindIndexBuffer(&view);
         l.drawIndexedInstanced(3, 1, 0, 0, 0);
     }},
    {"barriers counting buffers they do not give",
     [](rhi::RenderCommandList& l, const DrawParts&) { l.insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 2, nullptr, 0); }},
    {"barriers counting textures they do not give",
     [](rhi::RenderCommandList& l, const DrawParts&) { l.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, nullptr, UINT32_MAX); }},
    {"a texture barrier to a layout there is not",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         // A number that matches no layout. It must be turned away before it is used in a switch
         // or a table.
         const rhi::RenderTextureBarrier b{p.target, static_cast<rhi::RenderTextureLayout>(UINT32_MAX)};
         l.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &b, 1);
     }},
    {"draw with no framebuffer",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         // Relies on recordMissingPart having unbound the framebuffer it cleared through;
         // otherwise that one would still be bound and the draw would go ahead.
         prepareDraw(l, p, DrawSetting::ALL & ~DrawSetting::FRAMEBUFFER);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"draw after the framebuffer is unbound",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         // Binding null is how recordMissingPart itself unbinds, in a run that must print nothing.
         // The one line of this row therefore has to come from the draw.
         l.bindFramebuffer(nullptr);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"draw with no viewport",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         // Each row has a fresh list and recordMissingPart sets no viewport, so leaving out this
         // bit means that none has been set at all.
         prepareDraw(l, p, DrawSetting::ALL & ~DrawSetting::VIEWPORT);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"draw with no scissor",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p, DrawSetting::ALL & ~DrawSetting::SCISSOR);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"null pipeline bound, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         // The draw comes right after a full, good setup. If the bad bind were merely ignored and
         // the earlier pipeline kept, the triangle would be drawn and the target would not stay
         // green.
         l.bindPipeline(nullptr);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"null layout bound, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         l.bindGraphicsLayout(nullptr);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"null set bound, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         l.bindGraphicsDescriptorSet(nullptr, 0);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"null vertex buffers bound, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         l.bindVertexBuffers(0, nullptr, 1, &kPartsVertexSlot);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"vertex view past its buffer, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         // The buffer holds 60 bytes, and a view of 60 from offset 40 would end at 100.
         const rhi::RenderVertexBufferView past{rhi::RenderBufferReference(p.vertices, 40), 60};
         l.bindVertexBuffers(0, &past, 1, &kPartsVertexSlot);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"vertex buffers past the slots, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         const rhi::RenderVertexBufferView views[2] = {{p.vertices, 60}, {p.vertices, 60}};
         // UINT32_MAX + 2 wraps to 1 in 32 bits, so a check that adds the first slot and the count
         // in that type would take this for a bind within range.
         l.bindVertexBuffers(UINT32_MAX, views, 2, &kPartsVertexSlot);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"null viewports set, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         l.setViewports(nullptr, 1);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"viewport of no width, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         // The fields are x, y, width, height and the two depth limits. The width is 0 and the
         // height of 16 is good.
         const rhi::RenderViewport flat{0, 0, 0, 16, 0, 1};
         l.setViewports(&flat, 1);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"viewport of no number, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         rhi::RenderViewport wild;
         // A float with all bits set is not a number. Comparisons with it are false, so a check
         // written as "refuse if width <= 0" would let it through; the test has to be put so that
         // such a value fails it.
         std::memset(static_cast<void*>(&wild), 0xFF, sizeof(wild));
         l.setViewports(&wild, 1);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"more viewports than a draw takes, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         // Direct3D 12 has 16 viewports, so 17 is one too many.
         const rhi::RenderViewport many[17] = {};
         l.setViewports(many, 17);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"null scissors set, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         l.setScissors(nullptr, 1);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"inverted scissor, then a draw",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         // Right and bottom lie before left and top, so taking left from right gives -16, which as
         // an unsigned width would be enormous.
         const rhi::RenderRect inverted{16, 16, 0, 0};
         l.setScissors(&inverted, 1);
         l.drawInstanced(3, 1, 0, 0);
     }},
    {"constants past their range",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         const uint32_t data[4] = {};
         // Asks for 16 bytes from offset 0. With the 4-byte push accepted further down, this means
         // a suite's first graphics range must hold at least 4 bytes and fewer than 16. No draw
         // follows, so the target stays green without one being dropped.
         l.pushGraphicsConstants(0, data, 0, 16);
     }},
    {"constants with no layout",
     [](rhi::RenderCommandList& l, const DrawParts&) {
         // Nothing is prepared first, so no layout is bound when the constants arrive. The push is
         // just 4 bytes, which the row further down has accepted when a layout is there.
         const uint32_t data[4] = {};
         l.pushGraphicsConstants(0, data, 0, 4);
     }},
    // The push the checks keep, the same again but from no data.
    {"constants pushed as before from no data",
     [](rhi::RenderCommandList& l, const DrawParts& p) {
         prepareDraw(l, p);
         const uint32_t data[4] = {};
         l.pushGraphicsConstants(0, data, 0, 4);
         // Range, offset and size are those of the push before it. A back end that compares a push
         // with the last one must look at the pointer before it reads the bytes or skips the push
         // as a repeat.
         l.pushGraphicsConstants(0, nullptr, 0, 4);
     }},
    {"a non-finite depth bias",
     [](rhi::RenderCommandList& l, const DrawParts&) { l.setDepthBias(std::numeric_limits<float>::quiet_NaN(), 0, 0); }},
};
// The bytes that the clear colour {0, 1, 0, 1} in recordMissingPart turns into. The two have to be
// changed together.
constexpr uint8_t kPartsClear[4] = {0, 255, 0, 255};
// The target cleared green, a row, the target read back into `readback`
// (16x16 texels at 64 bytes a row).
inline void recordMissingPart(rhi::RenderCommandList& list, const DrawParts& p, const MissingPartCommand& command,
                              const rhi::RenderBuffer* readback) {
    barrier(list, p.target, rhi::RenderTextureLayout::COLOR_WRITE, rhi::RenderBarrierStage::GRAPHICS);
    list.bindFramebuffer(p.framebuffer);
    list.clearColorAttachment(0, rhi::RenderColor{0, 1, 0, 1});
    // Unbound again so that the row starts with nothing bound. The row for a draw without a
    // framebuffer depends on this.
    list.bindFramebuffer(nullptr);
    command.record(list, p);
    // A row may leave the framebuffer bound, as prepareDraw does, so it is released before the
    // target becomes a copy source.
    list.bindFramebuffer(nullptr);
    barrier(list, p.target, rhi::RenderTextureLayout::COPY_SOURCE);
    list.copyTextureRegion(rhi::RenderTextureCopyLocation::PlacedFootprint(readback, rhi::RenderFormat::R8G8B8A8_UNORM, kPartsTargetSide,
                                                                           kPartsTargetSide, 1, kPartsTargetSide),
                           rhi::RenderTextureCopyLocation::Subresource(p.target));
}
// Runs every row: one line each, the target green and the guard untouched.
// `readback` holds 1024 bytes; a first run draws the triangle with the same
// parts, so that a row's dropped draw is known to draw had it been kept.
template <typename Run, typename Texels>
void expectMissingPartsRefused(const DrawParts& p, rhi::RenderBuffer* readback, rhi::RenderBuffer* guard, Run&& runOnce,
                               Texels&& greenTexels);
// Declared ahead because the lambda in the template below calls it with types that are already
// known, and such a name must be visible where the template is written, not where it is used.
inline int texelsOf(rhi::RenderBuffer& readback, const uint8_t value[4]);
// The same on a device's parts, counting green texels by mapping.
template <typename Run>
void expectMissingPartsRefused(const DrawParts& p, const PartsResources& r, Run&& runOnce) {
    // Passes five arguments and so reaches the other overload, which takes the two buffers and the
    // way to count green texels. A suite that cannot map the read-back buffer directly can call
    // that one with a counter of its own.
    expectMissingPartsRefused(p, r.readback.get(), r.guard.get(), runOnce, [](rhi::RenderBuffer& back) { return texelsOf(back, kPartsClear); });
}
template <typename Run, typename Texels>
void expectMissingPartsRefused(const DrawParts& p, rhi::RenderBuffer* readback, rhi::RenderBuffer* guard, Run&& runOnce,
                               Texels&& greenTexels) {
    // Marked once for the whole table, unlike in expectEachRefusedWithALine. The first row that
    // touches the guard would therefore fail, and the rows after it too.
    fillBytes(*guard, kGuardBytes, kUntouched);
    testing::internal::CaptureStderr();
    // The control case: the same setup with nothing spoiled, recorded in the same way as the rows.
    // It also shows that recordMissingPart and a good draw print nothing.
    const MissingPartCommand draws{"the triangle", [](rhi::RenderCommandList& l, const DrawParts& parts) {
                                       prepareDraw(l, parts);
                                       bindPartsIndices(l, parts);
                                       l.drawIndexedInstanced(3, 1, 0, 0, 0);
                                   }};
    runOnce([&](rhi::RenderCommandList& list) { recordMissingPart(list, p, draws, readback); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Fewer than 256 green texels means that the triangle covered some. Without this, a pipeline
    // that draws nothing would leave the target green in each row below and all of them would seem
    // to pass.
    EXPECT_LT(greenTexels(*readback), int(kPartsTargetSide * kPartsTargetSide)) << "the parts draw nothing";
    for (const MissingPartCommand& command : kMissingPartCommands) {
        SCOPED_TRACE(command.name);
        testing::internal::CaptureStderr();
        runOnce([&](rhi::RenderCommandList& list) { recordMissingPart(list, p, command, readback); });
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lineCount(lines), 1) << lines;
        // All 256 texels must be green, which also fails if the counter could not read the buffer
        // and returned 0.
        EXPECT_EQ(greenTexels(*readback), int(kPartsTargetSide * kPartsTargetSide));
        EXPECT_EQ(bytesOtherThan(*guard, kGuardBytes, kUntouched), 0u);
    }
}
inline int texelsOf(rhi::RenderBuffer& readback, const uint8_t value[4]) {
    const auto* bytes = static_cast<const uint8_t*>(readback.mapMemory());
    int count = 0;
    // A failed map ends the loop at once and gives 0. The control run would take that for a drawn
    // triangle, but the rows after it, which want 256, would fail.
    for (uint32_t i = 0; bytes && i < kPartsTargetSide * kPartsTargetSide; i++) count += std::memcmp(bytes + i * 4, value, 4) == 0;
    readback.unmapMemory();
    return count;
}

// A framebuffer of nine colour attachments, if its creation lets it be:
// binding it is refused with a line, and a clear into it is dropped.
constexpr uint32_t kTooManyAttachments = 9;
inline void recordIntoNineAttachments(rhi::RenderCommandList& list, const rhi::RenderFramebuffer* framebuffer) {
    list.bindFramebuffer(framebuffer);
    // Index 8 is the ninth attachment, one past the eight that Direct3D 12 draws into at once. The
    // clear of attachment 0 follows to show that the refused framebuffer cannot be used through a
    // good index either.
    list.clearColorAttachment(8, rhi::RenderColor{1, 0, 0, 1});
    list.clearColorAttachment(0, rhi::RenderColor{1, 0, 0, 1});
}

// ---- Creations the check refuses ----
// Each is refused with one line before its back end sees it and returns no
// object, and no guard buffer or texture made beside them changes.

// What the refused creations name: a 16x16 texture of 5 levels and 4
// layers, a 16x16 cube, 9 render targets and a guard buffer.
struct CreationResources {
    // Both are sources for views. The first allows mips 0 to 4 and layers 0 to 3, the second faces
    // 0 to 5, and the tables below ask for values at and just past these limits.
    std::unique_ptr<rhi::RenderTexture> levelsAndLayers, cube;
    // Nine, so that a framebuffer can have one more than eight.
    std::unique_ptr<rhi::RenderTexture> targets[9];
    std::unique_ptr<rhi::RenderBuffer> guard;
};
inline CreationResources creationResources(rhi::RenderDevice& device) {
    CreationResources r;
    rhi::RenderTextureSpec spec = rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM);
    spec.mipLevels = 5;
    spec.arraySize = 4;
    r.levelsAndLayers = device.createTexture(spec);
    rhi::RenderTextureSpec cube = rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::CUBE);
    cube.arraySize = 6;
    r.cube = device.createTexture(cube);
    for (auto& target : r.targets) {
        target = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::RENDER_TARGET));
    }
    r.guard = device.createBuffer(rhi::RenderBufferSpec{kGuardBytes, rhi::RenderHeapType::READBACK, rhi::RenderBufferFlag::NONE, false});
    return r;
}
// Describes one level and one layer unless told otherwise, in the format that all textures it is
// used with have. Rows that want more levels change the result afterwards.
inline rhi::RenderTextureViewSpec viewAt(uint32_t mipSlice, uint32_t arrayIndex, uint32_t arraySize = 1,
                                         rhi::RenderTextureViewDimension dimension = rhi::RenderTextureViewDimension::TEXTURE_2D) {
    rhi::RenderTextureViewSpec view;
    view.format = rhi::RenderFormat::R8G8B8A8_UNORM;
    view.dimension = dimension;
    view.mipSlice = mipSlice;
    view.mipLevels = 1;
    view.arrayIndex = arrayIndex;
    view.arraySize = arraySize;
    return view;
}
inline std::unique_ptr<rhi::RenderDescriptorSet> setOfOneRange(rhi::RenderDevice& device, rhi::RenderDescriptorRangeType type,
                                                               uint32_t count) {
    // The range is a local, which is enough because the set is created before the function
    // returns. It sits at binding 0, and the set has no boundless range.
    const rhi::RenderDescriptorRange range{type, count, 0, nullptr};
    return device.createDescriptorSet(rhi::RenderDescriptorSetSpec{&range, 1, false, 0});
}
inline std::unique_ptr<rhi::RenderPool> poolOfBlocks(rhi::RenderDevice& device, uint32_t minBlocks, uint32_t maxBlocks) {
    rhi::RenderPoolSpec spec;
    spec.heapType = rhi::RenderHeapType::DEFAULT;
    spec.minBlockCount = minBlocks;
    spec.maxBlockCount = maxBlocks;
    return device.createPool(spec);
}
inline std::unique_ptr<rhi::RenderSampler> samplerOfBytes(rhi::RenderDevice& device, uint8_t byte) {
    rhi::RenderSamplerSpec spec;
    // Writes every field at once, so the rows need not name them: with 0 the floats are 0, and
    // with 0xFF they are not numbers and the enumerations hold values that name nothing.
    std::memset(static_cast<void*>(&spec), byte, sizeof spec);
    // Every byte but the flags', which hold only true or false.
    spec.anisotropyEnabled = spec.comparisonEnabled = byte != 0;
    return device.createSampler(spec);
}
inline std::unique_ptr<rhi::RenderFramebuffer> framebufferOfTargets(rhi::RenderDevice& device, const CreationResources& r, uint32_t count) {
    const rhi::RenderTexture* colours[9];
    // The count must not exceed 9, the size of both this array and the targets.
    for (uint32_t i = 0; i < count; i++) colours[i] = r.targets[i].get();
    rhi::RenderFramebufferSpec spec;
    spec.colorAttachments = colours;
    spec.colorAttachmentsCount = count;
    return device.createFramebuffer(spec);
}
struct RefusedCreation {
    const char* name;
    // True when the creation returned no object.
    bool (*create)(rhi::RenderDevice& device, const CreationResources& r);
    // Requests it makes, each in one format of shader, one of them the
    // device's own: each is refused with its line.
    int lines = 1;
};
// A row gives true when nothing was made, hence the negated calls. An object made by mistake is
// held by a temporary and destroyed at once, so a failing row leaves nothing behind for the next.
inline const RefusedCreation kRefusedCreations[] = {
    {"view at mip 5 of 5 levels", [](rhi::RenderDevice&, const CreationResources& r) { return !r.levelsAndLayers->createView(viewAt(5, 0)); }},
    {"view at layer 4 of 4", [](rhi::RenderDevice&, const CreationResources& r) { return !r.levelsAndLayers->createView(viewAt(0, 4)); }},
    {"view at face 6 of a cube",
     [](rhi::RenderDevice&, const CreationResources& r) { return !r.cube->createView(viewAt(0, 6, 1)); }},
    {"view at the last mip a count names",
     [](rhi::RenderDevice&, const CreationResources& r) { return !r.levelsAndLayers->createView(viewAt(UINT32_MAX, 0)); }},
    {"view at the last layer a count names",
     [](rhi::RenderDevice&, const CreationResources& r) { return !r.levelsAndLayers->createView(viewAt(0, UINT32_MAX)); }},
    {"view of layers 3 and 4 of 4", [](rhi::RenderDevice&, const CreationResources& r) { return !r.levelsAndLayers->createView(viewAt(0, 3, 2)); }},
    {"view of levels 4 to 6 of 5",
     [](rhi::RenderDevice&, const CreationResources& r) {
         // Level 4 exists, so the start is good. 4 + 3 = 7 is more than the five levels, so the
         // check has to look at the end of the range too.
         rhi::RenderTextureViewSpec view = viewAt(4, 0);
         view.mipLevels = 3;
         return !r.levelsAndLayers->createView(view);
     }},
    {"cube view of four faces",
     [](rhi::RenderDevice&, const CreationResources& r) {
         // A cube view needs all six faces. The start and count lie within the texture, so it is
         // the kind of view that makes this wrong.
         return !r.cube->createView(viewAt(0, 0, 4, rhi::RenderTextureViewDimension::TEXTURE_CUBE));
     }},
    {"shader of no bytes", [](rhi::RenderDevice& d, const CreationResources&) {
         // The second request is made only if the first returned nothing. A first shader made by
         // mistake therefore shows twice, as a false result and as a missing line.
         return !d.createShader(nullptr, 0, "main", rhi::RenderShaderFormat::SPIRV) &&
                !d.createShader(nullptr, 0, "main", rhi::RenderShaderFormat::DXIL);
     },
     2},
    {"shader cut inside its last instruction",
     [](rhi::RenderDevice& d, const CreationResources&) {
         // The header, then an instruction of four words of which two are there.
         const uint32_t spirv[7] = {0x07230203u, 0x00010000u, 0, 8, 0, (4u << 16) | 17u, 1};
         // 40 bytes, zero after the four letters. The entry at 24 is the lowest byte of a 32-bit
         // size stored with its low byte first, so the container claims 64 bytes while the call
         // passes 40.
         uint8_t dxbc[40] = {'D', 'X', 'B', 'C'};
         dxbc[24] = 64; // the size the container states
         return !d.createShader(spirv, sizeof spirv, "main", rhi::RenderShaderFormat::SPIRV) &&
                !d.createShader(dxbc, sizeof dxbc, "main", rhi::RenderShaderFormat::DXIL);
     },
     2},
    {"sampler of an all-zero description", [](rhi::RenderDevice& d, const CreationResources&) { return !samplerOfBytes(d, 0); }},
    {"sampler of an all-0xFF description", [](rhi::RenderDevice& d, const CreationResources&) { return !samplerOfBytes(d, 0xFF); }},
    {"descriptor range of a type past the last",
     [](rhi::RenderDevice& d, const CreationResources&) {
         return !setOfOneRange(d, static_cast<rhi::RenderDescriptorRangeType>(UINT32_MAX), 1);
     }},
    {"layout of a descriptor range of a type past the last",
     [](rhi::RenderDevice& d, const CreationResources&) {
         const rhi::RenderDescriptorRange range{static_cast<rhi::RenderDescriptorRangeType>(UINT32_MAX), 1, 0, nullptr};
         const rhi::RenderDescriptorSetSpec set{&range, 1, false, 0};
         rhi::RenderPipelineLayoutSpec spec;
         spec.descriptorSetDescs = &set;
         spec.descriptorSetDescsCount = 1;
         return !d.createPipelineLayout(spec);
     }},
    {"layout of two push-constant ranges for one stage",
     [](rhi::RenderDevice& d, const CreationResources&) {
         // The byte ranges 0 to 15 and 16 to 31 do not overlap. The clash is the pixel stage,
         // which appears in both, and Vulkan allows a stage in one push-constant range of a
         // layout.
         const rhi::RenderPushConstantRange ranges[2] = {{0, 0, 0, 16, rhi::RenderShaderStageFlag::VERTEX | rhi::RenderShaderStageFlag::PIXEL},
                                                         {1, 0, 16, 16, rhi::RenderShaderStageFlag::PIXEL}};
         rhi::RenderPipelineLayoutSpec spec;
         spec.pushConstantRanges = ranges;
         spec.pushConstantRangesCount = 2;
         return !d.createPipelineLayout(spec);
     }},
    {"layout of push constants for intersection shaders alone",
     [](rhi::RenderDevice& d, const CreationResources&) {
         const rhi::RenderPushConstantRange range{0, 0, 0, 16, rhi::RenderShaderStageFlag::INTERSECTION};
         rhi::RenderPipelineLayoutSpec spec;
         spec.pushConstantRanges = &range;
         spec.pushConstantRangesCount = 1;
         return !d.createPipelineLayout(spec);
     }},
    {"boundless range below another range's binding",
     [](rhi::RenderDevice& d, const CreationResources&) {
         // The boundless range comes last in the array, but its binding 0 is below the other's 1.
         // Vulkan lets only the highest binding of a set have a variable count, so its place in
         // the array does not help.
         const rhi::RenderDescriptorRange ranges[2] = {{rhi::RenderDescriptorRangeType::TEXTURE, 4, 1, nullptr},
                                                       {rhi::RenderDescriptorRangeType::TEXTURE, 4, 0, nullptr}};
         return !d.createDescriptorSet(rhi::RenderDescriptorSetSpec{ranges, 2, true, 2});
     }},
    {"graphics pipeline drawing into no target",
     [](rhi::RenderDevice& d, const CreationResources&) {
         rhi::RenderGraphicsPipelineSpec spec;
         spec.renderTargetCount = 0;
         return !d.createGraphicsPipeline(spec);
     }},
    {"descriptor set of a range of the largest count",
     [](rhi::RenderDevice& d, const CreationResources&) { return !setOfOneRange(d, rhi::RenderDescriptorRangeType::TEXTURE, UINT32_MAX); }},
    {"descriptor set of one descriptor past the bound",
     [](rhi::RenderDevice& d, const CreationResources&) {
         // One past the bound, computed from the shared constant so that the row follows if the
         // bound moves. Its partner in the table below asks for exactly the bound.
         return !setOfOneRange(d, rhi::RenderDescriptorRangeType::TEXTURE, rhi::kMaxDescriptorsPerSet + 1);
     }},
    {"descriptor set counting ranges it does not give",
     [](rhi::RenderDevice& d, const CreationResources&) { return !d.createDescriptorSet(rhi::RenderDescriptorSetSpec{nullptr, 3, false, 0}); }},
    {"framebuffer of 9 colour attachments", [](rhi::RenderDevice& d, const CreationResources& r) { return !framebufferOfTargets(d, r, 9); }},
    {"query pool of the largest count", [](rhi::RenderDevice& d, const CreationResources&) { return !d.createQueryPool(UINT32_MAX); }},
    {"query pool of one query past the bound",
     [](rhi::RenderDevice& d, const CreationResources&) { return !d.createQueryPool(rhi::kMaxQueries + 1); }},
    {"pool of the largest first block count", [](rhi::RenderDevice& d, const CreationResources&) { return !poolOfBlocks(d, UINT32_MAX, 0); }},
    {"pool of one first block past the bound",
     [](rhi::RenderDevice& d, const CreationResources&) { return !poolOfBlocks(d, rhi::kMaxPoolBlocksUpFront + 1, 0); }},
    {"pool of the largest block count", [](rhi::RenderDevice& d, const CreationResources&) { return !poolOfBlocks(d, 0, UINT32_MAX); }},
    {"pool of fewer blocks allowed than made first", [](rhi::RenderDevice& d, const CreationResources&) { return !poolOfBlocks(d, 2, 1); }},
};
// The requests at each bound the check keeps, beside the rows above that
// go one past it: made, without a line.
inline const RefusedCreation kCreationsAtTheBounds[] = {
    {"view of the last level and layer",
     [](rhi::RenderDevice&, const CreationResources& r) { return !r.levelsAndLayers->createView(viewAt(4, 3)); }},
    {"cube view of all six faces",
     [](rhi::RenderDevice&, const CreationResources& r) {
         return !r.cube->createView(viewAt(0, 0, 6, rhi::RenderTextureViewDimension::TEXTURE_CUBE));
     }},
    {"descriptor set at the bound",
     [](rhi::RenderDevice& d, const CreationResources&) {
         return !setOfOneRange(d, rhi::RenderDescriptorRangeType::TEXTURE, rhi::kMaxDescriptorsPerSet);
     }},
    {"descriptor set of a range of no descriptors beside one of some",
     [](rhi::RenderDevice& d, const CreationResources&) {
         // A range may be empty as long as the set holds something. This guards against a check
         // that refuses any count of 0.
         const rhi::RenderDescriptorRange ranges[2] = {{rhi::RenderDescriptorRangeType::TEXTURE, 0, 0, nullptr},
                                                       {rhi::RenderDescriptorRangeType::SAMPLER, 1, 1, nullptr}};
         return !d.createDescriptorSet(rhi::RenderDescriptorSetSpec{ranges, 2, false, 0});
     }},
    {"query pool at the bound", [](rhi::RenderDevice& d, const CreationResources&) { return !d.createQueryPool(rhi::kMaxQueries); }},
    {"framebuffer of 8 colour attachments", [](rhi::RenderDevice& d, const CreationResources& r) { return !framebufferOfTargets(d, r, 8); }},
};
// The framebuffer of 9 attachments, bound and cleared as what its creation
// returned, clears nothing and says so.
template <typename Run>
void expectEachCreationRefusedWithALine(rhi::RenderDevice& device, Run&& runOnce) {
    const CreationResources r = creationResources(device);
    // The rows call through these pointers without looking, so the test stops here if one of them
    // is missing.
    ASSERT_TRUE(r.levelsAndLayers && r.cube && r.guard);
    fillBytes(*r.guard, kGuardBytes, kUntouched);
    for (const RefusedCreation& c : kRefusedCreations) {
        SCOPED_TRACE(c.name);
        // The counter is read before the request and must have grown after it. This shows that the
        // check saw the request, and that the refusal did not merely come from the back end.
        const uint64_t checkedBefore = rhi::checkedCreations();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(c.create(device, r)) << "an object was made";
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lineCount(lines), c.lines) << lines;
        EXPECT_GT(rhi::checkedCreations(), checkedBefore) << "the request reached its back end unchecked";
    }
    // The same kind of row judged the other way round: false means that an object was made, and
    // there must be no output. Without these, a check that refused everything would pass the first
    // loop.
    for (const RefusedCreation& c : kCreationsAtTheBounds) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.create(device, r)) << "no object was made";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    // Covers the creation, the bind and two clears. One line comes from the creation and one from
    // each clear, three in all.
    testing::internal::CaptureStderr();
    auto nine = framebufferOfTargets(device, r, 9);
    runOnce([&](rhi::RenderCommandList& list) { recordIntoRefusedFramebuffer(list, nine.get()); });
    EXPECT_EQ(lineCount(testing::internal::GetCapturedStderr()), 1 + kClearsIntoNoFramebuffer);
    EXPECT_EQ(bytesOtherThan(*r.guard, kGuardBytes, kUntouched), 0u);
}

// ---- Descriptor writes the check refuses ----
// One set of every kind of range the renderer writes: constant buffers at
// 0 and 1, textures at 2 and 3, a sampler at 4, a structured buffer at 5, a
// formatted one at 6, a read-write texture at 7, and a boundless texture
// range declared at 8 and made at 4, which both back ends hold at 8 to 11.
struct WriteResources {
    // Declared first and so destroyed last, after the resources that were written into it.
    std::unique_ptr<rhi::RenderDescriptorSet> set;
    std::unique_ptr<rhi::RenderBuffer> constants, storage, plain, formatted, otherFormatted, guard;
    // Views follow the buffers and textures they were made from, so that they are destroyed before
    // them.
    std::unique_ptr<rhi::RenderBufferFormattedView> formattedView, otherView;
    std::unique_ptr<rhi::RenderTexture> texture, other, storageTexture, writable;
    std::unique_ptr<rhi::RenderTextureView> otherTextureView;
    std::unique_ptr<rhi::RenderSampler> sampler;
};
// 2 + 2 + 1 + 1 + 1 + 1 + 4: the fixed ranges and the boundless one at the size it is made with.
// Index 11 is the last that may be written and 12 the first that may not.
constexpr uint32_t kWriteSetDescriptors = 12;
inline WriteResources writeResources(rhi::RenderDevice& device) {
    using T = rhi::RenderDescriptorRangeType;
    namespace Flag = rhi::RenderBufferFlag;
    WriteResources r;
    // The third number is the binding, 0 to 6. Writes use another numbering that counts
    // descriptors through the ranges in order, so the texture range at binding 1 is written at
    // indices 2 and 3.
    const rhi::RenderDescriptorRange ranges[7] = {{T::CONSTANT_BUFFER, 2, 0, nullptr},  {T::TEXTURE, 2, 1, nullptr},
                                                  {T::SAMPLER, 1, 2, nullptr},          {T::STRUCTURED_BUFFER, 1, 3, nullptr},
                                                  {T::FORMATTED_BUFFER, 1, 4, nullptr}, {T::READ_WRITE_TEXTURE, 1, 5, nullptr},
                                                  {T::TEXTURE, 8, 6, nullptr}};
    // The last two values mark the final range as boundless and make it with 4 descriptors,
    // although it is declared with 8.
    r.set = device.createDescriptorSet(rhi::RenderDescriptorSetSpec{ranges, 7, true, 4});
    auto buffer = [&](uint64_t size, rhi::RenderBufferFlags flags) {
        return device.createBuffer(rhi::RenderBufferSpec{size, rhi::RenderHeapType::DEFAULT, flags, false});
    };
    // The use flags differ on purpose, since several rows write a buffer to a range its flags do
    // not allow. The sizes matter too: the rows at and past the limits are worked out from 256 and
    // 512 bytes.
    r.constants = buffer(256, Flag::CONSTANT);
    r.storage = buffer(512, Flag::STORAGE);
    r.plain = buffer(256, Flag::NONE);
    r.formatted = buffer(256, Flag::FORMATTED);
    r.otherFormatted = buffer(256, Flag::FORMATTED);
    r.formattedView = r.formatted->createFormattedView(rhi::RenderFormat::R32_FLOAT);
    // Same size and format as the view above, so a row that mixes them up is wrong for naming
    // another buffer and for nothing else.
    r.otherView = r.otherFormatted->createFormattedView(rhi::RenderFormat::R32_FLOAT);
    r.texture = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM));
    r.other = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM));
    r.storageTexture = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM, rhi::RenderTextureFlag::STORAGE));
    // Carries both storage flags, while `storageTexture` has one. The read-write range accepts the
    // former and must refuse the latter.
    r.writable = device.createTexture(rhi::texture2DSpec(16, 16, rhi::RenderFormat::R8G8B8A8_UNORM,
                                                         rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS));
    r.otherTextureView = r.other->createView(viewAt(0, 0));
    r.sampler = device.createSampler(rhi::RenderSamplerSpec{});
    r.guard = device.createBuffer(rhi::RenderBufferSpec{kGuardBytes, rhi::RenderHeapType::READBACK, Flag::NONE, false});
    return r;
}
struct DescriptorWriteRow {
    const char* name;
    void (*write)(rhi::RenderDescriptorSet& set, const WriteResources& r);
};
inline const DescriptorWriteRow kRefusedWrites[] = {
    {"buffer at the first index past the boundless range's made size",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeBuffer(kWriteSetDescriptors, r.constants.get(), 256); }},
    {"texture at the largest index",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeTexture(UINT32_MAX, r.texture.get(), rhi::RenderTextureLayout::SHADER_READ); }},
    {"texture into a range of constant buffers",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeTexture(0, r.texture.get(), rhi::RenderTextureLayout::SHADER_READ); }},
    {"buffer into a range of textures", [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeBuffer(2, r.constants.get()); }},
    {"sampler into a range of structured buffers", [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeSampler(5, r.sampler.get()); }},
    {"acceleration structure into a range of constant buffers",
     [](rhi::RenderDescriptorSet& s, const WriteResources&) { s.writeAccelerationStructure(0, nullptr); }},
    {"null sampler", [](rhi::RenderDescriptorSet& s, const WriteResources&) { s.writeSampler(4, nullptr); }},
    {"constant range of a buffer without constant use",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeBuffer(0, r.storage.get(), 256); }},
    {"structured range of a buffer without storage use",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) {
         // A stride of 4 from element 0 is a good view, so the missing storage flag on the buffer
         // is what must be noticed.
         const rhi::RenderBufferStructuredView view{4, 0};
         s.writeBuffer(5, r.plain.get(), 0, &view);
     }},
    {"structured range without a stride", [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeBuffer(5, r.storage.get()); }},
    {"structured view from an element off storage alignment",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) {
         // Element 1 at a stride of 4 starts at byte 4. The 16 bytes from there fit easily in 512,
         // so the start is the reason to refuse.
         const rhi::RenderBufferStructuredView view{4, 1};
         s.writeBuffer(5, r.storage.get(), 16, &view);
     }},
    {"structured view one byte past its buffer",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) {
         // Element 64 starts at byte 256, and 256 + 257 = 513 is one more than the buffer has. The
         // row for the buffer's last byte uses the same view with 256.
         const rhi::RenderBufferStructuredView view{4, 64};
         s.writeBuffer(5, r.storage.get(), 257, &view);
     }},
    {"constant bytes past the buffer", [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeBuffer(1, r.constants.get(), 257); }},
    {"formatted range without a view", [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeBuffer(6, r.formatted.get()); }},
    {"formatted view of another buffer",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeBuffer(6, r.formatted.get(), 0, nullptr, r.otherView.get()); }},
    {"texture view of another texture",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) {
         // Both textures have the same size and format, so nothing but the identity of the viewed
         // texture can tell the mistake.
         s.writeTexture(3, r.texture.get(), rhi::RenderTextureLayout::SHADER_READ, r.otherTextureView.get());
     }},
    {"texture view without its texture",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) {
         s.writeTexture(3, nullptr, rhi::RenderTextureLayout::SHADER_READ, r.otherTextureView.get());
     }},
    {"texture in a layout no shader reads",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeTexture(2, r.texture.get(), rhi::RenderTextureLayout::COLOR_WRITE); }},
    {"depth layout of a colour texture",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeTexture(2, r.texture.get(), rhi::RenderTextureLayout::DEPTH_READ); }},
    {"read-write range of a texture of one storage use",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeTexture(7, r.storageTexture.get(), rhi::RenderTextureLayout::GENERAL); }},
    {"read-write range out of the general layout",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeTexture(7, r.writable.get(), rhi::RenderTextureLayout::SHADER_READ); }},
};
// The writes at each bound the check keeps, without a line.
inline const DescriptorWriteRow kWritesAtTheBounds[] = {
    {"last texture of the boundless range's made size",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) {
         // Index 11, the last of the four that the boundless range was made with.
         s.writeTexture(kWriteSetDescriptors - 1, r.texture.get(), rhi::RenderTextureLayout::SHADER_READ);
     }},
    {"whole constant buffer at the last constant index",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeBuffer(1, r.constants.get(), 256); }},
    {"structured view to the buffer's last byte",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) {
         // 256 + 256 = 512, the whole rest of the buffer and not a byte more.
         const rhi::RenderBufferStructuredView view{4, 64};
         s.writeBuffer(5, r.storage.get(), 256, &view);
     }},
    {"formatted buffer through its own view",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeBuffer(6, r.formatted.get(), 0, nullptr, r.formattedView.get()); }},
    {"texture through a view of itself",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) {
         s.writeTexture(3, r.other.get(), rhi::RenderTextureLayout::SHADER_READ, r.otherTextureView.get());
     }},
    {"storage texture read in the general layout",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeTexture(2, r.storageTexture.get(), rhi::RenderTextureLayout::GENERAL); }},
    {"read-write texture of both storage uses",
     [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeTexture(7, r.writable.get(), rhi::RenderTextureLayout::GENERAL); }},
    {"sampler", [](rhi::RenderDescriptorSet& s, const WriteResources& r) { s.writeSampler(4, r.sampler.get()); }},
    // None, as the renderer writes for a stream or palette it lacks.
    {"null buffer", [](rhi::RenderDescriptorSet& s, const WriteResources&) { s.writeBuffer(0, nullptr); }},
    {"null texture", [](rhi::RenderDescriptorSet& s, const WriteResources&) { s.writeTexture(2, nullptr, rhi::RenderTextureLayout::SHADER_READ); }},
};
// Each refused write says so in one line and each kept one in none, every
// one counted by the check; the set is then drawn from by nothing, and no
// byte of a guard buffer made beside them changes.
inline void expectEachWriteRefusedWithALine(rhi::RenderDevice& device) {
    const WriteResources r = writeResources(device);
    // Checked up front because the rows dereference or pass on these objects. A missing one could
    // otherwise be written as null, which the null rows show is allowed for buffers and textures.
    ASSERT_TRUE(r.set && r.constants && r.storage && r.formattedView && r.otherView && r.texture && r.otherTextureView && r.sampler &&
                r.storageTexture && r.writable && r.guard);
    fillBytes(*r.guard, kGuardBytes, kUntouched);
    for (const DescriptorWriteRow& row : kRefusedWrites) {
        SCOPED_TRACE(row.name);
        // Writes share the counter with creations. Its growth shows that the write went through
        // the check and not straight to the back end.
        const uint64_t checkedBefore = rhi::checkedCreations();
        testing::internal::CaptureStderr();
        // The set can be changed although `r` is const, as a const unique_ptr still gives access
        // to a non-const object.
        row.write(*r.set, r);
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(lineCount(lines), 1) << lines;
        // The wording matters here: the line must say that the old contents of the set were kept,
        // not just that something was wrong.
        EXPECT_NE(lines.find("nothing is written"), std::string::npos) << lines;
        EXPECT_GT(rhi::checkedCreations(), checkedBefore) << "the write reached its back end unchecked";
    }
    // Uses the set that all the refused writes were aimed at, so this also shows that it still
    // takes good writes afterwards.
    for (const DescriptorWriteRow& row : kWritesAtTheBounds) {
        SCOPED_TRACE(row.name);
        const uint64_t checkedBefore = rhi::checkedCreations();
        testing::internal::CaptureStderr();
        row.write(*r.set, r);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_GT(rhi::checkedCreations(), checkedBefore) << "the write reached its back end unchecked";
    }
    EXPECT_EQ(bytesOtherThan(*r.guard, kGuardBytes, kUntouched), 0u);
}

// A framebuffer over a 64x64 colour target and a 32x32 second attachment
// (colour, or depth) is the smallest's size, 32x32, as Direct3D 12 draws.
// Beside a second colour target, a clear of each attachment reaches the
// 32x32 corner of the first and all of the second; beside a depth target,
// a full-screen triangle through a 64x64 viewport and scissor fills the
// corner of the colour target. No texel of 8 other 32x32 textures changes.
// `makePipeline()` gives the suite's pipeline of the fixture's triangle
// vertex (a float2 position and a float3 colour) into one R8G8B8A8 target
// and a D32 depth target of no depth test, writing the colour.
struct DrawPipeline {
    // The pipeline is declared last and so destroyed first, before the shaders and the layout it
    // was made from.
    std::unique_ptr<rhi::RenderPipelineLayout> layout;
    std::unique_ptr<rhi::RenderShader> vertexShader, pixelShader;
    std::unique_ptr<rhi::RenderPipeline> pipeline;
};
inline void recordFullScreenDraw(rhi::RenderCommandList& list, const DrawPipeline& draw, const rhi::RenderBuffer& vertices, uint32_t side) {
    // `side` is chosen by the caller and may be larger than the framebuffer. That is the point of
    // its one use below, where 64 is passed for a 32x32 framebuffer.
    const rhi::RenderViewport viewport{0, 0, float(side), float(side), 0, 1};
    const rhi::RenderRect scissor{0, 0, int32_t(side), int32_t(side)};
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
    list.bindPipeline(draw.pipeline.get());
    list.bindGraphicsLayout(draw.layout.get());
    // Three vertices of 20 bytes. The slot below must describe the same five floats that the
    // vertex array in the caller holds.
    const rhi::RenderVertexBufferView view{rhi::RenderBufferReference(&vertices), 60};
    const rhi::RenderInputSlot slot{0, 20, rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
    list.bindVertexBuffers(0, &view, 1, &slot);
    list.drawInstanced(3, 1, 0, 0);
}
template <typename Run, typename MakePipeline>
void expectMixedSizeFramebufferDrawsInsideTheSmallest(rhi::RenderDevice& device, Run&& runOnce, MakePipeline&& makePipeline) {
    using rhi::RenderTextureCopyLocation;
    namespace Flag = rhi::RenderTextureFlag;
    // The large target takes 16384 bytes and each small texture 4096. The eight guards are the
    // same size as the second attachment.
    constexpr uint32_t large = 64, small = 32, guards = 8;
    constexpr uint64_t largeBytes = large * large * 4, smallBytes = small * small * 4;
    const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255}, blue[4] = {0, 0, 255, 255};
    auto buffer = [&](uint64_t size, rhi::RenderHeapType heap, rhi::RenderBufferFlags flags = rhi::RenderBufferFlag::NONE) {
        return device.createBuffer(rhi::RenderBufferSpec{size, heap, flags, false});
    };
    // Blue texels for the attachments, then green ones for the others.
    auto upload = buffer(2 * largeBytes, rhi::RenderHeapType::UPLOAD);
    auto* in = static_cast<uint8_t*>(upload->mapMemory());
    ASSERT_NE(in, nullptr);
    // Steps one texel at a time through both halves of the buffer. Every texel in a half is the
    // same, so the blue half can fill a 64-wide or a 32-wide texture from its start.
    for (uint64_t i = 0; i < largeBytes; i += 4) {
        std::memcpy(in + i, blue, 4);
        std::memcpy(in + largeBytes + i, green, 4);
    }
    upload->unmapMemory();
    // One triangle that covers the whole view: its long side runs from (3, -1) to (-1, 3) and
    // passes through the corner (1, 1). No diagonal crosses the target, as it would with two
    // triangles.
    const float vertices[3][5] = {{-1, -1, 1, 0, 0}, {3, -1, 1, 0, 0}, {-1, 3, 1, 0, 0}};
    auto vertexBuffer = buffer(sizeof vertices, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::VERTEX);
    std::memcpy(vertexBuffer->mapMemory(), vertices, sizeof vertices);
    vertexBuffer->unmapMemory();
    auto footprint = [](const rhi::RenderBuffer* b, uint32_t side, uint64_t offset) {
        return RenderTextureCopyLocation::PlacedFootprint(b, rhi::RenderFormat::R8G8B8A8_UNORM, side, side, 1, side, offset);
    };
    // Made once and used in the depth pass alone. It is checked here because the colour pass would
    // go through without it.
    const DrawPipeline draw = makePipeline();
    ASSERT_NE(draw.pipeline, nullptr);
    for (const bool depth : {false, true}) {
        SCOPED_TRACE(depth ? "a 32x32 depth attachment" : "a 32x32 second colour attachment");
        auto first = device.createTexture(rhi::texture2DSpec(large, large, rhi::RenderFormat::R8G8B8A8_UNORM, Flag::RENDER_TARGET));
        auto second = depth ? device.createTexture(rhi::texture2DSpec(small, small, rhi::RenderFormat::D32_FLOAT, Flag::DEPTH_TARGET))
                            : device.createTexture(rhi::texture2DSpec(small, small, rhi::RenderFormat::R8G8B8A8_UNORM, Flag::RENDER_TARGET));
        std::unique_ptr<rhi::RenderTexture> others[guards];
        for (auto& other : others) {
            other = device.createTexture(rhi::texture2DSpec(small, small, rhi::RenderFormat::R8G8B8A8_UNORM, Flag::RENDER_TARGET));
        }
        // In the depth pass the second entry is the depth texture. The count of 1 below keeps it
        // from being taken for a colour attachment.
        const rhi::RenderTexture* colours[2] = {first.get(), second.get()};
        rhi::RenderFramebufferSpec spec;
        spec.colorAttachments = colours;
        spec.colorAttachmentsCount = depth ? 1 : 2;
        spec.depthAttachment = depth ? second.get() : nullptr;
        testing::internal::CaptureStderr();
        auto framebuffer = device.createFramebuffer(spec);
        ASSERT_NE(framebuffer, nullptr);
        EXPECT_EQ(framebuffer->width(), small);
        EXPECT_EQ(framebuffer->height(), small);
        // The first target, the second when it is colour, then the others.
        constexpr uint64_t readBytes = largeBytes + (guards + 1) * smallBytes;
        // 16384 + 9 * 4096 = 53248 bytes. The place for the second attachment is kept in the depth
        // pass too, though nothing is copied there, so the guards start at 20480 in both passes
        // and their check needs no cases.
        auto readback = buffer(readBytes, rhi::RenderHeapType::READBACK);
        runOnce([&](rhi::RenderCommandList& list) {
            barrier(list, first.get(), rhi::RenderTextureLayout::COPY_DEST);
            list.copyTextureRegion(RenderTextureCopyLocation::Subresource(first.get()), footprint(upload.get(), large, 0));
            if (!depth) {
                barrier(list, second.get(), rhi::RenderTextureLayout::COPY_DEST);
                list.copyTextureRegion(RenderTextureCopyLocation::Subresource(second.get()), footprint(upload.get(), small, 0));
            }
            for (auto& other : others) {
                barrier(list, other.get(), rhi::RenderTextureLayout::COPY_DEST);
                // Reads from the second half of the upload buffer, so the guards are green while
                // the attachments are blue and the draws are red. A stray write from either side
                // can be told by its colour.
                list.copyTextureRegion(RenderTextureCopyLocation::Subresource(other.get()), footprint(upload.get(), small, largeBytes));
            }
            barrier(list, first.get(), rhi::RenderTextureLayout::COLOR_WRITE, rhi::RenderBarrierStage::GRAPHICS);
            barrier(list, second.get(), depth ? rhi::RenderTextureLayout::DEPTH_WRITE : rhi::RenderTextureLayout::COLOR_WRITE,
                    rhi::RenderBarrierStage::GRAPHICS);
            list.bindFramebuffer(framebuffer.get());
            if (depth) {
                // The viewport and scissor are 64 wide, so neither of them limits the draw to
                // 32x32. The framebuffer's own size has to do it.
                recordFullScreenDraw(list, draw, *vertexBuffer, large);
            } else {
                // Clears without a rectangle cover the framebuffer, which is 32x32. The first
                // attachment must therefore keep its blue texels outside that corner.
                list.clearColorAttachment(0, rhi::RenderColor{1, 0, 0, 1});
                list.clearColorAttachment(1, rhi::RenderColor{1, 0, 0, 1});
            }
            list.bindFramebuffer(nullptr);
            barrier(list, first.get(), rhi::RenderTextureLayout::COPY_SOURCE);
            list.copyTextureRegion(footprint(readback.get(), large, 0), RenderTextureCopyLocation::Subresource(first.get()));
            if (!depth) {
                barrier(list, second.get(), rhi::RenderTextureLayout::COPY_SOURCE);
                list.copyTextureRegion(footprint(readback.get(), small, largeBytes), RenderTextureCopyLocation::Subresource(second.get()));
            }
            for (uint32_t i = 0; i < guards; i++) {
                barrier(list, others[i].get(), rhi::RenderTextureLayout::COPY_SOURCE);
                list.copyTextureRegion(footprint(readback.get(), small, largeBytes + (i + 1) * smallBytes),
                                       RenderTextureCopyLocation::Subresource(others[i].get()));
            }
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const auto* out = static_cast<const uint8_t*>(readback->mapMemory());
        ASSERT_NE(out, nullptr);
        int wrongFirst = 0;
        for (uint32_t y = 0; y < large; y++) {
            // Each texel is compared by itself because the expected colour changes at column 32
            // and row 32: red inside the corner, blue elsewhere.
            for (uint32_t x = 0; x < large; x++) wrongFirst += texelsOtherThan(out + (y * large + x) * 4, 1, x < small && y < small ? red : blue);
        }
        EXPECT_EQ(wrongFirst, 0);
        if (!depth) {
            EXPECT_EQ(texelsOtherThan(out + largeBytes, small * small, red), 0);
        }
        // The eight guards lie one after another with tight rows, so they are checked in one run
        // of 8 * 1024 = 8192 texels.
        EXPECT_EQ(texelsOtherThan(out + largeBytes + smallBytes, guards * small * small, green), 0) << "a draw reached other textures";
        readback->unmapMemory();
    }
}

} // namespace rhi_test
