#pragma once
// Every file the program rewrites (save memory, settings, Controller Pak
// images, mod files) goes through these: the new contents go to P.temp, are
// forced to disk, the current P is copied to P.bak, and P.temp is renamed over
// P. A crash at any moment leaves P (or, before the first commit, P.bak) whole.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/safe_write.h"

namespace runtime {
// P.temp and P.bak, beside the file a link at P leads to when the write
// goes through it (platform::fs::written_target).
std::filesystem::path temp_output_path(const std::filesystem::path& path);
std::filesystem::path bak_path(const std::filesystem::path& path);

// Opens P.temp for writing (truncated); callers pass std::ios::binary.
void open_temp_output(std::ofstream& out, const std::filesystem::path& path, std::ios::openmode mode);
// After the stream written by open_temp_output is closed: flush, keep the old
// P as P.bak, put P.temp in place. False (with one diagnostic line) when any
// step fails; P is then unchanged.
bool commit_temp_output(const std::filesystem::path& path);
// Opens P for reading; when P is missing or cannot be opened, P.bak.
void open_input_or_bak(std::ifstream& in, const std::filesystem::path& path, std::ios::openmode mode);
void open_bak_input(std::ifstream& in, const std::filesystem::path& path, std::ios::openmode mode);

// The whole safe write of a player's file; false when it failed, and then
// no temporary file is left. Either outcome goes to platform::fs::report_save,
// so the player hears of a file that was not saved. `whole` bounds what the
// old file may be to become the backup (the save and the paks: the size
// their readers take).
bool write_file_safely(const std::filesystem::path& path, std::string_view bytes,
                       const platform::fs::WholeCopy& whole = {});

// Every file the program reads at start (settings, save memory, Controller
// Pak images, the mods list) is read through this, with the ROM import's
// checks: a folder, device, named pipe or a file larger than any of these
// can be in its place is never opened or read, but refused with one line
// naming it; the caller then goes on as for a damaged file (backup, then
// defaults). At most `limit` bytes from the start are read.
enum class ReadOutcome { Ok, Missing, Refused };
inline constexpr std::int64_t kMaxStartFileBytes = std::int64_t{16} << 20;
// A whole copy of a start file that holds `size` bytes, by read_checked's
// rules: no shorter, and no larger than it would read.
inline platform::fs::WholeCopy whole_start_file(std::int64_t size) { return {size, kMaxStartFileBytes}; }
ReadOutcome read_checked(const std::filesystem::path& path, std::string& bytes,
                         std::size_t limit = static_cast<std::size_t>(kMaxStartFileBytes));
// The whole contents of one file through read_checked; false unless read.
bool read_whole_file(const std::filesystem::path& path, std::string& bytes);
}  // namespace runtime
