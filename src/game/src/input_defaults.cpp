// The program's own keyboard and controller layout over the input library's
// built-in defaults, and the one-time move of controller profiles that
// still carry the older single-stick layout.
#include <cstdio>
#include <system_error>

#include "controls/controls_file.h"
#include "controls/default_bindings.h"
#include "controls/profiles.h"
#include "platform/written_name.h"
#include "zvk/game/input.h"
#include "zvk/game/neighbours.h"

namespace zvk::input {
namespace {
using controls::InputField;
using controls::InputType;

constexpr InputField key(int scancode) { return {InputType::Keyboard, scancode}; }
constexpr InputField axis(int code) { return {InputType::ControllerAxis, code}; }
constexpr InputField pad_button(int b) { return {InputType::ControllerButton, b}; }

struct Default {
  controls::GameInput input;
  InputField first;
  InputField second;  // type 0: none
};

// Stick on the arrows, C buttons on WASD; in the order the library takes them.
constexpr Default kKeys[] = {
    {controls::C_UP, key(26), {}},        {controls::C_DOWN, key(22), {}},
    {controls::C_LEFT, key(4), {}},       {controls::C_RIGHT, key(7), {}},
    {controls::Y_AXIS_POS, key(82), {}},  {controls::Y_AXIS_NEG, key(81), {}},
    {controls::X_AXIS_NEG, key(80), {}},  {controls::X_AXIS_POS, key(79), {}},
    {controls::R, key(44), {}},           {controls::Z, key(224), key(9)},
    {controls::A, key(8), {}},            {controls::B, key(42), {}},
    {controls::L, key(225), {}},          {controls::START, key(40), {}},
    {controls::DPAD_UP, key(29), {}},     {controls::DPAD_RIGHT, key(27), {}},
    {controls::DPAD_DOWN, key(6), {}},    {controls::DPAD_LEFT, key(25), {}},
};

// Dual-stick: the N64 stick on the right stick, the C buttons on the left.
constexpr Default kButtons[] = {
    {controls::Z, axis(6), {}},
    {controls::R, axis(5), {}},
    {controls::C_LEFT, axis(-1), pad_button(3)},
    {controls::C_RIGHT, axis(1), pad_button(1)},
    {controls::C_UP, axis(-2), pad_button(8)},
    {controls::C_DOWN, axis(2), pad_button(10)},
    {controls::X_AXIS_NEG, axis(-3), {}},
    {controls::X_AXIS_POS, axis(3), {}},
    {controls::Y_AXIS_POS, axis(-4), {}},
    {controls::Y_AXIS_NEG, axis(4), {}},
};

// The first binding of each input under the older layout.
constexpr std::pair<controls::GameInput, InputField> kOldLayout[] = {
    {controls::Z, axis(5)},           {controls::R, axis(6)},
    {controls::C_LEFT, axis(-3)},     {controls::C_RIGHT, axis(3)},
    {controls::C_UP, axis(-4)},       {controls::C_DOWN, axis(4)},
    {controls::X_AXIS_NEG, axis(-1)}, {controls::X_AXIS_POS, axis(1)},
    {controls::Y_AXIS_POS, axis(-2)}, {controls::Y_AXIS_NEG, axis(2)},
};

constexpr const char* kMarker = "controller_layout_v2";

std::vector<InputField> bindings_of(const Default& d) {
  std::vector<InputField> list{d.first};
  if (d.second.type != 0) list.push_back(d.second);
  return list;
}
}  // namespace

void set_default_keys() {
  for (const Default& d : kKeys) controls::set_default_keyboard_mapping(d.input, bindings_of(d));
  game::chat().register_chat_input();
}

void set_default_buttons() {
  for (const Default& d : kButtons) controls::set_default_controller_mapping(d.input, bindings_of(d));
}

void migrate_controller_layout(const std::filesystem::path& data_folder) {
  std::error_code error;
  if (std::filesystem::exists(data_folder / kMarker, error)) return;
  for (int p = 0; p < controls::profile_count(); ++p) {
    if (controls::profile_device(p) != controls::Controller) continue;
    for (const auto& [input, old] : kOldLayout) {
      if (controls::profile_binding(p, input, 0).get() == old) controls::reset_input_bindings(p, controls::Controller, input);
    }
  }
  controls::save_controls_config(data_folder / "controls.json");
  // Without the marker the move runs again next time, which changes nothing
  // the user set. Written at every start until it is there: never through
  // a link to nothing, never waiting on a pipe.
  if (std::FILE* f = platform::fs::open_written_stream(data_folder / kMarker, platform::fs::NameOwner::Program)) {
    std::fputs("Controller profiles moved to the dual-stick defaults.\n", f);
    std::fclose(f);
  }
}
}  // namespace zvk::input
