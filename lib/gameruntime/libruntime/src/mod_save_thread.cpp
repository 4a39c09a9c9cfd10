// The thread that writes the mod list and the mods' settings: requests
// collect until a quiet period passes without one, then each file is
// written once. Files are written from copies taken under the locks, so the
// mods may be closed meanwhile.
#include <algorithm>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "n64os/threads.h"
#include "platform/lock_wait.h"
#include "runtime/mods.h"

namespace runtime::mods {
namespace {
bool waits_for_its_lock(const std::filesystem::path& file) {
  const std::vector<std::filesystem::path> waiting = platform::fs::files_waiting_for_locks();
  return std::find(waiting.begin(), waiting.end(), file) != waiting.end();
}

struct ConfigCopy {
  std::string mod_id;
  config::Config::UnwrittenCopy unwritten;
};

}  // namespace

void ModRegistry::write_pending(IdSet& pending_mods, bool& list_pending) {
  std::function<void(const std::filesystem::path&)> observer;
  std::vector<ConfigCopy> configs;
  if (!pending_mods.empty()) {
    std::lock_guard lock(registry_mutex_);
    observer = save_observer_;
    for (const std::string& id : pending_mods) {
      const OpenedMod* mod = find_mod(id);
      if (mod == nullptr) continue;  // closed since the request
      // Empty for an id that is no plain file name; opening refuses such
      // mods, so none should get here.
      std::lock_guard config_lock(config_mutex_);
      config::Config::UnwrittenCopy copy = mod->config.unwritten_copy();
      if (copy.path.empty()) continue;
      configs.push_back({id, std::move(copy)});
    }
    pending_mods.clear();
  }
  // Another copy of the program may have changed other settings of the same
  // mod: only this copy's changes go over its file.
  for (const ConfigCopy& c : configs) {
    bool wrote = false;
    if (!config::Config::write_unwritten(c.unwritten, &wrote)) {
      // Kept for another copy's lock: tried again, with the newest values
      // then, until the folder is free.
      if (waits_for_its_lock(c.unwritten.path)) pending_mods.insert(c.mod_id);
      continue;
    }
    {
      std::lock_guard lock(registry_mutex_);
      if (auto it = opened_mods_by_id_.find(c.mod_id); it != opened_mods_by_id_.end()) {
        std::lock_guard config_lock(config_mutex_);
        opened_mods_[it->second].config.mark_written(c.unwritten);
      }
    }
    if (wrote && observer) observer(c.unwritten.path);
  }

  if (!list_pending) return;
  list_pending = false;
  std::filesystem::path path;
  ModListChanges changes;
  ModList mine, known;
  {
    std::lock_guard lock(registry_mutex_);
    // Between a close and the next load the mods are not enabled yet;
    // that load asks for this write again.
    if (!list_settled_) {
      list_write_waiting_ = true;
      return;
    }
    observer = save_observer_;
    path = mods_json_path_;
    // Before the folders exist there is nowhere to keep the list.
    if (path.empty()) return;
    changes.switches.swap(unsaved_choices_);
    changes.moves = std::exchange(order_moves_, {});
    order_moves_writing_ = changes.moves;
    changes.latest_game_mode_set = std::exchange(latest_game_mode_set_, false);
    // A request that changed nothing here (a close, a scan, a switch to
    // the state the mod had) leaves the file to whoever changed it.
    if (!changes.any()) return;
    mine.enabled = enabled_mods_;
    mine.order.reserve(mod_order_.size());
    for (std::size_t i : mod_order_) mine.order.push_back(opened_mods_[i].descriptor.mod_id);
    mine.latest_game_mode = latest_game_mode_;
    known.enabled = listed_enabled_;
    known.order = listed_order_;
  }
  ModList written;
  const ModListWrite result = write_mod_list_changes(path, changes, mine, known, written);
  if (result != ModListWrite::Failed) {
    {
      std::lock_guard lock(registry_mutex_);
      listed_order_ = std::move(written.order);
      listed_enabled_ = std::move(written.enabled);
      order_moves_writing_.clear();
    }
    if (result == ModListWrite::Written && observer) observer(path);
    return;
  }
  // Not written: the changes still wait for a write, unless the player
  // has switched those mods again since; for another copy's lock, that
  // write comes as soon as the folder is free.
  list_pending = waits_for_its_lock(path);
  std::lock_guard lock(registry_mutex_);
  order_moves_writing_.clear();
  for (auto& [id, on] : changes.switches) unsaved_choices_.try_emplace(id, on);
  // The moves since come after the ones that waited.
  changes.moves.insert(changes.moves.end(), order_moves_.begin(), order_moves_.end());
  order_moves_ = std::move(changes.moves);
  latest_game_mode_set_ = latest_game_mode_set_ || changes.latest_game_mode_set;
}

void config_save_thread_main(ModRegistry& registry) {
  n64os::name_host_thread("Mod Config Save");
  ModRegistry::IdSet pending_mods;
  bool list_pending = false;
  bool running = true;
  std::vector<std::shared_ptr<std::promise<void>>> flushed;
  auto handle = [&](ModConfigQueueItem& item) {
    std::visit(
        [&](auto& request) {
          using T = std::decay_t<decltype(request)>;
          if constexpr (std::is_same_v<T, ModConfigQueueSaveMod>)
            pending_mods.insert(std::move(request.mod_id));
          else if constexpr (std::is_same_v<T, ModConfigQueueEnd>)
            running = false;
          else if constexpr (std::is_same_v<T, ModConfigQueueFlush>)
            flushed.push_back(std::move(request.done));
          else
            list_pending = true;
        },
        item);
  };
  ModConfigQueueItem item;
  while (running) {
    // A write kept for another copy's lock is tried again a moment later,
    // or at the next request, whichever comes first.
    if (pending_mods.empty() && !list_pending) {
      registry.config_save_queue_.wait_dequeue(item);
      handle(item);
    } else if (registry.config_save_queue_.wait_dequeue_timed(item, platform::fs::kLockRetry)) {
      handle(item);
    }
    while (running && flushed.empty() && registry.config_save_queue_.wait_dequeue_timed(item, registry.quiet_period_))
      handle(item);
    // Also at the end: what was asked for before the stop is not lost.
    registry.write_pending(pending_mods, list_pending);
    for (const auto& done : flushed) done->set_value();
    flushed.clear();
  }
}

}  // namespace runtime::mods
