#include "platform/console.h"

#include <unistd.h>

#include <mutex>

namespace platform::console {
namespace {
std::mutex g_mutex;
std::optional<bool> g_override;
}  // namespace

bool has_own() {
  {
    std::lock_guard lock(g_mutex);
    if (g_override) return *g_override;
  }
  return isatty(STDERR_FILENO) == 1;
}

bool redirect_to_log(const char* file) {
  // Standard error truncates the log, standard output appends to the same
  // file: both end up in one file in the order they were written.
  if (std::freopen(file, "w", stderr) == nullptr) return false;
  if (std::freopen(file, "a", stdout) == nullptr) return false;
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return true;
}

std::FILE* open_parent() { return std::fopen("/dev/tty", "we"); }

void set_test_override(std::optional<bool> has_own_console) {
  std::lock_guard lock(g_mutex);
  g_override = has_own_console;
}
}  // namespace platform::console
