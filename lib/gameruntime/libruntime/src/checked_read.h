#pragma once
// Reading the mod system's own files (the mod list, mods' settings) from a
// data folder the player may have filled: only a regular file of a
// sensible size is read; a folder, FIFO or device in its place is refused
// without being opened, so start-up never blocks or fills memory on it.
#include <cstdint>
#include <filesystem>
#include <string>

namespace runtime {

enum class CheckedRead { Ok, Missing, Refused };

// why receives the end of the one line that refuses the file ("can't be
// read (it's a folder, not a file)").
CheckedRead read_checked_file(const std::filesystem::path& path, std::int64_t max_bytes, std::string& text,
                              std::string& why);
// The same look at what is there, without reading it.
CheckedRead check_input_file(const std::filesystem::path& path, std::int64_t max_bytes, std::string& why);

}  // namespace runtime
