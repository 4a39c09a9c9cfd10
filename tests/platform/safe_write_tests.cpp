#include "platform/safe_write.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "kit/temp_folder.h"

namespace {
TEST(SafeWrite, NewFileHasNoBackupAndNoTemporaryLeft) {
  kit::TempFolder dir;
  ASSERT_TRUE(platform::fs::safe_write(dir / "a.json", "first"));
  EXPECT_EQ(kit::read_file(dir / "a.json"), "first");
  EXPECT_FALSE(std::filesystem::exists(platform::fs::backup_path(dir / "a.json")));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.json.temp"));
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
  EXPECT_FALSE(std::filesystem::exists(dir / "b.json.temp"));
}

// Callers that stream into "<file>.temp" themselves commit it afterwards; the
// backup and the error reporting are the same as for a whole-string write.
TEST(SafeWrite, CommitOfAStreamedTemporaryFile) {
  kit::TempFolder dir;
  const auto file = dir / "pak1.mpk";
  int err = 0;
  platform::fs::CommitStep failed = platform::fs::CommitStep::None;
  EXPECT_FALSE(platform::fs::commit_temp(file, &err, &failed));
  EXPECT_EQ(failed, platform::fs::CommitStep::TempMissing);
  EXPECT_EQ(err, ENOENT);

  kit::write_file(file, "old");
  kit::write_file(platform::fs::temp_path(file), "new");
  EXPECT_EQ(platform::fs::temp_path(file), dir / "pak1.mpk.temp");
  ASSERT_TRUE(platform::fs::commit_temp(file, &err, &failed));
  EXPECT_EQ(failed, platform::fs::CommitStep::None);
  EXPECT_EQ(kit::read_file(file), "new");
  EXPECT_EQ(kit::read_file(dir / "pak1.mpk.bak"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "pak1.mpk.temp"));
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().string().ends_with(".temp")) << e.path() << " was left behind";

  // A folder in the file's place: the rename fails and the temporary file
  // stays for the caller to retry or remove.
  std::filesystem::create_directories(dir / "busy" / "inside");
  kit::write_file(platform::fs::temp_path(dir / "busy"), "x");
  EXPECT_FALSE(platform::fs::commit_temp(dir / "busy", &err, &failed));
  EXPECT_EQ(failed, platform::fs::CommitStep::Rename);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "busy" / "inside"));
  EXPECT_TRUE(std::filesystem::exists(dir / "busy.temp"));
}
}  // namespace
