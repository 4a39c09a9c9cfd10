// The copy of a framebuffer out of RDRAM into address order, against a
// plain memcpy of the same bytes: a 640 x 480 16-bit image. Then the
// compared upload's round trip on the Vulkan device: the rows go up, the
// passes compare them with the last upload and the count comes back.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/framebuffer_storage.h"
#include "render/framebuffer_tracker.h"
#include "render/rdram_upload.h"
#include "rhi/vulkan_backend.h"

namespace {

constexpr std::uint32_t kBytes = 640 * 480 * 2;

void SwapCopy(benchmark::State& state) {
  std::vector<std::uint8_t> rdram(std::size_t(8) << 20, 0x5A);
  std::vector<std::uint8_t> out(kBytes);
  for (auto _ : state) {
    render::swapCopyFromRDRAM(out.data(), rdram.data(), rdram.size(), 0x100000, kBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}
BENCHMARK(SwapCopy);

void Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> rdram(std::size_t(8) << 20, 0x5A);
  std::vector<std::uint8_t> out(kBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), rdram.data() + 0x100000, kBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}
BENCHMARK(Memcpy);

struct Gpu {
  Gpu() {
    renderInterface = rhi::openVulkanRenderInterface();
    if (renderInterface) device = renderInterface->createDevice();
    if (!device) return;
    worker = std::make_unique<render::CommandWorker>(device.get(), "bench", rhi::RenderCommandListType::DIRECT);
    fixedSet = std::make_unique<render::FixedPipelineSet>(false, false);
    fixedSet->createPipelines(renderInterface.get(), device.get());
    passes = fixedSet->passes();
  }
  ~Gpu() {
    pool = render::RDRAMUploadPool{};
    storage.reset();
    fixedSet.reset();
    worker.reset();
    device.reset();
  }
  std::unique_ptr<rhi::RenderInterface> renderInterface;
  std::unique_ptr<rhi::RenderDevice> device;
  std::unique_ptr<render::CommandWorker> worker;
  std::unique_ptr<render::FixedPipelineSet> fixedSet;
  std::unique_ptr<render::FramebufferStorage> storage = std::make_unique<render::FramebufferStorage>();
  render::FixedPasses passes;
  render::RDRAMUploadPool pool;
};

// Two alternating images keep every frame's compare finding changes, as a
// game writing into its framebuffer with the CPU would.
void ComparedUploadRoundTrip(benchmark::State& state) {
  constexpr std::uint32_t kWidth = 640, kHeight = 480;
  Gpu gpu;
  if (!gpu.device) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  std::vector<std::uint8_t> images[2] = {std::vector<std::uint8_t>(kBytes, 0x12),
                                         std::vector<std::uint8_t>(kBytes, 0x12)};
  for (std::size_t i = 0; i < kBytes; i += 64) images[1][i] = 0xF0;
  std::uint64_t frame = 0;
  std::uint32_t changed = 0;
  // One frame per iteration: the first upload of a frame compares with the
  // last one of the frame before.
  const auto uploadFrame = [&] {
    gpu.storage->resetUploadSlots();
    gpu.pool.releaseAll();
    render::RDRAMUpload* upload = gpu.pool.acquire(gpu.worker.get(), false, kWidth, kHeight, false);
    render::CommandWorkerRun run(*gpu.worker);
    changed = gpu.storage->uploadChanges(gpu.worker.get(), *upload, kWidth, kHeight, 2, 0,
                                         images[frame++ & 1].data(), false, gpu.passes);
  };
  uploadFrame();
  for (auto _ : state) {
    uploadFrame();
    benchmark::DoNotOptimize(changed);
  }
  if (changed != kBytes / 64) state.SkipWithError("the compare counted the wrong pixels");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}
BENCHMARK(ComparedUploadRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
