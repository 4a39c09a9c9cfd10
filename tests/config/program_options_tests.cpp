/*
 * Checks how the program's own options behave once their tabs are built: which ones disable, hide
 * or change others, what a new installation writes, when a restart is asked for, and how player
 * assignments are saved and restored. create_settings_tabs defines the options with their buttons
 * and rules, and finalize then loads or writes the files. Some rules run as soon as a controlling
 * option is set; others are predicates that give an answer only when asked. The World's controls,
 * game, session and prompts stand in for the rest of the program and record what the options ask
 * of them.
 */
#include <gtest/gtest.h>

#include "settings_fixture.h"

using namespace settings_fixture;

namespace {
// One step of the dependency test: after the controlling option takes this value, the dependent
// one must be disabled or not, as stated.
struct DependencyRow {
  const char* section;
  const char* dependent;
  const char* controlling;
  OptionValue value;
  bool disabled;
};
// The button drawn under the option, with the text it must carry.
const ui::config::OptionActionButton* action_button(const std::string& option_id, const std::string& text) {
  // A button with a different text is returned as null too, so the caller's single null check
  // covers both a missing and a wrong button.
  const ui::config::OptionActionButton* b = ui::config::find_option_action_button(option_id);
  return b && b->text == text ? b : nullptr;
}

// What an open options page does on each update: every option with a stored
// predicate is disabled exactly while it answers true.
void run_disabled_checks() {
  for (Config* c : ui::config::registered_configs())
    for (std::size_t i = 0; i < c->options().options.size(); ++i) {
      const std::string id = c->option_at(i).id;
      bool disabled = false;
      // The return value says whether the option has a predicate, and the answer itself arrives in
      // disabled. Options without one are skipped, so a state set by a controlling option is left
      // as it is.
      if (ui::config::query_option_change_callback(id, disabled)) c->set_option_disabled(id, disabled);
    }
}
}  // namespace

TEST(ProgramOptions, DisableDependencies) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  // The rows put each dependent option through both states, so one that is stuck either way fails.
  // crosshair_style 8 disables the color but not the size, so the color and size rules cannot be
  // merged into a single test for zero.
  const DependencyRow rows[] = {
      {"graphics", "screen_filter_menus_only", "screen_filter", u(0), true},
      {"graphics", "screen_filter_menus_only", "screen_filter", u(3), false},
      {"graphics", "ds_option", "res_option", u(2), true},
      {"graphics", "ds_option", "res_option", u(1), false},
      {"sound", "custom_music_keep_song", "custom_music", false, true},
      {"sound", "custom_music_keep_song", "custom_music", true, false},
      {"sound", "custom_music_volume", "custom_music", false, true},
      {"sound", "custom_music_volume", "custom_music", true, false},
      {"sound", "weapon_reverb_amount", "weapon_reverb", false, true},
      {"sound", "weapon_reverb_amount", "weapon_reverb", true, false},
      {"enhancements", "crosshair_color", "crosshair_style", u(0), true},
      {"enhancements", "crosshair_color", "crosshair_style", u(8), true},
      {"enhancements", "crosshair_color", "crosshair_style", u(3), false},
      {"enhancements", "crosshair_size", "crosshair_style", u(0), true},
      {"enhancements", "crosshair_size", "crosshair_style", u(8), false},
      {"enhancements", "crosshair_opacity", "crosshair_style", u(0), true},
      {"enhancements", "crosshair_opacity", "crosshair_style", u(5), false},
      {"cheats", "rapid_fire_semi_auto", "rapid_fire", false, true},
      {"cheats", "rapid_fire_semi_auto", "rapid_fire", true, false},
  };
  for (const DependencyRow& r : rows) {
    SCOPED_TRACE(std::string(r.dependent) + " by " + r.controlling);
    Config& c = w.cfg(r.section);
    // The pending value is compared because a graphics edit waits to be applied, and a change
    // there would not yet show in the stored value.
    const OptionValue kept = c.pending_value_of(r.dependent);
    c.set_value(r.controlling, r.value);
    // Setting the controlling option is enough here; no predicate has to be run first.
    EXPECT_EQ(w.disabled(r.section, r.dependent), r.disabled);
    EXPECT_EQ(c.pending_value_of(r.dependent), kept);  // disabling keeps the value
  }
}

// These locks depend on session and game state, and changing that state notifies no option. The
// predicates must therefore be asked again after every change, and each lock is also released to
// show that it does not stick.
TEST(ProgramOptions, DisableChecksFollowSessionAndWeaponRule) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  const std::pair<const char*, const char*> locked[] = {
      {"graphics", "ar_option"}, {"graphics", "field_of_view"}, {"graphics", "no_menu_scanlines"},
      {"sound", "weapon_reverb"}};
  run_disabled_checks();
  for (auto [s, id] : locked) EXPECT_FALSE(w.disabled(s, id)) << id;
  w.session.settings_applied = true;
  run_disabled_checks();
  for (auto [s, id] : locked) EXPECT_TRUE(w.disabled(s, id)) << id;
  w.session.settings_applied = false;
  run_disabled_checks();
  for (auto [s, id] : locked) EXPECT_FALSE(w.disabled(s, id)) << id;

  w.game.rule_in_effect = true;
  run_disabled_checks();
  EXPECT_TRUE(w.disabled("enhancements", "weapon_rule"));
  w.game.rule_in_effect = false;
  run_disabled_checks();
  EXPECT_FALSE(w.disabled("enhancements", "weapon_rule"));
}

TEST(ProgramOptions, ScreenFilterTurnsOnClearMenuPanels) {
  World w;
  zvk::config::create_settings_tabs();
  // Written after the tabs are created but before finalize, because finalize is what loads the
  // file.
  kit::write_file(w.folder / "graphics.json", R"({"screen_filter": "LCD", "no_menu_scanlines": false})");
  ui::config::finalize();
  Config& g = w.cfg("graphics");
  EXPECT_EQ(g.value_of("no_menu_scanlines"), OptionValue(false));  // loading changes nothing
  g.set_value("screen_filter", u(0));
  // Graphics changes wait until they are saved, so without this the check below would still see
  // the loaded state.
  g.save();
  EXPECT_EQ(g.value_of("no_menu_scanlines"), OptionValue(false));  // "None" changes nothing
  // Going from None to a real filter is what turns the option on, and the change itself is still
  // pending.
  g.set_value("screen_filter", u(3));
  EXPECT_EQ(g.pending_value_of("no_menu_scanlines"), OptionValue(true));
  // Puts the option back to off so that the next line can show that choosing the filter already in
  // place does not count as a change and does not turn it on again.
  g.set_value_from_code("no_menu_scanlines", false);
  g.set_value("screen_filter", u(3));  // the same value again
  EXPECT_EQ(g.pending_value_of("no_menu_scanlines"), OptionValue(false));
  g.set_value("screen_filter", u(0));
  EXPECT_EQ(g.pending_value_of("no_menu_scanlines"), OptionValue(false));
  // A pick, then the panels switched off, then Apply: both are kept, and
  // nothing is left to apply.
  g.set_value("screen_filter", u(1));
  // The order matters: the filter pick has just turned this option on, and the user's later choice
  // must win. Saving must not apply the filter's side effect a second time while it commits both.
  g.set_value("no_menu_scanlines", false);
  g.save();
  EXPECT_EQ(g.value_of("screen_filter"), u(1));
  EXPECT_EQ(g.value_of("no_menu_scanlines"), OptionValue(false));
  EXPECT_FALSE(g.has_pending_changes());
}

TEST(ProgramOptions, NewInstallationValues) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  // Reads the files and not the stores, so this also proves that finalize wrote them without a
  // call to save.
  auto file = [&](const char* s) { return nlohmann::json::parse(kit::read_file(w.folder / (std::string(s) + ".json"))); };
  EXPECT_EQ(file("sound")["custom_music_volume"], 60);
  EXPECT_EQ(file("sound")["weapon_reverb_amount"], 50);
  EXPECT_EQ(file("enhancements")["crosshair_size"], 100);
  EXPECT_EQ(file("enhancements")["crosshair_opacity"], 100);
  EXPECT_EQ(file("graphics")["field_of_view"], 90);
  EXPECT_EQ(file("graphics")["screen_filter"], "CRT");
  EXPECT_EQ(file("graphics")["bloom"], "Low");
  // These are the values from building the tabs alone. load_settings goes further on a first run,
  // where the per-run tests find 4 here.
  EXPECT_EQ(file("graphics")["ds_option"], 0);
  EXPECT_EQ(file("general")["p1_accessory"], "ControllerPak");
  EXPECT_EQ(file("general")["other_accessory"], "RumblePak");
  EXPECT_EQ(file("general")["stick_sensitivity"], 100);
  EXPECT_EQ(file("general")["preset"], "Modern");
  EXPECT_EQ(ui::config::hotkey_tab(), "cheats");
  EXPECT_EQ(w.cfg("sound").description_of(0), "");
}

TEST(ProgramOptions, LookSpringRowsForOtherPlayersFollowLocalMultiplayer) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  for (const char* id : {"look_spring_override_p2", "look_spring_override_p3", "look_spring_override_p4"})
    EXPECT_TRUE(w.hidden("general", id)) << id;
  EXPECT_FALSE(w.hidden("general", "look_spring_override"));
  // The rows appear as soon as the option is set, with no save and no second finalize.
  w.cfg("general").set_value("local_multiplayer", true);
  for (const char* id : {"look_spring_override_p2", "look_spring_override_p3", "look_spring_override_p4"})
    EXPECT_FALSE(w.hidden("general", id)) << id;
  EXPECT_TRUE(w.hidden("general", "player_assignment"));
  EXPECT_TRUE(w.hidden("general", "preset"));

  const auto& page = ui::config::controls_page_options();
  // The size is asserted before the fixed positions are read. Player numbers on the page start at
  // zero, so the row for p2 carries 1, and -1 marks a row that belongs to no single player.
  ASSERT_EQ(page.size(), 10u);
  EXPECT_EQ(page[0].option_id, "menu_cursor");
  EXPECT_EQ(page[6].option_id, "look_spring_override_p2");
  EXPECT_EQ(page[6].player_index, 1);
  EXPECT_EQ(page[9].option_id, "background_input_mode");
  EXPECT_EQ(page[9].player_index, -1);
}

TEST(ProgramOptions, LocalMultiplayerAsksForRestartOnlyAwayFromRunningMode) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  Config& g = w.cfg("general");
  g.set_value("local_multiplayer", true);  // single-player run
  // Stops the test if no prompt was shown, since the next lines read the first entry.
  ASSERT_EQ(w.prompts.shown.size(), 1u);
  EXPECT_EQ(w.prompts.shown[0].header, "Restart Required");
  EXPECT_EQ(w.prompts.shown[0].text,
            "Close and reopen the game to turn on Local Multiplayer. Then open the Controls tab and use Assign "
            "players to choose each player's controller or keyboard.");
  EXPECT_EQ(w.prompts.shown[0].button, "OK");
  g.set_value("local_multiplayer", false);  // back to the running mode
  EXPECT_EQ(w.prompts.shown.size(), 1u);
  // Only the running mode changes here, and that shows no prompt by itself. Turning the option on
  // now matches the run, so the count stays at 1; turning it off departs from it and brings the
  // second prompt.
  w.controls.single_player = false;  // a multiplayer run
  g.set_value("local_multiplayer", true);
  EXPECT_EQ(w.prompts.shown.size(), 1u);
  g.set_value("local_multiplayer", false);
  ASSERT_EQ(w.prompts.shown.size(), 2u);
  EXPECT_EQ(w.prompts.shown[1].text, "Close and reopen the game to turn off Local Multiplayer.");
}

TEST(ProgramOptions, PlayerAssignmentSaveAndRestore) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  w.controls.single_player = false;
  // Both pads report the same GUID, so the number after it is needed to tell them apart. It counts
  // from zero: with two pads connected, 0 and 1 exist and 2 does not.
  w.controls.connected_guids = {"030000005e040000", "030000005e040000"};
  // Saving hangs on this callback, so it has to be set before the assignment is committed.
  w.controls.set_players_changed_callback(zvk::config::save_player_assignment);
  w.controls.commit_assignment({"keyboard", "pad:030000005e040000:1"});
  // Written to the general file at once.
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(w.folder / "general.json"))["player_assignment"],
            "keyboard;pad:030000005e040000:1");

  // A later run restores it once nobody is assigned.
  w.controls.assigned.clear();
  EXPECT_TRUE(zvk::config::load_player_assignment());
  EXPECT_EQ(w.controls.assigned, (std::vector<std::string>{"keyboard", "pad:030000005e040000:1"}));
  // Players already assigned, or an assignment in progress: nothing to do.
  const int calls = w.controls.restore_calls;
  // True means that nothing is left to retry, not that something was restored. The unchanged call
  // count below shows that neither early return reached the controls.
  EXPECT_TRUE(zvk::config::load_player_assignment());
  w.controls.assigned.clear();
  w.controls.assigning = true;
  EXPECT_TRUE(zvk::config::load_player_assignment());
  EXPECT_EQ(w.controls.restore_calls, calls);
  // Left on, this would make every case below return true early.
  w.controls.assigning = false;

  struct Case {
    const char* text;
    bool result;
  };
  // False is returned for text that cannot be restored in full. "keyboard;" splits into two
  // pieces, the second one empty, and five entries are one more than the four players.
  const Case cases[] = {
      {"", true},
      {"keyboard", true},
      {"pad:030000005e040000:2", false},  // that pad is not connected: retried later
      {"keyboard;", false},               // an empty last piece
      {"keyboard;keyboard;keyboard;keyboard;keyboard", false},  // more entries than players
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Needed on every round: after "keyboard" succeeds a player is assigned, and the next call
    // would return true without looking at the new text.
    w.controls.assigned.clear();
    w.cfg("general").set_value("player_assignment", std::string(c.text));
    EXPECT_EQ(zvk::config::load_player_assignment(), c.result);
  }
}

// Without the tabs there is no general section to read from, so the call reports that it is done
// and never reaches the controls.
TEST(ProgramOptions, RestoreWaitsForGeneralOptions) {
  World w;
  EXPECT_TRUE(zvk::config::load_player_assignment());
  EXPECT_EQ(w.controls.restore_calls, 0);
}

TEST(ProgramOptions, OpenMusicFolderButtonAsksTheGameSide) {
  World w;
  zvk::config::create_settings_tabs();
  // finalize is not called in this test, because the button is already in place once the tabs are
  // created.
  const ui::config::OptionActionButton* button = action_button("custom_music", "Open Music Folder");
  ASSERT_NE(button, nullptr);
  button->action();
  EXPECT_EQ(w.game.music_folder_opened, 1);
}

TEST(ProgramOptions, CrosshairGalleryAndPictureButtonComeFromTheGameSide) {
  World w;
  zvk::config::create_settings_tabs();
  const ui::config::OptionActionButton* button = action_button("crosshair_style", "Choose Image");
  ASSERT_NE(button, nullptr);
  button->action();
  // The button does not open anything itself; it passes the request on, and the fake game counts
  // it.
  EXPECT_EQ(w.game.crosshair_images_chosen, 1);
  const runtime::config::Config& enh = World::cfg("enhancements");
  // The description shown with the option is the preview text supplied by the game side, so it
  // must match exactly.
  EXPECT_EQ(enh.description_of(*enh.index_of("crosshair_style")), w.game.preview_html);
}

TEST(ProgramOptions, OtherPlayersLookSpringFollowsLocalMultiplayer) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  const char* others[] = {"look_spring_override_p2", "look_spring_override_p3", "look_spring_override_p4"};
  for (const char* id : others) EXPECT_TRUE(w.hidden("general", id)) << id;
  EXPECT_FALSE(w.hidden("general", "look_spring_override"));
  // Only the option changes here, not the mode the controls run in, so the rows follow the choice
  // at once even though the mode itself needs a restart.
  World::cfg("general").set_value("local_multiplayer", true);
  for (const char* id : others) EXPECT_FALSE(w.hidden("general", id)) << id;
}
