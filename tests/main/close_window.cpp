// Asks a window to close, as a window manager's close button does: a
// WM_DELETE_WINDOW message under WM_PROTOCOLS.
// Usage: zvk-close-window WINDOW-ID (as xwininfo prints it; the display from
// $DISPLAY). Exit 0 once sent, 2 on bad usage or without a display.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long id = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
  if (id == 0 || *end != '\0') {
    std::fprintf(stderr, "usage: zvk-close-window WINDOW-ID\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  const auto w = static_cast<Window>(id);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &e);
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}
