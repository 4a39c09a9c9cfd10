// The mod list: reading and writing "mods.json", the load order built from
// it, enabling and disabling with the mods each one requires, flagged mods,
// moving a mod in the order and the last game mode.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>
#include <tuple>

#include <nlohmann/json.hpp>

#include "checked_read.h"
#include "platform/fs.h"
#include "platform/safe_write.h"
#include "runtime/config/safe_write.h"
#include "runtime/mods.h"

namespace runtime::mods {
namespace {


// Thousands of mod ids fit in a small part of this.
constexpr std::int64_t kMaxModListBytes = std::int64_t{16} << 20;

enum class ListFile { Missing, Refused, Broken, Good };

// A document that is no object holds no list either (`why` says which).
ListFile parse_file(const std::filesystem::path& path, nlohmann::json& doc, bool quiet, std::string& broken) {
  std::string text, why;
  switch (read_checked_file(path, kMaxModListBytes, text, why)) {
    case CheckedRead::Missing: return ListFile::Missing;
    case CheckedRead::Refused:
      if (!quiet)
        std::fprintf(stderr, "[ZVK] The mods list %s %s; no mod is enabled from it\n", path.string().c_str(),
                   why.c_str());
      return ListFile::Refused;
    case CheckedRead::Ok: break;
  }
  doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) broken = "is not valid JSON";
  else if (!doc.is_object()) broken = "is not a JSON object";
  else return ListFile::Good;
  return ListFile::Broken;
}

// One list of ids; a list that breaks the rules is named once, so a user
// who edited the file by hand sees why nothing came of it.
void take_list(const nlohmann::json& doc, const char* key, std::vector<std::string>& out,
               const std::filesystem::path& path, bool quiet) {
  auto it = doc.find(key);
  if (it == doc.end()) return;
  if (!json_string_array(*it, out) && !quiet)
    std::fprintf(stderr, "[ZVK] %s: \"%s\" is not a list of mod ids; no id is taken from it\n",
                 path.string().c_str(), key);
}

}  // namespace

std::vector<std::string> merge_mod_order(const std::vector<std::string>& listed, const std::vector<std::string>& opened) {
  const std::set<std::string_view> open(opened.begin(), opened.end());
  // A repeated id: its last place counts, as when the list is read.
  std::map<std::string_view, std::size_t> last;
  for (std::size_t i = 0; i < listed.size(); ++i) last[listed[i]] = i;
  std::vector<std::string> out;
  out.reserve(listed.size() + opened.size());
  auto next = opened.begin();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (last[listed[i]] != i) continue;
    if (open.count(listed[i]) == 0)
      out.push_back(listed[i]);
    else if (next != opened.end())
      out.push_back(*next++);
  }
  out.insert(out.end(), next, opened.end());
  return out;
}

bool version_older(const SemVer& a, const SemVer& b) {
  return std::tie(a.major, a.minor, a.patch) < std::tie(b.major, b.minor, b.patch);
}

namespace {
// The pre-release fields of a suffix: what follows '-' up to '+'.
std::vector<std::string_view> pre_release(const std::string& suffix) {
  std::vector<std::string_view> fields;
  if (suffix.empty() || suffix[0] != '-') return fields;
  std::string_view rest = std::string_view(suffix).substr(1);
  rest = rest.substr(0, rest.find('+'));
  for (std::size_t at; (at = rest.find('.')) != std::string_view::npos; rest.remove_prefix(at + 1))
    fields.push_back(rest.substr(0, at));
  fields.push_back(rest);
  return fields;
}
bool numeric(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }
}  // namespace

bool version_precedes(const SemVer& a, const SemVer& b) {
  if (version_older(a, b)) return true;
  if (version_older(b, a)) return false;
  const std::vector<std::string_view> x = pre_release(a.suffix), y = pre_release(b.suffix);
  if (x.empty() || y.empty()) return !x.empty() && y.empty();  // a release outranks its pre-releases
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i] == y[i]) continue;
    const bool xn = numeric(x[i]), yn = numeric(y[i]);
    if (xn && yn)
      return x[i].size() != y[i].size() ? x[i].size() < y[i].size() : x[i] < y[i];  // as numbers, without overflow
    if (xn != yn) return xn;
    return x[i] < y[i];
  }
  return x.size() < y.size();
}

bool json_string_array(const nlohmann::json& value, std::vector<std::string>& out) {
  if (!value.is_array()) return false;
  out.clear();
  for (const nlohmann::json& e : value) {
    if (!e.is_string()) {
      out.clear();
      return false;
    }
    out.push_back(e.get<std::string>());
  }
  return true;
}

bool read_mod_list(const std::filesystem::path& path, ModList& list, bool quiet) {
  nlohmann::json doc;
  std::filesystem::path source = path;
  std::string why, backup_why;
  if (const ListFile primary = parse_file(path, doc, quiet, why); primary != ListFile::Good) {
    source = bak_path(path);
    const ListFile backup = parse_file(source, doc, quiet, backup_why);
    using platform::fs::UsedInstead;
    // A list the player broke is theirs to mend: it goes aside before a
    // write can put this copy's list over it or push it out of the backup.
    // Found so by a write (quiet), what this copy holds is written instead.
    const UsedInstead instead =
        backup == ListFile::Good ? UsedInstead::Backup : (quiet ? UsedInstead::Held : UsedInstead::Defaults);
    const char* words = backup == ListFile::Good ? "using its backup"
                        : quiet                  ? "writing the list held now"
                                                 : "no mod is enabled from it";
    if (primary == ListFile::Broken) platform::fs::set_aside_unread(path, why, instead, words);
    if (backup == ListFile::Broken) platform::fs::set_aside_unread(source, backup_why, instead, words);
    if (backup != ListFile::Good) return false;
    if (!quiet) std::fprintf(stderr, "[ZVK] Using the mods list's backup %s\n", source.string().c_str());
  }
  std::vector<std::string> enabled;
  take_list(doc, "enabled_mods", enabled, source, quiet);
  list.enabled.insert(enabled.begin(), enabled.end());
  take_list(doc, "mod_order", list.order, source, quiet);
  if (auto it = doc.find("latest_game_mode"); it != doc.end())
    list.latest_game_mode = it->is_string() ? it->get<std::string>() : std::string();
  return true;
}

namespace {
std::string mod_list_text(const std::string& latest_game_mode, const std::set<std::string, std::less<>>& enabled,
                          const std::vector<std::string>& order) {
  nlohmann::json doc = nlohmann::json::object();
  doc["enabled_mods"] = std::vector<std::string>(enabled.begin(), enabled.end());
  doc["latest_game_mode"] = latest_game_mode;
  doc["mod_order"] = order;
  return doc.dump(4) + "\n";
}

// One move of the player's made again: the item taken out and put back at
// its place, or at the end when fewer are open now.
template <typename T>
void move_to(std::vector<T>& order, const T& item, std::size_t place) {
  auto it = std::find(order.begin(), order.end(), item);
  if (it == order.end()) return;
  order.erase(it);
  order.insert(order.begin() + static_cast<std::ptrdiff_t>(std::min(place, order.size())), item);
}
}  // namespace

bool write_mod_list(const std::filesystem::path& path, const std::string& latest_game_mode,
                    const std::set<std::string, std::less<>>& enabled, const std::vector<std::string>& order) {
  return write_file_safely(path, mod_list_text(latest_game_mode, enabled, order));
}

ModListWrite write_mod_list_changes(const std::filesystem::path& path, const ModListChanges& changes,
                                    const ModList& mine, const ModList& known, ModList& written) {
  const platform::fs::FolderLock turn(path.parent_path(), platform::fs::waiting_for(path));
  // The changes wait for the next write.
  if (!turn.may_write()) {
    platform::fs::report_not_locked(path);
    return ModListWrite::Failed;
  }
  platform::fs::lock_wait_over(path);
  ModList disk;
  disk.latest_game_mode = mine.latest_game_mode;
  // The list's faults were said when it was loaded; a failed write says its own.
  if (!read_mod_list(path, disk, /*quiet=*/true)) {
    disk.enabled = known.enabled;
    disk.order = known.order;
  }
  std::map<std::string_view, std::size_t> listed;  // a repeated id: its last place counts
  for (std::size_t p = 0; p < disk.order.size(); ++p) listed[disk.order[p]] = p;

  written.enabled = disk.enabled;
  for (const std::string& id : mine.order)
    if (listed.count(id) == 0 && mine.enabled.count(id) != 0) written.enabled.insert(id);
  for (const auto& [id, on] : changes.switches) {
    if (on)
      written.enabled.insert(id);
    else
      written.enabled.erase(id);
  }
  // The mods open here keep the file's order (another copy may have moved
  // some); those it never listed follow in this copy's order. Then each of
  // this copy's own moves is made again over it, so that two copies' moves
  // both stand.
  std::vector<std::string> opened = mine.order;
  std::stable_sort(opened.begin(), opened.end(), [&](const std::string& a, const std::string& b) {
    auto place = [&](const std::string& id) {
      auto it = listed.find(id);
      return it == listed.end() ? disk.order.size() : it->second;
    };
    return place(a) < place(b);
  });
  for (const auto& [id, place] : changes.moves) move_to(opened, id, place);
  written.order = merge_mod_order(disk.order, opened);
  written.latest_game_mode = changes.latest_game_mode_set ? mine.latest_game_mode : disk.latest_game_mode;

  const std::string text = mod_list_text(written.latest_game_mode, written.enabled, written.order);
  std::string on_disk, why;
  if (read_checked_file(path, kMaxModListBytes, on_disk, why) == CheckedRead::Ok && on_disk == text)
    return ModListWrite::Unchanged;
  return write_file_safely(path, text) ? ModListWrite::Written : ModListWrite::Failed;
}

void ModRegistry::load_mod_list() {
  ModList list;
  std::filesystem::path path = mods_json_path();
  std::vector<std::string> to_enable;
  {
    std::lock_guard lock(registry_mutex_);
    list.latest_game_mode = latest_game_mode_;
    if (!path.empty()) read_mod_list(path, list);
    latest_game_mode_ = list.latest_game_mode;
    listed_order_ = list.order;
    listed_enabled_ = list.enabled;
    // A move not written yet stays where the player put it, as a switch
    // not written yet does below.
    order_by_list(list.order);
    // What the file says, then the player's switches it does not hold yet.
    const IdSet listed(list.order.begin(), list.order.end());
    for (const OpenedMod& mod : opened_mods_) {
      const ModDescriptor& d = mod.descriptor;
      auto choice = unsaved_choices_.find(d.mod_id);
      const bool on = choice != unsaved_choices_.end()
                          ? choice->second
                          : list.enabled.count(d.mod_id) != 0 || (listed.count(d.mod_id) == 0 && d.enabled_by_default);
      if (on) to_enable.push_back(d.mod_id);
    }
  }
  for (const std::string& id : to_enable) set_enabled(id, true, false);
  std::lock_guard lock(registry_mutex_);
  list_settled_ = true;
  // A write that waited for the mods, or switches the file lacks: the
  // list is written again with everything enabled now.
  if (list_write_waiting_ || !unsaved_choices_.empty()) {
    list_write_waiting_ = false;
    push(ModConfigQueueSave{});
  }
  // The order was built anew: whoever follows it (the texture packs) hears
  // of it, also when the mod that carried its content is gone.
  for (const ModContentType& type : content_types_)
    if (type.on_reordered) type.on_reordered(*this);
}

void ModRegistry::order_by_list(const std::vector<std::string>& order) {
  const std::size_t n = opened_mods_.size();
  std::vector<std::size_t> key(n);
  std::iota(key.begin(), key.end(), std::size_t(0));
  for (std::size_t p = 0; p < order.size(); ++p) {
    auto it = opened_mods_by_id_.find(order[p]);
    if (it != opened_mods_by_id_.end()) key[it->second] = n + p;  // a repeated id: its last place counts
  }
  mod_order_.resize(n);
  std::iota(mod_order_.begin(), mod_order_.end(), std::size_t(0));
  std::sort(mod_order_.begin(), mod_order_.end(), [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
  for (const auto* moves : {&order_moves_writing_, &order_moves_})
    for (const auto& [id, place] : *moves)
      if (auto it = opened_mods_by_id_.find(id); it != opened_mods_by_id_.end()) move_to(mod_order_, it->second, place);
  rebuild_order_positions();
}

void ModRegistry::rebuild_order_positions() {
  mod_order_positions_.assign(opened_mods_.size(), kNoPosition);
  for (std::size_t p = 0; p < mod_order_.size(); ++p) mod_order_positions_[mod_order_[p]] = p;
}

void ModRegistry::collect_required(std::string_view root, IdSet& out) const {
  std::vector<std::string> stack{std::string(root)};
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    const OpenedMod* mod = find_mod(id);
    if (mod == nullptr) continue;
    for (const ModRequirement& req : mod->descriptor.dependencies) {
      if (req.optional || out.count(req.mod_id) != 0 || flag_blocks_version(req.mod_id, req.version)) continue;
      out.insert(req.mod_id);
      stack.push_back(req.mod_id);
    }
  }
}

void ModRegistry::set_enabled(std::string_view mod_id, bool enabled, bool save) {
  std::lock_guard lock(registry_mutex_);
  auto found = opened_mods_by_id_.find(mod_id);
  if (found == opened_mods_by_id_.end()) return;
  OpenedMod& mod = opened_mods_[found->second];
  const bool game_loaded = loaded_game_index_ != -1;
  if (game_loaded) {
    const auto& games = mod.game_indices_of_mod;
    const bool of_this_game =
        std::find(games.begin(), games.end(), static_cast<std::size_t>(loaded_game_index_)) != games.end();
    if (!mod.runtime_toggleable || !of_this_game) return;
  }
  if (flag_blocks_version(mod.descriptor.mod_id, mod.descriptor.version)) return;

  bool switched = false;
  if (enabled) {
    if (enabled_mods_.insert(mod.descriptor.mod_id).second) {
      switched = true;
      if (game_loaded) run_on_enabled(mod);
      IdSet before = dependency_enabled_mods_;
      collect_required(mod.descriptor.mod_id, dependency_enabled_mods_);
      if (game_loaded)
        for (const std::string& id : dependency_enabled_mods_)
          if (before.count(id) == 0)
            if (auto it = opened_mods_by_id_.find(id); it != opened_mods_by_id_.end())
              run_on_enabled(opened_mods_[it->second]);
    }
  } else if (enabled_mods_.erase(mod.descriptor.mod_id) != 0) {
    switched = true;
    if (game_loaded) run_on_disabled(mod);
    IdSet still_needed;
    for (const std::string& id : enabled_mods_) collect_required(id, still_needed);
    if (game_loaded)
      for (const std::string& id : dependency_enabled_mods_)
        if (still_needed.count(id) == 0)
          if (auto it = opened_mods_by_id_.find(id); it != opened_mods_by_id_.end())
            run_on_disabled(opened_mods_[it->second]);
    dependency_enabled_mods_ = std::move(still_needed);
  }
  if (save) {
    // A switch to the state the mod had is no change of this copy's: it
    // must not undo another copy's switch of that mod.
    if (switched) unsaved_choices_[mod.descriptor.mod_id] = enabled;
    push(ModConfigQueueSave{});
  }
}

void ModRegistry::disable_all() {
  for (const std::string& id : enabled_mods()) set_enabled(id, false, false);
  std::lock_guard lock(registry_mutex_);
  dependency_enabled_mods_.clear();
}

bool ModRegistry::flag_blocks_version(std::string_view mod_id, const SemVer& version) const {
  auto it = flagged_mods_.find(mod_id);
  if (it == flagged_mods_.end() || it->second.reason == FlagReason::None) return false;
  const SemVer& listed = it->second.version;
  if (listed.major == -1 && listed.minor == -1 && listed.patch == -1 && listed.suffix.empty()) return true;
  return !version_older(listed, version);  // flagged up to and including the listed version
}

FlagReason ModRegistry::flag_reason(std::string_view mod_id) const {
  auto it = flagged_mods_.find(mod_id);
  return it == flagged_mods_.end() ? FlagReason::None : it->second.reason;
}

void ModRegistry::note_load_errors(const std::vector<LoadErrorRecord>& errors) {
  load_failures_.clear();
  for (const LoadErrorRecord& e : errors) {
    std::string& line = load_failures_[e.mod_id];
    if (!line.empty()) line += "; ";
    line += load_error_text(e.code);
    if (!e.detail.empty()) line += " (" + e.detail + ")";
  }
}

std::string ModRegistry::load_failure(std::string_view mod_id) const {
  auto it = load_failures_.find(mod_id);
  return it == load_failures_.end() ? std::string() : it->second;
}

std::optional<std::optional<std::size_t>> ModRegistry::game_selection(std::string_view game_id) const {
  if (game_id.empty()) return std::optional<std::size_t>();
  auto it = game_indices_.find(game_id);
  if (it == game_indices_.end()) return std::nullopt;
  return std::optional<std::size_t>(it->second);
}

bool ModRegistry::selects(const OpenedMod& mod, std::optional<std::size_t> game_index) const {
  if (!game_index) return true;
  const auto& games = mod.game_indices_of_mod;
  return std::find(games.begin(), games.end(), *game_index) != games.end();
}

void ModRegistry::move_mod_in_order(std::string_view game_id, std::string_view mod_id, std::size_t position) {
  std::lock_guard lock(registry_mutex_);
  auto found = opened_mods_by_id_.find(mod_id);
  auto selection = game_selection(game_id);
  if (found == opened_mods_by_id_.end() || !selection) return;
  const std::size_t moved = found->second;
  mod_order_.erase(std::find(mod_order_.begin(), mod_order_.end(), moved));
  auto at = mod_order_.end();
  std::size_t seen = 0;
  for (auto it = mod_order_.begin(); it != mod_order_.end(); ++it) {
    if (!selects(opened_mods_[*it], *selection)) continue;
    if (seen++ == position) {
      at = it;
      break;
    }
  }
  const std::size_t place = static_cast<std::size_t>(mod_order_.insert(at, moved) - mod_order_.begin());
  rebuild_order_positions();
  order_moves_.emplace_back(std::string(mod_id), place);
  OpenedMod& mod = opened_mods_[moved];
  for (std::size_t id : mod.content_type_ids)
    if (content_types_[id].on_reordered) content_types_[id].on_reordered(*this);
  push(ModConfigQueueSave{});
}

void ModRegistry::set_latest_game_mode(std::string_view game_mode_id) {
  {
    std::lock_guard lock(registry_mutex_);
    latest_game_mode_ = game_mode_id;
    latest_game_mode_set_ = true;
  }
  push(ModConfigSetLatestGamemode{});
}

std::string ModRegistry::latest_game_mode() const {
  std::lock_guard lock(registry_mutex_);
  return latest_game_mode_;
}

void ModRegistry::queue_mod_config_save(std::string_view mod_id) { push(ModConfigQueueSaveMod{std::string(mod_id)}); }

}  // namespace runtime::mods
