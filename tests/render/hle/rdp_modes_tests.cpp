#include "hle_fixture.h"

namespace {
using hletest::HleTest;
using render::RectAlign;

class RdpDraws : public HleTest {
 protected:
  void SetUp() override { rdp().setColorImage(0, 2, 320, 0x100000); }
  const render::DrawCall& lastCall() {
    state.submitDrawCall();
    return work().lastFramebufferPair().lastProjection().drawCalls[work().lastFramebufferPair().lastProjection().drawCallCount - 1];
  }
};

TEST_F(RdpDraws, FillModeMakesLowerRightInclusive) {
  struct Case {
    std::uint32_t otherModeH;
    std::int32_t lrx, lry;
  };
  const Case cases[] = {{0x300000, 1279, 959}, {0x000000, 1276, 956}};
  for (const Case& c : cases) {
    rdp().setOtherMode(c.otherModeH, 0);
    rdp().fillRect(0, 0, 319 << 2, 239 << 2);
    const render::DrawCall& call = lastCall();
    EXPECT_EQ(call.rect.lrx, c.lrx);
    EXPECT_EQ(call.rect.lry, c.lry);
    EXPECT_EQ(call.triangleCount, 2u);
  }
  rdp().fillRect(8, 8, 4, 4);  // inverted: dropped
  EXPECT_EQ(work().drawCallCount, 2u);
}

TEST_F(RdpDraws, CopyModeConvertsTheTexelStep) {
  rdp().setOtherMode(0x200000, 0);
  rdp().texRect(0, 0, 16 << 2, 16 << 2, 0, 0, 0, 4096, 1024, false);
  const render::DrawCall& call = lastCall();
  EXPECT_EQ(call.rectDsdx, 1024);
  EXPECT_EQ(call.rect.lrx, (16 << 2) | 3);
  EXPECT_TRUE(call.hasUnitTexelStep());
}

TEST_F(RdpDraws, AutoAlignmentPicksAnEdgeFromThePosition) {
  rdp().setRectAutoAlign(true);
  struct Case {
    std::int32_t cx, cy;  // centre in pixels
    std::uint16_t origin;
    std::int32_t ulxShift;  // quarter pixels added to ulx in the end
  };
  // Right alignment measures from the right edge: offsets drop by 4W and the
  // origin adds W x 1024 >> 8 = 4W back, so the rectangle stays in place.
  const Case cases[] = {{40, 20, 0, 0}, {280, 20, 1024, 0}, {160, 120, 2048, 0}, {250, 200, 1024, 0}};
  for (const Case& c : cases) {
    const std::int32_t ulx = (c.cx - 4) << 2, uly = (c.cy - 4) << 2, lrx = (c.cx + 4) << 2, lry = (c.cy + 4) << 2;
    rdp().fillRect(ulx, uly, lrx, lry);
    const render::DrawCall& call = lastCall();
    EXPECT_EQ(call.rectLeftOrigin, c.origin) << c.cx << "," << c.cy;
    EXPECT_EQ(call.rectRightOrigin, c.origin);
    EXPECT_EQ(call.rect.ulx, ulx + c.ulxShift);
  }
}

TEST_F(RdpDraws, ExplicitOriginMovesByTheWholeWidth) {
  RectAlign a;
  a.originLeft = a.originRight = 1024;
  rdp().fillRectAligned(0, 0, 40, 40, a);
  const render::DrawCall& call = lastCall();
  EXPECT_EQ(call.rect.ulx, 1280);
  EXPECT_EQ(call.rect.lrx, 1320);
}

TEST_F(RdpDraws, LowerRightSnapsToANearScissorEdge) {
  rdp().setScissor(0, 0, 0, 1280, 960);
  struct Case {
    std::int32_t lrx, expected;
  };
  const Case cases[] = {{1277, 1280}, {1275, 1275}};
  for (const Case& c : cases) {
    rdp().fillRect(0, 0, c.lrx, 40);
    EXPECT_EQ(lastCall().rect.lrx, c.expected);
  }
}

TEST_F(RdpDraws, ValueStacksStopAtTheirLimits) {
  for (int i = 0; i < 15; ++i) rdp().pushEnvColor();
  EXPECT_EQ(rdp().envColor.count, 16u);
  rdp().pushEnvColor();
  EXPECT_EQ(rdp().envColor.count, 16u);
  for (int i = 0; i < 15; ++i) rdp().popEnvColor();
  EXPECT_EQ(rdp().envColor.count, 1u);
  state.changeFlags.clearAll();
  rdp().popEnvColor();
  EXPECT_EQ(rdp().envColor.count, 1u);
  EXPECT_FALSE(state.changeFlags.any());

  rdp().setEnvColor(0x11111111);
  rdp().pushEnvColor();
  rdp().setEnvColor(0xFF800000);
  EXPECT_FLOAT_EQ(rdp().envColor.top().v[1], 128.0f / 255.0f);
  state.changeFlags.clearAll();
  rdp().popEnvColor();
  EXPECT_FLOAT_EQ(rdp().envColor.top().v[0], 0x11 / 255.0f);
  EXPECT_TRUE(state.changeFlags.test(render::attribute::kEnvColor));
}

TEST_F(RdpDraws, UnchangedCombineMarksOnce) {
  state.changeFlags.clearAll();
  rdp().setCombine(0xFFFFFFFCFC121824ull);
  EXPECT_TRUE(state.changeFlags.test(render::attribute::kCombiner));
  state.changeFlags.clearAll();
  rdp().setCombine(0xFFFFFFFCFC121824ull);
  rdp().setOtherMode(0, 0);
  EXPECT_FALSE(state.changeFlags.any());
}

TEST_F(RdpDraws, RectangleTexcoordBoundsUseTheVisiblePart) {
  // A combiner sampling TEXEL0 in 1-cycle mode: one tile.
  rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  // 1-cycle fields live in the second cycle: colour d (second word bits 6-8) = TEXEL0.
  rdp().setCombine((std::uint64_t(1u << 6) << 32));
  rdp().setScissor(0, 0, 0, 40, 40);  // 10 x 10 pixels
  rdp().texRect(0, 0, 80, 80, 0, 0, 0, 1024, 1024, false);  // 20 x 20 pixels, one texel per pixel
  state.submitDrawCall();
  const auto& tile = work().drawTiles.at(work().lastFramebufferPair().lastProjection().drawCalls[0].tileIndex);
  EXPECT_EQ(tile.rect.ulx, 0);
  EXPECT_EQ(tile.rect.lrx, 10);
  EXPECT_EQ(tile.rect.lry, 10);
}

TEST_F(RdpDraws, ConsecutiveRawTrianglesShareADrawCall) {
  const float positions[12] = {0, 0, 0, 1, 10, 0, 0, 1, 0, 10, 0, 1};
  const float texcoords[6] = {};
  const float colors[12] = {};
  rdp().drawTriangle(1, positions, texcoords, colors, 0, 0);
  rdp().drawTriangle(1, positions, texcoords, colors, 0, 0);
  const render::DrawCall& call = lastCall();
  EXPECT_EQ(call.triangleCount, 2u);
  EXPECT_EQ(work().triPositions.size(), 24u);
  EXPECT_EQ(work().lastFramebufferPair().drawColorRect.lrx, 40);
}

TEST_F(RdpDraws, RawTriangleTexcoordsBoundTheirTiles) {
  rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().setCombine((std::uint64_t(1u << 6) << 32));  // TEXEL0
  const float positions[12] = {0, 0, 0, 1, 10, 0, 0, 1, 0, 10, 0, 1};
  const float texcoords[6] = {2.5f, 1.0f, 12.0f, 3.0f, 4.0f, 20.2f};
  const float colors[12] = {};
  rdp().drawTriangle(1, positions, texcoords, colors, 0, 0);
  state.submitDrawCall();
  const render::DrawCall& call = work().lastFramebufferPair().lastProjection().drawCalls[0];
  ASSERT_EQ(call.tileCount, 1u);
  const render::SubpixelRect& r = work().drawTiles.at(call.tileIndex).rect;
  EXPECT_EQ(r.ulx, 2);
  EXPECT_EQ(r.uly, 1);
  EXPECT_EQ(r.lrx, 12);
  EXPECT_EQ(r.lry, 21);
}

TEST_F(RdpDraws, ScissorClampsToTheAlignmentBounds) {
  RectAlign a;
  a.originRight = 1024;
  a.maxX = 1000;
  rdp().setScissorAligned(2, 4, 4, 100, 100, a);
  EXPECT_EQ(rdp().currentScissor().lrx, 1000);
  EXPECT_EQ(rdp().scissorModes[0], 2);
  EXPECT_EQ(rdp().scissorOriginRight[0], 1024);
  rdp().resetExtended();
  EXPECT_EQ(rdp().scissorOriginRight[0], 2048);
}

}  // namespace
