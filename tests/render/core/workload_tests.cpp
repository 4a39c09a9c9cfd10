#include <gtest/gtest.h>

#include "render/workload.h"

namespace {
using render::DrawCall;
using render::FramebufferPair;
using render::Projection;
using render::Workload;

DrawCall call(std::uint32_t l, std::uint32_t h) {
  DrawCall c;
  c.otherModeL = l;
  c.otherModeH = h;
  c.triangleCount = 2;
  return c;
}

TEST(Workload, ResetLeavesOneDefaultTransformOfEachKind) {
  Workload w;
  w.reset();
  EXPECT_EQ(w.lastFramebufferPairIndex(), 0u);
  ASSERT_EQ(w.framebufferPairs.size(), 1u);
  EXPECT_EQ(w.framebufferPairCount, 0u);
  ASSERT_EQ(w.viewProjTransforms.size(), 1u);
  ASSERT_EQ(w.worldTransforms.size(), 1u);
  ASSERT_EQ(w.viewports.size(), 1u);
  EXPECT_EQ(w.clipRatios, (std::vector<std::int16_t>{1, 1, -1, -1}));
  EXPECT_TRUE(render::isIdentityMatrix(w.worldTransforms[0]));
  EXPECT_EQ(w.transformGroups.size(), 1u);
  EXPECT_EQ(w.extendedScale, 1.0f);
}

TEST(Workload, StreamRangesCoverOnlyNewElements) {
  Workload w;
  w.reset();
  w.positions.insert(w.positions.end(), {1, 2, 3});
  w.countDrawStreams();
  EXPECT_EQ(w.uploadRanges[0].end, 3u);
  EXPECT_EQ(w.uploadRanges[17].end, 1u);  // the default world transform
  w.resetStreamRanges();
  w.countDrawStreams();
  for (const auto& r : w.uploadRanges) EXPECT_EQ(r.first, r.end);
}

TEST(Workload, EmptyLastPairIsReusedWithClearedChangeFlags) {
  Workload w;
  w.reset();
  EXPECT_TRUE(w.appendFramebufferPair(0x100000, 0, 2, 320, 0x200000));
  EXPECT_FALSE(w.appendFramebufferPair(0x180000, 0, 2, 320, 0x200000));
  EXPECT_EQ(w.framebufferPairCount, 1u);
  EXPECT_EQ(w.framebufferPairs[0].colorAddress, 0x180000u);

  // A slot left from an earlier run must not carry its clear marks.
  w.framebufferPairs[0].colorChanged = 1;
  w.framebufferPairs[0].depthChanged = 1;
  w.reset();
  w.appendFramebufferPair(0x100000, 0, 2, 320, 0x200000);
  EXPECT_EQ(w.framebufferPairs[0].colorChanged, 0);
  EXPECT_EQ(w.framebufferPairs[0].depthChanged, 0);
}

TEST(FramebufferPair, FillRectanglesOnlyAndDepthFlags) {
  FramebufferPair pair;
  pair.reset();
  pair.appendProjection(0, Projection::Rectangle);
  pair.appendDrawCall(call(0, 0x300000));  // fill mode
  EXPECT_EQ(pair.fillRectOnly, 1);
  pair.appendDrawCall(call(0x30, 0x100000));  // textured 2-cycle, depth compare and update
  EXPECT_EQ(pair.fillRectOnly, 0);
  EXPECT_EQ(pair.depthRead, 1);
  EXPECT_EQ(pair.depthWrite, 1);
  EXPECT_EQ(pair.drawCallCount, 2);
  EXPECT_FALSE(pair.isEmpty());
}

// Fill mode writes the fill colour as it stands, whatever the dither field
// says, so its draws count as undithered for the pair's write-back.
TEST(FramebufferPair, DrawsCountByTheirColourDitherAndFillsAsUndithered) {
  struct Case {
    const char* name;
    std::uint32_t h;
    std::uint32_t counted;  // the dither index the draw adds to
  };
  const Case cases[] = {
      {"1-cycle, magic square", 0x000000, 0},
      {"2-cycle, Bayer", 0x100000 | (1u << 6), 1},
      {"1-cycle, noise", 0x000000 | (2u << 6), 2},
      {"fill, magic-square field", 0x300000, 3},
      {"fill, Bayer field", 0x300000 | (1u << 6), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramebufferPair pair;
    pair.reset();
    pair.appendProjection(0, Projection::Rectangle);
    pair.appendDrawCall(call(0, c.h));
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pair.ditherCounts[i], i == c.counted ? 1u : 0u) << i;
  }
}

TEST(FramebufferPair, FrameCandidateRules) {
  struct Case {
    std::uint32_t l, h;
    int calls;
    bool candidate;
  };
  const Case cases[] = {
      {0x0C844000, 0x000000, 1, false},  // 1-cycle fade: blend colour over memory alpha
      {0x0C840000, 0x000000, 1, true},   // the same without force-blend counts no cycle
      {0x03214000 | 0x0C840000, 0x100000, 1, false},
      {0x0C844000, 0x000000, 2, true},   // two draw calls: always a candidate
      {0x0C844000, 0x300000, 1, true},   // fill mode blends nothing
  };
  for (const Case& c : cases) {
    FramebufferPair pair;
    pair.reset();
    pair.appendProjection(0, Projection::Rectangle);
    for (int i = 0; i < c.calls; ++i) pair.appendDrawCall(call(c.l, c.h));
    EXPECT_EQ(pair.isFrameCandidate(), c.candidate) << std::hex << c.l << " " << c.h << " x" << c.calls;
  }
}

TEST(DrawCall, UnitTexelStep) {
  DrawCall c;
  c.rectDsdx = 1024;
  c.rectDtdy = static_cast<std::int16_t>(0xFC00);
  EXPECT_TRUE(c.hasUnitTexelStep());
  c.rectDtdy = 512;
  EXPECT_FALSE(c.hasUnitTexelStep());
}

TEST(Workload, FormatToString) {
  EXPECT_EQ(render::formatToString("Load Operation #%u: %s", 7u, "x"), "Load Operation #7: x");
}

}  // namespace
