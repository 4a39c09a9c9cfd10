#pragma once
// The one way the program rewrites a file: the new bytes go to "<file>.tmp"
// and are flushed to disk, the file that was there is kept as "<file>.bak",
// and the new file is renamed into place, so a crash at any point leaves
// either the old or the new file whole.
#include <filesystem>
#include <string_view>

namespace platform::fs {
bool safe_write(const std::filesystem::path& file, std::string_view bytes, int* err = nullptr);
// "<file>.bak": the previous contents after a safe_write replaced them.
std::filesystem::path backup_path(const std::filesystem::path& file);
}  // namespace platform::fs
