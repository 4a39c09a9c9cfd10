// How a frame sizes the targets of its framebuffer pairs, without a device:
// the targets are found and sized but not yet made.
#include <gtest/gtest.h>

#include "render/application.h"
#include "render/render_target.h"
#include "render/workload_stage.h"

namespace {
using namespace render;

// Calls preparePairTargets directly on a hand-built workload. Nothing is committed to the stage,
// so no frame is rendered alongside and the tests can inspect the tracker and target table in
// shared directly.
class PairTargets : public testing::Test {
 protected:
  void SetUp() override {
    WorkloadStage::Hooks hooks;
    // With neither a device nor a frame hook the stage refuses to start, so an empty hook stands
    // in. It has to be set before start, because a started stage refuses new hooks.
    hooks.renderFrame = [](WorkloadStage&, const WorkloadStage::FrameRequest&) {};
    stage.setHooks(hooks);
    WorkloadStage::Context context;
    context.sharedState = &shared;
    stage.start(context);
  }

  // The row count enters only through the drawn rectangle, which is in quarter pixels: 320 by 240
  // becomes 1280 by 960. Finish with the returned reference before the next call, since growing
  // the list may move its elements.
  FramebufferPair& addPair(std::uint32_t address, std::uint16_t width, std::int32_t rows) {
    workload.framebufferPairs.emplace_back();
    FramebufferPair& pair = workload.framebufferPairs.back();
    pair.colorAddress = address;
    pair.colorWidth = width;
    pair.colorSiz = 2;
    pair.depthAddress = 0x200000;
    pair.drawColorRect = SubpixelRect::fromCorners(0, 0, width * 4, rows * 4);
    workload.framebufferPairCount = std::uint32_t(workload.framebufferPairs.size());
    return pair;
  }

  static FrameParameters scaled(float scale, std::uint32_t downsample) {
    FrameParameters p;
    p.resolutionScale[0] = p.resolutionScale[1] = scale;
    p.downsampleMultiplier = downsample;
    return p;
  }

  // Declared before the stage so that it is destroyed after it, as the stage works through a
  // pointer to it.
  SharedRenderState shared;
  WorkloadStage stage;
  Workload workload;
};

TEST_F(PairTargets, HighResolutionFramebuffersAreScaledLess) {
  struct Case {
    const char* name;
    std::uint16_t width;
    std::int32_t rows;
    std::uint32_t viHeight;
    float scale;
    std::uint32_t downsample;
    float expectedScale;
    std::uint32_t expectedDownsample;
  };
  // Scale and downsampling halve once the drawn rows reach one and a half VI heights: for a VI of
  // 240 that is 360, so 480 rows turn scale 4 into 2 while 359 rows keep 4. A scale below 2 is
  // left alone, as half of it would fall below 1. The multiplier halves as an integer but stays at
  // least 1: 3 becomes 1, and 1 stays 1.
  const Case cases[] = {
      {"640x480 over a VI of 240 at 4", 640, 480, 240, 4.0f, 4, 2.0f, 2},
      {"320x240 over a VI of 240 at 4", 320, 240, 240, 4.0f, 4, 4.0f, 4},
      {"below one and a half VI heights", 640, 359, 240, 4.0f, 4, 4.0f, 4},
      {"no VI: 360 rows", 640, 360, 0, 4.0f, 3, 2.0f, 1},
      {"scale below 2 stays", 640, 480, 240, 1.5f, 2, 1.5f, 2},
      {"scale 2 halves to 1", 640, 480, 240, 2.0f, 1, 1.0f, 1},
  };
  std::uint32_t address = 0x100000;
  for (const Case& c : cases) {
    workload.framebufferPairs.clear();
    workload.viOutputHeight = c.viHeight;
    // A new address for each case, so none picks up the framebuffer or target that an earlier one
    // left in the shared tracker and table.
    addPair(address += 0x100000, c.width, c.rows);
    WorkloadStage::PairTargets out;
    ASSERT_TRUE(stage.preparePairTargets(workload, 0, scaled(c.scale, c.downsample), nullptr, 0, out)) << c.name;
    EXPECT_FLOAT_EQ(out.resolutionScale.y, c.expectedScale) << c.name;
    EXPECT_EQ(out.downsampleMultiplier, c.expectedDownsample) << c.name;
    ASSERT_NE(out.colorTarget, nullptr) << c.name;
    EXPECT_EQ(out.colorTarget->downsampleMultiplier, c.expectedDownsample) << c.name;
    // For example, 480 rows at the reduced scale 2 give 960, and 359 rows at the full scale 4 give
    // 1436.
    EXPECT_EQ(out.scaledHeight, std::uint32_t(std::lround(c.rows * c.expectedScale))) << c.name;
    EXPECT_EQ(out.requiredWidth, out.scaledWidth) << c.name;
    EXPECT_EQ(out.nativeWidth, c.width) << c.name;
    // The pair names a depth address but doesn't use depth, so no depth framebuffer is made for
    // it.
    EXPECT_EQ(out.depthFramebuffer, nullptr) << c.name;
  }
}

TEST_F(PairTargets, APairWithoutAreaIsNotAccepted) {
  FramebufferPair& pair = addPair(0x100000, 320, 240);
  pair.drawColorRect.makeEmpty();
  WorkloadStage::PairTargets out;
  EXPECT_FALSE(stage.preparePairTargets(workload, 0, scaled(2.0f, 1), nullptr, 0, out));
  EXPECT_FALSE(out.accepted);
  // The refusal has to come before anything is registered, or an empty pair would leave a
  // framebuffer or target behind.
  EXPECT_EQ(shared.framebufferTracker.findFramebuffer(0x100000), nullptr);
  EXPECT_EQ(shared.renderTargetTable.ownedCount(), 0u);
}

TEST_F(PairTargets, DepthFramebuffersAndDepthClearsThroughTheColourImage) {
  FramebufferPair& reads = addPair(0x100000, 320, 240);
  // Reading depth is enough to bring in the depth image.
  reads.depthRead = 1;
  FramebufferPair& clear = addPair(0x300000, 320, 240);
  clear.flags = 1;  // the colour image is the depth image
  WorkloadStage::PairTargets out;
  ASSERT_TRUE(stage.preparePairTargets(workload, 0, scaled(2.0f, 1), nullptr, 0, out));
  ASSERT_NE(out.depthFramebuffer, nullptr);
  EXPECT_EQ(out.depthFramebuffer->address, 0x200000u);
  EXPECT_EQ(out.depthFramebuffer->siz, 2u);
  EXPECT_EQ(out.depthFramebuffer->usedAsDepth, 1u);
  ASSERT_NE(out.depthTarget, nullptr);
  EXPECT_TRUE(out.depthTarget->isDepth());
  EXPECT_EQ(out.cacheKey.depth.usage, 2u);
  EXPECT_EQ(out.cacheKey.color.address, 0x100000u);

  // The same result object is reused, so the colour framebuffer, target and key of pair 0 must be
  // cleared by this call.
  ASSERT_TRUE(stage.preparePairTargets(workload, 1, scaled(2.0f, 2), nullptr, 0, out));
  EXPECT_EQ(out.colorFramebuffer, nullptr);
  EXPECT_EQ(out.colorTarget, nullptr);
  ASSERT_NE(out.depthFramebuffer, nullptr);
  // The depth image is taken from the pair's colour address, not from the 0x200000 in its depth
  // address.
  EXPECT_EQ(out.depthFramebuffer->address, 0x300000u);
  // Without colour the depth target carries the pair's scale values.
  EXPECT_EQ(out.depthTarget->downsampleMultiplier, 2u);
  EXPECT_TRUE(out.cacheKey.color.isEmpty());
}

TEST_F(PairTargets, TheFramesGeneratedTargetStandsInForTheGamesFramebuffer) {
  addPair(0x100000, 320, 240);
  rhi::RenderMultisampling single;
  RenderTarget generated(0x100000, RenderTarget::kColorUsage, single, false);
  const RenderTargetKey key{0x100000, 320, 2, RenderTarget::kColorUsage};
  shared.renderTargetTable.storeTarget(key, &generated);
  WorkloadStage::PairTargets out;
  ASSERT_TRUE(stage.preparePairTargets(workload, 0, scaled(1.0f, 1), &generated, 2, out));
  EXPECT_EQ(out.colorTarget, &generated);
  // The tag is the generated target's index plus one, here 2 + 1, which leaves 0 for a pair drawn
  // to its ordinary target.
  EXPECT_EQ(out.cacheKey.tag, 3u);
  shared.renderTargetTable.erase(key);
  // Passing the generated target is not enough: it is used only while the table holds it under the
  // pair's key.
  ASSERT_TRUE(stage.preparePairTargets(workload, 0, scaled(1.0f, 1), &generated, 2, out));
  EXPECT_NE(out.colorTarget, &generated);
  EXPECT_EQ(out.cacheKey.tag, 0u);
}

TEST(RenderLimits, PairsAndDrawCallsUpToTheLimit) {
  Workload w;
  const std::int32_t calls[] = {10, 10, 10, 10};
  for (std::int32_t c : calls) {
    w.framebufferPairs.emplace_back();
    w.framebufferPairs.back().drawCallCount = c;
  }
  w.framebufferPairCount = 4;
  EXPECT_EQ(pairLimitOf(w, -1), 4u);
  // The argument is the index of the last pair to draw, so 2 means three pairs. A negative index
  // sets no limit, and 9 is cut to the four pairs present.
  EXPECT_EQ(pairLimitOf(w, 2), 3u);
  EXPECT_EQ(pairLimitOf(w, 9), 4u);
  w.framebufferPairs[1].drawColorRect.makeEmpty();  // not drawn, still counted

  struct Case {
    const char* name;
    std::uint32_t pairLimit;
    std::int32_t lastCall;
    std::vector<std::uint32_t> allowed;
  };
  // The last call is an index counted across all pairs: 24 allows 25 calls, split 10, 10 and 5.
  // Pairs past it get 0, and the result has one entry for each pair within the pair limit.
  const Case cases[] = {
      {"no limit", 4, -1, {10, 10, 10, 10}},
      {"cuts the last drawn pair", 3, 24, {10, 10, 5}},
      {"exactly at a pair's end", 4, 19, {10, 10, 0, 0}},
      {"within the first pair", 2, 0, {1, 0}},
  };
  // Reused between cases of 4, 3, 4 and 2 entries, so each call must also replace the size and
  // values left by the one before.
  std::vector<std::uint32_t> allowed;
  for (const Case& c : cases) {
    limitPairDrawCalls(w, c.pairLimit, c.lastCall, allowed);
    EXPECT_EQ(allowed, c.allowed) << c.name;
  }
}

}  // namespace
