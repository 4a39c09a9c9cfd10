#include "render/fixed_pipeline_set.h"

#include <initializer_list>

#include "render/fixed_descriptor_sets.h"
#include "render/fixed_graphics_shaders.h"
#include "render/pipeline_layout_builder.h"

namespace render {

namespace shaders {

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

  std::unique_ptr<RenderShader> shader(const ShaderBlob& blob) const {
    return device_->createShader(blob.bytes(format_), blob.size(format_), blob.entryPoint, format_);
  }

  // Describes a layout; each layout() call after it creates one from that description.
  void describe(std::initializer_list<const DescriptorSetDescBuilder*> sets, std::uint32_t pushSize,
                RenderShaderStageFlags stage) {
    builder_.reset(false, false);
    if (pushSize > 0) builder_.addPushConstant({0, 0, 0, pushSize, stage});
    for (const DescriptorSetDescBuilder* set : sets) builder_.addDescriptorSet(set->description);
    builder_.end();
  }
  std::unique_ptr<RenderPipelineLayout> layout() const { return device_->createPipelineLayout(builder_.description); }

  std::unique_ptr<RenderPipeline> compute(const RenderPipelineLayout* layout, const RenderShader* shader) const {
    RenderComputePipelineSpec spec;
    spec.pipelineLayout = layout;
    spec.computeShader = shader;
    return device_->createComputePipeline(spec);
  }
  // A compute pass with a layout of its own.
  void computePass(const ShaderBlob& blob, std::initializer_list<const DescriptorSetDescBuilder*> sets,
                   std::uint32_t pushSize, std::unique_ptr<RenderPipeline>& pipeline,
                   std::unique_ptr<RenderPipelineLayout>& layoutMember) {
    describe(sets, pushSize, kCompute);
    layoutMember = layout();
    auto s = shader(blob);
    pipeline = compute(layoutMember.get(), s.get());
  }

  std::unique_ptr<RenderPipeline> graphics(const RenderGraphicsPipelineSpec& spec) const {
    return device_->createGraphicsPipeline(spec);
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
  spec.depthEnabled = true;
  spec.depthWriteEnabled = true;
  spec.depthFunction = RenderComparisonFunction::ALWAYS;
  spec.depthTargetFormat = depthBufferFormat();
  return spec;
}

}  // namespace

FixedPipelineSet::FixedPipelineSet(bool usesHDR, bool hardwareResolve)
    : usesHDR(usesHDR), hardwareResolve(hardwareResolve) {}

void FixedPipelineSet::createPipelines(RenderInterface* renderInterface, RenderDevice* device) {
  PassFactory f(renderInterface, device);
  auto vertexShader = f.shader(shaders::fullScreenVertex);
  createSamplerSet(device, nearestSamplers, RenderFilter::NEAREST, false);
  createSamplerSet(device, linearSamplers, RenderFilter::LINEAR, true);
  const RenderFormat colorFormat = colorBufferFormat(usesHDR);

  const TextureToImageDescriptorSet textureToImage;
  f.computePass(shaders::boxFilter, {&textureToImage}, 24, boxFilterPipeline, boxFilterLayout);
  f.computePass(shaders::bloom, {&textureToImage}, 20, bloomPipeline, bloomLayout);
  f.computePass(shaders::idle, {}, 0, idlePipeline, idleLayout);
  const OutputCountDescriptorSet outputCount;
  f.computePass(shaders::outputCountClear, {&outputCount}, 0, outputCountClearPipeline, outputCountClearLayout);

  {
    const FramebufferCompareDescriptorSet compare;
    const FramebufferChangesWriteDescriptorSet changes;
    f.describe({&compare, &changes}, 36, kCompute);
    framebufferCompareLayout = f.layout();
    framebufferChangesFromNewLayout = f.layout();
    auto compareShader = f.shader(shaders::framebufferCompare);
    framebufferComparePipeline = f.compute(framebufferCompareLayout.get(), compareShader.get());
    auto fromNewShader = f.shader(shaders::framebufferChangesFromNew);
    framebufferChangesFromNewPipeline = f.compute(framebufferChangesFromNewLayout.get(), fromNewShader.get());
  }

  const FramebufferReinterpretDescriptorSet reinterpret;
  f.computePass(shaders::framebufferReinterpret, {&reinterpret}, 52, framebufferReinterpretPipeline,
                framebufferReinterpretLayout);

  {
    const FramebufferWriteBufferDescriptorSet buffer;
    const FramebufferWriteTextureDescriptorSet texture;
    f.describe({&buffer, &texture}, 36, kCompute);
    framebufferWriteColorLayout = f.layout();
    framebufferWriteDepthLayout = f.layout();
    framebufferWriteDepthMSLayout = f.layout();
    auto color = f.shader(shaders::framebufferWriteColor);
    framebufferWriteColorPipeline = f.compute(framebufferWriteColorLayout.get(), color.get());
    auto depth = f.shader(shaders::framebufferWriteDepth);
    framebufferWriteDepthPipeline = f.compute(framebufferWriteDepthLayout.get(), depth.get());
    auto depthMS = f.shader(shaders::framebufferWriteDepthMS);
    framebufferWriteDepthMSPipeline = f.compute(framebufferWriteDepthMSLayout.get(), depthMS.get());
  }

  const RSPModifyDescriptorSet modify;
  f.computePass(shaders::rspModify, {&modify}, 4, rspModifyPipeline, rspModifyLayout);
  const RSPProcessDescriptorSet process;
  f.computePass(shaders::rspProcess, {&process}, 16, rspProcessPipeline, rspProcessLayout);
  const RSPWorldDescriptorSet world;
  f.computePass(shaders::rspWorld, {&world}, 16, rspWorldPipeline, rspWorldLayout);

  {
    const TextureCopyDescriptorSet copy;
    f.describe({&copy}, 16, kPixel);
    textureCopyLayout = f.layout();
    auto pixelShader = f.shader(shaders::textureCopy);
    textureCopyPipeline =
        f.graphics(graphicsSpec(textureCopyLayout.get(), vertexShader.get(), pixelShader.get(), colorFormat));
  }

  const TextureDecodeDescriptorSet decode;
  f.computePass(shaders::textureDecode, {&decode}, 32, textureDecodePipeline, textureDecodeLayout);

  {
    auto viShader = f.shader(shaders::videoInterface);
    auto pixelScalingShader = f.shader(shaders::videoInterfacePixelScaling);
    const VideoOutputDescriptorSet nearestOutput(nearestSamplers.borderBorder.get(), linearSamplers.clampClamp.get());
    const VideoOutputDescriptorSet linearOutput(linearSamplers.borderBorder.get(), linearSamplers.clampClamp.get());
    constexpr RenderFormat kSwapChainFormat = RenderFormat::B8G8R8A8_UNORM;
    f.describe({&nearestOutput}, 36, kPixel);
    videoInterfaceNearestLayout = f.layout();
    videoInterfaceNearestPipeline = f.graphics(
        graphicsSpec(videoInterfaceNearestLayout.get(), vertexShader.get(), viShader.get(), kSwapChainFormat));
    f.describe({&linearOutput}, 36, kPixel);
    videoInterfaceLinearLayout = f.layout();
    videoInterfacePixelScalingLayout = f.layout();
    videoInterfaceLinearPipeline = f.graphics(
        graphicsSpec(videoInterfaceLinearLayout.get(), vertexShader.get(), viShader.get(), kSwapChainFormat));
    videoInterfacePixelScalingPipeline = f.graphics(graphicsSpec(
        videoInterfacePixelScalingLayout.get(), vertexShader.get(), pixelScalingShader.get(), kSwapChainFormat));
  }
}

void FixedPipelineSet::createMultisamplePipelines(RenderInterface* renderInterface, RenderDevice* device,
                                                  const RenderMultisampling& multisampling) {
  PassFactory f(renderInterface, device);
  auto vertexShader = f.shader(shaders::fullScreenVertex);
  const RenderFormat colorFormat = colorBufferFormat(usesHDR);
  const bool knownFormat = f.format() == RenderShaderFormat::DXIL || f.format() == RenderShaderFormat::SPIRV;
  const shaders::MultisampleShaders forms =
      knownFormat ? shaders::multisampleShaders(multisampling.sampleCount) : shaders::MultisampleShaders{};
  const bool multisampled = forms.depthToColor != nullptr;
  const RenderMultisampling singleSample{};

  {
    const FramebufferChangesReadDescriptorSet changes;
    f.describe({&changes}, 8, kPixel);
    framebufferChangesDrawColorLayout = f.layout();
    framebufferChangesDrawDepthLayout = f.layout();
    auto color = f.shader(shaders::framebufferChangesDrawColor);
    framebufferChangesDrawColorPipeline = f.graphics(graphicsSpec(
        framebufferChangesDrawColorLayout.get(), vertexShader.get(), color.get(), colorFormat, multisampling));
    auto depth = f.shader(shaders::framebufferChangesDrawDepth);
    framebufferChangesDrawDepthPipeline = f.graphics(withDepthWrites(graphicsSpec(
        framebufferChangesDrawDepthLayout.get(), vertexShader.get(), depth.get(), colorFormat, multisampling)));
  }

  {
    const RenderTargetCopyDescriptorSet copy;
    f.describe({&copy}, 4, kPixel);
    depthToColorLayout = f.layout();
    depthToColorMSLayout = f.layout();
    colorToDepthLayout = f.layout();
    colorToDepthMSLayout = f.layout();
    auto toColor = f.shader(shaders::depthToColor);
    depthToColorPipeline =
        f.graphics(graphicsSpec(depthToColorLayout.get(), vertexShader.get(), toColor.get(), colorFormat, singleSample));
    if (multisampled) {
      auto toColorMS = f.shader(*forms.depthToColor);
      depthToColorMSPipeline = f.graphics(
          graphicsSpec(depthToColorLayout.get(), vertexShader.get(), toColorMS.get(), colorFormat, multisampling));
    }
    auto toDepth = f.shader(shaders::colorToDepth);
    colorToDepthPipeline = f.graphics(withDepthWrites(
        graphicsSpec(colorToDepthLayout.get(), vertexShader.get(), toDepth.get(), colorFormat, singleSample)));
    if (multisampled) {
      auto toDepthMS = f.shader(*forms.colorToDepth);
      colorToDepthMSPipeline = f.graphics(withDepthWrites(
          graphicsSpec(colorToDepthLayout.get(), vertexShader.get(), toDepthMS.get(), colorFormat, multisampling)));
    }
  }

  {
    const VertexTestZDescriptorSet testZ;
    const FramebufferParamsDescriptorSet params;
    f.describe({&testZ, &params}, 24, kCompute);
    vertexTestZLayout = f.layout();
    vertexTestZMSLayout = f.layout();
    auto single = f.shader(shaders::vertexTestZ);
    vertexTestZPipeline = f.compute(vertexTestZLayout.get(), single.get());
    auto ms = f.shader(shaders::vertexTestZMS);
    vertexTestZMSPipeline = f.compute(vertexTestZMSLayout.get(), ms.get());
  }

  if (multisampled) {
    const TextureCopyDescriptorSet copy;
    f.describe({&copy}, 16, kPixel);
    msaaResolveLayout = f.layout();
    auto resolve = f.shader(*forms.msaaResolve);
    msaaResolvePipeline =
        f.graphics(graphicsSpec(msaaResolveLayout.get(), vertexShader.get(), resolve.get(), colorFormat, singleSample));
  }
}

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
  p.hardwareResolve = hardwareResolve;
  p.usesHDR = usesHDR;
  return p;
}

}  // namespace render
