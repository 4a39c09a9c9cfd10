#pragma once
// The mod system: the mods and mod_config folders, the mods opened from the
// mods folder, the mod list in "mods.json" (enabled mods, load order, last
// game mode), the thread that saves it and the mods' settings, the functions
// mod code may import from the runtime, the placing, building and linking of
// mods' code at game start, and the guest heap placed after that code.
//
// Locking, always in this order: api_mutex() (held by every public function
// below and by the runtime around its direct registry calls), then the
// registry's own registry mutex (its tables and enabled sets, taken by the
// calls that change them and by the save thread while it copies), then its
// config mutex (the values of mods' settings). Content-type actions run
// under the registry mutex and must call no public mod function.
#include <array>
#include <chrono>
#include <compare>
#include <concurrentqueue/blockingconcurrentqueue.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "runtime/config/config.h"
#include "runtime/game_registry.h"
#include "runtime/guest_heap.h"
#include "runtime/mod_file_handle.h"
#include "runtime/mod_manifest.h"
#include "runtime/plain_name.h"
#include "runtime/sections.h"
#include "runtime/translated.h"
#include "xlate/context.h"
#include "xlate/live_code.h"

namespace runtime::mods {

class ModRegistry;
struct OpenedMod;

// What the menus and the game start see of a mod: a copy.
struct ModSummary {
  std::string mod_id;
  std::string display_name;
  std::string description;
  std::string short_description;
  SemVer version;
  std::vector<std::string> authors;
  std::vector<ModRequirement> dependencies;
  bool runtime_toggleable = false;
  bool enabled_by_default = false;
  bool custom_gamemode = false;
};

// The outcome of loading one mod's code; texts in code_load_error_text.
enum class CodeLoadError : std::uint32_t {
  Good = 0,
  InternalError = 1,
  HasSymsButNoBinary = 2,
  HasBinaryButNoSyms = 3,
  FailedToParseSyms = 4,
  MissingDependencyInManifest = 5,
  FailedToLoadNativeCode = 6,
  FailedToLoadNativeLibrary = 7,
  FailedToFindNativeExport = 8,
  FailedToRecompile = 9,
  InvalidReferenceSymbol = 10,
  InvalidImport = 11,
  InvalidCallbackEvent = 12,
  InvalidFunctionReplacement = 13,
  HooksUnavailable = 14,
  InvalidHook = 15,
  CannotBeHooked = 16,
  FailedToFindReplacement = 17,
  BasePatchConflict = 18,
  ModConflict = 19,
  DuplicateExport = 20,
  OfflineModHooked = 21,
  NoSpecifiedApiVersion = 22,
  UnsupportedApiVersion = 23,
};

// A hooked base function and when its hook runs; mods hooking the same
// function at the same moment share one hook slot.
struct HookDefinition {
  std::uint32_t section_rom = 0;
  std::uint32_t function_vram = 0;
  bool at_return = false;
  auto operator<=>(const HookDefinition&) const = default;
};

// A base function a mod replaced: its first bytes before the jump went in.
struct BaseFunctionReplacement {
  std::array<std::uint8_t, 16> original{};
  std::string mod_id;
};

// One failure of a load at game start.
struct LoadErrorRecord {
  std::string mod_id;
  std::uint32_t code = 0;  // see load_error_text
  std::string detail;      // may be empty
};

// One finding of the dependency check: code 3 (missing) or 4 (too old).
struct DependencyIssue {
  std::uint32_t code = 0;
  std::string detail;
};

// One kind of content a mod may carry, known by the entry that holds it.
// The actions may be empty; they run under the registry mutex.
struct ModContentType {
  std::string content_filename;
  bool allow_runtime_toggle = false;
  std::function<void(ModRegistry&, OpenedMod&)> on_enabled;
  std::function<void(ModRegistry&, OpenedMod&)> on_disabled;
  std::function<void(ModRegistry&)> on_reordered;
};

// An archive extension taken as a mod; an empty list allows every content type.
struct ModContainerType {
  std::vector<std::size_t> supported_content_types;
  bool requires_manifest = true;
};

enum class FlagReason : std::uint32_t { None = 0, IntegratedIntoGame = 1, VersionCausesIssues = 2, ModCausesIssues = 3 };

// A mod known to be harmful or obsolete, up to and including a version;
// -1.-1.-1 with no suffix flags every version.
struct FlaggedMod {
  FlagReason reason = FlagReason::None;
  SemVer version{-1, -1, -1, ""};
};

// What a mod's code receives from the runtime, whichever form it takes.
struct CodeHandleInputs {
  std::uint32_t base_event_index = 0;  // global number of the mod's first event
  void (*trigger_event)(std::uint8_t* rdram, CpuContext* ctx, std::uint32_t event_index) = nullptr;
  GuestFunction* (*get_function)(std::uint32_t game_address) = nullptr;
  void (*cop0_status_write)(CpuContext* ctx, std::uint32_t value) = nullptr;
  std::int32_t (*cop0_status_read)(CpuContext* ctx) = nullptr;
  void (*switch_error)(const char* func, std::uint32_t vram, std::uint32_t jtbl) = nullptr;
  void (*do_break)(std::uint32_t vram) = nullptr;
  const std::uint32_t* reference_section_addresses = nullptr;  // one entry per base game section
  // A trap in the mod's code whose condition held (live code only).
  void (*trap)(const char* mod_id, const char* function, std::uint32_t vram, std::uint32_t code) = nullptr;
  // A return whose ra is not where the function was called from (live code
  // only).
  void (*stray_return)(const char* mod_id, const char* function, std::uint32_t vram, std::uint32_t target) = nullptr;
  // A jump through a register to where no function starts (live code
  // only), with the lookup that returns null for it instead of stopping.
  void (*missing_function)(const char* mod_id, const char* function, std::uint32_t vram,
                           std::uint32_t target) = nullptr;
  GuestFunction* (*find_function)(std::uint32_t game_address) = nullptr;
  std::string mod_id;
};

// A trap in a mod's code: one line naming the mod, the function, the
// address and the trap's code, then the game ends at once, as after a fault
// in game memory (status 1, no clean-up, no crash report).
[[noreturn]] void stop_at_trap(const char* mod_id, const char* function, std::uint32_t vram, std::uint32_t code);
// A "jr ra" in a mod's code whose ra is not the address its function was
// called from (a hand-made longjmp): recompiled code cannot follow it, so
// one line names the mod, the function, the return's address and where it
// would go, then the game ends as after a trap.
[[noreturn]] void stop_at_stray_return(const char* mod_id, const char* function, std::uint32_t vram,
                                       std::uint32_t target);
// A call or jump through a register in a mod's code (a return through t9,
// say) to an address where no function starts: one line names the mod,
// the function, the jump's address and its target, then the game ends as
// after a trap.
[[noreturn]] void stop_at_missing_function(const char* mod_id, const char* function, std::uint32_t vram,
                                           std::uint32_t target);

// A mod's code, translated live or taken from a native library. Indices
// passed in are below the counts of the context it was built from.
class ModCodeHandle {
 public:
  virtual ~ModCodeHandle() = default;
  virtual bool is_ready() const = 0;
  virtual std::int32_t abi_version() const = 0;
  virtual void bind_import(std::size_t import_index, GuestFunction* func) = 0;
  // 10 with "section: <hex> func offset: 0x<hex>" when a call into the base
  // game names no function.
  virtual CodeLoadError bind_reference_symbols(const xlate::Context& context, std::string& error) = 0;
  virtual std::uint32_t first_event_index() const = 0;
  virtual void set_section_base(std::size_t section_index, std::int32_t address) = 0;
  virtual GuestFunction* function_at(std::size_t function_index) const = 0;
};

// The code of an offline mod: a native library exporting one function per
// mod function and the tables the runtime fills.
class DynamicLibraryCodeHandle final : public ModCodeHandle {
 public:
  // Nothing is written into the library unless it has every symbol and
  // declares the one interface version this runtime speaks.
  DynamicLibraryCodeHandle(const std::filesystem::path& library_path, const xlate::Context& context,
                           const CodeHandleInputs& inputs);
  ~DynamicLibraryCodeHandle() override;

  bool is_ready() const override;
  std::int32_t abi_version() const override;
  void bind_import(std::size_t import_index, GuestFunction* func) override;
  CodeLoadError bind_reference_symbols(const xlate::Context& context, std::string& error) override;
  std::uint32_t first_event_index() const override;
  void set_section_base(std::size_t section_index, std::int32_t address) override;
  GuestFunction* function_at(std::size_t function_index) const override;

 private:
  bool is_good_ = true;
  std::unique_ptr<NativeLibrary> library_;
  std::vector<GuestFunction*> functions_;
  GuestFunction** imported_funcs_ = nullptr;
  GuestFunction** reference_symbol_funcs_ = nullptr;
  std::uint32_t* base_event_index_ = nullptr;
  void** runtime_trigger_event_ = nullptr;
  void** get_function_ = nullptr;
  void** cop0_status_write_ = nullptr;
  void** cop0_status_read_ = nullptr;
  void** switch_error_ = nullptr;
  void** do_break_ = nullptr;
  void** reference_section_addresses_ = nullptr;
  std::int32_t* section_addresses_ = nullptr;
};

// Mod code (or hooked base code) translated by the live recompiler.
class LiveRecompilerCodeHandle final : public ModCodeHandle {
 public:
  // entry_hooks and return_hooks: function index -> hook slot.
  // base_section_indices: per section, the base game section it stands for
  // (empty for mods). Regenerated base code reads the base game's section
  // addresses and keeps none of its own.
  LiveRecompilerCodeHandle(const xlate::Context& context, const CodeHandleInputs& inputs,
                           const std::map<std::uint64_t, std::uint64_t>& entry_hooks,
                           const std::map<std::uint64_t, std::uint64_t>& return_hooks,
                           std::vector<std::uint64_t> base_section_indices, bool regenerated);
  ~LiveRecompilerCodeHandle() override;

  bool is_ready() const override { return is_good_; }
  std::int32_t abi_version() const override { return 1; }
  void bind_import(std::size_t import_index, GuestFunction* func) override;
  CodeLoadError bind_reference_symbols(const xlate::Context& context, std::string& error) override;
  std::uint32_t first_event_index() const override { return base_event_index_; }
  void set_section_base(std::size_t section_index, std::int32_t address) override;
  GuestFunction* function_at(std::size_t function_index) const override;
  // Why the code is not ready, as one line naming the function, the
  // instruction's address and the reason; empty when it is ready.
  const std::string& failure() const { return failure_; }

 private:
  std::uint32_t base_event_index_ = 0;
  std::unique_ptr<xlate::LiveCodeOutput> output_;
  bool is_good_ = false;
  std::string failure_;
  std::unique_ptr<std::int32_t[]> section_addresses_;
};

// The runtime functions every code handle receives, with the handle's
// first event number.
CodeHandleInputs runtime_code_handle_inputs(std::uint32_t base_event_index);

// A base function to recompile with a call of one hook slot. The loader
// sorts requests by section ROM address, then function address.
struct HookRequest {
  std::uint32_t section_rom = 0;
  std::uint32_t function_vram = 0;
  bool at_return = false;
  std::size_t slot = 0;
};

// The hooked base functions collected from the requests: the sections
// they lie in (in order of first use), the functions with the relocations
// inside them, the translated functions they replace and their hook slots.
struct HookedFunctionSet {
  struct Section {
    std::uint32_t rom_addr = 0;
    std::uint32_t ram_addr = 0;       // as compiled
    std::uint16_t section_index = 0;  // the runtime's
    std::uint64_t first_function = 0;
    std::uint64_t first_reloc = 0;
    bool has_relocs = false;
  };
  struct Function {
    std::uint32_t offset = 0;  // from the section's address
    std::uint32_t size = 0;    // bytes of MIPS code
  };
  struct Reloc {
    std::uint32_t offset = 0;  // from the section's address
    std::uint32_t type = 0;
    std::uint32_t target_section = 0;
    std::uint32_t target_offset = 0;
  };
  // A hook on a base function that one of the program's own patch
  // functions replaces: it belongs to that patch function.
  struct PatchFunctionHook {
    std::uint16_t patch_section = 0;
    std::size_t function = 0;
    HookRequest request;
    std::size_t slot = 0;
  };
  std::vector<Section> sections;
  std::vector<Function> functions;
  std::vector<Reloc> relocs;
  std::vector<GuestFunction*> compiled_functions;  // same index as functions
  std::map<std::uint64_t, std::uint64_t> entry_hooks;   // function index -> slot
  std::map<std::uint64_t, std::uint64_t> return_hooks;  // function index -> slot
  std::vector<PatchFunctionHook> patch_function_hooks;
};

// Collects the requested functions; the first that names no function start
// (15) or a runtime native (16) ends the collection with one record.
void collect_hooked_base_functions(std::vector<LoadErrorRecord>& errors, std::span<const HookRequest> requests,
                                   const xlate::SectionsByRom& sections_by_rom,
                                   const std::unordered_map<GuestFunction*, PatchedFunction>& patched_base_functions,
                                   HookedFunctionSet& set);
// The same over the program's patch sections.
void collect_hooked_patch_functions(std::vector<LoadErrorRecord>& errors, std::span<const HookRequest> requests,
                                    const xlate::SectionsByRom& patch_sections_by_rom, HookedFunctionSet& set);
// A fresh context of the collected functions, their MIPS words taken from
// the code image. 4, and the context left fresh, when a function's code or
// a section's range of the lists lies outside what it names.
CodeLoadError make_hooked_functions_context(xlate::Context& context, const HookedFunctionSet& set,
                                            std::span<const std::uint8_t> code_image);
// Recompiles the set with its hook calls and points each translated
// function at its new code, first saving its entry bytes into overwritten
// (an entry already saved keeps its bytes). Null on failure, with nothing
// patched and `failure` saying why when the recompiler refused code.
std::unique_ptr<LiveRecompilerCodeHandle> recompile_hooked_functions(
    const HookedFunctionSet& set, std::span<const std::uint8_t> code_image,
    std::map<GuestFunction*, std::array<std::uint8_t, 16>>& overwritten, std::string& failure);

// Stands in for an import from an optional dependency that is not loaded:
// value's low 32 bits are the mod index, its high ones the import index.
// Reports the call and ends the process with status 1.
[[noreturn]] void unmet_dependency_handler(std::uint8_t* rdram, CpuContext* ctx, std::uint64_t value);

// 0 for version 1; 22 for -1 (none declared); else 23 with the version as
// an unsigned decimal number.
CodeLoadError check_library_api_version(std::int32_t version, std::string& version_text);
// Loads one of the manifest's "native_libraries" from the mod's folder and
// enters its listed exports into the mod's native_exports.
CodeLoadError load_native_library(OpenedMod& mod, const NativeLibraryEntry& entry, std::string& error);

// One opened mod; moved, never copied.
struct OpenedMod {
  ModDescriptor descriptor;
  config::Config config;
  // The mod's symbols, empty until its code is loaded for a game.
  std::unique_ptr<xlate::Context> recompiler_context;
  std::vector<std::uint32_t> section_load_addresses;
  std::vector<std::size_t> content_type_ids;
  std::vector<std::uint8_t> thumbnail;  // an encoded picture at most the size shown; empty when none
  std::vector<std::size_t> game_indices_of_mod;
  bool runtime_toggleable = true;  // every content type it carries allows it
  // Filled as the code is placed; a name keeps the first index it got.
  std::map<std::string, std::size_t, std::less<>> exported_functions;  // export name -> function index
  std::map<std::string, std::uint32_t, std::less<>> event_indices;     // event name -> local number
  // The loaded code; lives until the mod closes or a later load replaces it.
  std::unique_ptr<ModCodeHandle> code_handle;
  std::map<std::string, GuestFunction*, std::less<>> native_exports;
  std::vector<std::unique_ptr<NativeLibrary>> loaded_native_libraries;  // stay loaded with the mod

  // The mod's own export first, then its native libraries'.
  bool find_export(std::string_view name, GuestFunction*& func) const;
  // The global number: the code's first event index plus the local one.
  bool find_event_index(std::string_view name, std::uint32_t& index) const;

  ModSummary summarize() const;
};

// One mod that failed to open (for a mod held in memory, its id as path).
struct ModOpenErrorDetails {
  std::filesystem::path mod_path;
  ModOpenError error = ModOpenError::Good;
  std::string error_param;
};

// Requests for the save thread, in tag order.
struct ModConfigQueueSaveMod {
  std::string mod_id;
};
struct ModConfigQueueSave {};
struct ModConfigQueueEnd {};
struct ModConfigSetLatestGamemode {};
// Ends the quiet period under way at once; `done` is set once what was
// asked before it is written.
struct ModConfigQueueFlush {
  std::shared_ptr<std::promise<void>> done;
};
using ModConfigQueueItem = std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd,
                                        ModConfigSetLatestGamemode, ModConfigQueueFlush>;

// What "mods.json" gave: see read_mod_list.
struct ModList {
  std::set<std::string, std::less<>> enabled;
  std::vector<std::string> order;
  std::string latest_game_mode;
};

// Reads "mods.json", else its ".bak"; false when neither gives a JSON
// document, and then nothing is filled. A list whose every element is not a
// text gives no id; "latest_game_mode" of another type empties it, absent
// keeps what list held. Reading never writes the file. `quiet` reads again
// a list whose faults its first read has said already.
bool read_mod_list(const std::filesystem::path& path, ModList& list, bool quiet = false);
// Writes the list (keys sorted, 4-space indent) through the safe write,
// keeping the old file as ".bak"; false when nothing was written.
bool write_mod_list(const std::filesystem::path& path, const std::string& latest_game_mode,
                    const std::set<std::string, std::less<>>& enabled, const std::vector<std::string>& order);
// What one copy of the program changed in the list since its last write.
struct ModListChanges {
  std::map<std::string, bool, std::less<>> switches;  // mod id -> enabled
  // Each move of this copy, in order: the mod and the place it took among
  // the mods open here. Another copy's moves stay as the file has them.
  std::vector<std::pair<std::string, std::size_t>> moves;
  bool latest_game_mode_set = false;
  bool any() const { return !switches.empty() || !moves.empty() || latest_game_mode_set; }
};
enum class ModListWrite { Unchanged, Written, Failed };
// Another copy of the program may share the data folder: under its lock the
// file is read again and only this copy's changes go over it (its switches,
// each of its moves, the game mode it started); mods the file never listed take this copy's state. `mine` is
// this copy's state (enabled ids, the opened mods' ids in order, latest game
// mode); `known` stands in for a file that gives no list. `written` gets the
// list the file holds afterwards; Unchanged when it held that already.
ModListWrite write_mod_list_changes(const std::filesystem::path& path, const ModListChanges& changes,
                                    const ModList& mine, const ModList& known, ModList& written);
// The order to write: the listed ids of mods not opened now keep their
// places, the places of opened ones take the opened mods in their order,
// and opened mods not listed come last.
std::vector<std::string> merge_mod_order(const std::vector<std::string>& listed, const std::vector<std::string>& opened);
// Compares major, then minor, then patch; suffixes play no part.
bool version_older(const SemVer& a, const SemVer& b);
// Semantic versioning's precedence: the numbers, then a pre-release ("-beta")
// below its release, pre-releases compared field by field (numbers as
// numbers, below words); build data ("+...") plays no part.
bool version_precedes(const SemVer& a, const SemVer& b);

// Rules of "enabled_mods"/"mod_order": false and out untouched for a
// non-array; out emptied and false when an element is not a text.
bool json_string_array(const nlohmann::json& value, std::vector<std::string>& out);

// The one mod context. Tests make their own, with a short quiet period.
class ModRegistry {
 public:
  static constexpr std::uint64_t kNoPosition = ~std::uint64_t(0);
  // The save thread writes once this long has passed without a new request.
  explicit ModRegistry(std::chrono::milliseconds quiet_period = std::chrono::milliseconds(1000));
  ~ModRegistry();
  ModRegistry(const ModRegistry&) = delete;
  ModRegistry& operator=(const ModRegistry&) = delete;

  // Ends the save thread after it wrote what is pending; later requests
  // are not written. Idempotent; the destructor does it too.
  void stop_save_thread();
  // Called by the save thread after each file it wrote (not for failures).
  void set_save_observer(std::function<void(const std::filesystem::path&)> observer);
  // For tests that look at what the save thread wrote: the quiet period
  // under way ends now and every request made before this call is written
  // (or failed) when it returns true; false when the thread did not get
  // there within `deadline` (a safety net, far longer than any write).
  bool finish_saves_for_tests(std::chrono::milliseconds deadline = std::chrono::minutes(2));

  // ---- set-up --------------------------------------------------------------
  bool register_container_type(std::string_view extension, std::vector<std::size_t> content_types,
                               bool requires_manifest);
  // A kind of content the program adds (texture packs: "render.json"); its
  // id. Before the mods are opened: a mod opened earlier is not searched.
  std::size_t register_content_type(ModContentType type);
  void register_game_id(std::string_view mod_game_id);
  bool has_game_id(std::string_view mod_game_id) const;
  void set_mods_json_path(std::filesystem::path path);
  std::filesystem::path mods_json_path() const;

  // ---- opening and closing -----------------------------------------------------
  // A ".zmod" archive or a folder, or an archive in memory (not copied: the
  // bytes must outlive the mod). An empty allowed list allows every
  // registered content type. On failure error_param names the key, value or id.
  ModOpenError open_one_mod(const std::filesystem::path& path, std::string& error_param,
                            std::span<const std::size_t> allowed_content_types, bool manifest_required);
  ModOpenError open_mod_from_memory(std::span<const std::uint8_t> bytes, std::string& error_param,
                                    std::span<const std::size_t> allowed_content_types, bool manifest_required);
  // Manifest, identity, games, content, settings, thumbnail; then the mod is added.
  ModOpenError accept_mod(ModDescriptor descriptor, std::string& error_param,
                          std::span<const std::size_t> allowed_content_types, bool manifest_required);
  // Added at the end, or in the place of the opened mod at `in_place_of`
  // (a higher version of it found later in the same scan).
  void add_opened_mod(ModDescriptor descriptor, config::Config config, std::vector<std::size_t> game_indices,
                      std::vector<std::size_t> content_type_ids, std::vector<std::uint8_t> thumbnail,
                      std::optional<std::size_t> in_place_of = std::nullopt);
  // Closes all, then opens every ".zmod" file and folder of the folder
  // (printing "Opening mod" and "Skipping non-mod" lines), then the
  // embedded archives. A missing folder gives no mods and no failure.
  std::vector<ModOpenErrorDetails> open_folder_mods(const std::filesystem::path& folder);
  // Destroys every opened mod and empties the order and the enabled sets.
  void close_all();

  // ---- the mod list and enabling -------------------------------------------------
  // Reads "mods.json" and rebuilds the load order and the enabled sets.
  void load_mod_list();
  void set_enabled(std::string_view mod_id, bool enabled, bool save);
  void disable_all();
  bool flag_blocks_version(std::string_view mod_id, const SemVer& version) const;
  FlagReason flag_reason(std::string_view mod_id) const;
  // What kept each mod from loading at the last game start, one line per
  // mod ("Failed to load mod code (...)"); a start without errors clears it.
  void note_load_errors(const std::vector<LoadErrorRecord>& errors);
  std::string load_failure(std::string_view mod_id) const;
  void move_mod_in_order(std::string_view game_id, std::string_view mod_id, std::size_t position);
  void set_latest_game_mode(std::string_view game_mode_id);
  std::string latest_game_mode() const;
  // Asks the save thread to write one mod's settings.
  void queue_mod_config_save(std::string_view mod_id);

  // ---- queries -------------------------------------------------------------------
  bool is_enabled(std::string_view mod_id) const;
  bool is_enabled_as_dependency(std::string_view mod_id) const;
  std::set<std::string, std::less<>> enabled_mods() const;
  std::set<std::string, std::less<>> dependency_enabled_mods() const;
  // Mod ids in load order.
  std::vector<std::string> mod_order_ids() const;
  // All bits set for an id that is not open.
  std::uint64_t order_position(std::string_view mod_id) const;
  // By opened-mod index, for the loader's sorting of event callbacks and
  // hooks; all bits set past the opened mods. Takes no lock: the loader
  // calls it while it holds the registry.
  std::uint64_t load_position(std::uint64_t mod_index) const;
  // An empty game id selects every mod, an unregistered one none; load order.
  std::vector<ModSummary> summaries_for_game(std::string_view game_id) const;
  std::uint64_t count_game_mode_mods(std::string_view game_id, bool all) const;
  std::optional<ModSummary> find_summary(std::string_view mod_id) const;
  // The summary's display name alone, without copying the rest.
  std::optional<std::string> display_name(std::string_view mod_id) const;
  const std::vector<std::uint8_t>& thumbnail(std::string_view mod_id) const;
  std::string mod_id_for_file(const std::filesystem::path& file_name) const;
  std::filesystem::path mod_file_for_id(std::string_view mod_id) const;
  config::OptionList config_options(std::string_view mod_id) const;
  config::Config* config_for(std::string_view mod_id);
  // An empty value for an index past the opened mods.
  config::OptionValue config_value(std::size_t mod_index, std::string_view option_id) const;
  // The dependency's mod id and the function name of one import of the
  // mod's symbols; empty texts for an index that names none.
  std::pair<std::string, std::string> import_names(std::size_t mod_index, std::size_t import_index) const;
  // 0 usable, 1 not a dependency of the mod, 2 not loaded, 3 loaded too old.
  std::uint32_t dependency_status(std::size_t mod_index, std::string_view dependency_id) const;

  const std::vector<OpenedMod>& opened_mods() const { return opened_mods_; }
  std::optional<std::size_t> opened_mod_index(std::string_view mod_id) const;
  const std::vector<ModContentType>& content_types() const { return content_types_; }
  std::size_t mod_symbols_content_type() const { return mod_symbols_content_type_; }
  std::size_t rom_patch_content_type() const { return rom_patch_content_type_; }

  // ---- loading for a game ----------------------------------------------------------
  // Chooses the enabled mods of the game (and the game mode), checks their
  // program version, applies the one ROM patch, checks dependencies, then
  // places, builds and links their code and recompiles the base functions
  // they hook; an empty result means the game's mods are loaded and their
  // code takes used_size bytes from start_address (0 on failure). A failed
  // load is undone, the stored ROM image and the patched functions' bytes
  // included.
  std::vector<LoadErrorRecord> load_enabled_mods(const RegisteredGame& game, std::string_view game_mode_id,
                                                 std::uint8_t* rdram, std::uint32_t start_address,
                                                 std::uint32_t& used_size);
  // 0, or 2 with the minimum version as text when the program is older.
  int activate_mod_content(OpenedMod& mod, std::string& error);
  void verify_dependency_versions(OpenedMod& mod, std::vector<DependencyIssue>& issues);
  // Reads the mod's "mod_syms.bin" and "mod_binary.bin", copies its
  // sections into game RAM from start_address upward (16-byte aligned, then
  // a 1 KiB gap), relocates its absolute words and gives its hooks their
  // slots. used_size is where the next mod starts, relative to
  // start_address (0 on failure). Nothing is written to game RAM when a
  // section or relocated word lies outside the image, its section or game
  // RAM.
  CodeLoadError place_mod_code(std::uint8_t* rdram, const xlate::SectionsByRom& sections_by_rom, OpenedMod& mod,
                               std::uint32_t start_address, bool base_code_available, std::uint32_t& used_size);
  // Builds the mod's code handle: an offline mod ("<name>.offline.zmod",
  // compared with case) from the library "<name>.offline" + the platform's
  // library suffix beside it, any other mod by recompiling its context.
  CodeLoadError create_code_handle(OpenedMod& mod, std::uint32_t base_event_index, std::string& error);
  // Binds the mod's imports, callbacks, hooks and section addresses and
  // redirects the base functions it replaces; stops at the first failure,
  // leaving what it did for reset_loaded_state.
  CodeLoadError link_mod_code(OpenedMod& mod, std::uint32_t mod_index,
                              const std::unordered_map<GuestFunction*, PatchedFunction>& patched_base_functions,
                              std::string& error);
  // Recompiles the requested base functions with their hook calls and
  // patches them in; records with an empty mod id on failure.
  std::vector<LoadErrorRecord> regenerate_hooked_functions(
      std::span<const HookRequest> requests, const xlate::SectionsByRom& sections_by_rom,
      const std::unordered_map<GuestFunction*, PatchedFunction>& patched_base_functions,
      std::span<const std::uint8_t> base_code);
  const LiveRecompilerCodeHandle* regenerated_code() const { return regenerated_code_.get(); }
  // Base functions now redirected into regenerated code, with their bytes
  // from before.
  const std::map<GuestFunction*, std::array<std::uint8_t, 16>>& regenerated_functions() const {
    return regenerated_originals_;
  }
  // Also puts back the first bytes of every replaced base function and of
  // every regenerated one, and frees the thunks linking made.
  void reset_loaded_state();
  const std::map<GuestFunction*, BaseFunctionReplacement>& base_function_replacements() const {
    return base_function_replacements_;
  }
  const std::set<std::size_t>& replacement_hook_slots() const { return replacement_hook_slots_; }
  std::uint64_t event_count() const { return event_count_; }
  const std::map<HookDefinition, std::size_t>& hook_definitions() const { return hook_definitions_; }
  OpenedMod& opened_mod_for_tests(std::size_t mod_index) { return opened_mods_.at(mod_index); }
  std::int64_t loaded_game_index() const { return loaded_game_index_; }
  const std::vector<std::size_t>& code_mod_indices() const { return code_mod_indices_; }

  // Tests fill a mod's symbols themselves.
  xlate::Context& recompiler_context_for_tests(std::size_t mod_index) { return *opened_mods_.at(mod_index).recompiler_context; }
  // Nothing in the program flags a mod yet; tests do.
  void add_flagged_mod_for_tests(std::string mod_id, FlaggedMod flag);

 private:
  friend void config_save_thread_main(ModRegistry& registry);
  using IdSet = std::set<std::string, std::less<>>;

  void push(ModConfigQueueItem item);
  const OpenedMod* find_mod(std::string_view mod_id) const;
  std::vector<std::string> game_ids_by_index() const;
  bool selects(const OpenedMod& mod, std::optional<std::size_t> game_index) const;
  // Empty optional: every mod; nullopt inside: no mod (unregistered game).
  std::optional<std::optional<std::size_t>> game_selection(std::string_view game_id) const;
  void rebuild_order_positions();
  // The opened mods in the order `order` gives (those it lacks first, in
  // their opening order), then this copy's moves the file does not hold yet
  // made again over it, as the writes will.
  void order_by_list(const std::vector<std::string>& order);
  void run_on_enabled(OpenedMod& mod);
  void run_on_disabled(OpenedMod& mod);
  // The required dependencies of root, transitively, into out.
  void collect_required(std::string_view root, IdSet& out) const;
  // The save thread's write of what is pending.
  void write_pending(IdSet& pending_mods, bool& list_pending);

  std::vector<ModContentType> content_types_;
  std::map<std::string, ModContainerType, std::less<>> container_types_;
  std::map<std::string, std::size_t, std::less<>> game_indices_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> embedded_mods_;
  std::vector<OpenedMod> opened_mods_;
  std::map<std::string, std::size_t, std::less<>> opened_mods_by_id_;
  std::map<std::filesystem::path, std::size_t> opened_mods_by_filename_;
  std::vector<std::size_t> mod_order_;
  std::vector<std::uint64_t> mod_order_positions_;
  mutable std::mutex registry_mutex_;
  // Mods put aside by a higher version of the same id later in a scan: the
  // scan reports them with its failures.
  std::vector<ModOpenErrorDetails> displaced_;
  IdSet enabled_mods_;
  IdSet dependency_enabled_mods_;
  // The player's switches that "mods.json" does not hold yet. A rescan
  // reads the file and then these on top, so a switch made just before it
  // is never lost; the write that takes them in empties this.
  std::map<std::string, bool, std::less<>> unsaved_choices_;
  // A move in the order and a game mode started that the file lacks yet.
  std::vector<std::pair<std::string, std::size_t>> order_moves_;  // since the list was last written
  // The moves the save thread's write under way carries: a load of the list
  // meanwhile reads a file that may not hold them yet.
  std::vector<std::pair<std::string, std::size_t>> order_moves_writing_;
  bool latest_game_mode_set_ = false;
  // The list as the file last had it, mods missing or unreadable now
  // included: a write keeps their places and switches, so such a mod comes
  // back as the player left it.
  std::vector<std::string> listed_order_;
  IdSet listed_enabled_;
  // False from a close until the next load_mod_list has enabled the mods:
  // a list written in between would hold none of them, so it waits.
  bool list_settled_ = true;
  bool list_write_waiting_ = false;
  std::map<std::string, FlaggedMod, std::less<>> flagged_mods_;
  std::map<std::string, std::string, std::less<>> load_failures_;
  std::map<std::string, std::size_t, std::less<>> loaded_mods_by_id_;
  moodycamel::BlockingConcurrentQueue<ModConfigQueueItem> config_save_queue_;
  std::filesystem::path mods_json_path_;
  mutable std::mutex config_mutex_;
  std::vector<std::size_t> code_mod_indices_;
  config::OptionList empty_option_list_;
  std::vector<std::uint8_t> empty_thumbnail_;
  std::uint64_t event_count_ = 0;
  std::map<HookDefinition, std::size_t> hook_definitions_;  // -> hook slot
  // Hook slots carried by a mod's replacing function rather than by
  // regenerated base code.
  std::set<std::size_t> replacement_hook_slots_;
  std::map<GuestFunction*, BaseFunctionReplacement> base_function_replacements_;
  std::vector<GeneratedCode> hook_thunks_;
  // Hooked base functions recompiled by the last regeneration; the
  // translated functions jump into this code until their bytes go back.
  std::unique_ptr<LiveRecompilerCodeHandle> regenerated_code_;
  std::unique_ptr<LiveRecompilerCodeHandle> regenerated_patch_code_;
  std::map<GuestFunction*, std::array<std::uint8_t, 16>> regenerated_originals_;
  void restore_regenerated_functions();
  std::size_t mod_symbols_content_type_ = 0;
  std::size_t rom_patch_content_type_ = 1;
  std::int64_t loaded_game_index_ = -1;
  std::string latest_game_mode_;
  std::chrono::milliseconds quiet_period_;
  std::function<void(const std::filesystem::path&)> save_observer_;
  std::mutex stop_mutex_;
  // Last: started when everything above exists.
  std::thread config_save_thread_;
};

void config_save_thread_main(ModRegistry& registry);

// The one registry of the process (made on first use, a function-local
// static rather than at static initialisation, so that no thread runs
// before main) and the mod system's outer mutex.
ModRegistry& registry();
std::mutex& api_mutex();
// Before a process end that runs no destructors: writes what is pending.
void stop_mod_save_thread();

// Creates "mods" and "mod_config" in the data folder (a failure throws
// std::filesystem::filesystem_error for "create_directories") and gives the
// registry the path of "mods.json". Called by runtime_start before the RAM
// reservation; takes api_mutex() itself, as do the functions below unless
// they say otherwise.
void init_mod_folders();
// Opens the mods folder, prints each failure, then reads the mod list;
// then every content type's on_reordered runs once, as the order was built
// anew (an install or a removal changes it).
void open_all_mods();
// The program's own kinds of content and archive, before the mods open.
std::size_t register_mod_content_type(ModContentType type);
bool register_mod_container_type(std::string_view extension, std::vector<std::size_t> content_types,
                                 bool requires_manifest);
// The data folder's "mods"; takes no lock.
std::filesystem::path mods_folder_path();
// Afterwards no mod holds a file of the mods folder open.
void close_all_mods();

// Enabling and order.
void change_mod_enabled(std::string_view mod_id, bool enabled);
void disable_all_mods();  // saves nothing
bool mod_is_enabled(std::string_view mod_id);
bool mod_enabled_as_dependency(std::string_view mod_id);
void move_mod_in_order(std::string_view game_id, std::string_view mod_id, std::size_t position);
std::uint64_t mod_order_position(std::string_view mod_id);

// Flagged mods. An id that is not listed, the empty one included, is
// never flagged.
bool mod_version_is_flagged(std::string_view mod_id, const SemVer& version);
FlagReason mod_flag_reason(std::string_view mod_id);
// Why the mod did not load at the last game start; empty when it loaded or
// no start has tried it.
std::string mod_load_failure(std::string_view mod_id);
// What follows "Ignoring <file> for installation. " (no final period); no lock.
std::string mod_flag_reason_text(FlagReason reason);

// Summaries, files and pictures. References stay valid until the mods are
// next closed (those for unknown ids, for the life of the process).
std::optional<ModSummary> find_mod_summary(std::string_view mod_id);
std::vector<ModSummary> mods_for_game(std::string_view game_id);
std::uint64_t count_game_mode_mods(std::string_view game_id, bool all);
const std::vector<std::uint8_t>& mod_thumbnail_bytes(std::string_view mod_id);
std::string mod_id_for_file(const std::filesystem::path& file_name);
std::filesystem::path mod_file_for_id(std::string_view mod_id);
std::string latest_game_mode();

// Settings.
config::OptionList mod_config_options(std::string_view mod_id);
config::Config* mod_config_for(std::string_view mod_id);
config::OptionValue mod_config_value(std::size_t mod_index, std::string_view option_id);

// By mod index, for code that holds a valid one.
std::string mod_display_name(std::size_t mod_index);
std::filesystem::path mod_path(std::size_t mod_index);
std::string mod_id_at(std::size_t mod_index);
SemVer mod_version(std::size_t mod_index);
std::pair<std::string, std::string> mod_import_names(std::size_t mod_index, std::size_t import_index);
std::uint32_t mod_dependency_status(std::size_t mod_index, std::string_view dependency_id);

// Functions mod code imports by name. Arguments come in a0-a2, results go
// to v0 (sign-extended) or f0; texts are NUL-terminated byte strings in game
// memory, and texts handed back are mod-heap blocks the mod frees (0 when
// the heap has no room). Those marked "with mod" learn the calling mod's
// index and answer for that mod only.
//   "runtime_alloc" a0 = bytes; v0 = block or 0     "runtime_free" a0 = block (0: nothing)
//   "runtime_get_config_u32"    with mod, a0 = option id; v0 (a number truncated, a bool 0/1, else 0)
//   "runtime_get_config_double" with mod, a0 = option id; f0 (a bool 0.0/1.0, a text 0.0)
//   "runtime_get_config_string" with mod, a0 = option id; v0 = the text, or 0 for another kind
//   "runtime_free_config_string" a0 = such a text (0: nothing)
//   "runtime_get_mod_version"   with mod, a0-a2 = words for major, minor, patch
//   "runtime_change_save_file"  with mod, a0 = name: the game saves to saves/<mod id>/<name>.bin
//   "runtime_get_save_file_path", "runtime_get_mod_folder_path", and with mod
//   "runtime_get_mod_file_path": v0 = the absolute path as UTF-8 text
//   "runtime_is_dependency_met" with mod, a0 = mod id; v0 as mod_dependency_status
void export_heap_functions();
void export_config_functions();
void export_hook_return_functions();

// The messages of opening, loading and code-loading results.
std::string open_error_text(ModOpenError code);
std::string load_error_text(std::uint32_t code);
std::string code_load_error_text(std::uint32_t code);

// The text at the game address in a0, read byte by byte; none when it runs
// to the end of game RAM without a zero byte, or starts outside it.
std::optional<std::string> arg_string(const std::uint8_t* rdram, const CpuContext* ctx);
// The one rule for names that mods give files (runtime/plain_name.h).
using runtime::plain_file_name;
// Blocks of the mod heap for texts handed to mods; null without a heap or
// room, and freeing null does nothing.
void* mod_heap_alloc(std::uint32_t size);
void mod_heap_free(void* payload);

// Rounds the game address up to 16 bytes and sets the guest heap up from
// there to the end of game RAM (0xA0000000), printing where it lies.
GuestHeap* init_mod_heap(std::uint8_t* rdram, std::uint32_t game_address);
// The heap of the last init_mod_heap, or null.
GuestHeap* mod_heap();

// Tests: a fresh process registry (the old one writes what is pending
// first) and no heap.
void reset_mods_for_tests(std::chrono::milliseconds quiet_period = std::chrono::milliseconds(1000));

}  // namespace runtime::mods
