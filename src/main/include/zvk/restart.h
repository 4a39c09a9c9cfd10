#pragma once
// Starting the program again with the same command line once this run has
// ended (the settings window's restart action).
namespace zvk::restart {
// Hands the restart action to the UI and prepares the crash handler's
// restart. The arguments are not used: the new process gets this one's own
// command line.
void install(int argc, char** argv);
// The action: asks for the restart, then for the runtime's exit. Any thread.
void request();
// At the end of every run: starts exactly one new process when a restart was
// asked for, however often it is called (the crash handler's call included).
void restart_now();
// The same from inside the crash handler: only async-signal-safe work (the
// spawn prepared by install, one line written straight to standard error).
void restart_after_crash();
// Tests: both flags back to false.
void reset_for_tests();
}  // namespace zvk::restart
