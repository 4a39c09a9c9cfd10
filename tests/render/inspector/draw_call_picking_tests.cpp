/*
 * Builds small workloads by hand, picks at a screen point and checks which draw calls the debugger
 * lists, in what order, and what its popup does with them. Helper functions append projections,
 * calls and triangles while keeping the counts beside the vectors in step. The fixture runs
 * pickDrawCalls and drawCallPopup inside ImGui frames, and the tests read the outcome from
 * debug.pickedCalls and the selection fields. A pick and its popup normally share one frame,
 * because drawing the popup while it is closed empties the list.
 */
#include <gtest/gtest.h>

#include "imgui_frames.h"
#include "render/debugger_state.h"
#include "render/debugger_text.h"
#include "render/workload.h"

namespace {

using inspector_test::ImGuiFrames;
using render::DrawCallLocation;

constexpr const char* kPopup = "##popupCallindices";

// The returned reference points into the pair's projections, so finish with it before adding
// another projection to the same pair.
render::Projection& addProjection(render::Workload& w, std::uint32_t pair, std::uint32_t kind) {
  if (w.framebufferPairs.size() <= pair) w.framebufferPairs.resize(pair + 1);
  // The maximum keeps the count from shrinking: adding to pair 0 after pair 1 leaves it at 2.
  w.framebufferPairCount = std::max<std::uint32_t>(w.framebufferPairCount, pair + 1);
  render::FramebufferPair& p = w.framebufferPairs[pair];
  p.projections.emplace_back();
  p.projectionCount = static_cast<std::uint32_t>(p.projections.size());
  p.projections.back().kind = kind;
  return p.projections.back();
}

render::DrawCall& addCall(render::Workload& w, render::Projection& projection) {
  projection.drawCalls.emplace_back();
  projection.drawCallCount = static_cast<std::uint32_t>(projection.drawCalls.size());
  w.drawCallCount += 1;
  return projection.drawCalls.back();
}

// A triangle of RSP vertices in screen pixels, at one depth.
void addTriangle(render::Workload& w, render::DrawCall& call, float x0, float y0, float x1, float y1, float x2,
                 float y2, float z) {
  // The first triangle fixes where the call's indices begin. Later ones must follow directly in
  // the shared stream, so add all triangles of one call before starting the next call's.
  if (call.triangleCount == 0) call.faceIndicesStart = static_cast<std::uint32_t>(w.faceIndices.size());
  const float points[3][2] = {{x0, y0}, {x1, y1}, {x2, y2}};
  for (const auto& p : points) {
    // A vertex takes four floats, so the index is the length before the insert divided by 4: after
    // two triangles, 24 floats give index 6. Pushing the index after the insert would name the
    // following vertex.
    w.faceIndices.push_back(static_cast<std::uint32_t>(w.screenPositions.size() / 4));
    w.screenPositions.insert(w.screenPositions.end(), {p[0], p[1], z, 1.0f});
  }
  call.triangleCount += 1;
}

struct PickingFixture : ::testing::Test {
  ImGuiFrames imgui{ImVec2(640, 480)};
  render::DebuggerState debug;
  render::Workload w;
  // Result of the latest drawCallPopup call, overwritten by every frame that draws the popup,
  // including those of popupOpen().
  bool chosen = false;

  // The window of the frame appears, and takes focus, before any popup opens.
  PickingFixture() { imgui.frame({}); }

  ImGuiFrames::Body popup() {
    return [this] { chosen = debug.drawCallPopup(w); };
  }
  void pick(float x, float y) {
    imgui.frame({}, [&] {
      debug.pickDrawCalls(w, x, y);
      chosen = debug.drawCallPopup(w);
    });
  }
  // Asks before drawing, so the answer is the state left by the preceding frame. The call still
  // draws the popup, so on a closed one it also clears pickedCalls.
  bool popupOpen() {
    bool open = false;
    imgui.frame({}, [&] {
      open = ImGui::IsPopupOpen(kPopup);
      chosen = debug.drawCallPopup(w);
    });
    return open;
  }
  ImGuiID entryId(const std::string& label) { return imgui.id("##Popup_", {}, label); }
};

TEST_F(PickingFixture, RectanglesDrawnLaterAreNearerAndEdgesCount) {
  render::Projection& rects = addProjection(w, 0, render::Projection::Rectangle);
  // Corners are in quarter pixels, hence the factor of 4 to cover the 640 by 480 display.
  addCall(w, rects).rect = render::SubpixelRect::fromCorners(0, 0, 640 * 4, 480 * 4);
  addCall(w, rects).rect = render::SubpixelRect::fromCorners(0, 0, 640 * 4, 480 * 4);
  addCall(w, rects).rect = render::SubpixelRect::fromCorners(0, 0, 40, 40);  // 10 x 10 pixels
  imgui.park();
  pick(10.0f, 5.0f);  // on the small rectangle's right edge
  EXPECT_EQ(debug.pickedCalls, (std::vector<DrawCallLocation>{{0, 0, 2}, {0, 0, 1}, {0, 0, 0}}));
  EXPECT_TRUE(popupOpen());
  // A second pick replaces the list instead of extending it; this point misses the small
  // rectangle.
  pick(100.0f, 100.0f);
  EXPECT_EQ(debug.pickedCalls, (std::vector<DrawCallLocation>{{0, 0, 1}, {0, 0, 0}}));
}

TEST_F(PickingFixture, TrianglesListEachCallOnceAtItsFirstDepthInsideTheRange) {
  render::Projection& scene = addProjection(w, 0, render::Projection::Perspective);
  render::DrawCall& far = addCall(w, scene);
  addTriangle(w, far, 0, 0, 200, 0, 0, 200, 0.5f);
  render::DrawCall& near = addCall(w, scene);
  addTriangle(w, near, 0, 0, 200, 0, 0, 200, 1.5f);   // behind the far plane: not a hit
  addTriangle(w, near, 0, 0, 200, 0, 0, 200, 0.25f);  // the next one is tried
  addTriangle(w, near, 0, 0, 300, 0, 0, 300, 0.1f);   // the call already hit
  render::DrawCall& below = addCall(w, scene);
  // A depth under 0 is outside the range too, so call 2 is missing from the list.
  addTriangle(w, below, 0, 0, 200, 0, 0, 200, -0.5f);
  imgui.park();
  pick(20.0f, 20.0f);
  EXPECT_EQ(debug.pickedCalls, (std::vector<DrawCallLocation>{{0, 0, 1}, {0, 0, 0}}));

  // RDP triangles read the first three floats of their four-float vertices.
  render::Projection& rdp = addProjection(w, 1, render::Projection::Triangle);
  render::DrawCall& tri = addCall(w, rdp);
  tri.vertexStart = 0;
  tri.triangleCount = 1;
  w.triPositions = {0, 0, 0.05f, 1, 200, 0, 0.05f, 1, 0, 200, 0.05f, 1};
  pick(20.0f, 20.0f);
  // One list spans the framebuffer pairs: depth 0.05 from pair 1 comes ahead of 0.25 and 0.5 from
  // pair 0.
  EXPECT_EQ(debug.pickedCalls, (std::vector<DrawCallLocation>{{1, 0, 0}, {0, 0, 1}, {0, 0, 0}}));
}

TEST_F(PickingFixture, AStreamTooShortEndsTheCallsTest) {
  render::Projection& scene = addProjection(w, 0, render::Projection::Perspective);
  render::DrawCall& call = addCall(w, scene);
  addTriangle(w, call, 0, 0, 200, 0, 0, 200, 0.5f);
  call.triangleCount = 5;  // more than the index stream holds
  // Only vertices 0 to 2 exist. The bad index sits in the first triangle, so the call has no hit
  // even though the point lies inside the shape as first added.
  w.faceIndices[2] = 99;   // and a vertex past the screen positions
  imgui.park();
  pick(20.0f, 20.0f);
  EXPECT_TRUE(debug.pickedCalls.empty());
}

TEST_F(PickingFixture, ABackgroundClickOpensNothingAndKeepsTheList) {
  render::Projection& rects = addProjection(w, 0, render::Projection::Rectangle);
  addCall(w, rects).rect = render::SubpixelRect::fromCorners(0, 0, 40, 40);
  debug.pickedCalls = {{0, 0, 0}};
  imgui.park();
  // The popup is left out of this frame, since drawing it closed would clear the list before the
  // next check.
  imgui.frame({}, [&] { debug.pickDrawCalls(w, 300.0f, 300.0f); });
  EXPECT_EQ(debug.pickedCalls, (std::vector<DrawCallLocation>{{0, 0, 0}}));
  EXPECT_FALSE(popupOpen());
  EXPECT_TRUE(debug.pickedCalls.empty());  // a closed popup empties the list
}

TEST_F(PickingFixture, EntriesAreLabelledHoveredAndChosen) {
  // An empty projection takes index 0, so the label and the selection must carry projection 1
  // rather than a default of 0.
  addProjection(w, 0, render::Projection::Rectangle);
  render::Projection& scene = addProjection(w, 0, render::Projection::Perspective);
  // Depths run from 0.1 to 0.6, so the picked list holds calls 0 to 5 in that order.
  for (int i = 0; i < 6; ++i) addTriangle(w, addCall(w, scene), 0, 0, 200, 0, 0, 200, 0.1f * float(i + 1));
  imgui.park();
  pick(20.0f, 20.0f);
  ASSERT_EQ(debug.pickedCalls.size(), 6u);
  // Stale entries from an older workload are skipped, not shown.
  debug.pickedCalls.push_back({3, 0, 0});
  // The three entries each break a different bound: the workload has one pair, two projections in
  // it and six calls in the second.
  debug.pickedCalls.push_back({0, 4, 0});
  debug.pickedCalls.push_back({0, 1, 9});

  const ImGuiID fifth = entryId("Framebuffers #0 - Perspective #1 - Call #5");
  const std::optional<ImVec2> at = imgui.find(fifth, {}, popup());
  ASSERT_TRUE(at) << "the label of call 5";
  // Hovering tints the call, and nothing else gives it another tint.
  EXPECT_TRUE(debug.isHovered(0, 1, 5));
  EXPECT_EQ(scene.drawCalls[5].highlightColor, render::debugTints().highlight);

  // Hover, press and release each get their own frame, because ImGui compares the button with its
  // state in the previous frame.
  imgui.io().MousePos = *at;
  imgui.frame({}, popup());
  imgui.io().MouseDown[0] = true;
  imgui.frame({}, popup());
  imgui.io().MouseDown[0] = false;
  // Set just before the frame that handles the release, so the -1 checks prove that choosing a
  // call resets both.
  debug.selectedLoadIndex = 3;
  debug.selectedTileIndex = 4;
  imgui.frame({}, popup());
  EXPECT_TRUE(chosen);
  EXPECT_TRUE(debug.openSelectedCall);
  EXPECT_EQ(debug.selectedPair, 0u);
  EXPECT_EQ(debug.selectedProjection, 1u);
  EXPECT_EQ(debug.selectedCall, 5u);
  EXPECT_EQ(debug.selectedLoadIndex, -1);
  EXPECT_EQ(debug.selectedTileIndex, -1);
  EXPECT_FALSE(popupOpen());
}

TEST_F(PickingFixture, NothingHoveredHasItsOwnState) {
  render::Projection& scene = addProjection(w, 0, render::Projection::Perspective);
  addCall(w, scene);
  debug.hasHoveredCall = true;
  imgui.park();
  imgui.frame({}, popup());
  EXPECT_FALSE(debug.hasHoveredCall);
  EXPECT_FALSE(debug.isHovered(0, 0, 0));  // the first call is not taken for a hovered one
}

}  // namespace
