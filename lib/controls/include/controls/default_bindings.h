#pragma once
// Default binding lists per device kind. The embedding program may replace
// them during start-up; the first read freezes them for the rest of the run.
#include <vector>

#include "controls/game_input.h"

namespace controls {

// Device 1 reads the keyboard defaults, 0 the controller defaults, anything
// else a shared empty list. Every call freezes the defaults first.
const std::vector<InputField>& default_mapping(int device, int input);

// Both throw std::runtime_error once the defaults are frozen.
void set_default_controller_mapping(int input, std::vector<InputField> bindings);
void set_default_keyboard_mapping(int input, std::vector<InputField> bindings);

}  // namespace controls
