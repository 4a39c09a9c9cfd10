#include "controls/event_pump.h"

#include <SDL_gamecontroller.h>
#include <SDL_mouse.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "controls/binding_scan.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "internal.h"
#include "runtime/game_start.h"
#include "runtime/run_state.h"

namespace controls {
namespace {
constexpr int scancode_return = 40, scancode_escape = 41, scancode_f11 = 68;
constexpr std::uint16_t alt_modifiers = KMOD_LALT | KMOD_RALT;
constexpr int dpad_first = SDL_CONTROLLER_BUTTON_DPAD_UP, dpad_last = SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
// Pushing an axis this far binds it; the menus learn of it through this
// event type (its code is the SDL axis).
constexpr Uint32 axis_bound_event = 0x8000;

struct Pump {
  bool stopped = false;
  bool mod_menu_queued = false;
  std::vector<std::filesystem::path> dropped;
};
Pump& pump() {
  static Pump p;
  return p;
}

// The menu inputs cannot be bound to a stick direction or the D-pad: those
// move through the menus.
bool menu_navigation_input(int input) { return input == TOGGLE_MENU || input == ACCEPT_MENU || input == APPLY_MENU; }

void queue_for_ui(const SDL_Event& event) {
  const auto ui = detail::current_services();
  if (ui->queue_event) ui->queue_event(event);
}

template <typename... Args>
void call(std::function<void(Args...)> Services::*entry, Args... args) {
  const auto ui = detail::current_services();
  if (const auto& f = (*ui).*entry) f(args...);
}

void key_down(const SDL_KeyboardEvent& key, const SDL_Event& event) {
  const int scancode = key.keysym.scancode;
  const bool alt_enter = is_alt_enter(scancode, key.keysym.mod);
  const ScanState scan = scan_state();
  // A held key acts once: its repeats never flip the window mode again nor
  // bind (a held Return would bind itself to the slot it opened). The menus
  // hear them, to move through a list or type into a field.
  if (key.repeat != 0) {
    if (is_menu_open() && !scan.scanning && !alt_enter) forward_event_to_ui(event);
    return;
  }
  if (scancode == scancode_f11 || alt_enter) call(&Services::toggle_window_mode);
  if (scan.scanning) {
    if (scancode == scancode_escape) {
      stop_binding_scan();
    } else if (scan.device == Keyboard) {
      detail::finish_scan(scan, {InputType::Keyboard, scancode});
    }
    return;
  }
  if (!alt_enter) forward_event_to_ui(event);
}

void axis_motion(const SDL_ControllerAxisEvent& axis, const SDL_Event& event) {
  const ScanState scan = scan_state();
  if (!detail::scan_accepts(scan, axis.which)) {
    forward_event_to_ui(event);
    return;
  }
  if (menu_navigation_input(scan.input)) return;
  const float v = static_cast<float>(axis.value) * (1.0f / 32768.0f);
  if (v <= 0.5f && v >= -0.5f) return;
  SDL_Event bound{};
  bound.type = axis_bound_event;
  bound.user.code = axis.axis;
  queue_for_ui(bound);
  const int id = axis.axis + 1;
  detail::finish_scan(scan, {InputType::ControllerAxis, v > 0.5f ? id : -id});
}

// The scan's cancel button is whatever the scanning player's controller
// profile binds to Toggle Menu.
bool is_toggle_menu_button(const ScanState& scan, int button) {
  const int profile = is_single_player() ? default_controller_profile() : player_profile(scan.player, Controller);
  if (profile < 0) return false;
  for (int slot = 0; slot < 2; ++slot) {
    const InputField b = profile_binding(profile, TOGGLE_MENU, slot);
    if (b.type == static_cast<std::uint32_t>(InputType::ControllerButton) && b.id == button) return true;
  }
  return false;
}

void button_down(const SDL_ControllerButtonEvent& press, const SDL_Event& event) {
  const ScanState scan = scan_state();
  if (!detail::scan_accepts(scan, press.which)) {
    forward_event_to_ui(event);
    return;
  }
  if (is_toggle_menu_button(scan, press.button)) {
    stop_binding_scan();
    return;
  }
  if (menu_navigation_input(scan.input) && press.button >= dpad_first && press.button <= dpad_last) return;
  detail::finish_scan(scan, {InputType::ControllerButton, press.button});
}

void controller_added(int device_index) {
  SDL_GameController* c = SDL_GameControllerOpen(device_index);
  std::printf("Controller added: %d\n", device_index);
  // A pad that did not open is no controller: nothing to know it by again.
  if (c == nullptr) return;
  SDL_Joystick* j = SDL_GameControllerGetJoystick(c);
  const int instance_id = SDL_JoystickInstanceID(j);
  const char* path = SDL_JoystickPath(j);
  std::printf("  Instance ID: %d\n", instance_id);
  std::printf("  Path: %s\n", path != nullptr ? path : "(null)");
  add_open_controller(instance_id, c);
  const ControllerIdentity identity = controller_identity(c);
  if (find_controller_entry(identity) != -1) return;
  if (is_single_player()) {
    add_unprofiled_controller(identity);
  } else {
    remember_controller_profile(identity, get_or_create_controller_profile(identity));
  }
}

int handle(SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      if (!runtime::game_started()) {
        runtime::request_exit();
        return 1;
      }
      // The mouse first: turning to it later would take the prompt's focus
      // away again, and the player answers by key as often as by pointer.
      call(&Services::switch_to_mouse_input);
      call(&Services::open_quit_game_prompt);
      break;
    case SDL_KEYDOWN: key_down(event.key, event); break;
    case SDL_MOUSEMOTION:
      if (!is_menu_open()) add_mouse_motion(static_cast<float>(event.motion.xrel), static_cast<float>(event.motion.yrel));
      forward_event_to_ui(event);
      break;
    case SDL_CONTROLLERAXISMOTION: axis_motion(event.caxis, event); break;
    case SDL_CONTROLLERBUTTONDOWN: button_down(event.cbutton, event); break;
    case SDL_CONTROLLERBUTTONUP: queue_for_ui(event); break;
    case SDL_CONTROLLERDEVICEADDED: controller_added(event.cdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED:
      std::printf("Controller removed: %d\n", event.cdevice.which);
      remove_open_controller(event.cdevice.which);
      break;
    case SDL_CONTROLLERSENSORUPDATE: break;
    case SDL_DROPBEGIN: pump().dropped.clear(); break;
    case SDL_DROPFILE:
      if (event.drop.file != nullptr) {
        pump().dropped.push_back(std::filesystem::u8path(event.drop.file));
        SDL_free(event.drop.file);
        event.drop.file = nullptr;
      }
      break;
    case SDL_DROPCOMPLETE: call<const std::vector<std::filesystem::path>&>(&Services::drop_files, pump().dropped); break;
    case SDL_KEYMAPCHANGED:
      // A layout switched while the caps show: they follow at once.
      key_caps_changed();
      forward_event_to_ui(event);
      break;
    default: forward_event_to_ui(event); break;
  }
  handle_assignment_event(event);
  return 0;
}
}  // namespace

void forward_event_to_ui(const SDL_Event& event) {
  if (is_capturing_input() || scan_just_finished()) return;
  queue_for_ui(event);
}

MouseMode mouse_mode() {
  MouseMode m;
  // A sensitivity that is no number is not 0: NaN compares unequal.
  // The renderer's inspector over the game takes the pointer as a menu
  // does: held for aiming, it would stay hidden and unmoving under the
  // inspector's windows.
  const bool inspector = detail::inspector_shown();
  m.relative = detail::mouse_sensitivity_option_present() && detail::mouse_sensitivity_percent() != 0.0 &&
               !is_menu_open() && !inspector && runtime::game_started();
  m.show_cursor = !m.relative && (inspector || detail::ui_mouse_active());
  return m;
}

namespace detail {
void reset_pump() { pump() = Pump{}; }
}  // namespace detail
}  // namespace controls

int sdl_event_handler(void*, SDL_Event* event) { return event != nullptr ? controls::handle(*event) : 0; }

void sdl_event_pump() {
  auto& p = controls::pump();
  SDL_Event event;
  while (!p.stopped && SDL_PollEvent(&event) == 1) {
    // The window system's own events are for the watch that asked for them
    // (the window's end), already seen as they were queued; the cursor
    // update below would cost a display request for each.
    if (event.type == SDL_SYSWMEVENT) continue;
    p.stopped = sdl_event_handler(nullptr, &event) != 0;
    const controls::MouseMode mode = controls::mouse_mode();
    SDL_ShowCursor(mode.show_cursor ? SDL_ENABLE : SDL_DISABLE);
    SDL_SetRelativeMouseMode(mode.relative ? SDL_TRUE : SDL_FALSE);
  }
  // A menu opened by a key gives the pointer back at once, not at the next
  // event: that next event may be the motion onto the menu, which relative
  // mode would take as a nudge, leaving the first click where the pointer
  // was held.
  if (!p.stopped) {
    const controls::MouseMode mode = controls::mouse_mode();
    if ((SDL_GetRelativeMouseMode() == SDL_TRUE) != mode.relative) {
      SDL_ShowCursor(mode.show_cursor ? SDL_ENABLE : SDL_DISABLE);
      SDL_SetRelativeMouseMode(mode.relative ? SDL_TRUE : SDL_FALSE);
    }
  }
  controls::clear_scan_finished();
  if (!p.mod_menu_queued && runtime::game_started()) {
    p.mod_menu_queued = true;
    controls::call(&controls::Services::queue_mod_menu_update);
  }
}
