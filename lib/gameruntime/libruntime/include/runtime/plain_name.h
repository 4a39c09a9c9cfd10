#pragma once
// Names that come from mods (their ids, the libraries and save files they
// name) become file names inside one of the program's folders. This is the
// one rule for that, so no such text can reach another folder or a device.
#include <filesystem>
#include <optional>
#include <string_view>

namespace runtime {

// One file name that every system this program runs on takes as a plain
// file in the folder it is joined to: not empty, ".", "..", nor longer than
// 255 bytes; no separator, drive colon, wildcard or other character
// Windows refuses in names, no control character, no trailing dot or
// space; and no device name such as "CON" or "nul.json".
bool plain_file_name(std::string_view name);

// folder / (name + suffix) when the name, and the name with its suffix, are
// plain; none otherwise.
std::optional<std::filesystem::path> file_in_folder(const std::filesystem::path& folder, std::string_view name,
                                                    std::string_view suffix = {});

}  // namespace runtime
