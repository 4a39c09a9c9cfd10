#pragma once
// What the player reads when a file of theirs could not be written: which
// of their things it held, where, and the system's own reason.
#include <filesystem>
#include <string>

#include "platform/safe_write.h"

namespace zvk {
// `file` lies in (or below) `data_folder`; `err` is the errno of the failed write.
std::string not_saved_text(const std::filesystem::path& file, const std::filesystem::path& data_folder, int err);
// What the player reads when a file of theirs is there but could not be
// read: which of their things, why, where it is kept now, and what stands
// in for it.
std::string not_read_text(const platform::fs::UnreadFile& unread, const std::filesystem::path& data_folder);
// Tells the player of every failed write of their files, and of every file
// that could not be read, through the prompt layer, once per file (a
// failed write until it is written again).
void tell_player_of_failed_writes(const std::filesystem::path& data_folder);
}  // namespace zvk
