// The framebuffer renderer's CPU cost per draw call: preparing a pair of
// 2,000 draw calls and recording it, on a device that does nothing.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/counting_new.h"
#include "null_rhi.h"
#include "render/framebuffer_renderer.h"
#include "render/texture_cache.h"
#include "render/texture_specs.h"
#include "render/uber_shader_set.h"

namespace {
using namespace rhi;

// Backed by host memory, so what is written through a mapping lands in real storage. The vector is
// sized once and zero-filled, so a mapped pointer stays valid for the buffer's life.
struct Buffer : RenderBuffer {
  std::vector<std::uint8_t> bytes;
  explicit Buffer(std::uint64_t size) : bytes(size) {}
  // Both arguments are ignored: a mapping starts at byte 0 whatever range is asked for.
  void* mapMemory(uint32_t, const void*) override { return bytes.data(); }
  void unmapMemory(uint32_t, const void*) override {}
  std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat) override {
    return std::make_unique<RenderBufferFormattedView>();
  }
  void setDebugName(const std::string&) override {}
  uint64_t deviceAddress() const override { return 0; }
};
struct Texture : RenderTexture {
  std::unique_ptr<RenderTextureView> createView(const RenderTextureViewSpec&) override {
    return std::make_unique<RenderTextureView>();
  }
  void setDebugName(const std::string&) override {}
};
// Descriptor writes are dropped, so only the renderer's own work to prepare them costs time.
struct Set : RenderDescriptorSet {
  void writeBuffer(uint32_t, const RenderBuffer*, uint64_t, const RenderBufferStructuredView*,
                   const RenderBufferFormattedView*) override {}
  void writeTexture(uint32_t, const RenderTexture*, RenderTextureLayout, const RenderTextureView*) override {}
  void writeSampler(uint32_t, const RenderSampler*) override {}
  void writeAccelerationStructure(uint32_t, const RenderAccelerationStructure*) override {}
};
struct Pipeline : RenderPipeline {
  void setDebugName(const std::string&) override {}
  RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};
struct Layout : RenderPipelineLayout {};
struct Framebuffer : RenderFramebuffer {
  uint32_t width() const override { return 0; }
  uint32_t height() const override { return 0; }
};
struct Queue : null_rhi::NullCommandQueue {
  std::unique_ptr<RenderCommandList> createCommandList() override { return std::make_unique<null_rhi::NullCommandList>(); }
};
// Each create call overridden here returns one of the non-null fakes above; the rest of the device
// comes from NullDevice.
struct Device : null_rhi::NullDevice {
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType) override {
    return std::make_unique<Queue>();
  }
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override {
    return std::make_unique<Buffer>(spec.size);
  }
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec&) override {
    return std::make_unique<Texture>();
  }
  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetSpec&) override {
    return std::make_unique<Set>();
  }
};

// Keep this a multiple of 20: each of the 20 projections takes kDrawCalls / 20 calls, and the
// per-draw figures use this constant, not a count of the calls built.
constexpr int kDrawCalls = 2000;

void BM_AddAndDrawPair(benchmark::State& state) {
  Device device;
  render::CommandWorker worker(&device, render::kWorkloadGraphicsWorker, render::kDirectCommandList);
  render::FixedPipelineSet fixed(false, false);
  fixed.vertexTestZPipeline = std::make_unique<Pipeline>();
  fixed.vertexTestZLayout = std::make_unique<Layout>();
  render::UberShaderSet uber(nullptr, RenderShaderFormat::UNKNOWN, {}, {}, 1);
  // Every slot is filled by hand, so whichever variant a draw selects, the pointer is not null.
  for (auto& p : uber.pipelines) p = std::make_unique<Pipeline>();
  uber.pipelineLayout = std::make_unique<Layout>();
  render::RenderTarget color(0x100000, 1, {}, false), depth(0x200000, 2, {}, false);
  // The targets are given a texture, a view and a size directly; 1280x720 has to agree with
  // targetWidth and targetHeight below.
  for (render::RenderTarget* t : {&color, &depth}) {
    t->texture = device.createTexture({});
    t->textureView = t->texture->createView({});
    t->width = 1280;
    t->height = 720;
  }
  Framebuffer framebuffer, readOnly;
  std::vector<std::unique_ptr<RenderBuffer>> owned;
  render::FramebufferRenderer::DrawBuffers buffers;
  for (RenderBuffer** b : {&buffers.rspPositions, &buffers.rspTexcoords, &buffers.rspColors, &buffers.rdpPositions,
                           &buffers.rdpTexcoords, &buffers.rdpColors, &buffers.faceIndices, &buffers.testZIndices}) {
    // DrawBuffers holds raw pointers, so this vector keeps the ownership. Its growth moves the
    // unique_ptrs, not the buffers, and the pointers already stored stay valid.
    owned.push_back(device.createBuffer({256, RenderHeapType::DEFAULT, 0, false}));
    *b = owned.back().get();
  }

  // 20 projections of 100 calls, RSP triangles and rectangles in turn, with
  // a fill and a vertex test-Z group in each RSP projection.
  render::Workload workload;
  workload.framebufferPairs.resize(1);
  workload.framebufferPairCount = 1;
  render::FramebufferPair& pair = workload.framebufferPairs[0];
  // Corners are in quarter pixels: 1280 / 4 by 960 / 4 is the 320x240 native size set below.
  pair.scissorRect = render::SubpixelRect::fromCorners(0, 0, 1280, 960);
  pair.colorSiz = 2;
  workload.viewports.push_back({{160, 120, 0.5f}, {160, 120, 0.5f}});
  workload.clipRatios = {1, 1, -1, -1};
  workload.viewportOrigins.push_back(render::kNoOrigin);
  // Runs on across projections, so projection 3 starts at call 300 and the last call is 1999.
  std::uint32_t callIndex = 0;
  for (int p = 0; p < 20; p++) {
    pair.projections.emplace_back();
    render::Projection& projection = pair.projections.back();
    // Even projections are perspective and odd ones rectangles, ten of each, so the kind changes
    // at every projection boundary.
    projection.kind = (p & 1) != 0 ? render::Projection::Rectangle : render::Projection::Perspective;
    projection.scissorRect = pair.scissorRect;
    for (int i = 0; i < kDrawCalls / 20; i++) {
      render::DrawCall call;
      call.callIndex = callIndex++;
      call.triangleCount = 2;
      call.scissorRect = render::SubpixelRect::fromCorners(0, 0, 1280, 960);
      // Each rectangle is 8 pixels wide and starts one pixel right of the last: call 99 spans 396
      // to 428. With 100 calls per projection the modulo does not wrap.
      call.rect = render::SubpixelRect::fromCorners(4 * (i % 300), 0, 4 * (i % 300) + 32, 32);
      // Calls 0, 3, 6 and so on get 0xC00 and the two between them 0x30, so the mode keeps
      // changing within a projection.
      call.renderParams.omL = (i % 3) == 0 ? (3u << 10) : (1u << 5) | (1u << 4);
      // Only the first call of each rectangle projection has these two bits set.
      if (!projection.isRSPProjection() && i == 0) call.otherModeH = 3u << 20;
      // Mode 1 at call 10 and mode 2 at call 20 mark the test-Z group, once in each perspective
      // projection.
      if (projection.isRSPProjection() && i == 10) call.vertexTestMode = 1;
      if (projection.isRSPProjection() && i == 20) call.vertexTestMode = 2;
      projection.drawCalls.push_back(call);
    }
    // The count is a field of its own beside the vector, so it is set once the calls are in.
    projection.drawCallCount = std::uint32_t(projection.drawCalls.size());
  }
  pair.projectionCount = std::uint32_t(pair.projections.size());

  render::FramebufferRenderer renderer(&device, &fixed);
  render::FramebufferRenderer::PairDescription d;
  d.worker = &worker;
  d.targets = {&color, &depth, &framebuffer, &readOnly};
  d.workload = &workload;
  d.buffers = &buffers;
  d.nativeWidth = 320;
  d.nativeHeight = 240;
  d.targetWidth = 1280;
  d.targetHeight = 720;
  // 1280 / 320 across and 720 / 240 down. The two differ because the target is 16:9 and the native
  // image 4:3.
  d.resolutionScale[0] = 4.0f;
  d.resolutionScale[1] = 3.0f;
  d.nativeAspect = 4.0f / 3.0f;
  d.targetAspect = 16.0f / 9.0f;
  d.originWeight = 1.0f;
  d.uberShaders = &uber;

  // The unit that is timed. Index 0 is the one pair added since beginWorkload; parameter uploads
  // are left out of it.
  auto once = [&] {
    renderer.beginWorkload(&worker, false, 1.0f, {});
    renderer.addFramebufferPair(d);
    renderer.drawFramebufferPair(&worker, 0);
  };
  // The parameter sets the draws bind exist after one update.
  renderer.beginWorkload(&worker, false, 1.0f, {});
  renderer.addFramebufferPair(d);
  renderer.updateParameterBuffers(&worker, buffers);
  // Waits here so that this upload is finished before any draw or measurement.
  renderer.waitForUploads();
  // One untimed run, so that allocations made only by a first draw stay out of the count.
  once();

  unsigned long allocations = 0;
  for (auto _ : state) {
    // A new counter per iteration, read before it goes out of scope, covers once() alone.
    counting_new::CountAllocations count;
    once();
    allocations += count.allocations();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kDrawCalls);
  // The rate divides by seconds and the inversion turns it over, giving nanoseconds per draw: 1 ms
  // for one iteration is 0.001 / (2000 * 1e-9) = 500.
  state.counters["ns_per_draw"] = benchmark::Counter(
      double(state.iterations()) * kDrawCalls * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // A total over all iterations, not an average.
  state.counters["allocations_after_warm_up"] = double(allocations);
}
BENCHMARK(BM_AddAndDrawPair);

}  // namespace

BENCHMARK_MAIN();
