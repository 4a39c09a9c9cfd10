#pragma once
// The launcher's "Add to Steam": the checks before the work, the question
// whether Steam may be closed (it rewrites its list of games when it exits),
// one worker thread that writes the shortcut away from the UI, and the
// prompts that tell the user what happened, all under "Add to Steam".
//
// on_add_to_steam and show_pending_steam_result run on the present thread;
// the worker touches no UI. At most one worker exists; the program waits for
// it at exit rather than cutting it off halfway through Steam's files.
#include <functional>
#include <optional>

#include "zvk/steam.h"

// The option's action.
void on_add_to_steam();
// State 1, then the worker on a thread of its own.
void start_add_to_steam_worker(zvk::steam::SteamFolders folders, bool close_steam_first);
void show_steam_result(const zvk::steam::Result& result);

namespace zvk::add_to_steam {
enum State : int { Idle = 0, Working = 1, Done = 2 };
State state();
// The launcher's frame: a result that waits is taken, shown once, and the
// action is idle again.
void show_pending_result();
// At exit: waits for a worker still writing.
void join_worker();

// What the action asks of Steam; the real calls unless a test replaces them.
struct SteamCalls {
  std::function<bool()> running_under_steam;
  std::function<std::optional<steam::SteamFolders>()> steam_folder;
  std::function<bool()> steam_running;
  std::function<bool(int)> exit_steam;
  std::function<steam::Result(const steam::SteamFolders&)> add_shortcut;
};
void set_steam_calls_for_tests(SteamCalls calls);
// Tests: the worker joined, the state idle, the real calls back.
void reset_for_tests();
}  // namespace zvk::add_to_steam
