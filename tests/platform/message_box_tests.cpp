#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "kit/temp_folder.h"
#include "platform/init.h"
#include "platform/message_box.h"

TEST(MessageBox, HeadlessPrintsOneLineAndNeverBlocks) {
  platform::set_headless_for_tests(true);
  testing::internal::CaptureStderr();
  // From another thread too: boxes may come from any thread.
  auto done = std::async(std::launch::async, [] {
    platform::message_box(platform::BoxIcon::Error, "Korvane: Skarnel PC", "Failed to open ROM file.");
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  platform::message_box(platform::BoxIcon::Warning, "T", "two\nlines");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[ZVK] message box (error): Korvane: Skarnel PC: Failed to open ROM file.\n"
            "[ZVK] message box (warning): T: two\nlines\n");
}

// A desktop that cannot show the box (here no display at all) leaves no
// line that says it was shown: the log says it could not be, with SDL's
// reason and the text, and the caller learns it must show the text itself.
TEST(MessageBox, ABoxTheDesktopCannotShowIsSaidWithSdlsReason) {
  kit::EnvOverride display("DISPLAY", ":65000");
  kit::EnvOverride wayland("WAYLAND_DISPLAY", std::nullopt);
  platform::set_headless_for_tests(false);
  testing::internal::CaptureStderr();
  const bool shown = platform::message_box(platform::BoxIcon::Error, "Korvane: Skarnel PC", "Error loading mods.");
  const std::string err = testing::internal::GetCapturedStderr();
  platform::set_headless_for_tests(true);
  EXPECT_FALSE(shown);
  const std::string head = "[ZVK] the desktop's message box could not be shown (";
  const std::string tail = "): Korvane: Skarnel PC: Error loading mods.\n";
  ASSERT_TRUE(err.starts_with(head) && err.ends_with(tail)) << err;
  EXPECT_GT(err.size(), head.size() + tail.size()) << "SDL's reason is given: " << err;
  EXPECT_EQ(err.find("[ZVK] message box"), std::string::npos) << err;
}
