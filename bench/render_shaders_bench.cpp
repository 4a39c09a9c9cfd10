// Specializing the largest raster module for one key, which a compile thread
// does twice per key, beside creating the pipeline of one key on the first
// Vulkan device (what the driver then spends). Run the pipeline baseline with
// MESA_SHADER_CACHE_DISABLE=true so that the driver compiles every key.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "kit/counting_new.h"
#include "render/raster_shader_compiler.h"
#include "render/sampler_set.h"
#include "render/specialized_shader.h"
#include "render/uber_shader_set.h"
#include "rhi/vulkan_backend.h"

namespace {

// Random keys from a fixed seed feed two benchmarks, so the 64 keys of the first are also the
// opening 64 of the second's 256. The first benchmark finds the biggest module, warms up the
// output buffer, then times specialize with a clock of its own. The second sets up a device,
// sampler sets and a layout before its loop and times the whole build of a key, including the
// release of the finished shader.
std::vector<render::RenderParams> keys(std::size_t count) {
  std::mt19937 rng(104);
  std::vector<render::RenderParams> out;
  for (std::size_t i = 0; i < count; i++) {
    // Bits 20 and 21 are cleared and refilled with 0, 1 or 2, so they never hold 3: a draw of
    // 0xFFFFFFFF with remainder 2 becomes 0xFFEFFFFF.
    const std::uint32_t omH = (std::uint32_t(rng()) & ~(3u << 20)) | ((rng() % 3) << 20);
    out.push_back({std::uint32_t(rng()), std::uint32_t(rng()), std::uint32_t(rng()), omH,
                   std::uint32_t(rng()) & ~(1u << 29) & 0x3FFFFFFFu});
  }
  return out;
}

void SpecializeLargestRasterModule(benchmark::State& state) {
  static render::SpirvSpecializer slots[render::kRasterModuleSlotCount];
  if (!render::parseSpecializationSPIRV(slots)) {
    state.SkipWithError("the raster modules did not parse");
    return;
  }
  std::uint32_t largest = 0;
  for (std::uint32_t slot = 0; slot < render::kRasterModuleSlotCount; slot++) {
    const render::ShaderBlob* blob = render::specializedRasterModule(slot);
    // Slot 0 is the first candidate and must hold a module, since its size is read for the
    // comparison. Other empty slots are passed over, and a tie keeps the lower slot.
    if (blob != nullptr && blob->spirvSize > render::specializedRasterModule(largest)->spirvSize) largest = slot;
  }
  std::vector<std::vector<render::SpecConstant>> constants;
  for (const render::RenderParams& k : keys(64))
    constants.push_back({{0, {k.omL}}, {1, {k.omH}}, {2, {k.ccL}}, {3, {k.ccH}}, {4, {k.flags}}});
  std::vector<std::uint8_t> out;
  // Running all 64 keys through the same vector lets its capacity reach the largest output, so
  // growth of out does not show up in the allocations counted below.
  for (const auto& c : constants) slots[largest].specialize(c.data(), 5, out, true);  // warm-up

  std::size_t next = 0;
  double seconds = 0;
  unsigned long allocations = 0;
  for (auto _ : state) {
    const auto& c = constants[next++ % constants.size()];
    const auto start = std::chrono::steady_clock::now();
    counting_new::CountAllocations counter;
    const bool ok = slots[largest].specialize(c.data(), 5, out, true);
    allocations += counter.allocations();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["us_per_call"] = seconds * 1e6 / double(state.iterations());
  // A total over all iterations, unlike the time above, which is a mean per call.
  state.counters["allocations_after_warm_up"] = double(allocations);
  state.counters["module_words"] = double(render::specializedRasterModule(largest)->spirvSize / 4);
  state.counters["output_words"] = double(out.size() / 4);
}
BENCHMARK(SpecializeLargestRasterModule)->Unit(benchmark::kMicrosecond);

// One key's whole build: both modules specialized, then the shaders and the
// pipeline created by the driver.
void CreateSpecializedPipeline(benchmark::State& state) {
  auto renderInterface = rhi::openVulkanRenderInterface();
  // Without an interface the device is null as well, so one check covers both failures.
  auto device = renderInterface ? renderInterface->createDevice() : nullptr;
  if (!device) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  static render::SpirvSpecializer slots[render::kRasterModuleSlotCount];
  render::parseSpecializationSPIRV(slots);
  render::SamplerSet linear, nearest;
  render::createSamplerSet(device.get(), linear, rhi::RenderFilter::LINEAR, false);
  render::createSamplerSet(device.get(), nearest, rhi::RenderFilter::NEAREST, false);
  auto layout = render::createRasterPipelineLayout(device.get(), {&linear, &nearest, false});
  const std::vector<render::RenderParams> all = keys(256);
  std::size_t next = 0;
  for (auto _ : state) {
    auto shader = render::buildSpecializedShader(device.get(), all[next++ % all.size()], layout.get(),
                                                 rhi::RenderShaderFormat::SPIRV, {}, nullptr, slots);
    benchmark::DoNotOptimize(shader.get());
  }
  // The layout goes while the device and both sampler sets are still alive.
  layout.reset();
}
// Twelve iterations stay within the 256 keys, so the index never wraps in a run. Wall time also
// counts what the driver does on other threads.
BENCHMARK(CreateSpecializedPipeline)->Iterations(12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
