/*
 * Builds the settings tabs in a fresh World for each case and checks what callers then read
 * through ui::config and Config: the errors of early lookups, the tab order, the rules that tie
 * one option to another, and what reaches the settings files. A starting file has to be written
 * into the World's folder before create_settings_tabs and finalize run, because the options take
 * their stored values from it there. After that, set_value changes pending values, and save
 * carries them to the renderer and to disk.
 */
#include <gtest/gtest.h>

#include "settings_fixture.h"

using namespace settings_fixture;

TEST(TabRegistry, LookupsAndTheirErrors) {
  World w;
  // Turns a thrown std::runtime_error into its text so a lookup can be compared in one line. A
  // call that unexpectedly succeeds gives "no error" and fails the comparison; an exception of
  // another type escapes and fails the test.
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([] { ui::config::get_config_by_id("cheats"); }), "Could not find config with ID 'cheats'.");
  EXPECT_EQ(message([] { ui::config::get_graphics_config(); }),
            "Graphics config has not been created yet. Call create_graphics_tab() first.");
  EXPECT_EQ(message([] { ui::config::get_general_config(); }),
            "General config has not been created yet. Call create_general_tab() first.");
  EXPECT_EQ(message([] { ui::config::get_sound_config(); }),
            "sound config has not been created yet. Call create_sound_tab() first.");
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  // A second finalize in the same World throws, so a case that needs another load has to build a
  // new World.
  EXPECT_EQ(message([] { ui::config::finalize(); }), "Configurations have already been loaded.");
  std::vector<std::string> order;
  for (Config* c : ui::config::registered_configs()) order.push_back(c->id());
  EXPECT_EQ(order, (std::vector<std::string>{"general", "graphics", "sound", "enhancements", "unlocks", "cheats"}));
  EXPECT_TRUE(ui::config::background_input_enabled());
  EXPECT_FALSE(ui::config::has_rumble_strength_option() == false);
  EXPECT_EQ(ui::config::mouse_sensitivity(), 50.0);
  EXPECT_EQ(ui::config::main_volume(), 100.0);
}

TEST(TabRegistry, GraphicsTabRulesAndNotes) {
  World w;
  // The file stores the option by name; "Auto" reads back as index 2 further down.
  kit::write_file(w.folder / "graphics.json", R"({"res_option": "Auto"})");
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  Config& g = World::cfg("graphics");
  const std::size_t ds = *g.index_of("ds_option");
  EXPECT_TRUE(g.is_option_disabled(ds));  // Resolution Auto
  EXPECT_EQ(g.disabled_reason(ds), "Downsampling is not available at auto resolution");
  // With 240p chosen and a factor of 4 the note says 240 * 4 = 960. disabled_reason thus also
  // carries notes for an option that is enabled, and factor 0 leaves it empty.
  g.set_value("res_option", u(0));
  g.set_value("ds_option", u(4));
  EXPECT_FALSE(g.is_option_disabled(ds));
  EXPECT_EQ(g.disabled_reason(ds), "Rendered in 960p and scaled to 240p");  // pending values
  g.set_value("res_option", u(1));
  g.set_value("ds_option", u(0));
  EXPECT_EQ(g.disabled_reason(ds), "");
  // The renderer keeps the old values until the section is saved.
  const auto before = w.sent.size();
  EXPECT_EQ(ui::config::read_graphics_values().res_option, 2);
  g.save();
  EXPECT_EQ(w.sent.size(), before + 1);
  EXPECT_EQ(w.sent.back().res_option, 1);

  const std::size_t manual = *g.index_of("rr_manual_value");
  EXPECT_TRUE(g.is_option_hidden(manual));
  g.set_value("rr_option", u(2));
  EXPECT_FALSE(g.is_option_hidden(manual));
  // The text ends in the rate's digits and then the 13 characters from "hz" to the closing tag,
  // which is how the length checked next is made up.
  EXPECT_TRUE(ui::config::framerate_description(144).ends_with("rate: 144hz</ui-color>"));
  // The fixed part as quoted is 350 characters.
  EXPECT_EQ(ui::config::framerate_description(60).size(), 350u + 2 + 13);
}

TEST(TabRegistry, DownsamplingIsStoredAsANumber) {
  struct Case {
    const char* stored;
    std::uint32_t read;
  };
  // A fraction is cut to 2, true counts as 1, and text or a negative number falls to 0. The value
  // written back is a plain number even where the file held text.
  for (const Case& c : {Case{"4", 4}, Case{"2.9", 2}, Case{"true", 1}, Case{"\"4x\"", 0}, Case{"-3", 0}}) {
    SCOPED_TRACE(c.stored);
    World w;
    kit::write_file(w.folder / "graphics.json", std::string("{\"ds_option\": ") + c.stored + "}");
    zvk::config::create_settings_tabs();
    ui::config::finalize();
    EXPECT_EQ(World::value("graphics", "ds_option"), u(c.read));
    EXPECT_EQ(World::cfg("graphics").values_to_json()["ds_option"], nlohmann::json(c.read));
  }
}

TEST(TabRegistry, SettingsFilesGoThroughTheSafeWrite) {
  World w;
  zvk::config::create_settings_tabs();
  ui::config::finalize();
  const std::string first = kit::read_file(w.folder / "cheats.json");
  World::cfg("cheats").set_value("moon_jump", true);
  ASSERT_TRUE(World::cfg("cheats").save());
  EXPECT_EQ(kit::read_file(w.folder / "cheats.json.bak"), first);
  EXPECT_FALSE(std::filesystem::exists(w.folder / "cheats.json.temp"));
  // A lost main file: the next start reads the backup.
  std::filesystem::remove(w.folder / "cheats.json");
  World::cfg("cheats").set_value("moon_jump", false);
  kit::write_file(w.folder / "cheats.json.temp", "{\"moon_ju");  // a crash mid-write
  // The main file is gone and the staged one is cut short, so the backup, holding the text from
  // before moon_jump was turned on, is the one complete copy left.
  World::cfg("cheats").load();
  EXPECT_EQ(World::value("cheats", "moon_jump"), OptionValue(false));
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(w.folder / "cheats.json.bak"))["moon_jump"], false);
}
