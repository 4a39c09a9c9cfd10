#pragma once
// The program's launcher: what it puts into the generic launcher page (the
// animated art, the options list) and what it does on every launcher frame
// (the art's motion, the netplay modal's work, the start-up requests that
// need the UI, the Add to Steam result). Present thread, launcher context
// open; launcher_update also runs with no page on the main thread while the
// renderer's frame does not run the UI.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "ui/launcher.h"

void launcher_init(ui::LauncherMenu* menu);
void launcher_update(ui::LauncherMenu* menu);
void reset_launcher_for_tests();

namespace zvk::launcher {
void build_art(ui::LauncherMenu* menu);
void animate_art();

// Set by main before the UI starts: the command line asked for netplay.
void set_netplay_requested(bool requested);
// Whether the launcher starts the game by itself on its first frames
// (--boot, or KORVANE_AUTOSTART) instead of waiting for the player.
bool starts_game_by_itself();

// The art the program carries, as encoded files; empty entries register
// nothing (the layer then shows an empty picture).
struct ArtPictures {
  std::span<const std::uint8_t> back_jpeg, front_png, shade_png, logo_png;
  std::span<const std::uint8_t> icon_png;  // the window's icon, not the launcher's
};
void set_art_pictures(ArtPictures pictures);
// The pictures built into the program: the back a 2560 x 1080 JPEG, the
// front (2560 x 1080), the shade (320 x 180) and the logo (913 x 528) PNGs
// with alpha, and the program icon (a 256 x 256 PNG with alpha).
ArtPictures built_in_art();

// The generated layers, RGBA8 rows from the top.
std::vector<std::uint8_t> scanlines_picture();  // 1 x 1080
std::vector<std::uint8_t> grain_picture();      // 960 x 540

// The art's elements, for tests.
struct ArtLayers {
  ui::Element* back = nullptr;
  ui::Element* front = nullptr;
  ui::Element* grain = nullptr;
  ui::Element* logo = nullptr;
};
ArtLayers art_layers();
// Tests: the window's raise request.
void set_raise_window_for_tests(std::function<void()> raise);
}  // namespace zvk::launcher

namespace zvk::presets {
// "Preset: Modern" or "Preset: Classic"; choosing it switches the preset.
void add_launcher_option(ui::GameOptionsMenu* menu);
}

// The netplay modal's entries the launcher calls.
namespace zvk::online_menu {
void open(const std::string& game_id);
void open_and_host(const std::string& game_id);
void open_and_join(const std::string& game_id, const std::string& code);
void update();
void enter_netplay_mode();
}  // namespace zvk::online_menu
