#pragma once
// The settings tab registry: one options store per tab, in the order the tabs
// were created, and the per-option extras that the options pages use (disable
// checks, action buttons, controls-page entries, the F2 tab).
//
// This is the registry without any drawing: the menus build their pages on
// top of it. The stock tabs (general, graphics, sound) define their standard
// options here so that the settings files are complete before the menus exist.
//
// Threads: tabs are created and finalize() runs on the main thread during
// start-up, before any other thread reads the registry; afterwards the
// registry itself never changes, so lookups need no lock (the stores inside
// have their own).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/config/config.h"

namespace ui::config {
using runtime::config::Config;

struct GeneralTabOptions {
  bool has_rumble_strength = true;
  bool has_gyro_sensitivity = false;
  bool has_mouse_sensitivity = true;
};

Config& create_config_tab(std::string display_name, std::string id, bool requires_confirmation);
Config& get_config_by_id(std::string_view id);  // throws std::runtime_error when there is none
Config* find_config_by_id(std::string_view id) noexcept;
std::vector<Config*> registered_configs();

Config& create_general_tab(GeneralTabOptions options, std::string name);
Config& get_general_config();
bool has_rumble_strength_option();
bool has_mouse_sensitivity_option();
double rumble_strength();
double mouse_sensitivity();
double joystick_deadzone();
bool background_input_enabled();
bool debug_mode_enabled();

void set_extra_options_after_aspect_ratio(std::function<void(Config&)> adder);
void set_extra_options_after_msaa(std::function<void(Config&)> adder);
Config& create_graphics_tab(std::string title);
Config& get_graphics_config();
// The renderer's view of the graphics section, field by field as the
// runtime's graphics settings record holds it.
struct GraphicsValues {
  bool developer_mode = false;
  std::int32_t res_option = 0, wm_option = 0, hr_option = 0, api_option = 0, ar_option = 0, msaa_option = 0,
               rr_option = 0, hpfb_option = 0, rr_manual_value = 0, ds_option = 0;
  bool operator==(const GraphicsValues&) const = default;
};
GraphicsValues read_graphics_values();
// Where apply_graphics_config hands the values (the runtime's graphics
// settings update, once it is linked in).
void set_graphics_values_sink(std::function<void(const GraphicsValues&)> sink);
void apply_graphics_config();
void refresh_graphics_config();
void update_msaa_availability(bool sample_positions_supported, int max_msaa_level);
std::string framerate_description(std::uint32_t hz);

void create_controls_tab(std::string title);
Config& create_sound_tab(std::string title);
Config& get_sound_config();
double main_volume();
void create_mods_tab(std::string title);

void add_option_action_button(std::string option_id, std::string text, std::function<void()> action);
void set_option_disabled_check(std::string option_id, std::function<bool()> check);
// Runs every disable check once against its option's config, as an open
// options page does on each UI frame.
void run_disabled_checks();
struct ControlsPageOption {
  std::string config_id;
  std::string option_id;
  int player_index;  // -1: every player
};
void add_controls_page_option(std::string config_id, std::string option_id, int player_index);
const std::vector<ControlsPageOption>& controls_page_options();
void set_hotkey_tab(std::string tab_id);
const std::string& hotkey_tab();
struct ActionButton {
  std::string option_id;
  std::string text;
  std::function<void()> action;
};
const std::vector<ActionButton>& action_buttons();

// Loads every registered config from its file, in registration order; a
// second call throws.
void finalize();

// A fresh, empty registry (tests).
void reset_for_tests();
}  // namespace ui::config
