/*
 * Exercises the settings registry without any UI: the list of tabs waiting for a modal, the
 * refusal of misuse, the forwarding to an installed modal bridge, and the reading and writing of
 * section files. The registry is global, so each test starts with a Registry local that resets it
 * over an empty temporary folder and resets it again on the way out. Sections are created before
 * finalize(), which loads them and may run only once.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "registry_fixture.h"

using namespace registry_fixture;

namespace {
// Keeps registration order and marks a disabled tab with a trailing minus, so one comparison
// covers order, duplicates and flags: a disabled mods tab reads "mods-".
std::vector<std::string> pending_ids() {
  std::vector<std::string> ids;
  for (const ui::config::PendingTab& t : ui::config::pending_tabs()) ids.push_back(t.id + (t.disabled ? "-" : ""));
  return ids;
}
}  // namespace

TEST(SettingsRegistry, MisuseIsRefusedWithASentenceAndChangesNothing) {
  Registry r;
  ui::config::create_config_tab("Cheats", "cheats", false);
  ui::config::add_tab("Netplay", "netplay", {});
  struct Case {
    std::function<void()> act;
    const char* text;
  };
  // The third case names a tab that is pending, yet it gets the same sentence as an unknown id,
  // because without a modal there is no tab to select.
  const Case cases[] = {
      // Two stores for one id would overwrite one file.
      {[] { ui::config::create_config_tab("Other Cheats", "cheats", true); },
       "A config with ID 'cheats' has already been added to the config modal."},
      {[] { ui::config::set_tab_enabled("mods", false); },
       "No tab with ID 'mods' has been added to the config modal."},
      {[] { ui::config::select_tab("cheats"); }, "No tab with ID 'cheats' has been added to the config modal."},
      {[] { ui::config::get_config_by_id(""); }, "Could not find config with ID ''."},
  };
  // The state is checked after each refusal, not once at the end. The title must still be
  // "Cheats", which shows that the refused second store did not replace the first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.act), c.text);
    EXPECT_EQ(ui::config::registered_configs().size(), 1u);
    EXPECT_EQ(pending_ids(), (std::vector<std::string>{"cheats", "netplay"}));
    EXPECT_EQ(ui::config::get_config_by_id("cheats").display_name(), "Cheats");
  }
  ui::config::finalize();
  EXPECT_EQ(error_of([] { ui::config::finalize(); }), "Configurations have already been loaded.");
}

TEST(SettingsRegistry, PendingTabsBeforeAndAfterTheModal) {
  Registry r;
  ui::config::create_general_tab({}, "General");
  ui::config::create_controls_tab("Controls");
  ui::config::add_tab("Netplay", "netplay", {});
  ui::config::add_tab("Netplay", "netplay", {});  // appended too
  ui::config::create_mods_tab("Mods");
  // Entering a session before the modal: the pending tabs are marked and the
  // tab switch fails.
  for (const char* id : {"mods", "netplay"}) ui::config::set_tab_enabled(id, false);
  // Of the two netplay entries only the first is marked, since the id lookup stops at the first
  // match.
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"general", "controls", "netplay-", "netplay", "mods-"}));
  ui::config::set_tab_enabled("netplay", true);  // the first with the id
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"general", "controls", "netplay", "netplay", "mods-"}));
  EXPECT_NE(error_of([] { ui::config::select_tab("general"); }), "no error");
  EXPECT_EQ(ui::config::current_tab_id(), "");

  std::vector<std::string> seen;
  // The three callbacks set a tab's enabled state, select a tab and report the current one. Once
  // they are installed the registry passes ids on unchecked, so "unknown" reaches them instead of
  // throwing.
  ui::config::install_modal_bridge({[&](std::string_view id, bool on) { seen.push_back(std::string(id) + (on ? "+" : "-")); },
                                    [&](std::string_view id) { seen.push_back("select " + std::string(id)); },
                                    [] { return std::string("controls"); }});
  ui::config::set_tab_enabled("unknown", false);
  ui::config::select_tab("unknown");
  EXPECT_EQ(seen, (std::vector<std::string>{"unknown-", "select unknown"}));
  EXPECT_EQ(ui::config::current_tab_id(), "controls");
  EXPECT_EQ(pending_ids(), (std::vector<std::string>{"general", "controls", "netplay", "netplay", "mods-"}));
}

TEST(SettingsRegistry, PerOptionExtras) {
  Registry r;
  int first = 0, second = 0;
  ui::config::add_option_action_button("custom_music", "Open", [&] { ++first; });
  // A second button for the same option replaces the first, both text and action, so only the
  // second counter moves below.
  ui::config::add_option_action_button("custom_music", "Open Music Folder", [&] { ++second; });
  const ui::config::OptionActionButton* b = ui::config::find_option_action_button("custom_music");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text, "Open Music Folder");
  b->action();
  EXPECT_EQ(std::pair(first, second), std::pair(0, 1));
  // Ids are matched whole; a prefix of a registered id finds nothing.
  EXPECT_EQ(ui::config::find_option_action_button("custom"), nullptr);

  bool locked = true;
  ui::config::set_option_change_callback("ar_option", [&] { return locked; });
  bool answer = false;
  // The return value tells whether the option has a predicate, and the out parameter carries its
  // answer. The predicate runs on every query, so flipping locked changes the answer without
  // registering again.
  EXPECT_TRUE(ui::config::query_option_change_callback("ar_option", answer));
  EXPECT_TRUE(answer);
  locked = false;
  EXPECT_TRUE(ui::config::query_option_change_callback("ar_option", answer));
  EXPECT_FALSE(answer);
  // Starts as true so that a query that cleared the answer despite finding no predicate would be
  // noticed.
  answer = true;
  EXPECT_FALSE(ui::config::query_option_change_callback("wm_option", answer));
  EXPECT_TRUE(answer);  // untouched without a predicate
}

TEST(SettingsRegistry, LeavingControlsWritesTheBindingsThenEachListedSection) {
  Registry r;
  Config& general = ui::config::create_general_tab({}, "General");
  ui::config::create_controls_tab("Controls");
  // All three options live in the general section. It is saved once per listed option, not once
  // per section, hence the three entries expected below.
  for (const char* id : {"mouse_sensitivity", "joystick_deadzone", "background_input_mode"})
    ui::config::add_controls_page_option("general", id, -1);
  ui::config::finalize();
  std::vector<bool> bindings_written_before;
  // Runs after each save of the general section and notes whether the bindings file is there by
  // then. It is attached after finalize(), so saves made while loading are not recorded.
  general.after_save = [&] {
    bindings_written_before.push_back(std::filesystem::exists(r.folder.path() / "controls.json"));
  };
  // General was created first and is entry 0, so controls is entry 1. It has no can_close check,
  // so nothing can hold the tab back.
  const ui::config::PendingTab& controls = ui::config::pending_tabs().at(1);
  ASSERT_EQ(controls.id, "controls");
  EXPECT_FALSE(controls.can_close);
  controls.on_close(ui::TabCloseContext{});
  EXPECT_EQ(bindings_written_before, (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(std::filesystem::exists(r.folder.path() / "general.json"));
}

TEST(SettingsRegistry, FinalizeLoadsEverySectionThenTheBindings) {
  Registry r;
  // Has to be written before finalize(), which is when the section is read; the file name is the
  // section's id plus ".json".
  kit::write_file(r.folder.path() / "sound.json", R"({"main_volume": 40})");
  ui::config::create_sound_tab("Sound");
  EXPECT_FALSE(ui::config::configs_loaded());
  ui::config::finalize();
  EXPECT_TRUE(ui::config::configs_loaded());
  EXPECT_EQ(ui::config::main_volume(), 40.0);
}
