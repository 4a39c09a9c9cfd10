#include "platform/safe_write.h"

#include <gtest/gtest.h>

#include "kit/temp_folder.h"

namespace {
TEST(SafeWrite, NewFileHasNoBackupAndNoTemporaryLeft) {
  kit::TempFolder dir;
  ASSERT_TRUE(platform::fs::safe_write(dir / "a.json", "first"));
  EXPECT_EQ(kit::read_file(dir / "a.json"), "first");
  EXPECT_FALSE(std::filesystem::exists(platform::fs::backup_path(dir / "a.json")));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.json.tmp"));
}

TEST(SafeWrite, ReplacingKeepsThePreviousFileAsBackup) {
  kit::TempFolder dir;
  ASSERT_TRUE(platform::fs::safe_write(dir / "a.json", "first"));
  ASSERT_TRUE(platform::fs::safe_write(dir / "a.json", std::string(100000, 'x')));
  EXPECT_EQ(kit::read_file(dir / "a.json"), std::string(100000, 'x'));
  EXPECT_EQ(kit::read_file(dir / "a.json.bak"), "first");
  ASSERT_TRUE(platform::fs::safe_write(dir / "a.json", ""));
  EXPECT_EQ(kit::read_file(dir / "a.json"), "");
  EXPECT_EQ(kit::read_file(dir / "a.json.bak").size(), 100000u);
}

TEST(SafeWrite, FailureLeavesTheOldFileAndReportsTheError) {
  kit::TempFolder dir;
  int err = 0;
  EXPECT_FALSE(platform::fs::safe_write(dir / "missing" / "a.json", "x", &err));
  EXPECT_NE(err, 0);
  // A folder in the target's place: the rename fails, nothing is left behind.
  std::filesystem::create_directories(dir / "b.json");
  EXPECT_FALSE(platform::fs::safe_write(dir / "b.json", "x"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "b.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "b.json.tmp"));
}
}  // namespace
