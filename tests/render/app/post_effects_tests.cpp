// The bloom chain and the VI output pass recorded through a fake device:
// sizes, constants, the fit into the window and what is kept between frames.
#include "render/post_effects.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kit/counting_new.h"
#include "fake_passes.h"
#include "recording_rhi.h"

namespace {

using recording_rhi::Op;
using Filtering = render::UserConfiguration::Filtering;


// A 16-bit VI of the given width whose output has `lines` lines (240, 300 or 480).
render::VIRegisters vi(uint32_t width, uint32_t lines, bool gamma = false) {
  // The line count comes from half the distance between the two halves of vStart, times yScale /
  // 0x400. For 480 that is (513 - 35) / 2 * 2 = 478, which outputSize brings to 480. Any other
  // value of lines than 480 or 300 gets the 240-line registers.
  render::VIRegisters r;
  r.status = 2 | (gamma ? 8u : 0u);
  r.width = width;
  switch (lines) {
    case 480: r.vStart = (35u << 16) | 513u, r.yScale = 0x800; break;  // 478 lines -> 480
    case 300: r.vStart = (37u << 16) | 335u, r.yScale = 0x800; break;  // 298 -> 300
    default: r.vStart = (37u << 16) | 511u, r.yScale = 0x400; break;   // 237 -> 240
  }
  return r;
}

// Bloom and screen filter modes are set through free functions and outlive a test, so SetUp and
// TearDown put them into a known state. The tests call applyBloom before drawVideoOutput, because
// the output set binds the bloom textures.
class PostEffectsTest : public testing::Test {
 protected:
  void SetUp() override {
    render::setBloomMode(1);
    render::setScreenFilterMode(0);
    frame = device.createTexture({});
  }
  void TearDown() override {
    render::setBloomMode(0);
    render::setScreenFilterMode(0);
  }
  // Fills in what a frame needs from the fixture's own objects. The downsample multiplier, the
  // filtering and useViSize keep their defaults unless a test changes them afterwards.
  render::VideoOutputParams params(uint32_t textureWidth, uint32_t textureHeight, float scale,
                                   const render::VIRegisters& registers) {
    render::VideoOutputParams p;
    p.device = &device;
    p.commandList = &list;
    p.frameTexture = frame.get();
    p.swapChain = &swapChain;
    p.passes = &passes.set;
    p.resolutionScale = {scale, scale};
    p.textureWidth = textureWidth;
    p.textureHeight = textureHeight;
    p.viRegisters = registers;
    return p;
  }
  const recording_rhi::FakeTexture& fake(const std::unique_ptr<rhi::RenderTexture>& t) {
    return static_cast<const recording_rhi::FakeTexture&>(*t);
  }

  // Declared before frame and effects, so it is destroyed after the textures and descriptor sets
  // that were made through it.
  recording_rhi::RecordingDevice device;
  recording_rhi::RecordingCommandList list;
  fake_passes::Passes passes;
  recording_rhi::SizedSwapChain swapChain{1280, 720};
  std::unique_ptr<rhi::RenderTexture> frame;
  render::PostEffects effects;
};

TEST(VideoOutputFit, PlacesTheOutputInTheWindow) {
  struct Case {
    const char* what;
    uint32_t windowWidth, windowHeight;
    render::Float2 scale;
    uint32_t multiplier;
    render::VIRegisters registers;
    bool useViSize;
    rhi::RenderViewport viewport;
  };
  // The picture is its base size times scale over multiplier, enlarged or shrunk by the smaller of
  // the two window ratios and centred. First row: 640x480 in 1280x720 has ratios 2 and 1.5, so it
  // becomes 960x720 with (1280 - 960) / 2 = 160 at the left. Last row: 320x480 doubled is 640x960,
  // and a ratio of 0.5 gives 320x480.
  const Case cases[] = {
      {"4:3 in 16:9 is pillarboxed", 1280, 720, {2.0f, 2.0f}, 1, vi(320, 240), false, {160, 0, 960, 720}},
      {"downsampling changes nothing", 1280, 720, {6.0f, 6.0f}, 3, vi(320, 240), false, {160, 0, 960, 720}},
      {"16:9 in 4:3 is letterboxed", 640, 480, {4.0f, 3.0f}, 1, vi(320, 240), false, {0, 60, 640, 360}},
      {"without the VI size 320x240 is used", 640, 480, {4.0f, 3.0f}, 1, vi(320, 480), false, {0, 60, 640, 360}},
      {"with it the VI's 320x480 counts", 640, 480, {2.0f, 2.0f}, 1, vi(320, 480), true, {160, 0, 320, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    recording_rhi::SizedSwapChain window(c.windowWidth, c.windowHeight);
    const render::OutputViewport fit =
        render::fitOutputViewport(&window, c.registers, c.scale, c.multiplier, c.useViSize);
    EXPECT_FLOAT_EQ(fit.viewport.x, c.viewport.x);
    EXPECT_FLOAT_EQ(fit.viewport.y, c.viewport.y);
    EXPECT_FLOAT_EQ(fit.viewport.width, c.viewport.width);
    EXPECT_FLOAT_EQ(fit.viewport.height, c.viewport.height);
    EXPECT_EQ(fit.viewport.maxDepth, 1.0f);
    EXPECT_EQ(fit.scissor.left, int32_t(c.viewport.x));
    // Right and bottom are edges, not sizes: in the first case 160 + 960 = 1120.
    EXPECT_EQ(fit.scissor.right, int32_t(c.viewport.x + c.viewport.width));
    EXPECT_EQ(fit.scissor.bottom, int32_t(c.viewport.y + c.viewport.height));
  }
}

TEST(VideoOutputFit, NoAreaGivesAnEmptyViewport) {
  recording_rhi::SizedSwapChain window(1280, 720), none(0, 720);
  render::VIRegisters blank;  // output size 0 x 0
  struct Case {
    const char* what;
    const rhi::RenderSwapChain* swapChain;
    render::VIRegisters registers;
    bool useViSize;
    render::Float2 scale;
  };
  // Each row takes away the window or makes a size zero, which would otherwise end up as a divisor
  // in the fit.
  const Case cases[] = {
      {"no swap chain", nullptr, vi(320, 240), true, {2, 2}},
      {"zero-width swap chain", &none, vi(320, 240), true, {2, 2}},
      {"VI output of zero size", &window, blank, true, {2, 2}},
      {"zero scale", &window, vi(320, 240), false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const render::OutputViewport fit = render::fitOutputViewport(c.swapChain, c.registers, c.scale, 1, c.useViSize);
    EXPECT_TRUE(fit.empty());
    // Being empty is not enough: a division by zero could still leave an infinity or a NaN in one
    // of the fields.
    for (float v : {fit.viewport.x, fit.viewport.y, fit.viewport.width, fit.viewport.height}) {
      EXPECT_TRUE(std::isfinite(v));
    }
  }
}

TEST_F(PostEffectsTest, EmptyFitDrawsNothing) {
  render::VideoOutputParams p = params(640, 480, 2.0f, render::VIRegisters{});
  // Makes the zero-sized VI output count. Without the VI size the fit would fall back to 320x240
  // and there would be something to draw.
  p.useViSize = true;
  effects.drawVideoOutput(p);
  EXPECT_EQ(list.count, 0u);
}

TEST_F(PostEffectsTest, BloomOfA1280x960FrameRunsSixStepsAtTwoSizes) {
  ASSERT_EQ(vi(320, 240).outputSize(), (render::VIRegisters::Size{320, 240}));
  effects.applyBloom(params(1280, 960, 4.0f, vi(320, 240)));
  EXPECT_FLOAT_EQ(effects.bloomIntensity, 0.6f);
  // Level 1 is a quarter of the 1280x960 frame, and level 2 is half of level 1.
  EXPECT_EQ(effects.bloom1Width, 320u);
  EXPECT_EQ(effects.bloom1Height, 240u);
  EXPECT_EQ(effects.bloom2Width, 160u);
  EXPECT_EQ(effects.bloom2Height, 120u);
  EXPECT_EQ(fake(effects.bloom1Temp).spec.width, 320u);
  EXPECT_EQ(fake(effects.bloom2).spec.format, rhi::RenderFormat::R16G16B16A16_FLOAT);
  EXPECT_EQ(fake(effects.bloom2).spec.flags, 12u);
  EXPECT_EQ(fake(effects.bloom1).name, "VI Bloom");
  EXPECT_EQ(fake(effects.bloom1Temp).name, "VI Bloom Temp");

  EXPECT_EQ(list.first(Op::BindPipeline)->object, passes.set.bloom.pipeline);
  // Modes 0 and 1 go to a smaller size, while modes 2 and 3 keep it. The group count is the
  // destination width over 8: 320 / 8 = 40 and 160 / 8 = 20.
  const uint32_t expected[6][6] = {
      // source w, h, destination w, h, mode, groups x
      {1280, 960, 320, 240, 0, 40}, {320, 240, 320, 240, 2, 40}, {320, 240, 320, 240, 3, 40},
      {320, 240, 160, 120, 1, 20},  {160, 120, 160, 120, 2, 20}, {160, 120, 160, 120, 3, 20},
  };
  // Advanced at a Dispatch, so a push is checked against the row of the dispatch that follows it.
  int step = 0;
  for (const auto& call : list) {
    if (call.op == Op::PushCompute) {
      ASSERT_LT(step, 6);
      // Five 32-bit values: source size, destination size and mode. The sixth number of a row is
      // checked at the dispatch.
      ASSERT_EQ(call.byteCount, 20u);
      for (int i = 0; i < 5; i++) EXPECT_EQ(call.pushed<uint32_t>(i * 4), expected[step][i]) << step << " " << i;
    }
    if (call.op == Op::Dispatch) {
      EXPECT_EQ(call.counts[0], expected[step++][5]);
    }
  }
  EXPECT_EQ(step, 6);
  // Step 3 reads bloom1 and writes bloom2.
  const auto& set3 = static_cast<recording_rhi::FakeDescriptorSet&>(*effects.bloomSets[3]->descriptorSet);
  EXPECT_EQ(set3.writes[0].texture, effects.bloom1.get());
  EXPECT_EQ(set3.writes[1].texture, effects.bloom2.get());
  // The compute step writes to this texture, which needs the GENERAL layout rather than a
  // read-only one.
  EXPECT_EQ(set3.writes[1].layout, rhi::RenderTextureLayout::GENERAL);
  const auto* last = list.last(Op::Barriers);
  // The closing barrier hands both levels from compute to the graphics stage, where the output
  // pass samples them.
  EXPECT_EQ(last->stages, rhi::RenderBarrierStage::GRAPHICS);
  EXPECT_EQ(last->barriers[0].texture, effects.bloom1.get());
  EXPECT_EQ(last->barriers[1].texture, effects.bloom2.get());
}

TEST_F(PostEffectsTest, BloomOffKeepsTinyLevelsAndStillBindsThem) {
  // Modes other than 1 and 2 count as off, values outside the range included.
  for (int32_t mode : {0, 3, -1}) {
    SCOPED_TRACE(mode);
    render::setBloomMode(mode);
    list.clear();
    effects.applyBloom(params(1280, 960, 4.0f, vi(320, 240)));
    EXPECT_EQ(effects.bloomIntensity, 0.0f);
    // A product of 1 means that all four sizes are 1.
    EXPECT_EQ(effects.bloom1Width * effects.bloom1Height * effects.bloom2Width * effects.bloom2Height, 1u);
    EXPECT_EQ(list.countOf(Op::Dispatch), 0u);
    // No step is dispatched, yet the 1x1 textures still have to be moved to a readable layout
    // because the output set binds them.
    ASSERT_EQ(list.countOf(Op::Barriers), 1u);
    EXPECT_EQ(list.first(Op::Barriers)->barriers[1].layout, rhi::RenderTextureLayout::SHADER_READ);
    effects.drawVideoOutput(params(1280, 960, 4.0f, vi(320, 240)));
    const auto& set = static_cast<recording_rhi::FakeDescriptorSet&>(*effects.outputSet->descriptorSet);
    EXPECT_EQ(set.writes[effects.outputSet->bloomTexture1].texture, effects.bloom1.get());
    EXPECT_EQ(set.writes[effects.outputSet->bloomTexture2].texture, effects.bloom2.get());
    EXPECT_EQ(list.last(Op::PushGraphics)->pushed<float>(32), 0.0f);
  }
  render::setBloomMode(2);
  effects.applyBloom(params(1280, 960, 4.0f, vi(320, 240)));
  EXPECT_FLOAT_EQ(effects.bloomIntensity, 1.2f);
}

TEST_F(PostEffectsTest, OutputConstants) {
  struct Case {
    uint32_t lines;
    bool gamma;
    float pushedLines;
    float pushedGamma;
  };
  // A height of 480 is pushed as 240, while 300 passes unchanged. The gamma value is 1.0f / 2.2f
  // divided in single precision; dividing in double and rounding afterwards gives the next float
  // up, which the exact comparison below would reject.
  const Case cases[] = {
      {480, false, 240.0f, 1.0f},
      {300, true, 300.0f, 0.45454543828964233f},
      {240, true, 240.0f, 0.45454543828964233f},
  };
  // A negative mode shows that the value reaches the shader as a signed number, without clamping.
  render::setScreenFilterMode(-3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const render::VIRegisters registers = vi(320, c.lines, c.gamma);
    ASSERT_EQ(registers.outputSize().height, c.lines);
    list.clear();
    render::VideoOutputParams p = params(1000, 900, 2.0f, registers);
    p.downsampleMultiplier = 2;
    effects.applyBloom(p);
    effects.drawVideoOutput(p);
    const auto* push = list.last(Op::PushGraphics);
    ASSERT_NE(push, nullptr);
    ASSERT_EQ(push->byteCount, 36u);
    EXPECT_EQ(push->pushed<float>(0), 320.0f);  // 320 x 2 / 2
    // The height is scaled like the width, by 2 / 2, so the full line count stands here even where
    // byte 28 holds the halved one.
    EXPECT_EQ(push->pushed<float>(4), float(c.lines));
    // The texture's own size is pushed as given, untouched by the scale or the multiplier.
    EXPECT_EQ(push->pushed<float>(8), 1000.0f);
    EXPECT_EQ(push->pushed<float>(12), 900.0f);
    EXPECT_EQ(push->pushed<float>(16), c.pushedGamma);
    EXPECT_EQ(push->pushed<int32_t>(20), -3);
    EXPECT_EQ(push->pushed<float>(24), 320.0f);
    EXPECT_EQ(push->pushed<float>(28), c.pushedLines);
    EXPECT_FLOAT_EQ(push->pushed<float>(32), 0.6f);
    const auto* draw = list.last(Op::Draw);
    // One instance of three vertices with no vertex buffer bound: the vertex shader has to make
    // the positions itself.
    EXPECT_EQ(draw->counts[0], 3u);
    EXPECT_EQ(draw->counts[1], 1u);
    EXPECT_EQ(list.countOf(Op::BindVertexBuffers), 0u);
  }
}

TEST_F(PostEffectsTest, FilterPicksPipelineAndSamplerAndTheSetIsRebuiltOnlyForAnotherSampler) {
  struct Case {
    Filtering filtering;
    const render::FixedPass* pass;
    const rhi::RenderSampler* sampler;
    bool newSet;
  };
  // The order of the rows matters, since newSet is relative to the row before. Pixel scaling
  // shares the linear sampler and keeps the set, a repeated Nearest keeps it too, and the unknown
  // value 7 falls back to linear, which is a change after Nearest.
  const Case cases[] = {
      {Filtering::Linear, &passes.set.videoInterfaceLinear, passes.set.viLinearSampler, true},
      {Filtering::AntiAliasedPixelScaling, &passes.set.videoInterfacePixelScaling, passes.set.viLinearSampler, false},
      {Filtering::Nearest, &passes.set.videoInterfaceNearest, passes.set.viNearestSampler, true},
      {Filtering::Nearest, &passes.set.videoInterfaceNearest, passes.set.viNearestSampler, false},
      {Filtering(7), &passes.set.videoInterfaceLinear, passes.set.viLinearSampler, true},
  };
  render::VideoOutputParams p = params(640, 480, 2.0f, vi(320, 240));
  effects.applyBloom(p);
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.filtering));
    p.filtering = c.filtering;
    const uint32_t setsBefore = device.descriptorSetCount;
    list.clear();
    effects.drawVideoOutput(p);
    EXPECT_EQ(list.first(Op::BindPipeline)->object, c.pass->pipeline);
    EXPECT_EQ(list.first(Op::BindGraphicsLayout)->object, c.pass->layout);
    EXPECT_EQ(effects.outputSetSampler, c.sampler);
    // The samplers are immutable parts of the set's layout, so another sampler cannot be written
    // into an existing set and needs a new one.
    EXPECT_EQ(effects.outputSet->ranges[1].immutableSampler[0], c.sampler);
    EXPECT_EQ(effects.outputSet->ranges[4].immutableSampler[0], passes.set.bloomSampler);
    EXPECT_EQ(device.descriptorSetCount - setsBefore, c.newSet ? 1u : 0u);
  }
}

TEST_F(PostEffectsTest, BloomTexturesAreRemadeOnlyWhenTheirSizeChanges) {
  effects.applyBloom(params(1280, 960, 4.0f, vi(320, 240)));
  const uint32_t made = device.textureCount;
  const rhi::RenderTexture* level1 = effects.bloom1.get();
  effects.applyBloom(params(1280, 960, 4.0f, vi(320, 240)));
  EXPECT_EQ(device.textureCount, made);
  EXPECT_EQ(effects.bloom1.get(), level1);
  // A 640 x 480 frame: level 1 shrinks to 240 lines at 320 x 240 still; level 2 too.
  effects.applyBloom(params(640, 480, 2.0f, vi(320, 240)));
  // Halving 640x480 once gives 320x240, the same level sizes as before, so the textures are kept
  // although the frame size changed.
  EXPECT_EQ(device.textureCount, made);
  // 200 lines: both levels change.
  effects.applyBloom(params(320, 200, 1.0f, vi(320, 240)));
  // Two textures for each of the two levels, the level itself and its temporary one.
  EXPECT_EQ(device.textureCount, made + 4);
  // At 200 lines the frame is not shrunk for level 1, and level 2 is again half of it.
  EXPECT_EQ(effects.bloom1Height, 200u);
  EXPECT_EQ(effects.bloom2Height, 100u);
}

TEST_F(PostEffectsTest, WarmFramesAllocateNothing) {
  const render::VideoOutputParams p = params(1280, 960, 4.0f, vi(320, 240));
  auto frameRound = [&] {
    list.clear();
    effects.applyBloom(p);
    effects.drawVideoOutput(p);
  };
  // The first round creates the textures and sets and lets the command list grow; counting starts
  // after it.
  frameRound();
  counting_new::CountAllocations counter;
  frameRound();
  frameRound();
  EXPECT_EQ(counter.allocations(), 0u);
  // Shows that the counted rounds really ran the bloom. The list is cleared at the start of a
  // round, so the six dispatches are those of the last one.
  EXPECT_EQ(list.countOf(Op::Dispatch), 6u);
}

}  // namespace
