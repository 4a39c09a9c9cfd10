#include "zvk/config/getters.h"

#include <algorithm>

#include "ui/config/tabs.h"
#include "zvk/config/neighbours.h"
#include "zvk/config/options.h"

namespace zvk::config {
const std::array<SwitchRow, 17> option_switch_table{{
    {"graphics", "no_menu_scanlines"},
    {"unlocks", "all_trials"},
    {"unlocks", "all_characters"},
    {"unlocks", "all_weapons"},
    {"cheats", "unlimited_ammo"},
    {"unlocks", "extra_modes"},
    {"unlocks", "all_skins"},
    {"cheats", "infinite_health"},
    {"cheats", "moon_jump"},
    {"cheats", "rapid_fire"},
    {"cheats", "infinite_time"},
    {"enhancements", "bot_match_medals"},
    {"sound", "custom_music"},
    {"sound", "custom_music_keep_song"},
    {"sound", "randomize_game_music"},
    {"enhancements", "idle_demo"},
    {"cheats", "rapid_fire_semi_auto"},
}};

namespace {
// The store keeps every value in its option's kind, so the alternative read
// here always matches the definition.
Config& section(const char* id) { return ui::config::get_config_by_id(id); }
bool read_bool(const char* sec, std::string_view id) { return std::get<bool>(section(sec).value_of(id)); }
double read_number(const char* sec, std::string_view id) { return std::get<double>(section(sec).value_of(id)); }
std::uint32_t read_enum(const char* sec, std::string_view id) {
  return std::get<std::uint32_t>(section(sec).value_of(id));
}
const SharedSettingsWords* shared() { return session().active_settings(); }
}  // namespace

bool option_enabled(int index) {
  if (!extra_tabs_added || index < 0 || index >= static_cast<int>(option_switch_table.size())) return false;
  if (const SharedSettingsWords* s = shared()) return index == 0 || (s->flags >> index & 1u) != 0;
  const SwitchRow& row = option_switch_table[static_cast<std::size_t>(index)];
  return read_bool(row.section, row.option);
}

std::uint32_t screen_filter() { return graphics_options_added ? read_enum("graphics", "screen_filter") : 0; }
bool screen_filter_menus_only() {
  return graphics_options_added && read_bool("graphics", "screen_filter_menus_only");
}
std::uint32_t bloom() { return graphics_options_added ? read_enum("graphics", "bloom") : 0; }

bool high_frame_rate() {
  if (!graphics_options_added || game().deterministic_time_enabled()) return false;
  const std::uint32_t rr = read_enum("graphics", "rr_option");
  if (rr == 2) return read_number("graphics", "rr_manual_value") >= 60.0;
  return rr == 1;
}

float field_of_view() {
  if (!graphics_options_added) return 90.0f;
  if (const SharedSettingsWords* s = shared()) return s->field_of_view;
  return static_cast<float>(read_number("graphics", "field_of_view"));
}

bool weapon_reverb_enabled() {
  if (!extra_tabs_added || shared()) return false;
  return read_bool("sound", "weapon_reverb");
}

float weapon_reverb_amount() {
  if (!extra_tabs_added || shared()) return 0.0f;
  return static_cast<float>(read_number("sound", "weapon_reverb_amount") / 100.0);
}

float custom_music_volume() {
  if (!extra_tabs_added) return 0.6f;
  return static_cast<float>(read_number("sound", "custom_music_volume") / 100.0);
}

std::uint32_t weapon_rule() {
  if (const SharedSettingsWords* s = shared()) return s->weapon_rule;
  return extra_tabs_added ? read_enum("enhancements", "weapon_rule") : 0;
}

void crosshair_settings(CrosshairSettings& out) {
  if (!extra_tabs_added) {
    out = CrosshairSettings{};
    return;
  }
  // In a session every player sees the game's own crosshair.
  out.style = shared() ? 0 : read_enum("enhancements", "crosshair_style");
  out.color = read_enum("enhancements", "crosshair_color");
  out.size = static_cast<float>(read_number("enhancements", "crosshair_size") / 100.0);
  out.opacity = static_cast<float>(read_number("enhancements", "crosshair_opacity") / 100.0);
}

bool invert_mouse_y() { return general_options_added && read_bool("general", "invert_mouse_y"); }

double mouse_sensitivity() {
  if (!general_options_added || !section("general").has_option("mouse_sensitivity")) return 50.0;
  return read_number("general", "mouse_sensitivity");
}

float stick_sensitivity() {
  if (!general_options_added) return 1.0f;
  double x = read_number("general", stick_sensitivity_id);
  x = x > 300 ? 300 : std::max(50.0, x);
  return static_cast<float>(x) / 100.0f;
}

bool look_spring_override(unsigned player) {
  if (player > 3) return false;
  if (const SharedSettingsWords* s = shared()) return (s->look_spring >> player & 1u) != 0;
  if (!general_options_added) return false;
  static const std::array<std::string, 4> ids{look_spring_option_id(0), look_spring_option_id(1),
                                              look_spring_option_id(2), look_spring_option_id(3)};
  return read_bool("general", ids[player]);
}

bool menu_cursor_enabled() { return !general_options_added || read_bool("general", "menu_cursor"); }

std::uint32_t accessory(unsigned port) {
  if (session().is_active()) return session().has_session_pak(static_cast<int>(port)) ? 0 : 2;
  if (!general_options_added) return 2;
  return read_enum("general", port == 0 ? "p1_accessory" : "other_accessory");
}

bool local_multiplayer() { return general_options_added && read_bool("general", local_multiplayer_id); }
}  // namespace zvk::config

namespace zvk::hooks {
std::int32_t switch_option(std::int32_t index) { return zvk::config::option_enabled(index) ? 1 : 0; }
}  // namespace zvk::hooks
