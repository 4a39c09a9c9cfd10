#pragma once
// The one place the controls file touches the disk; rewrites go through the
// platform's safe write ("<NAME>.temp", old file kept as "<NAME>.bak").
#include <filesystem>
#include <string>

#include "platform/safe_write.h"

namespace controls::detail {

// Writes NAME.temp and flushes it; keeps an existing NAME as NAME.bak
// (replacing an older backup); renames NAME.temp over NAME. False on any
// failure: NAME is then untouched.
bool write_file_safely(const std::filesystem::path& path, const std::string& text);

enum class ReadResult { Missing, Refused, Ok };

// Reads the whole file into `text`. The file may be anything the user put
// there: what is not a regular file, or is far larger than any controls file,
// is Refused without being read, `why` saying so ("is a folder, not a file").
ReadResult read_whole_file(const std::filesystem::path& path, std::string& text, std::string& why);

// Beside the file a link at `path` leads to when the write goes through it.
inline std::filesystem::path backup_path(const std::filesystem::path& path) {
  return platform::fs::backup_path(platform::fs::written_file(path));
}
inline std::filesystem::path temp_path(const std::filesystem::path& path) {
  return platform::fs::temp_path(platform::fs::written_file(path));
}

}  // namespace controls::detail
