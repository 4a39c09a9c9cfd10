#pragma once
// Device state and pad reading: the keyboard, mouse and open SDL game
// controllers, whether a binding is held for a player, and one player's N64
// pad built from the two profiles. The pad-poll callback runs poll_inputs
// once per poll, then read_player_pad and mouse_delta per port; the event
// pump adds and removes controllers and mouse motion on the main thread.
#include <SDL_gamecontroller.h>

#include <cstdint>
#include <functional>

#include "controls/game_input.h"

namespace controls {

// Takes the keyboard snapshot, rebuilds the controller snapshot and moves
// the accumulated mouse motion over. Game thread.
void poll_inputs();

bool controller_button(int player, int button);  // button 0..20
float controller_axis(int player, int code);     // code ±(SDL axis + 1); 0..1
// Return with either Alt held: the window-mode toggle, never a held binding.
bool is_alt_enter(int scancode, std::uint16_t modifiers);
bool is_input_pressed(int player, InputField binding);
float input_value(int player, const InputField* bindings, std::size_t count);
bool any_input_pressed(int player, const InputField* bindings, std::size_t count);

// Always true. Buttons in the N64 bit layout, stick -1..1 with y upwards.
bool read_player_pad(int player, std::uint16_t& buttons, float& x, float& y);
void apply_joystick_deadzone(float x, float y, float& out_x, float& out_y);

void mouse_delta(float& x, float& y);
void add_mouse_motion(float dx, float dy);

// The map does not take the handle from the pump; a handle whose device is
// removed is closed once no player slot holds it, or once the same
// controller comes back and takes over its slots.
void add_open_controller(int instance_id, SDL_GameController* controller);
void remove_open_controller(int instance_id);
SDL_GameController* controller_from_instance_id(int instance_id);

bool is_menu_open();
bool is_capturing_input();

// Where the keyboard snapshot comes from; the default reads SDL. Tests
// install their own key array.
struct KeyboardState {
  const std::uint8_t* keys = nullptr;
  int length = 0;
  std::uint16_t modifiers = 0;
};
void set_keyboard_source(std::function<KeyboardState()> source);  // empty: SDL
// The keyboard as the last poll took it (the game thread's view; the Alt
// Return window toggle never reads as held).
bool is_key_held(int scancode);
std::uint16_t keyboard_modifiers();

}  // namespace controls
