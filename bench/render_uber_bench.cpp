// Build time of the uber shader set (eight raster pipelines on builder
// threads, three noise pipelines on the calling thread) on the first Vulkan
// device. A baseline: run with MESA_SHADER_CACHE_DISABLE=true so that the
// driver compiles every pipeline instead of reading its disk cache.
#include <benchmark/benchmark.h>

#include "render/sampler_set.h"
#include "render/uber_shader_set.h"
#include "rhi/vulkan_backend.h"

namespace {

void BuildUberShaderSet(benchmark::State& state) {
  auto renderInterface = rhi::openVulkanRenderInterface();
  auto device = renderInterface ? renderInterface->createDevice() : nullptr;
  if (!device) {
    state.SkipWithError("no Vulkan device");
    return;
  }
  render::SamplerSet linear, nearest;
  render::createSamplerSet(device.get(), linear, rhi::RenderFilter::LINEAR, false);
  render::createSamplerSet(device.get(), nearest, rhi::RenderFilter::NEAREST, false);
  const render::RasterFixedResources fixed{&linear, &nearest, false};
  for (auto _ : state) {
    render::UberShaderSet set(device.get(), rhi::RenderShaderFormat::SPIRV, {}, fixed, std::uint32_t(state.range(0)));
    set.waitForPipelines();
    benchmark::DoNotOptimize(set.pipelineFor(true, true, false));
  }
}
BENCHMARK(BuildUberShaderSet)->Arg(1)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
