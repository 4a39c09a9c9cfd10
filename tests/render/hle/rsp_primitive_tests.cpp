/*
 * Exercises the RSP's triangle, vertex, viewport, branch, reset and stack handling, and how state
 * changes divide triangles into draw calls and projections. A triangle's indices reach the
 * workload at once, but its draw call stays pending in the emulator state until a change of state
 * or submitDrawCall closes it. Tests that look at finished calls therefore submit first.
 */
#include "hle_fixture.h"

namespace {
using hletest::HleTest;

// Starts each test with vertex slots 0 to 3 holding the corners (0,0), (1,0), (0,1) and (1,1) of a
// square, stored 16 bytes apart from 0x2000.
class RspTriangles : public HleTest {
 protected:
  void SetUp() override {
    simpleScene();
    vertex(0x2000, 0, 0, 0);
    vertex(0x2010, 1, 0, 0);
    vertex(0x2020, 0, 1, 0);
    vertex(0x2030, 1, 1, 0);
    rsp().loadVertices(0x2000, 4, 0);
  }
  render::FramebufferPair& pair() { return work().lastFramebufferPair(); }
  // Adds up the calls of all projections in the last framebuffer pair. A call still pending in the
  // state is not included, so submit before asking.
  std::uint32_t submittedCalls() {
    std::uint32_t n = 0;
    for (std::uint32_t p = 0; p < pair().projectionCount; ++p) n += pair().projections[p].drawCallCount;
    return n;
  }
};

TEST_F(RspTriangles, CullingBothFacesDropsAndFrontCullingReversesWinding) {
  rsp().setGeometryMode(0x600);
  rsp().drawTriangle(0, 1, 2);
  EXPECT_TRUE(work().faceIndices.empty());
  EXPECT_EQ(state.drawCall.triangleCount, 0u);

  // The first argument is the mask of bits to keep and the second the bits to set, so both cull
  // bits are cleared and only 0x200 comes back. The list then holds just this triangle, with its
  // indices 0, 1, 2 stored as 2, 1, 0.
  rsp().modifyGeometryMode(~0x600u, 0x200);
  rsp().drawTriangle(0, 1, 2);
  ASSERT_EQ(work().faceIndices.size(), 3u);
  EXPECT_EQ(work().faceIndices[0], 2u);
  EXPECT_EQ(work().faceIndices[1], 1u);
  EXPECT_EQ(work().faceIndices[2], 0u);
}

TEST_F(RspTriangles, TwoTrianglesWithTheSameStateMakeOneDrawCall) {
  rsp().drawTriangle(0, 1, 2);
  rsp().drawTriangle(1, 3, 2);
  state.submitDrawCall();
  ASSERT_EQ(submittedCalls(), 1u);
  EXPECT_EQ(pair().lastProjection().drawCalls[0].triangleCount, 2u);
  EXPECT_EQ(work().framebufferPairCount, 1u);

  // Submitting with no triangles changes nothing, not even the call index.
  const auto calls = work().drawCallCount;
  state.submitDrawCall();
  EXPECT_EQ(work().drawCallCount, calls);
}

TEST_F(RspTriangles, AttributeChangeStartsANewDrawCall) {
  rsp().drawTriangle(0, 1, 2);
  // The colour change closes the call holding the first triangle, and the submit below closes the
  // second. The top byte 0xFF is red and becomes 1.0 in the second call.
  rdp().setPrimColor(0, 0, 0xFF0000FF);
  rsp().drawTriangle(1, 3, 2);
  state.submitDrawCall();
  ASSERT_EQ(submittedCalls(), 2u);
  EXPECT_FLOAT_EQ(pair().lastProjection().drawCalls[1].primColor[0], 1.0f);
}

TEST_F(RspTriangles, ViewportChangeStartsANewProjection) {
  rsp().drawTriangle(0, 1, 2);
  const auto projections = pair().projectionCount;
  rsp().loadViewport(0x1100);
  // Vertices are transformed when loaded, so they are loaded again to come under the new viewport.
  // Loading from the same address still counts as a change and records a third viewport after the
  // default and the scene's own.
  rsp().loadVertices(0x2000, 3, 0);
  rsp().drawTriangle(0, 1, 2);
  EXPECT_EQ(pair().projectionCount, projections + 1);
  EXPECT_EQ(work().viewports.size(), 3u);
}

TEST_F(RspTriangles, DrawnAreaIsEstimatedWhenCullingIsOn) {
  rsp().setGeometryMode(0x400);  // back-face culling: the area estimate runs
  rsp().drawTriangle(0, 1, 2);
  // Vertices at pixels (160,120), (320,120), (160,0).
  EXPECT_EQ(pair().drawColorRect.ulx, 640);
  // The rectangle is in quarter pixels: x from 160 to 320 becomes 640 to 1280, and y from 0 to 120
  // becomes 0 to 480.
  EXPECT_EQ(pair().drawColorRect.uly, 0);
  EXPECT_EQ(pair().drawColorRect.lrx, 1280);
  EXPECT_EQ(pair().drawColorRect.lry, 480);
}

TEST_F(HleTest, ATexturedTriangleBoundsItsTilesByTheTexelsItsVerticesReach) {
  simpleScene();
  // Scale 0x8000 halves the coordinates: 10.5 values of 32 and 40 texels become 16 and 20.
  vertex(0x2000, 0, 0, 0, 3 * 32, 1 * 32);
  vertex(0x2010, 1, 0, 0, 32 * 32, 2 * 32);
  vertex(0x2020, 0, 1, 0, 8 * 32, 40 * 32);
  rsp().setTexture(0, 0, 1, 0x8000, 0x8000);
  rsp().loadVertices(0x2000, 3, 0);
  rdp().setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  rdp().setCombine(std::uint64_t(1u << 6) << 32);  // TEXEL0 in the second cycle's colour d
  rsp().drawTriangle(0, 1, 2);
  state.submitDrawCall();
  const render::DrawCall& call = work().lastFramebufferPair().lastProjection().drawCalls[0];
  ASSERT_EQ(call.tileCount, 1u);
  const render::SubpixelRect& r = work().drawTiles.at(call.tileIndex).rect;
  // After halving, s runs from 1.5 to 16 and t from 0.5 to 20. The lower bounds round down to 1
  // and 0, so the rectangle covers the texels touched.
  EXPECT_EQ(r.ulx, 1);
  EXPECT_EQ(r.uly, 0);
  EXPECT_EQ(r.lrx, 16);
  EXPECT_EQ(r.lry, 20);
}

TEST_F(HleTest, ViewportOriginMovesTranslateByImageWidth) {
  // The image width has to be known before the viewport is loaded, since the origin shift is a
  // fraction of it.
  rdp().setColorImage(0, 2, 320, 0x100000);
  viewport(0x1100, 640, 480, 511, 640, 480, 511);
  struct Case {
    std::uint16_t origin;
    float translateX;
  };
  // An origin of 0x400 shifts by one image width, so 0x200 adds 320 / 2 = 160 and 0 adds nothing.
  // 0x800 also means no shift, not two widths.
  const Case cases[] = {{0x800, 160.0f}, {0x400, 160.0f + 320.0f}, {0x200, 160.0f + 160.0f}, {0, 160.0f}};
  for (const Case& c : cases) {
    rsp().setViewportOrigin(c.origin, 0, 0);
    rsp().loadViewport(0x1100);
    EXPECT_FLOAT_EQ(rsp().currentViewport().translate[0], c.translateX) << c.origin;
    EXPECT_TRUE(rsp().viewportChanged);
  }
  // The offsets are quarter pixels: 8 / 4 moves x from 160 to 162, and -4 / 4 moves y from 120 to
  // 119. No new loadViewport is needed.
  rsp().setViewportOrigin(0x800, 8, -4);  // recomputed from the stored viewport
  EXPECT_FLOAT_EQ(rsp().currentViewport().translate[0], 162.0f);
  EXPECT_FLOAT_EQ(rsp().currentViewport().translate[1], 119.0f);
}

TEST_F(HleTest, DepthBranchTakenOnlyBehindThreshold) {
  simpleScene();
  // Screen z = z / w x 511/1024 + 511/1024 in this viewport.
  vertex(0x2000, 0, 0, -3);  // screen z negative
  vertex(0x2010, 0, 0, 0);
  rsp().loadVertices(0x2000, 2, 0);
  word(0x5000, 0);
  const std::uint8_t start[8] = {};
  struct Case {
    std::uint32_t vertex;
    bool forced, taken;
  };
  // Vertex 0's negative screen z meets the threshold of 0 and vertex 1's does not. The override
  // takes the branch for vertex 1 all the same.
  const Case cases[] = {{0, false, true}, {1, false, false}, {1, true, true}};
  for (const Case& c : cases) {
    rsp().setBranchOverride(c.forced);
    const std::uint8_t* command = start;
    rsp().branchZ(0x5008, c.vertex, 0, command);
    // A taken branch leaves the pointer one 8-byte command before the target 0x5008, so that
    // stepping past the current command lands on the target.
    EXPECT_EQ(command == state.fromRDRAM(0x5000), c.taken) << c.vertex << " forced " << c.forced;
  }
}

TEST_F(HleTest, DistanceBranchTakenOnlyWhenTheVertexIsNearerThanTheThreshold) {
  simpleScene();
  vertex(0x2000, 0, 0, 0);
  rsp().loadVertices(0x2000, 1, 0);
  word(0x5000, 0);
  // vertexIndices maps the RSP slot to the vertex's place in the workload, where each clip
  // position takes four floats with w last.
  const float w = work().clipPositions[4 * rsp().vertexIndices[0] + 3];
  // Guarantees that a threshold of 0 really lies below w, without which the second case would
  // prove nothing.
  ASSERT_GT(w, 0.5f);
  const std::uint32_t below = 0, above = static_cast<std::uint32_t>(std::ceil(w)) + 1;
  const std::uint8_t start[8] = {};
  struct Case {
    std::uint32_t vertex, threshold;
    bool forced, taken;
  };
  // The last case names the slot just past the end of the vertex buffer. It must not branch even
  // though its threshold is the one that succeeds for vertex 0.
  const Case cases[] = {{0, above, false, true},
                        {0, below, false, false},
                        {0, below, true, true},
                        {render::RSP::kVertexCount, above, false, false}};
  for (const Case& c : cases) {
    rsp().setBranchOverride(c.forced);
    const std::uint8_t* command = start;
    rsp().branchW(0x5008, c.vertex, c.threshold, command);
    EXPECT_EQ(command == state.fromRDRAM(0x5000), c.taken) << c.vertex << " threshold " << c.threshold;
  }
}

TEST_F(HleTest, ResetLeavesDefaultTransformsAndClipRatios) {
  // Moves the clip ratios and the viewport stack away from their defaults, so that the checks show
  // the reset restoring them.
  rsp().setClipRatios(2);
  rsp().pushViewport();
  rsp().resetForTask();
  work().reset();
  EXPECT_EQ(rsp().viewportSize, 1);
  EXPECT_EQ(rsp().clipRatios, (std::array<std::int16_t, 4>{1, 1, -1, -1}));
  EXPECT_EQ(rsp().currentProjectionIndex, -1);
  EXPECT_EQ(rsp().geometryMode(), 0x00800000u);
  EXPECT_EQ(rsp().otherModeHigh(), 0x00080CFFu);
  // A reset workload already holds one default entry per array, so index 0 is valid before
  // anything is loaded. The four clip ratios are stored flat.
  ASSERT_EQ(work().viewports.size(), 1u);
  EXPECT_FLOAT_EQ(work().viewports[0].scale[0], 1.0f);
  ASSERT_EQ(work().clipRatios.size(), 4u);
  EXPECT_EQ(work().clipRatios[2], -1);
  ASSERT_EQ(work().viewProjTransforms.size(), 1u);
  EXPECT_TRUE(render::isIdentityMatrix(work().viewProjTransforms[0]));
  EXPECT_TRUE(render::isIdentityMatrix(work().worldTransforms[0]));
  EXPECT_EQ(work().transformGroups[0].groupId, 0xFFFFFFFFu);
  EXPECT_TRUE(render::isIdentityMatrix(rsp().viewAdjustment));
}

TEST_F(HleTest, FreshStateHasEveryAttributeMarkedAndWrapsAttributeNumbers) {
  EXPECT_EQ(state.changeFlags.value, 0x0FFFFFFFu);
  state.changeFlags.clearAll();
  // Attribute numbers wrap at 32, so 37 marks bit 37 - 32 = 5. The flags were cleared first so
  // that only this bit shows.
  EXPECT_EQ(state.markDrawAttributeChanged(37).value, 1u << 5);
  mi = 0x4;
  state.raiseDPInterrupt();
  state.raiseDPInterrupt();
  state.raiseSPInterrupt();
  // The interrupt bits are ORed in: 0x20 for DP and 0x01 for SP join the 0x04 already there.
  // Raising DP twice leaves the same bits but still runs the check each time, hence three.
  EXPECT_EQ(mi, 0x25u);
  EXPECT_EQ(interruptChecks, 3);
  EXPECT_EQ(state.popDisplayList(), nullptr);
  EXPECT_TRUE(state.displayListStack.empty());
}

}  // namespace

TEST_F(HleTest, StateStacksIgnoreAPushWhenFullAndKeepTheirLastEntry) {
  // Each stack: fill past its capacity, then pop past its bottom.
  struct Stack {
    const char* name;
    std::int32_t capacity;
    void (render::RSP::*push)();
    void (render::RSP::*pop)();
    // Points to the member that counts the entries in use. For projectionIndex too this is a
    // count: it equals the capacity when full and 1 when drained.
    std::int32_t render::RSP::*size;
  };
  const Stack stacks[] = {
      {"viewport", render::RSP::kStackSize, &render::RSP::pushViewport, &render::RSP::popViewport,
       &render::RSP::viewportSize},
      {"geometry mode", render::RSP::kStackSize, &render::RSP::pushGeometryMode, &render::RSP::popGeometryMode,
       &render::RSP::geometryModeSize},
      {"other mode", render::RSP::kStackSize, &render::RSP::pushOtherMode, &render::RSP::popOtherMode,
       &render::RSP::otherModeSize},
      {"projection", render::RSP::kProjectionStackSize, &render::RSP::pushProjection, &render::RSP::popProjection,
       &render::RSP::projectionIndex},
  };
  for (const Stack& s : stacks) {
    SCOPED_TRACE(s.name);
    render::RSP& r = rsp();
    // The stack starts with one entry, so capacity - 1 pushes fill it and the last four must be
    // ignored. The pops below likewise run four past the bottom.
    for (std::int32_t i = 0; i < s.capacity + 3; ++i) (r.*s.push)();
    EXPECT_EQ(r.*s.size, s.capacity);
    for (std::int32_t i = 0; i < s.capacity + 3; ++i) (r.*s.pop)();
    EXPECT_EQ(r.*s.size, 1);
  }
  // A pop brings back what the push saved; a push past the top changes nothing below.
  rsp().setGeometryMode(0x4u);
  rsp().pushGeometryMode();
  rsp().clearGeometryMode(0x4u);
  rsp().setOtherMode(0x11u, 0x22u);
  rsp().pushOtherMode();
  rsp().setOtherMode(0x33u, 0x44u);
  EXPECT_EQ(rsp().geometryMode() & 0x4u, 0u);
  rsp().popGeometryMode();
  rsp().popOtherMode();
  EXPECT_EQ(rsp().geometryMode() & 0x4u, 0x4u);
  EXPECT_EQ(rsp().otherModeHigh(), 0x11u);
  EXPECT_EQ(rsp().otherModeLow(), 0x22u);
}
