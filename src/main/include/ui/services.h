#pragma once
// The UI framework's small services that start-up uses, until the UI
// framework and the menus land and take them over: the data-folder lookup,
// the restart handler, the launcher's callbacks and the shared info prompt.
// Program name and id and the error box live in the UI library.
#include <SDL2/SDL_events.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/programconfig.h"
#include "ui/message_box.h"

namespace ui {
// The working folder when "portable.txt" lies there, else the per-user folder
// joined with the program id; empty when the per-user folder is unknown.
// Throws std::filesystem::filesystem_error when the existence test itself
// fails for another reason than "not found".
std::filesystem::path app_folder_path();

void register_primary_font(std::string file_name, std::string family);

void set_restart_handler(std::function<void()> handler);
bool has_restart_handler();
void run_restart_handler();

// The launcher's routines: set-up once, then one call per UI frame while the
// launcher shows.
struct LauncherMenu;
using LauncherCallback = void (*)(LauncherMenu*);
void set_launcher_setup_callback(LauncherCallback callback);
void set_launcher_frame_callback(LauncherCallback callback);
// Main thread, once per main-loop turn: one launcher frame while no game runs.
void run_launcher_frame();
// Hides every menu (a game was started).
void hide_all_contexts();

void open_info_prompt(const std::string& header, const std::string& text, const std::string& button,
                      std::function<void()> action, int button_style);

// Tests: name, id, handlers and launcher state cleared.
void reset_for_tests();

// What the event pump hands the UI and the menus. Until they land: events
// are dropped, the mouse stays the active input, the quit prompt and
// dropped files are only logged, and the window mode stays as it is.
void queue_event(const SDL_Event& event);
bool is_mouse_active();
void switch_to_mouse_input();
void open_quit_game_prompt();
void drop_files(const std::vector<std::filesystem::path>& files);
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
