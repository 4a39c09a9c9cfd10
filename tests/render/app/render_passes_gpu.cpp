// Render-target passes on a real Vulkan device with the validation layer on,
// drawn with test pipelines that have the fixed passes' bindings and push
// constants.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "render/command_worker.h"
#include "render/post_effects.h"
#include "render/render_target.h"
#include "recording_rhi.h"
#include "vulkan_fixture.h"

namespace {

using namespace rhi;
using render::RenderTarget;

using UploadSet = render::FramebufferChangesReadDescriptorSet;

class RenderPassesGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    if (HasFatalFailure()) return;
    worker = std::make_unique<render::CommandWorker>(device.get(), "test", RenderCommandListType::DIRECT);
    vertexShader = shader("fullscreen.vert");
  }
  void TearDown() override {
    keep.clear();
    pipelines.clear();
    layouts.clear();
    shaders.clear();
    vertexShader.reset();
    worker.reset();
    VulkanTest::TearDown();
  }

  const RenderPipelineLayout* layout(const render::DescriptorSetDescBuilder& set, uint32_t pushSize,
                                     RenderShaderStageFlags stage) {
    const RenderPushConstantRange range{0, 0, 0, pushSize, stage};
    RenderPipelineLayoutSpec spec;
    spec.pushConstantRanges = &range;
    spec.pushConstantRangesCount = 1;
    spec.descriptorSetDescs = &set.description;
    spec.descriptorSetDescsCount = 1;
    layouts.push_back(device->createPipelineLayout(spec));
    return layouts.back().get();
  }
  render::FixedPass graphics(const std::string& pixelShader, const render::DescriptorSetDescBuilder& set,
                             uint32_t pushSize, RenderFormat format, uint32_t samples) {
    shaders.push_back(shader(pixelShader));
    RenderGraphicsPipelineSpec spec;
    spec.pipelineLayout = layout(set, pushSize, RenderShaderStageFlag::PIXEL);
    spec.vertexShader = vertexShader.get();
    spec.pixelShader = shaders.back().get();
    spec.multisampling.sampleCount = samples;
    spec.renderTargetCount = 1;
    spec.renderTargetFormat[0] = format;
    pipelines.push_back(device->createGraphicsPipeline(spec));
    return {pipelines.back().get(), spec.pipelineLayout};
  }
  render::FixedPass compute(const std::string& computeShader, const render::DescriptorSetDescBuilder& set,
                            uint32_t pushSize) {
    shaders.push_back(shader(computeShader));
    RenderComputePipelineSpec spec;
    spec.pipelineLayout = layout(set, pushSize, RenderShaderStageFlag::COMPUTE);
    spec.computeShader = shaders.back().get();
    pipelines.push_back(device->createComputePipeline(spec));
    return {pipelines.back().get(), spec.pipelineLayout};
  }

  // A texture filled from `data` (4 bytes a texel) on the worker's list.
  std::unique_ptr<RenderTexture> filledTexture(uint32_t w, uint32_t h, RenderFormat format, const void* data) {
    auto texture = device->createTexture(rhi_test::texture2D(w, h, format));
    auto staging = device->createBuffer(RenderBufferSpec{uint64_t(w) * h * 4, RenderHeapType::UPLOAD, 0, false});
    std::memcpy(staging->mapMemory(), data, size_t(w) * h * 4);
    staging->unmapMemory();
    RenderCommandList* list = worker->commandList.get();
    const RenderTextureBarrier toCopy{texture.get(), RenderTextureLayout::COPY_DEST};
    list->insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                            RenderTextureCopyLocation::PlacedFootprint(staging.get(), format, w, h, 1, w));
    keep.push_back(std::move(staging));
    return texture;
  }
  // Records the copy of an RGBA8 texture into a buffer that read() then maps.
  RenderBuffer* recordReadback(RenderTexture* texture, uint32_t w, uint32_t h,
                               RenderFormat format = RenderFormat::R8G8B8A8_UNORM) {
    keep.push_back(device->createBuffer(RenderBufferSpec{uint64_t(w) * h * 4, RenderHeapType::READBACK, 0, false}));
    RenderCommandList* list = worker->commandList.get();
    const RenderTextureBarrier toCopy{texture, RenderTextureLayout::COPY_SOURCE};
    list->insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(
        RenderTextureCopyLocation::PlacedFootprint(keep.back().get(), format, w, h, 1, w),
        RenderTextureCopyLocation::Subresource(texture));
    return keep.back().get();
  }
  static std::vector<uint8_t> read(RenderBuffer* buffer, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(buffer->mapMemory());
    std::vector<uint8_t> pixels(p, p + bytes);
    buffer->unmapMemory();
    return pixels;
  }

  std::unique_ptr<render::CommandWorker> worker;
  std::unique_ptr<RenderShader> vertexShader;
  std::vector<std::unique_ptr<RenderShader>> shaders;
  std::vector<std::unique_ptr<RenderPipelineLayout>> layouts;
  std::vector<std::unique_ptr<RenderPipeline>> pipelines;
  std::vector<std::unique_ptr<RenderBuffer>> keep;
};

TEST_F(RenderPassesGpu, ClearColorIsOpaqueBlack) {
  RenderTarget target(0x80100000, RenderTarget::kColorUsage, {}, false);
  target.resize(worker.get(), 16, 8);
  RenderBuffer* readback;
  {
    render::CommandWorkerRun run(*worker);
    target.clearColor(worker.get());
    readback = recordReadback(target.getResolvedTexture(), 16, 8);
  }
  const std::vector<uint8_t> pixels = read(readback, 16 * 8 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i + 0], 0) << i / 4;
    ASSERT_EQ(pixels[i + 1], 0) << i / 4;
    ASSERT_EQ(pixels[i + 2], 0) << i / 4;
    ASSERT_EQ(pixels[i + 3], 255) << i / 4;
  }
}

// A 320 x 240 picture drawn at scale 3 into a 4x multisampled target,
// resolved and box-filtered back down by 3 must come out as it went in.
TEST_F(RenderPassesGpu, UploadResolveAndDownsampleGiveThePatternBack) {
  constexpr uint32_t w = 320, h = 240;
  std::vector<uint8_t> pattern(w * h * 4);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &pattern[(y * w + x) * 4];
      p[0] = uint8_t(x * 255 / (w - 1));
      p[1] = uint8_t(y * 255 / (h - 1));
      p[2] = ((x / 16 + y / 16) & 1) ? 255 : 0;
      p[3] = 255;
    }
  }
  const std::vector<uint32_t> allChanged(w * h, 1);
  const UploadSet uploadLayout;
  const render::TextureCopyDescriptorSet copyLayout;
  const render::TextureToImageDescriptorSet boxLayout;
  render::FixedPasses passes;
  passes.writeBackColor = graphics("write_back_color.frag", uploadLayout, 8, RenderFormat::R8G8B8A8_UNORM, 4);
  passes.msaaResolve = graphics("msaa_resolve.frag", copyLayout, 16, RenderFormat::R8G8B8A8_UNORM, 1);
  passes.boxFilter = compute("box_filter.comp", boxLayout, 24);

  for (bool hardwareResolve : {false, true}) {
    SCOPED_TRACE(hardwareResolve ? "hardware resolve" : "shader resolve");
    passes.hardwareResolve = hardwareResolve;
    RenderMultisampling ms;
    ms.sampleCount = 4;
    RenderTarget target(0x80200000, RenderTarget::kColorUsage, ms, false);
    target.resize(worker.get(), 960, 720);
    target.resolutionScale = {3.0f, 3.0f};
    target.downsampleMultiplier = 3;
    render::RDRAMUpload upload;
    auto set = std::make_unique<UploadSet>(device.get());
    RenderBuffer* readback;
    {
      render::CommandWorkerRun run(*worker);
      upload.valueTexture = filledTexture(w, h, RenderFormat::R8G8B8A8_UNORM, pattern.data());
      upload.maskTexture = filledTexture(w, h, RenderFormat::R32_UINT, allChanged.data());
      set->descriptorSet->writeTexture(set->gColor, upload.valueTexture.get(), RenderTextureLayout::SHADER_READ);
      set->descriptorSet->writeTexture(set->gBoolean, upload.maskTexture.get(),
                                       RenderTextureLayout::SHADER_READ);
      upload.readSet = std::move(set);
      target.clearColor(worker.get());
      target.applyRDRAMUpload(worker.get(), upload, w, h, 0, passes);
      target.downsample(worker.get(), passes);
      ASSERT_NE(target.downsampledTexture, nullptr);
      readback = recordReadback(target.downsampledTexture.get(), w, h);
    }
    const std::vector<uint8_t> pixels = read(readback, pattern.size());
    int differing = 0;
    for (size_t i = 0; i < pixels.size(); i++) differing += std::abs(int(pixels[i]) - int(pattern[i])) > 2 ? 1 : 0;
    EXPECT_EQ(differing, 0) << "first pixel " << int(pixels[0]) << "," << int(pixels[1]) << "," << int(pixels[2]);
  }
}


// A 320 x 240 frame through the bloom chain and the VI output pass into a
// 640 x 360 image: pillarboxed at 80 pixels a side, bloom adding to the colour.
TEST_F(RenderPassesGpu, VideoOutputIsPillarboxedWithBloomForEveryFilter) {
  constexpr uint32_t fw = 320, fh = 240, ow = 640, oh = 360;
  RenderSamplerSpec nearestSpec;
  nearestSpec.minFilter = nearestSpec.magFilter = RenderFilter::NEAREST;
  nearestSpec.addressU = nearestSpec.addressV = nearestSpec.addressW = RenderTextureAddressMode::CLAMP;
  RenderSamplerSpec linearSpec = nearestSpec;
  linearSpec.minFilter = linearSpec.magFilter = RenderFilter::LINEAR;
  auto nearest = device->createSampler(nearestSpec);
  auto linear = device->createSampler(linearSpec);
  auto bloomSampler = device->createSampler(linearSpec);
  const render::VideoOutputDescriptorSet nearestLayout(nearest.get(), bloomSampler.get());
  const render::VideoOutputDescriptorSet linearLayout(linear.get(), bloomSampler.get());
  const render::TextureToImageDescriptorSet bloomLayout;
  render::FixedPasses passes;
  passes.bloom = compute("bloom.comp", bloomLayout, 20);
  passes.videoInterfaceNearest = graphics("vi_output.frag", nearestLayout, 36, RenderFormat::B8G8R8A8_UNORM, 1);
  passes.videoInterfaceLinear = graphics("vi_output.frag", linearLayout, 36, RenderFormat::B8G8R8A8_UNORM, 1);
  passes.videoInterfacePixelScaling = graphics("vi_output.frag", linearLayout, 36, RenderFormat::B8G8R8A8_UNORM, 1);
  passes.viNearestSampler = nearest.get();
  passes.viLinearSampler = linear.get();
  passes.bloomSampler = bloomSampler.get();

  std::vector<uint8_t> frameColor(fw * fh * 4);
  for (size_t i = 0; i < frameColor.size(); i += 4) {
    frameColor[i] = 100, frameColor[i + 1] = 50, frameColor[i + 2] = 25, frameColor[i + 3] = 255;
  }
  auto output = device->createTexture(rhi_test::texture2D(ow, oh, RenderFormat::B8G8R8A8_UNORM,
                                                          RenderTextureFlag::RENDER_TARGET));
  const RenderTexture* attachments[] = {output.get()};
  RenderFramebufferSpec framebufferSpec;
  framebufferSpec.colorAttachments = attachments;
  framebufferSpec.colorAttachmentsCount = 1;
  auto framebuffer = device->createFramebuffer(framebufferSpec);
  recording_rhi::SizedSwapChain swapChain(ow, oh);

  render::VIRegisters registers;
  registers.status = 2;
  registers.width = fw;
  registers.vStart = (37u << 16) | 511u;
  registers.yScale = 0x400;
  ASSERT_EQ(registers.outputSize(), (render::VIRegisters::Size{fw, fh}));

  struct Case {
    render::UserConfiguration::Filtering filtering;
    int32_t bloomMode;
    int red;  // 100 plus 0.6 of the bloom's 100 when bloom is on
  };
  using Filtering = render::UserConfiguration::Filtering;
  const Case cases[] = {{Filtering::Nearest, 1, 160},
                        {Filtering::Linear, 1, 160},
                        {Filtering::AntiAliasedPixelScaling, 1, 160},
                        {Filtering::Linear, 0, 100}};
  std::unique_ptr<RenderTexture> frame;
  {
    render::CommandWorkerRun run(*worker);
    frame = filledTexture(fw, fh, RenderFormat::R8G8B8A8_UNORM, frameColor.data());
  }
  render::PostEffects effects;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << int(c.filtering) << " bloom " << c.bloomMode);
    render::setBloomMode(c.bloomMode);
    render::VideoOutputParams params;
    params.device = device.get();
    params.commandList = worker->commandList.get();
    params.frameTexture = frame.get();
    params.swapChain = &swapChain;
    params.passes = &passes;
    params.textureWidth = fw;
    params.textureHeight = fh;
    params.filtering = c.filtering;
    params.viRegisters = registers;
    RenderBuffer* readback;
    {
      render::CommandWorkerRun run(*worker);
      RenderCommandList* list = worker->commandList.get();
      effects.applyBloom(params);
      const RenderTextureBarrier barriers[] = {{output.get(), RenderTextureLayout::COLOR_WRITE},
                                               {frame.get(), RenderTextureLayout::SHADER_READ}};
      list->insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
      list->bindFramebuffer(framebuffer.get());
      list->clearColorAttachment(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
      effects.drawVideoOutput(params);
      readback = recordReadback(output.get(), ow, oh, RenderFormat::B8G8R8A8_UNORM);
    }
    const std::vector<uint8_t> pixels = read(readback, ow * oh * 4);
    auto red = [&](uint32_t x, uint32_t y) { return int(pixels[(y * ow + x) * 4 + 2]); };
    auto blue = [&](uint32_t x, uint32_t y) { return int(pixels[(y * ow + x) * 4 + 0]); };
    for (uint32_t y : {0u, 180u, 359u}) {
      EXPECT_EQ(red(79, y), 0) << "left bar, row " << y;
      EXPECT_EQ(red(560, y), 0) << "right bar, row " << y;
      EXPECT_NEAR(red(80, y), c.red, 2) << "first image column, row " << y;
      EXPECT_NEAR(red(559, y), c.red, 2) << "last image column, row " << y;
    }
    EXPECT_NEAR(red(320, 180), c.red, 2);
    EXPECT_NEAR(blue(320, 180), c.red / 4, 2);
  }
  render::setBloomMode(0);
}

}  // namespace
