/*
 * Checks where the program keeps its data, how it treats a missing name or id, where it looks for
 * assets and how dialogs pass on their result. Working folder, environment variables and dialog
 * answers are replaced for the length of a test, so the outcome does not depend on the machine.
 * Name, id and the dialog script are global, so the fixture clears them after each test.
 */
#include <gtest/gtest.h>

#include <optional>

#include "kit/temp_folder.h"
#include "platform/dialogs.h"
#include "ui/program_folders.h"
#include "ui/programconfig.h"

namespace {
namespace fs = std::filesystem;

class ProgramFolders : public ::testing::Test {
 protected:
  void TearDown() override {
    ui::programconfig::reset_for_tests();
    platform::dialogs::script({});
  }
};

TEST_F(ProgramFolders, DataFolderIsTheWorkingFolderWithTheMarkerElseThePerUserFolder) {
  kit::TempFolder root;
  fs::create_directories(root / "wd");
  fs::create_directories(root / "home");
  // Declared after root and so destroyed before it: the process leaves the folder before the
  // folder goes away.
  kit::WorkingFolder here(root / "wd");
  ui::programconfig::set_program_id("zvkport");
  struct Case {
    bool marker;
    std::optional<std::string> xdg;
    fs::path expected;
  };
  // The current path is read after the switch to "wd", so the first case compares with the path as
  // the system spells it. The third leaves XDG_DATA_HOME unset and falls back to the folder under
  // HOME.
  const Case cases[] = {
      {true, (root / "xdg").string(), fs::current_path()},
      {false, (root / "xdg").string(), root / "xdg" / "zvkport"},
      {false, std::nullopt, root / "home" / ".local" / "share" / "zvkport"},
  };
  kit::EnvOverride home("HOME", (root / "home").string());
  for (const Case& c : cases) {
    kit::EnvOverride xdg("XDG_DATA_HOME", c.xdg);
    if (c.marker) {
      kit::write_file(root / "wd" / "portable.txt", "");
    } else {
      // Takes away the marker left by the first case. In the third it is already gone, which
      // fs::remove does not treat as an error.
      fs::remove(root / "wd" / "portable.txt");
    }
    EXPECT_EQ(ui::app_folder_path(), c.expected) << c.marker << c.xdg.value_or("(unset)");
  }
  ui::programconfig::reset_for_tests();
  kit::write_file(root / "wd" / "portable.txt", "");
  EXPECT_EQ(ui::app_folder_path(), fs::current_path()) << "with the marker the id is not needed";
}

TEST_F(ProgramFolders, NameAndIdReadBeforeTheyWereSetThrowTheirTexts) {
  ui::programconfig::reset_for_tests();
  // A try block is used because the text is compared as well as the type; ADD_FAILURE covers the
  // case where nothing is thrown.
  try {
    ui::programconfig::get_program_name();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Program name has not been set. Run ui::programconfig::set_program_name(...) first.");
  }
  try {
    ui::programconfig::get_program_id();
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Program ID has not been set. Run ui::programconfig::set_program_id(...) first.");
  }
  kit::TempFolder root;
  kit::WorkingFolder here(root.path());
  kit::EnvOverride xdg("XDG_DATA_HOME", (root / "xdg").string());
  EXPECT_THROW(ui::app_folder_path(), std::runtime_error) << "no marker: the per-user folder needs the id";
  ui::programconfig::set_program_name("Korvane");
  EXPECT_EQ(ui::programconfig::get_program_name(), "Korvane");
}

TEST_F(ProgramFolders, AssetPathIsRelativeToTheWorkingFolder) {
  EXPECT_EQ(ui::get_asset_path("ui.rcss"), fs::path("assets") / "ui.rcss");
  EXPECT_TRUE(ui::get_asset_path("ui.rcss").is_relative());
}

TEST_F(ProgramFolders, DialogsHandOnTheChoiceOrFalseAndNothing) {
  // Answers are used up in order, one for each dialog opened below.
  platform::dialogs::script({{true, {"/tmp/a.zip", "/tmp/b.zip"}}, {false, {}}, {true, {"/tmp/one.png"}}, {false, {}}});
  int calls = 0;
  std::vector<fs::path> got;
  ui::open_file_dialog_multiple([&](bool chosen, const std::vector<fs::path>& paths) {
    ++calls;
    EXPECT_TRUE(chosen);
    got = paths;
  });
  // Checked straight after the call, so the callback must have run before the call returned.
  EXPECT_EQ(got, (std::vector<fs::path>{"/tmp/a.zip", "/tmp/b.zip"})) << "in the dialog's order";
  ui::open_file_dialog_multiple([&](bool chosen, const std::vector<fs::path>& paths) {
    ++calls;
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(paths.empty());
  });
  ui::open_file_dialog([&](bool chosen, const fs::path& path) {
    ++calls;
    EXPECT_TRUE(chosen);
    EXPECT_EQ(path, "/tmp/one.png");
  });
  ui::open_file_dialog([&](bool chosen, const fs::path& path) {
    ++calls;
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(path.empty());
  });
  EXPECT_EQ(calls, 4) << "each callback runs once";
  // An empty callback is refused with an exception, since there would be nobody to give the choice
  // to.
  EXPECT_THROW(ui::open_file_dialog({}), std::invalid_argument);
}

}  // namespace
