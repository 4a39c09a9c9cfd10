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
// A message that no box could show either waits for the UI: the next frame
// shows it as its first prompt (held ones one after another). Any thread;
// it does not wait for the answer. A program that ends before it draws
// leaves the message in the log alone.
void hold_message_for_window(const std::string& header, const std::string& text);
// The UI's frame shows the held messages; true while one stands
// unanswered, when nothing else should take its place.
bool show_held_messages();
void reset_held_messages_for_tests();
}  // namespace ui
