/*
 * Checks how the program reads its command line, builds its help text and reports a message. One
 * table drives a single parsing test, in which each row gives the arguments and the complete
 * result expected of them. The parsed options are shared by the whole process, so that test resets
 * them before and after each row. The help tests set up a `World` and its settings first, because
 * the help text is made from the options defined at that time. The last test captures standard
 * error instead of looking at a returned value.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/console.h"
#include "settings_fixture.h"

using namespace settings_fixture;
using Settings = std::vector<std::pair<std::string, std::string>>;

namespace {
// Rows fill these fields by position, so a new field or a changed order means going through each
// row. The four flags in a row are help, boot, netplay and host.
struct ParseCase {
  const char* name;
  std::vector<const char*> args;
  bool ok;
  std::string error;
  bool help, boot, netplay, host;
  std::string join, rom;
  // Compared as a vector, so the order in which settings were given counts, not just their values.
  Settings settings;
};

// GoogleTest finds this by the argument's type and prints a failing row by its name instead of its
// raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {};
}  // namespace

TEST_P(ParseTable, Parses) {
  const ParseCase& p = GetParam();
  zvk::cli::reset_for_tests();
  // The first argument stands for the program's own name, which the parser passes over.
  std::vector<const char*> argv{"korvane"};
  argv.insert(argv.end(), p.args.begin(), p.args.end());
  std::string error;
  EXPECT_EQ(zvk::cli::parse(static_cast<int>(argv.size()), argv.data(), error), p.ok);
  EXPECT_EQ(error, p.error);
  // Checked for failing rows too: what was read before the bad argument stays set, as `rom_last`
  // expects with `boot`.
  const auto& o = zvk::cli::options();
  EXPECT_EQ(o.help, p.help);
  EXPECT_EQ(o.boot, p.boot);
  EXPECT_EQ(o.netplay, p.netplay);
  EXPECT_EQ(o.host, p.host);
  EXPECT_EQ(o.join_code, p.join);
  EXPECT_EQ(o.rom_path, p.rom);
  EXPECT_EQ(o.settings, p.settings);
  zvk::cli::reset_for_tests();
}

// A name that is no fixed switch becomes a setting. It takes the next argument as its value, even
// "-5" or an empty one, but not one starting with two dashes: `--msaa --boot` gives msaa "1". An
// equals sign splits at its first place, so `--a=b=c` gives a the value "b=c", and it turns even
// `--rom=x` into a setting. `--join` takes whatever follows, and the last `--rom` wins. Parsing
// stops at the first error, so the `--host` after `-x` has no effect.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTable,
    ::testing::Values(
        ParseCase{"none", {}, true, "", false, false, false, false, "", "", {}},
        ParseCase{"help_forms", {"-h", "/?", "--help"}, true, "", true, false, false, false, "", "", {}},
        ParseCase{"flag_then_bare_setting", {"--boot", "--msaa"}, true, "", false, true, false, false, "", "",
                  {{"msaa", "1"}}},
        ParseCase{"setting_before_flag", {"--msaa", "--boot"}, true, "", false, true, false, false, "", "",
                  {{"msaa", "1"}}},
        ParseCase{"negative_value", {"--fov", "-5"}, true, "", false, false, false, false, "", "", {{"fov", "-5"}}},
        ParseCase{"short_values", {"--a", "", "--b", "x"}, true, "", false, false, false, false, "", "",
                  {{"a", ""}, {"b", "x"}}},
        ParseCase{"equals_forms", {"--msaa=", "--a=b=c", "--=x"}, true, "", false, false, false, false, "", "",
                  {{"msaa", ""}, {"a", "b=c"}, {"", "x"}}},
        ParseCase{"join_takes_anything", {"--join", "--host"}, true, "", false, false, false, false, "--host", "",
                  {}},
        ParseCase{"rom_and_flags", {"--rom", "a.z64", "--netplay", "--host", "--rom", "b.z64"}, true, "", false,
                  false, true, true, "", "b.z64", {}},
        ParseCase{"fixed_switches_with_equals", {"--rom=x", "--help=1", "--HELP"}, true, "", false, false, false,
                  false, "", "", {{"rom", "x"}, {"help", "1"}, {"HELP", "1"}}},
        ParseCase{"rom_last", {"--boot", "--rom"}, false, "--rom needs a value", false, true, false, false, "", "",
                  {}},
        ParseCase{"join_last", {"--join"}, false, "--join needs a value", false, false, false, false, "", "", {}},
        ParseCase{"single_dash", {"--boot", "-x", "--host"}, false, "unknown argument: -x", false, true, false,
                  false, "", "", {}},
        ParseCase{"bare_dashes", {"--"}, false, "unknown argument: --", false, false, false, false, "", "", {}},
        ParseCase{"plain_word", {"game.z64"}, false, "unknown argument: game.z64", false, false, false, false, "",
                  "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HelpText, MatchesGoldenFile) {
  World w;
  zvk::config::load_settings();
  const std::string text = zvk::cli::help_text("Korvane: Skarnel PC 0.1.9");
  expect_golden(text, "help.txt");
  // The fixed text after the head is 410 characters.
  const std::size_t head = std::string("Korvane: Skarnel PC 0.1.9").size();
  // Taking off the 25 characters of the head keeps the count independent of the title's length. A
  // change to the fixed text needs a new number here as well as a new golden file.
  EXPECT_EQ(text.find("General:\n") - head, 410u);
  EXPECT_NE(text.find("  --unlimited-ammo 0|1   (Unlimited Ammo)\n"), std::string::npos);
  EXPECT_NE(text.find("  --msaa none|2x|4x   (MS Anti-Aliasing)\n"), std::string::npos);
  EXPECT_EQ(text.find("--preset"), std::string::npos);
}

TEST(HelpText, SectionsWithoutListedOptionsLeaveNothing) {
  World w;
  Config& cheats = ui::config::create_config_tab("Cheats", "cheats", false);
  // The last argument is what sets this option apart from the one below: it is not listed, and as
  // the only one in its tab it takes the section's title with it.
  cheats.define_bool_option("secret", "Secret", "", false, true);
  Config& unlocks = ui::config::create_config_tab("Unlocks", "unlocks", false);
  // Without a label the line ends after its values, with no brackets, and the underscore of the id
  // becomes a dash.
  unlocks.define_bool_option("all_skins", "", "", false);
  const std::string text = zvk::cli::help_text("H");
  EXPECT_EQ(text.find("Cheats:"), std::string::npos);
  EXPECT_NE(text.find("Unlocks:\n  --all-skins 0|1\n\nExample:"), std::string::npos);
}

TEST(ShowMessage, WritesStandardErrorAndStopsWithOwnConsole) {
  // Set back to `nullopt` before the check below, so later tests do not run with the override.
  platform::console::set_test_override(true);
  testing::internal::CaptureStderr();
  zvk::cli::show_message("Korvane: Skarnel PC", "unknown argument: -x\n(--help lists them)");
  const std::string err = testing::internal::GetCapturedStderr();
  platform::console::set_test_override(std::nullopt);
  // Only the message goes to standard error, without the title, and a line break is added at its
  // end.
  EXPECT_EQ(err, "unknown argument: -x\n(--help lists them)\n");
}
