#pragma once
// A terminal's Ctrl-C, a logout and a shutdown ask the program to end:
// SIGINT, SIGHUP and SIGTERM. The first of them only raises a flag that the
// main loop reads, so the program ends the way a close does (saves written,
// threads joined); a second one ends the process at once, for a program that
// is stuck. A signal the process was started ignoring (nohup) stays ignored.
namespace platform::stop_signals {
// Installs the handlers for the whole process; call before any library
// (SDL) would install its own.
void install();
// The first stop signal that arrived (SIGINT, SIGHUP, SIGTERM), 0 while
// none did; async-signal-safe.
int requested();
// "SIGTERM" and the like; "a signal" for anything else.
const char* name(int signal);
}  // namespace platform::stop_signals
