/*
 * Holds a replaceable set of callbacks and lets the rest of the library query them through small
 * getters. set_services swaps in a new immutable set under the mutex. Each getter takes a shared
 * pointer to the current set and calls one callback through ask, which gives a fallback if the
 * callback is empty or throws a standard exception.
 */
#include "controls/services.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>

#include "internal.h"

namespace controls {
namespace {
struct ServiceState {
  std::mutex mutex;
  std::shared_ptr<const Services> current = std::make_shared<Services>();
};
ServiceState& state() {
  static ServiceState s;
  return s;
}

// The settings getters throw while the general configuration does not exist
// yet; a pad read or rumble step on a game thread must not end on that.
template <typename T>
T ask(const std::function<T()>& f, T fallback) {
  if (!f) return fallback;
  try {
    return f();
  } catch (const std::exception&) {
    return fallback;
  }
}
}  // namespace

void set_services(Services services) {
  auto fresh = std::make_shared<const Services>(std::move(services));
  std::lock_guard lock(state().mutex);
  state().current = std::move(fresh);
}

namespace detail {
Services services() {
  std::lock_guard lock(state().mutex);
  return *state().current;
}

std::shared_ptr<const Services> current_services() {
  std::lock_guard lock(state().mutex);
  return state().current;
}
namespace {
std::shared_ptr<const Services> current() { return current_services(); }
}  // namespace

// The temporary shared pointer lives to the end of the statement, so the callback stays alive if
// set_services runs meanwhile, and it is called with the mutex released.
bool ui_input_captured() { return ask<bool>(current()->is_input_captured, false); }
double deadzone_percent() { return ask<double>(current()->joystick_deadzone, 0.0); }
double mouse_sensitivity_percent() { return ask<double>(current()->mouse_sensitivity, 100.0); }
bool rumble_option_present() { return ask<bool>(current()->has_rumble_strength_option, false); }
double rumble_percent() { return ask<double>(current()->rumble_strength, 0.0); }
bool mouse_sensitivity_option_present() { return ask<bool>(current()->has_mouse_sensitivity_option, false); }
// Without an answer the mouse counts as active, unlike the other flags, which fall back to false.
bool ui_mouse_active() { return ask<bool>(current()->is_mouse_active, true); }
bool inspector_shown() { return ask<bool>(current()->is_inspector_shown, false); }

void reset_services() { set_services({}); }
}  // namespace detail
}  // namespace controls
