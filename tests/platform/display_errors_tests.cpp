#include "platform/display_errors.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <X11/Xlib.h>

namespace {
// The program's own connection with its watched window and a bystander
// window, and another client's connection to destroy them from.
class DisplayErrors : public ::testing::Test {
 protected:
  Display* own = nullptr;
  Display* other = nullptr;
  Window watched = 0, bystander = 0;
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || name[0] == '\0') GTEST_SKIP() << "no X display";
    own = XOpenDisplay(nullptr);
    other = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    platform::display_errors::install(own);
    watched = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 64, 64, 0, 0, 0);
    bystander = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 64, 64, 0, 0, 0);
    for (const Window w : {watched, bystander}) XSelectInput(own, w, StructureNotifyMask);
    XSync(own, False);
    platform::display_errors::watch_window(watched);
  }
  void TearDown() override {
    if (other != nullptr) XCloseDisplay(other);
    if (own != nullptr) XCloseDisplay(own);
  }
  void destroy(Window w) {
    XDestroyWindow(other, w);
    XSync(other, False);
  }
};
}  // namespace

// Another client destroys the program's window while the program still
// makes requests on it: the errors are noted, and the process goes on.
TEST_F(DisplayErrors, AWindowDestroyedByAnotherClientIsNotedNotFatal) {
  // A window other than the watched one going is no reason to end.
  destroy(bystander);
  XMapWindow(own, bystander);
  XSync(own, False);
  EXPECT_FALSE(platform::display_errors::window_gone());

  destroy(watched);
  XMapWindow(own, watched);
  XSync(own, False);
  EXPECT_TRUE(platform::display_errors::window_gone());
  EXPECT_FALSE(platform::display_errors::connection_lost());
}

// The window ends without a request of ours failing on it (another window
// on the display holds the focus, so nothing grabs or warps into ours): its
// destroy notice alone tells, and another window's notice does not.
TEST_F(DisplayErrors, TheWatchedWindowsDestroyNoticeMarksItGone) {
  // Every event the connection has until the destroy notice of `w`.
  const auto events_until_destroyed = [&](Window w) {
    XEvent event;
    do {
      XNextEvent(own, &event);
      platform::display_errors::note_event(&event);
    } while (event.type != DestroyNotify || event.xdestroywindow.window != w);
  };
  destroy(bystander);
  events_until_destroyed(bystander);
  EXPECT_FALSE(platform::display_errors::window_gone());
  destroy(watched);
  events_until_destroyed(watched);
  EXPECT_TRUE(platform::display_errors::window_gone());
}
