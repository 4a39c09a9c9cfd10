// Render targets recorded through a fake device: sizes, the pass each
// operation binds, where it draws, and what it must leave alone.
#include "render/render_target.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kit/counting_new.h"
#include "fake_passes.h"
#include "recording_rhi.h"

namespace {

using recording_rhi::Op;
using render::RenderTarget;
using rhi::RenderTextureLayout;

rhi::RenderMultisampling samples(uint32_t count) {
  rhi::RenderMultisampling ms;
  ms.sampleCount = count;
  return ms;
}

TEST(RenderTargetSizes, ComputeScaledSize) {
  struct Case {
    uint32_t w, h;
    render::Float2 scale;
    uint32_t width, height;
    int32_t misalignment;
  };
  const Case cases[] = {
      {320, 240, {2.0f, 2.0f}, 640, 480, 0},
      {320, 240, {2.5f, 3.0f}, 800, 720, 1},
      {320, 240, {4.0f, 3.0f}, 1280, 720, 2},
      {320, 240, {0.001f, 0.001f}, 1, 1, 0},         // below 2 becomes 1
      {10000, 10000, {2.0f, 2.0f}, 16384, 16384, 0},  // above the limit is clamped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " at " << c.scale.x << ", " << c.scale.y);
    uint32_t width = 0, height = 0;
    int32_t misalignment = -1;
    RenderTarget::computeScaledSize(c.w, c.h, c.scale, width, height, misalignment);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(misalignment, c.misalignment);
  }
}

TEST(RenderTargetSizes, AlignScaleToEvenWidth) {
  render::Float2 scale{2.6666667f, 3.0f};
  const render::Float2 result = RenderTarget::alignScaleToEvenWidth(320, scale);
  EXPECT_FLOAT_EQ(scale.x, 2.66875f);
  EXPECT_EQ(std::lround(scale.x * 320.0f), 854);
  EXPECT_EQ(result, scale);
  EXPECT_EQ(scale.y, 3.0f);
  render::Float2 even{2.0f, 2.0f};
  RenderTarget::alignScaleToEvenWidth(320, even);
  EXPECT_EQ(even.x, 2.0f);
}

class RenderTargetRecording : public testing::Test {
 protected:
  RenderTargetRecording() : worker(&device, "test", rhi::RenderCommandListType::DIRECT) {
    list = static_cast<recording_rhi::RecordingCommandList*>(worker.commandList.get());
  }

  const recording_rhi::FakeTexture& fake(const rhi::RenderTexture* texture) {
    return static_cast<const recording_rhi::FakeTexture&>(*texture);
  }
  const recording_rhi::FakeFramebuffer& fake(const rhi::RenderFramebuffer* framebuffer) {
    return static_cast<const recording_rhi::FakeFramebuffer&>(*framebuffer);
  }
  // A colour upload of the test's own making, with both textures.
  render::RDRAMUpload upload(bool depth) {
    render::RDRAMUpload u;
    u.isDepth = depth ? 1 : 0;
    u.valueTexture = device.createTexture({});
    u.maskTexture = device.createTexture({});
    u.readSet = std::make_unique<render::FramebufferChangesReadDescriptorSet>(&device);
    return u;
  }
  bool bound(const render::FixedPass& pass) {
    const recording_rhi::Call* p = list->last(Op::BindPipeline);
    return p != nullptr && p->object == pass.pipeline;
  }

  recording_rhi::RecordingDevice device;
  render::CommandWorker worker;
  recording_rhi::RecordingCommandList* list;
  fake_passes::Passes passes;
};

TEST_F(RenderTargetRecording, ResizeOnlyGrows) {
  RenderTarget target(0x100000, RenderTarget::kColorUsage, samples(1), false);
  EXPECT_TRUE(target.isEmpty());
  EXPECT_TRUE(target.resize(&worker, 100, 50));
  EXPECT_EQ(target.width, 100u);
  EXPECT_EQ(target.height, 50u);
  EXPECT_EQ(target.textureGeneration, 1u);
  EXPECT_EQ(fake(target.texture.get()).name, "Render Target Color #1048576");
  EXPECT_EQ(fake(target.texture.get()).spec.format, rhi::RenderFormat::R8G8B8A8_UNORM);
  EXPECT_TRUE(target.resize(&worker, 80, 60));
  EXPECT_EQ(target.width, 100u);
  EXPECT_EQ(target.height, 60u);
  EXPECT_EQ(fake(target.texture.get()).spec.width, 100u);
  EXPECT_EQ(fake(target.texture.get()).spec.height, 60u);
  const uint32_t made = device.textureCount;
  EXPECT_FALSE(target.resize(&worker, 100, 60));
  EXPECT_EQ(device.textureCount, made);
  EXPECT_EQ(target.textureGeneration, 2u);
}

TEST_F(RenderTargetRecording, DepthTargetIsD32WithItsClearValue) {
  RenderTarget target(64, RenderTarget::kDepthUsage, samples(4), true);
  target.resize(&worker, 32, 16);
  const auto& texture = fake(target.texture.get());
  EXPECT_EQ(texture.spec.format, rhi::RenderFormat::D32_FLOAT);
  EXPECT_EQ(texture.spec.flags, rhi::RenderTextureFlag::DEPTH_TARGET);
  EXPECT_TRUE(texture.hadClearValue);
  EXPECT_EQ(texture.clearValue.depth.depth, 1.0f);
  EXPECT_EQ(texture.name, "Render Target Depth #64");
  EXPECT_EQ(target.resolvedTexture, nullptr);  // depth is never resolved
}

TEST_F(RenderTargetRecording, SingleSampleTargetHasNoResolvedTexture) {
  RenderTarget target(0, RenderTarget::kColorUsage, samples(1), false);
  target.resize(&worker, 64, 32);
  EXPECT_EQ(target.resolvedTexture, nullptr);
  EXPECT_EQ(target.getResolvedTexture(), target.texture.get());
  EXPECT_EQ(target.getResolvedTextureView(), target.textureView.get());

  target.markResolvePending();
  target.resolve(&worker, passes.set);
  EXPECT_EQ(list->count, 0u);

  render::TextureCopyDescriptorSet set(&device);
  target.drawTextureCopy(&worker, set, 4, 8, 16, 12, passes.set);
  ASSERT_NE(target.framebuffer, nullptr);
  EXPECT_EQ(target.resolvedFramebuffer, nullptr);
  EXPECT_EQ(list->first(Op::BindFramebuffer)->object, target.framebuffer.get());
  EXPECT_EQ(fake(target.framebuffer.get()).colors.at(0), target.texture.get());
  EXPECT_TRUE(bound(passes.set.textureCopy));
  const auto* push = list->first(Op::PushGraphics);
  EXPECT_EQ(push->pushed<float>(0), 4.0f);
  EXPECT_EQ(push->pushed<float>(12), 12.0f);
  const auto* scissor = list->first(Op::Scissor);
  EXPECT_EQ(scissor->rect.right, 20);
  EXPECT_EQ(scissor->rect.bottom, 20);
  EXPECT_EQ(list->first(Op::Draw)->counts[0], 3u);
}

TEST_F(RenderTargetRecording, MultisampledResolveTakesTheSwitchedPathOnce) {
  for (bool hardware : {true, false}) {
    SCOPED_TRACE(hardware ? "hardware" : "shader");
    fake_passes::Passes p(hardware);
    RenderTarget target(0, RenderTarget::kColorUsage, samples(4), false);
    target.resize(&worker, 64, 32);
    ASSERT_NE(target.resolvedTexture, nullptr);
    EXPECT_EQ(fake(target.resolvedTexture.get()).spec.multisampling.sampleCount, 1u);
    EXPECT_EQ(fake(target.texture.get()).spec.multisampling.sampleCount, 4u);
    list->clear();
    target.markResolvePending();
    target.resolve(&worker, p.set);
    if (hardware) {
      const auto* resolve = list->first(Op::ResolveWhole);
      ASSERT_NE(resolve, nullptr);
      EXPECT_EQ(resolve->object, target.resolvedTexture.get());
      EXPECT_EQ(resolve->source, target.texture.get());
      EXPECT_EQ(list->first(Op::Barriers)->stages, rhi::RenderBarrierStage::COPY);
    } else {
      EXPECT_EQ(list->countOf(Op::ResolveWhole), 0u);
      EXPECT_EQ(list->first(Op::BindPipeline)->object, p.set.msaaResolve.pipeline);
      EXPECT_EQ(list->first(Op::BindFramebuffer)->object, target.resolvedFramebuffer.get());
      const auto& set = static_cast<recording_rhi::FakeDescriptorSet&>(*target.textureCopySet->descriptorSet);
      EXPECT_EQ(set.writes[target.textureCopySet->gInput].texture, target.texture.get());
    }
    EXPECT_FALSE(target.resolvePending);
    list->clear();
    target.resolve(&worker, p.set);
    EXPECT_EQ(list->count, 0u) << "nothing changed since the last resolve";
  }
}

TEST_F(RenderTargetRecording, ClearDepthMakesTheDummyBeforeTheFramebuffer) {
  RenderTarget target(0, RenderTarget::kDepthUsage, samples(1), false);
  target.resize(&worker, 40, 30);
  device.made.clear();
  target.clearDepth(&worker);
  using Made = recording_rhi::RecordingDevice::Made;
  ASSERT_EQ(device.made, (std::vector<Made>{Made::Texture, Made::Framebuffer}));
  const auto& framebuffer = fake(target.framebuffer.get());
  EXPECT_EQ(framebuffer.colors.at(0), target.dummyTexture.get());
  EXPECT_EQ(framebuffer.depth, target.texture.get());
  EXPECT_EQ(fake(target.dummyTexture.get()).spec.width, 40u);
  const auto* clear = list->first(Op::ClearDepth);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->depth, 1.0f);
  EXPECT_FALSE(clear->clearStencil);
  EXPECT_TRUE(target.resolvePending);
}

TEST_F(RenderTargetRecording, CopyTakesTheHardwarePathOnlyWithSwitchAndCapability) {
  struct Case {
    bool hardwareResolve, regionResolves, expectHardware;
  };
  for (const Case& c : {Case{true, true, true}, Case{true, false, false}, Case{false, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.hardwareResolve << c.regionResolves);
    device.capabilities.resolveModes = c.regionResolves;
    fake_passes::Passes p(c.hardwareResolve);
    RenderTarget source(0, RenderTarget::kColorUsage, samples(1), false);
    RenderTarget target(0, RenderTarget::kColorUsage, samples(1), false);
    source.resize(&worker, 50, 80);
    target.resize(&worker, 70, 60);
    source.resolutionScale = {3.0f, 2.0f};
    source.downsampleMultiplier = 2;
    source.offsetX = 1;
    list->clear();
    target.copyFromTarget(&worker, source, p.set);
    const auto* region = list->first(Op::ResolveRegion);
    if (c.expectHardware) {
      ASSERT_NE(region, nullptr);
      EXPECT_EQ(region->rect.right, 50);
      EXPECT_EQ(region->rect.bottom, 60);
      EXPECT_EQ(region->mode, rhi::RenderResolveMode::AVERAGE);
      EXPECT_EQ(list->countOf(Op::Draw), 0u);
    } else {
      EXPECT_EQ(region, nullptr);
      EXPECT_EQ(list->first(Op::BindPipeline)->object, p.set.textureCopy.pipeline);
      EXPECT_EQ(list->first(Op::Viewport)->viewport.width, 50.0f);
      EXPECT_EQ(list->first(Op::Viewport)->viewport.height, 60.0f);
    }
    EXPECT_EQ(target.resolutionScale, source.resolutionScale);
    EXPECT_EQ(target.downsampleMultiplier, 2u);
    EXPECT_EQ(target.offsetX, 1);
  }
}

TEST_F(RenderTargetRecording, ConversionPicksThePassByKindAndSourceSamples) {
  RenderTarget color(0, RenderTarget::kColorUsage, samples(1), true);
  RenderTarget depth(0, RenderTarget::kDepthUsage, samples(1), true);
  RenderTarget depthMS(0, RenderTarget::kDepthUsage, samples(4), true);
  for (RenderTarget* t : {&color, &depth, &depthMS}) t->resize(&worker, 32, 32);

  color.convertFromTarget(&worker, depth, 2, 4, 10, 12, passes.set);
  EXPECT_TRUE(bound(passes.set.depthToColor));
  EXPECT_EQ(list->last(Op::PushGraphics)->pushed<uint32_t>(0), 1u);  // high-precision destination
  EXPECT_EQ(list->last(Op::BindFramebuffer)->object, color.framebuffer.get());
  ASSERT_NE(depth.copySourceSet, nullptr);
  EXPECT_TRUE(color.resolvePending);

  color.convertFromTarget(&worker, depthMS, 0, 0, 32, 32, passes.set);
  EXPECT_TRUE(bound(passes.set.depthToColorMS));

  depth.convertFromTarget(&worker, color, 0, 0, 32, 32, passes.set);
  EXPECT_TRUE(bound(passes.set.colorToDepth));
  ASSERT_NE(depth.dummyTexture, nullptr);
  EXPECT_EQ(fake(depth.framebuffer.get()).depth, depth.texture.get());
}

TEST_F(RenderTargetRecording, MismatchedConversionsAndUploadsRecordNothing) {
  RenderTarget colorA(0, RenderTarget::kColorUsage, samples(1), false);
  RenderTarget colorB(0, RenderTarget::kColorUsage, samples(1), false);
  RenderTarget depthA(0, RenderTarget::kDepthUsage, samples(1), false);
  RenderTarget depthB(0, RenderTarget::kDepthUsage, samples(1), false);
  for (RenderTarget* t : {&colorA, &colorB, &depthA, &depthB}) t->resize(&worker, 16, 16);
  list->clear();
  colorA.convertFromTarget(&worker, colorB, 0, 0, 16, 16, passes.set);
  depthA.convertFromTarget(&worker, depthB, 0, 0, 16, 16, passes.set);
  const render::RDRAMUpload depthUpload = upload(true), colorUpload = upload(false);
  colorA.applyRDRAMUpload(&worker, depthUpload, 16, 16, 0, passes.set);
  depthA.applyRDRAMUpload(&worker, colorUpload, 16, 16, 0, passes.set);
  EXPECT_EQ(list->count, 0u);
  EXPECT_FALSE(colorA.resolvePending);
  EXPECT_FALSE(depthA.resolvePending);
}

TEST_F(RenderTargetRecording, UploadKeepsItsProportionsAtTheSmallerScale) {
  struct Case {
    render::Float2 scale;
    uint32_t topRow;
    rhi::RenderViewport viewport;
  };
  const Case cases[] = {
      {{3.0f, 2.0f}, 0, {160.0f, 0.0f, 640.0f, 480.0f}},
      {{2.0f, 3.0f}, 0, {0.0f, 120.0f, 640.0f, 480.0f}},
      {{2.0f, 3.0f}, 10, {0.0f, 150.0f, 640.0f, 480.0f}},
  };
  const render::RDRAMUpload u = upload(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale.x << ", " << c.scale.y << " row " << c.topRow);
    RenderTarget target(0, RenderTarget::kColorUsage, samples(1), false);
    target.resize(&worker, 960, 720);
    target.resolutionScale = c.scale;
    list->clear();
    target.applyRDRAMUpload(&worker, u, 320, 240, c.topRow, passes.set);
    const auto* viewport = list->first(Op::Viewport);
    ASSERT_NE(viewport, nullptr);
    EXPECT_FLOAT_EQ(viewport->viewport.x, c.viewport.x);
    EXPECT_FLOAT_EQ(viewport->viewport.y, c.viewport.y);
    EXPECT_FLOAT_EQ(viewport->viewport.width, c.viewport.width);
    EXPECT_FLOAT_EQ(viewport->viewport.height, c.viewport.height);
    const auto* scissor = list->first(Op::Scissor);
    EXPECT_EQ(scissor->rect.left, int32_t(c.viewport.x));
    EXPECT_EQ(scissor->rect.bottom, int32_t(c.viewport.y + c.viewport.height));
    EXPECT_TRUE(bound(passes.set.writeBackColor));
    const auto* push = list->first(Op::PushGraphics);
    EXPECT_EQ(push->pushed<uint32_t>(0), 320u);
    EXPECT_EQ(push->pushed<uint32_t>(4), 240u);
    const auto* barriers = list->first(Op::Barriers);
    ASSERT_EQ(barriers->barrierCount, 3u);
    EXPECT_EQ(barriers->barriers[1].texture, u.valueTexture.get());
    EXPECT_EQ(barriers->barriers[2].layout, RenderTextureLayout::SHADER_READ);
    EXPECT_TRUE(target.resolvePending);
  }
}

TEST_F(RenderTargetRecording, DownsampleByThree) {
  RenderTarget target(0, RenderTarget::kColorUsage, samples(1), false);
  target.resize(&worker, 1000, 700);
  target.downsampleMultiplier = 3;
  target.offsetX = -1;
  target.downsample(&worker, passes.set);
  const auto& texture = fake(target.downsampledTexture.get());
  EXPECT_EQ(texture.spec.width, 333u);
  EXPECT_EQ(texture.spec.height, 233u);
  EXPECT_EQ(texture.spec.flags, rhi::RenderTextureFlag::STORAGE | rhi::RenderTextureFlag::UNORDERED_ACCESS);
  EXPECT_EQ(texture.name, "Render Target Downsampled");
  EXPECT_EQ(target.downsampledMultiplier, 3u);
  const auto* dispatch = list->first(Op::Dispatch);
  ASSERT_NE(dispatch, nullptr);
  EXPECT_EQ(dispatch->counts, (std::array<uint32_t, 3>{42, 30, 1}));
  const auto* push = list->first(Op::PushCompute);
  EXPECT_EQ(push->pushed<uint32_t>(0), 1000u);
  EXPECT_EQ(push->pushed<uint32_t>(8), 3u);
  EXPECT_EQ(push->pushed<uint32_t>(12), 3u);
  EXPECT_EQ(push->pushed<int32_t>(16), -1);
  EXPECT_TRUE(bound(passes.set.boxFilter));

  // The texture lives on while the multiplier stays; a larger one than the width gives width 1.
  const rhi::RenderTexture* kept = target.downsampledTexture.get();
  target.downsample(&worker, passes.set);
  EXPECT_EQ(target.downsampledTexture.get(), kept);
  target.downsampleMultiplier = 1200;
  target.downsample(&worker, passes.set);
  EXPECT_EQ(fake(target.downsampledTexture.get()).spec.width, 1u);
  EXPECT_EQ(fake(target.downsampledTexture.get()).spec.height, 1u);
}

TEST_F(RenderTargetRecording, ClearColorReportsTheWrite) {
  RenderTarget target(0, RenderTarget::kColorUsage, samples(1), false);
  target.resize(&worker, 8, 8);
  target.clearColor(&worker);
  const auto* clear = list->first(Op::ClearColor);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->color.a, 1.0f);
  EXPECT_EQ(clear->color.r, 0.0f);
  EXPECT_EQ(list->first(Op::Barriers)->barriers[0].layout, RenderTextureLayout::COLOR_WRITE);
  EXPECT_TRUE(target.resolvePending);
}

TEST_F(RenderTargetRecording, WarmPassesAllocateNothing) {
  RenderTarget color(0, RenderTarget::kColorUsage, samples(4), false);
  RenderTarget depth(0, RenderTarget::kDepthUsage, samples(4), false);
  RenderTarget copy(0, RenderTarget::kColorUsage, samples(4), false);
  for (RenderTarget* t : {&color, &depth, &copy}) t->resize(&worker, 64, 64);
  color.downsampleMultiplier = 2;
  const render::RDRAMUpload colorUpload = upload(false);
  auto round = [&] {
    list->clear();
    color.clearColor(&worker);
    depth.clearDepth(&worker);
    color.convertFromTarget(&worker, depth, 0, 0, 64, 64, passes.set);
    depth.convertFromTarget(&worker, color, 0, 0, 64, 64, passes.set);
    color.applyRDRAMUpload(&worker, colorUpload, 32, 32, 0, passes.set);
    copy.copyFromTarget(&worker, color, passes.set);
    color.resolve(&worker, passes.set);
    color.markResolvePending();
    color.downsample(&worker, passes.set);
  };
  round();
  {
    counting_new::CountAllocations check;  // the counter sees what it should
    auto probe = std::make_unique<int>(1);
    ASSERT_EQ(check.allocations(), 1u);
  }
  counting_new::CountAllocations counter;
  round();
  EXPECT_EQ(counter.allocations(), 0u);
  EXPECT_EQ(list->overflow, 0u);
  EXPECT_GT(list->countOf(Op::Draw), 4u);
}

}  // namespace
