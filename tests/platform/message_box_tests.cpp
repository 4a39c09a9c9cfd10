#include <gtest/gtest.h>

#include <chrono>
#include <future>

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
