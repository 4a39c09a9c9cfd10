#include "platform/display_errors.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <X11/Xlib.h>

// Another client destroys the program's window while the program still
// makes requests on it: the errors are noted, and the process goes on.
TEST(DisplayErrors, AWindowDestroyedByAnotherClientIsNotedNotFatal) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') GTEST_SKIP() << "no X display";
  Display* own = XOpenDisplay(nullptr);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(other, nullptr);
  platform::display_errors::install(own);
  const Window watched = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 64, 64, 0, 0, 0);
  const Window bystander = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 64, 64, 0, 0, 0);
  XSync(own, False);
  platform::display_errors::watch_window(watched);

  // A window other than the watched one going is no reason to end.
  XDestroyWindow(other, bystander);
  XSync(other, False);
  XMapWindow(own, bystander);
  XSync(own, False);
  EXPECT_FALSE(platform::display_errors::window_gone());

  XDestroyWindow(other, watched);
  XSync(other, False);
  XMapWindow(own, watched);
  XSync(own, False);
  EXPECT_TRUE(platform::display_errors::window_gone());
  EXPECT_FALSE(platform::display_errors::connection_lost());
  XCloseDisplay(other);
  XCloseDisplay(own);
}

// The window ends without a request of ours failing on it (another window
// on the display holds the focus, so nothing grabs or warps into ours): its
// destroy notice alone tells, and another window's notice does not.
TEST(DisplayErrors, TheWatchedWindowsDestroyNoticeMarksItGone) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || name[0] == '\0') GTEST_SKIP() << "no X display";
  Display* own = XOpenDisplay(nullptr);
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_NE(other, nullptr);
  platform::display_errors::install(own);
  const Window watched = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 64, 64, 0, 0, 0);
  const Window bystander = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 64, 64, 0, 0, 0);
  for (const Window w : {watched, bystander}) XSelectInput(own, w, StructureNotifyMask);
  XSync(own, False);
  platform::display_errors::watch_window(watched);
  // Every event the connection has until the destroy notice of `w`.
  const auto events_until_destroyed = [&](Window w) {
    XEvent event;
    do {
      XNextEvent(own, &event);
      platform::display_errors::note_event(&event);
    } while (event.type != DestroyNotify || event.xdestroywindow.window != w);
  };

  XDestroyWindow(other, bystander);
  XSync(other, False);
  events_until_destroyed(bystander);
  EXPECT_FALSE(platform::display_errors::window_gone());

  XDestroyWindow(other, watched);
  XSync(other, False);
  events_until_destroyed(watched);
  EXPECT_TRUE(platform::display_errors::window_gone());
  XCloseDisplay(other);
  XCloseDisplay(own);
}
