#include "platform/init.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <X11/Xlib.h>

#include "platform/crash.h"
#include "process_state.h"

namespace platform {
namespace {
std::atomic<bool> g_headless{false};
std::atomic<bool> g_initialised{false};
}  // namespace

bool detail::serves_notice_child() { return g_initialised.load(); }

void init(int argc, char** argv) {
  detail::keep_arguments(argc, argv);
  const char* h = std::getenv("ZVK_HEADLESS");
  g_headless.store(h != nullptr && std::strcmp(h, "1") == 0);
  // Message boxes and dialogs may open their own X connections off the main
  // thread; Xlib needs to know before the first connection exists.
  XInitThreads();
  // A peer closing a socket must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A crashed copy of the program asked this one to show its notice.
  crash::serve_notice_child(argc, argv);
  g_initialised.store(true);
}

bool headless() {
  static const bool from_env = [] {
    const char* h = std::getenv("ZVK_HEADLESS");
    if (h != nullptr && std::strcmp(h, "1") == 0) g_headless.store(true);
    return true;
  }();
  (void)from_env;
  return g_headless.load();
}

void set_headless_for_tests(bool on) {
  (void)headless();
  g_headless.store(on);
}
}  // namespace platform
