/*
 * Checks commands against the state of the list being recorded, and tells a back end to drop those
 * that do not fit. The methods return true for refused, and print one line on stderr unless the
 * cause was reported earlier. Binding calls update shared state: a bad binding is marked as
 * refused and sets or leaves a hold, which later draws consult. beginRecording has to run before
 * each recording, because it clears what the previous one left. The refuse methods decide, while
 * their say partners work out the reason once a request has failed.
 */
#include "rhi/command_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rhi {

namespace {
// Returning true lets a caller print and refuse in one return statement.
bool say(const char* line) {
    std::fputs(line, stderr);
    return true;
}

// 0 marks a format that cannot be bound as indices. Callers must test for it before using the
// result as a divisor.
uint32_t indexBytes(RenderFormat format) {
    return format == RenderFormat::R16_UINT ? 2 : format == RenderFormat::R32_UINT ? 4 : 0;
}

} // namespace

// Brings the list back to a state with nothing bound, so no binding or refusal from an earlier
// recording affects this one.
void CommandChecks::beginRecording() {
    pass();
    viewportState_ = scissorState_ = indexState_ = State::UNSET;
    indexCapacity_ = 0;
    std::fill(std::begin(held_), std::end(held_), 0u);
    // Must follow the fill, which would wipe it. Graphics starts with both holds because no
    // viewport or scissor has been set yet; compute starts with none.
    held_[uint32_t(CommandBindPoint::GRAPHICS)] = kViewportHeld | kScissorHeld;
    scissorCount_ = 0;
    forgetRecorded();
    keptPush_ = {};
    clearTargetExtent();
    // Cleared last, after clearTargetExtent has run the scissor cut, so nothing from the reset
    // counts as a change in the new recording.
    cutChanged_ = false;
}

// Refuses the call as a whole: one texture barrier that does not fit drops the others too, so a
// back end need not undo half a list.
bool CommandChecks::refuseBarriers(const RenderBufferBarrier* buffers, uint32_t bufferCount, const RenderTextureBarrier* textures,
                                   uint32_t textureCount, const RenderTextureSpec& (*specOf)(const RenderTexture*)) {
    pass();
    // A null array is fine with a count of 0; only a count without its array is refused.
    if ((bufferCount != 0 && buffers == nullptr) || (textureCount != 0 && textures == nullptr)) {
        std::fprintf(stderr, "The barriers count %u buffers and %u textures but give no array for some; nothing is recorded.\n", bufferCount,
                     textureCount);
        return true;
    }
    for (uint32_t i = 0; i < textureCount; i++) {
        // No texture goes back to a layout of unknown contents.
        if (textures[i].layout == RenderTextureLayout::UNKNOWN || uint32_t(textures[i].layout) > uint32_t(RenderTextureLayout::PRESENT)) {
            std::fprintf(stderr, "A texture barrier names layout %u, which there is not; nothing is recorded.\n", uint32_t(textures[i].layout));
            return true;
        }
        // Has to come before specOf, which returns a reference and so needs a texture. The layout
        // was checked above, so a null texture with an invalid layout is still refused.
        if (textures[i].texture == nullptr) continue;
        const RenderTextureFlags flags = specOf(textures[i].texture).flags;
        const RenderTextureLayout layout = textures[i].layout;
        // Three layouts depend on how the texture was created: colour writing needs the
        // render-target flag, both depth layouts the depth-target flag. The remaining ones pass.
        const bool fits = layout == RenderTextureLayout::COLOR_WRITE ? (flags & RenderTextureFlag::RENDER_TARGET) != 0
                          : layout == RenderTextureLayout::DEPTH_WRITE || layout == RenderTextureLayout::DEPTH_READ
                              ? (flags & RenderTextureFlag::DEPTH_TARGET) != 0
                              : true;
        if (!fits) {
            std::fprintf(stderr, "A texture barrier names layout %u, which its texture is no target for; nothing is recorded.\n",
                         uint32_t(layout));
            return true;
        }
    }
    return false;
}

bool CommandChecks::refuseDispatch(uint32_t x, uint32_t y, uint32_t z) {
    const uint32_t most = limits_.dispatchGroups;
    // The limit holds per dimension, not for the product: with a limit of 100, 100x100x100 passes
    // and 1x101x1 does not. A dimension of 0 passes.
    if (x <= most && y <= most && z <= most) return false;
    std::fprintf(stderr, "The dispatch asks for %ux%ux%u thread groups, more than %u in a dimension; it is dropped.\n", x, y, z, most);
    return true;
}

bool CommandChecks::sayNullPipeline() {
    return say("A null pipeline is bound; the work that follows is dropped until a pipeline of its kind is bound.\n");
}

bool CommandChecks::sayNullLayout(CommandBindPoint point) {
    // The hold is kept per bind point, so a null compute layout does not stop draws.
    held_[uint32_t(point)] |= kLayoutRefused;
    return say("A null pipeline layout is bound; the sets, constants and work of its kind are dropped until a layout is bound.\n");
}

bool CommandChecks::sayNullSet() { return say("A null descriptor set is bound; nothing is bound, and the work that reads it is dropped.\n"); }

// Called for a push already found unfit, so it has no accepting path. The causes are tested from
// the broadest down, and what is left for the last message is a bad offset or size.
bool CommandChecks::sayPush(bool layoutBound, bool rangeExists, uint32_t rangeBytes, const void* data, uint32_t offset, uint64_t bytes) {
    if (!layoutBound) return say("Constants are pushed with no layout bound; nothing is pushed.\n");
    if (!rangeExists) return say("Constants are pushed into a range the layout bound does not have; nothing is pushed.\n");
    if (data == nullptr) return say("Constants are pushed from no data; nothing is pushed.\n");
    std::fprintf(stderr, "The constants pushed, %llu bytes at byte %u, are no whole 32-bit values inside their range of %u bytes; "
                         "nothing is pushed.\n",
                 static_cast<unsigned long long>(bytes), offset, rangeBytes);
    return true;
}

// Accepts a view and keeps a copy of it, or passes it to sayIndexBuffer, which tests again to name
// the cause.
bool CommandChecks::refuseNewIndexBuffer(const RenderIndexBufferView* view, BufferSpecOf specOf) {
    const uint32_t unit = view != nullptr ? indexBytes(view->format) : 0;
    // A spec is looked up only with a usable format and a buffer present. A non-null spec
    // therefore proves that view is not null and unit not 0, which the next condition relies on.
    const RenderBufferSpec* spec = unit != 0 && view->buffer.ref != nullptr ? specOf(view->buffer.ref) : nullptr;
    // The order matters: the null test guards the division by unit, and offset > size is ruled out
    // before the subtraction, which would otherwise wrap. In a buffer of 100 bytes, a view of 8 at
    // offset 96 fails because 4 remain.
    if (spec == nullptr || !(spec->flags & RenderBufferFlag::INDEX) || view->buffer.offset % unit != 0 || view->buffer.offset > spec->size ||
        view->size > spec->size - view->buffer.offset) {
        return sayIndexBuffer(view, specOf);
    }
    indexState_ = State::SET;
    // Rounds down, so a trailing partial index does not count: 13 bytes of 16-bit indices give 6.
    indexCapacity_ = view->size / unit;
    keptIndex_ = *view;
    indexKept_ = true;
    return false;
}

bool CommandChecks::sayIndexBuffer(const RenderIndexBufferView* view, BufferSpecOf specOf) {
    const char* why = nullptr;
    uint32_t unit = 0;
    // Reset first, since a null view leaves by the early return below and must end as unbound, not
    // as refused.
    indexState_ = State::UNSET;
    indexKept_ = false;
    indexCapacity_ = 0;
    // No view unbinds: nothing to record, and indexed draws say so.
    if (view == nullptr) return true;
    const RenderBufferSpec* spec = view->buffer.ref != nullptr ? specOf(view->buffer.ref) : nullptr;
    if (view->buffer.ref == nullptr) why = "view names no buffer";
    else if (spec == nullptr || !(spec->flags & RenderBufferFlag::INDEX)) why = "view names no index buffer";
    else if ((unit = indexBytes(view->format)) == 0) why = "view has no format of 16 or 32 bits";
    else if (view->buffer.offset % unit != 0) why = "view starts at an offset of no whole index";
    else why = "view runs past the end of its buffer";
    // REFUSED rather than UNSET: the cause is printed here, so refuseIndexedDraw can drop later
    // draws without a line for each.
    indexState_ = State::REFUSED;
    std::fprintf(stderr, "The index buffer %s; nothing is bound, and indexed draws are dropped until one is.\n", why);
    return true;
}

bool CommandChecks::sayVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t count, BufferSpecOf specOf) {
    // The cause left over when no other test below matches, so it is the starting value.
    const char* why = "have a view at an offset of no whole 4 bytes";
    if (views == nullptr) why = "are bound from no views";
    else if (startSlot >= limits_.vertexSlots || count > limits_.vertexSlots - startSlot) why = "reach past the slots there are";
    // Repeats the slot test so that the views are not searched when the slots are the cause. The
    // search ends at the first view that does not fit, and that one names the reason.
    for (uint32_t i = 0; views != nullptr && startSlot < limits_.vertexSlots && count <= limits_.vertexSlots - startSlot && i < count; i++) {
        const RenderVertexBufferView& v = views[i];
        if (vertexViewFits(v, specOf)) continue;
        const RenderBufferSpec* spec = specOf(v.buffer.ref);
        const uint64_t bytes = spec != nullptr ? spec->size : 0;
        if (spec == nullptr || !(spec->flags & RenderBufferFlag::VERTEX)) why = "have a view of no vertex buffer";
        else if (v.buffer.offset >= bytes || v.size > bytes - v.buffer.offset) why = "have a view outside its buffer";
        break;
    }
    // The hold drops later draws, and forgetting the kept views prevents a later bind from being
    // compared with what came before the refusal.
    held_[uint32_t(CommandBindPoint::GRAPHICS)] |= kVertexRefused;
    forgetVertexBuffers();
    std::fprintf(stderr, "The vertex buffers %s; nothing is bound, and draws are dropped until vertex buffers are bound.\n", why);
    return true;
}

bool CommandChecks::refuseNewViewports(const RenderViewport* viewports, uint32_t count) {
    // Binding zero viewports is refused, unlike zero vertex buffers, since a draw needs at least
    // one. Nothing is kept until each one has passed.
    bool fits = viewports != nullptr && count != 0 && count <= limits_.viewports;
    for (uint32_t i = 0; fits && i < count; i++) fits = viewportFits(viewports[i]);
    if (!fits) return sayViewports(viewports, count);
    keepViewports(viewports, count);
    return false;
}

bool CommandChecks::refuseNewVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t count, BufferSpecOf specOf) {
    // Zero views change nothing, so this is accepted even with a null array, and an earlier
    // refusal stays in force.
    if (count == 0) return false;
    // Compares with the slots remaining instead of adding: startSlot 1 plus a count of UINT32_MAX
    // would wrap to 0 and seem to fit.
    if (views == nullptr || startSlot >= limits_.vertexSlots || count > limits_.vertexSlots - startSlot) {
        return sayVertexBuffers(startSlot, views, count, specOf);
    }
    if (!vertexViewsFit(views, count, specOf)) return sayVertexBuffers(startSlot, views, count, specOf);
    // Views past the first slots are not kept; those in them are.
    keepVertexViews(startSlot, views, startSlot < kKeptSlots ? std::min(count, kKeptSlots - startSlot) : 0);
    return false;
}

bool CommandChecks::refuseNewScissors(const RenderRect* rects, uint32_t count) {
    // Scissors share the viewport limit, as each viewport has one scissor.
    bool fits = rects != nullptr && count != 0 && count <= limits_.viewports;
    for (uint32_t i = 0; fits && i < count; i++) fits = scissorFits(rects[i]);
    if (!fits) return sayScissors(rects, count);
    keepScissors(rects, count);
    return false;
}

bool CommandChecks::sayViewports(const RenderViewport* viewports, uint32_t count) {
    const char* why = "include one of no size, past the bounds or of depths outside [0, 1]";
    if (viewports == nullptr || count == 0) why = "are none";
    else if (count > limits_.viewports) why = "are more than a draw takes";
    // From here on draws are dropped by the hold without a message of their own; dropping the kept
    // copy makes the next set count as new.
    viewportState_ = State::REFUSED;
    viewportKept_ = false;
    held_[uint32_t(CommandBindPoint::GRAPHICS)] |= kViewportHeld;
    std::fprintf(stderr, "The viewports set %s; none is set, and draws are dropped until viewports are set.\n", why);
    return true;
}

bool CommandChecks::sayScissors(const RenderRect* rects, uint32_t count) {
    const char* why = "include an inverted one";
    if (rects == nullptr || count == 0) why = "are none";
    else if (count > limits_.viewports) why = "are more than a draw takes";
    scissorState_ = State::REFUSED;
    scissorCount_ = 0;
    scissorKept_ = false;
    held_[uint32_t(CommandBindPoint::GRAPHICS)] |= kScissorHeld;
    std::fprintf(stderr, "The scissors set %s; none is set, and draws are dropped until scissors are set.\n", why);
    return true;
}

bool CommandChecks::refuseFramebuffer(uint32_t colorCount) {
    if (colorCount <= limits_.colorAttachments) return false;
    std::fprintf(stderr, "The framebuffer has %u colour attachments, more than the %u a draw writes; nothing is drawn into it.\n", colorCount,
                 limits_.colorAttachments);
    return true;
}

// The layout is tested first, because a count means nothing without one. Valid indices run from 0
// to count - 1.
bool CommandChecks::refuseRootDescriptor(bool layoutBound, uint32_t index, uint32_t count) {
    pass();
    if (!layoutBound) return say("A root descriptor is bound with no layout bound; nothing is bound.\n");
    if (index < count) return false;
    std::fprintf(stderr, "Root descriptor %u is past the %u of the layout bound; nothing is bound.\n", index, count);
    return true;
}

bool CommandChecks::refuseResolveMode(RenderResolveMode mode) {
    pass();
    // The cast to unsigned catches any value that was forced into the enumeration, not just the
    // next one up.
    if (uint32_t(mode) <= uint32_t(RenderResolveMode::AVERAGE)) return false;
    std::fprintf(stderr, "The resolve names mode %u, which there is not; nothing is resolved.\n", uint32_t(mode));
    return true;
}

bool CommandChecks::refuseQueries(bool poolThere, uint32_t poolCount, uint32_t first, uint32_t count) {
    pass();
    if (!poolThere) return say("The query command names no query pool; nothing is recorded.\n");
    // The first test keeps the subtraction from wrapping. In a pool of 8, two queries from 6 fit
    // and three do not; starting at 8 is refused even for a count of 0.
    if (first < poolCount && count <= poolCount - first) return false;
    std::fprintf(stderr, "The queries from %u, %u of them, lie past the %u of their pool; nothing is recorded.\n", first, count, poolCount);
    return true;
}

// A null spec skips the test of its side. Overlap within one buffer compares the distance between
// the offsets with the size: 64 bytes from 0 to 64 are allowed, 65 are not, and a copy of 0 bytes
// overlaps nothing.
bool CommandChecks::refuseBufferRoles(const RenderBufferSpec* dst, const RenderBufferSpec* src, bool sameBuffer, uint64_t dstOffset,
                                      uint64_t srcOffset, uint64_t size) {
    const char* why = nullptr;
    if (dst != nullptr && dst->heapType == RenderHeapType::UPLOAD) why = "writes into an upload buffer";
    else if (src != nullptr && src->heapType == RenderHeapType::READBACK) why = "reads from a read-back buffer";
    else if (sameBuffer && (dstOffset < srcOffset ? srcOffset - dstOffset : dstOffset - srcOffset) < size) why = "overlaps itself in one buffer";
    if (why != nullptr) std::fprintf(stderr, "The copy %s; nothing is copied.\n", why);
    return why != nullptr;
}

// A null spec stands for a footprint side, which counts as single-sampled. Two textures need equal
// counts, so 4 to 4 passes, while 4 samples to or from a footprint is refused.
bool CommandChecks::refuseSampleCopy(const RenderTextureSpec* dst, const RenderTextureSpec* src) {
    // A sample count of 0 is read as 1, so an unset count matches a single-sampled texture.
    auto samples = [](const RenderTextureSpec* spec) { return spec != nullptr ? std::max(spec->multisampling.sampleCount, 1u) : 1u; };
    const char* why = nullptr;
    if (dst != nullptr && src != nullptr && samples(dst) != samples(src)) why = "joins textures of other sample counts";
    else if ((dst == nullptr || src == nullptr) && (samples(dst) > 1 || samples(src) > 1)) why = "moves a multisampled texture through a footprint";
    if (why != nullptr) std::fprintf(stderr, "The copy %s; nothing is copied.\n", why);
    return why != nullptr;
}

bool CommandChecks::refuseStencilClear(bool clearStencil, RenderFormat depthFormat) {
    // D32_FLOAT_S8_UINT is the one format in RenderFormat with a stencil part, so a new
    // depth-stencil format has to be added here.
    if (!clearStencil || depthFormat == RenderFormat::D32_FLOAT_S8_UINT) return false;
    return say("The framebuffer's depth attachment has no stencil to clear; nothing is cleared.\n");
}

bool CommandChecks::refuseDepthBias(float bias, float clamp, float slope) {
    pass();
    if (std::isfinite(bias) && std::isfinite(clamp) && std::isfinite(slope)) return false;
    return say("The depth bias is not a finite number; it is not set.\n");
}

// Refuses in both cases, but stays quiet when the bind was refused, as that was reported then.
bool CommandChecks::refuseWithoutFramebuffer(bool bound, bool refusedAtBind) {
    if (bound) return false;
    if (!refusedAtBind) say("A draw with no framebuffer bound is dropped.\n");
    return true;
}

// UNSET gets a line because nothing has been said yet. A refused binding falls through to the
// holds, which drop the draw silently.
bool CommandChecks::refuseDraw() {
    if (viewportState_ == State::UNSET) return say("A draw with no viewport set is dropped.\n");
    if (scissorState_ == State::UNSET) return say("A draw with no scissor set is dropped.\n");
    return (held_[uint32_t(CommandBindPoint::GRAPHICS)] & kOwnDrawHolds) != 0;
}

bool CommandChecks::refuseIndexedDraw(uint32_t indexCount, uint32_t startIndex) {
    if (refuseDraw()) return true;
    if (indexState_ == State::UNSET) return say("An indexed draw with no index buffer bound is dropped.\n");
    // Answers two cases at once: a refused buffer returns true without a line, and a range that
    // fits returns false. Only a bound buffer read past its end goes on to the message.
    if (indexState_ == State::REFUSED || indexedFits(indexCount, startIndex)) return indexState_ == State::REFUSED;
    std::fprintf(stderr, "The indexed draw reads %u indices from %u, past the %llu of its index buffer view; it is dropped.\n", indexCount,
                 startIndex, static_cast<unsigned long long>(indexCapacity_));
    return true;
}

void CommandChecks::setTargetExtent(uint32_t width, uint32_t height) {
    targetWidth_ = width;
    targetHeight_ = height;
    // The kept scissors are cut to the target, so each change of extent has to cut them again;
    // setting the fields alone would leave them fitted to the old size.
    cutAllScissors();
}

// Called per attachment, it narrows the extent to what they have in common: 800x600 followed by
// 640x720 leaves 640x600.
void CommandChecks::shrinkTargetExtent(const RenderTextureSpec& attachment) {
    targetWidth_ = std::min(targetWidth_, attachment.width);
    targetHeight_ = std::min(targetHeight_, attachment.height);
    cutAllScissors();
}

void CommandChecks::clearTargetExtent() {
    // The largest value means no bound, so the first shrinkTargetExtent after it takes the
    // attachment's size as it is.
    targetWidth_ = targetHeight_ = UINT32_MAX;
    cutAllScissors();
}

} // namespace rhi
