#include "runtime/mods.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <tuple>

#include <nlohmann/json.hpp>

#include "platform/fs.h"
#include "runtime/config/safe_write.h"
#include "runtime/pi.h"
#include "runtime/sections.h"
#include "runtime/translated.h"

namespace runtime::mods {
namespace {

constexpr std::uint32_t kRamStart = 0x80000000u;
constexpr std::uint32_t kRamEnd = 0xA0000000u;  // exclusive: the read-write game RAM

struct ModSystem {
  std::mutex mutex;
  std::unique_ptr<ModRegistry> registry = std::make_unique<ModRegistry>();
  std::atomic<GuestHeap*> heap{nullptr};
};

ModSystem& mod_system() {
  static ModSystem s;
  return s;
}

// ---- "mods.json" ------------------------------------------------------------
// {"enabled_mods": [ids], "latest_game_mode": id, "mod_order": [ids]},
// indented by 4 spaces with the members sorted, like the settings files.

enum class ReadResult { Missing, Malformed, Ok };

bool read_text_list(const nlohmann::json& doc, const char* key, std::vector<std::string>& out,
                    const std::filesystem::path& path) {
  auto it = doc.find(key);
  if (it == doc.end()) return true;
  if (!it->is_array()) {
    std::fprintf(stderr, "[ZVK] %s: \"%s\" is not a list of mod ids; ignored\n", path.string().c_str(), key);
    return false;
  }
  bool clean = true;
  for (const auto& v : *it) {
    if (v.is_string())
      out.push_back(v.get<std::string>());
    else
      clean = false;
  }
  if (!clean)
    std::fprintf(stderr, "[ZVK] %s: entries of \"%s\" that are not texts were ignored\n", path.string().c_str(), key);
  return clean;
}

ReadResult read_mods_json(const std::filesystem::path& path, ModsFile& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return ReadResult::Missing;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    std::fprintf(stderr, "[ZVK] %s is not a valid mods list (%s); no mod is enabled from it\n",
                 path.string().c_str(), doc.is_discarded() ? "not JSON" : "not a JSON object");
    return ReadResult::Malformed;
  }
  ModsFile file;
  read_text_list(doc, "enabled_mods", file.enabled, path);
  read_text_list(doc, "mod_order", file.order, path);
  if (auto it = doc.find("latest_game_mode"); it != doc.end()) {
    if (it->is_string())
      file.latest_game_mode = it->get<std::string>();
    else
      std::fprintf(stderr, "[ZVK] %s: \"latest_game_mode\" is not a text; ignored\n", path.string().c_str());
  }
  out = std::move(file);
  return ReadResult::Ok;
}

std::string mods_json_text(const ModsFile& file) {
  nlohmann::json doc = nlohmann::json::object();
  doc["enabled_mods"] = file.enabled;
  doc["latest_game_mode"] = file.latest_game_mode;
  doc["mod_order"] = file.order;
  return doc.dump(4) + "\n";
}

// ---- exports ------------------------------------------------------------------

bool in_ram(std::uint32_t address, std::uint64_t size) {
  return address >= kRamStart && std::uint64_t(address) + size <= kRamEnd;
}

// A NUL-terminated text in game memory, at most 1024 bytes; false when the
// text leaves game RAM or has no end.
bool read_game_text(const std::uint8_t* rdram, std::uint32_t address, std::string& out) {
  constexpr std::uint32_t kMax = 1024;
  out.clear();
  for (std::uint32_t i = 0; i < kMax; ++i) {
    if (!in_ram(address + i, 1)) return false;
    char c = static_cast<char>(load_u8(rdram, address + i));
    if (c == '\0') return true;
    out.push_back(c);
  }
  return false;
}

// One folder or file name: never empty, ".", ".." or anything holding a
// separator, so a mod's text cannot lead the save file out of "saves".
bool plain_name(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  return s.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Subfolders may nest: "a/b" is two plain names.
bool plain_subfolder(std::string_view s) {
  if (s.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = s.find('/', start);
    if (!plain_name(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

void runtime_alloc(std::uint8_t* rdram, CpuContext* ctx) {
  std::uint32_t n = argument_u32(rdram, ctx, 0);
  GuestHeap* heap = mod_heap();
  void* p = heap ? guest_heap_alloc(heap, n) : nullptr;
  std::uint32_t address = p ? kRamStart + static_cast<std::uint32_t>(static_cast<std::uint8_t*>(p) - rdram) : 0;
  return_s32(ctx, static_cast<std::int32_t>(address));
}

void runtime_free(std::uint8_t* rdram, CpuContext* ctx) {
  std::uint32_t address = argument_u32(rdram, ctx, 0);
  GuestHeap* heap = mod_heap();
  if (address == 0 || heap == nullptr) return;
  if (!in_ram(address, 1)) {
    std::fprintf(stderr, "[ZVK] runtime_free: refused 0x%08X, which is not in game RAM\n", address);
    return;
  }
  guest_heap_free(heap, host_address(rdram, address));
}

void runtime_change_save_file(std::uint8_t* rdram, CpuContext* ctx) {
  std::string subfolder, name;
  if (!read_game_text(rdram, argument_u32(rdram, ctx, 0), subfolder) ||
      !read_game_text(rdram, argument_u32(rdram, ctx, 1), name) || !plain_subfolder(subfolder) ||
      !plain_name(name)) {
    std::fprintf(stderr, "[ZVK] runtime_change_save_file: refused a save file name that is not a plain name\n");
    return_s32(ctx, -1);
    return;
  }
  switch_save_file(subfolder, name);
  return_s32(ctx, 0);
}

void runtime_get_save_file_path(std::uint8_t* rdram, CpuContext* ctx) {
  std::uint32_t buffer = argument_u32(rdram, ctx, 0);
  std::uint32_t size = argument_u32(rdram, ctx, 1);
  if (size != 0 && !in_ram(buffer, size)) {
    std::fprintf(stderr, "[ZVK] runtime_get_save_file_path: the buffer at 0x%08X is not in game RAM\n", buffer);
    return_s32(ctx, -1);
    return;
  }
  std::u8string text = save_file_path().u8string();
  if (size != 0) {
    std::uint32_t n = std::min<std::uint64_t>(text.size(), size - 1);
    for (std::uint32_t i = 0; i < n; ++i) store_u8(rdram, buffer + i, static_cast<std::uint8_t>(text[i]));
    store_u8(rdram, buffer + n, 0);
  }
  return_s32(ctx, static_cast<std::int32_t>(text.size()));
}

}  // namespace

// ---- the registry -------------------------------------------------------------

void ModRegistry::set_mods_file_path(std::filesystem::path path) { mods_file_ = std::move(path); }

void ModRegistry::open_all_mods() {
  // Before init_mod_folders the registry has no folder of its own.
  std::vector<ModOpenErrorDetails> failures;
  if (!mods_file_.empty())
    failures = open_folder_mods(mods_folder_path());
  else
    close_all();
  for (const ModOpenErrorDetails& f : failures)
    std::fprintf(stderr, "Error opening mod %s: %s (%s)\n", f.mod_path.string().c_str(),
                 open_error_text(f.error).c_str(), f.error_param.c_str());
  std::lock_guard lock(own_mutex_);
  read_mods_file();
}

std::vector<ModOpenErrorDetails> ModRegistry::open_folder_mods(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  close_all();
  std::vector<ModOpenErrorDetails> failures;
  std::error_code ec;
  // A missing or unreadable folder holds no mods; that is no failure.
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code status_error;
    fs::file_status st = it->status(status_error);  // follows links
    if (status_error && !platform::fs::is_not_found(status_error))
      throw fs::filesystem_error("directory_entry::status", path, status_error);
    const ModContainerType* container = nullptr;
    static const ModContainerType kFolder{{}, true};
    if (st.type() == fs::file_type::regular) {
      auto c = container_types_.find(path.extension().string());
      if (c != container_types_.end()) container = &c->second;
    } else if (st.type() == fs::file_type::directory) {
      container = &kFolder;
    }
    if (container == nullptr) {
      std::printf("Skipping non-mod %s%s\n", path.stem().string().c_str(), path.extension().string().c_str());
      continue;
    }
    std::printf("Opening mod %s\n", path.stem().string().c_str());
    std::string param;
    ModOpenError e = open_one_mod(path, param, container->supported_content_types, container->requires_manifest);
    if (e != ModOpenError::Good) failures.push_back({path, e, std::move(param)});
  }
  std::fflush(stdout);
  return failures;
}

void ModRegistry::close_all() {
  std::lock_guard lock(own_mutex_);
  opened_mods_by_id_.clear();
  opened_mods_by_filename_.clear();
  opened_mods_.clear();
  mod_order_.clear();
  opened_mod_ids_.clear();
}

void ModRegistry::add_opened_mod(ModDescriptor descriptor, config::Config config,
                                 std::vector<std::size_t> game_indices, std::vector<std::size_t> content_type_ids,
                                 std::vector<std::uint8_t> thumbnail) {
  std::lock_guard lock(own_mutex_);
  const std::size_t index = opened_mods_.size();
  opened_mods_by_id_.emplace(descriptor.mod_id, index);
  opened_mods_by_filename_.emplace(descriptor.mod_path.filename(), index);
  OpenedMod mod{std::move(descriptor), std::move(config), std::move(content_type_ids), std::move(thumbnail),
                std::move(game_indices), true};
  for (std::size_t id : mod.content_type_ids)
    if (!content_types_[id].allow_runtime_toggle) mod.runtime_toggleable = false;
  opened_mods_.push_back(std::move(mod));
  mod_order_.push_back(index);
}

std::optional<std::size_t> ModRegistry::opened_mod_index(std::string_view mod_id) const {
  auto it = opened_mods_by_id_.find(mod_id);
  if (it == opened_mods_by_id_.end()) return std::nullopt;
  return it->second;
}

std::uint32_t ModRegistry::flag_reason(std::string_view mod_id) const {
  auto it = flagged_mods_.find(mod_id);
  return it == flagged_mods_.end() ? 0 : it->second.reason;
}

bool ModRegistry::version_is_flagged(std::string_view mod_id, const SemVer& version) const {
  auto it = flagged_mods_.find(mod_id);
  if (it == flagged_mods_.end() || it->second.reason == 0) return false;
  const SemVer& listed = it->second.version;
  if (listed.major == -1 && listed.minor == -1 && listed.patch == -1 && listed.suffix.empty()) return true;
  // Flagged up to and including the listed version.
  return std::tie(version.major, version.minor, version.patch) <= std::tie(listed.major, listed.minor, listed.patch);
}

void ModRegistry::add_flagged_mod_for_tests(std::string mod_id, FlaggedMod flag) {
  flagged_mods_[std::move(mod_id)] = std::move(flag);
}

void ModRegistry::read_mods_file() {
  if (mods_file_.empty()) return;
  ModsFile file;
  ReadResult r = read_mods_json(mods_file_, file);
  if (r != ReadResult::Ok) {
    // A damaged or lost file may have a whole backup from the last save.
    ModsFile from_bak;
    if (read_mods_json(bak_path(mods_file_), from_bak) == ReadResult::Ok) {
      std::fprintf(stderr, "[ZVK] Using the mods list's backup %s\n", bak_path(mods_file_).string().c_str());
      file_ = std::move(from_bak);
      return;
    }
  }
  file_ = r == ReadResult::Ok ? std::move(file) : ModsFile{};
  // First run: leave an empty list for the next one. A malformed file is
  // kept as it is until the next save, which keeps it as the backup.
  if (r == ReadResult::Missing) save_mods_file();
}

bool ModRegistry::save_mods_file() const {
  if (mods_file_.empty()) return false;
  return write_file_safely(mods_file_, mods_json_text(file_));
}

void ModRegistry::register_game_id(std::string_view mod_game_id) {
  if (!has_game_id(mod_game_id)) game_ids_.emplace_back(mod_game_id);
}

bool ModRegistry::has_game_id(std::string_view mod_game_id) const {
  return std::find(game_ids_.begin(), game_ids_.end(), mod_game_id) != game_ids_.end();
}

void ModRegistry::set_latest_game_mode(std::string_view game_mode_id) {
  file_.latest_game_mode = game_mode_id;
  // The file is small: it is written at once rather than by a writer thread.
  save_mods_file();
}

void ModRegistry::summaries_for_game(std::vector<ModSummary>& out, std::string_view mod_game_id) const {
  for (const KnownMod& m : mods_)
    if (m.game_id == mod_game_id) out.push_back(m.summary);
}

const ModRegistry::KnownMod* ModRegistry::find(std::string_view mod_id) const {
  for (const KnownMod& m : mods_)
    if (m.summary.id == mod_id) return &m;
  return nullptr;
}

bool ModRegistry::is_enabled(const ModSummary& summary) const {
  const KnownMod* m = find(summary.id);
  return m && m->enabled;
}

bool ModRegistry::is_enabled_as_dependency(const ModSummary& summary) const {
  const KnownMod* m = find(summary.id);
  return m && m->as_dependency;
}

std::optional<ModSummary> ModRegistry::summary_by_id(std::string_view mod_id) const {
  const KnownMod* m = find(mod_id);
  if (!m) return std::nullopt;
  return m->summary;
}

void ModRegistry::load_enabled_mods(std::vector<ModLoadError>& errors, const RegisteredGame&, std::string_view,
                                    std::uint8_t*, std::uint32_t, std::uint32_t& mod_space) {
  // No mod is open, so none is loaded; the ids in "mods.json" name mods
  // that are not present and are passed over.
  errors.insert(errors.end(), test_errors_.begin(), test_errors_.end());
  mod_space = test_mod_space_;
}

void ModRegistry::add_summary_for_tests(std::string_view mod_game_id, const ModSummary& summary, bool enabled,
                                        bool enabled_as_dependency) {
  mods_.push_back({std::string(mod_game_id), summary, enabled, enabled_as_dependency});
}

void ModRegistry::set_load_result_for_tests(std::vector<ModLoadError> errors, std::uint32_t mod_space) {
  test_errors_ = std::move(errors);
  test_mod_space_ = mod_space;
}

ModRegistry& registry() { return *mod_system().registry; }
std::mutex& mod_mutex() { return mod_system().mutex; }

bool mod_enabled_as_dependency(const ModSummary& summary) { return registry().is_enabled_as_dependency(summary); }

void init_mod_folders() {
  std::filesystem::path data = data_folder();
  // The throwing forms: a data folder that cannot hold them ends the start.
  std::filesystem::create_directories(data / "mods");
  std::filesystem::create_directories(data / "mod_config");
  std::lock_guard lock(mod_mutex());
  registry().set_mods_file_path(data / "mods.json");
}

void open_all_mods() {
  std::lock_guard lock(mod_mutex());
  registry().open_all_mods();
}

std::filesystem::path mods_folder_path() { return data_folder() / "mods"; }

void close_all_mods() {
  std::lock_guard lock(mod_mutex());
  registry().close_all();
}

bool mod_version_is_flagged(std::string_view mod_id, const SemVer& version) {
  std::lock_guard lock(mod_mutex());
  return registry().version_is_flagged(mod_id, version);
}

std::uint32_t mod_flag_reason(std::string_view mod_id) {
  std::lock_guard lock(mod_mutex());
  return registry().flag_reason(mod_id);
}

std::string mod_flag_reason_text(std::uint32_t reason) {
  switch (reason) {
    case 1: return "This mod has already been integrated into the game";
    case 2: return "This version of the mod is known to cause issues. Please update it";
    case 3: return "This mod is known to cause issues. Please uninstall it";
    default: return "Reason is unknown";
  }
}

void export_heap_functions() {
  add_runtime_export("runtime_alloc", runtime_alloc);
  add_runtime_export("runtime_free", runtime_free);
}

void export_config_functions() {
  // Per-mod configuration and the mod-folder exports need an opened mod's
  // context; with no mod open only the save-file pair exists.
  add_runtime_export("runtime_change_save_file", runtime_change_save_file);
  add_runtime_export("runtime_get_save_file_path", runtime_get_save_file_path);
}

GuestHeap* init_mod_heap(std::uint8_t* rdram, std::uint32_t game_address) {
  std::uint32_t start = (game_address + 15u) & ~15u;
  if (game_address < kRamStart || start >= kRamEnd || start < game_address) {
    std::fprintf(stderr, "[ZVK] No runtime heap: 0x%08X is not in game RAM\n", game_address);
    mod_system().heap.store(nullptr);
    return nullptr;
  }
  std::uint32_t offset = start - kRamStart;
  std::uint32_t size = 0x20000000u - offset;
  std::printf("Initializing runtime heap at offset 0x%08X with size 0x%08X\n", offset, size);
  std::fflush(stdout);
  GuestHeap* heap = guest_heap_init(host_address(rdram, start), size);
  mod_system().heap.store(heap);
  return heap;
}

GuestHeap* mod_heap() { return mod_system().heap.load(); }

void reset_mods_for_tests() {
  ModSystem& s = mod_system();
  std::lock_guard lock(s.mutex);
  s.registry = std::make_unique<ModRegistry>();
  s.heap.store(nullptr);
}

}  // namespace runtime::mods
