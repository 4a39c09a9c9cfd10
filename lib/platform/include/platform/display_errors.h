#pragma once
// Xlib's own handlers end the process with exit() from whatever thread made
// the failing request, with every other thread still running; an error about
// a window another client destroyed is no reason to lose the game. These
// handlers log the error and keep what the program needs to know: whether
// its window is gone, or its display connection.
#include <cstdint>

namespace platform::display_errors {
// Installs the error handlers for every X connection of the process
// (Xlib's are process-wide) and, for the given connection (an Xlib Display,
// may be null), the end of a lost connection without exit().
void install(void* display);
// The program's window (an X window id): an error that names it as no
// longer existing marks it gone.
void watch_window(std::uint64_t window);
// An event from the display connection (an Xlib XEvent, as the window
// system hands it on): the watched window's destroy notice marks it gone.
// A window may end without any request of ours ever failing on it (no
// grab, no warp, nothing drawn through this connection), so the notice,
// not a failed request, is what tells.
void note_event(const void* xevent);
// True once the watched window was destroyed (by another client or the
// server): its destroy notice came, or an X request failed because it no
// longer exists.
bool window_gone();
// True once a display connection was lost (the X server ended or dropped
// us); every later request on it fails.
bool connection_lost();
// Returns once the display has carried out what the calling thread's
// requests left in the installed connection's buffer. Xlib sends a thread's
// requests only at its next wait for a reply or look at the events, which
// for a thread other than the one pumping them may be a frame or more away,
// and a request sent is not yet carried out for the display's other
// clients: a clipboard taken there (SDL's claim of the selection) is not
// the display's when another program pastes right after. One round trip;
// nothing before install or once the connection is lost.
void finish_requests();

// What the error handler records, apart from Xlib: the failed request's
// error code and the resource it named.
void note_error(int error_code, std::uint64_t resource);
}  // namespace platform::display_errors
