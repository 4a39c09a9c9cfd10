#pragma once
#include <string_view>
namespace platform {
enum class BoxIcon { Error, Warning, Information };
// A box with one OK button, from any thread. Headless, it becomes the line
// "[ZVK] message box (<icon>): <title>: <text>" on standard error.
// It waits for the OK, but never past the program's end: the box is shown by
// a copy of the program (the notice child), which a stop signal or
// close_message_boxes dismisses and which ends with the program whatever
// ends it, so no thread waits in a box while the program closes and no box
// outlives it. The text then stays as that line.
// False when the desktop could not show the box (SDL's box failed: no
// fonts for it, no display): the log then says so with SDL's reason, and
// the text is the caller's to show another way.
bool message_box(BoxIcon icon, std::string_view title, std::string_view text);
// The program is ending: boxes still up go, later ones are only the line.
void close_message_boxes();
// Whether it is (close_message_boxes or a stop signal): a message shown
// another way stops waiting for its answer then too.
bool message_boxes_closing();
// The notice child's own box, in this process; false, said in the log
// with SDL's reason, when it could not be shown.
bool show_box_here(BoxIcon icon, std::string_view title, std::string_view text);
// The notice child's exit status for a box it could not show.
inline constexpr int box_not_shown_status = 3;
// "error", "warning", "information", and back ("information" for anything else).
const char* box_icon_name(BoxIcon icon);
BoxIcon box_icon_named(std::string_view name);
}  // namespace platform
