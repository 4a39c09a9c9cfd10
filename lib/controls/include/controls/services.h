#pragma once
// What this library needs from the UI and the menus. Until those land, the
// main program (or a test) installs callables here; every entry left empty
// answers as "no UI yet" (nothing captured, options absent, mouse active)
// or does nothing.
#include <SDL_events.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace controls {

struct Services {
  std::function<bool()> is_input_captured;           // a shown UI context takes input
  std::function<void()> close_assign_players_modal;  // hides the assign-players modal
  std::function<void()> request_controls_rerender;   // controls page redraws, when it exists
  std::function<bool()> has_rumble_strength_option;
  std::function<double()> rumble_strength;  // percent
  std::function<bool()> has_mouse_sensitivity_option;
  std::function<double()> mouse_sensitivity;  // percent
  std::function<double()> joystick_deadzone;  // percent
  // The event pump's calls, all on the main thread.
  std::function<void(const SDL_Event&)> queue_event;  // a copy into the UI's event queue
  std::function<bool()> is_mouse_active;              // the mouse is the UI's active input
  std::function<bool()> is_inspector_shown;           // the renderer's inspector is over the game
  std::function<void()> switch_to_mouse_input;
  std::function<void()> open_quit_game_prompt;
  std::function<void(const std::vector<std::filesystem::path>&)> drop_files;  // mod installer
  std::function<void()> toggle_window_mode;     // windowed <-> full screen
  std::function<void()> queue_mod_menu_update;  // no effect before the mod menu exists
};

// Replaces the whole set; safe while other threads read it.
void set_services(Services services);

}  // namespace controls
