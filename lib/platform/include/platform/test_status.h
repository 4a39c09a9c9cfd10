#pragma once
// Whole-program tests name a file or pipe in ZVK_TEST_STATUS; the program then
// writes one line there for each thing such a test waits on (the UI drawn and
// settled, a key taken, the game's first frames shown, a prompt opened), so
// the test waits for the program instead of guessing with sleeps. Without the
// variable nothing is written.
#include <string_view>

namespace platform::test_status {
// Whether a status file was named (read once, on the first call).
bool enabled();
// Appends the line and a newline in one write; any thread.
void say(std::string_view line);
}  // namespace platform::test_status
