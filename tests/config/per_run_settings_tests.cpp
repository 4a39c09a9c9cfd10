/*
 * Runs command-line arguments through start-up and checks which option values they put in force
 * for a single run. Settings are loaded first, then the arguments are parsed, then applied, and
 * either of the last two steps can stop with an error text. A table covers the accepted spellings
 * and the refusals. The separate tests cover the log and the rule that a per-run value takes
 * effect without replacing the value kept in the file.
 */
#include <gtest/gtest.h>

#include "settings_fixture.h"

using namespace settings_fixture;

namespace {
// One row of the table. A null section means that no option value is checked, as for refused rows
// and for the row without arguments.
struct RunCase {
  const char* name;
  std::vector<const char*> args;
  bool ok;
  std::string error;
  const char* section = nullptr;  // what the run applied, when ok
  const char* id = nullptr;
  OptionValue value = {};
};

// Start-up as far as per-run settings: settings loaded, then the command line.
bool start(World& w, const std::vector<const char*>& args, std::string& error) {
  (void)w;
  // Loading has to come first: the command line's values are laid over options that must already
  // exist and hold their file values.
  zvk::config::load_settings();
  // The first entry stands for the program's own name, as in main, so the arguments under test
  // start at index 1.
  std::vector<const char*> argv{"korvane"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!zvk::cli::parse(static_cast<int>(argv.size()), argv.data(), error)) return false;
  return zvk::cli::apply_settings(error);
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// RunCase. A failing case is then printed by name and not as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class PerRunTable : public ::testing::TestWithParam<RunCase> {};
}  // namespace

TEST_P(PerRunTable, AppliesOrRefuses) {
  const RunCase& p = GetParam();
  World w;
  std::string error;
  const std::string before = kit::read_file(w.folder / "general.json");
  const bool ok = start(w, p.args, error);
  EXPECT_EQ(ok, p.ok);
  // Compared on success too, where the expected text is empty, so an accepted command line must
  // leave no error behind.
  EXPECT_EQ(error, p.error);
  if (ok && p.section) {
    EXPECT_EQ(World::value(p.section, p.id), p.value);
  }
  if (!ok) {
    // Nothing was applied: the general options still match the file.
    EXPECT_EQ(World::cfg("general").values_to_json(), nlohmann::json::parse(kit::read_file(w.folder / "general.json")));
  }
}

// Option names match in any letter case, with hyphens or underscores, and --wm-option and
// --window-mode reach the same option; an error repeats the name as it was typed. Choices match by
// shown name (4x) or by key (msaa2X), and numbers may be hexadecimal, so 0x64 gives 100. A later
// value for the same option wins, but one refused value fails the whole command line. The row
// names become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerRunTable,
    ::testing::Values(
        RunCase{"nothing", {}, true, ""},
        RunCase{"msaa_by_name", {"--msaa", "4x"}, true, "", "graphics", "msaa_option", u(2)},
        RunCase{"msaa_by_key_any_case", {"--msaa", "msaa2X"}, true, "", "graphics", "msaa_option", u(1)},
        RunCase{"msaa_refused", {"--msaa", "8x"}, false, "--msaa can't be 8x (it takes none|2x|4x)"},
        RunCase{"downsampling_number", {"--downsampling=4x"}, true, "", "graphics", "ds_option", u(4)},
        RunCase{"option_id_itself", {"--wm-option", "fullscreen"}, true, "", "graphics", "wm_option", u(1)},
        RunCase{"mixed_case_name", {"--Window-Mode", "Fullscreen"}, true, "", "graphics", "wm_option", u(1)},
        RunCase{"underscore_name", {"--window_mode", "fullscreen"}, true, "", "graphics", "wm_option", u(1)},
        RunCase{"refused_name_as_typed", {"--Window-Mode", "huge"}, false,
                "--Window-Mode can't be huge (it takes windowed|fullscreen)"},
        RunCase{"bool_yes", {"--unlimited-ammo", "yes"}, true, "", "cheats", "unlimited_ammo", true},
        RunCase{"bool_true_caps", {"--unlimited-ammo", "TRUE"}, true, "", "cheats", "unlimited_ammo", true},
        RunCase{"bool_bare", {"--unlimited-ammo"}, true, "", "cheats", "unlimited_ammo", true},
        RunCase{"bool_off", {"--weapon-reverb", "off"}, true, "", "sound", "weapon_reverb", false},
        RunCase{"bool_refused", {"--unlimited-ammo", "2"}, false, "--unlimited-ammo can't be 2 (it takes 0|1)"},
        RunCase{"percent_sign", {"--custom-music-volume", "80%"}, true, "", "sound", "custom_music_volume", 80.0},
        RunCase{"number_hex", {"--field-of-view", "0x64"}, true, "", "graphics", "field_of_view", 100.0},
        RunCase{"number_trailing", {"--custom-music-volume", "80x"}, false,
                "--custom-music-volume can't be 80x (it takes 0-100)"},
        RunCase{"number_empty", {"--custom-music-volume="}, false, "--custom-music-volume can't be  (it takes 0-100)"},
        RunCase{"unknown_name", {"--fov", "1"}, false, "unknown setting: --fov"},
        RunCase{"number_below_range", {"--field-of-view", "59"}, false,
                "--field-of-view can't be 59 (it takes 60-120)"},
        RunCase{"number_nan", {"--field-of-view", "nan"}, false, "--field-of-view can't be nan (it takes 60-120)"},
        RunCase{"hidden_preset", {"--preset", "classic"}, false, "unknown setting: --preset"},
        RunCase{"hidden_assignment", {"--player-assignment", "keyboard"}, false,
                "unknown setting: --player-assignment"},
        RunCase{"help_is_a_setting_here", {"--HELP"}, false, "unknown setting: --HELP"},
        RunCase{"last_value_wins", {"--bloom", "high", "--bloom", "off"}, true, "", "graphics", "bloom", u(0)},
        RunCase{"good_then_refused", {"--bloom", "high", "--msaa", "8x"}, false,
                "--msaa can't be 8x (it takes none|2x|4x)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PerRun, LoggedInOptionIdOrderAndNotSaved) {
  World w;
  std::string error;
  // The capture is ended before the first ASSERT, so a failed start cannot leave stderr redirected
  // for the tests that follow.
  testing::internal::CaptureStderr();
  const bool ok = start(w, {"--unlimited-ammo", "1", "--msaa", "4x", "--downsampling", "2x", "--bloom", "high",
                            "--bloom", "off"},
                        error);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << error;
  // One string for all four lines also checks that they are adjacent and in order. unlimited_ammo
  // was given first but is logged last, and bloom appears once, with its final value.
  const std::string expected =
      "[ZVK] setting for this run: bloom = \"Off\"\n"
      "[ZVK] setting for this run: ds_option = 2\n"
      "[ZVK] setting for this run: msaa_option = \"MSAA4X\"\n"
      "[ZVK] setting for this run: unlimited_ammo = true\n";
  EXPECT_NE(err.find(expected), std::string::npos) << err;
  // In force at once, even in the section that waits for confirmation...
  EXPECT_FALSE(World::cfg("graphics").has_pending_changes());
  // For msaa_option 2 is the number of the 4x choice, while for ds_option it is the factor itself.
  EXPECT_EQ(w.sent.back().msaa_option, 2);
  EXPECT_EQ(w.sent.back().ds_option, 2);
  // ...yet saving keeps the files' earlier values (the first run wrote Modern).
  World::cfg("graphics").save();
  World::cfg("cheats").save();
  auto graphics = nlohmann::json::parse(kit::read_file(w.folder / "graphics.json"));
  // msaa_option is the same in the file and on the command line, so the proof lies in the others:
  // ds_option runs at 2 but is saved as 4, bloom runs at Off but is saved as Low.
  EXPECT_EQ(graphics["msaa_option"], "MSAA4X");
  EXPECT_EQ(graphics["ds_option"], 4);
  EXPECT_EQ(graphics["bloom"], "Low");
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(w.folder / "cheats.json"))["unlimited_ammo"], false);
}

TEST(PerRun, UserChangesDuringTheRunAreSaved) {
  World w;
  kit::write_file(w.folder / "graphics.json", R"({"msaa_option": "None"})");
  std::string error;
  ASSERT_TRUE(start(w, {"--msaa", "4x"}, error)) << error;
  Config& g = World::cfg("graphics");
  // Saves before reading, so each call shows what the file holds after a save at that moment.
  auto saved_msaa = [&] {
    g.save();
    return nlohmann::json::parse(kit::read_file(w.folder / "graphics.json"))["msaa_option"];
  };
  // 4x is in force, but the user has changed nothing, so the file keeps None. Choice 1 differs
  // from the per-run value and is therefore saved as the user's own.
  EXPECT_EQ(saved_msaa(), "None");
  g.set_value("msaa_option", u(1));
  EXPECT_EQ(saved_msaa(), "MSAA2X");
  g.set_value("msaa_option", u(2));
  EXPECT_EQ(saved_msaa(), "None");  // back at the per-run value: the earlier file value
}

// A filter given for one run has the same side effect as one picked in the menu: no_menu_scanlines
// goes on although the file says false.
TEST(PerRun, ScreenFilterFromCommandLineTurnsOnClearMenuPanels) {
  World w;
  kit::write_file(w.folder / "graphics.json", R"({"screen_filter": "None", "no_menu_scanlines": false})");
  std::string error;
  ASSERT_TRUE(start(w, {"--screen-filter", "lcd"}, error)) << error;
  EXPECT_EQ(World::value("graphics", "screen_filter"), u(3));
  EXPECT_EQ(World::cfg("graphics").pending_value_of("no_menu_scanlines"), OptionValue(true));
}

// With no files yet, loading writes the Modern values before the command line is applied. The run
// therefore uses choice 0 while the file says MSAA4X.
TEST(PerRun, FirstRunWithPerRunSettingWritesModernToFiles) {
  World w;
  std::string error;
  ASSERT_TRUE(start(w, {"--msaa", "none"}, error)) << error;
  EXPECT_EQ(World::value("graphics", "msaa_option"), u(0));
  EXPECT_EQ(nlohmann::json::parse(kit::read_file(w.folder / "graphics.json"))["msaa_option"], "MSAA4X");
}

TEST(PerRun, ChoiceNamesAndAcceptedValues) {
  using runtime::config::EnumChoice;
  EXPECT_EQ(zvk::cli::normalize_choice_name("Original 2x"), "original-2x");
  EXPECT_TRUE(zvk::cli::choice_names_usable({}));
  // Names are compared after normalizing, so "Same" and "same" collide, and an empty name could
  // not be typed at all. An empty list has nothing that clashes and passes.
  EXPECT_FALSE(zvk::cli::choice_names_usable({{0, "A", "Same"}, {1, "B", "same"}}));
  EXPECT_FALSE(zvk::cli::choice_names_usable({{0, "A", ""}}));
  // The shown names of these two choices collide, so the accepted values fall back to the keys in
  // lower case.
  runtime::config::OptionDef def{"x", "X", "", false, runtime::config::OptionKind::Enum,
                                 runtime::config::EnumDetails{{{0, "KeyA", "Same"}, {1, "KeyB", "same"}}, 0}};
  EXPECT_EQ(zvk::cli::accepted_values(def), "keya|keyb");
}
