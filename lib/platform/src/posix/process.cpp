/*
 * Finds the running program's paths and keeps its command line, which reads as empty until
 * keep_arguments has run.
 */
#include "platform/process.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "process_state.h"

namespace platform::process {
namespace {
std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}
}  // namespace

std::filesystem::path executable_path() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

// An AppImage runs its program from a temporary mount, so the image's own path comes first.
std::filesystem::path launch_path() {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage != nullptr && appimage[0] != '\0') return appimage;
  return executable_path();
}

const std::vector<std::string>& arguments() { return args(); }

// _exit skips atexit handlers, static destructors and stdio flushing.
void terminate_now(int status) { _exit(status); }
}  // namespace platform::process

namespace platform::detail {
void keep_arguments(int argc, char** argv) {
  auto& a = process::args();
  a.clear();
  for (int i = 1; i < argc; ++i) a.emplace_back(argv[i]);
}
}  // namespace platform::detail
