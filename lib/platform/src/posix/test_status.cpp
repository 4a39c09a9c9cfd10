/*
 * Appends lines to the file named by ZVK_TEST_STATUS, opened on first use and kept open; if the
 * variable is unset or empty, or opening fails, say does nothing.
 */
#include "platform/test_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace platform::test_status {
namespace {
struct Status {
  int fd = -1;
  std::mutex mutex;
  Status() {
    const char* path = std::getenv("ZVK_TEST_STATUS");
    if (path != nullptr && path[0] != '\0') fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
};
Status& status() {
  static Status s;
  return s;
}
}  // namespace

bool enabled() { return status().fd >= 0; }

void say(std::string_view line) {
  Status& s = status();
  if (s.fd < 0) return;
  std::string text(line);
  text += '\n';
  std::lock_guard lock(s.mutex);
  // One write per line: a reader polling the file never sees half of one.
  std::size_t done = 0;
  // A short write resumes where it stopped, still under the lock so no other thread's line gets
  // between.
  while (done < text.size()) {
    const ssize_t n = ::write(s.fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += std::size_t(n);
  }
}
}  // namespace platform::test_status
