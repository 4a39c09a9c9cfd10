#pragma once
#include <cstdio>
#include <optional>
namespace platform::console {
// True when someone reads standard error: a terminal, a pipe or a file. A
// closed stream, /dev/null or a socket (a desktop launcher's journal) is no
// console; the program then keeps its own log file.
bool has_own();
// The same rule for any open descriptor (false when it is not open).
bool has_reader(int fd);
// Sends both standard streams to the file, unbuffered (no console to show them).
bool redirect_to_log(const char* file);
// The console of whoever started us, for help and errors; nullptr when none.
std::FILE* open_parent();
void set_test_override(std::optional<bool> has_own_console);

// Standard output goes nowhere while one lives, for a caller that repeats
// work which reports itself on every run (a benchmark's loop), so the lines
// do not bury the caller's own figures. Not for use by several threads.
class QuietStdout {
 public:
  QuietStdout();
  ~QuietStdout();
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_ = -1;
};
}  // namespace platform::console
