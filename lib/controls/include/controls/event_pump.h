#pragma once
// The main thread's SDL event pump: quit requests, the window-mode keys,
// mouse motion for aiming, controller hot-plug, the events that end a
// binding scan, dropped files, and everything the menus need, into the UI's
// event queue. Between events it sets relative mouse mode and the cursor.
#include <SDL_events.h>

// The main loop's event-pump callback; main thread only.
void sdl_event_pump();
// Routes one event; 1 when it was a quit request before the game started
// (the program is ending and the pump reads no further events), else 0.
int sdl_event_handler(void* user, SDL_Event* event);

namespace controls {

// Queues a copy for the UI unless input is being captured (assignment short
// of players, a binding scan) or a scan ended during the current pump.
void forward_event_to_ui(const SDL_Event& event);

struct MouseMode {
  bool relative = false;     // SDL relative mouse mode: the mouse aims
  bool show_cursor = false;
};
// Relative while the general settings have a mouse sensitivity other than 0
// (one that is no number counts as other), no menu captures input and the
// game has started; the cursor shows only outside relative mode while the
// mouse is the UI's active input.
MouseMode mouse_mode();

}  // namespace controls
