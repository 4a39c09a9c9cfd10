#pragma once
// A mod's manifest, "mod.json": what is known of a mod before its code is
// loaded, and the schema of its settings. Parsing keeps no state and may
// run on any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/config/config.h"
#include "runtime/game_registry.h"
#include "runtime/mod_file_handle.h"

namespace runtime::mods {

struct ModRequirement {
  std::string mod_id;
  SemVer version;  // the lowest version wanted
  bool optional = false;
};

struct NativeLibraryEntry {
  std::string name;                  // a plain file name inside the mod's folder
  std::vector<std::string> exports;  // functions the mod imports from it
};

struct ModDescriptor {
  std::filesystem::path mod_path;  // empty for a mod held in memory
  std::vector<std::string> game_ids;
  std::string mod_id;
  std::string display_name;
  std::string description;
  std::string short_description;
  std::vector<std::string> authors;
  std::vector<ModRequirement> dependencies;
  std::map<std::string, std::size_t, std::less<>> dependencies_by_id;  // first entry of an id wins
  SemVer minimum_runtime_version{-1, -1, -1, ""};
  SemVer version{-1, -1, -1, ""};
  bool enabled_by_default = false;
  bool custom_gamemode = false;
  std::vector<NativeLibraryEntry> native_libraries;
  std::unique_ptr<ModFileHandle> file_handle;
};

// Reads the manifest into descriptor and, when config is given, defines its
// settings there. The first problem ends the parse: its code is the result
// and error_param names the key or repeats the faulty value. On success
// error_param is untouched.
ModOpenError parse_mod_json(ModDescriptor& descriptor, std::span<const std::uint8_t> bytes, std::string& error_param,
                            config::Config* config);

// "id" or "id:version"; ids are "." , "*" or [A-Za-z_][A-Za-z0-9_]*.
std::optional<ModRequirement> parse_dependency(std::string_view text);

// One element of "config_schema"/"options"; defines it in config when given.
ModOpenError parse_config_option(const nlohmann::json& element, std::string& error_param, config::Config* config);
// The "disabled_from" and "hidden_from" rules of one option already defined
// in config: 18 or 19 when one is unusable, else 0.
ModOpenError parse_option_dependencies(const nlohmann::json& element, config::Config& config);

// Restores the saved values from the configuration's file when it belongs
// to mod_id; false when the file names another mod or is malformed.
bool parse_mod_config_storage(std::string_view mod_id, config::Config& config);

}  // namespace runtime::mods
