#pragma once
// The fixed list of game inputs a player can bind, the value that names one
// physical input, and the texts the controls page and prompt bar show.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/keyboard_layout.h"

namespace controls {

// Stored and passed as its number (a 32-bit integer) everywhere.
enum GameInput : std::int32_t {
  Y_AXIS_POS = 0,
  Y_AXIS_NEG,
  X_AXIS_NEG,
  X_AXIS_POS,
  A,
  B,
  Z,
  L,
  R,
  START,
  C_UP,
  C_DOWN,
  C_LEFT,
  C_RIGHT,
  DPAD_UP,
  DPAD_DOWN,
  DPAD_LEFT,
  DPAD_RIGHT,
  TOGGLE_MENU,
  ACCEPT_MENU,
  BACK_MENU,
  APPLY_MENU,
  TAB_LEFT_MENU,
  TAB_RIGHT_MENU,
  OPEN_CHAT,
  COUNT,  // 25
};
inline constexpr int game_input_count = 25;

enum class InputType : std::uint32_t {
  None = 0,
  Keyboard = 1,          // id: SDL scancode
  ControllerButton = 3,  // id: SDL game-controller button 0..20
  ControllerAxis = 4,    // id: +(axis + 1) positive direction, -(axis + 1) negative
};

// One binding. Type 2 (and anything above 4) may come from a controls file;
// it is kept as is but never reads as held.
struct InputField {
  std::uint32_t type = 0;
  std::int32_t id = 0;

  InputField() = default;
  constexpr InputField(std::uint32_t t, std::int32_t i) : type(t), id(i) {}
  constexpr InputField(InputType t, std::int32_t i) : type(static_cast<std::uint32_t>(t)), id(i) {}

  // The prompt text: glyphs of the "promptfont" glyph font, or the name of a
  // key that has none in words (see drawn_in_prompt_font); empty for no binding.
  std::string to_string() const;
  friend bool operator==(const InputField&, const InputField&) = default;
};

enum InputDevice : std::int32_t {
  Controller = 0,
  Keyboard = 1,
};
inline constexpr std::int32_t no_device = 2;

// Each throws std::out_of_range for an input of 25 or more.
const std::string& input_display_name(int input);
std::string input_description(int input);
void set_input_description(int input, std::string text);
const std::string& input_json_key(int input);

bool is_input_disabled(int input);
bool is_clearable_input(int input);  // false only for Toggle Menu and Accept (Menu)
bool is_menu_input(int input);       // the six menu inputs

// Game inputs the controls page would hide; empty, nothing adds to it.
const std::unordered_set<int>& disabled_inputs();
// SDL scancode to prompt text; 82 entries. A key without an entry is named
// in words by its binding's prompt text ("L Ctrl", "Num 0", ";").
const std::unordered_map<int, std::string>& key_names();
// The cap of the key at an SDL scancode when the keyboard layout gives it
// the SDL keycode `keycode`: the character the layout prints there
// (capitalised; letters and digits as the prompt font's caps), else what
// the layout says of a key that types nothing by itself (a dead key's
// accent, a named key's name), else the key's glyph or its name in words.
// "UNKNOWN" for no key SDL reports.
std::string key_cap_text(int scancode, std::int32_t keycode, const platform::keyboard::KeyLabel& label = {});
// Counts the keyboard layout's changes (SDL's keymap-changed event), so
// that what shows caps can tell when to show them again.
std::uint32_t key_caps_generation();
void key_caps_changed();
// Whether a prompt text is drawn in the prompt glyph font; a key's name in
// words is drawn in the text font.
bool drawn_in_prompt_font(std::string_view text);

}  // namespace controls
