/*
 * Runs whole frames of the game editor over a fake renderer and checks what they publish and when.
 * Without a call to open() there is no inspector, and a frame must leave the settings alone; after
 * it, items are clicked by sweeping the mouse over the display until ImGui reports the wanted ID.
 * The tests also check that publishing happens with the present lock released and that one change
 * rebuilds once.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <thread>

#include "editor_test_context.h"
#include "fake_game_editor_renderer.h"
#include "render/game_editor.h"
#include "render/inspector.h"
#include "render/inspector_actions.h"
#include "render/vi_registers.h"
#include "render/workload.h"

namespace {

using inspector_test::FakeEditorRenderer;

// The whole editor frame over the fake renderer, in the inspector's own
// ImGui context.
struct EditorPublishing : ::testing::Test, inspector_test::EditorTestContext {
  EditorPublishing() { context.renderer = &renderer; }
  ~EditorPublishing() override { render::inspectorActions().clear(); }

  // The inspector brings the ImGui context, so this must come before any other ImGui call. The
  // mouse starts outside the display and hovers nothing.
  void open() {
    inspector = std::make_unique<render::Inspector>(nullptr, nullptr, 7u, nullptr);
    inspector->setIniPath(std::filesystem::path(::testing::TempDir()) / "editor-publishing-imgui.ini");
    ImGui::GetIO().DisplaySize = ImVec2(900, 1400);
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
  }
  bool frame() { return render::drawGameEditor(context, vi, workload, viewport); }
  ImGuiID hovered() const { return ImGui::GetCurrentContext()->HoveredId; }
  // An item of the editor's window inside one of its tabs.
  ImGuiID tabItem(const char* tab, const char* label) const {
    const ImGuiID window = ImGui::FindWindowByName("Game editor")->ID;
    const ImGuiID tabs = ImHashStr("##tabs", 0, window);
    return ImHashStr(label, 0, ImHashStr(tab, 0, tabs));
  }
  // Draws a full frame at each grid point, 30 pixels apart across and 4 down, so an item must be
  // large enough to hold a point. Press and release get a frame each, as ImGui acts on the change
  // between frames.
  bool click(ImGuiID item) {
    ImGuiIO& io = ImGui::GetIO();
    for (float y = 2; y < io.DisplaySize.y; y += 4) {
      for (float x = 14; x < io.DisplaySize.x; x += 30) {
        io.MousePos = ImVec2(x, y);
        frame();
        if (hovered() != item) continue;
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        return true;
      }
    }
    return false;
  }

  render::VIRegisters vi;
  render::Workload workload;
  render::EditorViewport viewport{0, 0, 900, 1400, 1.0f};
  FakeEditorRenderer renderer;
};

TEST_F(EditorPublishing, ClosedDrawsAndPublishesNothing) {
  // A sample count the device cannot keep would be put right by a rebuild:
  // none may run while the inspector is closed.
  renderer.user.antialiasing = render::UserConfiguration::Antialiasing::MSAA8X;
  renderer.user.resolutionMultiplier = 50.0;
  EXPECT_FALSE(frame());
  EXPECT_EQ(renderer.publications(), 0u);
  EXPECT_EQ(renderer.saveRequests, 0);
  EXPECT_EQ(renderer.user.resolutionMultiplier, 50.0);  // not even clamped
}

TEST_F(EditorPublishing, AnUntouchedEditorPublishesNothing) {
  open();
  // Set before the first frame, so no frame sees the sample count change.
  renderer.user.antialiasing = render::UserConfiguration::Antialiasing::MSAA4X;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame());
  EXPECT_EQ(renderer.publications(), 0u);
  EXPECT_EQ(renderer.saveRequests, 0);
}

TEST_F(EditorPublishing, AnAntialiasingChangeRebuildsOnceWithTheLockReleased) {
  open();
  frame();
  bool lockFree = false;
  renderer.onPublish = [&] {
    // A second thread tries the lock, since a thread may not try a std::mutex it holds itself.
    // join() comes before the result is read.
    std::thread other([&] {
      lockFree = presentMutex.try_lock();
      if (lockFree) presentMutex.unlock();
    });
    other.join();
  };
  ASSERT_TRUE(click(tabItem("Configuration", "Antialiasing")));
  ASSERT_GT(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
  ASSERT_TRUE(click(ImHashStr("MSAA 2X", 0, ImGui::FindWindowByName("##Combo_00")->ID)));
  EXPECT_EQ(renderer.user.antialiasing, render::UserConfiguration::Antialiasing::MSAA2X);
  EXPECT_EQ(renderer.rebuilds, 1);
  ASSERT_EQ(renderer.publishedUser.size(), 1u);
  EXPECT_EQ(renderer.saveRequests, 1);
  EXPECT_TRUE(lockFree);
  frame();
  EXPECT_EQ(renderer.rebuilds, 1);
}

TEST_F(EditorPublishing, TheRenderTabDrawsItsPlotInTheEditor) {
  open();
  frame();
  const ImGuiWindow* window = ImGui::FindWindowByName("Game editor");
  ASSERT_NE(window, nullptr);
  const ImGuiID tabs = ImHashStr("##tabs", 0, window->ID);
  ASSERT_TRUE(click(ImHashStr("Render", 0, tabs)));
  // The plot remembers its first showing in the editor's window, with the
  // "Update Screen (API)" line hidden.
  const ImGuiID hidden = ImHashStr("##hidden", 0, ImHashStr("Frametimes", 0, ImHashStr("Render", 0, tabs)));
  // The default of -1 tells an unset entry from a mask without bits; 1 << 7 hides one line alone.
  EXPECT_EQ(window->StateStorage.GetInt(hidden, -1), 1 << 7);
  EXPECT_EQ(renderer.publications(), 0u);
}

}  // namespace
