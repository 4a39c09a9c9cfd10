#pragma once
// What the game side reads of the program's options. Each getter gives a
// fixed value until start-up has defined its section's options, and during a
// netplay session the host's value for the settings every machine must share.
// Callable from any thread; the store keeps reads whole.
#include <array>
#include <cstdint>

namespace zvk::config {
struct SwitchRow {
  const char* section;
  const char* option;
};
// Row order is fixed: translated code, netplay's flags word and the frame
// hooks address the switches by index.
extern const std::array<SwitchRow, 17> option_switch_table;

struct CrosshairSettings {
  std::uint32_t style = 0;  // 0: the game's own, 8: the custom picture
  std::uint32_t color = 0;
  float size = 1.0f;
  float opacity = 1.0f;
};

bool option_enabled(int index);
std::uint32_t screen_filter();
bool screen_filter_menus_only();
std::uint32_t bloom();
bool high_frame_rate();
float field_of_view();
bool weapon_reverb_enabled();
float weapon_reverb_amount();
float custom_music_volume();
std::uint32_t weapon_rule();
void crosshair_settings(CrosshairSettings& out);
bool invert_mouse_y();
double mouse_sensitivity();  // percent; 0 turns mouse aiming off
float stick_sensitivity();
bool look_spring_override(unsigned player);
bool menu_cursor_enabled();
std::uint32_t accessory(unsigned port);
bool local_multiplayer();
}  // namespace zvk::config

namespace zvk::hooks {
// Called directly by translated code with a constant index; 0 or 1.
std::int32_t switch_option(std::int32_t index);
}  // namespace zvk::hooks
