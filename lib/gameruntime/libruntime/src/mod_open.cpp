// Opening one mod: its files, manifest, identity, games, content, settings
// and thumbnail, checked in that order; and the messages of the opening,
// loading and code-loading results.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <system_error>

#include "mod_thumbnail.h"
#include "runtime/mods.h"

namespace runtime::mods {
namespace fs = std::filesystem;
namespace {

bool same_precedence(const SemVer& a, const SemVer& b) { return !version_precedes(a, b) && !version_precedes(b, a); }

// Whether this program can run the copy: a newer one it cannot run would
// only fail at the game's start, with a working copy set aside.
bool runs_here(const ModDescriptor& d) { return !version_older(program_version(), d.minimum_runtime_version); }

// Of two copies of one id that both open for this game: one this program
// can run, then the higher version, and of equal ones the file name first
// in byte order, so that the choice never depends on the order the folder
// lists them in.
bool preferred_copy(const ModDescriptor& a, const ModDescriptor& b) {
  if (runs_here(a) != runs_here(b)) return runs_here(a);
  if (!same_precedence(a.version, b.version)) return version_precedes(b.version, a.version);
  return a.mod_path.filename().native() < b.mod_path.filename().native();
}

// The line's detail for two mods of one id: both files, and the one used.
std::string duplicate_text(const ModDescriptor& used, const ModDescriptor& aside) {
  return used.mod_id + ": " + used.mod_path.filename().string() + " " + SemVer::to_text(used.version) +
         " is used, not " + aside.mod_path.filename().string() + " " + SemVer::to_text(aside.version) +
         (runs_here(used) != runs_here(aside)
              ? ", which needs program version " + SemVer::to_text(aside.minimum_runtime_version)
              : same_precedence(used.version, aside.version) ? "; of equal versions, the first file name in byte order"
                                                              : "");
}

}  // namespace

ModOpenError ModRegistry::open_one_mod(const fs::path& path, std::string& error_param,
                                       std::span<const std::size_t> allowed_content_types, bool manifest_required) {
  ModDescriptor d;
  d.mod_path = path;
  error_param.clear();
  std::error_code ec;
  // A link is neither a file nor a folder here, even one to a mod.
  fs::file_status st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return ModOpenError::DoesNotExist;
  ModOpenError e = ModOpenError::Good;
  if (st.type() == fs::file_type::regular) {
    auto zip = std::make_unique<ZipModFileHandle>(path, e);
    // Swapped for a FIFO or device since the look: refused, not waited on.
    error_param = zip->not_a_file();
    d.file_handle = std::move(zip);
  } else if (st.type() == fs::file_type::directory)
    d.file_handle = make_loose_file_handle(path, e);
  else
    return ModOpenError::NotAFileOrFolder;
  if (e != ModOpenError::Good) return e;
  return accept_mod(std::move(d), error_param, allowed_content_types, manifest_required);
}

ModOpenError ModRegistry::open_mod_from_memory(std::span<const std::uint8_t> bytes, std::string& error_param,
                                               std::span<const std::size_t> allowed_content_types,
                                               bool manifest_required) {
  ModDescriptor d;
  ModOpenError e = ModOpenError::Good;
  d.file_handle = std::make_unique<ZipModFileHandle>(bytes, e);
  if (e != ModOpenError::Good) return ModOpenError::InvalidZip;
  return accept_mod(std::move(d), error_param, allowed_content_types, manifest_required);
}

ModOpenError ModRegistry::accept_mod(ModDescriptor d, std::string& error_param,
                                     std::span<const std::size_t> allowed_content_types, bool manifest_required) {
  config::Config config = config::Config::construct_for_mod();
  bool found = false;
  std::vector<std::uint8_t> manifest = d.file_handle->read_entry("mod.json", found);
  if (found) {
    if (ModOpenError e = parse_mod_json(d, manifest, error_param, &config); e != ModOpenError::Good) return e;
  } else if (!d.file_handle->read_failure().empty()) {
    // There, but damaged: saying it is missing would send the player looking
    // for the wrong fault.
    error_param = "mod.json: " + d.file_handle->read_failure();
    return ModOpenError::FileError;
  } else if (manifest_required) {
    return ModOpenError::NoManifest;
  } else {
    d.mod_id = d.mod_path.stem().string();
    d.display_name = d.mod_id;
    d.authors = {"Unknown"};
    d.version = SemVer{0, 0, 0, ""};
    d.minimum_runtime_version = SemVer{0, 0, 0, ""};
    d.enabled_by_default = true;
    d.custom_gamemode = false;
    d.game_ids = game_ids_by_index();
  }

  // The id names the mod's settings file and save folder: it must be a
  // plain file name, or a mod could write over the program's own files.
  if (!plain_file_name(d.mod_id)) {
    error_param = "id \"" + d.mod_id + "\" is not a plain file name";
    return ModOpenError::InvalidManifestSchema;
  }

  std::vector<std::size_t> game_indices;
  for (const std::string& game_id : d.game_ids) {
    auto it = game_indices_.find(game_id);
    if (it == game_indices_.end()) {
      error_param = game_id;
      return ModOpenError::WrongGame;
    }
    game_indices.push_back(it->second);
  }

  // Only copies that open and serve this game compete for an id (nothing
  // after this point refuses a mod): a refused copy is reported for its own
  // fault and never keeps a good one out. One line names both copies.
  std::optional<std::size_t> in_place_of;
  if (const std::optional<std::size_t> earlier = opened_mod_index(d.mod_id)) {
    const ModDescriptor& held = opened_mods_[*earlier].descriptor;
    if (!preferred_copy(d, held)) {
      error_param = duplicate_text(held, d);
      return ModOpenError::DuplicateMod;
    }
    in_place_of = earlier;
  }

  std::vector<std::size_t> content;
  auto check = [&](std::size_t id) {
    if (id < content_types_.size() && d.file_handle->has_entry(content_types_[id].content_filename))
      content.push_back(id);
  };
  if (!allowed_content_types.empty())
    std::for_each(allowed_content_types.begin(), allowed_content_types.end(), check);
  else
    for (std::size_t id = 0; id < content_types_.size(); ++id) check(id);

  // Libraries are loaded only beside a mod's code: without it they would
  // be passed over in silence.
  if (!d.native_libraries.empty() && !d.file_handle->has_entry("mod_syms.bin"))
    std::fprintf(stderr, "[ZVK] Mod %s lists native libraries but has no symbol file; they are not loaded\n",
                 d.mod_id.c_str());

  config.set_mod_id(d.mod_id);
  config.set_mod_version(SemVer::to_text(d.version));
  // A missing or foreign file leaves the defaults; the mod opens either way.
  parse_mod_config_storage(d.mod_id, config);

  std::vector<std::uint8_t> thumbnail = read_thumbnail(*d.file_handle, d.mod_id);

  if (in_place_of) {
    const ModDescriptor& aside = opened_mods_[*in_place_of].descriptor;
    displaced_.push_back({aside.mod_path, ModOpenError::DuplicateMod, duplicate_text(d, aside)});
  }
  add_opened_mod(std::move(d), std::move(config), std::move(game_indices), std::move(content), std::move(thumbnail),
                 in_place_of);
  return ModOpenError::Good;
}

// ---- messages ---------------------------------------------------------------------

namespace {
template <std::size_t N>
std::string message(const char* const (&texts)[N], std::int64_t code, const char* unknown_prefix) {
  if (code >= 0 && code < static_cast<std::int64_t>(N)) return texts[code];
  return unknown_prefix + std::to_string(code);
}
}  // namespace

std::string open_error_text(ModOpenError code) {
  static const char* const kTexts[] = {
      "Good",
      "Mod does not exist",
      "Mod is not a file or folder",
      "Error reading mod file(s)",
      "Mod is an invalid zip file",
      "Mod is missing a mod.json",
      "Failed to parse mod's mod.json",
      "Mod's mod.json has an invalid schema",
      "Incorrect type for field in mod.json",
      "Missing required field in config schema in mod.json",
      "Incorrect type for field in config schema in mod.json",
      "Invalid default for option in config schema in mod.json",
      "Invalid version string in mod.json",
      "Invalid minimum runtime version string in mod.json",
      "Invalid dependency string in mod.json",
      "Missing required field in mod.json",
      "Duplicate mod found",
      "Mod is for a different game",
      "Invalid disable option dependency in mod.json",
      "Invalid hidden option dependency in mod.json",
      "Duplicate enum strings found in mod.json (enum strings are case insensitive)",
  };
  return message(kTexts, static_cast<std::int32_t>(code), "Unknown mod opening error: ");
}

std::string load_error_text(std::uint32_t code) {
  static const char* const kTexts[] = {
      "Good",
      "Invalid game",
      "Mod requires a newer version of this project",
      "Missing dependency",
      "Wrong dependency version",
      "Failed to load mod code",
      "ROM patch mod conflict",
      "Invalid ROM patch",
  };
  return message(kTexts, static_cast<std::int32_t>(code), "Unknown mod loading error ");
}

std::string code_load_error_text(std::uint32_t code) {
  static const char* const kTexts[] = {
      "Good",
      "Code mod loading internal error",
      "Mod has a symbol file but no binary file",
      "Mod has a binary file but no symbol file",
      "Failed to parse mod symbol file",
      "Dependency is present in mod symbols but not in the manifest",
      "Failed to load offline mod library",
      "Failed to load mod library",
      "Failed to find native export",
      "Failed to recompile mod",
      "Reference symbol does not exist",
      "Imported function not found",
      "Event for callback not found",
      "Function to be replaced does not exist",
      "Function hooks are currently unavailable in this project",
      "Function to be hooked does not exist",
      "Function is not hookable",
      "Failed to find replacement function",
      "Attempted to replace a function that's been patched by the base runtime",
      "Conflicts with other mod",
      "Duplicate exports in mod",
      "Offline recompiled mod has a function hooked by another mod",
      "Mod DLL does not specify an API version",
      "Mod DLL has an unsupported API version",
  };
  return message(kTexts, static_cast<std::int32_t>(code), "Unknown code mod loading error ");
}

}  // namespace runtime::mods
