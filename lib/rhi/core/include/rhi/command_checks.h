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
    bool refuseNullPipeline(const RenderPipeline* pipeline);
    // A null layout leaves its bind point with none: its sets, constants
    // and work are refused or held until a layout is bound there.
    bool refuseLayout(CommandBindPoint point, const RenderPipelineLayout* layout);
    // A null set is marked refused at its index, as a set without
    // descriptors is.
    bool refuseNullSet(const RenderDescriptorSet* set);
    // Constants go into a range the layout bound has, within its bytes, from
    // data that is there. `rangeBytes` is the range's size.
    bool refusePush(bool layoutBound, bool rangeExists, uint32_t rangeBytes, const void* data, uint32_t offset, uint32_t size);
    // The description of a buffer as the back end made it; null when it
    // holds no memory.
    using BufferSpecOf = const RenderBufferSpec* (*)(const RenderBuffer*);
    // An index view names an index buffer, a format of 16 or 32 bits, an
    // offset of whole indices and bytes inside the buffer. No view unbinds
    // without a line; the back end records nothing for it either.
    bool refuseIndexBuffer(const RenderIndexBufferView* view, BufferSpecOf specOf);
    // Vertex views lie in the slots there are, each inside a vertex buffer;
    // no views with no count binds nothing, which is kept.
    bool refuseVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t count, BufferSpecOf specOf);
    // Viewports are finite, of a positive size no larger than a target can
    // be, inside the bounds both back ends take, with depths in [0, 1].
    bool refuseViewports(const RenderViewport* viewports, uint32_t count);
    // Scissors are not inverted; a part left of or above the target is cut.
    bool refuseScissors(const RenderRect* rects, uint32_t count);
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

    // Whether a draw is held without a line for the binds refused above.
    bool drawsHeld() const { return held_[uint32_t(CommandBindPoint::GRAPHICS)] != 0 || viewportState_ != State::SET || scissorState_ != State::SET; }
    bool pointHeld(CommandBindPoint point) const { return held_[uint32_t(point)] != 0; }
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
    // The scissors last set, cut to the target extent, into `out` (room for
    // limits().viewports); their count.
    uint32_t cutScissors(RenderRect* out) const;
    // True when the scissors recorded before no longer match the cut ones.
    bool scissorsCutChanged(const RenderRect* before, uint32_t count) const;

    // Commands that went through this check in this thread; tests compare
    // it with the commands they made, so none reaches a back end unchecked.
    // Each check that a command's entry point makes first counts it; the
    // commands whose rules live in unfit_requests.h, the draws, dispatches,
    // set and framebuffer binds count with pass() at their entry instead,
    // and their checks here do not count again.
    static uint64_t checkedOnThisThread() { return tChecked; }
    static void pass() { ++tChecked; }

private:
    static inline thread_local uint64_t tChecked = 0;
    enum class State : uint8_t { UNSET, REFUSED, SET };
    static constexpr uint32_t kVertexRefused = 1, kLayoutRefused = 2;

    CommandLimits limits_;
    State viewportState_ = State::UNSET;
    State scissorState_ = State::UNSET;
    State indexState_ = State::UNSET;
    uint64_t indexCapacity_ = 0; // indices of the bound view
    uint32_t held_[3]{};
    static constexpr uint32_t kMostViewports = 16;
    RenderRect scissors_[kMostViewports]{};
    uint32_t scissorCount_ = 0;
    uint32_t targetWidth_ = UINT32_MAX, targetHeight_ = UINT32_MAX;
};

} // namespace rhi
