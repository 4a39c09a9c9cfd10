/*
 * Checks the game editor's frame as a whole: when it draws, how a right click becomes a picked
 * draw call, and when posted actions run. The fixture builds a small workload with something to
 * pick, one rectangle in one projection of one framebuffer pair. open() must come before any ImGui
 * call, because the inspector brings the ImGui context.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <thread>

#include "editor_test_context.h"
#include "render/game_editor.h"
#include "render/inspector.h"
#include "render/inspector_actions.h"
#include "render/vi_registers.h"
#include "render/workload.h"

namespace {

// A 320 x 244 VI output with one small rectangle at its centre.
struct GameEditorFixture : ::testing::Test, inspector_test::EditorTestContext {
  GameEditorFixture() {
    vi.width = 320;
    vi.vStart = (37u << 16) | 517u;
    vi.xScale = 512;
    vi.yScale = 1024;
    // Vector sizes and counts are separate fields and must be set to agree.
    workload.framebufferPairs.resize(1);
    workload.framebufferPairCount = 1;
    workload.framebufferPairs[0].projections.resize(1);
    workload.framebufferPairs[0].projectionCount = 1;
    render::Projection& rects = workload.framebufferPairs[0].projections[0];
    rects.kind = render::Projection::Rectangle;
    rects.drawCalls.resize(1);
    rects.drawCallCount = 1;
    // In quarter pixels: x from 158 to 162 and y from 120 to 124, around the centre (160, 122).
    rects.drawCalls[0].rect = render::SubpixelRect::fromCorners(632, 480, 648, 496);
    workload.drawCallCount = 1;
  }
  ~GameEditorFixture() override { render::inspectorActions().clear(); }

  void open() {
    inspector = std::make_unique<render::Inspector>(nullptr, nullptr, 7u, nullptr);
    inspector->setIniPath(std::filesystem::path(::testing::TempDir()) / "game-editor-imgui.ini");
    opened = true;
    ImGui::GetIO().DisplaySize = ImVec2(640, 480);
  }
  bool frame() { return render::drawGameEditor(context, vi, workload, viewport); }
  // The release is set but not drawn; the caller's next frame() delivers it.
  void rightClick(float x, float y) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    frame();
    io.MouseDown[1] = true;
    frame();
    io.MouseDown[1] = false;
  }

  render::VIRegisters vi;
  render::Workload workload;
  render::EditorViewport viewport{0, 0, 640, 480, 1.0f};
};

TEST_F(GameEditorFixture, ClosedDrawsNothing) {
  debug.camera.enabled = true;
  render::inspectorActions().post([] { FAIL() << "ran with the inspector closed"; });
  EXPECT_FALSE(frame());
  EXPECT_TRUE(debug.camera.enabled);
  render::inspectorActions().clear();
}

TEST_F(GameEditorFixture, AFreshInspectorStartsWithTheCameraOff) {
  open();
  debug.camera.enabled = true;
  ImGui::GetIO().MousePos = ImVec2(-10, -10);
  EXPECT_TRUE(frame());
  EXPECT_FALSE(debug.camera.enabled);
  EXPECT_FALSE(opened.load());
}

TEST_F(GameEditorFixture, ARightClickAtTheViewportsCentrePicksTheOutputsCentre) {
  open();
  float x = 0, y = 0;
  // 320 / 640 * 320 = 160 and 240 / 480 * 244 = 122.
  render::outputPixelOf(viewport, 320, 244, 320, 240, x, y);
  EXPECT_FLOAT_EQ(x, 160.0f);
  EXPECT_FLOAT_EQ(y, 122.0f);
  // The point lies at the viewport's right edge, 160 from the output's centre, and the factor
  // halves that: 160 + 160 * 0.5 = 240.
  render::outputPixelOf({100, 0, 400, 480, 0.5f}, 320, 244, 500, 240, x, y);
  EXPECT_FLOAT_EQ(x, 240.0f);  // the right edge, narrowed by the aspect correction

  // Move the editor's window out of the way first.
  ImGui::GetIO().MousePos = ImVec2(-10, -10);
  frame();
  // ImGui looks the window up by name and does nothing if it was never drawn, hence the frame
  // before.
  ImGui::SetWindowPos("Game editor", ImVec2(500, 400));
  ImGui::SetWindowSize("Game editor", ImVec2(130, 70));
  frame();
  rightClick(320, 240);
  frame();
  EXPECT_EQ(debug.pickedCalls, (std::vector<render::DrawCallLocation>{{0, 0, 0}}));
  // With this flag the name plays no part: ImGui answers whether any popup is open.
  EXPECT_TRUE(ImGui::IsPopupOpen("##popupCallindices", ImGuiPopupFlags_AnyPopupId));
}

TEST_F(GameEditorFixture, ARightClickOverTheEditorPicksNothing) {
  open();
  ImGui::GetIO().MousePos = ImVec2(-10, -10);
  frame();
  ImGui::SetWindowPos("Game editor", ImVec2(300, 220));
  ImGui::SetWindowSize("Game editor", ImVec2(200, 100));
  frame();
  rightClick(320, 240);  // inside the window, over the output's centre too
  frame();
  EXPECT_TRUE(debug.pickedCalls.empty());
}

TEST_F(GameEditorFixture, PostedActionsRunWithThePresentLockReleased) {
  open();
  bool lockFree = false;
  bool ran = false;
  render::inspectorActions().post([&] {
    ran = true;
    // Another thread, as the present thread would, gets the lock meanwhile.
    std::thread other([&] {
      lockFree = presentMutex.try_lock();
      if (lockFree) presentMutex.unlock();
    });
    other.join();
  });
  EXPECT_TRUE(frame());
  // Tells an action that never ran from one that ran while the lock was held.
  EXPECT_TRUE(ran);
  EXPECT_TRUE(lockFree);
}

}  // namespace
