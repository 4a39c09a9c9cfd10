#pragma once
#include <string_view>
namespace platform {
enum class BoxIcon { Error, Warning, Information };
// A box with one OK button, from any thread. Headless, it becomes the line
// "[ZVK] message box (<icon>): <title>: <text>" on standard error.
// It waits for the OK, but never past the program's end: the box is shown by
// a copy of the program (the notice child), which a stop signal or
// close_message_boxes dismisses, so no thread waits in a box while the
// program closes. The text then stays as that line.
void message_box(BoxIcon icon, std::string_view title, std::string_view text);
// The program is ending: boxes still up go, later ones are only the line.
void close_message_boxes();
// Whether it is (close_message_boxes or a stop signal): a message shown
// another way stops waiting for its answer then too.
bool message_boxes_closing();
// The notice child's own box, in this process.
void show_box_here(BoxIcon icon, std::string_view title, std::string_view text);
// "error", "warning", "information", and back ("information" for anything else).
const char* box_icon_name(BoxIcon icon);
BoxIcon box_icon_named(std::string_view name);
}  // namespace platform
