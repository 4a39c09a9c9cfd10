#pragma once
// The settings tab registry: one options store per settings section, the
// tabs that start-up registers before the UI exists (in the modal's order),
// and the per-option extras that the options pages use (change predicates,
// action buttons, controls-page entries, the F2 tab).
//
// This part draws nothing: the settings modal turns the pending tabs into its
// own when the UI starts and installs itself here, so start-up code and the
// getters need no UI. The stock tabs (general, graphics, sound) define their
// standard options here so that the settings files are complete before the
// menus exist.
//
// Threads: tabs are created and finalize() runs on the main thread during
// start-up, before any other thread reads the registry; afterwards the
// registry itself never changes, so lookups need no lock. A store is changed
// from several threads (the page, the renderer bridge, the window toggle), so
// every change goes through the store's own lock, one call at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/config/config.h"

namespace ui {
class Element;
struct ContextId;
enum class TabCloseContext : std::uint32_t;
}  // namespace ui

namespace ui::config {
using runtime::config::Config;

// Builds a tab's page in the given context under the given parent.
using ContentsBuilder = std::function<void(const ContextId&, Element*)>;
using CanClose = std::function<bool(TabCloseContext)>;
using OnClose = std::function<void(TabCloseContext)>;

struct PendingTab {
  std::string name;
  std::string id;
  ContentsBuilder contents;
  CanClose can_close;
  OnClose on_close;
  bool disabled = false;
  // A section's own tab: the modal gives it the options page and the leave
  // rules of its store when it is built.
  bool config_tab = false;
};

// Appends a tab for the modal; a second tab with an id is appended too.
void add_tab(std::string name, std::string id, ContentsBuilder contents, CanClose can_close = {},
             OnClose on_close = {});
const std::vector<PendingTab>& pending_tabs();
// Before the modal exists these mark pending tabs (set_tab_enabled) or fail
// (select_tab, and set_tab_enabled for an id no pending tab has); afterwards
// the modal acts, ignoring ids it does not know.
void set_tab_enabled(std::string_view id, bool enabled);
void select_tab(std::string_view id);
std::string current_tab_id();
bool configs_loaded();

// What the settings modal does once it exists; installed by init_modal.
struct ModalBridge {
  std::function<void(std::string_view, bool)> set_tab_enabled;
  std::function<void(std::string_view)> select_tab;
  std::function<std::string()> current_tab_id;
};
void install_modal_bridge(ModalBridge bridge);
bool modal_installed();

struct GeneralTabOptions {
  bool has_rumble_strength = true;
  bool has_gyro_sensitivity = false;
  bool has_mouse_sensitivity = true;
};

// Refuses an id that a section already has: both would write one file.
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
// The caller passes the device's highest MSAA level (0 none, 1 two samples,
// 2 four, 3 eight); nothing here enables a value again.
void update_msaa_availability(bool sample_positions_supported, int max_msaa_level);
// Both framerate descriptions, replaced in place on a shown page.
void update_framerate_description(std::uint32_t hz);
// Windowed <-> fullscreen at once, without writing the file.
void toggle_window_mode();
std::string framerate_description(std::uint32_t hz);

// The page builders of the controls and mods tabs; until those pages exist
// the tabs show an empty page.
void set_controls_page_builder(ContentsBuilder builder);
void set_mods_page_builder(ContentsBuilder builder);
void create_controls_tab(std::string title);
Config& create_sound_tab(std::string title);
Config& get_sound_config();
double main_volume();
void create_mods_tab(std::string title);

struct OptionActionButton {
  std::string text;
  std::function<void()> action;
};
// Keyed by option id alone, whatever section the option belongs to; a second
// registration replaces the first.
void add_option_action_button(std::string option_id, std::string text, std::function<void()> action);
const OptionActionButton* find_option_action_button(std::string_view option_id);
// A polled predicate: the options page disables the option exactly while it
// answers true.
void set_option_change_callback(std::string option_id, std::function<bool()> predicate);
bool query_option_change_callback(std::string_view option_id, bool& disabled);
struct ControlsPageOption {
  std::string config_id;
  std::string option_id;
  int player_index;  // -1: every player
};
void add_controls_page_option(std::string config_id, std::string option_id, int player_index);
const std::vector<ControlsPageOption>& controls_page_options();
void set_hotkey_tab(std::string tab_id);
const std::string& hotkey_tab();

// Loads every registered config from its file, in registration order, then
// "controls.json"; a second call throws.
void finalize();

// A fresh, empty registry (tests).
void reset_for_tests();
// Changes whenever reset_for_tests replaces the registry, so that a reader
// keeping LiveValue handles into its stores can tell they are gone. Inline:
// the game's option reads ask it on every read.
extern std::atomic<std::uint64_t> registry_generation_count;
inline std::uint64_t registry_generation() noexcept {
  return registry_generation_count.load(std::memory_order_acquire);
}
}  // namespace ui::config
