/*
 * Reports on stderr that something could not be made, once per run of failures, and counts the
 * lines printed. A success clears the flag, so the next failure speaks again.
 */
#include "render/unmade_notice.h"

#include <cstdarg>
#include <cstdio>

namespace render {

namespace {
std::atomic<std::uint64_t> printed{0};

void say(const char* format, va_list args) {
  // Longer text is cut at 511 characters.
  char line[512];
  std::vsnprintf(line, sizeof(line), format, args);
  // One write, so that a line of another thread cannot cut into it.
  std::fprintf(stderr, "%s\n", line);
  printed.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

bool UnmadeNotice::check(bool made, const char* format, ...) {
  if (made) {
    said.store(false, std::memory_order_relaxed);
    return true;
  }
  // The exchange lets just one of several threads failing together print.
  if (!said.exchange(true, std::memory_order_relaxed)) {
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
  }
  return false;
}

// Here the flag is a plain bool, so threads must not share it unguarded.
bool checkMade(bool made, bool& said, const char* format, ...) {
  if (made) {
    said = false;
    return true;
  }
  if (!said) {
    said = true;
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
  }
  return false;
}

// Holds no flag, so each call prints.
void sayAskedTwice(bool madeAtSecond, const char* what) {
  std::fprintf(stderr, madeAtSecond ? "The device gave no %s at the first ask; the second made it.\n"
                                    : "The device gives no %s; what needs it is skipped.\n",
               what);
  printed.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t unmadeNotices() { return printed.load(std::memory_order_relaxed); }

}  // namespace render
