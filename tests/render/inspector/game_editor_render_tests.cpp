/*
 * Draws the editor's render tab on a fake renderer and compares the text ImGui logs with known
 * figures. A frame has no publishing step here: the check boxes act on the renderer's switches
 * directly. Tests set the fake's values, draw a frame and read the text of that frame.
 */
#include <gtest/gtest.h>

#include "fake_game_editor_renderer.h"
#include "imgui_frames.h"
#include "render/game_editor_render.h"

namespace {

using inspector_test::FakeEditorRenderer;
using inspector_test::ImGuiFrames;

struct RenderTab : ::testing::Test {
  ImGuiFrames imgui{ImVec2(900, 1400)};
  FakeEditorRenderer renderer;
  std::uint32_t api = 1;
  std::string text;

  RenderTab() {
    imgui.park();
    imgui.frame({});
  }
  ImGuiFrames::Body body() {
    return [this] {
      ImGui::LogToBuffer(0);
      render::drawRenderTab(renderer, api);
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    };
  }
  void frame() { imgui.frame(body()); }
  bool has(const std::string& part) const { return text.find(part) != std::string::npos; }
};

TEST_F(RenderTab, ShowsAveragesPoolAndShaderFigures) {
  for (double v : {4.0, 4.0, 4.0, 4.0, 4.0, 4.0, 4.0, 4.0}) renderer.logs[0]->recordValue(v);
  // Four times 20 over eight slots is 80 / 8 = 10 ms, and 1000 / 10 = 100 FPS: the unused slots
  // count as zero.
  for (double v : {20.0, 20.0, 20.0, 20.0}) renderer.logs[9]->recordValue(v);  // half the ring
  // With 2^20 bytes to the MB, 5 << 19 is 2.5 MB; the last figure is in microseconds, 2500 giving
  // 2.5 ms.
  renderer.pool = {3u << 20, 5u << 19, 512ull << 20, 2500};
  renderer.specializedShaders = 17;
  frame();
  EXPECT_TRUE(has("Average Present (OS): 4.000000ms (250.0 FPS)")) << text;
  EXPECT_TRUE(has("Average Update Screen (CPU): 10.000000ms (100.0 FPS)")) << text;
  EXPECT_TRUE(has("Average Update Screen (API): ")) << text;
  EXPECT_TRUE(has("Texture Pool Used: 3.0 MB")) << text;
  EXPECT_TRUE(has("Texture Pool Cached: 2.5 MB")) << text;
  EXPECT_TRUE(has("Texture Pool Limit: 512 MB")) << text;
  EXPECT_TRUE(has("Average Texture Stream: 2.500000ms")) << text;
  EXPECT_TRUE(has("Specialized Shaders: 17")) << text;
}

TEST_F(RenderTab, NamesTheInspectorsAPI) {
  // 7 stands for a value outside the three known ones.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "Graphics API: D3D12"}, {1, "Graphics API: Vulkan"}, {2, "Graphics API: Metal"}, {7, "Graphics API: Unknown"}};
  for (const auto& [value, line] : cases) {
    api = value;
    frame();
    EXPECT_TRUE(has(line)) << value << "\n" << text;
  }
}

TEST_F(RenderTab, ShowsTheDeviceAndTheRHIRateOnlyWithDisplayTiming) {
  // The vendor is printed with 8 hex digits and the driver version with 16, both padded with
  // zeros.
  renderer.description.vendor = 0x10de;
  renderer.description.driverVersion = 0x123456789aull;
  renderer.osRefreshRate = 144;
  renderer.rhiRefreshRate = 120;
  renderer.capabilities.presentWait = true;
  frame();
  EXPECT_TRUE(has("Display Refresh Rate (OS): 144")) << text;
  EXPECT_FALSE(has("Display Refresh Rate (RHI)")) << text;
  EXPECT_TRUE(has("Vendor ID: 0x000010de")) << text;
  EXPECT_TRUE(has("Driver Version: 0x000000123456789a")) << text;
  EXPECT_TRUE(has("Sample Locations: 1")) << text;
  EXPECT_TRUE(has("Present Wait: 1")) << text;
  EXPECT_TRUE(has("Raytracing: 0")) << text;
  EXPECT_TRUE(has("Display Timing: 0")) << text;
  // The rate of 120 was set from the start; only the capability brings its line.
  renderer.capabilities.displayTiming = true;
  frame();
  EXPECT_TRUE(has("Display Refresh Rate (RHI): 120")) << text;
  EXPECT_TRUE(has("Display Timing: 1")) << text;
}

TEST_F(RenderTab, TheUbershaderSwitchesFollowTheirCheckboxes) {
  frame();
  ASSERT_TRUE(imgui.clickItem(imgui.id("Test", {}, "Ubershaders Visible"), body()));
  EXPECT_TRUE(renderer.visibleUbershaders.load());
  EXPECT_FALSE(renderer.onlyUbershaders.load());
  // A switch changed elsewhere shows as it is.
  renderer.onlyUbershaders = true;
  frame();
  // Drawing must not write the box's old state back. The next click then turns true into false,
  // which shows that the box started from the switch itself.
  EXPECT_TRUE(renderer.onlyUbershaders.load());
  ASSERT_TRUE(imgui.clickItem(imgui.id("Test", {}, "Ubershaders Only"), body()));
  EXPECT_FALSE(renderer.onlyUbershaders.load());
}

TEST_F(RenderTab, TheUpdateScreenAPILineStartsHidden) {
  frame();
  const ImGuiStorage& storage = ImGui::FindWindowByName("Test")->StateStorage;
  const ImGuiID hidden = imgui.id("Test", {std::string("Frametimes")}, "##hidden");
  EXPECT_EQ(storage.GetInt(hidden, -1), 1 << 7);
  ASSERT_TRUE(imgui.clickItem(imgui.id("Test", {std::string("Frametimes")}, "Update Screen (API)"), body()));
  // Clicking the line's entry clears bit 7, the only one set, and no line is hidden any more.
  EXPECT_EQ(storage.GetInt(hidden, -1), 0);
}

}  // namespace
