#pragma once
// What start-up still needs beyond the UI library until the menus land: the
// launcher's callbacks and the shared info prompt. Folders, the program's
// identity, the restart handler and the shown contexts live in the library.
#include <SDL2/SDL_events.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/drop_files.h"
#include "ui/message_box.h"
#include "ui/program_folders.h"
#include "ui/programconfig.h"
#include "ui/prompt.h"
#include "ui/ui_hooks.h"
#include "ui/ui_state.h"

namespace ui {
// The launcher's routines: set-up once, then one call per UI frame while the
// launcher shows.
struct LauncherMenu;
using LauncherCallback = void (*)(LauncherMenu*);
void set_launcher_setup_callback(LauncherCallback callback);
void set_launcher_frame_callback(LauncherCallback callback);
// Main thread, once per main-loop turn: one launcher frame while no game runs.
void run_launcher_frame();
// The launcher stops: a game was started.
void end_launcher();

// Hands the UI's hooks what they ask of the menus and of the program.
void install_menu_services();

// Tests: name, id, handlers and launcher state cleared.
void reset_for_tests();

// What the event pump hands the menus. Until they land: the window mode
// stays as it is.
void queue_mod_menu_update();
}  // namespace ui

namespace ui::config {
void toggle_window_mode();
}

// The program's launcher routines (menus): set-up, and the per-frame routine
// that carries out "--boot" and the local player assignment.
void launcher_init(ui::LauncherMenu* menu);
void launcher_update(ui::LauncherMenu* menu);
void reset_launcher_for_tests();
