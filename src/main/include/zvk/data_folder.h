#pragma once
// Where the program keeps its ROM, settings, controls, saves and mods: the
// per-user folder, or the working folder when "portable.txt" lies there.
#include <string>

namespace zvk::data_folder {
// Once at start-up, before the folder is first looked up: sets up portable
// mode on a fresh installation that runs from its own folder.
void choose();
// What choose() decided, for the start-up log line.
std::string description();
// Tests: the description back to "the user folder".
void reset_for_tests();
}  // namespace zvk::data_folder
