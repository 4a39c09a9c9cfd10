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
}  // namespace platform::console
