// The program's launcher routines, as far as they can act without the
// menus: "--boot" and restoring the local player assignment.
#include <atomic>

#include "runtime/game_registry.h"
#include "runtime/game_start.h"
#include "ui/services.h"
#include "zvk/cli/cli.h"
#include "zvk/config/options.h"
#include "zvk/config/getters.h"
#include "zvk/game/crosshair.h"
#include "zvk/program.h"

namespace {
// The launcher runs on one thread at a time; the flags only need to be whole.
std::atomic<bool> g_boot_handled{false};
std::atomic<bool> g_assignment_restored{false};
}  // namespace

// The settings' crosshair gallery needs its preview images from the start;
// the page gets the launcher's default options. Without a page (the UI is
// not running) there is nothing to fill.
void launcher_init(ui::LauncherMenu* menu) {
  zvk::crosshair::register_images();
  if (menu != nullptr) ui::build_default_launcher(menu);
}

// Also called with no page on the main thread while the renderer's frame does
// not run the UI.
void launcher_update(ui::LauncherMenu*) {
  if (zvk::cli::options().boot && !g_boot_handled.exchange(true)) {
    const runtime::RegisteredGame& game = zvk::registered_games().front();
    // Verified is what the runtime found at its start: a ROM loaded during
    // the run does not count here.
    if (runtime::has_verified_rom(game.game_id)) {
      runtime::launch_game(game.game_id, "");
      ui::hide_all_contexts();
    } else {
      ui::open_info_prompt("Start Game", "There's no ROM yet: pick Load ROM, or start with --rom FILE.", "OK", {},
                           5);
    }
  }
  if (zvk::config::local_multiplayer() && !g_assignment_restored.load()) {
    if (zvk::config::load_player_assignment()) g_assignment_restored.store(true);
  }
}

void reset_launcher_for_tests() {
  g_boot_handled.store(false);
  g_assignment_restored.store(false);
}
