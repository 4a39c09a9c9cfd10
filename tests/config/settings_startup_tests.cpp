/*
 * Checks what a program start leaves in the settings store, in the files and in the values sent to
 * the renderer, for a first run, a later run and a run over damaged files. The other tests switch
 * between the Modern and Classic presets and fit the multisampling choice to what the device
 * reports. Each case builds its own World, writes any files it needs and then calls load_settings,
 * which must come after the files to read them. Device limits are reported after the load, as the
 * store has to cope with not knowing them yet.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "settings_fixture.h"

using namespace settings_fixture;

TEST(SettingsStartup, FirstRunWritesDefaultsThenModernPreset) {
  World w;
  zvk::config::load_settings();
  EXPECT_TRUE(zvk::presets::is_first_run());
  for (const char* section : {"general", "graphics", "sound", "enhancements", "unlocks", "cheats"}) {
    SCOPED_TRACE(section);
    expect_golden(kit::read_file(w.folder / (std::string(section) + ".json")), std::string(section) + ".json");
  }
  EXPECT_EQ(zvk::presets::launcher_title(), "Preset: Modern");
  // The loaded values reached the renderer's view, and so did the preset.
  ASSERT_FALSE(w.sent.empty());
  // Between the defaults and the preset five values differ: the second goes from 2 to 1, the
  // fourth from 1 to 2, the sixth from 0 to 1, the seventh from 1 to 2 and the last from 0 to 4.
  // How many sets are sent in between is left open.
  EXPECT_EQ(w.sent.front(), (ui::config::GraphicsValues{false, 2, 0, 1, 0, 0, 1, 1, 2, 60, 0}));
  EXPECT_EQ(w.sent.back(), (ui::config::GraphicsValues{false, 1, 0, 2, 0, 1, 2, 1, 2, 60, 4}));
}

TEST(SettingsStartup, LaterStartKeepsTheFiles) {
  World w;
  // Choices are stored by key, and the case of the key is ignored: "msaa2x" is read as choice 1,
  // which the program itself writes as "MSAA2X".
  kit::write_file(w.folder / "graphics.json", R"({"res_option": "Original", "msaa_option": "msaa2x"})");
  kit::write_file(w.folder / "general.json", R"({"preset": "Classic", "menu_cursor": false})");
  zvk::config::load_settings();
  EXPECT_FALSE(zvk::presets::is_first_run());
  EXPECT_EQ(w.value("graphics", "res_option"), u(0));
  EXPECT_EQ(w.value("graphics", "msaa_option"), u(1));
  EXPECT_EQ(w.value("general", "menu_cursor"), OptionValue(false));
  EXPECT_EQ(zvk::presets::launcher_title(), "Preset: Classic");
  // Missing files are written with their defaults, not the preset.
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(w.folder / "enhancements.json"))["idle_demo"], false);
  // Classic would give the opposite of both values, idle_demo true and weapon_reverb false, so the
  // pair shows that a later start doesn't apply the preset named in general.json.
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(w.folder / "sound.json"))["weapon_reverb"], true);
}

TEST(SettingsStartup, EveryBadSettingsFileStillStarts) {
  World w;
  // The files fail in different ways: an array at the top, numbers out of range, cut-off JSON,
  // null, an empty file and members of the wrong type.
  kit::write_file(w.folder / "graphics.json", "[\"not an object\"]");
  kit::write_file(w.folder / "general.json", R"({"stick_sensitivity": 9999, "p1_accessory": 3, "preset": "MODERN"})");
  kit::write_file(w.folder / "sound.json", "{\"custom_music_volume\": ");
  kit::write_file(w.folder / "cheats.json", "null");
  kit::write_file(w.folder / "unlocks.json", "");
  kit::write_file(w.folder / "enhancements.json", R"({"crosshair_size": -1e308, "weapon_rule": {}})");
  ASSERT_NO_THROW(zvk::config::load_settings());
  // A finite number out of range is clamped, not dropped: 9999 becomes 300 here and -1e308 becomes
  // 50 below. A member of the wrong type gets its default.
  EXPECT_EQ(w.value("general", "stick_sensitivity"), OptionValue(300.0));
  EXPECT_EQ(w.value("general", "p1_accessory"), u(0));
  EXPECT_EQ(w.value("enhancements", "crosshair_size"), OptionValue(50.0));
  EXPECT_EQ(w.value("enhancements", "weapon_rule"), u(0));
  EXPECT_EQ(w.value("sound", "custom_music_volume"), OptionValue(60.0));
}

// One option with the value each preset must give it. Choices go through u() and switches are
// plain bools, so that each holds the type the store compares.
struct PresetRow {
  const char* section;
  const char* id;
  OptionValue modern;
  OptionValue classic;
};

TEST(SettingsStartup, SwitchingToClassicAndBackGivesTheColumns) {
  World w;
  zvk::config::load_settings();
  const PresetRow rows[] = {
      {"graphics", "res_option", u(1), u(0)},
      {"graphics", "ds_option", u(4), u(0)},
      {"graphics", "ar_option", u(1), u(0)},
      {"graphics", "rr_option", u(1), u(0)},
      {"graphics", "msaa_option", u(2), u(0)},
      {"graphics", "bloom", u(1), u(0)},
      {"graphics", "hr_option", u(2), u(0)},
      {"graphics", "screen_filter", u(2), u(0)},
      {"graphics", "screen_filter_menus_only", true, false},
      {"graphics", "no_menu_scanlines", true, false},
      {"general", "menu_cursor", true, false},
      {"general", "look_spring_override", true, false},
      {"general", "look_spring_override_p2", true, false},
      {"general", "look_spring_override_p3", true, false},
      {"general", "look_spring_override_p4", true, false},
      {"general", "preset", u(1), u(0)},
      {"sound", "weapon_reverb", true, false},
      {"enhancements", "idle_demo", false, true},
  };
  auto check = [&](bool modern) {
    for (const PresetRow& r : rows) {
      SCOPED_TRACE(std::string(r.section) + "." + r.id + (modern ? " modern" : " classic"));
      EXPECT_EQ(w.value(r.section, r.id), modern ? r.modern : r.classic);
      // Saved at once: the file agrees with the store.
      auto file = nlohmann::json::parse(kit::read_file(w.folder / (std::string(r.section) + ".json")));
      // Both sides are in the file form, so a choice is compared by its key text and not by its
      // index.
      EXPECT_EQ(file[r.id], w.cfg(r.section).values_to_json()[r.id]);
    }
  };
  // The first run has already applied Modern, so the column holds before any switch.
  check(true);
  // The user moves the reverb amount; Classic leaves it, Modern puts it back.
  w.cfg("sound").set_value("weapon_reverb_amount", 70.0);
  // The toggle returns the title of the preset it has just switched to.
  EXPECT_EQ(zvk::presets::toggle_from_launcher(), "Preset: Classic");
  check(false);
  EXPECT_EQ(w.value("sound", "weapon_reverb_amount"), OptionValue(70.0));
  EXPECT_EQ(zvk::presets::toggle_from_launcher(), "Preset: Modern");
  check(true);
  EXPECT_EQ(w.value("sound", "weapon_reverb_amount"), OptionValue(50.0));
}

TEST(SettingsStartup, ModernFallsBackToTheMsaaTheDeviceAllows) {
  World w;
  zvk::config::load_settings();
  // With sample positions, level 1 allows choice 1 at most, so Modern's wish for 2 is lowered to
  // 1. Without them even level 3 leaves choice 0.
  ui::config::update_msaa_availability(true, 1);
  zvk::presets::apply(1);
  EXPECT_EQ(w.value("graphics", "msaa_option"), u(1));
  ui::config::update_msaa_availability(false, 3);
  zvk::presets::apply(1);
  EXPECT_EQ(w.value("graphics", "msaa_option"), u(0));
}

// The first run's preset is stored before the renderer knows the device;
// once it does, the file holds only what the device can use.
TEST(SettingsStartup, FirstRunPresetKeepsOnlyTheMsaaTheDeviceHas) {
  struct Row {
    bool sample_positions;
    int level;
    const char* stored;
  };
  // Modern asks for choice 2, and the stored key is the lower of that and the level, or "None"
  // without sample positions: level 1 gives MSAA2X, level 2 gives MSAA4X.
  for (const Row& r : {Row{false, 3, "None"}, Row{true, 1, "MSAA2X"}, Row{true, 0, "None"}, Row{true, 2, "MSAA4X"}}) {
    SCOPED_TRACE(std::string(r.stored) + " at level " + std::to_string(r.level));
    // A new World for each row gives an empty folder, and so a first run each time.
    World w;
    zvk::config::load_settings();
    ASSERT_EQ(w.value("graphics", "msaa_option"), u(2));
    ui::config::update_msaa_availability(r.sample_positions, r.level);
    // Must follow the availability update, since it fits the stored choice to the limits reported
    // there.
    zvk::presets::fit_to_device();
    EXPECT_EQ(nlohmann::json::parse(kit::read_file(w.folder / "graphics.json"))["msaa_option"], r.stored);
  }
}
