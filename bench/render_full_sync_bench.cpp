// The full sync of a large frame without render to RAM (2,000 draw calls
// over 50,000 vertices, CPU work only), with the heap allocations made after
// warm-up counted; and the buffer upload worker's steady-state copy rate on
// the Vulkan device.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kit/counting_new.h"
#include "render/buffer_upload.h"
#include "render/command_worker.h"
#include "render/emulator_state.h"
#include "rhi/vulkan_backend.h"

namespace {

constexpr std::uint32_t kDrawCalls = 2000;
constexpr std::uint32_t kVertices = 50000;
constexpr std::uint32_t kPairs = 4;

// Two slots as the stage's ring, so the committed workload keeps its data
// and the next one is begun in the other.
struct Ring : render::FullSyncServices {
  render::Workload slots[2];
  std::uint32_t cursor = 0;
  std::uint32_t writeCursor() override { return cursor % 2; }
  void commitSlot() override { ++cursor; }
  render::Workload* writeSlot() override { return &slots[cursor % 2]; }
};

// A frame of textured triangles: every stream sized as the display list
// would leave it; pairs, projections and calls reused in place.
void fillFrame(render::Workload& w) {
  w.positions.resize(kVertices * 3, 1.0f);
  w.velocities.resize(kVertices * 3);
  w.texcoords.resize(kVertices * 2);
  w.texcoordVelocities.resize(kVertices * 2);
  w.colorsNormals.resize(kVertices * 4, 0x7F);
  w.viewProjIndices.resize(kVertices);
  w.worldIndices.resize(kVertices);
  w.fogIndices.resize(kVertices);
  w.lightIndices.resize(kVertices);
  w.lightCounts.resize(kVertices);
  w.lookAtIndices.resize(kVertices);
  w.faceIndices.resize(kVertices * 3);
  w.rdpTiles.resize(kDrawCalls, render::RDPTile{});
  w.drawTiles.resize(kDrawCalls);
  for (std::uint32_t i = 0; i < kDrawCalls; ++i) {
    render::DrawCallTile& t = w.drawTiles[i];
    t.valid = 1;
    t.hash = 0x1000 + i % 64;  // a few dozen textures
    t.tile.line = 8;
    t.sampleWidth = t.sampleHeight = 32;
  }
  const std::uint32_t perPair = kDrawCalls / kPairs;
  for (std::uint32_t p = 0; p < kPairs; ++p) {
    w.appendFramebufferPair(0x100000 + p * 0x40000, 0, 2, 320, 0x300000);
    render::FramebufferPair& pair = w.lastFramebufferPair();
    pair.appendProjection(0, render::Projection::Perspective);
    for (std::uint32_t i = 0; i < perPair; ++i) {
      render::DrawCall call;
      call.triangleCount = kVertices / kDrawCalls;
      call.otherModeL = 0x00552078u | ((i & 1u) << 14);
      call.otherModeH = 0x00080CF0u;
      call.colorCombiner = 0xFC121824FF33FFFFull + (i % 16);
      call.tileIndex = p * perPair + i;
      call.tileCount = 1;
      call.geometryMode = 0x200405;
      pair.appendDrawCall(call);
    }
    pair.drawColorRect = render::SubpixelRect::fromCorners(0, 0, 1280, 960);
    w.flushedPairCount = w.framebufferPairCount;
  }
}

void FullSyncOfALargeFrame(benchmark::State& bench) {
  const std::uint64_t ramSize = 8u << 20;
  std::vector<std::uint8_t> rdram(ramSize);
  std::uint32_t mi = 0;
  render::EmulatorState state(rdram.data(), &mi, nullptr, ramSize);
  render::EmulatorConfiguration emulatorConfig;
  emulatorConfig.renderToRAM = false;
  render::EnhancementConfiguration enhancementConfig;
  Ring ring;
  render::EmulatorContext context;
  context.emulatorConfig = &emulatorConfig;
  context.enhancementConfig = &enhancementConfig;
  context.fullSync = &ring;
  state.setup(context);
  ring.slots[0].begin(0);
  state.setWorkload(&ring.slots[0]);

  // Warm-up: both slots reach their steady sizes, every material answer is cached.
  for (int i = 0; i < 4; ++i) {
    fillFrame(state.workload());
    state.fullSync();
  }
  unsigned long allocations = 0;
  std::uint64_t syncs = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    fillFrame(state.workload());
    bench.ResumeTiming();
    {
      counting_new::CountAllocations count;
      state.fullSync();
      allocations += count.allocations();
    }
    ++syncs;
  }
  bench.counters["allocations_per_sync"] = double(allocations) / double(syncs == 0 ? 1 : syncs);
}
BENCHMARK(FullSyncOfALargeFrame)->Unit(benchmark::kMillisecond);

// Steady state: the destination fits, the thread copies the whole stream
// into the mapped upload buffer and the copy is recorded and run.
void UploadWorkerSteadyState(benchmark::State& bench) {
  auto renderInterface = rhi::openVulkanRenderInterface();
  std::unique_ptr<rhi::RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
  if (!device) {
    bench.SkipWithError("no Vulkan device");
    return;
  }
  const std::uint64_t bytes = std::uint64_t(bench.range(0)) << 20;
  std::vector<std::uint8_t> stream(bytes, 0x5A);
  {
    render::CommandWorker worker(device.get(), "bench", rhi::RenderCommandListType::DIRECT);
    render::BufferUploadWorker uploader(device.get());
    render::UploadDestination destination;
    render::BufferUpload upload;
    upload.source = stream.data();
    upload.end = bytes;
    upload.stride = 1;
    upload.usage = rhi::RenderBufferFlag::STORAGE;
    upload.destination = &destination;
    const std::vector<render::BufferUpload> list{upload};
    for (auto _ : bench) {
      uploader.queueUploads(&worker, list);
      worker.commandList->beginRecording();
      uploader.barriersBeforeCopy(&worker);
      uploader.recordCopies(&worker);
      uploader.barriersAfterCopy(&worker);
      worker.commandList->endRecording();
      uploader.awaitUploads();
      worker.submitList();
      worker.awaitFence();
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * bytes));
  }
  device.reset();
}
BENCHMARK(UploadWorkerSteadyState)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
