/*
 * Checks the functions that turn stored options and session data into ready-to-use values:
 * switches, factors such as 0.7 for 70 percent, and small choice numbers. The tests go through the
 * sources in turn: fixed values while no tabs exist, the local stores, the words of a session that
 * take precedence over them, and stores that were built a second time. Every test makes a World
 * first and changes that World's session and game fields directly. Tests that need local values
 * call create_settings_tabs and then finalize before they touch a store.
 */
#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "zvk/config/getters.h"

using namespace settings_fixture;
namespace zc = zvk::config;

TEST(Getters, FixedValuesBeforeTheOptionsExist) {
  World w;
  for (int i = 0; i < 17; ++i) EXPECT_FALSE(zc::option_enabled(i)) << i;
  EXPECT_EQ(zvk::hooks::switch_option(11), 0);
  EXPECT_EQ(zc::screen_filter(), 0u);
  EXPECT_FALSE(zc::screen_filter_menus_only());
  EXPECT_EQ(zc::bloom(), 0u);
  EXPECT_FALSE(zc::high_frame_rate());
  EXPECT_EQ(zc::field_of_view(), 90.0f);
  EXPECT_FALSE(zc::weapon_reverb_enabled());
  EXPECT_EQ(zc::weapon_reverb_amount(), 0.0f);
  EXPECT_EQ(zc::custom_music_volume(), 0.6f);
  EXPECT_EQ(zc::weapon_rule(), 0u);
  // Starting from 7 in every field shows that the getter writes all four of them even when there
  // is no store to read.
  zc::CrosshairSettings cs{7, 7, 7, 7};
  zc::crosshair_settings(cs);
  EXPECT_EQ(cs.style, 0u);
  EXPECT_EQ(cs.color, 0u);
  EXPECT_EQ(cs.size, 1.0f);
  EXPECT_EQ(cs.opacity, 1.0f);
  EXPECT_FALSE(zc::invert_mouse_y());
  EXPECT_EQ(zc::stick_sensitivity(), 1.0f);
  EXPECT_FALSE(zc::look_spring_override(0));
  EXPECT_TRUE(zc::menu_cursor_enabled());
  EXPECT_EQ(zc::accessory(0), 2u);
  EXPECT_FALSE(zc::local_multiplayer());
  // A session's rule counts even before the extra tabs exist.
  w.session.settings_applied = true;
  // The session is not active yet at this point, so settings_applied alone is enough for the rule
  // to come from the session words.
  w.session.words.weapon_rule = 4;
  EXPECT_EQ(zc::weapon_rule(), 4u);
  w.session.active = true;
  // Bit 2 is set, so accessory(2) changes to 0, while accessory(1), whose bit is clear, stays at
  // 2. The bits count players from zero.
  w.session.session_paks = 0b0100;
  EXPECT_EQ(zc::accessory(2), 0u);
  EXPECT_EQ(zc::accessory(1), 2u);
}

TEST(Getters, LocalValues) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  // Committing at once matters for graphics, where a new value otherwise stays pending; with it
  // one helper serves every section.
  auto set = [](const char* s, const char* id, OptionValue v) {
    Config& c = World::cfg(s);
    c.set_value(id, std::move(v));
    c.commit_pending_option(id);
  };
  // A row's position in the table is the number option_enabled takes. Setting both false and true
  // proves that the getter follows the option whatever its default is.
  for (std::size_t i = 0; i < zc::option_switch_table.size(); ++i) {
    const auto& row = zc::option_switch_table[i];
    set(row.section, row.option, false);
    EXPECT_FALSE(zc::option_enabled(static_cast<int>(i))) << row.option;
    set(row.section, row.option, true);
    EXPECT_TRUE(zc::option_enabled(static_cast<int>(i))) << row.option;
    EXPECT_EQ(zvk::hooks::switch_option(static_cast<int>(i)), 1);
  }
  // The loop left every row on, so false here can only come from the number lying outside the
  // table.
  EXPECT_FALSE(zc::option_enabled(17));
  EXPECT_FALSE(zc::option_enabled(-1));

  set("graphics", "screen_filter", u(3));
  set("graphics", "bloom", u(2));
  set("graphics", "field_of_view", 110.0);
  EXPECT_EQ(zc::screen_filter(), 3u);
  EXPECT_EQ(zc::bloom(), 2u);
  EXPECT_EQ(zc::field_of_view(), 110.0f);

  // With rr_option 2 the manual value decides: 59 is not high, 60 is. With 1 the result is high
  // even though the manual value is 30, and with 0 it is not, even at 120. A deterministic game
  // turns it off in both cases that would otherwise be high.
  struct Rate {
    std::uint32_t rr;
    double manual;
    bool deterministic;
    bool high;
  };
  for (const Rate& r : {Rate{2, 59, false, false}, Rate{2, 60, false, true}, Rate{2, 60, true, false},
                        Rate{1, 30, false, true}, Rate{1, 30, true, false}, Rate{0, 120, false, false}}) {
    set("graphics", "rr_option", u(r.rr));
    set("graphics", "rr_manual_value", r.manual);
    w.game.deterministic = r.deterministic;
    EXPECT_EQ(zc::high_frame_rate(), r.high) << r.rr << " " << r.manual;
  }

  set("sound", "weapon_reverb_amount", 70.0);
  set("sound", "custom_music_volume", 25.0);
  EXPECT_TRUE(zc::weapon_reverb_enabled());
  EXPECT_EQ(zc::weapon_reverb_amount(), 0.7f);
  EXPECT_EQ(zc::custom_music_volume(), 0.25f);
  set("enhancements", "weapon_rule", u(5));
  EXPECT_EQ(zc::weapon_rule(), 5u);
  set("enhancements", "crosshair_style", u(8));
  set("enhancements", "crosshair_color", u(3));
  set("enhancements", "crosshair_size", 150.0);
  set("enhancements", "crosshair_opacity", 30.0);
  zc::CrosshairSettings cs;
  zc::crosshair_settings(cs);
  EXPECT_EQ(cs.style, 8u);
  EXPECT_EQ(cs.color, 3u);
  EXPECT_EQ(cs.size, 1.5f);
  EXPECT_EQ(cs.opacity, static_cast<float>(0.3));

  set("general", "invert_mouse_y", true);
  set("general", "look_spring_override_p2", false);
  set("general", "p1_accessory", u(1));
  set("general", "other_accessory", u(2));
  EXPECT_TRUE(zc::invert_mouse_y());
  EXPECT_TRUE(zc::look_spring_override(0));
  // Player numbers start at zero, so 1 reads the _p2 row that was just set to false, and 4 lies
  // past the last of the four rows.
  EXPECT_FALSE(zc::look_spring_override(1));
  EXPECT_FALSE(zc::look_spring_override(4));
  // Player 0 has an option of its own; player 3 gets the one shared by the other players.
  EXPECT_EQ(zc::accessory(0), 1u);
  EXPECT_EQ(zc::accessory(3), 2u);
}

TEST(Getters, StickSensitivityFromHandEditedFileIsClamped) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  // The store clamps on load; the getter clamps whatever it finds.
  for (auto [stored, read] : {std::pair{20.0, 0.5f}, std::pair{400.0, 3.0f}, std::pair{150.0, 1.5f}}) {
    // Percentages become factors held between 0.5 and 3.0: 20 would be 0.2 and reads as 0.5, 400
    // reads as 3.0, and 150 passes through as 1.5.
    kit::write_file(w.folder / "general.json", nlohmann::json{{"stick_sensitivity", stored}}.dump());
    World::cfg("general").load();
    EXPECT_EQ(zc::stick_sensitivity(), read) << stored;
  }
}

TEST(Getters, SessionValues) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  Config& g = World::cfg("graphics");
  // The local values are chosen to differ from what the session gives, so each check below shows
  // which source was read.
  g.set_value("no_menu_scanlines", false);
  g.commit_pending_option("no_menu_scanlines");
  World::cfg("enhancements").set_value("crosshair_style", u(3));
  World::cfg("general").set_value("look_spring_override", true);
  w.session.active = true;
  w.session.settings_applied = true;
  // In order: switch bits, weapon rule, look spring bits and field of view. Bits 4 and 16 turn on
  // those two switches and leave 9 off; 0b1010 has bits 1 and 3 set, so players 1 and 3 have the
  // override and player 0 does not, despite the local value.
  w.session.words = {1u << 4 | 1u << 16, 2, 0b1010, 75.0f};
  EXPECT_TRUE(zc::option_enabled(0));  // clear menu panels always on in a session
  EXPECT_TRUE(zc::option_enabled(4));
  EXPECT_TRUE(zc::option_enabled(16));
  EXPECT_FALSE(zc::option_enabled(9));
  EXPECT_FALSE(zc::weapon_reverb_enabled());
  EXPECT_EQ(zc::weapon_reverb_amount(), 0.0f);
  EXPECT_EQ(zc::weapon_rule(), 2u);
  EXPECT_EQ(zc::field_of_view(), 75.0f);
  EXPECT_FALSE(zc::look_spring_override(0));
  EXPECT_TRUE(zc::look_spring_override(1));
  EXPECT_TRUE(zc::look_spring_override(3));
  zc::CrosshairSettings cs;
  zc::crosshair_settings(cs);
  EXPECT_EQ(cs.style, 0u);
  EXPECT_EQ(zc::accessory(0), 2u);  // no session pak installed
  EXPECT_EQ(zc::screen_filter(), 1u);  // not shared
}

// The getters keep handles into the stores they read; a registry made anew
// (as every test here does) must be read, not the stores it replaced.
TEST(Getters, ReadTheStoresOfARegistryMadeAnew) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  World::cfg("graphics").set_value("field_of_view", 100.0);
  ASSERT_TRUE(World::cfg("graphics").save());
  EXPECT_EQ(zc::field_of_view(), 100.0f);
  ui::config::reset_for_tests();
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  EXPECT_EQ(zc::field_of_view(), 100.0f);  // from the file the first registry saved
  // Up to here the old and the new store both hold 100, so a stale handle would go unnoticed. Only
  // a value set in the new store alone tells them apart.
  World::cfg("graphics").set_value("field_of_view", 75.0);
  World::cfg("graphics").commit_pending_option("field_of_view");
  EXPECT_EQ(zc::field_of_view(), 75.0f);
}
