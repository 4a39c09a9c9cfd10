#pragma once
// The program's identity, the one game it registers with the runtime, and
// the fatal start-up error.
#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/game_registry.h"

namespace zvk {
// Window title, message-box titles and the first words of the help text.
inline constexpr std::string_view program_name = "Korvane: Skarnel PC";
inline constexpr const char* version_text = "0.1.9";
// Names the per-user data folder.
inline constexpr const char* program_id = "zvkport";

// Set when the command line asks for online play; the launcher clears it
// once it has acted on it.
extern std::atomic<bool> netplay_from_command_line;

// One entry: the supported release. Built before main and only read after.
const std::vector<runtime::RegisteredGame>& registered_games();

// The reason shown after "Can't use <file>: " for an import result.
std::string rom_import_reason(int result);
// "Can't use <file>: <reason>."; a file refused before it was checked gives
// the reason the import found (`why`: "the file is empty"), not a guess.
std::string rom_import_message(std::string_view path, int result, std::string_view why = {});

// Whether SDL may read the controller mappings file: a missing one is fine
// (SDL keeps its built-in mappings); anything that is no regular file, or far
// larger than any mappings list, is refused with one line, as SDL would read
// a device or a pipe without end.
bool mappings_file_usable(const std::filesystem::path& file);

// The text (cut at 1023 characters) goes to standard error and the error
// box; then the process ends with status 1.
[[noreturn]] void exit_error(const char* format, const char* text);
[[noreturn]] void exit_error(const char* text);

// Installed with std::set_terminate: says what escaped, then aborts.
[[noreturn]] void terminate_handler();
}  // namespace zvk
