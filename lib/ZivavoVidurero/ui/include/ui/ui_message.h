#pragma once
// A message the program would put in a system box, shown by the UI's own
// prompt while the UI draws: the player reads it in the window they look
// at, whatever the desktop has to show boxes with.
#include <string>

namespace ui {
// Each UI frame says it was drawn, and on which thread.
void note_ui_frame();
// Shows the message and waits until it is answered: by its OK, by a prompt
// that took its place, or by the end of the program or of the UI; true
// then. False, with nothing shown, when the UI has drawn no frame lately or
// this thread draws them (it cannot wait for its own frames); false too
// when the UI stops drawing while the message waits, which then goes. The
// caller shows a box after a false.
bool show_message_in_ui(const std::string& header, const std::string& text);
}  // namespace ui
