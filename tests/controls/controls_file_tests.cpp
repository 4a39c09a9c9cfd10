/*
 * Writes controls files, good and broken, into a temporary folder, loads them through
 * controls::load_controls_config and checks the bindings, the reports to the player and the files
 * left behind. Profiles and remembered controllers are state shared by the whole program, so a
 * case that loads more than once calls controls::testing::reset_all in between; otherwise bindings
 * of the earlier load could pass for those of the later. Save cases also depend on what was loaded
 * before, since a save compares the values in memory with the file it finds.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "controls/controls_file.h"
#include "controls/default_bindings.h"
#include "controls/profiles.h"
#include "controls/testing.h"
#include "controls_fixture.h"
#include "kit/build_path.h"
#include "kit/temp_folder.h"
#include "kit/unread_told.h"
#include "platform/safe_write.h"

using controls::InputField;
using controls::InputType;
namespace fs = std::filesystem;

namespace {


// A file in the current layout with a custom profile, edited single-player
// bindings, a non-ASCII name and one remembered controller.
const char* known_file = R"json({
  "version": 3,
  "profiles": [
    {"key": "keyboard_sp", "name": "Keyboard (SP)", "device": "Keyboard", "custom": false,
     "mappings": {"A": [{"input_type": 1, "input_id": 13}, {"input_type": 1, "input_id": 14}],
                  "START": [{"input_type": 1, "input_id": 40}]}},
    {"key": "controller_sp", "name": "Controller (SP)", "device": "Controller", "custom": false,
     "mappings": {"Z": [{"input_type": 4, "input_id": -5}, {"input_type": 3, "input_id": 7}]}},
    {"key": "mine", "name": "Manette \u00e9t\u00e9", "device": "Controller", "custom": true,
     "mappings": {"B": [{"input_type": 3, "input_id": 1}, {"input_type": 0, "input_id": 0}], "OPEN_CHAT": []}}
  ],
  "controllers": [
    {"guid": {"serial": "S-1", "vendor": 1118, "product": 654, "version": 276, "crc16": 0}, "profile": "mine"},
    {"guid": {"serial": "", "vendor": 1, "product": 2, "version": 3, "crc16": 4}, "profile": "nobody"}
  ],
  "ignored": true
})json";

fs::path golden_dir() { return kit::build_path(ZVK_CONTROLS_GOLDEN_DIR); }

// Gives each test its own folder, with the main file and its backup under fixed names in it. The
// staged name, controls.json.temp, is spelled out where a test needs it.
class ControlsFile : public ctltest::ControlsTest {
 protected:
  fs::path file() const { return tmp / "controls.json"; }
  fs::path bak() const { return tmp / "controls.json.bak"; }
  // The profile is looked up by key at every call, so the helper still finds the right one after a
  // reset and a new load. The slot is 0 or 1, and an unused slot compares equal to a default
  // InputField.
  InputField binding(const char* key, int input, int slot) {
    return controls::profile_binding(controls::find_profile(key), input, slot).get();
  }
  // Every binding of every profile, for comparing two loads.
  std::vector<std::pair<std::string, std::vector<InputField>>> all_bindings() {
    std::vector<std::pair<std::string, std::vector<InputField>>> out;
    for (int p = 0; p < controls::profile_count(); ++p) {
      InputField m[controls::game_input_count][2];
      controls::copy_profile_bindings(p, m);
      // The two-dimensional array is copied as one flat run: 50 is 25 inputs times two slots, so
      // the number has to change together with game_input_count.
      out.push_back({controls::profile_key(p), std::vector<InputField>(&m[0][0], &m[0][0] + 50)});
    }
    return out;
  }
  // A spot check of one binding in each built-in profile. Keyboard id 44 for A differs from the
  // ids the test files give that input, so a value that leaked in from a file shows up here.
  void expect_sp_defaults() {
    EXPECT_EQ(binding("keyboard_sp", controls::A, 0), InputField(InputType::Keyboard, 44));
    EXPECT_EQ(binding("controller_sp", controls::C_UP, 1), InputField(InputType::ControllerButton, 8));
  }
  kit::TempFolder tmp;
};

TEST_F(ControlsFile, SaveAfterAKnownLoadMatchesTheGoldenFileAndReloads) {
  kit::write_file(file(), known_file);
  ASSERT_TRUE(controls::load_controls_config(file()));
  EXPECT_EQ(binding("keyboard_sp", controls::A, 1), InputField(InputType::Keyboard, 14));
  // An input named in the file replaces both default slots, so the one it leaves out is empty. An
  // input the file doesn't name, like B in the next check, keeps its default.
  EXPECT_EQ(binding("keyboard_sp", controls::START, 1), InputField{});  // one binding given
  EXPECT_EQ(binding("keyboard_sp", controls::B, 0), InputField(InputType::Keyboard, 225));  // missing: default
  EXPECT_EQ(binding("mine", controls::OPEN_CHAT, 0), InputField{});
  EXPECT_EQ(controls::profile_name(controls::find_profile("mine")), "Manette \xC3\xA9t\xC3\xA9");
  ASSERT_EQ(controls::remembered_controllers().size(), 1u);  // "nobody" names no profile

  ASSERT_TRUE(controls::save_controls_config(file()));
  const std::string saved = kit::read_file(file());
  const std::string golden = kit::read_file(golden_dir() / "controls_saved.json");
  // The actual text is written to the working folder, outside the temporary one, so it can still
  // be compared with the golden file after the test ends.
  if (saved != golden) kit::write_file(fs::current_path() / "controls_saved.actual.json", saved);
  // The form with both end iterators stops at the shorter text, so a file that was merely cut
  // short reports its own length as the first difference.
  const auto diff = std::mismatch(saved.begin(), saved.end(), golden.begin(), golden.end());
  EXPECT_TRUE(saved == golden) << "first difference at byte " << (diff.first - saved.begin())
                               << "; actual text written to controls_saved.actual.json";
  // The backup is the old file byte for byte, including the "ignored" member that the program
  // doesn't know.
  EXPECT_EQ(kit::read_file(bak()), known_file);  // the previous file became the backup
  EXPECT_FALSE(fs::exists(tmp / "controls.json.temp"));

  const auto before = all_bindings();
  controls::testing::reset_all();
  ASSERT_TRUE(controls::load_controls_config(file()));
  EXPECT_EQ(all_bindings(), before);
  // The second save goes to a new name, so there is no earlier file to compare with or keep, and
  // equal bytes prove that loading and saving lose nothing.
  ASSERT_TRUE(controls::save_controls_config(tmp / "again.json"));
  EXPECT_EQ(kit::read_file(tmp / "again.json"), saved);
}

TEST_F(ControlsFile, OtherLayoutsLoadWithoutFailing) {
  struct Case {
    const char* name;
    const char* text;
    bool result;
  };
  // The flag is what the load returns, not whether the program is usable: the last case returns
  // false, yet the checks below find the built-in profiles and their defaults in place for it too.
  const Case cases[] = {
      {"null", "null", true},
      {"array", "[1, 2]", true},
      {"legacy", R"({"keyboard": {"A": [{"input_type": 1, "input_id": 9}]}})", true},
      {"version 1", R"({"version": 1, "profiles": [], "controllers": []})", true},
      {"no controllers", R"({"version": 3, "profiles": []})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    controls::testing::reset_all();
    kit::write_file(file(), c.text);
    EXPECT_EQ(controls::load_controls_config(file()), c.result);
    EXPECT_EQ(controls::default_keyboard_profile(), controls::find_profile("keyboard_sp"));
    EXPECT_EQ(binding("controller_sp", controls::C_UP, 1), InputField(InputType::ControllerButton, 8));
    EXPECT_EQ(controls::player_profile(0, controls::Controller), controls::find_profile("controller_sp"));
  }
  // The legacy keyboard member was read; the missing controller member took defaults.
  controls::testing::reset_all();
  // This takes the legacy case by its position, so a case added above it in the table has to move
  // the index as well.
  kit::write_file(file(), cases[2].text);
  ASSERT_TRUE(controls::load_controls_config(file()));
  EXPECT_EQ(binding("keyboard_sp", controls::A, 0), InputField(InputType::Keyboard, 9));
  EXPECT_EQ(binding("keyboard_sp", controls::B, 0), InputField(InputType::Keyboard, 225));
}

// Each of these once ended the load with an exception of the JSON library.
const char* const malformed_files[] = {
    R"({"version": 3, "profiles": [null], "controllers": []})",
    R"({"version": 3, "profiles": [[]], "controllers": []})",
    R"({"version": 3, "profiles": [{"key": 5, "name": "x", "device": "Keyboard"}], "controllers": []})",
    R"({"version": 3, "profiles": [{"key": "k", "name": null, "device": "Keyboard"}], "controllers": []})",
    R"({"version": 3, "profiles": [{"key": "k", "name": "n", "device": "Keyboard", "custom": "yes"}], "controllers": []})",
    R"({"version": 3, "profiles": [{"key": "k", "name": "n", "device": "Keyboard", "mappings": {"A": [5]}}], "controllers": []})",
    R"({"version": 3, "profiles": [{"key": "k", "name": "n", "device": "Keyboard", "mappings": {"A": [{"input_id": 1}]}}], "controllers": []})",
    R"({"version": 3, "profiles": [{"key": "k", "name": "n", "device": "Keyboard", "mappings": {"A": [{"input_type": "1", "input_id": 1}]}}], "controllers": []})",
    R"({"version": 3, "profiles": [{"key": "k", "name": "n", "device": "Keyboard", "mappings": {"A": [{"input_type": 1, "input_id": 1e300}]}}], "controllers": []})",
    R"({"version": 3, "profiles": [], "controllers": [{"guid": {"vendor": 1, "product": 2, "version": 3, "crc16": 4}, "profile": "keyboard_sp"}]})",
    R"({"version": 3, "profiles": [], "controllers": [{"guid": {"serial": 7, "vendor": 1, "product": 2, "version": 3, "crc16": 4}, "profile": "keyboard_sp"}]})",
    R"({"version": 3, "profiles": null, "controllers": []})",
    R"({"version": 3, "profiles": {}, "controllers": []})",
    R"({"keyboard": {"A": [null]}})",
    R"({"version": 3, "profiles": [{"key": "k", "name": "n", "dev)",  // truncated
    "",
};

// The player's unreadable file goes aside under a name of its own, told
// with the reason; what stands in is its backup.
TEST_F(ControlsFile, MalformedFileIsSetAsideAndTheBackupRead) {
  // The key "from_bak" appears in none of the malformed files, so finding that profile proves the
  // values came from the backup.
  const char* good_backup = R"({"version": 3, "profiles": [{"key": "from_bak", "name": "Bak", "device": "Keyboard",
      "mappings": {"A": [{"input_type": 1, "input_id": 30}]}}], "controllers": []})";
  for (const char* text : malformed_files) {
    SCOPED_TRACE(text);
    controls::testing::reset_all();
    kit::write_file(file(), text);
    kit::write_file(bak(), good_backup);
    // Collects the reports made while it is alive. A new one for each text keeps the count below
    // at exactly one.
    kit::UnreadTold seen;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(controls::load_controls_config(file()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(seen.told.size(), 1u) << err;
    const platform::fs::UnreadFile& told = seen.told[0];
    EXPECT_EQ(told.file, file());
    EXPECT_EQ(told.instead, platform::fs::UsedInstead::Backup);
    EXPECT_EQ(told.kept.parent_path(), tmp.path());
    // rfind with start position 0 can match only at the beginning, so this checks the prefix and
    // leaves the rest of the name open.
    EXPECT_EQ(told.kept.filename().string().rfind("controls.json.unread-", 0), 0u) << told.kept;
    EXPECT_EQ(kit::read_file(told.kept), text);
    // The broken file was moved, not copied, and the load doesn't write a new one in its place;
    // that is left to the next save.
    EXPECT_FALSE(fs::exists(file()));
    // The reason and the kept path are taken from the report, so the line on stderr and what the
    // player is told have to agree.
    EXPECT_EQ(err, "[ZVK] " + file().string() + " " + told.why + ": kept as " + told.kept.string() +
                       ", which nothing the program writes touches; loaded its backup instead\n");
    // Several of the texts hold a profile "k" whose key, name and device are fine and whose fault
    // comes later, in its mappings. It must still be missing, so a file is applied whole or not at
    // all.
    EXPECT_EQ(controls::find_profile("k"), -1);  // nothing of the bad file was applied
    EXPECT_EQ(binding("from_bak", controls::A, 0), InputField(InputType::Keyboard, 30));
    expect_sp_defaults();
    // The kept file is removed so that the next text starts in a folder without leftovers.
    fs::remove(told.kept);
  }
}

TEST_F(ControlsFile, MalformedFileAndBackupAreBothSetAsideForTheDefaults) {
  for (const char* text : malformed_files) {
    SCOPED_TRACE(text);
    controls::testing::reset_all();
    kit::write_file(file(), text);
    // The backup is broken in its own way, with text that differs from every main file, so the two
    // kept files can't be mistaken for each other.
    kit::write_file(bak(), "{\"version\": 3, \"profiles\": [7]");
    kit::UnreadTold seen;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(controls::load_controls_config(file()));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    ASSERT_EQ(seen.told.size(), 2u) << err;
    // The main file's report comes first and the backup's second. The first already names the
    // defaults as what was used, so it is made after the backup has failed as well.
    EXPECT_EQ(seen.told[0].file, file()) << "the player is told of the file itself";
    EXPECT_EQ(seen.told[0].instead, platform::fs::UsedInstead::Defaults);
    EXPECT_EQ(kit::read_file(seen.told[0].kept), text);
    EXPECT_EQ(seen.told[1].file, bak());
    EXPECT_EQ(kit::read_file(seen.told[1].kept), "{\"version\": 3, \"profiles\": [7]");
    EXPECT_NE(err.find(seen.told[0].kept.string()), std::string::npos) << err;
    // Just keyboard_sp and controller_sp remain.
    EXPECT_EQ(controls::profile_count(), 2);
    expect_sp_defaults();
    for (const auto& t : seen.told) fs::remove(t.kept);
  }
}

// A broken file with no backup, as a player leaves it after editing by
// hand: set aside at the load, it outlives every later save (which makes
// the file and its backup anew), and so does one broken while the program
// runs, which the next save sets aside before it writes.
TEST_F(ControlsFile, ASetAsideFileOutlivesEverySave) {
  // The last two bytes are not valid UTF-8, so the comparison at the end also shows that the file
  // is kept as raw bytes and not passed through a text conversion.
  const std::string mine = "{ not json \xff\xfe";
  kit::write_file(file(), mine);
  kit::UnreadTold seen;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(controls::load_controls_config(file()));
  // The load moved the broken file away, so this save finds no current file and makes a new one.
  // The second save then turns that one into the backup.
  ASSERT_TRUE(controls::save_controls_config(file()));
  controls::set_profile_binding(controls::find_profile("keyboard_sp"), controls::A, 0,
                                InputField(InputType::Keyboard, 20));
  ASSERT_TRUE(controls::save_controls_config(file()));
  // This time the file breaks while the program is running with good values in memory. The next
  // save finds it, moves it aside and reports Held, because the bindings in memory stay in use and
  // nothing is loaded instead.
  kit::write_file(file(), "{ broken again");
  controls::set_profile_binding(controls::find_profile("keyboard_sp"), controls::A, 0,
                                InputField(InputType::Keyboard, 21));
  ASSERT_TRUE(controls::save_controls_config(file()));
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(seen.told.size(), 2u);
  EXPECT_EQ(seen.told[0].instead, platform::fs::UsedInstead::Defaults);
  EXPECT_EQ(kit::read_file(seen.told[0].kept), mine);
  EXPECT_EQ(seen.told[1].instead, platform::fs::UsedInstead::Held);
  EXPECT_EQ(kit::read_file(seen.told[1].kept), "{ broken again");
  // Two files set aside in one run get different names, so the second doesn't replace the first.
  EXPECT_NE(seen.told[0].kept, seen.told[1].kept);
  EXPECT_EQ(binding("keyboard_sp", controls::A, 0), InputField(InputType::Keyboard, 21));
  EXPECT_NE(kit::read_file(file()).find("\"input_id\": 21"), std::string::npos);
  // The third save would normally turn the file it replaces into the backup. The broken one has to
  // be moved aside before that step, or it would push out the last good copy.
  EXPECT_EQ(kit::read_file(bak()).find("broken"), std::string::npos) << "the broken file became no backup";
}

// A broken file that can't be moved aside is left as it is: the saves
// after fail as in a read-only folder, told, and its bytes stay whole in
// it, in no backup; mended by the player, the next save writes.
TEST_F(ControlsFile, AFileThatCantBeSetAsideIsLeftAsItIsThroughTheSaves) {
  const std::string mine = "{ not json \xff\xfe";
  kit::write_file(file(), mine);
  // The fault hits only paths with ".unread-" in their name, so moving the file aside fails while
  // other writes would go through. The saves below are therefore refused because of the broken
  // file that is still in place.
  platform::fs::set_write_fault_for_tests(
      [](const fs::path& p) { return p.filename().string().find(".unread-") != std::string::npos ? EACCES : 0; });
  kit::UnreadTold seen;
  std::vector<int> saved;
  // Gets the outcome of each save, 0 for success. It holds a reference to a local vector, so it
  // has to be cleared before the test ends.
  platform::fs::set_save_listener([&](const fs::path&, int err) { saved.push_back(err); });
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(controls::load_controls_config(file()));
  // Two different keys make both saves carry a real change.
  for (int key : {20, 21}) {
    controls::set_profile_binding(controls::find_profile("keyboard_sp"), controls::A, 0,
                                  InputField(InputType::Keyboard, key));
    EXPECT_FALSE(controls::save_controls_config(file()));
    // The broken text must be found in the main file and nowhere else in the folder, which rules
    // out a copy in the backup or in a staged file.
    EXPECT_EQ(kit::holding(tmp.path(), mine), std::vector<fs::path>{file()});
  }
  platform::fs::set_write_fault_for_tests({});
  // Stands for the player mending the file. An empty object is readable, so the save may replace
  // it.
  kit::write_file(file(), "{}");
  EXPECT_TRUE(controls::save_controls_config(file()));
  ::testing::internal::GetCapturedStderr();
  platform::fs::set_save_listener({});
  ASSERT_EQ(seen.told.size(), 1u);
  // A file that could not be moved is reported with the error and an empty kept path, which is how
  // a listener tells it from one that was set aside.
  EXPECT_EQ(seen.told[0].unmoved_err, EACCES);
  EXPECT_TRUE(seen.told[0].kept.empty());
  EXPECT_EQ(saved, (std::vector<int>{EACCES, EACCES, 0}));
  // Key 21 was set before the second refused save. It stayed in memory and reached the file with
  // the first save that succeeded.
  EXPECT_NE(kit::read_file(file()).find("\"input_id\": 21"), std::string::npos);
}

TEST_F(ControlsFile, NoFileAtAllIsQuiet) {
  kit::UnreadTold seen;
  ::testing::internal::CaptureStderr();
  // False here means that no file was read, not that something went wrong: the defaults are in
  // place, and nothing is printed or reported.
  EXPECT_FALSE(controls::load_controls_config(file()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(seen.told.empty()) << "a first start has nothing to tell";
  expect_sp_defaults();
}

// A folder where the file belongs, with no backup, at a start after the
// first: it stays where it is, and the player is told why it was not read.
TEST_F(ControlsFile, WhatIsNoFileStaysWhereItIsAndIsTold) {
  fs::create_directory(file());
  kit::UnreadTold seen;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(controls::load_controls_config(file()));
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(seen.told.size(), 1u);
  EXPECT_EQ(seen.told[0].file, file());
  // An empty path says nothing was moved, as the folder is left standing under the file's name.
  EXPECT_EQ(seen.told[0].kept, fs::path());
  EXPECT_EQ(seen.told[0].why, "can't be read (it's a folder, not a file)");
  EXPECT_TRUE(fs::is_directory(file()));
  expect_sp_defaults();
  // With the folder gone and a real file there, the same run loads normally and the number of
  // reports stays at one.
  fs::remove(file());
  kit::write_file(file(), known_file);
  EXPECT_TRUE(controls::load_controls_config(file()));
  EXPECT_EQ(seen.told.size(), 1u);
}

TEST_F(ControlsFile, BackupOnlyIsLoadedAndTheNextSaveMakesNoBackup) {
  kit::write_file(bak(), known_file);
  ASSERT_TRUE(controls::load_controls_config(file()));
  EXPECT_NE(controls::find_profile("mine"), -1);
  // Without a current file there is nothing to turn into a backup, so the good copy that was just
  // loaded stays as it was.
  ASSERT_TRUE(controls::save_controls_config(file()));
  EXPECT_TRUE(fs::exists(file()));
  EXPECT_EQ(kit::read_file(bak()), known_file);  // untouched: there was no current file
}

TEST_F(ControlsFile, MappingEntriesAndDevices) {
  // Profile "g" has one odd shape per input, and the last two profiles are dropped, one for its
  // empty key and one for its missing device.
  kit::write_file(file(), R"({"version": 3, "controllers": [], "profiles": [
    {"key": "g", "name": "G", "device": "Gamepad", "mappings": {
      "A": [], "B": [{"input_type": 3, "input_id": 2}],
      "Z": [{"input_type": 3.9, "input_id": true}, {"input_type": 3, "input_id": 5}, {"input_type": 3, "input_id": 6}],
      "L": {"input_type": 3, "input_id": 2}, "R": [{"input_type": 2, "input_id": 77}]}},
    {"key": "nomap", "name": "No map", "device": "Keyboard"},
    {"key": "", "name": "Dropped", "device": "Keyboard"},
    {"key": "nodevice", "name": "Dropped"}]})");
  ASSERT_TRUE(controls::load_controls_config(file()));
  const int g = controls::find_profile("g");
  // The device text "Gamepad" is not one the program writes, yet the profile is kept and counts as
  // a controller.
  EXPECT_EQ(controls::profile_device(g), controls::Controller);
  // An empty list clears both slots, unlike a missing input, which takes its default.
  EXPECT_EQ(binding("g", controls::A, 0), InputField{});
  EXPECT_EQ(binding("g", controls::A, 1), InputField{});
  EXPECT_EQ(binding("g", controls::B, 0), InputField(InputType::ControllerButton, 2));
  EXPECT_EQ(binding("g", controls::B, 1), InputField{});
  // Numbers are converted, not refused: 3.9 is cut to 3, the controller button type, and true
  // becomes id 1. The third entry for Z has no slot left and is dropped.
  EXPECT_EQ(binding("g", controls::Z, 0), InputField(InputType::ControllerButton, 1));
  EXPECT_EQ(binding("g", controls::Z, 1), InputField(InputType::ControllerButton, 5));
  EXPECT_EQ(binding("g", controls::L, 0), InputField(InputType::ControllerButton, 9));  // not an array: default
  EXPECT_EQ(binding("g", controls::R, 0), InputField(2u, 77));  // reserved kind is kept
  EXPECT_EQ(binding("nomap", controls::A, 0), InputField(InputType::Keyboard, 44));
  EXPECT_EQ(controls::find_profile("nodevice"), -1);
  // The two built-in profiles plus "g" and "nomap".
  EXPECT_EQ(controls::profile_count(), 4);
}

// The serials differ but the other four numbers match, and the identity hash is made from those
// four alone. Both entries thus name the same controller, and the later one replaces the profile
// of the earlier.
TEST_F(ControlsFile, TwoEqualGuidsKeepOneEntryWithTheSecondProfile) {
  kit::write_file(file(), R"({"version": 3, "profiles": [], "controllers": [
    {"guid": {"serial": "a", "vendor": 1, "product": 2, "version": 3, "crc16": 4}, "profile": "keyboard_sp"},
    {"guid": {"serial": "b", "vendor": 1, "product": 2, "version": 3, "crc16": 4}, "profile": "controller_sp"}]})");
  ASSERT_TRUE(controls::load_controls_config(file()));
  const auto entries = controls::remembered_controllers();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].profile, controls::find_profile("controller_sp"));
  EXPECT_EQ(entries[0].identity.hash, controls::identity_hash(1, 2, 3, 4));
}

TEST_F(ControlsFile, FailedWriteLeavesTheOldFile) {
  kit::write_file(file(), known_file);
  ASSERT_TRUE(controls::load_controls_config(file()));
  // The temporary file cannot be created where a folder stands in its way.
  fs::create_directory(tmp / "controls.json.temp");
  EXPECT_FALSE(controls::save_controls_config(file()));
  EXPECT_EQ(kit::read_file(file()), known_file);
  // A missing parent folder is not created; the save fails instead.
  EXPECT_FALSE(controls::save_controls_config(tmp / "missing" / "controls.json"));
}

// Two copies of the program on one data folder, both started before either
// saves: copy A rebinds Up and saves; then copy B closes its Controls page
// (a save), with its own change or none. B keeps what A did unless it
// changed the same binding, and a B that changed nothing writes nothing.
TEST_F(ControlsFile, TwoCopiesKeepEachOthersRebinding) {
  const InputField k(InputType::Keyboard, 14), j(InputType::Keyboard, 13);
  // The expected default comes from the program's own table, so the test doesn't repeat the number
  // for the arrow key.
  const InputField arrow_up = controls::default_mapping(controls::Keyboard, controls::Y_AXIS_POS)[0];
  struct Case {
    const char* what;
    int b_input;  // -1: B changes nothing
    InputField up_after, a_after;
  } cases[] = {
      {"B changed nothing", -1, k, InputField(InputType::Keyboard, 44)},
      {"B rebound another input", controls::A, k, j},
      {"B rebound Up too: the later save wins", controls::Y_AXIS_POS, j, InputField(InputType::Keyboard, 44)},
  };
  // If the default for Up were already k, copy A's rebinding would change nothing and the cases
  // would prove nothing.
  ASSERT_NE(arrow_up, k);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file());
    fs::remove(bak());
    controls::testing::reset_all();
    controls::load_controls_config(file());
    // Puts the starting file on disk and makes memory and file agree, so whatever differs later
    // comes from one of the two copies.
    ASSERT_TRUE(controls::save_controls_config(file()));  // both copies start from this file
    // The child is copy A and this process stays copy B. Fork gives both the same memory, so B
    // goes on believing the file is as it was before A's save.
    const pid_t a = ::fork();
    ASSERT_GE(a, 0);
    // The child must not return into the test. _exit skips the destructors, which would otherwise
    // remove the temporary folder B still needs, and its status carries the result of the save.
    if (a == 0) {
      controls::set_profile_binding(controls::find_profile("keyboard_sp"), controls::Y_AXIS_POS, 0, k);
      ::_exit(controls::save_controls_config(file()) ? 0 : 1);
    }
    int status = -1;
    // Waiting here fixes the order: A's save is complete before B's begins.
    ASSERT_EQ(::waitpid(a, &status, 0), a);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string after_a = kit::read_file(file());
    if (c.b_input >= 0) controls::set_profile_binding(controls::find_profile("keyboard_sp"), c.b_input, 0, j);
    // B still holds the old Up binding in memory. Its save may write just what B itself changed
    // since its load and take the rest from the file. In the second case B set A to 13, so the
    // file ends with Up at A's 14 and A at B's 13.
    ASSERT_TRUE(controls::save_controls_config(file()));
    if (c.b_input < 0) {
      EXPECT_TRUE(kit::read_file(file()) == after_a) << "a copy that changed nothing rewrote the file";
    }

    // Loads again from disk, because B's memory could hide what the file really contains.
    controls::testing::reset_all();
    ASSERT_TRUE(controls::load_controls_config(file()));
    EXPECT_EQ(binding("keyboard_sp", controls::Y_AXIS_POS, 0), c.up_after);
    EXPECT_EQ(binding("keyboard_sp", controls::A, 0), c.a_after);
    // Neither copy touched the controller profile, so its binding for the same input must still be
    // the default.
    EXPECT_EQ(binding("controller_sp", controls::Y_AXIS_POS, 0),
              controls::default_mapping(controls::Controller, controls::Y_AXIS_POS)[0]);
  }
}

TEST_F(ControlsFile, ReadProfileMappingsRefusesNonObjects) {
  controls::load_controls_config(file());
  const int kb = controls::default_keyboard_profile();
  EXPECT_FALSE(controls::read_profile_mappings(nlohmann::json::array(), kb, controls::Keyboard, "m"));
  // An object without the named member is refused just like an array.
  EXPECT_FALSE(controls::read_profile_mappings(nlohmann::json::object(), kb, controls::Keyboard, "m"));
  const auto bad = nlohmann::json::parse(R"({"m": {"A": [{"input_type": "x", "input_id": 1}]}})");
  EXPECT_FALSE(controls::read_profile_mappings(bad, kb, controls::Keyboard, "m"));
  // A refused mapping leaves the profile's earlier bindings as they were.
  EXPECT_EQ(binding("keyboard_sp", controls::A, 0), InputField(InputType::Keyboard, 44));
  const auto good = nlohmann::json::parse(R"({"m": {"A": [{"input_type": 1, "input_id": 6}]}})");
  EXPECT_TRUE(controls::read_profile_mappings(good, kb, controls::Keyboard, "m"));
  EXPECT_EQ(binding("keyboard_sp", controls::A, 0), InputField(InputType::Keyboard, 6));
}

// Parsing stops after the first complete value, so text behind it does no harm. A file that ends
// before its first value is complete counts as malformed instead.
TEST_F(ControlsFile, OnlyTheFirstJsonValueIsRead) {
  kit::write_file(file(), R"({"keyboard": {"A": [{"input_type": 1, "input_id": 9}]}} trailing {{{)");
  ASSERT_TRUE(controls::load_controls_config(file()));
  EXPECT_EQ(binding("keyboard_sp", controls::A, 0), InputField(InputType::Keyboard, 9));
}

}  // namespace

// These are turned down by their kind or size before any parsing. Unlike malformed text they are
// not moved aside, so the message names no kept file.
TEST_F(ControlsFile, WhatIsNoControlsFileIsRefusedUnreadWithOneLine) {
  const char* good_backup = R"({"version": 3, "profiles": [], "controllers": []})";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* why;
  } cases[] = {
      {"a folder", [&] { fs::create_directory(file()); }, "can't be read (it's a folder, not a file)"},
      {"a link to a device", [&] { fs::create_symlink("/dev/zero", file()); },
       "can't be read (it's a device, not a file)"},
      {"a sparse 17 MiB file",
       [&] {
         // Growing the file with resize_file adds zero bytes without writing them out. 17u << 20
         // is 17 * 1048576 = 17825792, the number the message has to give.
         kit::write_file(file(), "{}");
         fs::resize_file(file(), 17u << 20);
       },
       "is 17825792 bytes, far more than a controls file holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controls::testing::reset_all();
    // For a symbolic link this removes the link itself and not the device it points to. It also
    // clears the folder left by the first case.
    fs::remove_all(file());
    c.make();
    kit::write_file(bak(), good_backup);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(controls::load_controls_config(file()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[ZVK] Controls file \"" + file().string() + "\" " + c.why + "; loaded its backup instead\n");
    expect_sp_defaults();
    nlohmann::json doc;
    // The lower-level reader must make the same choice when it is called directly.
    EXPECT_TRUE(controls::read_json_with_backup(file(), doc));  // the backup, not the refused file
    EXPECT_TRUE(doc.contains("version"));
  }
}
