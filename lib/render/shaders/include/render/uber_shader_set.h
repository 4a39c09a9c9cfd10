#pragma once
// The raster pipelines that draw any key without a compilation for it: their
// pixel shader reads the draw's key from a buffer. One pipeline per
// combination of depth compare, depth write and additive alpha, built on
// worker threads while start-up goes on; plus the three noise pipelines and
// the layout every raster pipeline shares.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "render/fixed_shaders.h"
#include "render/raster_pipeline.h"
#include "render/sampler_set.h"
#include "rhi/render_interface.h"

namespace render {

// What the set takes from the fixed pipeline set: the samplers the raster
// layout binds and the colour-target precision.
struct RasterFixedResources {
  const SamplerSet* linearSamplers = nullptr;
  const SamplerSet* nearestSamplers = nullptr;
  bool usesHDR = false;
};

class UberShaderSet {
 public:
  // Returns while the eight uber pipelines may still be building. A format
  // other than SPIR-V or DXIL, or one whose code this build lacks, leaves the
  // set empty.
  UberShaderSet(rhi::RenderDevice* device, rhi::RenderShaderFormat format, const rhi::RenderMultisampling& multisampling,
                const RasterFixedResources& fixed, std::uint32_t threadCount);
  ~UberShaderSet();
  UberShaderSet(const UberShaderSet&) = delete;
  UberShaderSet& operator=(const UberShaderSet&) = delete;

  // Blocks until the eight pipelines exist; idempotent. Callers never run it
  // at the same time.
  void waitForPipelines();
  // Index a + 2b + 4c; valid after waitForPipelines.
  rhi::RenderPipeline* pipelineFor(bool depthCompare, bool depthWrite, bool alphaAdd) const;
  static std::uint32_t pipelineIndex(bool depthCompare, bool depthWrite, bool alphaAdd) {
    return std::uint32_t(depthCompare) + 2u * std::uint32_t(depthWrite) + 4u * std::uint32_t(alphaAdd);
  }

  std::unique_ptr<rhi::RenderPipeline> pipelines[8];
  std::unique_ptr<rhi::RenderPipeline> noiseAddPipeline, noiseSubtractPipeline, noiseSubtractAltPipeline;
  std::mutex pipelineMutex;
  std::condition_variable firstPipelineBuilt;
  bool pipelinesReady = false;
  std::unique_ptr<rhi::RenderPipelineLayout> pipelineLayout;
  std::vector<std::vector<RasterPipelineDescription>> builderLists;
  std::vector<std::thread> builderThreads;
  std::unique_ptr<rhi::RenderShader> vertexShader, pixelShader;

 private:
  void runBuilder(std::uint32_t k);
  bool firstBuilt = false;
};

// The uber layout: 32 bytes of RasterParams for both stages, then sets 0 to 3
// (per-workload buffers and samplers, textures, TMEM, framebuffer params).
std::unique_ptr<rhi::RenderPipelineLayout> createRasterPipelineLayout(rhi::RenderDevice* device,
                                                                      const RasterFixedResources& fixed);

// The code the uber pipelines run on a device of `format` at a sample count;
// both null when this build carries none for it.
struct UberShaderCode {
  const ShaderBlob* vertex = nullptr;
  const ShaderBlob* pixel = nullptr;
};
UberShaderCode uberShaderCode(rhi::RenderShaderFormat format, std::uint32_t sampleCount);

// The state of uber pipeline `index` (UberShaderSet::pipelineIndex's order);
// device, layout and shaders are left for the caller.
RasterPipelineDescription describeUberPipeline(std::uint32_t index, bool usesHDR,
                                               const rhi::RenderMultisampling& multisampling);

}  // namespace render
