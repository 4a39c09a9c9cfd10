#pragma once
// What the player reads when a file of theirs could not be written: which
// of their things it held, where, and the system's own reason.
#include <filesystem>
#include <string>

namespace zvk {
// `file` lies in (or below) `data_folder`; `err` is the errno of the failed write.
std::string not_saved_text(const std::filesystem::path& file, const std::filesystem::path& data_folder, int err);
// What the player reads when their controls file is there but could not be
// read; `why` as the controls library says it ("is not valid JSON").
std::string not_read_text(const std::filesystem::path& file, const std::string& why);
// Tells the player, through the prompt layer, that the controls file
// read at start-up was unusable and the default bindings stand in.
void tell_player_of_unread_controls();
// Tells the player of every failed write of their files through the prompt
// layer, once per file until it is written again.
void tell_player_of_failed_writes(const std::filesystem::path& data_folder);
}  // namespace zvk
