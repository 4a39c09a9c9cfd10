/*
 * Lets tests run render passes without a GPU and then inspect what was created and recorded. The
 * device returns fakes that keep parts of their specs, and its queue hands out command lists that
 * turn each watched call into an entry of a fixed array. Tests walk that array or search it by
 * operation, and clear it between recordings. Entries hold raw pointers to pipelines, sets and
 * textures, which are good for comparing but keep nothing alive. Calls without an override here,
 * such as copies, leave no entry.
 */
#pragma once
// A fake device whose objects remember what they were made from, and a
// command list that logs the calls the render passes make. The log has a
// fixed capacity so that recording allocates nothing (allocation-counting
// tests record through it).
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "null_rhi.h"

namespace recording_rhi {
using namespace rhi;

struct FakeView : RenderTextureView {
  // Points back at the texture that made the view, so a descriptor write can be traced to its
  // texture. It does not own it.
  const RenderTexture* texture = nullptr;
};

struct FakeTexture : RenderTexture {
  RenderTextureSpec spec;
  bool hadClearValue = false;
  RenderClearValue clearValue;
  std::string name;
  // The spec refers to the clear value by pointer, and that memory belongs to the caller. The
  // value is copied out and the stored pointer set to null so that it cannot dangle. Tests must
  // therefore ask hadClearValue, as the pointer in the kept spec is null in either case.
  explicit FakeTexture(const RenderTextureSpec& s) : spec(s) {
    if (s.optimizedClearValue != nullptr) {
      hadClearValue = true;
      clearValue = *s.optimizedClearValue;
    }
    spec.optimizedClearValue = nullptr;
  }
  std::unique_ptr<RenderTextureView> createView(const RenderTextureViewSpec&) override {
    auto view = std::make_unique<FakeView>();
    view->texture = this;
    return view;
  }
  void setDebugName(const std::string& n) override { name = n; }
};

struct FakeFormattedView : RenderBufferFormattedView {
  RenderFormat format = RenderFormat::UNKNOWN;
};

// A buffer with host memory behind it, so that code that maps it works.
struct FakeBuffer : RenderBuffer {
  RenderBufferSpec spec;
  std::vector<uint8_t> bytes;
  // The storage gets the spec's size, zero-filled, and is not resized later, so mapped pointers
  // stay valid while the buffer lives.
  explicit FakeBuffer(const RenderBufferSpec& s = {}) : spec(s), bytes(s.size) {}
  void* mapMemory(uint32_t, const void*) override { return bytes.data(); }
  void unmapMemory(uint32_t, const void*) override {}
  std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat format) override {
    auto view = std::make_unique<FakeFormattedView>();
    view->format = format;
    return view;
  }
  void setDebugName(const std::string&) override {}
  uint64_t deviceAddress() const override { return 0; }
};

// Stands for a window's swap chain where only its size is asked for.
struct SizedSwapChain : RenderSwapChain {
  uint32_t w = 0, h = 0;
  SizedSwapChain(uint32_t width, uint32_t height) : w(width), h(height) {}
  // Nothing is presented or acquired: both calls return false, and the index output of the acquire
  // is left unwritten.
  bool presentImage(uint32_t, RenderCommandSemaphore**, uint32_t) override { return false; }
  void waitForPresent() override {}
  bool recreate() override { return false; }
  bool sizeChanged() const override { return false; }
  void setVsync(bool) override {}
  bool vsyncEnabled() const override { return false; }
  uint32_t width() const override { return w; }
  uint32_t height() const override { return h; }
  RenderTexture* textureAt(uint32_t) override { return nullptr; }
  uint32_t textureCount() const override { return 0; }
  bool acquireNextTexture(RenderCommandSemaphore*, uint32_t*) override { return false; }
  RenderWindow nativeWindow() const override { return nullptr; }
  bool isMinimized() const override { return false; }
  uint32_t refreshRate() const override { return 0; }
};

// Keeps the attachments in spec order as non-owning pointers. Its size reads as 0 by 0, so it does
// not suit code that derives a viewport from the framebuffer.
struct FakeFramebuffer : RenderFramebuffer {
  std::vector<const RenderTexture*> colors;
  const RenderTexture* depth = nullptr;
  uint32_t width() const override { return 0; }
  uint32_t height() const override { return 0; }
};

struct FakeDescriptorSet : RenderDescriptorSet {
  // The last texture write at one index. A count of 0 means the index was not written, which tells
  // it apart from a write of a null texture.
  struct Write {
    const RenderTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
    const RenderTextureView* view = nullptr;
    uint32_t count = 0;
  };
  // A buffer descriptor as last written; a null buffer and view is a write of none.
  struct BufferWrite {
    const RenderBuffer* buffer = nullptr;
    uint64_t size = 0;
    uint32_t structureStride = 0;  // 0 when written without a structured view
    const RenderBufferFormattedView* view = nullptr;
    uint32_t count = 0;
  };
  std::vector<RenderDescriptorRange> ranges;
  // Fixed arrays keep descriptor writes free of allocation. Indices 0 to 7 are tracked for
  // textures and 0 to 23 for buffers.
  std::array<Write, 8> writes{};
  std::array<BufferWrite, 24> bufferWrites{};
  void writeBuffer(uint32_t index, const RenderBuffer* buffer, uint64_t size, const RenderBufferStructuredView* structured,
                   const RenderBufferFormattedView* view) override {
    // A write past the tracked range is dropped without a sign, so a test of a larger set has to
    // enlarge the array first.
    if (index >= bufferWrites.size()) return;
    // The new record is built from the old count before it replaces the slot. Two writes to index
    // 3 leave the second buffer there with a count of 2.
    bufferWrites[index] = {buffer, size, structured != nullptr ? structured->structureByteStride : 0u, view,
                           bufferWrites[index].count + 1};
  }
  void writeTexture(uint32_t index, const RenderTexture* texture, RenderTextureLayout layout,
                    const RenderTextureView* view) override {
    if (index >= writes.size()) return;
    writes[index] = {texture, layout, view, writes[index].count + 1};
  }
  void writeSampler(uint32_t, const RenderSampler*) override {}
  void writeAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
};

enum class Op {
  Barriers, BindPipeline, BindComputeLayout, BindGraphicsLayout, BindComputeSet, BindGraphicsSet, PushCompute,
  PushGraphics, BindVertexBuffers, Viewport, Scissor, BindFramebuffer, ClearColor, ClearDepth, Dispatch, Draw,
  ResolveWhole, ResolveRegion, Discard, DrawIndexed, BindIndexBuffer,
};

// One record serves every operation, so just the fields set by the matching override mean
// something and the others keep their defaults. A draw, for example, also reads as mode AVERAGE.
// The inline arrays are what lets a call be logged without allocating.
struct Call {
  Op op{};
  uint32_t stages = 0;
  const void* object = nullptr;  // pipeline, layout, set, framebuffer, destination texture
  const void* source = nullptr;  // resolve source
  // Holds the first six barriers of a call; barrierCount may be larger.
  std::array<RenderTextureBarrier, 6> barriers{};
  uint32_t barrierCount = 0;
  std::array<RenderBufferBarrier, 4> bufferBarriers{};  // only with RecordingCommandList::logBufferBarriers
  uint32_t bufferBarrierCount = 0;
  std::array<uint8_t, 64> bytes{};  // pushed constants
  uint32_t byteCount = 0;
  RenderViewport viewport;
  RenderRect rect;
  RenderColor color;
  float depth = 0.0f;
  bool clearStencil = false;
  std::array<uint32_t, 3> counts{};
  RenderResolveMode mode = RenderResolveMode::AVERAGE;

  // Copies the bytes out because the array may not be aligned for T, which must be trivially
  // copyable. The offset counts from the start of the pushed data, and offset plus sizeof(T) must
  // stay within 64. For example, pushed<float>(12) reads bytes 12 to 15.
  template <typename T>
  T pushed(uint32_t offset) const {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
  }
};

struct RecordingCommandList : null_rhi::NullCommandList {
  std::array<Call, 128> calls{};
  uint32_t count = 0;
  uint32_t overflow = 0;
  // Off: calls with buffer barriers alone are not logged and buffer barriers
  // are not kept, as the texture passes' tests expect.
  bool logBufferBarriers = false;

  // Old entries stay in the array but fall outside begin() to end(). The logBufferBarriers setting
  // is kept.
  void clear() {
    count = 0;
    overflow = 0;
  }
  Call& add(Op op) {
    // A full log counts the extra call and returns the last entry, so that callers still have a
    // record to write to. After 130 calls count is 128 and overflow is 2. Tests that rely on the
    // log should check that overflow is 0.
    if (count == calls.size()) {
      overflow++;
      return calls[count - 1];
    }
    // The slot may hold fields from before a clear(), and the overrides fill in just some of them,
    // so it is reset first.
    calls[count] = Call{};
    calls[count].op = op;
    return calls[count++];
  }
  // Plain pointers into one array make range-for work, and they let a test check order by
  // comparing two entries' addresses.
  const Call* begin() const { return calls.data(); }
  const Call* end() const { return calls.data() + count; }
  uint32_t countOf(Op op) const {
    uint32_t n = 0;
    for (const Call& c : *this) n += c.op == op ? 1 : 0;
    return n;
  }
  // Returns null when the operation was not logged, so check the result before using it.
  const Call* first(Op op) const {
    for (const Call& c : *this)
      if (c.op == op) return &c;
    return nullptr;
  }
  const Call* last(Op op) const {
    const Call* found = nullptr;
    for (const Call& c : *this)
      if (c.op == op) found = &c;
    return found;
  }

  void insertBarriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                      const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override {
    // Zeroing the count hides buffer barriers from both the early return and the copy loop below,
    // so a call that has nothing else is not logged.
    if (!logBufferBarriers) bufferBarriersCount = 0;
    if (textureBarriersCount == 0 && bufferBarriersCount == 0) return;
    Call& c = add(Op::Barriers);
    c.stages = stages;
    for (uint32_t i = 0; i < textureBarriersCount && i < c.barriers.size(); i++) c.barriers[i] = textureBarriers[i];
    // Stores the count as passed, not as kept. With 8 barriers, 6 are copied and this reads 8,
    // which shows the cut; a loop over the entry must also stop at the array's size.
    c.barrierCount = textureBarriersCount;
    for (uint32_t i = 0; i < bufferBarriersCount && i < c.bufferBarriers.size(); i++)
      c.bufferBarriers[i] = bufferBarriers[i];
    c.bufferBarrierCount = bufferBarriersCount;
  }
  void bindPipeline(const RenderPipeline* p) override { add(Op::BindPipeline).object = p; }
  void bindComputeLayout(const RenderPipelineLayout* l) override { add(Op::BindComputeLayout).object = l; }
  void bindGraphicsLayout(const RenderPipelineLayout* l) override { add(Op::BindGraphicsLayout).object = l; }
  // The set index is not kept, so sets are told apart by pointer and by their order in the log.
  void bindComputeDescriptorSet(RenderDescriptorSet* s, uint32_t) override { add(Op::BindComputeSet).object = s; }
  void bindGraphicsDescriptorSet(RenderDescriptorSet* s, uint32_t) override { add(Op::BindGraphicsSet).object = s; }
  void push(Op op, const void* data, uint32_t size) {
    Call& c = add(op);
    c.byteCount = size;  // the passes name their sizes; 0 (whole range) records no bytes
    // Unlike barrierCount, this ends up as the number of bytes kept: a push of 80 bytes stores 64
    // and reads 64.
    if (c.byteCount > c.bytes.size()) c.byteCount = c.bytes.size();
    std::memcpy(c.bytes.data(), data, c.byteCount);
  }
  void pushComputeConstants(uint32_t, const void* data, uint32_t, uint32_t size) override {
    // The range index and the offset are not logged.
    push(Op::PushCompute, data, size);
  }
  void pushGraphicsConstants(uint32_t, const void* data, uint32_t, uint32_t size) override {
    push(Op::PushGraphics, data, size);
  }
  void bindVertexBuffers(uint32_t, const RenderVertexBufferView*, uint32_t, const RenderInputSlot*) override {
    add(Op::BindVertexBuffers);
  }
  // Reads the first element without a check, so at least one viewport must be passed; further ones
  // are not logged. Scissors work the same way.
  void setViewports(const RenderViewport* v, uint32_t) override { add(Op::Viewport).viewport = *v; }
  void setScissors(const RenderRect* r, uint32_t) override { add(Op::Scissor).rect = *r; }
  void bindFramebuffer(const RenderFramebuffer* f) override { add(Op::BindFramebuffer).object = f; }
  void clearColorAttachment(uint32_t, RenderColor color, const RenderRect* rects, uint32_t rectCount) override {
    Call& c = add(Op::ClearColor);
    c.color = color;
    c.counts = {rectCount, 0, 0};  // 0: the whole attachment
    // Just the first rectangle is kept, while counts[0] tells how many there were.
    if (rects != nullptr && rectCount > 0) c.rect = rects[0];
  }
  void clearDepthAttachment(bool, bool clearStencil, float depth, uint32_t, const RenderRect* rects,
                            uint32_t rectCount) override {
    // The flag for clearing depth and the stencil value are not logged, so a stencil-only clear
    // still shows the depth it was passed.
    Call& c = add(Op::ClearDepth);
    c.depth = depth;
    c.clearStencil = clearStencil;
    c.counts = {rectCount, 0, 0};
    if (rects != nullptr && rectCount > 0) c.rect = rects[0];
  }
  void dispatch(uint32_t x, uint32_t y, uint32_t z) override { add(Op::Dispatch).counts = {x, y, z}; }
  void drawInstanced(uint32_t v, uint32_t i, uint32_t, uint32_t) override { add(Op::Draw).counts = {v, i, 0}; }
  void discardTexture(const RenderTexture* texture) override { add(Op::Discard).object = texture; }
  void resolveWholeTexture(const RenderTexture* dst, const RenderTexture* src) override {
    Call& c = add(Op::ResolveWhole);
    c.object = dst;
    c.source = src;
  }
  void resolveTextureRegion(const RenderTexture* dst, uint32_t x, uint32_t y, const RenderTexture* src,
                            const RenderRect* rect, RenderResolveMode mode) override {
    Call& c = add(Op::ResolveRegion);
    c.object = dst;
    c.source = src;
    // The destination corner goes in counts; with a null source rectangle, rect keeps its default.
    c.counts = {x, y, 0};
    if (rect != nullptr) c.rect = *rect;
    c.mode = mode;
  }
  // counts: index count, instance count, first index.
  void drawIndexedInstanced(uint32_t n, uint32_t i, uint32_t first, int32_t, uint32_t) override {
    // The base vertex and the first instance are not kept.
    add(Op::DrawIndexed).counts = {n, i, first};
  }
  // object: the index buffer, or null to unbind.
  void bindIndexBuffer(const RenderIndexBufferView* view) override {
    add(Op::BindIndexBuffer).object = view != nullptr ? view->buffer.ref : nullptr;
  }
};

struct RecordingQueue : null_rhi::NullCommandQueue {
  // Points at the latest list handed out. The caller owns that list, so the pointer is good just
  // while the list lives, and another createCommandList() replaces it.
  RecordingCommandList* handedOut = nullptr;
  std::unique_ptr<RenderCommandList> createCommandList() override {
    auto list = std::make_unique<RecordingCommandList>();
    handedOut = list.get();
    return list;
  }
};

// Everything it creates it also lists, in creation order.
struct RecordingDevice : null_rhi::NullDevice {
  enum class Made { Texture, Framebuffer, DescriptorSet };
  std::vector<Made> made;
  std::vector<FakeTexture*> textures;  // alive or not: compare pointers only after checking `made`
  uint32_t textureCount = 0, framebufferCount = 0, descriptorSetCount = 0;
  RenderDeviceCapabilities capabilities;

  std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec& spec) override {
    auto texture = std::make_unique<FakeTexture>(spec);
    // The raw pointer is noted before ownership goes to the caller, and it is not removed when the
    // texture is destroyed.
    textures.push_back(texture.get());
    made.push_back(Made::Texture);
    textureCount++;
    return texture;
  }
  std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferSpec& spec) override {
    auto framebuffer = std::make_unique<FakeFramebuffer>();
    // The attachment pointers are copied because the array in the spec belongs to the caller.
    for (uint32_t i = 0; i < spec.colorAttachmentsCount; i++) framebuffer->colors.push_back(spec.colorAttachments[i]);
    framebuffer->depth = spec.depthAttachment;
    made.push_back(Made::Framebuffer);
    framebufferCount++;
    return framebuffer;
  }
  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetSpec& spec) override {
    auto set = std::make_unique<FakeDescriptorSet>();
    // The ranges are copied for the same reason, so a test can compare them after the call that
    // made the set.
    set->ranges.assign(spec.descriptorRanges, spec.descriptorRanges + spec.descriptorRangesCount);
    made.push_back(Made::DescriptorSet);
    descriptorSetCount++;
    return set;
  }
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType) override {
    // Queues get no entry in `made`. To reach the recorded list, a test needs the result as a
    // RecordingQueue and its handedOut pointer.
    return std::make_unique<RecordingQueue>();
  }
  // Returns the device's own member, so a test can set capabilities before running the code that
  // asks for them.
  const RenderDeviceCapabilities& deviceCapabilities() const override { return capabilities; }
};

}  // namespace recording_rhi
