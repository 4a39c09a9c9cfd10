#pragma once
// SAFE-WRITE STAND-IN. The project's shared safe-write helper
// (runtime::open_temp_output / runtime::commit_temp_output /
// runtime::open_input_or_bak) is not in this tree yet; this is the one place
// the controls file touches the disk, so switching over means replacing the
// bodies of these two functions and nothing else.
#include <filesystem>
#include <fstream>
#include <string>

namespace controls::detail {

// Writes NAME.temp and flushes it; copies an existing NAME to NAME.bak
// (replacing an older backup); renames NAME.temp over NAME. False on any
// failure: NAME is then untouched (NAME.temp stays when only the last step
// failed).
bool write_file_safely(const std::filesystem::path& path, const std::string& text);

// Opens the file for reading; false when it does not open.
bool open_for_reading(const std::filesystem::path& path, std::ifstream& in);

inline std::filesystem::path backup_path(const std::filesystem::path& path) {
  return std::filesystem::path(path.string() + ".bak");
}
inline std::filesystem::path temp_path(const std::filesystem::path& path) {
  return std::filesystem::path(path.string() + ".temp");
}

}  // namespace controls::detail
