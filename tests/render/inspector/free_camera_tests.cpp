/*
 * Drives the free camera with simulated middle-button drags and checks the resulting view
 * matrices, then checks how the debugger enables the camera from a workload's projection. Each
 * drag sets the previous cursor and the input state, starts an ImGui frame and calls
 * updateFreeCamera once, so the movement is the difference between two known points. Distances
 * scale with the gap between the camera's near and far planes, which ties the expected numbers to
 * the plane estimates. Refused enables and moves must leave the matrices unchanged.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "imgui_frames.h"
#include "render/debugger_state.h"
#include "render/free_camera_control.h"
#include "render/inspector_keys.h"
#include "render/workload.h"

namespace {

using inspector_test::ImGuiFrames;
namespace keys = render::inspector_keys;

// One perspective projection whose estimated planes are near 10, far 10010
// in the layout the estimate gives (m23 = -1, m33 = 0).
render::Workload workloadWithPlanes() {
  render::Workload w;
  w.framebufferPairs.resize(1);
  w.framebufferPairCount = 1;
  w.framebufferPairs[0].projections.resize(1);
  w.framebufferPairs[0].projectionCount = 1;
  w.framebufferPairs[0].projections[0].kind = render::Projection::Perspective;
  w.viewTransforms = {render::identityMatrix()};
  render::Matrix4x4 p;
  p(0, 0) = 1.0f;
  p(1, 1) = 1.0f;
  // With near 10 and far 10010, (far + near) / (far - near) is 10020 / 10000 = 1.002, and 2 * far
  // * near / (far - near) is 200200 / 10000 = 20.02 for the entry at (3, 2).
  p(2, 2) = -1.002f;
  p(2, 3) = -1.0f;
  p(3, 2) = -20.02f;
  w.projTransforms = {p};
  return w;
}

struct Drag {
  const char* name;
  bool ctrl, alt;
  render::CursorPosition from, to;
};

struct FreeCameraFixture : ::testing::Test {
  ImGuiFrames imgui{ImVec2(800, 600)};
  render::CursorPosition previous{};
  render::FreeCamera camera;
  const render::CursorPosition display{800, 600, 0, 0};

  // The tests that drag need an enabled camera; assigning a new FreeCamera later drops this flag,
  // so they set it again.
  FreeCameraFixture() { camera.enabled = true; }

  // One inspector frame with the middle button held.
  void drag(bool ctrl, bool alt, render::CursorPosition from, render::CursorPosition to, const ImGuiFrames::Body& windows = {}) {
    // Seeding the previous cursor makes the movement exactly to minus from, whatever an earlier
    // drag left behind.
    previous = from;
    ImGuiIO& io = imgui.io();
    io.MouseDown[2] = true;
    io.KeysDown[keys::kLeftCtrl] = ctrl;
    io.KeysDown[keys::kLeftAlt] = alt;
    io.MousePos = ImVec2(float(to[0]), float(to[1]));
    // NewFrame reads the input state, so the button, keys and position must be set before it.
    ImGui::NewFrame();
    if (windows) windows();
    render::updateFreeCamera(previous, camera, to, display);
    ImGui::Render();
  }
};

TEST_F(FreeCameraFixture, DragsPanMoveAndTurn) {
  // A full-width drag with Alt turns by 5 radians about the world's y axis.
  drag(false, true, {0, 0, 0, 0}, {800, 0, 0, 0});
  const render::Matrix3x3 turned = render::rotationMatrixY(5.0f);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(camera.inverseViewMatrix(r, c), turned(r, c), 1e-5f) << r << c;
  EXPECT_EQ(previous, (render::CursorPosition{800, 0, 0, 0}));

  // A plain full-width drag pans a fifth of the planes' distance; a drag up
  // moves the scene up.
  camera = render::FreeCamera();
  camera.enabled = true;
  drag(false, false, {0, 600, 0, 0}, {800, 300, 0, 0});
  // The plane distance is 999 here, so the full width gives 999 / 5 = 199.8. Going up 300 of 600
  // pixels is half the height, giving 99.9 on y.
  EXPECT_NEAR(camera.viewMatrix(3, 0), 199.8f, 1e-3f);
  EXPECT_NEAR(camera.viewMatrix(3, 1), 99.9f, 1e-3f);
  EXPECT_NEAR(camera.inverseViewMatrix(3, 0), -199.8f, 1e-3f);

  // Ctrl with Alt moves along the view axis and does not turn; both axes add.
  camera = render::FreeCamera();
  camera.enabled = true;
  // The fractions are 400 / 800 and 300 / 600, which add up to 1, so the move is the full 199.8.
  drag(true, true, {0, 0, 0, 0}, {400, 300, 0, 0});
  EXPECT_NEAR(camera.viewMatrix(3, 2), 199.8f, 1e-3f);
  EXPECT_EQ(camera.viewMatrix(0, 0), 1.0f);
  EXPECT_EQ(camera.viewMatrix(0, 2), 0.0f);

  // A Ctrl drag whose fractions cancel out does not move.
  camera = render::FreeCamera();
  camera.enabled = true;
  // 80 / 800 is +0.1 and -60 / 600 is -0.1, so the sum is zero.
  drag(true, false, {400, 300, 0, 0}, {480, 240, 0, 0});
  EXPECT_EQ(camera.viewMatrix, render::identityMatrix());
}

TEST_F(FreeCameraFixture, OverAnInspectorWindowOnlyTheCursorIsFollowed) {
  auto window = [] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("Editor");
    ImGui::End();
  };
  // Lays the window out before the button goes down over it.
  imgui.io().MousePos = ImVec2(100, 100);
  // ImGui finds the hovered window from windows it already knows, so without this frame the press
  // would count as outside any window.
  imgui.frame({}, window);
  drag(false, false, {0, 0, 0, 0}, {400, 100, 0, 0}, window);
  EXPECT_TRUE(imgui.io().WantCaptureMouse);
  EXPECT_EQ(camera.viewMatrix, render::identityMatrix());
  // The cursor has to advance even here, or the next drag outside the window would apply the
  // skipped distance in one jump.
  EXPECT_EQ(previous, (render::CursorPosition{400, 100, 0, 0}));
}

TEST_F(FreeCameraFixture, EnablingTakesThePlanesOfTheProjection) {
  render::DebuggerState debug;
  const render::Workload w = workloadWithPlanes();
  ASSERT_TRUE(debug.enableCameraFromProjection(w, 0, 0));
  EXPECT_TRUE(debug.camera.enabled);
  EXPECT_EQ(debug.camera.listIndex, 0u);
  EXPECT_NEAR(debug.camera.nearPlane, 10.0f, 1e-2f);
  // The far plane comes from dividing by a difference of about 0.002, which magnifies float
  // rounding, hence the wider tolerance.
  EXPECT_NEAR(debug.camera.farPlane, 10010.0f, 1.0f);
  // The entry at (1, 1) is 1, so the angle is 2 * atan(1), a right angle.
  EXPECT_NEAR(debug.camera.fieldOfView, 3.14159265f / 2.0f, 1e-5f);
  camera = debug.camera;
  drag(false, false, {0, 0, 0, 0}, {800, 0, 0, 0});
  // The estimated planes now set the scale: (10010 - 10) / 5 = 2000.
  EXPECT_NEAR(camera.viewMatrix(3, 0), 2000.0f, 0.5f);

  // A degenerate projection still gives usable planes.
  render::Workload degenerate = workloadWithPlanes();
  degenerate.projTransforms[0] = render::Matrix4x4();
  ASSERT_TRUE(debug.enableCameraFromProjection(degenerate, 0, 0));
  // The lower limits keep near below far and the angle above zero, even when the matrix holds
  // nothing usable.
  EXPECT_EQ(debug.camera.nearPlane, 1e-5f);
  EXPECT_EQ(debug.camera.farPlane, 1e-4f);
  EXPECT_EQ(debug.camera.fieldOfView, 0.01f);

  // The workload has one pair with one projection, so index 1 is out of range at either level.
  EXPECT_FALSE(debug.enableCameraFromProjection(w, 1, 0));
  EXPECT_FALSE(debug.enableCameraFromProjection(w, 0, 1));
}

TEST_F(FreeCameraFixture, ASingularViewIsRefused) {
  render::DebuggerState debug;
  render::Workload w = workloadWithPlanes();
  struct Case {
    const char* name;
    render::Matrix4x4 view;
  };
  render::Matrix4x4 nan = render::identityMatrix();
  nan(3, 1) = std::nanf("");
  const Case cases[] = {{"zero", render::Matrix4x4()}, {"not finite", nan}};
  for (const Case& c : cases) {
    w.viewTransforms[0] = c.view;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(debug.enableCameraFromProjection(w, 0, 0)) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    // Each refusal prints exactly one line to stderr.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(debug.camera.enabled) << c.name;
    EXPECT_EQ(debug.camera.viewMatrix, render::identityMatrix()) << c.name;
    // 1000 is the value before any enable, so a refusal must not have written the planes either.
    EXPECT_EQ(debug.camera.farPlane, 1000.0f) << c.name;
  }

  // A move that would leave no finite view keeps the matrices.
  camera.nearPlane = -FLT_MAX;
  camera.farPlane = FLT_MAX;
  drag(false, false, {0, 0, 0, 0}, {800, 0, 0, 0});
  EXPECT_EQ(camera.viewMatrix, render::identityMatrix());
  EXPECT_EQ(camera.inverseViewMatrix, render::identityMatrix());
  EXPECT_EQ(previous, (render::CursorPosition{800, 0, 0, 0}));
}

TEST(FreeCamera, InverseAndCursorHelpers) {
  render::Matrix4x4 m = render::identityMatrix();
  // A scale and an off-diagonal translation together make the inverse more than a reciprocal of
  // the diagonal.
  m(0, 0) = 2.0f;
  m(3, 1) = 5.0f;
  const std::optional<render::Matrix4x4> inverse = render::invertMatrix(m);
  ASSERT_TRUE(inverse);
  const render::Matrix4x4 product = render::multiply(m, *inverse);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 1e-6f);
  render::Matrix4x4 rankThree = render::identityMatrix();
  // A zero on the diagonal makes the determinant 0, so no inverse exists.
  rankThree(2, 2) = 0.0f;
  EXPECT_FALSE(render::invertMatrix(rankThree));

  render::CursorPosition cursor{3, 4, 0, 0};
  render::clearCursorPosition(cursor);
  EXPECT_EQ(cursor, (render::CursorPosition{0, 0, 0, 0}));
}

}  // namespace
