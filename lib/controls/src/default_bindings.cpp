/*
 * Keeps the default list of bindings for each input, one table for the keyboard and one for
 * controllers, both starting from built-in values. The setters replace single lists until the
 * first lookup, which freezes both tables at once; from then on a setter throws. Setters, lookups
 * and the reset work on one shared object under its mutex, so overrides have to be made before
 * anything asks for a default.
 */
#include "controls/default_bindings.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "internal.h"

namespace controls {
namespace {

using Map = std::unordered_map<int, std::vector<InputField>>;

InputField key(int scancode) { return {InputType::Keyboard, scancode}; }
InputField button(int b) { return {InputType::ControllerButton, b}; }
// The sign of the code is the direction and its size is the SDL axis plus one, because axis 0
// could not carry a sign: axis(-2) is axis 1 pushed negative.
InputField axis(int code) { return {InputType::ControllerAxis, code}; }

Map builtin_keyboard() {
  return {
      {Y_AXIS_POS, {key(26)}},  {Y_AXIS_NEG, {key(22)}},  {X_AXIS_NEG, {key(4)}},    {X_AXIS_POS, {key(7)}},
      {A, {key(44)}},           {B, {key(225)}},          {Z, {key(20)}},           {L, {key(8)}},
      {R, {key(21)}},           {START, {key(40)}},       {C_UP, {key(82)}},        {C_DOWN, {key(81)}},
      {C_LEFT, {key(80)}},      {C_RIGHT, {key(79)}},     {DPAD_UP, {key(12)}},     {DPAD_DOWN, {key(14)}},
      {DPAD_LEFT, {key(13)}},   {DPAD_RIGHT, {key(15)}},  {TOGGLE_MENU, {key(41)}}, {ACCEPT_MENU, {key(40)}},
      {BACK_MENU, {key(106)}},  {APPLY_MENU, {key(9)}},   {TAB_LEFT_MENU, {key(107)}},
      {TAB_RIGHT_MENU, {key(108)}},
  };
}

// A list may hold two bindings, as C_UP does, and one binding may serve both a game and a menu
// input, as button 0 does for A and ACCEPT_MENU.
Map builtin_controller() {
  return {
      {Y_AXIS_POS, {axis(-2)}},
      {Y_AXIS_NEG, {axis(2)}},
      {X_AXIS_NEG, {axis(-1)}},
      {X_AXIS_POS, {axis(1)}},
      {A, {button(0)}},
      {B, {button(2)}},
      {Z, {axis(5)}},
      {L, {button(9)}},
      {R, {axis(6)}},
      {START, {button(6)}},
      {C_UP, {axis(-4), button(8)}},
      {C_DOWN, {axis(4), button(10)}},
      {C_LEFT, {axis(-3), button(3)}},
      {C_RIGHT, {axis(3), button(1)}},
      {DPAD_UP, {button(11)}},
      {DPAD_DOWN, {button(12)}},
      {DPAD_LEFT, {button(13)}},
      {DPAD_RIGHT, {button(14)}},
      {TOGGLE_MENU, {button(4)}},
      {ACCEPT_MENU, {button(0)}},
      {BACK_MENU, {button(2)}},
      {APPLY_MENU, {button(3), button(6)}},
      {TAB_LEFT_MENU, {button(9)}},
      {TAB_RIGHT_MENU, {button(10)}},
  };
}

// After freezing the maps are never written again, so references handed out
// by default_mapping stay valid; the mutex only orders the setters against
// the first read.
struct Defaults {
  std::mutex mutex;
  std::atomic<bool> used{false};
  Map keyboard = builtin_keyboard();
  Map controller = builtin_controller();
};
Defaults& defaults() {
  static Defaults d;
  return d;
}
const std::vector<InputField> empty_list;

// The member pointer picks the table, so both setters share one check. The check and the write
// happen under one lock, so no lookup can freeze the tables between them. The given list replaces
// the old one and is not appended to it.
void set_mapping(Map Defaults::*which, int input, std::vector<InputField> bindings) {
  auto& d = defaults();
  std::lock_guard lock(d.mutex);
  if (d.used.load()) throw std::runtime_error("Cannot set default mapping after it has been used.");
  (d.*which)[input] = std::move(bindings);
}

}  // namespace

const std::vector<InputField>& default_mapping(int device, int input) {
  auto& d = defaults();
  std::lock_guard lock(d.mutex);
  // Freezes both tables even when the device is unknown or the input has no entry.
  d.used.store(true);
  const Map* map = device == Keyboard ? &d.keyboard : device == Controller ? &d.controller : nullptr;
  if (map == nullptr) return empty_list;
  // Uses find because operator[] would insert an entry for a missing input and so write to a
  // frozen map.
  auto it = map->find(input);
  return it == map->end() ? empty_list : it->second;
}

void set_default_controller_mapping(int input, std::vector<InputField> bindings) {
  set_mapping(&Defaults::controller, input, std::move(bindings));
}

void set_default_keyboard_mapping(int input, std::vector<InputField> bindings) {
  set_mapping(&Defaults::keyboard, input, std::move(bindings));
}

namespace detail {
// Assigning the tables destroys the old lists, so no reference from an earlier default_mapping
// call may be used after this.
void reset_defaults() {
  auto& d = defaults();
  std::lock_guard lock(d.mutex);
  d.used.store(false);
  d.keyboard = builtin_keyboard();
  d.controller = builtin_controller();
}
}  // namespace detail

}  // namespace controls
