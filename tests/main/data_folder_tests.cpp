/*
 * Checks where the program keeps its data: beside itself when portable.txt is there, otherwise in
 * the per-user folder. The first test builds a small disk layout for each row, lets choose()
 * decide, and compares the description and the marker left behind. The second asks the lookup
 * directly while the marker and the environment change. Both rely on the working folder and
 * environment variables, which the kit guards restore.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kit/temp_folder.h"
#include "ui/services.h"
#include "zvk/data_folder.h"

namespace fs = std::filesystem;

namespace {
// Compared byte for byte with the file that choose() writes, line ends included.
const char* kMarker =
    "Korvane keeps its settings, saves and ROM in this folder.\n"
    "Delete this file to keep them in your user folder instead.\n";

// One row of the table. Rows are filled by position, so a new field in the middle would shift the
// values after it.
struct Layout {
  const char* what;
  bool assets = false;           // a real "assets" folder in the working folder
  bool assets_is_file = false;   // "assets" is a file instead
  bool marker = false;           // "portable.txt" there already
  bool user_folder_used = false; // the per-user folder holds an entry
  // Name of a settings file put in the working folder beforehand, or null for none.
  const char* leftover = nullptr;
  bool relative_home = false;    // the per-user folder cannot be found
  std::string description;
  bool marker_after;
};
}  // namespace

TEST(DataFolder, ChoiceFollowsWhatLiesAroundTheProgram) {
  const Layout layouts[] = {
      {"no assets", false, false, false, false, nullptr, false, "the user folder", false},
      {"assets is a file", false, true, false, false, nullptr, false, "the user folder", false},
      {"marker there", true, false, true, false, nullptr, false, "portable (portable.txt)", true},
      {"fresh installation", true, false, false, false, nullptr, false, "portable (new: portable.txt made)", true},
      {"user folder in use", true, false, false, true, nullptr, false, "the user folder (already set up there)",
       false},
      {"graphics.json left", true, false, false, false, "graphics.json", false,
       "the user folder (portable.txt was removed)", false},
      {"controls.json left", true, false, false, false, "controls.json", false,
       "the user folder (portable.txt was removed)", false},
      // No per-user folder to be found: beside the program is the one place left.
      {"unknown user folder", true, false, false, false, nullptr, true, "portable (new: portable.txt made)", true},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    kit::TempFolder root;
    fs::create_directories(root / "wd");
    fs::create_directories(root / "home");
    // The folder must exist before it can be entered. Guards unwind in reverse, so the process has
    // left it by the time root is deleted.
    kit::WorkingFolder here(root / "wd");
    // With this unset, the per-user folder derives from HOME: root/home/.local/share/zvkport,
    // where the "in use" row puts saves.bin. A relative HOME counts as no folder at all.
    kit::EnvOverride xdg("XDG_DATA_HOME", std::nullopt);
    kit::EnvOverride home("HOME", l.relative_home ? "relative" : (root / "home").string());
    ui::reset_for_tests();
    ui::programconfig::set_program_id("zvkport");
    zvk::data_folder::reset_for_tests();
    if (l.assets) fs::create_directories(root / "wd" / "assets");
    if (l.assets_is_file) kit::write_file(root / "wd" / "assets", "");
    if (l.marker) kit::write_file(root / "wd" / "portable.txt", "");
    if (l.user_folder_used) {
      fs::create_directories(root / "home" / ".local" / "share" / "zvkport");
      kit::write_file(root / "home" / ".local" / "share" / "zvkport" / "saves.bin", "");
    }
    if (l.leftover) kit::write_file(root / "wd" / l.leftover, "{}");

    zvk::data_folder::choose();
    EXPECT_EQ(zvk::data_folder::description(), l.description);
    EXPECT_EQ(fs::exists(root / "wd" / "portable.txt"), l.marker_after);
    // Only a marker made by this run has the full text; one laid down by the row itself is empty.
    if (l.marker_after && !l.marker) {
      EXPECT_EQ(kit::read_file(root / "wd" / "portable.txt"), kMarker);
      EXPECT_EQ(ui::app_folder_path(), fs::current_path()) << "the new marker counts for the same run";
    }
  }
  ui::reset_for_tests();
}

TEST(DataFolder, LookupIsTheWorkingFolderWithTheMarkerElseThePerUserFolder) {
  kit::TempFolder root;
  kit::WorkingFolder here(root.path());
  kit::EnvOverride xdg("XDG_DATA_HOME", (root / "xdg").string());
  ui::reset_for_tests();
  ui::programconfig::set_program_id("zvkport");
  EXPECT_EQ(ui::app_folder_path(), root / "xdg" / "zvkport");
  // No reset comes between these lookups, so each call has to notice the new marker or changed
  // variable by itself.
  kit::write_file(root / "portable.txt", "");
  EXPECT_EQ(ui::app_folder_path(), fs::current_path());
  {
    kit::EnvOverride no_xdg("XDG_DATA_HOME", std::nullopt);
    kit::EnvOverride home("HOME", "relative");
    // The marker would win over any per-user folder, so it has to go before the empty answer can
    // be seen.
    fs::remove(root / "portable.txt");
    EXPECT_EQ(ui::app_folder_path(), fs::path()) << "no per-user folder: an empty answer, never a relative one";
  }
  ui::reset_for_tests();
}
