#pragma once
// The mod system: the mods and mod_config folders, the mods opened from the
// mods folder, the list of enabled mods in "mods.json", the functions mod
// code may import from the runtime, and the guest heap placed after the
// mods' code. Mods are opened (their files, manifest, settings and
// thumbnail) but no mod's code is loaded yet, so mods take no space.
//
// Locking: the runtime holds mod_mutex() around every ModRegistry call
// (taken after the game-state mutex where both are held). The registry's
// own lock guards its tables besides; it is recursive, since opening the
// folder adds each mod under it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/config/config.h"
#include "runtime/game_registry.h"
#include "runtime/guest_heap.h"
#include "runtime/mod_file_handle.h"
#include "runtime/mod_manifest.h"

namespace runtime::mods {

struct ModSummary {
  std::string id;
  std::string display_name;
  bool is_game_mode = false;
};

struct ModLoadError {
  std::string mod_id;
  std::uint32_t code = 0;  // see load_error_text
  std::string detail;      // may be empty
};

// What "mods.json" holds.
struct ModsFile {
  std::vector<std::string> enabled;  // ids of the enabled mods
  std::vector<std::string> order;    // load order, by id
  std::string latest_game_mode;
};

// One kind of content a mod may carry, known by the entry that holds it.
struct ModContentType {
  std::string content_filename;
  bool allow_runtime_toggle = false;
};

// An archive extension taken as a mod; an empty list allows every content type.
struct ModContainerType {
  std::vector<std::size_t> supported_content_types;
  bool requires_manifest = true;
};

// A mod known to be harmful or obsolete, up to and including a version;
// -1.-1.-1 with no suffix flags every version. Reasons: 1 integrated into
// the game, 2 this version causes issues, 3 the mod causes issues.
struct FlaggedMod {
  std::uint32_t reason = 0;
  SemVer version{-1, -1, -1, ""};
};

// One opened mod; moved, never copied.
struct OpenedMod {
  ModDescriptor descriptor;
  config::Config config;
  std::vector<std::size_t> content_type_ids;
  std::vector<std::uint8_t> thumbnail;  // undecoded; empty when the mod has none
  std::vector<std::size_t> game_indices_of_mod;
  bool runtime_toggleable = true;  // every content type it carries allows it
};

// One mod that failed to open (for a mod held in memory, its id as path).
struct ModOpenErrorDetails {
  std::filesystem::path mod_path;
  ModOpenError error = ModOpenError::Good;
  std::string error_param;
};

class ModRegistry {
 public:
  static constexpr std::size_t kModSymbolsContentType = 0;
  static constexpr std::size_t kRomPatchContentType = 1;

  // Where "mods.json" lies; empty until init_mod_folders, and nothing is saved then.
  void set_mods_file_path(std::filesystem::path path);
  const std::filesystem::path& mods_file_path() const { return mods_file_; }

  // Closes all mods and reopens those of the mods folder (once
  // init_mod_folders gave the registry its place), printing each failure,
  // then reads "mods.json"; a missing file is written empty.
  void open_all_mods();

  // Opening one mod: a ".zmod" archive or a folder of the mods folder, or an
  // archive in memory (not copied: the bytes must outlive the mod). An
  // empty allowed list allows every registered content type. On failure
  // the result names the problem and error_param its key, value or id.
  ModOpenError open_one_mod(const std::filesystem::path& path, std::string& error_param,
                            std::span<const std::size_t> allowed_content_types, bool manifest_required);
  ModOpenError open_mod_from_memory(std::span<const std::uint8_t> bytes, std::string& error_param,
                                    std::span<const std::size_t> allowed_content_types, bool manifest_required);
  // The common second half: manifest, identity, games, content, settings,
  // thumbnail, then the mod is added.
  ModOpenError accept_mod(ModDescriptor descriptor, std::string& error_param,
                          std::span<const std::size_t> allowed_content_types, bool manifest_required);
  void add_opened_mod(ModDescriptor descriptor, config::Config config, std::vector<std::size_t> game_indices,
                      std::vector<std::size_t> content_type_ids, std::vector<std::uint8_t> thumbnail);
  // Closes all, then opens every ".zmod" file and folder of the folder;
  // prints "Opening mod" and "Skipping non-mod" lines on stdout.
  std::vector<ModOpenErrorDetails> open_folder_mods(const std::filesystem::path& folder);
  // Destroys every opened mod (closing its files) and forgets their ids.
  void close_all();

  const std::vector<OpenedMod>& opened_mods() const { return opened_mods_; }
  std::optional<std::size_t> opened_mod_index(std::string_view mod_id) const;
  const std::vector<ModContentType>& content_types() const { return content_types_; }

  std::uint32_t flag_reason(std::string_view mod_id) const;
  bool version_is_flagged(std::string_view mod_id, const SemVer& version) const;

  void register_game_id(std::string_view mod_game_id);
  bool has_game_id(std::string_view mod_game_id) const;
  // Stores the id and saves "mods.json" (when its path is known).
  void set_latest_game_mode(std::string_view game_mode_id);
  const ModsFile& mods_file() const { return file_; }

  // The summaries of the mods of a game, in load order.
  void summaries_for_game(std::vector<ModSummary>& out, std::string_view mod_game_id) const;
  bool is_enabled(const ModSummary& summary) const;
  // Enabled only because an enabled mod requires it.
  bool is_enabled_as_dependency(const ModSummary& summary) const;
  std::optional<ModSummary> summary_by_id(std::string_view mod_id) const;

  // Loads the enabled mods of the game from mod_base on; mod_space gets the
  // bytes their code and data take. With no mod open: no error, 0 bytes.
  void load_enabled_mods(std::vector<ModLoadError>& errors, const RegisteredGame& game,
                         std::string_view game_mode_id, std::uint8_t* rdram, std::uint32_t mod_base,
                         std::uint32_t& mod_space);

  // Tests: a mod known to the registry, and what the next load reports.
  void add_summary_for_tests(std::string_view mod_game_id, const ModSummary& summary, bool enabled,
                             bool enabled_as_dependency);
  void set_load_result_for_tests(std::vector<ModLoadError> errors, std::uint32_t mod_space);
  void add_flagged_mod_for_tests(std::string mod_id, FlaggedMod flag);

 private:
  struct KnownMod {
    std::string game_id;
    ModSummary summary;
    bool enabled = false;
    bool as_dependency = false;
  };
  void read_mods_file();
  bool save_mods_file() const;
  const KnownMod* find(std::string_view mod_id) const;

  std::recursive_mutex own_mutex_;
  std::vector<ModContentType> content_types_{{"mod_syms.bin", false}, {"patch.bps", false}};
  std::map<std::string, ModContainerType, std::less<>> container_types_{{".zmod", {{}, true}}};
  std::vector<OpenedMod> opened_mods_;
  std::map<std::string, std::size_t, std::less<>> opened_mods_by_id_;
  std::map<std::filesystem::path, std::size_t> opened_mods_by_filename_;
  std::vector<std::size_t> mod_order_;
  std::set<std::string, std::less<>> opened_mod_ids_;  // also of mods refused after their manifest was read
  std::map<std::string, FlaggedMod, std::less<>> flagged_mods_;
  std::filesystem::path mods_file_;
  ModsFile file_;
  std::vector<std::string> game_ids_;
  std::vector<KnownMod> mods_;
  std::vector<ModLoadError> test_errors_;
  std::uint32_t test_mod_space_ = 0;
};

// The one registry of the process and the mod system's mutex.
ModRegistry& registry();
std::mutex& mod_mutex();
// The caller holds mod_mutex().
bool mod_enabled_as_dependency(const ModSummary& summary);

// Creates "mods" and "mod_config" in the data folder (a failure throws
// std::filesystem::filesystem_error for "create_directories") and gives the
// registry the path of "mods.json". Called by runtime_start before the RAM
// reservation; takes mod_mutex() itself, as do the functions below.
void init_mod_folders();
void open_all_mods();
// The data folder's "mods"; takes no lock.
std::filesystem::path mods_folder_path();
// Afterwards no mod holds a file of the mods folder open.
void close_all_mods();

// Flagged mods (take mod_mutex()). An id that is not listed, the empty one
// included, is never flagged.
bool mod_version_is_flagged(std::string_view mod_id, const SemVer& version);
std::uint32_t mod_flag_reason(std::string_view mod_id);
// What follows "Ignoring <file> for installation. " (no final period).
std::string mod_flag_reason_text(std::uint32_t reason);

// Functions mod code imports by name. The heap pair:
//   "runtime_alloc"  a0 = bytes; v0 = game address of the block, 0 on failure
//   "runtime_free"   a0 = game address of a block (0 does nothing)
// The save-file pair:
//   "runtime_change_save_file"   a0, a1 = game addresses of NUL-terminated
//                                subfolder and name texts
//   "runtime_get_save_file_path" a0 = game address of a buffer, a1 = its size;
//                                writes the path (UTF-8, NUL-terminated, cut
//                                to fit); v0 = the path's full length
void export_heap_functions();
void export_config_functions();
void export_hook_return_functions();

// The messages of opening, loading and code-loading results.
std::string open_error_text(ModOpenError code);
std::string load_error_text(std::uint32_t code);
std::string code_load_error_text(std::uint32_t code);

// Rounds the game address up to 16 bytes and sets the guest heap up from
// there to the end of game RAM (0xA0000000), printing where it lies.
GuestHeap* init_mod_heap(std::uint8_t* rdram, std::uint32_t game_address);
// The heap of the last init_mod_heap, or null.
GuestHeap* mod_heap();

// Tests: a fresh registry and no heap.
void reset_mods_for_tests();

}  // namespace runtime::mods
