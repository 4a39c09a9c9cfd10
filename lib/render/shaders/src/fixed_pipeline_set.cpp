/*
 * Creates and owns the pipelines, layouts and samplers of the renderer's fixed passes.
 * createPipelines makes everything that does not depend on the sample count, and
 * createMultisamplePipelines makes the rest for one sample count. Both work through a PassFactory:
 * a layout is described from descriptor sets and a push constant size, created, and then used with
 * a shader to make the pipeline. passes() finally hands out the results as plain pointers. The two
 * creation functions share no shaders, only the usesHDR flag, which fixes the colour format of the
 * targets.
 */
#include "render/fixed_pipeline_set.h"
#include "render/unmade_notice.h"

#include <initializer_list>

#include "render/fixed_descriptor_sets.h"
#include "render/fixed_graphics_shaders.h"
#include "render/pipeline_layout_builder.h"

namespace render {

namespace shaders {

// The three pointers are either all set or all null, so testing one of them is enough. Counts of
// 2, 4 and 8 have shaders; 1, 16 or any other count gives nulls.
MultisampleShaders multisampleShaders(std::uint32_t sampleCount) {
  switch (sampleCount) {
    case 2: return {&depthToColorMS2, &colorToDepthMS2, &msaaResolve2};
    case 4: return {&depthToColorMS4, &colorToDepthMS4, &msaaResolve4};
    case 8: return {&depthToColorMS8, &colorToDepthMS8, &msaaResolve8};
    default: return {nullptr, nullptr, nullptr};
  }
}

}  // namespace shaders

namespace {

using namespace rhi;

constexpr RenderShaderStageFlags kCompute = RenderShaderStageFlag::COMPUTE;
constexpr RenderShaderStageFlags kPixel = RenderShaderStageFlag::PIXEL;

// One call's worth of creation: the shader format is read once per call and
// one description builder serves every layout in turn.
class PassFactory {
 public:
  PassFactory(RenderInterface* renderInterface, RenderDevice* device)
      : device_(device), format_(renderInterface->interfaceCapabilities().shaderFormat) {}

  RenderShaderFormat format() const { return format_; }

  // The returned shader is only needed while pipelines are being created from it, so callers keep
  // it in a local and let it go afterwards.
  std::unique_ptr<RenderShader> shader(const ShaderBlob& blob) const {
    return askTwice("shader of a fixed pass",
                    [&] { return device_->createShader(blob.bytes(format_), blob.size(format_), blob.entryPoint, format_); });
  }

  // Describes a layout; each layout() call after it creates one from that description.
  void describe(std::initializer_list<const DescriptorSetDescBuilder*> sets, std::uint32_t pushSize,
                RenderShaderStageFlags stage) {
    // The builder is reused, so the previous description has to be cleared first; otherwise its
    // sets would carry over into the next layout.
    builder_.reset(false, false);
    // A pushSize of 0 means that the pass has no push constants, as with idle and
    // outputCountClear.
    if (pushSize > 0) builder_.addPushConstant({0, 0, 0, pushSize, stage});
    // List order decides the set order that the shaders see: in {&compare, &changes}, compare
    // comes first and changes second.
    for (const DescriptorSetDescBuilder* set : sets) builder_.addDescriptorSet(set->description);
    builder_.end();
  }
  std::unique_ptr<RenderPipelineLayout> layout() const {
    return askTwice("pipeline layout of a fixed pass", [&] { return device_->createPipelineLayout(builder_.description); });
  }

  std::unique_ptr<RenderPipeline> compute(const RenderPipelineLayout* layout, const RenderShader* shader) const {
    RenderComputePipelineSpec spec;
    spec.pipelineLayout = layout;
    spec.computeShader = shader;
    return askTwice("compute pipeline of a fixed pass", [&] { return device_->createComputePipeline(spec); });
  }
  // The references lead to members of FixedPipelineSet, so assigning through them stores the
  // results there. An entry is only meant to live for the computePasses call it is passed to.
  struct ComputeMembers {
    const ShaderBlob& blob;
    std::unique_ptr<RenderPipeline>& pipeline;
    std::unique_ptr<RenderPipelineLayout>& layout;
  };
  // Compute passes sharing one description: a layout each, then the pipelines.
  void computePasses(std::initializer_list<const DescriptorSetDescBuilder*> sets, std::uint32_t pushSize,
                     std::initializer_list<ComputeMembers> passes) {
    describe(sets, pushSize, kCompute);
    for (const ComputeMembers& p : passes) p.layout = layout();
    // Each pipeline is paired with the layout made for the same entry, and its shader lives for
    // one turn of the loop. With three entries sharing a description this gives three layouts,
    // three shaders and three pipelines.
    for (const ComputeMembers& p : passes) {
      auto s = shader(p.blob);
      p.pipeline = compute(p.layout.get(), s.get());
    }
  }

  std::unique_ptr<RenderPipeline> graphics(const RenderGraphicsPipelineSpec& spec) const {
    return askTwice("graphics pipeline of a fixed pass", [&] { return device_->createGraphicsPipeline(spec); });
  }

 private:
  RenderDevice* device_;
  RenderShaderFormat format_;
  PipelineLayoutDescBuilder builder_;
};

// The state every fixed graphics pass shares: the full-screen triangle, one
// colour target, no blending, no culling, depth and stencil off.
RenderGraphicsPipelineSpec graphicsSpec(const RenderPipelineLayout* layout, const RenderShader* vertexShader,
                                        const RenderShader* pixelShader, RenderFormat colorFormat,
                                        const RenderMultisampling& multisampling = {}) {
  // The spec holds plain pointers, so the layout and both shaders must outlive the graphics() call
  // that consumes it. Leaving out the last argument gives default multisampling.
  RenderGraphicsPipelineSpec spec;
  spec.pipelineLayout = layout;
  spec.vertexShader = vertexShader;
  spec.pixelShader = pixelShader;
  spec.depthClipEnabled = false;
  spec.depthEnabled = false;
  spec.depthWriteEnabled = false;
  spec.stencilEnabled = false;
  spec.multisampling = multisampling;
  spec.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
  spec.cullMode = RenderCullMode::NONE;
  spec.frontFace = RenderFrontFace::CLOCKWISE;
  spec.renderTargetCount = 1;
  spec.renderTargetFormat[0] = colorFormat;
  spec.renderTargetBlend[0] = RenderBlendSpec{};
  return spec;
}

// Passes that write SV_Depth: every fragment lands, whatever the target held.
RenderGraphicsPipelineSpec withDepthWrites(RenderGraphicsPipelineSpec spec) {
  // The depth test has to be on for depth writes to happen in both D3D12 and Vulkan, so it is
  // enabled with a comparison that passes every fragment. The colour target set by graphicsSpec
  // stays declared.
  spec.depthEnabled = true;
  spec.depthWriteEnabled = true;
  spec.depthFunction = RenderComparisonFunction::ALWAYS;
  spec.depthTargetFormat = depthBufferFormat();
  return spec;
}

}  // namespace

// Only the two flags are recorded here. No device object exists until the creation functions run.
FixedPipelineSet::FixedPipelineSet(bool usesHDR, bool hardwareResolve)
    : usesHDR(usesHDR), hardwareResolve(hardwareResolve) {}

void FixedPipelineSet::createPipelines(RenderInterface* renderInterface, RenderDevice* device) {
  PassFactory f(renderInterface, device);
  auto vertexShader = f.shader(shaders::fullScreenVertex);
  // The samplers must exist before the video output sets below take pointers to them, and before
  // any raster layout borrows these two sets.
  createRendererSamplerSets(device, linearSamplers, nearestSamplers);
  const RenderFormat colorFormat = colorBufferFormat(usesHDR);

  // The descriptor set objects in this function are built without a device and are used for their
  // descriptions alone, so they can be locals.
  const TextureToImageDescriptorSet textureToImage;
  f.computePasses({&textureToImage}, 24, {{shaders::boxFilter, boxFilterPipeline, boxFilterLayout}});
  // Bloom reads the same set as the box filter but pushes 20 bytes rather than 24, so it needs a
  // description of its own and cannot join the call above.
  f.computePasses({&textureToImage}, 20, {{shaders::bloom, bloomPipeline, bloomLayout}});
  // With neither sets nor push constants, this pass gets an empty layout.
  f.computePasses({}, 0, {{shaders::idle, idlePipeline, idleLayout}});
  const OutputCountDescriptorSet outputCount;
  f.computePasses({&outputCount}, 0, {{shaders::outputCountClear, outputCountClearPipeline, outputCountClearLayout}});

  const FramebufferCompareDescriptorSet compare;
  const FramebufferChangesWriteDescriptorSet changes;
  // Both passes are described with both sets and 36 bytes, so a caller can supply them in the same
  // way.
  f.computePasses({&compare, &changes}, 36,
                  {{shaders::framebufferCompare, framebufferComparePipeline, framebufferCompareLayout},
                   {shaders::framebufferChangesFromNew, framebufferChangesFromNewPipeline,
                    framebufferChangesFromNewLayout}});

  const FramebufferReinterpretDescriptorSet reinterpret;
  f.computePasses({&reinterpret}, 52,
                  {{shaders::framebufferReinterpret, framebufferReinterpretPipeline, framebufferReinterpretLayout}});

  const FramebufferWriteBufferDescriptorSet writeBuffer;
  const FramebufferWriteTextureDescriptorSet writeTexture;
  // All three write passes share one description, and the MS variant is built here as well because
  // its creation does not depend on a sample count.
  f.computePasses({&writeBuffer, &writeTexture}, 36,
                  {{shaders::framebufferWriteColor, framebufferWriteColorPipeline, framebufferWriteColorLayout},
                   {shaders::framebufferWriteDepth, framebufferWriteDepthPipeline, framebufferWriteDepthLayout},
                   {shaders::framebufferWriteDepthMS, framebufferWriteDepthMSPipeline, framebufferWriteDepthMSLayout}});

  const RSPModifyDescriptorSet modify;
  f.computePasses({&modify}, 4, {{shaders::rspModify, rspModifyPipeline, rspModifyLayout}});
  const RSPProcessDescriptorSet process;
  f.computePasses({&process}, 16, {{shaders::rspProcess, rspProcessPipeline, rspProcessLayout}});
  const RSPWorldDescriptorSet world;
  f.computePasses({&world}, 16, {{shaders::rspWorld, rspWorldPipeline, rspWorldLayout}});

  {
    const TextureCopyDescriptorSet copy;
    // The push constants of the graphics passes are visible to the pixel stage only; the
    // full-screen vertex shader is given none.
    f.describe({&copy}, 16, kPixel);
    textureCopyLayout = f.layout();
    auto pixelShader = f.shader(shaders::textureCopy);
    // The target format comes from usesHDR, so this pipeline can only draw into colour targets
    // made with the same setting.
    textureCopyPipeline =
        f.graphics(graphicsSpec(textureCopyLayout.get(), vertexShader.get(), pixelShader.get(), colorFormat));
  }

  const TextureDecodeDescriptorSet decode;
  f.computePasses({&decode}, 32, {{shaders::textureDecode, textureDecodePipeline, textureDecodeLayout}});

  {
    // One shader serves both the nearest and the linear pipeline. What separates them is the
    // sampler in the layout, not the code.
    auto viShader = f.shader(shaders::videoInterface);
    auto pixelScalingShader = f.shader(shaders::videoInterfacePixelScaling);
    // The first sampler filters the frame and differs between the two sets; the second is the
    // linear clamped one in both.
    const VideoOutputDescriptorSet nearestOutput(nearestSamplers.borderBorder.get(), linearSamplers.clampClamp.get());
    const VideoOutputDescriptorSet linearOutput(linearSamplers.borderBorder.get(), linearSamplers.clampClamp.get());
    // These three pipelines draw in this format instead of colorFormat, so usesHDR does not affect
    // them.
    constexpr RenderFormat kSwapChainFormat = RenderFormat::B8G8R8A8_UNORM;
    f.describe({&nearestOutput}, 36, kPixel);
    videoInterfaceNearestLayout = f.layout();
    videoInterfaceNearestPipeline = f.graphics(
        graphicsSpec(videoInterfaceNearestLayout.get(), vertexShader.get(), viShader.get(), kSwapChainFormat));
    // Describing again replaces the nearest description, so both layouts created after this line
    // carry the linear samplers. Pixel scaling thus always filters linearly, and moving its
    // layout() call above this line would change that.
    f.describe({&linearOutput}, 36, kPixel);
    videoInterfaceLinearLayout = f.layout();
    videoInterfacePixelScalingLayout = f.layout();
    videoInterfaceLinearPipeline = f.graphics(
        graphicsSpec(videoInterfaceLinearLayout.get(), vertexShader.get(), viShader.get(), kSwapChainFormat));
    videoInterfacePixelScalingPipeline = f.graphics(graphicsSpec(
        videoInterfacePixelScalingLayout.get(), vertexShader.get(), pixelScalingShader.get(), kSwapChainFormat));
  }
}

// Needs nothing that createPipelines made, as it creates its own vertex shader. Assigning the
// members destroys the objects they held, so the device must no longer be using them when this
// runs again.
void FixedPipelineSet::createMultisamplePipelines(RenderInterface* renderInterface, RenderDevice* device,
                                                  const RenderMultisampling& multisampling) {
  PassFactory f(renderInterface, device);
  auto vertexShader = f.shader(shaders::fullScreenVertex);
  const RenderFormat colorFormat = colorBufferFormat(usesHDR);
  // For any other shader format the forms stay null, and the function goes on as if the target
  // were single-sampled.
  const bool knownFormat = f.format() == RenderShaderFormat::DXIL || f.format() == RenderShaderFormat::SPIRV;
  const shaders::MultisampleShaders forms =
      knownFormat ? shaders::multisampleShaders(multisampling.sampleCount) : shaders::MultisampleShaders{};
  // One pointer stands for all three forms. SPIRV with 4 samples gives true; 1 sample, or a count
  // without shaders, gives false.
  const bool multisampled = forms.depthToColor != nullptr;
  // Used for the passes that draw into a single-sampled target whatever `multisampling` says.
  const RenderMultisampling singleSample{};

  {
    const FramebufferChangesReadDescriptorSet changes;
    f.describe({&changes}, 8, kPixel);
    framebufferChangesDrawColorLayout = f.layout();
    framebufferChangesDrawDepthLayout = f.layout();
    auto color = f.shader(shaders::framebufferChangesDrawColor);
    // Written-back changes are drawn straight into the render target, so the pipeline must have
    // that target's sample count.
    framebufferChangesDrawColorPipeline = f.graphics(graphicsSpec(
        framebufferChangesDrawColorLayout.get(), vertexShader.get(), color.get(), colorFormat, multisampling));
    auto depth = f.shader(shaders::framebufferChangesDrawDepth);
    // The same vertex shader and push constants as the colour version, but the result goes to the
    // depth buffer, whose previous contents do not hold any fragment back.
    framebufferChangesDrawDepthPipeline = f.graphics(withDepthWrites(graphicsSpec(
        framebufferChangesDrawDepthLayout.get(), vertexShader.get(), depth.get(), colorFormat, multisampling)));
  }

  {
    // The conversions read the pixel position alone.
    auto positionShader = f.shader(shaders::fullScreenPositionVertex);
    const RenderTargetCopyDescriptorSet copy;
    f.describe({&copy}, 4, kPixel);
    depthToColorLayout = f.layout();
    depthToColorMSLayout = f.layout();
    colorToDepthLayout = f.layout();
    colorToDepthMSLayout = f.layout();
    auto toColor = f.shader(shaders::depthToColor);
    depthToColorPipeline = f.graphics(
        graphicsSpec(depthToColorLayout.get(), positionShader.get(), toColor.get(), colorFormat, singleSample));
    // This test also guards the dereference of forms.depthToColor, which is null when the count
    // has no shaders.
    if (multisampled) {
      auto toColorMS = f.shader(*forms.depthToColor);
      depthToColorMSPipeline = f.graphics(
          graphicsSpec(depthToColorLayout.get(), positionShader.get(), toColorMS.get(), colorFormat, multisampling));
    }
    auto toDepth = f.shader(shaders::colorToDepth);
    colorToDepthPipeline = f.graphics(withDepthWrites(
        graphicsSpec(colorToDepthLayout.get(), positionShader.get(), toDepth.get(), colorFormat, singleSample)));
    // colorToDepth can be dereferenced on the strength of the same flag because multisampleShaders
    // sets its pointers together.
    if (multisampled) {
      auto toDepthMS = f.shader(*forms.colorToDepth);
      colorToDepthMSPipeline = f.graphics(withDepthWrites(
          graphicsSpec(colorToDepthLayout.get(), positionShader.get(), toDepthMS.get(), colorFormat, multisampling)));
    }
  }

  const VertexTestZDescriptorSet testZ;
  const FramebufferParamsDescriptorSet params;
  // Both variants are compute passes and are built whatever the sample count, so the caller can
  // choose between them when it draws.
  f.computePasses({&testZ, &params}, 24,
                  {{shaders::vertexTestZ, vertexTestZPipeline, vertexTestZLayout},
                   {shaders::vertexTestZMS, vertexTestZMSPipeline, vertexTestZMSLayout}});

  // Without a multisampled target there is nothing to resolve, so neither the layout nor the
  // pipeline is created.
  if (multisampled) {
    const TextureCopyDescriptorSet copy;
    f.describe({&copy}, 16, kPixel);
    msaaResolveLayout = f.layout();
    auto resolve = f.shader(*forms.msaaResolve);
    // The resolve reads a multisampled texture but draws into a single-sampled one, hence
    // singleSample and not `multisampling`.
    msaaResolvePipeline =
        f.graphics(graphicsSpec(msaaResolveLayout.get(), vertexShader.get(), resolve.get(), colorFormat, singleSample));
  }
}

// The pointers are borrowed from this set. They end with it, or when a creation function replaces
// the member, so the result must be fetched again after createMultisamplePipelines. A pass that
// was never created, such as msaaResolve at one sample, comes out as null pointers.
FixedPasses FixedPipelineSet::passes() const {
  FixedPasses p;
  p.depthToColor = {depthToColorPipeline.get(), depthToColorLayout.get()};
  p.depthToColorMS = {depthToColorMSPipeline.get(), depthToColorMSLayout.get()};
  p.colorToDepth = {colorToDepthPipeline.get(), colorToDepthLayout.get()};
  p.colorToDepthMS = {colorToDepthMSPipeline.get(), colorToDepthMSLayout.get()};
  p.textureCopy = {textureCopyPipeline.get(), textureCopyLayout.get()};
  p.msaaResolve = {msaaResolvePipeline.get(), msaaResolveLayout.get()};
  p.writeBackColor = {framebufferChangesDrawColorPipeline.get(), framebufferChangesDrawColorLayout.get()};
  p.writeBackDepth = {framebufferChangesDrawDepthPipeline.get(), framebufferChangesDrawDepthLayout.get()};
  p.boxFilter = {boxFilterPipeline.get(), boxFilterLayout.get()};
  p.bloom = {bloomPipeline.get(), bloomLayout.get()};
  p.outputCountClear = {outputCountClearPipeline.get(), outputCountClearLayout.get()};
  p.framebufferCompare = {framebufferComparePipeline.get(), framebufferCompareLayout.get()};
  p.framebufferChangesFromNew = {framebufferChangesFromNewPipeline.get(), framebufferChangesFromNewLayout.get()};
  p.framebufferWriteColor = {framebufferWriteColorPipeline.get(), framebufferWriteColorLayout.get()};
  p.framebufferWriteDepth = {framebufferWriteDepthPipeline.get(), framebufferWriteDepthLayout.get()};
  p.framebufferWriteDepthMS = {framebufferWriteDepthMSPipeline.get(), framebufferWriteDepthMSLayout.get()};
  p.videoInterfaceNearest = {videoInterfaceNearestPipeline.get(), videoInterfaceNearestLayout.get()};
  p.videoInterfaceLinear = {videoInterfaceLinearPipeline.get(), videoInterfaceLinearLayout.get()};
  p.videoInterfacePixelScaling = {videoInterfacePixelScalingPipeline.get(), videoInterfacePixelScalingLayout.get()};
  // The VI filter sampler reads black past the frame; the bloom levels are clamped.
  p.viNearestSampler = nearestSamplers.borderBorder.get();
  p.viLinearSampler = linearSamplers.borderBorder.get();
  p.bloomSampler = linearSamplers.clampClamp.get();
  // This flag is only passed on. The creation functions do not read it, so the msaaResolve
  // pipeline is built for a multisampled target even when the flag is set.
  p.hardwareResolve = hardwareResolve;
  p.usesHDR = usesHDR;
  return p;
}

}  // namespace render
