#pragma once
// The mod system at its least: the mods and mod_config folders, the list of
// enabled mods in "mods.json", the functions mod code may import from the
// runtime, and the guest heap placed after the mods' code. No mod is opened
// yet, so the registry holds no summaries and mods take no space.
//
// Locking: the runtime holds mod_mutex() around every ModRegistry call
// (taken after the game-state mutex where both are held). open_all_mods
// takes the registry's own lock as well.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/game_registry.h"
#include "runtime/guest_heap.h"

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

class ModRegistry {
 public:
  // Where "mods.json" lies; empty until init_mod_folders, and nothing is saved then.
  void set_mods_file_path(std::filesystem::path path);
  const std::filesystem::path& mods_file_path() const { return mods_file_; }

  // Closes and reopens every mod of the mods folder (none can be opened
  // yet), then reads "mods.json"; a missing file is written empty.
  void open_all_mods();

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

  std::mutex own_mutex_;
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

const char* load_error_text(std::uint32_t code);

// Rounds the game address up to 16 bytes and sets the guest heap up from
// there to the end of game RAM (0xA0000000), printing where it lies.
GuestHeap* init_mod_heap(std::uint8_t* rdram, std::uint32_t game_address);
// The heap of the last init_mod_heap, or null.
GuestHeap* mod_heap();

// Tests: a fresh registry and no heap.
void reset_mods_for_tests();

}  // namespace runtime::mods
