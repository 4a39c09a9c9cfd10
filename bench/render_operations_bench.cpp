// The CPU cost of recording a pair's framebuffer operations: 64 tile copies
// from two framebuffers and 64 reinterpretations (half of them through a
// palette the texture cache lacks), on a device that does nothing. Reported
// per operation.
#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <vector>

#include "null_rhi.h"
#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/framebuffer_tracker.h"
#include "render/render_target.h"
#include "render/render_target_table.h"
#include "render/texture_cache.h"

namespace {

using namespace rhi;

struct View : RenderTextureView {};
// Each view is a fresh heap object owned by the caller, so creating one still costs an allocation.
struct Texture : RenderTexture {
  std::unique_ptr<RenderTextureView> createView(const RenderTextureViewSpec&) override {
    return std::make_unique<View>();
  }
  void setDebugName(const std::string&) override {}
};
struct Framebuffer : RenderFramebuffer {
  uint32_t width() const override { return 0; }
  uint32_t height() const override { return 0; }
};
// Drops every write, which leaves the caller's work and the virtual call as the cost of filling a
// set.
struct DescriptorSet : RenderDescriptorSet {
  void writeBuffer(uint32_t, const RenderBuffer*, uint64_t, const RenderBufferStructuredView*,
                   const RenderBufferFormattedView*) override {}
  void writeTexture(uint32_t, const RenderTexture*, RenderTextureLayout, const RenderTextureView*) override {}
  void writeSampler(uint32_t, const RenderSampler*) override {}
  void writeAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
};
// Only list creation is overridden; the rest of the queue's behaviour comes from the null base.
struct Queue : null_rhi::NullCommandQueue {
  std::unique_ptr<RenderCommandList> createCommandList() override {
    return std::make_unique<null_rhi::NullCommandList>();
  }
};
// Hands out objects that exist but do nothing.
struct Device : null_rhi::NullDevice {
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec&) override {
    return std::make_unique<Texture>();
  }
  std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferSpec&) override {
    return std::make_unique<Framebuffer>();
  }
  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetSpec&) override {
    return std::make_unique<DescriptorSet>();
  }
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType) override {
    return std::make_unique<Queue>();
  }
};

// Each copy is followed by one reinterpretation, so the list holds 128 operations.
constexpr std::uint32_t kCopies = 64;

struct Pipeline : RenderPipeline {
  void setDebugName(const std::string&) override {}
  RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};
struct Layout : RenderPipelineLayout {};

// Everything a recording needs, built once per benchmark run. Member order matters: the workers
// take the device's address, and the cache takes those of the workers, pipeline and layout, so
// each must be declared before its users and is destroyed after them.
struct Setup {
  Device device;
  render::CommandWorker worker{&device, "bench", RenderCommandListType::DIRECT};
  render::CommandWorker copyWorker{&device, "bench copy", RenderCommandListType::COPY};
  Pipeline decodePipeline;
  Layout decodeLayout;
  render::TextureCache cache{&worker, &copyWorker, 1, {&decodePipeline, &decodeLayout}};
  render::FixedPipelineSet pipelines{false, false};
  render::FramebufferTracker tracker;
  render::RenderTargetTable table;
  render::RDRAMUploadPool uploads;
  std::set<render::RenderTarget*> resized;
  std::vector<render::FramebufferOperation> operations;

  Setup() {
    const std::uint32_t addresses[2] = {0x100000, 0x200000};
    for (std::uint32_t a : addresses) tracker.getOrCreateFramebuffer(a, 2, 320, 240).lastWriteKind = 1;
    const std::uint32_t shift[2] = {0, 0}, mask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    for (std::uint32_t i = 0; i < kCopies; i++) {
      render::TileCopyDescription d;
      // Eight copies in a row read one framebuffer, the next eight the other. Copy 19 reads the
      // first, at left 120 and top 60. Each framebuffer gets 32 distinct tiles in 8 columns and 4
      // rows, the furthest ending at (312, 212), inside 320 x 240.
      d.address = addresses[(i / 8) % 2];
      d.siz = 2;
      d.left = (i % 8) * 40;
      d.top = (i / 16) * 60;
      d.right = d.left + 32;
      d.bottom = d.top + 32;
      d.lineWidth = 32;
      operations.push_back(render::FramebufferTracker::makeTileCopyOperation(1 + i, d));
      // It shares the id 1 + i with the copy pushed just before it, and its own ids from 1000 up
      // never meet the copies' 1 to 64. Even i pass 1 and a distinct nonzero value, such as 0xABC2
      // for i = 2; odd i pass 3 and 0.
      operations.push_back(render::FramebufferTracker::makeReinterpretOperation(
          1 + i, 2, 0, 1000 + i, i % 2 == 0 ? 1 : 3, 2, 1, 1, shift, mask, i % 2 == 0 ? 0xABC0 + i : 0, 0));
    }
    // Preparation comes before the first recording, and RecordOperations relies on this call, as
    // its loop never prepares.
    prepare();
    record();  // the first recording makes the sets and discards the new textures
  }
  // Passes the same table and the same {2, 2} as record(); change them together.
  void prepare() { tracker.prepareTileOperations(&worker, operations, {2.0f, 2.0f}, table, resized); }
  void record() {
    // Reset before every recording, so that each pass over the same list starts from the same
    // state.
    tracker.resetReinterpretSets();
    tracker.recordOperations(&worker, uploads, nullptr, pipelines, &cache, operations, table, {2.0f, 2.0f}, 0, 1);
  }
};

// Seconds per operation, printed with its SI prefix (n, u).
void perOperation(benchmark::State& state, std::size_t operations) {
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(operations));
  // The rate multiplies the count by the iterations and divides by the time; the inversion turns
  // that into seconds per operation. 128 operations in 12.8 microseconds an iteration show as
  // 100n.
  state.counters["s_per_op"] = benchmark::Counter(
      double(operations), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times recording alone: Setup has already prepared the targets and made one untimed recording.
void RecordOperations(benchmark::State& state) {
  Setup s;
  for (auto _ : state) s.record();
  perOperation(state, s.operations.size());
}
BENCHMARK(RecordOperations);

// The same list with preparation repeated in every iteration, on targets that Setup has already
// prepared once. The difference from RecordOperations is the price of repeating it.
void PrepareAndRecordOperations(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    s.prepare();
    s.record();
  }
  perOperation(state, s.operations.size());
}
BENCHMARK(PrepareAndRecordOperations);

}  // namespace

BENCHMARK_MAIN();
