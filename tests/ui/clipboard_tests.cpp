// The UI's copy as another program on the display sees it. Alone in its
// unit: Xlib's names clash with the UI's.
#include <gtest/gtest.h>

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

#include "platform/display_errors.h"
#include "ui/sdl_system_interface.h"
#include "x11_video_test.h"

namespace {

using ClipboardTest = X11VideoTest;

// The UI copies on its own thread while no other pumps the events: the
// display must know the copy's owner at once, as another program pasting
// right after the key asks it.
TEST_F(ClipboardTest, ACopyIsTheDisplaysClipboardAtOnce) {
  SDL_Window* window = SDL_CreateWindow("clipboard", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
  ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
  platform::display_errors::install(info.info.x11.display);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Atom clipboard = XInternAtom(other, "CLIPBOARD", False);
  // Nobody else owns it on this display first.
  XSetSelectionOwner(other, clipboard, None, CurrentTime);
  XSync(other, False);

  ui::SystemInterface_SDL system;
  system.SetClipboardText("River");
  EXPECT_NE(XGetSelectionOwner(other, clipboard), static_cast<Window>(None));

  XCloseDisplay(other);
  platform::display_errors::install(nullptr);
  SDL_DestroyWindow(window);
}

}  // namespace
