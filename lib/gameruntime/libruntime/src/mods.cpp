/*
 * Keeps the set of opened mods, the container and content types they may use, and the thread that
 * writes their settings. open_all_mods rebuilds the set: the old one is closed, the mods folder is
 * scanned, embedded mods fill in for ids the folder did not supply, failures are printed and the
 * mod list is loaded. Opened mods sit in one vector, and the id map, the file name map and the
 * order lists refer to them by index, so they must change together. The free functions work on one
 * process-wide registry, and those that change its mods take api_mutex before the registry takes
 * registry_mutex_.
 */
#include "runtime/mods.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <tuple>

#include <nlohmann/json.hpp>

#include "code_patch.h"
#include "platform/fs.h"
#include "runtime/mod_install.h"
#include "runtime/config/safe_write.h"
#include "runtime/pi.h"
#include "runtime/sections.h"
#include "runtime/translated.h"
#include "xlate/mips_decoder.h"

namespace runtime::mods {
namespace {

constexpr std::uint32_t kRamStart = 0x80000000u;
constexpr std::uint32_t kRamEnd = 0xA0000000u;  // exclusive: the read-write game RAM

}  // namespace

// ---- the registry -------------------------------------------------------------

ModRegistry::ModRegistry(std::chrono::milliseconds quiet_period) : quiet_period_(quiet_period) {
  ModContentType symbols{"mod_syms.bin", false, nullptr, nullptr, nullptr};
  // A code mod loaded for the running game joins the code mods when it
  // becomes active.
  symbols.on_enabled = [](ModRegistry& r, OpenedMod& mod) {
    // Looked up by mod id; a mod that is not among the loaded ones is passed over without an
    // error.
    auto it = r.loaded_mods_by_id_.find(mod.descriptor.mod_id);
    if (it != r.loaded_mods_by_id_.end()) r.code_mod_indices_.push_back(it->second);
  };
  content_types_.push_back(std::move(symbols));
  // A content type's id is its position in content_types_, so these two pushes must stay first and
  // in this order for 0 and 1 to be right.
  mod_symbols_content_type_ = 0;
  content_types_.push_back({"patch.bps", false, nullptr, nullptr, nullptr});
  rom_patch_content_type_ = 1;
  register_container_type("zmod", {}, true);
  // Started last: the thread gets the whole registry and may run before the constructor returns.
  config_save_thread_ = std::thread([this] { config_save_thread_main(*this); });
}

ModRegistry::~ModRegistry() {
  // Joined before anything else is torn down, because the thread works on this object.
  stop_save_thread();
  // The code that replaced and regenerated base functions jump into goes
  // with the registry: the translated functions get their own bytes back.
  for (const auto& [base, saved] : base_function_replacements_) restore_entry_bytes(base, saved.original);
  restore_regenerated_functions();
}

// Queues an end marker and waits for the thread to finish. A second call finds nothing to join and
// returns, so the destructor may follow an explicit stop. stop_mutex_ is held through the join, so
// a caller that comes in meanwhile returns only after the thread has ended.
void ModRegistry::stop_save_thread() {
  std::lock_guard lock(stop_mutex_);
  if (!config_save_thread_.joinable()) return;
  push(ModConfigQueueEnd{});
  config_save_thread_.join();
}

// Sends a flush marker carrying a promise and waits for the save thread to fulfil it; false means
// the deadline passed first. The promise travels with the queued item, so it outlives this call
// when the wait gives up. The lock is released before the wait, which lets a stop go ahead.
bool ModRegistry::finish_saves_for_tests(std::chrono::milliseconds deadline) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> written = done->get_future();
  {
    std::lock_guard lock(stop_mutex_);
    if (!config_save_thread_.joinable()) return true;  // a stop wrote everything
    push(ModConfigQueueFlush{std::move(done)});
  }
  return written.wait_for(deadline) == std::future_status::ready;
}

void ModRegistry::set_save_observer(std::function<void(const std::filesystem::path&)> observer) {
  std::lock_guard lock(registry_mutex_);
  save_observer_ = std::move(observer);
}

void ModRegistry::push(ModConfigQueueItem item) { config_save_queue_.enqueue(std::move(item)); }

// Answers false and changes nothing when a content type id is not registered yet, the extension
// contains a dot, or the extension is already taken. Content types therefore have to be registered
// before a container that lists them. The extension comes without its dot: "zmod" is stored as
// ".zmod", the form path.extension() yields in open_folder_mods.
bool ModRegistry::register_container_type(std::string_view extension, std::vector<std::size_t> content_types,
                                          bool requires_manifest) {
  for (std::size_t id : content_types)
    if (id >= content_types_.size()) return false;
  if (extension.find('.') != std::string_view::npos) return false;
  std::string key = "." + std::string(extension);
  if (container_types_.count(key) != 0) return false;
  container_types_.emplace(std::move(key), ModContainerType{std::move(content_types), requires_manifest});
  return true;
}

std::size_t ModRegistry::register_content_type(ModContentType type) {
  std::lock_guard lock(registry_mutex_);
  content_types_.push_back(std::move(type));
  // Read under the same lock as the push, so two registrations at once cannot be given the same
  // id.
  return content_types_.size() - 1;
}

void ModRegistry::register_game_id(std::string_view mod_game_id) {
  // The map's size before the insertion is the next free index: ids are numbered 0, 1, 2 as they
  // arrive, and one registered twice keeps its first number.
  game_indices_.try_emplace(std::string(mod_game_id), game_indices_.size());
}

bool ModRegistry::has_game_id(std::string_view mod_game_id) const { return game_indices_.count(mod_game_id) != 0; }

std::vector<std::string> ModRegistry::game_ids_by_index() const {
  // Turns the map round. register_game_id hands out indices without gaps, so each index is below
  // the map's size and each slot gets filled.
  std::vector<std::string> ids(game_indices_.size());
  for (const auto& [id, index] : game_indices_) ids[index] = id;
  return ids;
}

void ModRegistry::set_mods_json_path(std::filesystem::path path) {
  std::lock_guard lock(registry_mutex_);
  mods_json_path_ = std::move(path);
}

std::filesystem::path ModRegistry::mods_json_path() const {
  std::lock_guard lock(registry_mutex_);
  return mods_json_path_;
}

// Rebuilds the opened set from the folder and returns the mods that could not be opened or were
// put aside; one bad mod does not end the scan. The file system decides the order in which the
// entries come, so mods start out in no particular order.
std::vector<ModOpenErrorDetails> ModRegistry::open_folder_mods(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  close_all();
  // What an install that never finished left: before the listing, so that a
  // backup put back is listed as the mod it is.
  settle_unfinished_installs(folder);
  std::vector<ModOpenErrorDetails> failures;
  std::error_code ec;
  // A missing or unreadable folder holds no mods; that is no failure.
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code status_error;
    fs::file_status st = it->status(status_error);  // follows links
    // An entry that is gone by now, or a link without a target, has neither of the types tested
    // below and is skipped. Another status error ends the whole scan with an exception.
    if (status_error && !platform::fs::is_not_found(status_error))
      throw fs::filesystem_error("directory_entry::status", path, status_error);
    const ModContainerType* container = nullptr;
    // A plain folder can be a mod too: it lists no content types of its own and must have a
    // manifest.
    static const ModContainerType kFolder{{}, true};
    if (st.type() == fs::file_type::regular) {
      auto c = container_types_.find(path.extension().string());
      if (c != container_types_.end()) container = &c->second;
    } else if (st.type() == fs::file_type::directory) {
      container = &kFolder;
    }
    if (container == nullptr) {
      // The installer's own files are settled above or belong to an install
      // still running.
      if (!is_install_file(path))
        std::printf("Skipping non-mod %s\n", printable(path.filename().string()).c_str());
      continue;
    }
    std::printf("Opening mod %s\n", printable(path.stem().string()).c_str());
    std::string param;
    ModOpenError e = open_one_mod(path, param, container->supported_content_types, container->requires_manifest);
    if (e != ModOpenError::Good) failures.push_back({path, e, std::move(param)});
  }
  for (ModOpenErrorDetails& put_aside : displaced_) failures.push_back(std::move(put_aside));
  // The entries have been moved out; without the clear the next scan would report their empty
  // remains.
  displaced_.clear();
  for (const auto& [id, bytes] : embedded_mods_) {
    // A mod from the folder wins over an embedded one with the same id, which is why the embedded
    // ones are opened after the scan.
    if (opened_mods_by_id_.count(id) != 0) continue;
    std::string param;
    ModOpenError e = open_mod_from_memory(bytes, param, {}, true);
    if (e != ModOpenError::Good) failures.push_back({id, e, std::move(param)});
  }
  std::fflush(stdout);
  return failures;
}

// Forgets the opened mods with the maps and order lists that index into them, so pointers from
// find_mod are no longer valid afterwards. What was registered stays: game ids, container and
// content types, and embedded mods.
void ModRegistry::close_all() {
  std::lock_guard lock(registry_mutex_);
  opened_mods_by_id_.clear();
  opened_mods_by_filename_.clear();
  opened_mods_.clear();
  mod_order_.clear();
  mod_order_positions_.clear();
  enabled_mods_.clear();
  dependency_enabled_mods_.clear();
  list_settled_ = false;
}

// Appends the mod, or overwrites the entry at in_place_of. An overwritten entry keeps its index
// and its place in the order, so the order lists are not extended. Its old file name is erased,
// but emplace leaves an existing id entry alone, so a replacement has to carry the same mod id as
// the mod it replaces.
void ModRegistry::add_opened_mod(ModDescriptor descriptor, config::Config config,
                                 std::vector<std::size_t> game_indices, std::vector<std::size_t> content_type_ids,
                                 std::vector<std::uint8_t> thumbnail, std::optional<std::size_t> in_place_of) {
  std::lock_guard lock(registry_mutex_);
  const std::size_t index = in_place_of.value_or(opened_mods_.size());
  if (in_place_of) opened_mods_by_filename_.erase(opened_mods_[index].descriptor.mod_path.filename());
  // Both maps copy their keys here, before the descriptor is moved from below.
  opened_mods_by_id_.emplace(descriptor.mod_id, index);
  opened_mods_by_filename_.emplace(descriptor.mod_path.filename(), index);
  OpenedMod mod{std::move(descriptor),         std::move(config),    std::make_unique<xlate::Context>(), {},
                std::move(content_type_ids), std::move(thumbnail), std::move(game_indices),             true};
  // One content type that forbids toggling at run time settles it for the whole mod; a mod without
  // content types stays toggleable.
  for (std::size_t id : mod.content_type_ids)
    if (!content_types_[id].allow_runtime_toggle) mod.runtime_toggleable = false;
  if (in_place_of) {
    opened_mods_[index] = std::move(mod);
    return;
  }
  opened_mods_.push_back(std::move(mod));
  // A new mod goes last: with three mods open it gets index 3 and load position 3.
  mod_order_.push_back(index);
  mod_order_positions_.push_back(index);
}

ModSummary OpenedMod::summarize() const {
  const ModDescriptor& d = descriptor;
  return {d.mod_id,       d.display_name,   d.description,        d.short_description, d.version,
          d.authors,      d.dependencies,   runtime_toggleable,   d.enabled_by_default, d.custom_gamemode};
}

std::optional<std::size_t> ModRegistry::opened_mod_index(std::string_view mod_id) const {
  auto it = opened_mods_by_id_.find(mod_id);
  if (it == opened_mods_by_id_.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into the vector of opened mods, so it holds only until a mod is added or the
// set is closed.
const OpenedMod* ModRegistry::find_mod(std::string_view mod_id) const {
  auto it = opened_mods_by_id_.find(mod_id);
  return it == opened_mods_by_id_.end() ? nullptr : &opened_mods_[it->second];
}

void ModRegistry::add_flagged_mod_for_tests(std::string mod_id, FlaggedMod flag) {
  std::lock_guard lock(registry_mutex_);
  flagged_mods_[std::move(mod_id)] = std::move(flag);
}

// Returns 0 after the content handlers have run, or 2 when the program is older than the mod
// requires; error then holds the required version as text and no handler has run. The section
// addresses are cleared either way.
int ModRegistry::activate_mod_content(OpenedMod& mod, std::string& error) {
  mod.section_load_addresses.clear();
  const SemVer& needed = mod.descriptor.minimum_runtime_version;
  const SemVer have = program_version();
  if (version_older(have, needed)) {
    error = SemVer::to_text(needed);
    return 2;
  }
  run_on_enabled(mod);
  return 0;
}

void ModRegistry::run_on_enabled(OpenedMod& mod) {
  for (std::size_t id : mod.content_type_ids)
    if (content_types_[id].on_enabled) content_types_[id].on_enabled(*this, mod);
}

void ModRegistry::run_on_disabled(OpenedMod& mod) {
  // Runs in the same order as run_on_enabled, not in reverse.
  for (std::size_t id : mod.content_type_ids)
    if (content_types_[id].on_disabled) content_types_[id].on_disabled(*this, mod);
}

// Gives kNoPosition for an index beyond the opened mods, so callers need not check the range
// first.
std::uint64_t ModRegistry::load_position(std::uint64_t mod_index) const {
  return mod_index < mod_order_positions_.size() ? mod_order_positions_[mod_index] : kNoPosition;
}

namespace {
// The mutex sits beside the registry rather than inside it, so reset_mods_for_tests can hold it
// while swapping the registry. The heap pointer is atomic because mod_heap reads it without the
// mutex.
struct ModSystem {
  std::mutex mutex;
  std::unique_ptr<ModRegistry> registry = std::make_unique<ModRegistry>();
  std::atomic<GuestHeap*> heap{nullptr};
};

// Made on first use: the save thread starts inside main, never during
// static initialisation.
ModSystem& mod_system() {
  static ModSystem s;
  return s;
}
}  // namespace

ModRegistry& registry() { return *mod_system().registry; }
std::mutex& api_mutex() { return mod_system().mutex; }

void stop_mod_save_thread() { registry().stop_save_thread(); }

void init_mod_folders() {
  turn_off_pseudo_instructions();
  std::filesystem::path data = data_folder();
  // The throwing forms: a data folder that cannot hold them ends the start.
  std::filesystem::create_directories(data / "mods");
  std::filesystem::create_directories(data / "mod_config");
  std::lock_guard lock(api_mutex());
  // A path set here is also what makes open_all_mods scan the folder.
  registry().set_mods_json_path(data / "mods.json");
}

void open_all_mods() {
  std::lock_guard lock(api_mutex());
  ModRegistry& r = registry();
  // Before init_mod_folders the registry has no folder of its own.
  std::vector<ModOpenErrorDetails> failures;
  if (!r.mods_json_path().empty())
    failures = r.open_folder_mods(mods_folder_path());
  else
    r.close_all();
  for (const ModOpenErrorDetails& f : failures)
    std::printf("Error opening mod %s: %s (%s)\n", printable(f.mod_path.string()).c_str(),
                open_error_text(f.error).c_str(), printable(f.error_param).c_str());
  std::fflush(stdout);
  r.load_mod_list();
}

std::size_t register_mod_content_type(ModContentType type) {
  std::lock_guard lock(api_mutex());
  return registry().register_content_type(std::move(type));
}

bool register_mod_container_type(std::string_view extension, std::vector<std::size_t> content_types,
                                 bool requires_manifest) {
  std::lock_guard lock(api_mutex());
  return registry().register_container_type(extension, std::move(content_types), requires_manifest);
}

std::filesystem::path mods_folder_path() { return data_folder() / "mods"; }

void close_all_mods() {
  std::lock_guard lock(api_mutex());
  registry().close_all();
}

// Lays the mod heap from the rounded address to the end of game RAM and publishes it for mod_heap.
// A refused address also clears the heap published earlier, after which mod_heap_alloc gives null.
GuestHeap* init_mod_heap(std::uint8_t* rdram, std::uint32_t game_address) {
  // Rounds up to a multiple of 16: 0x80500001 becomes 0x80500010. Near the top it wraps:
  // 0xFFFFFFF8 becomes 0, which the start < game_address test catches.
  std::uint32_t start = (game_address + 15u) & ~15u;
  // The size is counted down from the end of game RAM: a start past it, or
  // one that wrapped while rounding, would give a heap of some 4 GiB.
  constexpr std::uint32_t kLeast = kGuestHeapHeader + 32;  // the record and one block
  if (game_address < kRamStart || start < game_address || start > kRamEnd - kLeast) {
    std::fprintf(stderr, "[ZVK] No runtime heap: 0x%08X is not in game RAM or leaves no room for one\n",
                 game_address);
    mod_system().heap.store(nullptr);
    return nullptr;
  }
  std::uint32_t offset = start - kRamStart;
  // 0x20000000 is the distance from kRamStart to kRamEnd; a start of 0x80800000 gives offset
  // 0x00800000 and size 0x1F800000.
  std::uint32_t size = 0x20000000u - offset;
  std::printf("Initializing runtime heap at offset 0x%08X with size 0x%08X\n", offset, size);
  std::fflush(stdout);
  GuestHeap* heap = guest_heap_init(host_address(rdram, start), size);
  mod_system().heap.store(heap);
  return heap;
}

GuestHeap* mod_heap() { return mod_system().heap.load(); }

void reset_mods_for_tests(std::chrono::milliseconds quiet_period) {
  ModSystem& s = mod_system();
  std::lock_guard lock(s.mutex);
  // The old registry is destroyed first, so its save thread is joined and its patched functions
  // are restored before a new one exists. A plain assignment would build the new registry while
  // the old one was still running.
  s.registry.reset();
  s.registry = std::make_unique<ModRegistry>(quiet_period);
  s.heap.store(nullptr);
}

}  // namespace runtime::mods
