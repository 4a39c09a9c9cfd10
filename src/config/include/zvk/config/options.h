#pragma once
// The program's own options in the settings sections: definitions, rules,
// checks and callbacks, added during start-up on the main thread.
#include <atomic>
#include <string>
#include <vector>

#include "runtime/config/config.h"

namespace zvk::config {
using runtime::config::Config;
using runtime::config::EnumChoice;

extern const std::vector<EnumChoice> screen_filter_choices;
extern const std::vector<EnumChoice> bloom_choices;
extern const std::vector<EnumChoice> crosshair_style_choices;
extern const std::vector<EnumChoice> crosshair_color_choices;
extern const std::vector<EnumChoice> weapon_rule_choices;
extern const std::vector<EnumChoice> accessory_choices;

extern const std::string local_multiplayer_id;
extern const std::string stick_sensitivity_id;
extern const std::string look_spring_override_id;
extern const std::string player_assignment_id;
// "look_spring_override" for player 0, "look_spring_override_p2".. for 1-3.
std::string look_spring_option_id(unsigned player);

// Set once, as the first step of the matching add function. The getters read
// fixed values while they are false, so the game side never asks for an
// option that does not exist yet.
extern std::atomic<bool> graphics_options_added;
extern std::atomic<bool> extra_tabs_added;
extern std::atomic<bool> general_options_added;

void add_field_of_view_option(Config& graphics);
void add_bloom_option(Config& graphics);
void add_graphics_options(Config& graphics);
void add_extra_tabs();
void add_general_options(Config& general);

// After an assignment was committed: keep it in the general file at once.
void save_player_assignment();
// True when nothing is left to restore (called each launcher frame until then).
bool load_player_assignment();

// True while a netplay session's shared settings are in force.
bool session_lock();

// The readiness flags back to false (tests).
void reset_for_tests();
}  // namespace zvk::config
