/*
 * Drives an inspector built on an SDL window but with a null device and swap chain, so event
 * routing and settings are checked without drawing anything. The fixture owns the window and the
 * inspector; the tests create the inspector themselves, then feed it SDL events or read the global
 * ImGui IO that comes into being with it. A separate test captures standard error to check how
 * Vulkan result codes are reported.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <imgui.h>

#include "render/inspector.h"

namespace {

struct InspectorOnSdl : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("inspector", 0, 0, 320, 240, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    // The inspector was given the window, so it goes first, and the window goes before the video
    // subsystem. The null check matters because TearDown still runs after a failed assertion in
    // SetUp.
    inspector.reset();
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // A frame with a window covering the display and taking the keyboard.
  void frameWithWindow(bool typing) {
    inspector->newFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 240));
    ImGui::Begin("Game editor");
    // InputText edits this buffer in place, so it is static to keep its content from frame to
    // frame.
    static char text[16] = {};
    // The focus request applies to the next widget submitted, so it has to come before InputText.
    if (typing) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##name", text, sizeof(text));
    ImGui::End();
    inspector->endFrame();
  }
  SDL_Window* window = nullptr;
  std::unique_ptr<render::Inspector> inspector;
};

TEST_F(InspectorOnSdl, EventsAreConsumedOnlyWhileImGuiWantsThem) {
  // No renderer back end: frames run and nothing is drawn.
  inspector = std::make_unique<render::Inspector>(nullptr, nullptr, 7u, window);
  ASSERT_TRUE(inspector->valid());
  inspector->drawToCommandList(nullptr);  // before a first frame: nothing, no failure

  struct Case {
    const char* name;
    std::uint32_t type;
    bool wantMouse, wantKeyboard;
    bool consumed;
  };
  // In the button, wheel and key rows that pass through to the game, only the other device's flag
  // is set: a wheel event with just the keyboard wanted is not consumed.
  const Case cases[] = {
      {"button, ImGui wants the mouse", SDL_MOUSEBUTTONDOWN, true, false, true},
      {"button, over the game", SDL_MOUSEBUTTONDOWN, false, true, false},
      // This ImGui's SDL handler leaves button releases to its frame's poll.
      {"button up", SDL_MOUSEBUTTONUP, true, false, false},
      {"wheel", SDL_MOUSEWHEEL, true, false, true},
      {"wheel over the game", SDL_MOUSEWHEEL, false, true, false},
      {"key, ImGui wants the keyboard", SDL_KEYDOWN, false, true, true},
      {"key up", SDL_KEYUP, false, true, true},
      {"key, typing in the game", SDL_KEYDOWN, true, false, false},
      {"text input", SDL_TEXTINPUT, true, true, false},
      {"window", SDL_WINDOWEVENT, true, true, false},
      {"controller", SDL_CONTROLLERBUTTONDOWN, true, true, false},
  };
  for (const Case& c : cases) {
    ImGuiIO& io = ImGui::GetIO();
    // No frame runs inside the loop, so the flags written here hold until the event is handled.
    io.WantCaptureMouse = c.wantMouse;
    io.WantCaptureKeyboard = c.wantKeyboard;
    SDL_Event event{};
    event.type = c.type;
    if (c.type == SDL_KEYDOWN || c.type == SDL_KEYUP) event.key.keysym.scancode = SDL_SCANCODE_A;
    if (c.type == SDL_TEXTINPUT) std::snprintf(event.text.text, sizeof(event.text.text), "a");
    if (c.type == SDL_WINDOWEVENT) event.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    if (c.type == SDL_MOUSEWHEEL) event.wheel.y = 1;
    if (c.type == SDL_MOUSEBUTTONDOWN || c.type == SDL_MOUSEBUTTONUP) event.button.button = SDL_BUTTON_LEFT;
    EXPECT_EQ(inspector->handleSdlEvent(event), c.consumed) << c.name;
  }

  // The flags come from ImGui's own frame: a focused text field takes keys.
  frameWithWindow(true);
  // The focus request takes effect in the following frame, and WantCaptureKeyboard is worked out
  // when a frame starts, hence two more frames without a new request.
  frameWithWindow(false);
  frameWithWindow(false);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.keysym.scancode = SDL_SCANCODE_B;
  EXPECT_TRUE(inspector->handleSdlEvent(key));
}

TEST_F(InspectorOnSdl, TheLayoutFileIsTheOneSetOrImGuisDefault) {
  inspector = std::make_unique<render::Inspector>(nullptr, nullptr, 7u, window);
  EXPECT_STREQ(ImGui::GetIO().IniFilename, "imgui.ini");
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "native" / "render-imgui.ini";
  inspector->setIniPath(path);
  // ImGui stores only the pointer in IniFilename, so the text must still be alive after setIniPath
  // has returned.
  EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), path.string());
  EXPECT_TRUE(inspector->iniPath == path);
  // A fresh inspector starts from ImGui's defaults again.
  inspector.reset();
  inspector = std::make_unique<render::Inspector>(nullptr, nullptr, 7u, window);
  EXPECT_STREQ(ImGui::GetIO().IniFilename, "imgui.ini");
}

TEST(InspectorVulkanResult, OnlyFailuresPrintALine) {
  testing::internal::CaptureStderr();
  render::reportInspectorVulkanResult(0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  // The code is printed as an unsigned 32-bit value: -4 becomes 2^32 - 4, which is 0xFFFFFFFC.
  render::reportInspectorVulkanResult(-4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ImGui Vulkan Backend failed with error code 0xFFFFFFFC.\n");
}

}  // namespace
