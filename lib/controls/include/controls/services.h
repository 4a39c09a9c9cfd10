#pragma once
// What this library needs from the UI, the menus and the binding scan. Until
// those land, the main program (or a test) installs callables here; every
// entry left empty answers as "no UI yet" (nothing captured, options absent).
#include <functional>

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
  std::function<bool()> is_scanning_binding;  // a binding scan is running
};

// Replaces the whole set; safe while other threads read it.
void set_services(Services services);

}  // namespace controls
