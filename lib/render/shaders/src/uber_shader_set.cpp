/*
 * Prepares eight raster pipelines, one for each mix of depth compare, depth write and alpha add,
 * plus three noise pipelines. The constructor makes the shaders and layout, deals the eight
 * descriptions out to builder threads and makes the noise pipelines itself meanwhile. Pipeline 0
 * is finished before the threads other than thread 0 begin theirs. The threads fill separate slots
 * of one array, so waitForPipelines has to join them before pipelineFor is used.
 */
#include "render/uber_shader_set.h"
#include "render/unmade_notice.h"

#include <algorithm>

#include "platform/thread.h"
#include "render/descriptor_sets.h"
#include "render/fixed_descriptor_sets.h"
#include "render/pipeline_layout_builder.h"
#include "render/raster_shaders.h"

namespace render {

namespace {

struct UberCode {
  const ShaderBlob* vertex;
  const ShaderBlob* pixel;
  const ShaderBlob* pixelMS;
  // In the order the constructor indexes them: 0 adds, 1 and 2 subtract.
  const ShaderBlob* noise[3];
};

const UberCode kUberCode{&shaders::rasterUberVS,
                         &shaders::rasterUberPS,
                         &shaders::rasterUberPSMS,
                         {&shaders::rasterNoiseAddPS, &shaders::rasterNoiseSubtractPS, &shaders::rasterNoiseSubtractAltPS}};

// Needs both a pointer and a non-zero size for this format; uberShaderCode relies on it to turn
// down a format whose blobs are empty.
bool hasCode(const ShaderBlob& blob, rhi::RenderShaderFormat format) {
  return blob.bytes(format) != nullptr && blob.size(format) != 0;
}

std::unique_ptr<rhi::RenderShader> makeShader(rhi::RenderDevice* device, const ShaderBlob& blob,
                                              rhi::RenderShaderFormat format) {
  return askTwice("shader of the raster passes",
                  [&] { return device->createShader(blob.bytes(format), blob.size(format), blob.entryPoint, format); });
}

// Noise passes draw over a draw's pixels: no depth, alpha kept, colour added
// or taken away.
std::unique_ptr<rhi::RenderPipeline> createNoisePipeline(rhi::RenderDevice* device, const RasterPipelineDescription& base,
                                                         const rhi::RenderShader* pixelShader, bool subtract) {
  RasterPipelineDescription d = base;
  d.pixelShader = pixelShader;
  d.blendEnabled = false;
  d.cullFront = false;
  d.noDepthClip = true;
  d.depthCompare = false;
  d.depthWrite = false;
  d.alphaAdd = false;
  // The blend state is overwritten after this call, since the description's flags are all off here
  // and can't express these factors.
  rhi::RenderGraphicsPipelineSpec spec = rasterPipelineSpec(d);
  rhi::RenderBlendSpec& blend = spec.renderTargetBlend[0];
  blend.blendEnabled = true;
  blend.srcBlend = rhi::RenderBlend::ONE;
  blend.dstBlend = rhi::RenderBlend::ONE;
  // With both factors ONE, REV_SUBTRACT gives destination minus source: 0.75 in the target and
  // 0.25 from the shader leave 0.5.
  blend.blendOp = subtract ? rhi::RenderBlendOperation::REV_SUBTRACT : rhi::RenderBlendOperation::ADD;
  blend.srcBlendAlpha = rhi::RenderBlend::ZERO;
  // Source alpha times zero plus target alpha times one leaves the target's alpha as it was.
  blend.dstBlendAlpha = rhi::RenderBlend::ONE;
  blend.blendOpAlpha = rhi::RenderBlendOperation::ADD;
  return askTwice("noise pipeline of the raster passes", [&] { return device->createGraphicsPipeline(spec); });
}

}  // namespace

std::unique_ptr<rhi::RenderPipelineLayout> createRasterPipelineLayout(rhi::RenderDevice* device,
                                                                      const RasterFixedResources& fixed) {
  // Stands in for a sampler set the caller left null, so the descriptor set below can take
  // references either way.
  static const SamplerSet kNoSamplers;
  const SamplerSet& linear = fixed.linearSamplers != nullptr ? *fixed.linearSamplers : kNoSamplers;
  const SamplerSet& nearest = fixed.nearestSamplers != nullptr ? *fixed.nearestSamplers : kNoSamplers;
  PipelineLayoutDescBuilder builder;
  builder.reset(false, true);
  builder.addPushConstant({0, 0, 0, sizeof(RasterParams),
                           rhi::RenderShaderStageFlag::VERTEX | rhi::RenderShaderStageFlag::PIXEL});
  {
    // The descriptions are copied by the builder and not needed afterwards.
    const FramebufferRendererDescriptorSet main(linear, nearest);
    // Only the description is used here, so no device and a size of zero are enough.
    const TextureArrayDescriptorSet textures(nullptr, 0);
    const TextureArrayDescriptorSet tmem(nullptr, 0);
    const FramebufferParamsDescriptorSet framebuffer;
    builder.addDescriptorSet(main.description);
    builder.addDescriptorSet(textures.description);
    builder.addDescriptorSet(tmem.description);
    builder.addDescriptorSet(framebuffer.description);
  }
  builder.end();
  return askTwice("pipeline layout of the raster passes", [&] { return device->createPipelineLayout(builder.description); });
}

// Both pointers come back null when the format is unsupported or either blob is empty; callers
// test `vertex` alone. One sample picks the plain pixel shader, two or more the multisampled one.
UberShaderCode uberShaderCode(rhi::RenderShaderFormat format, std::uint32_t sampleCount) {
  if (format != rhi::RenderShaderFormat::SPIRV && format != rhi::RenderShaderFormat::DXIL) return {};
  const UberCode& code = kUberCode;
  const ShaderBlob& pixel = sampleCount >= 2 ? *code.pixelMS : *code.pixel;
  // This build carries no DXIL: a device that wants it gets nothing instead
  // of shaders made from nothing.
  if (!hasCode(*code.vertex, format) || !hasCode(pixel, format)) return {};
  return {code.vertex, &pixel};
}

// Bits 0, 1 and 2 of `index` turn on depth compare, depth write and alpha add: 5 compares depth
// and adds alpha without writing depth. Device, layout and shaders are left for the caller to fill
// in.
RasterPipelineDescription describeUberPipeline(std::uint32_t index, bool usesHDR,
                                               const rhi::RenderMultisampling& multisampling) {
  RasterPipelineDescription d;
  d.blendEnabled = true;
  d.cullFront = false;
  d.noDepthClip = true;
  d.depthCompare = (index & 1) != 0;
  d.depthWrite = (index & 2) != 0;
  d.alphaAdd = (index & 4) != 0;
  d.usesHDR = usesHDR;
  d.multisampling = multisampling;
  return d;
}

UberShaderSet::UberShaderSet(rhi::RenderDevice* device, rhi::RenderShaderFormat format,
                             const rhi::RenderMultisampling& multisampling, const RasterFixedResources& fixed,
                             std::uint32_t threadCount) {
  if (device == nullptr) return;
  const UberShaderCode code = uberShaderCode(format, multisampling.sampleCount);
  // Without code the set stays empty: no thread starts and pipelineFor returns null.
  if (code.vertex == nullptr) return;
  vertexShader = makeShader(device, *code.vertex, format);
  pixelShader = makeShader(device, *code.pixel, format);
  pipelineLayout = createRasterPipelineLayout(device, fixed);

  // Zero threads become one, and more than eight become eight, so no list is left empty.
  const std::uint32_t lists = std::clamp(threadCount, 1u, 8u);
  builderLists.resize(lists);
  // The descriptions hold bare pointers, so the layout and both shaders must exist before this
  // runs and outlive the builders.
  auto onDevice = [&](RasterPipelineDescription d) {
    d.device = device;
    d.pipelineLayout = pipelineLayout.get();
    d.vertexShader = vertexShader.get();
    d.pixelShader = pixelShader.get();
    return d;
  };
  std::uint32_t j = 0;
  // Dealt out in turn: three lists get 0, 3, 6, then 1, 4, 7, then 2, 5. Description 0 always
  // heads list 0, the one thread that doesn't wait.
  for (std::uint32_t i = 0; i < 8; i++) {
    builderLists[j].push_back(onDevice(describeUberPipeline(i, fixed.usesHDR, multisampling)));
    j = (j + 1) % lists;
  }
  builderThreads.reserve(lists);
  // Started only once every list is filled, since the threads read them without a lock.
  for (std::uint32_t k = 0; k < lists; k++) builderThreads.emplace_back(&UberShaderSet::runBuilder, this, k);

  const RasterPipelineDescription base = onDevice(describeUberPipeline(0, fixed.usesHDR, multisampling));
  // Needed only while the noise pipelines are created; released when the constructor ends.
  std::unique_ptr<rhi::RenderShader> noise[3];
  for (int i = 0; i < 3; i++) noise[i] = makeShader(device, *kUberCode.noise[i], format);
  noiseAddPipeline = createNoisePipeline(device, base, noise[0].get(), false);
  noiseSubtractPipeline = createNoisePipeline(device, base, noise[1].get(), true);
  noiseSubtractAltPipeline = createNoisePipeline(device, base, noise[2].get(), true);
}

void UberShaderSet::runBuilder(std::uint32_t k) {
  platform::thread::set_current_name("Uber Shader " + std::to_string(k));
  if (k != 0) {
    std::unique_lock lock(pipelineMutex);
    // The predicate covers a thread that arrives after the notification: it sees `firstBuilt` set
    // and goes straight on.
    firstPipelineBuilt.wait(lock, [this] { return firstBuilt; });
  }
  for (const RasterPipelineDescription& d : builderLists[k]) {
    const std::uint32_t index = pipelineIndex(d.depthCompare, d.depthWrite, d.alphaAdd);
    if (index == 0) {
      {
        // Held through the creation, so a waiting thread wakes to a finished pipeline 0.
        std::lock_guard lock(pipelineMutex);
        createRasterPipeline(pipelines[0], d);
        firstBuilt = true;
      }
      firstPipelineBuilt.notify_all();
    } else {
      // Needs no lock: each index occurs in one list only, so no two threads write the same slot.
      createRasterPipeline(pipelines[index], d);
    }
  }
}

// Later calls return at once. The shaders can go only after the joins, because the builders'
// descriptions point at them.
void UberShaderSet::waitForPipelines() {
  if (pipelinesReady) return;
  for (std::thread& t : builderThreads) t.join();
  builderThreads.clear();
  builderLists.clear();
  vertexShader.reset();
  pixelShader.reset();
  pipelinesReady = true;
}

// Call after waitForPipelines; before that a builder may still be writing the slot.
rhi::RenderPipeline* UberShaderSet::pipelineFor(bool depthCompare, bool depthWrite, bool alphaAdd) const {
  return pipelines[pipelineIndex(depthCompare, depthWrite, alphaAdd)].get();
}

UberShaderSet::~UberShaderSet() {
  // Comes first because running builders still use this object's lists, mutex and pipeline slots.
  waitForPipelines();
  builderThreads.clear();
  builderLists.clear();
  noiseAddPipeline.reset();
  noiseSubtractPipeline.reset();
  noiseSubtractAltPipeline.reset();
  for (int i = 7; i >= 0; i--) pipelines[i].reset();
  // Released last, after every pipeline created with it.
  pipelineLayout.reset();
}

}  // namespace render
