#pragma once
// The player hears of a file of theirs that could not be written: one
// information prompt per file, until a write of that file succeeds again
// (a save the game retries every few seconds does not bring the prompt back
// each time). Told before the UI has started, the prompt waits for the
// first frame. Any thread.
#include <string>

namespace ui {
// `key` names the file; `text` is what the player reads.
void tell_not_saved(const std::string& key, const std::string& text);
// A file of the player's that could not be read at start-up, told the same
// way under its own header, once per file and run.
void tell_not_read(const std::string& key, const std::string& text);
// The file was written: a later failure is told again.
void saved_again(const std::string& key);
// The UI's frame shows what was told before the UI could show it.
void show_waiting_not_saved();
inline constexpr const char* not_saved_header = "Not saved";
inline constexpr const char* not_read_header = "Not read";
inline constexpr const char* not_read_or_saved_header = "Not read, not saved";
void reset_not_saved_for_tests();
}  // namespace ui
