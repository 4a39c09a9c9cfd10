#include "platform/console.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  return has_reader(STDERR_FILENO);
}

bool has_reader(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;  // closed
  // A character device that is no terminal is /dev/null or alike: nobody reads.
  if (S_ISCHR(st.st_mode)) return isatty(fd) == 1;
  return S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode);
}

bool redirect_to_log(const char* file) {
  // The log is truncated once, then both streams append: each write lands at
  // the current end, so lines of the two streams never overwrite each other
  // and stay in the order they were written. The file is opened before
  // either stream is touched: when it cannot be, both keep their target.
  int err_fd = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (err_fd < 0) return false;
  int out_fd = open(file, O_WRONLY | O_APPEND | O_CLOEXEC);
  std::fflush(stderr);
  std::fflush(stdout);
  bool ok = dup2(err_fd, STDERR_FILENO) >= 0;
  if (ok) std::setvbuf(stderr, nullptr, _IONBF, 0);
  close(err_fd);
  if (out_fd >= 0) {
    if (dup2(out_fd, STDOUT_FILENO) >= 0) std::setvbuf(stdout, nullptr, _IONBF, 0);
    close(out_fd);
  }
  return ok;
}

std::FILE* open_parent() { return std::fopen("/dev/tty", "we"); }

QuietStdout::QuietStdout() {
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_fd < 0) return;
  std::fflush(stdout);
  saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (saved_ >= 0 && dup2(null_fd, STDOUT_FILENO) < 0) {
    close(saved_);
    saved_ = -1;
  }
  close(null_fd);
}

QuietStdout::~QuietStdout() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
}

void set_test_override(std::optional<bool> has_own_console) {
  std::lock_guard lock(g_mutex);
  g_override = has_own_console;
}
}  // namespace platform::console
