#include "platform/display_errors.h"

#include <atomic>
#include <cstdio>

#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace platform::display_errors {
namespace {
std::atomic<std::uint64_t> watched{0};
std::atomic<bool> gone{false};
std::atomic<bool> lost{false};
std::atomic<unsigned> logged{0};
std::atomic<Display*> connection{nullptr};
// A window that vanished makes every later request on it fail: the log
// keeps the first few, not one line per frame.
constexpr unsigned kLoggedErrors = 8;

int on_error(Display* display, XErrorEvent* event) {
  if (logged.fetch_add(1) < kLoggedErrors) {
    char text[128] = "";
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "[ZVK] X error: %s (request %u.%u, resource 0x%lx)\n", text, event->request_code,
                 event->minor_code, event->resourceid);
  }
  note_error(event->error_code, event->resourceid);
  return 0;
}

int on_io_error(Display*) {
  if (!lost.exchange(true)) std::fprintf(stderr, "[ZVK] the connection to the X server was lost\n");
  return 0;
}

// Called once the I/O error handler returned: instead of exit(), the
// connection stays shut and the program ends through its own loop.
void on_io_error_exit(Display*, void*) { lost.store(true); }
}  // namespace

void install(void* display) {
  XSetErrorHandler(on_error);
  XSetIOErrorHandler(on_io_error);
  if (display != nullptr) XSetIOErrorExitHandler(static_cast<Display*>(display), on_io_error_exit, nullptr);
  connection.store(static_cast<Display*>(display));
}

void finish_requests() {
  Display* display = connection.load();
  // Events it reads on the way stay queued for the thread that pumps them.
  if (display != nullptr && !lost.load()) XSync(display, False);
}

void watch_window(std::uint64_t window) {
  watched.store(window);
  gone.store(false);
}

void note_error(int error_code, std::uint64_t resource) {
  if ((error_code == BadWindow || error_code == BadDrawable) && resource != 0 && resource == watched.load())
    gone.store(true);
}

void note_event(const void* xevent) {
  if (xevent == nullptr) return;
  const XEvent* event = static_cast<const XEvent*>(xevent);
  const std::uint64_t window = watched.load();
  if (event->type == DestroyNotify && window != 0 && event->xdestroywindow.window == window) gone.store(true);
}

bool window_gone() { return gone.load(); }

bool connection_lost() { return lost.load(); }
}  // namespace platform::display_errors
