#pragma once
#include <cstdio>
#include <optional>
namespace platform::console {
// True when standard error goes to a terminal of our own.
bool has_own();
// Sends both standard streams to the file, unbuffered (no console to show them).
bool redirect_to_log(const char* file);
// The console of whoever started us, for help and errors; nullptr when none.
std::FILE* open_parent();
void set_test_override(std::optional<bool> has_own_console);
}  // namespace platform::console
