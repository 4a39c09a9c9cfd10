#include "runtime/game_start.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "n64os/errors.h"
#include "n64os/threads.h"
#include "platform/dialogs.h"
#include "platform/lock_wait.h"
#include "platform/message_box.h"
#include "platform/test_status.h"
#include "platform/time.h"
#include "runtime/game_registry.h"
#include "runtime/mods.h"
#include "runtime/pi.h"
#include "runtime/sections.h"
#include "runtime/thread_entry.h"
#include "runtime/run_state.h"

namespace runtime {
namespace {

// Mods' code and data begin 16 MiB into game RAM; the guest heap follows them.
constexpr std::uint32_t kModBase = 0x81000000u;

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

// The caller holds the mod system's mutex.
bool mode_enabled(const mods::ModSummary& m) {
  return mods::registry().is_enabled(m.mod_id) || mods::registry().is_enabled_as_dependency(m.mod_id);
}

void print_mode_list(const std::vector<mods::ModSummary>& summaries) {
  for (const mods::ModSummary& m : summaries) {
    if (!m.custom_gamemode) continue;
    std::fprintf(stderr, "\"%s\" (%s)%s\n", m.mod_id.c_str(), m.display_name.c_str(), mode_enabled(m) ? "" : " (Disabled)");
  }
}

// A mod may list thousands of missing dependencies; a message box of that
// many lines helps no one, so the rest are counted.
constexpr std::size_t kMaxErrorLines = 20;

// "Error loading mods:" and one line per error, by display name when known,
// up to the cap and then "and N more".
std::string mod_error_text(const std::vector<mods::LoadErrorRecord>& errors) {
  std::string text = "Error loading mods:\n\n";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i == kMaxErrorLines) {
      text += "and " + std::to_string(errors.size() - i) + " more\n";
      break;
    }
    const mods::LoadErrorRecord& e = errors[i];
    text += mods::registry().display_name(e.mod_id).value_or(e.mod_id);
    text += ": ";
    text += mods::load_error_text(e.code);
    if (!e.detail.empty()) text += " (" + e.detail + ")";
    text += "\n";
  }
  return text;
}

// A launch that failed waits for the next one. Once the program is ending
// nobody launches again: the close (a stop signal while the failure's box
// was up) must find the game start thread's wait over.
bool wait_for_next_launch() {
  start_state().store(0);
  if (exit_requested()) {
    start_state().store(2);
    start_state().notify_all();
  }
  return false;
}

}  // namespace

void launch_game(const std::string& game_id, const std::string& game_mode_id) {
  {
    std::lock_guard lock(game_state().mutex);
    game_state().game_mode_id = game_mode_id;
    game_state().game_id = game_id;
  }
  start_state().store(1, std::memory_order_release);
  start_state().notify_all();
  // After the game-state mutex is released: the mod system's mutex comes
  // after it in the lock order.
  std::lock_guard lock(mods::api_mutex());
  mods::registry().set_latest_game_mode(game_mode_id);
}

void request_exit() {
  exit_flag().fetch_or(1, std::memory_order_acq_rel);
  // A thread waiting in a box, a file chooser, or for a lock another copy
  // keeps, would hold the close that joins it.
  platform::close_message_boxes();
  platform::dialogs::close_all();
  platform::fs::end_lock_waits();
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

bool game_entry(std::uint8_t* rdram, CpuContext* ctx) {
  if (wait_for_launch() != 1) return true;
  // Where a benchmark of the time to the game's first picture starts its
  // clock: the launch taken, nothing of the game loaded yet.
  if (platform::test_status::enabled())
    platform::test_status::say("game started at " + std::to_string(platform::time::monotonic_ns()));
  std::string id = current_game_id();
  const RegisteredGame* game = find_registered_game(id);
  if (game == nullptr || !stored_rom_open(id)) {
    // Never run on an empty or stale ROM image: back to waiting for a launch.
    n64os::show_error("Error opening stored ROM! Please restart this program.");
    return wait_for_next_launch();
  }
  auto entry = static_cast<std::uint32_t>(game->entry_address);
  init_function_tables();
  load_sections_at(0x1000, entry, 0x100000);
  copy_rom_to_rdram(rdram, entry, 0x10001000u, 0x100000);
  copy_patch_data_to_rdram(rdram, 0x80801000u);
  set_float_mode(ctx, false);
  // What the boot code leaves for the game: TV type, cartridge base, RAM size.
  store_u32(rdram, 0x80000300u, 1);
  store_u64(rdram, 0x80000308u, 0xB0000000ull << 32);
  store_u32(rdram, 0x80000318u, 0x800000);
  if (game->game_init) game->game_init(rdram, ctx);
  std::uint32_t mod_space = 0;
  if (!game->mod_game_id.empty()) {
    std::string mode = current_game_mode_id();
    std::string error_text;
    {
      std::lock_guard lock(mods::api_mutex());
      std::vector<mods::LoadErrorRecord> errors =
          mods::registry().load_enabled_mods(*game, mode, rdram, kModBase, mod_space);
      // The mods menu shows each failure beside its mod after the box is closed.
      mods::registry().note_load_errors(errors);
      if (!errors.empty()) error_text = mod_error_text(errors);
    }
    // Shown with the mods let go: the UI that shows it reads them meanwhile.
    if (!error_text.empty()) {
      n64os::show_error(error_text);
      return wait_for_next_launch();
    }
  }
  mods::init_mod_heap(rdram, kModBase + mod_space);
  set_save_type(game->save_type);
  init_save(rdram, id);
  set_thread_setup_callback(game->thread_init);
  if (game->entry_function) {
    try {
      game->entry_function(rdram, ctx);
    } catch (const n64os::thread_terminated&) {
    }
  }
  return true;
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
  std::string chosen_mode;
  if (mode || mode_without_value) {
    std::lock_guard lock(mods::api_mutex());
    std::vector<mods::ModSummary> summaries = mods::registry().summaries_for_game(chosen->mod_game_id);
    if (mode_without_value && !mode) {
      std::fprintf(stderr, "No argument was specified for the game mode. Possible options are:\n");
      print_mode_list(summaries);
      return;
    }
    bool found = false;
    for (const mods::ModSummary& m : summaries) {
      if (m.mod_id != *mode || !m.custom_gamemode) continue;
      if (mode_enabled(m))
        found = true;
      else
        std::fprintf(stderr, "Game mode \"%s\" is disabled. Please enable it on the mods menu first.\n",
                     mode->c_str());
      break;
    }
    if (!found) {
      std::fprintf(stderr, "Game mode \"%s\" is not available. Possible options are:\n", mode->c_str());
      print_mode_list(summaries);
      return;
    }
    chosen_mode = *mode;
  }
  launch_game(chosen->game_id, chosen_mode);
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
