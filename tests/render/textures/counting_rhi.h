#pragma once
// A fake device for the texture cache: objects remember what they were made
// from, queues count submissions and fence waits, and a gate lets a test
// hold the upload thread inside its GPU wait. Counters are atomic because
// the upload thread records while the test reads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "null_rhi.h"

namespace counting_rhi {
using namespace rhi;

struct Texture : RenderTexture {
  RenderTextureSpec spec;
  std::string name;
  explicit Texture(const RenderTextureSpec& s) : spec(s) {}
  std::unique_ptr<RenderTextureView> createView(const RenderTextureViewSpec&) override { return {}; }
  void setDebugName(const std::string& n) override { name = n; }
};

// Zeroed pages the system commits only once they are written, as a
// device's memory is: a buffer made for a file that is refused early costs
// what was written into it, not its size.
template <typename T>
struct UntouchedZeros {
  using value_type = T;
  UntouchedZeros() = default;
  template <typename U>
  UntouchedZeros(const UntouchedZeros<U>&) {}
  T* allocate(std::size_t n) {
    if (void* p = std::calloc(n == 0 ? 1 : n, sizeof(T))) return static_cast<T*>(p);
    throw std::bad_alloc();
  }
  void deallocate(T* p, std::size_t) { std::free(p); }
  // Left as calloc gave it.
  template <typename U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  bool operator==(const UntouchedZeros&) const { return true; }
};

struct Buffer : RenderBuffer {
  std::vector<std::uint8_t, UntouchedZeros<std::uint8_t>> bytes;
  explicit Buffer(std::uint64_t size) : bytes(size) {}
  void* mapMemory(uint32_t, const void*) override { return bytes.data(); }
  void unmapMemory(uint32_t, const void*) override {}
  std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat) override { return {}; }
  void setDebugName(const std::string&) override {}
  uint64_t deviceAddress() const override { return 0; }
};

struct DescriptorSet : RenderDescriptorSet {
  std::vector<const RenderTexture*> written = std::vector<const RenderTexture*>(3, nullptr);
  void writeBuffer(uint32_t, const RenderBuffer*, uint64_t, const RenderBufferStructuredView*,
                   const RenderBufferFormattedView*) override {}
  void writeTexture(uint32_t index, const RenderTexture* texture, RenderTextureLayout, const RenderTextureView*) override {
    if (index < written.size()) written[index] = texture;
  }
  void writeSampler(uint32_t, const RenderSampler*) override {}
  void writeAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
};

struct Counts {
  std::atomic<int> submissions{0};
  std::atomic<int> fenceWaits{0};
  std::atomic<int> textureCopies{0};
  std::atomic<int> dispatches{0};
};

struct CommandList : null_rhi::NullCommandList {
  Counts& counts;
  explicit CommandList(Counts& c) : counts(c) {}
  void copyTextureRegion(const RenderTextureCopyLocation&, const RenderTextureCopyLocation&, uint32_t, uint32_t,
                         uint32_t, const RenderBox*) override {
    counts.textureCopies++;
  }
  void dispatch(uint32_t, uint32_t, uint32_t) override { counts.dispatches++; }
};

struct Pipeline : RenderPipeline {
  void setDebugName(const std::string&) override {}
  RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};
struct PipelineLayout : RenderPipelineLayout {};

// Stands for the fixed pipeline set's decode pass.
struct DecodePass {
  Pipeline pipeline;
  PipelineLayout layout;
};

struct Fence : RenderCommandFence {};
struct Semaphore : RenderCommandSemaphore {};

// Closed, a fence wait blocks until the test opens the gate again.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  int waiting = 0;
  void set(bool o) {
    {
      std::lock_guard lock(mutex);
      open = o;
    }
    changed.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex);
    waiting++;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    waiting--;
  }
  void awaitWaiter() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return waiting > 0; });
  }
};

struct Queue : null_rhi::NullCommandQueue {
  Counts& counts;
  Gate* gate;
  RenderCommandSemaphore* lastSignal = nullptr;
  RenderCommandSemaphore* lastWait = nullptr;
  RenderCommandFence* lastFence = nullptr;
  Queue(Counts& c, Gate* g) : counts(c), gate(g) {}
  std::unique_ptr<RenderCommandList> createCommandList() override { return std::make_unique<CommandList>(counts); }
  void submitCommandLists(const RenderCommandList* const*, uint32_t, RenderCommandSemaphore* const* waits,
                          uint32_t waitCount, RenderCommandSemaphore* const* signals, uint32_t signalCount,
                          RenderCommandFence* fence) override {
    counts.submissions++;
    lastWait = waitCount != 0 ? waits[0] : nullptr;
    lastSignal = signalCount != 0 ? signals[0] : nullptr;
    lastFence = fence;
  }
  void waitForFence(RenderCommandFence*) override {
    if (gate != nullptr) gate->pass();
    counts.fenceWaits++;
  }
};

struct Pool : RenderPool {
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override {
    return std::make_unique<Buffer>(spec.size);
  }
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec& spec) override {
    return std::make_unique<Texture>(spec);
  }
};

// Copy-type queues count into copy, the others into direct; direct waits
// pass the gate, copy waits (a pack's loader, the stream workers) copyGate.
struct Device : null_rhi::NullDevice {
  Counts copy, direct;
  Gate gate, copyGate;
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override {
    if (type == RenderCommandListType::COPY) return std::make_unique<Queue>(copy, &copyGate);
    return std::make_unique<Queue>(direct, &gate);
  }
  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetSpec&) override {
    return std::make_unique<DescriptorSet>();
  }
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec& spec) override {
    return std::make_unique<Texture>(spec);
  }
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override {
    return std::make_unique<Buffer>(spec.size);
  }
  std::unique_ptr<RenderPool> createPool(const RenderPoolSpec&) override { return std::make_unique<Pool>(); }
  std::unique_ptr<RenderCommandFence> createCommandFence() override { return std::make_unique<Fence>(); }
  std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override { return std::make_unique<Semaphore>(); }
};

}  // namespace counting_rhi
