#pragma once
// What the renderer bridge calls in subsystems that are not built yet: the
// graphics page's refresh-rate text and the mod
// system's configuration option records. Each keeps the name its
// subsystem will give it and does nothing visible until it is replaced.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace runtime::mods {
enum class ConfigOptionType : std::uint32_t { Enum = 1, Number = 2, String = 3, Bool = 4 };
struct ConfigOption {
  std::string id;
  ConfigOptionType type = ConfigOptionType::Bool;
  std::vector<std::string> enum_options;
};
}  // namespace runtime::mods

namespace ui::config {
void update_framerate_description(std::uint32_t hertz);
}
