/*
 * Gathers keyboard, controller and mouse state and turns it into what a player is pressing. Each
 * poll_inputs call takes the keyboard state, the list of open controllers and the mouse motion
 * since the previous poll; the queries then evaluate bindings against these, though buttons and
 * axes are read from SDL at the moment of the query. In single player every listed controller
 * counts, otherwise only the one committed to the player. Controller handles are added, removed
 * and read under the input mutex, and an unplugged handle stays open for as long as a player slot
 * holds it.
 */
#include "controls/devices.h"

#include <SDL_keyboard.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "internal.h"

namespace controls {
namespace {

constexpr int scancode_return = 40;
constexpr std::uint16_t alt_modifiers = 0x0100 | 0x0200;  // KMOD_LALT | KMOD_RALT

struct ControllerState {
  SDL_GameController* controller = nullptr;
  // Set after the first failed rumble call so that later steps skip this controller. It goes away
  // with the entry on removal.
  bool rumble_unsupported = false;
};

// A handle whose device went away while a player slot still held it. It is
// kept open (reads on it answer idle) until the same controller returns and
// takes its slots over, or until no slot holds it any more.
struct Detached {
  SDL_GameController* controller;
  std::string guid;
};

struct Devices {
  // Input mutex: the map, the snapshot, the detached list, SDL calls on handles.
  std::mutex input_mutex;
  // Keyed by SDL instance id. The same handle may stand under more than one id, which removal and
  // reset both allow for.
  std::unordered_map<int, ControllerState> open;
  // Refilled by each poll, so a new controller counts in single player from the next poll on,
  // while a removed one is taken out at once.
  std::vector<SDL_GameController*> snapshot;
  std::vector<Detached> detached;

  // Written and read by the game thread's poll and pad reads only.
  KeyboardState keyboard;
  std::mutex keyboard_source_mutex;
  std::function<KeyboardState()> keyboard_source;

  std::mutex mouse_mutex;
  // Motion collects in accum as events arrive; a poll moves it to taken, which mouse_delta reads.
  float mouse_accum_x = 0, mouse_accum_y = 0;
  float mouse_taken_x = 0, mouse_taken_y = 0;
};

// Built on first use, so that no static initialiser elsewhere can reach it
// unbuilt; tests replace it whole (detail::reset_*).
Devices*& dev_slot() {
  static Devices* p = new Devices;
  return p;
}
Devices& dev() { return *dev_slot(); }

KeyboardState sdl_keyboard() {
  KeyboardState k;
  // SDL returns a pointer to its own live array, so the key states are not copied here; only the
  // length and the modifiers are fixed at the poll.
  k.keys = SDL_GetKeyboardState(&k.length);
  k.modifiers = static_cast<std::uint16_t>(SDL_GetModState());
  return k;
}

bool key_held(int scancode) {
  const KeyboardState& k = dev().keyboard;
  if (k.keys == nullptr || scancode < 0 || scancode >= k.length) return false;
  // Return with Alt held reads as not pressed, so the window mode shortcut does not also act as a
  // bound Return.
  if (is_alt_enter(scancode, k.modifiers)) return false;
  return k.keys[scancode] != 0;
}

// Gives the deflection in the code's direction from 0 to 1. Code 4 reads axis 3, so a raw 16384
// gives 0.5; code -4 flips that to -0.5, which clamps to 0. The code must not be 0, which would
// give axis -1; controller_axis rules that out.
float axis_of(SDL_GameController* c, int code) {
  const int axis = (code > 0 ? code : -code) - 1;
  float v = static_cast<float>(SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(axis))) *
            (1.0f / 32768.0f);
  if (code < 0) v = -v;
  return std::clamp(v, 0.0f, 1.0f);
}

std::string guid_of(SDL_GameController* c) { return controller_guid_text(c); }

}  // namespace

void poll_inputs() {
  auto& d = dev();
  std::function<KeyboardState()> source;
  {
    std::lock_guard lock(d.keyboard_source_mutex);
    // Copied out so that the source runs without the lock and may itself call set_keyboard_source
    // without a deadlock.
    source = d.keyboard_source;
  }
  d.keyboard = source ? source() : sdl_keyboard();
  {
    std::lock_guard lock(d.input_mutex);
    d.snapshot.clear();
    for (const auto& [id, state] : d.open)
      if (state.controller != nullptr) d.snapshot.push_back(state.controller);
  }
  {
    std::lock_guard lock(d.mouse_mutex);
    // Replaces the previous amount instead of adding to it, so motion that nobody read before this
    // poll is dropped.
    d.mouse_taken_x = d.mouse_accum_x;
    d.mouse_taken_y = d.mouse_accum_y;
    d.mouse_accum_x = 0;
    d.mouse_accum_y = 0;
  }
}

bool controller_button(int player, int button) {
  if (button < 0 || button > 20) return false;
  auto& d = dev();
  const auto b = static_cast<SDL_GameControllerButton>(button);
  // Held across the SDL calls, so that the handle cannot be closed while it is being read.
  std::lock_guard lock(d.input_mutex);
  if (is_single_player()) {
    for (SDL_GameController* c : d.snapshot)
      if (SDL_GameControllerGetButton(c, b) != 0) return true;
    return false;
  }
  SDL_GameController* c = detail::committed_controller(player);
  return c != nullptr && SDL_GameControllerGetButton(c, b) != 0;
}

float controller_axis(int player, int code) {
  if (code == 0 || code > 6 || code < -6) return 0.0f;
  auto& d = dev();
  float result = 0.0f;
  {
    std::lock_guard lock(d.input_mutex);
    if (is_single_player()) {
      // The strongest deflection wins and the pads are not summed: 0.3 on one and 0.7 on another
      // gives 0.7.
      for (SDL_GameController* c : d.snapshot) result = std::max(result, axis_of(c, code));
    } else if (SDL_GameController* c = detail::committed_controller(player)) {
      result = axis_of(c, code);
    }
  }
  return std::clamp(result, 0.0f, 1.0f);
}

bool is_alt_enter(int scancode, std::uint16_t modifiers) {
  return scancode == scancode_return && (modifiers & alt_modifiers) != 0;
}

bool is_input_pressed(int player, InputField binding) {
  switch (binding.type) {
    case static_cast<std::uint32_t>(InputType::Keyboard):
      return key_held(binding.id);
    case static_cast<std::uint32_t>(InputType::ControllerButton):
      return controller_button(player, binding.id);
    case static_cast<std::uint32_t>(InputType::ControllerAxis):
      // An axis counts as pressed from half deflection on, a raw value of 16384 in its direction.
      return controller_axis(player, binding.id) >= 0.5f;
    default:
      return false;
  }
}

// Adds up the bindings of one input and caps the sum at 1: two axes at 0.3 give 0.6, while a held
// key with an axis at 0.4 gives 1. Unknown binding types add nothing.
float input_value(int player, const InputField* bindings, std::size_t count) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    const InputField& f = bindings[i];
    switch (f.type) {
      case static_cast<std::uint32_t>(InputType::Keyboard):
        sum += key_held(f.id) ? 1.0f : 0.0f;
        break;
      case static_cast<std::uint32_t>(InputType::ControllerButton):
        sum += controller_button(player, f.id) ? 1.0f : 0.0f;
        break;
      case static_cast<std::uint32_t>(InputType::ControllerAxis):
        sum += controller_axis(player, f.id);
        break;
      default:
        break;
    }
  }
  return std::clamp(sum, 0.0f, 1.0f);
}

bool any_input_pressed(int player, const InputField* bindings, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (is_input_pressed(player, bindings[i])) return true;
  return false;
}

bool read_player_pad(int player, std::uint16_t& buttons, float& x, float& y) {
  // With a menu open the pad reads as idle, so input meant for the menu does not reach the game.
  if (is_menu_open()) {
    buttons = 0;
    x = 0.0f;
    y = 0.0f;
    return true;
  }
  int controller_profile_index;
  int keyboard_profile_index;
  if (is_single_player()) {
    controller_profile_index = default_controller_profile();
    keyboard_profile_index = default_keyboard_profile();
  } else {
    controller_profile_index = player_profile(player, Controller);
    keyboard_profile_index = player_profile(player, Keyboard);
  }

  // Bindings are copied out of the store once per read, so the UI thread can
  // rebind while the game thread evaluates a consistent set.
  InputField pad[game_input_count][2];
  InputField keys[game_input_count][2];
  // The arrays may be read only behind these flags: a negative index means no profile and skips
  // the copy that fills them.
  const bool has_pad = controller_profile_index >= 0 && copy_profile_bindings(controller_profile_index, pad);
  const bool has_keys = keyboard_profile_index >= 0 && copy_profile_bindings(keyboard_profile_index, keys);

  std::uint16_t mask = 0;
  for (int i = 0; i < game_input_count; ++i) {
    const std::uint16_t bit = n64_button_bit(i);
    // Inputs without a button bit add nothing to the mask; the stick directions are evaluated
    // separately below.
    if (bit == 0) continue;
    if ((has_pad && any_input_pressed(player, pad[i], 2)) || (has_keys && any_input_pressed(player, keys[i], 2)))
      mask |= bit;
  }

  float sx = 0.0f, sy = 0.0f;
  if (has_pad) {
    // Opposite directions cancel out, giving a signed value from -1 to 1.
    const float px = input_value(player, pad[X_AXIS_POS], 2) - input_value(player, pad[X_AXIS_NEG], 2);
    const float py = input_value(player, pad[Y_AXIS_POS], 2) - input_value(player, pad[Y_AXIS_NEG], 2);
    apply_joystick_deadzone(px, py, sx, sy);
  } else {
    apply_joystick_deadzone(0.0f, 0.0f, sx, sy);
  }
  // Keys are added after the dead zone, so it never weakens them. A stick at 0.5 against a key the
  // other way gives -0.5, and the clamp below limits the sum when both push the same way.
  if (has_keys) {
    sx += input_value(player, keys[X_AXIS_POS], 2) - input_value(player, keys[X_AXIS_NEG], 2);
    sy += input_value(player, keys[Y_AXIS_POS], 2) - input_value(player, keys[Y_AXIS_NEG], 2);
  }
  buttons = mask;
  x = std::clamp(sx, -1.0f, 1.0f);
  y = std::clamp(sy, -1.0f, 1.0f);
  return true;
}

// Works on each axis by itself and stretches the rest back to the full range, so there is no jump
// at the edge. At 20 %, 0.1 gives 0, 0.2 gives 0, 0.6 gives (0.6 - 0.2) / 0.8 = 0.5, and 1 stays
// 1.
void apply_joystick_deadzone(float x, float y, float& out_x, float& out_y) {
  const float d = static_cast<float>(detail::deadzone_percent()) / 100.0f;
  auto one = [d](float v) {
    if (d > std::abs(v)) return 0.0f;
    // A dead zone of 100 % or more leaves nothing to scale into.
    if (d >= 1.0f) return 0.0f;
    return v > 0.0f ? (v - d) / (1.0f - d) : (v + d) / (1.0f - d);
  };
  out_x = one(x);
  out_y = one(y);
}

// Repeated calls between two polls return the same motion, because reading does not use it up.
// Sensitivity is applied here: at 150 %, a motion of 10 becomes 15.
void mouse_delta(float& x, float& y) {
  const float s = static_cast<float>(detail::mouse_sensitivity_percent()) / 100.0f;
  auto& d = dev();
  std::lock_guard lock(d.mouse_mutex);
  x = d.mouse_taken_x * s;
  y = d.mouse_taken_y * s;
}

void add_mouse_motion(float dx, float dy) {
  auto& d = dev();
  std::lock_guard lock(d.mouse_mutex);
  d.mouse_accum_x += dx;
  d.mouse_accum_y += dy;
}

void add_open_controller(int instance_id, SDL_GameController* controller) {
  auto& d = dev();
  std::lock_guard lock(d.input_mutex);
  d.open[instance_id].controller = controller;
  // A null handle is still recorded under its id, but it has no GUID to match.
  if (controller == nullptr) return;

  // A controller that comes back takes over the slots of its unplugged
  // handle: same GUID, and among equal GUIDs the earliest-ranked player.
  const std::string guid = guid_of(controller);
  auto best = d.detached.end();
  long long best_rank = 0;
  for (auto it = d.detached.begin(); it != d.detached.end(); ++it) {
    if (it->guid != guid || it->controller == controller) continue;
    const long long rank = detail::slot_rank(it->controller);
    if (best == d.detached.end() || rank < best_rank) {
      best = it;
      best_rank = rank;
    }
  }
  if (best != d.detached.end()) {
    // Copied first, because the erase invalidates best. The slots must move to the new handle
    // before the old one is closed, or they would point at a closed controller.
    SDL_GameController* old_handle = best->controller;
    d.detached.erase(best);
    detail::reattach(old_handle, controller);
    SDL_GameControllerClose(old_handle);
  }
  detail::sweep_detached_locked();
}

void remove_open_controller(int instance_id) {
  auto& d = dev();
  std::lock_guard lock(d.input_mutex);
  auto it = d.open.find(instance_id);
  if (it == d.open.end()) return;
  SDL_GameController* c = it->second.controller;
  d.open.erase(it);
  if (c == nullptr) return;
  // Done now and not at the next poll, because the sweep below may close the handle while single
  // player reads would still use it.
  d.snapshot.erase(std::remove(d.snapshot.begin(), d.snapshot.end(), c), d.snapshot.end());
  for (const auto& [id, state] : d.open)
    if (state.controller == c) return;  // still open under another id
  // Every unplugged handle goes through the list; if no slot holds it, the sweep closes it
  // straight away.
  d.detached.push_back({c, guid_of(c)});
  detail::sweep_detached_locked();
}

// Null means either an unknown id or an id recorded without a handle.
SDL_GameController* controller_from_instance_id(int instance_id) {
  auto& d = dev();
  std::lock_guard lock(d.input_mutex);
  auto it = d.open.find(instance_id);
  return it == d.open.end() ? nullptr : it->second.controller;
}

bool is_menu_open() { return detail::ui_input_captured(); }

bool is_capturing_input() { return pending_assignment_short() || is_scanning_binding(); }

bool is_key_held(int scancode) { return key_held(scancode); }
std::uint16_t keyboard_modifiers() { return dev().keyboard.modifiers; }

// An empty function brings back the SDL keyboard. The change shows from the next poll.
void set_keyboard_source(std::function<KeyboardState()> source) {
  auto& d = dev();
  std::lock_guard lock(d.keyboard_source_mutex);
  d.keyboard_source = std::move(source);
}

namespace detail {

std::mutex& input_mutex() { return dev().input_mutex; }

// The caller must already hold the input mutex. It is not taken here because add_open_controller
// and remove_open_controller call this with it locked, and locking it twice would deadlock.
void sweep_detached_locked() {
  auto& d = dev();
  for (auto it = d.detached.begin(); it != d.detached.end();) {
    if (!slot_holds(it->controller)) {
      SDL_GameControllerClose(it->controller);
      it = d.detached.erase(it);
    } else {
      ++it;
    }
  }
}

void rumble_player(int player, bool single_player, std::uint16_t amplitude) {
  auto& d = dev();
  std::lock_guard lock(d.input_mutex);
  auto drive = [&](SDL_GameController* c) {
    SDL_Joystick* j = SDL_GameControllerGetJoystick(c);
    if (j == nullptr) return;
    // Only a handle still listed as open is driven; an unplugged one that a slot holds is not in
    // the map and is skipped.
    auto it = d.open.find(SDL_JoystickInstanceID(j));
    if (it == d.open.end() || it->second.controller != c || it->second.rumble_unsupported) return;
    // The long duration keeps a running motor going until the next step.
    if (SDL_JoystickRumble(j, 0, amplitude, 1'000'000) != 0) it->second.rumble_unsupported = true;
  };
  if (single_player) {
    for (SDL_GameController* c : d.snapshot) drive(c);
  } else if (SDL_GameController* c = committed_controller(player)) {
    drive(c);
  }
}

void reset_devices() {
  // Tests only. Handles still held (open or unplugged) are closed.
  Devices* old = dev_slot();
  // Nothing else may be using the old state at this point, since it is deleted below along with
  // its mutexes.
  dev_slot() = new Devices;
  std::vector<SDL_GameController*> handles;
  for (const auto& [id, state] : old->open)
    if (state.controller != nullptr) handles.push_back(state.controller);
  for (const auto& det : old->detached) handles.push_back(det.controller);
  // A handle can be listed under several ids; sorting brings equal ones together so that unique
  // leaves one of each and none is closed twice.
  std::sort(handles.begin(), handles.end());
  handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
  for (SDL_GameController* c : handles) SDL_GameControllerClose(c);
  delete old;
}

}  // namespace detail
}  // namespace controls
