#include "runtime/game_start.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "runtime/game_registry.h"
#include "runtime/run_state.h"

namespace runtime {
namespace {

struct GameState {
  std::mutex mutex;
  std::optional<std::string> game_id;
  std::string game_mode_id;
};

GameState& game_state() {
  static GameState s;
  return s;
}

void print_game_list() {
  for (const RegisteredGame* g : registered_games()) {
    std::fprintf(stderr, "\"%s\" (%s)%s\n", g->mod_game_id.c_str(), g->display_name.c_str(),
                 has_verified_rom(g->game_id) ? "" : " (No ROM)");
  }
}

// No mod is open yet, so no game offers a mode: the list is empty.
void print_mode_list(const std::string&) {}

}  // namespace

void launch_game(const std::string& game_id, const std::string& game_mode_id) {
  {
    std::lock_guard lock(game_state().mutex);
    game_state().game_mode_id = game_mode_id;
    game_state().game_id = game_id;
  }
  start_state().store(1, std::memory_order_release);
  start_state().notify_all();
}

void request_exit() {
  exit_flag().fetch_or(1, std::memory_order_acq_rel);
  std::uint32_t waiting = 0;
  start_state().compare_exchange_strong(waiting, 2, std::memory_order_acq_rel);
  start_state().notify_all();
}

std::string current_game_id() {
  std::lock_guard lock(game_state().mutex);
  return game_state().game_id.value();
}

std::string current_game_mode_id() {
  std::lock_guard lock(game_state().mutex);
  return game_state().game_mode_id;
}

std::uint32_t wait_for_launch() {
  for (;;) {
    std::uint32_t s = start_state().load(std::memory_order_acquire);
    if (s != 0) return s;
    start_state().wait(0, std::memory_order_acquire);
  }
}

void command_line_game_options(int argc, const char* const* argv) {
  std::optional<std::string> game, mode;
  bool mode_without_value = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--game") {
      if (i + 1 < argc) {
        game = argv[++i];
      } else {
        std::fprintf(stderr, "No argument was specified for the game. Possible options are:\n");
        print_game_list();
      }
    } else if (arg == "--game-mode") {
      if (i + 1 < argc)
        mode = argv[++i];
      else
        mode_without_value = true;
    }
  }
  if (!game) {
    if (mode_without_value)
      std::fprintf(stderr,
                   "No argument was specified for the game mode. The game must be specified first to show the "
                   "options.\n");
    return;
  }
  const RegisteredGame* chosen = nullptr;
  for (const RegisteredGame* g : registered_games()) {
    if (g->mod_game_id != *game) continue;
    if (has_verified_rom(g->game_id))
      chosen = g;
    else
      std::fprintf(stderr, "Game \"%s\" does not have a valid ROM. Please select a ROM on the launcher first.\n",
                   game->c_str());
    break;
  }
  if (!chosen) {
    std::fprintf(stderr, "Game \"%s\" is not available. Possible options are:\n", game->c_str());
    print_game_list();
    return;
  }
  if (mode) {
    // No mod offers a game mode yet, so a named mode is never found.
    std::fprintf(stderr, "Game mode \"%s\" is not available. Possible options are:\n", mode->c_str());
    print_mode_list(chosen->mod_game_id);
    return;
  }
  if (mode_without_value) {
    std::fprintf(stderr, "No argument was specified for the game mode. Possible options are:\n");
    print_mode_list(chosen->mod_game_id);
    return;
  }
  launch_game(chosen->game_id, "");
}

void reset_game_start_for_tests() {
  {
    std::lock_guard lock(game_state().mutex);
    game_state().game_id.reset();
    game_state().game_mode_id.clear();
  }
  exit_flag().store(0);
  start_state().store(0);
}

}  // namespace runtime
