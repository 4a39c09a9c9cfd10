/*
 * Runs as a small state machine around one shared Action. A choice that passes the checks moves it
 * from Idle to Working and starts the thread; the thread leaves its result and sets Done; the next
 * launcher frame takes the result, goes back to Idle and prompts.
 */
#include "zvk/add_to_steam.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "ui/prompt.h"

namespace zvk::add_to_steam {
namespace {
const char* const kHeader = "Add to Steam";

SteamCalls real_calls() {
  return {steam::running_under_steam, steam::steam_folder, steam::steam_running, steam::exit_steam,
          steam::add_shortcut};
}

struct Action {
  std::atomic<int> state{Idle};
  std::mutex result_mutex;
  steam::Result result;
  // Joinable: the program waits for it at exit. Touched only on the present
  // thread and at exit, after the UI has stopped.
  std::thread worker;
  // The worker reads these without a lock, so they may be replaced only while no worker runs.
  SteamCalls calls = real_calls();
};
Action& action() {
  static Action a;
  return a;
}

// When Steam had to be closed and didn't, add_shortcut is skipped, so the shortcut isn't written
// under a running Steam.
void work(steam::SteamFolders folders, bool close_steam_first) {
  Action& a = action();
  steam::Result result;
  if (close_steam_first && !a.calls.exit_steam(20)) {
    result.message = "Steam didn't close. Close it yourself (Steam > Exit) and try again.";
  } else {
    result = a.calls.add_shortcut(folders);
  }
  {
    std::lock_guard lock(a.result_mutex);
    a.result = std::move(result);
  }
  // Stored last: show_pending_result reads the result only after it sees Done.
  a.state.store(Done);
}
}  // namespace

State state() { return State(action().state.load()); }

void show_pending_result() {
  Action& a = action();
  if (a.state.load() != Done) return;
  steam::Result copy;
  {
    std::lock_guard lock(a.result_mutex);
    copy = a.result;
  }
  a.state.store(Idle);
  show_steam_result(copy);
}

void join_worker() {
  Action& a = action();
  if (a.worker.joinable()) a.worker.join();
}

void set_steam_calls_for_tests(SteamCalls calls) { action().calls = std::move(calls); }

void reset_for_tests() {
  join_worker();
  Action& a = action();
  a.state.store(Idle);
  a.result = {};
  a.calls = real_calls();
}
}  // namespace zvk::add_to_steam

using namespace zvk::add_to_steam;

void on_add_to_steam() {
  auto& calls = action().calls;
  // Also turns away a choice made while a finished result still waits to be shown.
  if (state() != Idle) return;
  if (calls.running_under_steam()) {
    ui::open_info_prompt(kHeader, "Korvane was started from Steam, so it's in your library already.", "OK", {}, 5);
    return;
  }
  std::optional<zvk::steam::SteamFolders> folders = calls.steam_folder();
  if (!folders) {
    ui::open_info_prompt(kHeader, "Steam wasn't found on this computer.", "OK", {}, 5);
    return;
  }
  if (calls.steam_running()) {
    ui::open_choice_prompt(
        kHeader,
        "Steam has to be closed while the game is added (it rewrites its list of games when it exits). Close Steam "
        "now? It can be opened again afterwards.",
        "Close Steam", "Cancel",
        [folders = *folders] {
          ui::open_notification_prompt(kHeader, "Closing Steam...");
          start_add_to_steam_worker(folders, true);
        },
        {}, 3, 2, ui::prompt_focus_confirm);
    return;
  }
  start_add_to_steam_worker(std::move(*folders), false);
}

void start_add_to_steam_worker(zvk::steam::SteamFolders folders, bool close_steam_first) {
  auto& a = action();
  // A finished worker may still be on its way out: one thread at a time.
  join_worker();
  // Before the thread starts: a quick worker's Done would otherwise be overwritten by Working, its
  // result never shown and every later choice ignored.
  a.state.store(Working);
  a.worker = std::thread(work, std::move(folders), close_steam_first);
}

void show_steam_result(const zvk::steam::Result& result) {
  if (!result.ok) {
    ui::open_info_prompt(kHeader, result.message, "OK", {}, 5);
    return;
  }
  // A new shortcut with art_written 2 reads "Korvane was added to your Steam library as a
  // non-Steam game, with its artwork. Open Steam now?"
  std::string text = result.created ? "Korvane was added to your Steam library" : "Korvane's Steam shortcut was updated";
  text += " as a non-Steam game";
  if (result.art_written >= 1) text += ", with its artwork";
  text += ". Open Steam now?";
  ui::open_choice_prompt(
      kHeader, text, "Open Steam", "Not now", [] { zvk::steam::open_steam(); }, {}, 3,
      2, ui::prompt_focus_confirm);
}
