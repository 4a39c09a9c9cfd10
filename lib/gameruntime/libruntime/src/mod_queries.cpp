// What the rest of the program asks of the mods: summaries, counts, files,
// settings and by-index facts; the public functions that hold the mod
// system's mutex around each; and choosing and checking the mods of a game
// at its start.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "code_patch.h"
#include "runtime/bps_patch.h"
#include "runtime/game_registry.h"
#include "runtime/mod_hooks.h"
#include "runtime/mods.h"
#include "runtime/sections.h"

namespace runtime::mods {
namespace {


std::string numbers(const SemVer& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

}  // namespace

// ---- queries ----------------------------------------------------------------------

bool ModRegistry::is_enabled(std::string_view mod_id) const {
  // Looks only in the set of mods enabled in their own right. One that is on because another needs
  // it is found through is_enabled_as_dependency, and the loader accepts a mod that is in either
  // set.
  std::lock_guard lock(registry_mutex_);
  return enabled_mods_.count(mod_id) != 0;
}

bool ModRegistry::is_enabled_as_dependency(std::string_view mod_id) const {
  std::lock_guard lock(registry_mutex_);
  return dependency_enabled_mods_.count(mod_id) != 0;
}

// Returns a copy made while the mutex is still held, so the caller can walk it without a lock;
// later changes do not show in it.
ModRegistry::IdSet ModRegistry::enabled_mods() const {
  std::lock_guard lock(registry_mutex_);
  return enabled_mods_;
}

ModRegistry::IdSet ModRegistry::dependency_enabled_mods() const {
  std::lock_guard lock(registry_mutex_);
  return dependency_enabled_mods_;
}

std::vector<std::string> ModRegistry::mod_order_ids() const {
  std::lock_guard lock(registry_mutex_);
  std::vector<std::string> ids;
  // mod_order_ holds indices into opened_mods_, not ids. An order of {2, 0, 1} lists the third
  // opened mod first, then the first, then the second.
  for (std::size_t i : mod_order_) ids.push_back(opened_mods_[i].descriptor.mod_id);
  return ids;
}

// The position is stored per opened-mod index, so the id is first turned into that index and the
// order itself is not searched. An id that is not open gives kNoPosition, which callers must tell
// apart from a real position.
std::uint64_t ModRegistry::order_position(std::string_view mod_id) const {
  auto it = opened_mods_by_id_.find(mod_id);
  return it == opened_mods_by_id_.end() ? ModRegistry::kNoPosition : mod_order_positions_[it->second];
}

// The list follows the mod order, not the order of opening. A game id that game_selection does not
// know gives an empty list, just as a game without mods does.
std::vector<ModSummary> ModRegistry::summaries_for_game(std::string_view game_id) const {
  std::vector<ModSummary> out;
  auto selection = game_selection(game_id);
  if (!selection) return out;
  for (std::size_t i : mod_order_)
    if (selects(opened_mods_[i], *selection)) out.push_back(opened_mods_[i].summarize());
  return out;
}

std::uint64_t ModRegistry::count_game_mode_mods(std::string_view game_id, bool all) const {
  auto selection = game_selection(game_id);
  if (!selection) return 0;
  std::lock_guard lock(registry_mutex_);
  std::uint64_t count = 0;
  for (const OpenedMod& mod : opened_mods_) {
    if (!mod.descriptor.custom_gamemode || !selects(mod, *selection)) continue;
    const std::string& id = mod.descriptor.mod_id;
    // With all set, each game mode mod of the game counts, on or off. Otherwise it must be in one
    // of the two enabled sets, and a mod in both still counts once.
    if (all || enabled_mods_.count(id) != 0 || dependency_enabled_mods_.count(id) != 0) ++count;
  }
  return count;
}

std::optional<ModSummary> ModRegistry::find_summary(std::string_view mod_id) const {
  const OpenedMod* mod = find_mod(mod_id);
  if (mod == nullptr) return std::nullopt;
  return mod->summarize();
}

std::optional<std::string> ModRegistry::display_name(std::string_view mod_id) const {
  const OpenedMod* mod = find_mod(mod_id);
  if (mod == nullptr) return std::nullopt;
  return mod->descriptor.display_name;
}

// Returns a reference, so an unknown id needs an object that outlives the call: the member
// empty_thumbnail_ serves, where a temporary would dangle. For a known id the reference points
// into the mod's entry in opened_mods_ and holds only as long as that entry does.
const std::vector<std::uint8_t>& ModRegistry::thumbnail(std::string_view mod_id) const {
  const OpenedMod* mod = find_mod(mod_id);
  return mod ? mod->thumbnail : empty_thumbnail_;
}

std::string ModRegistry::mod_id_for_file(const std::filesystem::path& file_name) const {
  auto it = opened_mods_by_filename_.find(file_name);
  return it == opened_mods_by_filename_.end() ? std::string() : opened_mods_[it->second].descriptor.mod_id;
}

// An empty path can mean that no such mod is open, but also that the mod came from
// open_mod_from_memory, which gives its descriptor no path.
std::filesystem::path ModRegistry::mod_file_for_id(std::string_view mod_id) const {
  const OpenedMod* mod = find_mod(mod_id);
  return mod ? mod->descriptor.mod_path : std::filesystem::path();
}

config::OptionList ModRegistry::config_options(std::string_view mod_id) const {
  const OpenedMod* mod = find_mod(mod_id);
  return mod ? mod->config.options() : empty_option_list_;
}

// Hands out the mod's own settings object, not a copy, so changes made through the pointer are
// changes to the opened mod. Null means that the id is not open.
config::Config* ModRegistry::config_for(std::string_view mod_id) {
  auto it = opened_mods_by_id_.find(mod_id);
  return it == opened_mods_by_id_.end() ? nullptr : &opened_mods_[it->second].config;
}

// Takes an index into opened_mods_, not a place in the mod order. A bad index and an option the
// mod does not have both give an empty value; the option is checked first so that value_of is
// asked only for one that exists.
config::OptionValue ModRegistry::config_value(std::size_t mod_index, std::string_view option_id) const {
  if (mod_index >= opened_mods_.size()) return {};
  std::lock_guard lock(config_mutex_);
  const config::Config& c = opened_mods_[mod_index].config;
  if (!c.has_option(option_id)) return {};
  return c.value_of(option_id);
}

// Gives the dependency's name and the imported symbol's name, both from the mod's symbol context.
// That context must exist by now; place_mod_code creates it. An index past either list gives a
// pair of empty strings.
std::pair<std::string, std::string> ModRegistry::import_names(std::size_t mod_index, std::size_t import_index) const {
  if (mod_index >= opened_mods_.size()) return {};
  const xlate::Context& symbols = *opened_mods_[mod_index].recompiler_context;
  if (import_index >= symbols.import_symbols.size()) return {};
  const xlate::ImportSymbol& import = symbols.import_symbols[import_index];
  // The symbol file's reader checks every dependency index; a context
  // filled another way still must not read past the list.
  std::string dependency =
      import.dependency_index < symbols.dependencies.size() ? symbols.dependencies[import.dependency_index] : "";
  return {std::move(dependency), import.name};
}

// Answers 0 when the dependency is loaded and new enough, 1 when the manifest does not list it, 2
// when it is listed but not loaded, and 3 when the loaded version is too old. With 1.2.0 required
// and 1.1.0 loaded the answer is 3. These numbers are not the load error codes, where 3 is a
// missing dependency and 4 a wrong version. An optional dependency that is absent also gives 2,
// and a bad mod index throws.
std::uint32_t ModRegistry::dependency_status(std::size_t mod_index, std::string_view dependency_id) const {
  const ModDescriptor& d = opened_mods_.at(mod_index).descriptor;
  auto dep = d.dependencies_by_id.find(dependency_id);
  if (dep == d.dependencies_by_id.end()) return 1;
  auto loaded = loaded_mods_by_id_.find(dependency_id);
  if (loaded == loaded_mods_by_id_.end()) return 2;
  if (version_older(opened_mods_[loaded->second].descriptor.version, d.dependencies[dep->second].version)) return 3;
  return 0;
}

// ---- loading for a game -------------------------------------------------------------

std::vector<LoadErrorRecord> ModRegistry::load_enabled_mods(const RegisteredGame& game, std::string_view game_mode_id,
                                                            std::uint8_t* rdram, std::uint32_t start_address,
                                                            std::uint32_t& used_size) {
  // Loading runs in stages: content activation, ROM patch, dependency versions, code placement,
  // code handles, linking, then hooks. Each stage goes through its mods and gathers their errors,
  // so one attempt can report several faults; the next stage starts only if there are none, and
  // otherwise undo takes everything back. An empty result means success, and used_size then holds
  // the game RAM taken from start_address on.
  used_size = 0;
  event_count_ = builtin_event_count();
  code_mod_indices_.clear();
  // The code the hook recompiler reads: the ROM as it was before any patch
  // of this load (kept in unpatched once a patch replaces the stored image).
  std::span<const std::uint8_t> base_code = rom_image();
  std::vector<std::uint8_t> unpatched;
  bool rom_patched = false;
  const bool base_code_available = !base_code.empty();
  std::unordered_map<GuestFunction*, PatchedFunction> patched_base_functions;
  collect_patched_base_functions(patched_base_functions);
  const xlate::SectionsByRom& game_sections = sections_by_rom();
  auto game_it = game_indices_.find(game.mod_game_id);
  // Code 1 is "Invalid game" in load_error_text. Nothing has been switched on yet, so this return
  // needs no undo.
  if (game_it == game_indices_.end()) return {{game.mod_game_id, 1, ""}};
  // A load that replaced nothing still linked code and hooks, and leaves
  // the game index as its mark.
  if (!base_function_replacements_.empty() || loaded_game_index_ != -1) {
    // Both marks are cleared by reset_loaded_state, so that must run before another load can do
    // any work. Until then a repeated call returns no errors and leaves used_size at 0.
    std::printf("Mods already loaded!\n");
    std::fflush(stdout);
    return {};
  }
  const std::size_t game_index = game_it->second;
  std::vector<LoadErrorRecord> records;
  std::vector<std::size_t> activated;
  // Each failed stage leaves through here. Only mods whose activation succeeded are in activated,
  // so one that failed to switch on is not told to switch off. The records are returned by value,
  // after the state has been reset.
  auto undo = [&] {
    // What the activation switched on (a texture pack) goes off again.
    for (std::size_t i : activated) run_on_disabled(opened_mods_[i]);
    reset_loaded_state();
    // A failed load leaves the game's ROM as it found it, so that a retry
    // patches the original again rather than failing on patched bytes.
    if (rom_patched) set_rom_image(std::move(unpatched));
    used_size = 0;
    return records;
  };

  std::vector<std::size_t> to_load;
  // Mods are taken in the order they were opened, not in the mod order.
  for (std::size_t i = 0; i < opened_mods_.size(); ++i) {
    OpenedMod& mod = opened_mods_[i];
    const std::string& id = mod.descriptor.mod_id;
    if (!selects(mod, game_index)) continue;
    if (enabled_mods_.count(id) == 0 && dependency_enabled_mods_.count(id) == 0) continue;
    // Several game modes may be enabled at once, but only the one being started is loaded;
    // ordinary mods pass this test whatever the mode.
    if (mod.descriptor.custom_gamemode && id != game_mode_id) continue;
    to_load.push_back(i);
    // verify_dependency_versions looks mods up in this map, so it can run only after this loop has
    // ended. Checked inside the loop, a dependency opened later than the mod that needs it would
    // be reported as missing.
    loaded_mods_by_id_.try_emplace(id, i);
    std::printf("Loading mod %s\n", id.c_str());
    std::string error;
    if (int code = activate_mod_content(mod, error); code != 0)
      records.push_back({id, static_cast<std::uint32_t>(code), error});
    else
      activated.push_back(i);
  }
  std::fflush(stdout);
  if (!records.empty()) return undo();

  // Only one mod may patch the ROM. The first in opening order is kept as the reference and each
  // further one gets code 6 naming it: with A, B and C all patching, B and C are reported as
  // conflicting with A. Any conflict fails the whole load, A included.
  const OpenedMod* patch_mod = nullptr;
  for (std::size_t i : to_load) {
    const OpenedMod& mod = opened_mods_[i];
    const auto& types = mod.content_type_ids;
    if (std::find(types.begin(), types.end(), rom_patch_content_type_) == types.end()) continue;
    if (patch_mod == nullptr)
      patch_mod = &mod;
    else
      records.push_back({mod.descriptor.mod_id, 6, "conflicts with " + patch_mod->descriptor.display_name});
  }
  if (!records.empty()) return undo();

  if (patch_mod != nullptr) {
    bool found = false;
    std::vector<std::uint8_t> patch =
        patch_mod->descriptor.file_handle ? patch_mod->descriptor.file_handle->read_entry("patch.bps", found)
                                          : std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> patched;
    if (!found)
      records.push_back({patch_mod->descriptor.mod_id, 7, "Internal error"});
    else if (apply_bps_patch(rom_image(), patch, patched) != 0)
      records.push_back({patch_mod->descriptor.mod_id, 7, ""});
    else {
      // The copy must come before set_rom_image: base_code is only a view of the stored image,
      // which that call replaces. Pointing it at unpatched keeps the original bytes readable for
      // the hook recompiler until this function returns, and gives undo something to put back.
      unpatched.assign(base_code.begin(), base_code.end());
      base_code = unpatched;
      set_rom_image(std::move(patched));
      rom_patched = true;
    }
  }
  if (!records.empty()) return undo();

  for (std::size_t i : to_load) {
    std::vector<DependencyIssue> issues;
    verify_dependency_versions(opened_mods_[i], issues);
    for (DependencyIssue& issue : issues)
      records.push_back({opened_mods_[i].descriptor.mod_id, issue.code, std::move(issue.detail)});
  }
  if (!records.empty()) return undo();

  // Code 5 is the general "Failed to load mod code"; the exact cause goes into the detail as text,
  // with the extra error after a colon when there is one.
  auto code_record = [&](std::size_t i, CodeLoadError code, const std::string& error) {
    std::string detail = code_load_error_text(static_cast<std::uint32_t>(code));
    if (!error.empty()) detail += ":" + error;
    records.push_back({opened_mods_[i].descriptor.mod_id, 5, std::move(detail)});
  };

  // Sized by all opened mods because it is indexed by their opening index; entries of mods without
  // code stay 0 and are not read.
  std::vector<std::uint32_t> base_event_indices(opened_mods_.size(), 0);
  std::uint32_t code_address = start_address;
  for (std::size_t i : code_mod_indices_) {
    // Must be read before place_mod_code, which adds the mod's own events to event_count_. With 3
    // built-in events and a first mod that has 2, that mod's events start at 3 and the next mod's
    // at 5.
    const auto first_event = static_cast<std::uint32_t>(event_count_);
    std::uint32_t used = 0;
    CodeLoadError code = place_mod_code(rdram, game_sections, opened_mods_[i], code_address, base_code_available, used);
    if (code != CodeLoadError::Good) {
      code_record(i, code, "");
      // A mod that failed moves neither the address nor the event count, as place_mod_code raises
      // the count only after its last check. The mods after it are still tried, so their faults
      // are reported too.
      continue;
    }
    used_size += used;
    // The space used already includes rounding up to 16 bytes and the 1024-byte gap. A mod with
    // one section of 0x100 bytes and 0x10 of bss, placed at a 16-byte boundary, uses 0x110 + 0x400
    // = 0x510, and the next mod starts that much higher.
    code_address += used;
    base_event_indices[i] = first_event;
  }
  if (!records.empty()) return undo();

  // The tables are sized here because the totals are final only once every code mod has been
  // placed. Hook slots are numbered from 0 in the order their definitions were first seen, and two
  // mods hooking the same point share one slot, so the number of definitions is the number of
  // slots.
  resize_event_table(event_count_);
  resize_hook_slots(hook_definitions_.size());
  replacement_hook_slots_.clear();

  for (std::size_t i : code_mod_indices_) {
    std::string error;
    if (CodeLoadError code = create_code_handle(opened_mods_[i], base_event_indices[i], error);
        code != CodeLoadError::Good)
      code_record(i, code, error);
  }
  if (!records.empty()) return undo();
  // A separate pass, so that every code mod has its handle before the first one is linked.
  for (std::size_t i : code_mod_indices_) {
    std::string error;
    if (CodeLoadError code = link_mod_code(opened_mods_[i], static_cast<std::uint32_t>(i), patched_base_functions, error);
        code != CodeLoadError::Good)
      code_record(i, code, error);
  }
  if (!records.empty()) return undo();

  std::vector<HookRequest> hook_requests;
  for (const auto& [definition, slot] : hook_definitions_) {
    // Every slot gets its kind, 0 for a hook at the function's entry and 1 for one at its return,
    // but only slots not in replacement_hook_slots_ need the base function regenerated. If none
    // are left, the recompiler is not called at all.
    set_hook_slot_order(slot, definition.at_return ? 1 : 0);
    if (replacement_hook_slots_.count(slot) == 0)
      hook_requests.push_back({definition.section_rom, definition.function_vram, definition.at_return, slot});
  }
  if (!hook_requests.empty()) {
    // The definitions are ordered by section, then function, already; the
    // sort keeps the order the recompiler relies on explicit.
    std::stable_sort(hook_requests.begin(), hook_requests.end(), [](const HookRequest& a, const HookRequest& b) {
      return std::tie(a.section_rom, a.function_vram) < std::tie(b.section_rom, b.function_vram);
    });
    std::vector<LoadErrorRecord> hook_errors =
        regenerate_hooked_functions(hook_requests, game_sections, patched_base_functions, base_code);
    records.insert(records.end(), hook_errors.begin(), hook_errors.end());
  }
  if (!records.empty()) return undo();

  sort_event_callbacks(*this);
  sort_hook_slots(*this);
  // Set last, so that the mark stands only after a complete load.
  loaded_game_index_ = static_cast<std::int64_t>(game_index);
  return records;
}

// Besides finding issues, this clears runtime_toggleable on a mod that has any dependencies and on
// each loaded mod that another requires. It reads loaded_mods_by_id_, which must be complete by
// then.
void ModRegistry::verify_dependency_versions(OpenedMod& mod, std::vector<DependencyIssue>& issues) {
  issues.clear();
  if (!mod.descriptor.dependencies.empty()) mod.runtime_toggleable = false;
  for (const ModRequirement& req : mod.descriptor.dependencies) {
    // An optional dependency raises no issue, whether absent or too old, and does not change the
    // other mod's flag. The mod that lists it has still lost its own flag above.
    if (req.optional) continue;
    auto it = loaded_mods_by_id_.find(req.mod_id);
    if (it == loaded_mods_by_id_.end()) {
      issues.push_back({3, req.mod_id});
      continue;
    }
    OpenedMod& loaded = opened_mods_[it->second];
    loaded.runtime_toggleable = false;
    // Code 4 is a wrong version, code 3 above a missing mod. With 1.2.0 required and 1.1.5 loaded,
    // the detail ends "1.2.0, got 1.1.5".
    if (version_older(loaded.descriptor.version, req.version))
      issues.push_back({4, "requires mod \"" + req.mod_id + "\" " + numbers(req.version) + ", got " +
                               numbers(loaded.descriptor.version)});
  }
}

// Takes a load back, whether finished or broken off halfway, and makes load_enabled_mods willing
// to run again. It leaves the ROM image and the activated content alone; undo handles those
// itself.
void ModRegistry::reset_loaded_state() {
  for (const auto& [base, saved] : base_function_replacements_) restore_entry_bytes(base, saved.original);
  base_function_replacements_.clear();
  // Slots are cleared below; regenerated code that still ran would call
  // hooks of mods no longer loaded.
  restore_regenerated_functions();
  // The thunks go only after the base functions have their own bytes back: a function still
  // redirected into one would jump into freed memory.
  for (GeneratedCode& thunk : hook_thunks_) free_generated_code(thunk);
  hook_thunks_.clear();
  clear_event_callbacks();
  clear_hook_slots();
  loaded_mods_by_id_.clear();
  hook_definitions_.clear();
  replacement_hook_slots_.clear();
  event_count_ = builtin_event_count();
  loaded_game_index_ = -1;
}

// ---- the public functions -----------------------------------------------------------

void change_mod_enabled(std::string_view mod_id, bool enabled) {
  // The public functions take api_mutex first, and the registry then takes registry_mutex_ or
  // config_mutex_ inside where it needs them. New code must keep that order, since taking them the
  // other way round could deadlock.
  std::lock_guard lock(api_mutex());
  registry().set_enabled(mod_id, enabled, true);
}

void disable_all_mods() {
  std::lock_guard lock(api_mutex());
  registry().disable_all();
}

bool mod_is_enabled(std::string_view mod_id) {
  std::lock_guard lock(api_mutex());
  return registry().is_enabled(mod_id);
}

bool mod_enabled_as_dependency(std::string_view mod_id) {
  std::lock_guard lock(api_mutex());
  return registry().is_enabled_as_dependency(mod_id);
}

void move_mod_in_order(std::string_view game_id, std::string_view mod_id, std::size_t position) {
  std::lock_guard lock(api_mutex());
  registry().move_mod_in_order(game_id, mod_id, position);
}

std::uint64_t mod_order_position(std::string_view mod_id) {
  std::lock_guard lock(api_mutex());
  return registry().order_position(mod_id);
}

bool mod_version_is_flagged(std::string_view mod_id, const SemVer& version) {
  std::lock_guard lock(api_mutex());
  return registry().flag_blocks_version(mod_id, version);
}

FlagReason mod_flag_reason(std::string_view mod_id) {
  std::lock_guard lock(api_mutex());
  return registry().flag_reason(mod_id);
}

std::string mod_load_failure(std::string_view mod_id) {
  std::lock_guard lock(api_mutex());
  return registry().load_failure(mod_id);
}

// Needs no lock, as it reads nothing but its argument. The default also covers a number that
// matches no listed reason.
std::string mod_flag_reason_text(FlagReason reason) {
  switch (reason) {
    case FlagReason::IntegratedIntoGame: return "This mod has already been integrated into the game";
    case FlagReason::VersionCausesIssues: return "This version of the mod is known to cause issues. Please update it";
    case FlagReason::ModCausesIssues: return "This mod is known to cause issues. Please uninstall it";
    default: return "Reason is unknown";
  }
}

std::optional<ModSummary> find_mod_summary(std::string_view mod_id) {
  std::lock_guard lock(api_mutex());
  return registry().find_summary(mod_id);
}

std::vector<ModSummary> mods_for_game(std::string_view game_id) {
  std::lock_guard lock(api_mutex());
  return registry().summaries_for_game(game_id);
}

std::uint64_t count_game_mode_mods(std::string_view game_id, bool all) {
  std::lock_guard lock(api_mutex());
  return registry().count_game_mode_mods(game_id, all);
}

const std::vector<std::uint8_t>& mod_thumbnail_bytes(std::string_view mod_id) {
  std::lock_guard lock(api_mutex());
  return registry().thumbnail(mod_id);
}

std::string mod_id_for_file(const std::filesystem::path& file_name) {
  std::lock_guard lock(api_mutex());
  return registry().mod_id_for_file(file_name);
}

std::filesystem::path mod_file_for_id(std::string_view mod_id) {
  std::lock_guard lock(api_mutex());
  return registry().mod_file_for_id(mod_id);
}

std::string latest_game_mode() {
  std::lock_guard lock(api_mutex());
  return registry().latest_game_mode();
}

config::OptionList mod_config_options(std::string_view mod_id) {
  std::lock_guard lock(api_mutex());
  return registry().config_options(mod_id);
}

config::Config* mod_config_for(std::string_view mod_id) {
  std::lock_guard lock(api_mutex());
  return registry().config_for(mod_id);
}

config::OptionValue mod_config_value(std::size_t mod_index, std::string_view option_id) {
  std::lock_guard lock(api_mutex());
  return registry().config_value(mod_index, option_id);
}

// This and the next three functions use at(), so an index past the opened mods throws
// std::out_of_range, unlike mod_config_value, which returns an empty value. The guard releases the
// mutex in that case too, and the result is copied before it is released.
std::string mod_display_name(std::size_t mod_index) {
  std::lock_guard lock(api_mutex());
  return registry().opened_mods().at(mod_index).descriptor.display_name;
}

std::filesystem::path mod_path(std::size_t mod_index) {
  std::lock_guard lock(api_mutex());
  return registry().opened_mods().at(mod_index).descriptor.mod_path;
}

std::string mod_id_at(std::size_t mod_index) {
  std::lock_guard lock(api_mutex());
  return registry().opened_mods().at(mod_index).descriptor.mod_id;
}

SemVer mod_version(std::size_t mod_index) {
  std::lock_guard lock(api_mutex());
  return registry().opened_mods().at(mod_index).descriptor.version;
}

std::pair<std::string, std::string> mod_import_names(std::size_t mod_index, std::size_t import_index) {
  std::lock_guard lock(api_mutex());
  return registry().import_names(mod_index, import_index);
}

// The result uses the numbering of ModRegistry::dependency_status, where 0 means usable; it must
// not be passed to load_error_text.
std::uint32_t mod_dependency_status(std::size_t mod_index, std::string_view dependency_id) {
  std::lock_guard lock(api_mutex());
  return registry().dependency_status(mod_index, dependency_id);
}

}  // namespace runtime::mods
