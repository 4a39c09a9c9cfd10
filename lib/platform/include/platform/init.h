#pragma once
// Process-wide set-up of the platform layer. First line of main.
namespace platform {
// Keeps the command line, reads ZVK_HEADLESS, ignores SIGPIPE.
void init(int argc, char** argv);
// True when ZVK_HEADLESS=1: boxes and dialogs become standard-error lines.
bool headless();
// Tests flip the headless switch without touching the environment.
void set_headless_for_tests(bool on);
}  // namespace platform
