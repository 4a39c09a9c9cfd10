/*
 * Tests the file dialogs without anyone to answer them. In headless mode the answers come from a
 * script, set in code or read from a file named by the environment, and run out into cancels. With
 * headless off and no display, the dialog thread itself has to answer.
 */
#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include "kit/temp_folder.h"
#include "platform/init.h"

namespace {
TEST(Dialogs, HeadlessTakesScriptedAnswersInOrder) {
  platform::set_headless_for_tests(true);
  platform::dialogs::script({{true, {"/a"}}, {false, {}}});
  testing::internal::CaptureStderr();
  auto a = platform::dialogs::choose_folder();
  auto b = platform::dialogs::open_file();
  auto c = platform::dialogs::save_file();  // none left: cancel
  std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(a.chosen);
  EXPECT_EQ(a.paths, std::vector<std::filesystem::path>{"/a"});
  EXPECT_FALSE(b.chosen);
  EXPECT_FALSE(c.chosen);
  EXPECT_EQ(lines,
            "[ZVK] file dialog: choose folder: /a\n[ZVK] file dialog: open file: cancel\n"
            "[ZVK] file dialog: save file: cancel\n");
}

TEST(Dialogs, ScriptFileFromTheEnvironment) {
  platform::set_headless_for_tests(true);
  platform::dialogs::script({});
  kit::TempFolder dir;
  // Each line answers one dialog: tabs separate several paths, "cancel" declines, and a carriage
  // return before the line end is dropped. The fourth dialog finds no line left and is cancelled.
  kit::write_file(dir / "answers.txt", "/a/one\tb/two\r\ncancel\n/c/three\n");
  kit::EnvOverride env("ZVK_DIALOG_SCRIPT", (dir / "answers.txt").string());
  testing::internal::CaptureStderr();
  auto first = platform::dialogs::open_files();
  auto second = platform::dialogs::open_file();
  auto third = platform::dialogs::choose_folder();
  auto fourth = platform::dialogs::save_file();
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(first.chosen);
  EXPECT_EQ(first.paths, (std::vector<std::filesystem::path>{"/a/one", "b/two"}));
  EXPECT_FALSE(second.chosen);
  EXPECT_EQ(third.paths, std::vector<std::filesystem::path>{"/c/three"});
  EXPECT_FALSE(fourth.chosen);
}

TEST(Dialogs, WithoutADisplayTheDialogThreadAnswersCancel) {
  platform::set_headless_for_tests(false);
  // Both variables are overridden, since GTK could otherwise reach a display through either one.
  kit::EnvOverride display("DISPLAY", std::nullopt);
  kit::EnvOverride wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::internal::CaptureStderr();
  platform::dialogs::Filter filters[] = {{"Textures", "dds, png"}};
  auto r = platform::dialogs::open_file(filters);
  // A second request shows that the thread still answers after the first one failed.
  auto again = platform::dialogs::choose_folder();
  testing::internal::GetCapturedStderr();
  platform::dialogs::shutdown();
  // The mode is shared by the whole process, so it is put back for the tests that follow.
  platform::set_headless_for_tests(true);
  EXPECT_FALSE(r.chosen);
  EXPECT_FALSE(again.chosen);
}
}  // namespace
