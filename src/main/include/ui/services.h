#pragma once
// What start-up hands the UI: the menus' entries of the UI hooks (the
// launcher, the settings modal, the mods menu) and the program's own
// launcher routines. Folders, the program's identity, the restart handler
// and the shown contexts live in the UI library.
#include <SDL2/SDL_events.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/drop_files.h"
#include "ui/launcher.h"
#include "ui/message_box.h"
#include "ui/mod_menu.h"
#include "ui/program_folders.h"
#include "ui/programconfig.h"
#include "ui/prompt.h"
#include "ui/ui_hooks.h"
#include "ui/ui_state.h"
#include "zvk/launcher.h"

namespace ui {
// Hands the UI's hooks what they ask of the menus and of the program, the
// settings modal its mods page, and the mods menu the renderer's texture-pack
// switches.
void install_menu_services();

// Main thread, once per main-loop turn: until the UI has built the launcher
// (or when it cannot start), the launcher's frame routine still carries out
// the start-up requests that need no page ("--boot", the player assignment).
void run_launcher_frame_without_ui();

// Tests: name, id, handlers and launcher state cleared.
void reset_for_tests();
}  // namespace ui

namespace ui::config {
void toggle_window_mode();
}
