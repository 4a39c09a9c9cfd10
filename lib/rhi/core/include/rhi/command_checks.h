#pragma once
// What each command of a list may hold, checked alike for both back ends
// before either records anything: counts within the limits below, arrays
// present where a count says so, enum values in range, views inside their
// buffers, and the state a draw or dispatch reads set before it. A refused
// command prints one line on stderr and records nothing; true: refused.
//
// Copies, clears and resolves have most of their rules in unfit_requests.h
// and empty_requests.h; the few here (which buffers a copy may write or
// read, sample counts, stencil) come after those.
//
// A bind the list refuses (a null pipeline, layout, set, vertex buffers,
// viewports or scissors) never leaves the earlier state to the work that
// follows: that work is dropped, silently since the bind said so, until a
// good bind of the same kind. State never set since the recording began is
// said at each draw that needs it.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rhi/render_types.h"

namespace rhi {

struct RenderPipeline;
struct RenderPipelineLayout;
struct RenderDescriptorSet;
struct RenderBuffer;

// The limits of Direct3D 12, which every Vulkan device the program runs on
// meets; a Vulkan device below one lowers it. Both back ends then take the
// same commands.
struct CommandLimits {
    uint32_t viewports = 16;         // viewports, and scissors, a draw takes
    uint32_t vertexSlots = 32;       // vertex-buffer slots
    uint32_t colorAttachments = 8;   // colour attachments a framebuffer draws into
    uint32_t dispatchGroups = 65535; // thread groups of a dispatch, each dimension
};

// The bind points whose layouts and sets are held apart.
enum class CommandBindPoint : uint32_t { GRAPHICS = 0, COMPUTE = 1, RAYTRACING = 2 };

class CommandChecks {
public:
    explicit CommandChecks(const CommandLimits& limits = {}) : limits_(limits) {
        if (limits_.viewports > kMostViewports) limits_.viewports = kMostViewports;
        forgetVertexBuffers();
    }
    const CommandLimits& limits() const { return limits_; }

    // A recording begins with nothing set and nothing refused.
    void beginRecording();

    // Counts come with their arrays, and each texture barrier names a
    // layout there is, and one its texture can take: a colour target's for
    // a render target, a depth target's for a depth target. `specOf` gives
    // a texture's description.
    bool refuseBarriers(const RenderBufferBarrier* buffers, uint32_t bufferCount, const RenderTextureBarrier* textures,
                        uint32_t textureCount, const RenderTextureSpec& (*specOf)(const RenderTexture*));
    bool refuseDispatch(uint32_t x, uint32_t y, uint32_t z);
    // A null pipeline holds the work of every kind until a pipeline of that
    // kind is bound; the back end keeps which kinds are held.
    bool refuseNullPipeline(const RenderPipeline* pipeline) {
        if (pipeline != nullptr) [[likely]] return false;
        return sayNullPipeline();
    }
    // A null layout leaves its bind point with none: its sets, constants
    // and work are refused or held until a layout is bound there.
    bool refuseLayout(CommandBindPoint point, const RenderPipelineLayout* layout) {
        pass();
        // Any layout bound, the same again too, leaves no push kept: a
        // layout unmade and another made where it was are never confused.
        if (point == CommandBindPoint::GRAPHICS) keptPush_.layout = nullptr;
        if (layout == nullptr) [[unlikely]] return sayNullLayout(point);
        held_[uint32_t(point)] &= ~kLayoutRefused;
        return false;
    }
    // A null set is marked refused at its index, as a set without
    // descriptors is.
    bool refuseNullSet(const RenderDescriptorSet* set) {
        if (set != nullptr) [[likely]] return false;
        return sayNullSet();
    }
    // Constants go into a range the layout bound has, within its bytes, from
    // data that is there. `rangeBytes` is the range's size.
    bool refusePush(bool layoutBound, bool rangeExists, uint32_t rangeBytes, const void* data, uint32_t offset, uint32_t size) {
        pass();
        return refuseNewPush(layoutBound, rangeExists, rangeBytes, data, offset, size);
    }
    // A draw's constants are pushed into the same range again and again: a
    // push of the range, offset and size judged last, under the graphics
    // layout bound since, needs only its data. pushAgain() counts the
    // command; when it is not that, refuseNewPush() judges it and
    // keepGraphicsPush() keeps what passed. `layout` only names the layout.
    bool pushAgain(const void* layout, uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
        pass();
        return (data != nullptr) & (layout != nullptr) & (layout == keptPush_.layout) & (rangeIndex == keptPush_.range) &
               (offset == keptPush_.offset) & (size == keptPush_.size);
    }
    bool refuseNewPush(bool layoutBound, bool rangeExists, uint32_t rangeBytes, const void* data, uint32_t offset, uint32_t size) {
        // No size: the whole range.
        const uint64_t bytes = size != 0 ? size : rangeBytes;
        if (layoutBound && rangeExists && data != nullptr && offset % 4 == 0 && bytes % 4 == 0 && uint64_t(offset) + bytes <= rangeBytes)
            [[likely]] {
            return false;
        }
        return sayPush(layoutBound, rangeExists, rangeBytes, data, offset, bytes);
    }
    void keepGraphicsPush(const void* layout, uint32_t rangeIndex, uint32_t offset, uint32_t size) { keptPush_ = {layout, rangeIndex, offset, size}; }
    // The description of a buffer as the back end made it; null when it
    // holds no memory.
    using BufferSpecOf = const RenderBufferSpec* (*)(const RenderBuffer*);
    // The binds a draw follows are two steps, so that the usual one, equal
    // to what was judged last, is a comparison: xAgain() counts the command
    // and tells whether it is that, which the back end recorded when it was
    // judged; when it is not, the usual new one (one viewport, one scissor,
    // a few vertex views from the first slots) is judged and kept in place
    // by xTaken(), true when it passed, for the back end to record. Any other
    // goes to refuseNewX(), away from the binds, which judges whatever came
    // and says what it refuses. A back end whose driver forgets what it was
    // given (a pipeline's bind, code recording beside the list) says so with
    // forgetX(), and the next bind is judged and recorded anew.
    //
    // An index view names an index buffer, a format of 16 or 32 bits, an
    // offset of whole indices and bytes inside the buffer. No view unbinds
    // without a line; the back end records nothing for it either.
    bool indexBufferAgain(const RenderIndexBufferView* view) {
        pass();
        return view != nullptr && indexKept_ && view->buffer.ref == keptIndex_.buffer.ref && view->buffer.offset == keptIndex_.buffer.offset &&
               view->size == keptIndex_.size && view->format == keptIndex_.format;
    }
    bool refuseNewIndexBuffer(const RenderIndexBufferView* view, BufferSpecOf specOf);
    void forgetIndexBuffer() { indexKept_ = false; }
    // Vertex views lie in the slots there are, each inside a vertex buffer;
    // no views with no count binds nothing, which is kept. The view judged
    // last in each of the first slots is kept, so binding some of them again
    // is the same.
    static constexpr uint32_t kKeptSlots = 4;
    bool vertexBuffersAgain(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t count) {
        pass();
        if (!inKeptSlots(startSlot, count) || views == nullptr) return false;
        for (uint32_t i = 0; i < count; i++) {
            if (!sameView(views[i], slotViews_[startSlot + i])) return false;
        }
        return true;
    }
    bool vertexBuffersTaken(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t count, BufferSpecOf specOf) {
        if (!inKeptSlots(startSlot, count) || views == nullptr || !vertexViewsFit(views, count, specOf)) [[unlikely]] return false;
        keepVertexViews(startSlot, views, count);
        return true;
    }
    bool refuseNewVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t count, BufferSpecOf specOf);
    void forgetVertexBuffers() {
        const RenderVertexBufferView forgotten{RenderBufferReference(reinterpret_cast<const RenderBuffer*>(&kForgottenBuffer)), 0};
        for (RenderVertexBufferView& view : slotViews_) view = forgotten;
    }
    // Viewports are finite, of a positive size no larger than a target can
    // be, inside the bounds both back ends take, with depths in [0, 1]. One
    // viewport judged is kept.
    bool viewportsAgain(const RenderViewport* viewports, uint32_t count) {
        pass();
        return count == 1 && viewports != nullptr && viewportKept_ && sameBits(viewports[0], viewport_);
    }
    bool viewportTaken(const RenderViewport* viewports, uint32_t count) {
        if (count != 1 || viewports == nullptr || !viewportFits(viewports[0])) [[unlikely]] return false;
        keepViewports(viewports, 1);
        return true;
    }
    bool refuseNewViewports(const RenderViewport* viewports, uint32_t count);
    void forgetViewports() { viewportKept_ = false; }
    // Scissors are not inverted; a part left of or above the target is cut.
    // One scissor judged is kept; the back end records the cut ones, and
    // again when a new target extent cuts them otherwise.
    bool scissorsAgain(const RenderRect* rects, uint32_t count) {
        pass();
        return count == 1 && rects != nullptr && scissorKept_ && sameBits(rects[0], scissors_[0]);
    }
    bool scissorTaken(const RenderRect* rects, uint32_t count) {
        if (count != 1 || rects == nullptr || !scissorFits(rects[0])) [[unlikely]] return false;
        keepScissors(rects, 1);
        return true;
    }
    bool refuseNewScissors(const RenderRect* rects, uint32_t count);
    void forgetScissors() { scissorKept_ = false; }
    // All of the above, for a driver that forgot all it was given.
    void forgetRecorded() {
        forgetIndexBuffer();
        forgetVertexBuffers();
        forgetViewports();
        forgetScissors();
    }
    // A framebuffer draws into no more colour attachments than a draw
    // writes.
    bool refuseFramebuffer(uint32_t colorCount);
    bool refuseRootDescriptor(bool layoutBound, uint32_t index, uint32_t count);
    bool refuseResolveMode(RenderResolveMode mode);
    bool refuseQueries(bool poolThere, uint32_t poolCount, uint32_t first, uint32_t count);
    // A copy writes into no upload buffer and reads from no read-back one
    // (Direct3D 12 keeps those in one state for good), and a copy within one
    // buffer does not overlap itself. Null: that side is a texture.
    static bool refuseBufferRoles(const RenderBufferSpec* dst, const RenderBufferSpec* src, bool sameBuffer, uint64_t dstOffset,
                                  uint64_t srcOffset, uint64_t size);
    // A region copy moves samples as they are: between textures of one
    // sample count, and never through a footprint for a multisampled one
    // (a resolve reads those). Null: that side is a footprint.
    static bool refuseSampleCopy(const RenderTextureSpec* dst, const RenderTextureSpec* src);
    // A stencil clear goes into a depth attachment of a stencil format.
    static bool refuseStencilClear(bool clearStencil, RenderFormat depthFormat);
    // Depth-bias values are finite.
    bool refuseDepthBias(float bias, float clamp, float slope);
    // A draw goes into the framebuffer bound: with none it is dropped with a
    // line, with one refused at its bind without.
    bool refuseWithoutFramebuffer(bool bound, bool refusedAtBind);

    // Whether a draw cannot go straight to the back end: state refused or
    // never set, or one of the back end's own holds below. One word, kept
    // up to date by the binds, so that the usual draw tests only it.
    bool drawsHeld() const { return held_[uint32_t(CommandBindPoint::GRAPHICS)] != 0; }
    bool pointHeld(CommandBindPoint point) const { return held_[uint32_t(point)] != 0; }
    // What a back end knows that holds draws besides these checks (no good
    // pipeline, a refused set, no framebuffer to draw into); they go to its
    // own slow path, which says why or drops them silently.
    void holdDraws(uint32_t backEndReasons) {
        uint32_t& held = held_[uint32_t(CommandBindPoint::GRAPHICS)];
        held = (held & ~kBackEndHolds) | (backEndReasons & kBackEndHolds);
    }
    static constexpr uint32_t kBackEndHoldShift = 8;
    // The draw's own check, after the pipeline's: its state set and not
    // refused; a line for state never set.
    bool refuseDraw();
    // An indexed draw also reads only indices of its bound view.
    bool indexedFits(uint32_t indexCount, uint32_t startIndex) const {
        return indexState_ == State::SET && uint64_t(startIndex) + indexCount <= indexCapacity_;
    }
    bool refuseIndexedDraw(uint32_t indexCount, uint32_t startIndex);

    // The extent draws and clears may reach: the framebuffer's, cut to each
    // attachment's size (a framebuffer of targets of two sizes draws into
    // the smallest, as Direct3D 12 does). None bound: no limit.
    void setTargetExtent(uint32_t width, uint32_t height);
    void shrinkTargetExtent(const RenderTextureSpec& attachment);
    void clearTargetExtent();
    uint32_t targetWidth() const { return targetWidth_; }
    uint32_t targetHeight() const { return targetHeight_; }
    // The scissors last set, cut to the target extent when they were set or
    // the extent changed, and their count.
    const RenderRect* cutScissors() const { return cut_; }
    uint32_t scissorCount() const { return scissorCount_; }
    // Whether the extent set since the last ask cut the scissors set to other
    // rectangles than before, which the back end then records again.
    bool takeCutChange() {
        const bool changed = cutChanged_;
        cutChanged_ = false;
        return changed && scissorCount_ != 0;
    }

    // Commands that went through this check, counted per list and added to
    // the thread's count at the list's end (or its destruction), so a
    // command pays one add to the list it is in; tests compare the thread's
    // count with the commands they made, so none reaches a back end
    // unchecked. Each check that a command's entry point makes first counts
    // it; the commands whose rules live in unfit_requests.h, the draws,
    // dispatches, pipeline, set and framebuffer binds count with pass() at
    // their entry instead, and their checks here do not count again.
    static uint64_t checkedOnThisThread() { return tChecked; }
    void pass() { ++checked_.count; }
    // The end of a recording: counted, and the list's count handed over.
    void endRecording() {
        pass();
        checked_.handOver();
    }

private:
    static inline thread_local uint64_t tChecked = 0;
    // A copy of the checks starts its own count; none is lost or counted twice.
    struct Count {
        uint64_t count = 0;
        Count() = default;
        Count(const Count&) {}
        Count& operator=(const Count&) { return *this; }
        ~Count() { handOver(); }
        void handOver() {
            tChecked += count;
            count = 0;
        }
    };
    Count checked_;
    enum class State : uint8_t { UNSET, REFUSED, SET };
    static constexpr uint32_t kVertexRefused = 1, kLayoutRefused = 2, kViewportHeld = 4, kScissorHeld = 8;
    static constexpr uint32_t kOwnDrawHolds = kVertexRefused | kLayoutRefused | kViewportHeld | kScissorHeld;
    static constexpr uint32_t kBackEndHolds = ~0u << kBackEndHoldShift;

    // Judged values hold no NaN, so equal bits are equal values.
    template <typename T>
    static bool sameBits(const T& a, const T& b) {
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    }

    static bool sameView(const RenderVertexBufferView& a, const RenderVertexBufferView& b) {
        return a.buffer.ref == b.buffer.ref && a.buffer.offset == b.buffer.offset && a.size == b.size;
    }
    // Viewports of both back ends lie within [-32768, 32767] and are at most
    // a target's side across; Direct3D 12 fixes these, Vulkan devices give at
    // least as much. Each value meets a bound that no NaN or infinity meets.
    static bool viewportFits(const RenderViewport& v) {
        constexpr float kBound = 32768.0f, kTargetSide = 16384.0f;
        static_assert(sizeof(RenderViewport) == 6 * sizeof(float));
#if defined(__SSE2__)
        // A viewport that changes is the usual case of a draw's binds: its
        // twelve tests are four, a side each in one register. The float
        // just below -32768 makes "at least" a "more than", as width and
        // height need; a NaN fails every test.
        const __m128 position = _mm_loadu_ps(&v.x);   // x, y, width, height
        const __m128 extent = _mm_loadu_ps(&v.width); // width, height, minDepth, maxDepth
        const __m128 ends = _mm_add_ps(position, extent);
        const __m128 above = _mm_cmpgt_ps(position, _mm_setr_ps(-kBound - 0.00390625f, -kBound - 0.00390625f, 0.0f, 0.0f));
        const __m128 within = _mm_cmple_ps(extent, _mm_setr_ps(kTargetSide, kTargetSide, 1.0f, 1.0f));
        const __m128 depths = _mm_cmpge_ps(extent, _mm_setr_ps(-kBound, -kBound, 0.0f, 0.0f));
        const __m128 inside = _mm_cmple_ps(ends, _mm_setr_ps(kBound - 1, kBound - 1, kTargetSide + 1, kTargetSide + 1));
        return _mm_movemask_ps(_mm_and_ps(_mm_and_ps(above, within), _mm_and_ps(depths, inside))) == 0xF;
#else
        // One test of all, not a branch each.
        return (v.width > 0) & (v.height > 0) & (v.width <= kTargetSide) & (v.height <= kTargetSide) & (v.x >= -kBound) & (v.y >= -kBound) &
               (v.x + v.width <= kBound - 1) & (v.y + v.height <= kBound - 1) & (v.minDepth >= 0) & (v.minDepth <= 1) & (v.maxDepth >= 0) &
               (v.maxDepth <= 1);
#endif
    }
    // A scissor inside the target extent: a part left of or above it, or
    // past it, is cut away.
    RenderRect cutScissor(const RenderRect& r) const {
        auto clamp = [](int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; };
        RenderRect c;
        c.left = clamp(r.left, 0, cutRight_);
        c.top = clamp(r.top, 0, cutBottom_);
        c.right = clamp(r.right, c.left, cutRight_);
        c.bottom = clamp(r.bottom, c.top, cutBottom_);
        return c;
    }
    // The extent as the far sides a scissor is cut to.
    void setCutSides() {
        cutRight_ = int32_t(targetWidth_ < uint32_t(INT32_MAX) ? targetWidth_ : uint32_t(INT32_MAX));
        cutBottom_ = int32_t(targetHeight_ < uint32_t(INT32_MAX) ? targetHeight_ : uint32_t(INT32_MAX));
    }
    void cutAllScissors() {
        setCutSides();
        for (uint32_t i = 0; i < scissorCount_; i++) {
            const RenderRect cut = cutScissor(scissors_[i]);
            cutChanged_ |= !sameBits(cut, cut_[i]);
            cut_[i] = cut;
        }
    }
    // A view of no buffer leaves its slot empty, which both back ends do;
    // attributes of 32-bit parts are read from 4-byte boundaries.
    static bool vertexViewFits(const RenderVertexBufferView& v, BufferSpecOf specOf) {
        if (v.buffer.ref == nullptr) return true;
        const RenderBufferSpec* spec = specOf(v.buffer.ref);
        return spec != nullptr && (spec->flags & RenderBufferFlag::VERTEX) && (v.buffer.offset < spec->size) &
                                      (v.size <= spec->size - v.buffer.offset) & (v.buffer.offset % 4 == 0);
    }
    // Each judged, with no branch between them.
    static bool vertexViewsFit(const RenderVertexBufferView* views, uint32_t count, BufferSpecOf specOf) {
        bool fits = true;
        for (uint32_t i = 0; i < count; i++) fits &= vertexViewFits(views[i], specOf);
        return fits;
    }
    // Whether views from `startSlot` on, `count` of them (at least one),
    // all lie in the slots whose views are kept.
    static bool inKeptSlots(uint32_t startSlot, uint32_t count) { return count - 1 < kKeptSlots && startSlot <= kKeptSlots - count; }
    static bool scissorFits(const RenderRect& r) { return (r.right >= r.left) & (r.bottom >= r.top); }
    // What the binds keep of what they judged fit, and the draws they no
    // longer hold; the vertex views only those in the kept slots.
    void keepVertexViews(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t keptCount) {
        for (uint32_t i = 0; i < keptCount; i++) slotViews_[startSlot + i] = views[i];
        held_[uint32_t(CommandBindPoint::GRAPHICS)] &= ~kVertexRefused;
    }
    void keepViewports(const RenderViewport* viewports, uint32_t count) {
        // Several viewports are never the same as one.
        viewportKept_ = count == 1;
        viewport_ = viewports[0];
        viewportState_ = State::SET;
        held_[uint32_t(CommandBindPoint::GRAPHICS)] &= ~kViewportHeld;
    }
    void keepScissors(const RenderRect* rects, uint32_t count) {
        for (uint32_t i = 0; i < count; i++) {
            scissors_[i] = rects[i];
            cut_[i] = cutScissor(rects[i]);
        }
        scissorCount_ = count;
        scissorKept_ = count == 1;
        scissorState_ = State::SET;
        held_[uint32_t(CommandBindPoint::GRAPHICS)] &= ~kScissorHeld;
    }
    // The refusals' lines, away from the binds they refuse.
    bool sayVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t count, BufferSpecOf specOf);
    bool sayViewports(const RenderViewport* viewports, uint32_t count);
    bool sayScissors(const RenderRect* rects, uint32_t count);
    bool sayNullPipeline();
    bool sayNullLayout(CommandBindPoint point);
    bool sayNullSet();
    bool sayPush(bool layoutBound, bool rangeExists, uint32_t rangeBytes, const void* data, uint32_t offset, uint64_t bytes);
    bool sayIndexBuffer(const RenderIndexBufferView* view, BufferSpecOf specOf);

    CommandLimits limits_;
    State viewportState_ = State::UNSET;
    State scissorState_ = State::UNSET;
    State indexState_ = State::UNSET;
    uint64_t indexCapacity_ = 0; // indices of the bound view
    // A word of holds per bind point; graphics starts with no viewport or
    // scissor set.
    uint32_t held_[3]{kViewportHeld | kScissorHeld, 0, 0};
    static constexpr uint32_t kMostViewports = 16;
    RenderRect scissors_[kMostViewports]{};
    RenderRect cut_[kMostViewports]{};
    uint32_t scissorCount_ = 0;
    bool scissorKept_ = false; // the last scissors judged were one, `scissors_[0]`
    bool cutChanged_ = false;
    // The view judged last in each of the first slots. A slot the driver may
    // not hold as recorded keeps a view of no buffer a caller can name (the
    // address of this char), which is only ever compared.
    static constexpr char kForgottenBuffer = 0;
    RenderVertexBufferView slotViews_[kKeptSlots]{};
    RenderIndexBufferView keptIndex_{}; // the index view judged last, while one is bound
    bool indexKept_ = false;
    struct KeptPush {
        const void* layout = nullptr;
        uint32_t range = 0, offset = 0, size = 0;
    } keptPush_;
    RenderViewport viewport_{};
    bool viewportKept_ = false; // the last viewports judged were one, `viewport_`
    uint32_t targetWidth_ = UINT32_MAX, targetHeight_ = UINT32_MAX;
    int32_t cutRight_ = INT32_MAX, cutBottom_ = INT32_MAX;
};

} // namespace rhi
