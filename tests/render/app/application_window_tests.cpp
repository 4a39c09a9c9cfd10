// The renderer's view of the program window, on SDL's dummy video driver.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "render/application_window.h"

namespace {
using render::ApplicationWindow;

struct Listener : ApplicationWindow::Listener {
  bool wants = false;
  int events = 0;
  bool wantsWindowMessages() override { return wants; }
  bool onSdlEvent(SDL_Event*) override {
    ++events;
    return true;
  }
  bool onWindowMessage(std::uint32_t, std::uint64_t, std::uint64_t) override { return false; }
};

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("window", 10, 20, 320, 240, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  SDL_Window* window = nullptr;
  Listener listener;
};

TEST_F(WindowTest, OutsideDeveloperModeNoInputIsRouted) {
  ApplicationWindow w;
  w.setupHooked(window, &listener, 0);
  EXPECT_EQ(w.sdlWindow, nullptr);
  w.setupSdlEventFilter();
  EXPECT_FALSE(w.eventFilterInstalled);
}

TEST_F(WindowTest, InputAttachesToTheHandlesOwnWindowWhateverItsId) {
  // A second window: its id is not 1, and it is still the one input follows.
  SDL_Window* second = SDL_CreateWindow("second", 0, 0, 64, 64, 0);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(SDL_GetWindowID(second), 1u);
  listener.wants = true;
  {
    ApplicationWindow w;
    w.setupHooked(second, &listener, 0);
    EXPECT_EQ(w.sdlWindow, second);
    w.setupSdlEventFilter();
    ASSERT_TRUE(w.eventFilterInstalled);
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    SDL_PushEvent(&event);  // the filter runs as the event is pushed
    EXPECT_EQ(listener.events, 1);
  }
  // Gone with the window: later events reach nobody's listener.
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  SDL_PushEvent(&event);
  EXPECT_EQ(listener.events, 1);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  SDL_DestroyWindow(second);
}

TEST_F(WindowTest, FullScreenTwiceChangesTheWindowOnce) {
  ApplicationWindow w;
  w.setupHooked(window, &listener, 0);
  w.setFullScreen(true);
  EXPECT_TRUE(w.fullScreen);
  EXPECT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  // Left by someone else; a second request changes nothing.
  SDL_SetWindowFullscreen(window, 0);
  w.setFullScreen(true);
  EXPECT_FALSE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
  w.setFullScreen(false);
  EXPECT_FALSE(w.fullScreen);
}

TEST_F(WindowTest, TheFirstMoveCheckAnswersTrueThenOnlyRealMoves) {
  ApplicationWindow w;
  w.setupHooked(window, &listener, 0);
  EXPECT_TRUE(w.detectWindowMoved());
  EXPECT_FALSE(w.detectWindowMoved());
  SDL_SetWindowPosition(window, 40, 50);
  EXPECT_TRUE(w.detectWindowMoved());
  EXPECT_FALSE(w.detectWindowMoved());
}

// A window made here starts SDL's video part only for its own life: a later
// start elsewhere may pick another driver.
TEST(StandaloneWindow, LeavesSdlVideoStoppedAsItFoundItWhetherOrNotTheWindowWasMade) {
  ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  {
    ApplicationWindow window;
    testing::internal::CaptureStderr();
    window.setupStandalone("standalone", nullptr);  // the dummy driver cannot make a Vulkan window
    testing::internal::GetCapturedStderr();
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
  }
  EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

}  // namespace
