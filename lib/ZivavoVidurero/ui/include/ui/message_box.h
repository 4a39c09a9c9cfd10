#pragma once
// Kept apart from the rest of the UI's headers: the runtime's error callback
// and start-up include it beside system headers.
namespace ui {
// An error box titled with the program name, then "[ERROR] <text>" on
// standard output. Any thread; blocks until the box is closed.
void message_box(const char* text);
}  // namespace ui
