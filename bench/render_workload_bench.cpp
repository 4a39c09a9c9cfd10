// The workload stage's CPU cost per draw call: one output frame of a
// workload of 2,000 draw calls in 10 framebuffer pairs, through the stage's
// pair preparation, the framebuffer renderer and the recording of the one
// command list, on a device that does nothing (so no GPU wait is counted).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/counting_new.h"
#include "object_rhi.h"
#include "render/application.h"
#include "render/raster_shader_compiler.h"
#include "render/uber_shader_set.h"
#include "render/workload_stage.h"
#include "rhi/vulkan_backend.h"

namespace {
using namespace rhi;

using namespace object_rhi;

constexpr std::uint64_t kStreamBytes = 512 * 1024;
constexpr RenderBufferFlags kStreamUsage = RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX |
                                           RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED;
constexpr int kPairs = 10;
constexpr int kDrawCallsPerPair = 200;

// Ten pairs of 200 calls each, in two projections of 100: RSP triangles and
// RDP rectangles. The streams' GPU copies are large enough for every call.
void fillWorkload(render::Workload& w, RenderDevice& device) {
  w.framebufferPairs.resize(kPairs);
  w.framebufferPairCount = kPairs;
  w.viOutputWidth = 320;
  w.viOutputHeight = 240;
  w.viewports.push_back({{160, 120, 0.5f}, {160, 120, 0.5f}});
  w.clipRatios = {1, 1, -1, -1};
  w.viewportOrigins.push_back(render::kNoOrigin);
  std::uint32_t callIndex = 0;
  for (int k = 0; k < kPairs; ++k) {
    render::FramebufferPair& pair = w.framebufferPairs[k];
    pair.colorAddress = 0x100000 + 0x40000 * std::uint32_t(k);
    pair.colorWidth = 320;
    pair.colorSiz = 2;
    pair.scissorRect = render::SubpixelRect::fromCorners(0, 0, 1280, 960);
    pair.drawColorRect = pair.scissorRect;
    for (int p = 0; p < 2; ++p) {
      pair.projections.emplace_back();
      render::Projection& projection = pair.projections.back();
      projection.kind = p == 0 ? render::Projection::Perspective : render::Projection::Rectangle;
      projection.scissorRect = pair.scissorRect;
      for (int i = 0; i < kDrawCallsPerPair / 2; ++i) {
        render::DrawCall call;
        call.callIndex = callIndex++;
        call.triangleCount = 2;
        call.scissorRect = pair.scissorRect;
        call.rect = render::SubpixelRect::fromCorners(4 * (i % 300), 0, 4 * (i % 300) + 32, 32);
        call.renderParams.omL = (i % 3) == 0 ? (3u << 10) : (1u << 5) | (1u << 4);
        projection.drawCalls.push_back(call);
      }
      projection.drawCallCount = std::uint32_t(projection.drawCalls.size());
    }
    pair.projectionCount = 2;
    pair.drawCallCount = kDrawCallsPerPair;
  }
  w.drawCallCount = callIndex;
  for (auto set : {render::Workload::kFaceIndicesSet, render::Workload::kTriPositionsSet,
                   render::Workload::kTriTexcoordsSet, render::Workload::kTriColorsSet,
                   render::Workload::kRdpParamsSet, render::Workload::kRdpTilesSet, render::Workload::kGpuTilesSet,
                   render::Workload::kRenderParamsSet})
    w.bufferSets[set].gpuBuffer = device.createBuffer({kStreamBytes, RenderHeapType::DEFAULT, kStreamUsage, false});
  for (auto& output : w.outputBuffers)
    output.buffer = device.createBuffer({kStreamBytes, RenderHeapType::DEFAULT, kStreamUsage, false});
}

// Starts the stage on the given pieces with the test workload in its first
// slot, and renders it twice, so that targets, cache entries and the
// renderer's slots exist before the timing starts.
render::WorkloadStage::FrameRequest startWarm(render::WorkloadStage& stage, RenderDevice& device,
                                              render::CommandWorker& worker, render::SharedRenderState& shared,
                                              render::RasterShaderCompiler& compiler, render::FixedPipelineSet& fixed,
                                              float resolutionScale) {
  render::WorkloadStage::Context context;
  context.device = &device;
  context.worker = &worker;
  context.sharedState = &shared;
  context.shaderCompiler = &compiler;
  context.shaderLibrary = &fixed;
  stage.start(context);
  fillWorkload(stage.workloads[0], device);
  render::WorkloadStage::FrameRequest request;
  stage.interpolationRecords[0].rebuild(stage.workloads, 0);
  request.currentRecord = &stage.interpolationRecords[0];
  request.previousRecord = &stage.interpolationRecords[1];
  request.parameters.resolutionScale[0] = request.parameters.resolutionScale[1] = resolutionScale;
  request.parameters.aspectSource = request.parameters.aspectTarget = 4.0f / 3.0f;
  stage.renderFrame(request);
  stage.renderFrame(request);
  return request;
}

// Renders one frame per iteration; the time per draw call goes into the
// counter of the given name, with the allocations made after the warm-up.
void timeFrames(benchmark::State& state, render::WorkloadStage& stage,
                const render::WorkloadStage::FrameRequest& request, const char* perDrawCounter) {
  unsigned long allocations = 0;
  for (auto _ : state) {
    counting_new::CountAllocations count;
    stage.renderFrame(request);
    allocations += count.allocations();
    benchmark::ClobberMemory();
  }
  constexpr int kDrawCalls = kPairs * kDrawCallsPerPair;
  state.SetItemsProcessed(state.iterations() * kDrawCalls);
  state.counters[perDrawCounter] = benchmark::Counter(
      double(state.iterations()) * kDrawCalls * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocations_after_warm_up"] = double(allocations);
}

void BM_RenderWorkloadFrame(benchmark::State& state) {
  Device device;
  render::CommandWorker worker(&device, render::kWorkloadGraphicsWorker, render::kDirectCommandList);
  render::FixedPipelineSet fixed(false, false);
  fixed.vertexTestZPipeline = std::make_unique<Pipeline>();
  fixed.vertexTestZLayout = std::make_unique<Layout>();
  render::RasterShaderCompiler compiler(1, 1);
  compiler.uberShaderSet = std::make_unique<render::UberShaderSet>(nullptr, RenderShaderFormat::UNKNOWN,
                                                                   rhi::RenderMultisampling{}, render::RasterFixedResources{}, 1);
  for (auto& p : compiler.uberShaderSet->pipelines) p = std::make_unique<Pipeline>();
  compiler.uberShaderSet->pipelineLayout = std::make_unique<Layout>();

  render::SharedRenderState shared;
  render::WorkloadStage stage;
  const render::WorkloadStage::FrameRequest request = startWarm(stage, device, worker, shared, compiler, fixed, 4.0f);
  timeFrames(state, stage, request, "ns_per_draw");
}
BENCHMARK(BM_RenderWorkloadFrame);

// The same frame recorded and run on the first Vulkan device (lavapipe
// here) with the uber shaders. CPU time is the benchmark thread's own, so
// the wait for the GPU, which runs on the driver's threads, is left out.
void BM_RenderWorkloadFrameOnVulkan(benchmark::State& state) {
  auto renderInterface = rhi::openVulkanRenderInterface();
  auto device = renderInterface ? renderInterface->createDevice() : nullptr;
  if (!device) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  render::CommandWorker worker(device.get(), render::kWorkloadGraphicsWorker, render::kDirectCommandList);
  render::FixedPipelineSet fixed(false, true);
  fixed.createPipelines(renderInterface.get(), device.get());
  const rhi::RenderMultisampling single = render::describeMultisampling(1, false);
  fixed.createMultisamplePipelines(renderInterface.get(), device.get(), single);
  render::RasterShaderCompiler compiler(1, 2);
  compiler.createUbershaders(device.get(), RenderShaderFormat::SPIRV, &fixed, single);
  if (compiler.ubershaders() != nullptr) compiler.ubershaders()->waitForPipelines();

  render::SharedRenderState shared;
  shared.renderTargetTable.setMultisampling(single);
  render::WorkloadStage stage;
  const render::WorkloadStage::FrameRequest request = startWarm(stage, *device, worker, shared, compiler, fixed, 2.0f);
  timeFrames(state, stage, request, "cpu_ns_per_draw");
  state.counters["gpu_ms"] = stage.gpuTimeLog.meanOfHistory();
}
BENCHMARK(BM_RenderWorkloadFrameOnVulkan)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
