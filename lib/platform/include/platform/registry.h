#pragma once
// The few per-user settings that the Steam client publishes, read from its
// text key-value file ~/.steam/registry.vdf (names match without case).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {
// key: a path split at '\' ("Software\Valve\Steam"); value: its name.
std::optional<std::string> user_string(std::string_view key, std::string_view value);
// Decimal or 0x text. The client's "pid" under "...\ActiveProcess" falls
// back to ~/.steam/steam.pid.
std::optional<std::uint32_t> user_u32(std::string_view key, std::string_view value);
}  // namespace platform::registry

namespace platform::steam {
// Where the client is installed when nothing says otherwise:
// ~/.steam/steam (canonical), then ~/.local/share/Steam.
std::vector<std::filesystem::path> default_folders();
}
