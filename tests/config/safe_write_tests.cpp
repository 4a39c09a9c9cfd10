#include "runtime/config/safe_write.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kit/planted.h"
#include "kit/temp_folder.h"

namespace fs = std::filesystem;

namespace {
std::string read_through_fallback(const fs::path& p) {
  std::ifstream in;
  runtime::open_input_or_bak(in, p, std::ios::binary);
  if (!in.is_open()) return "<none>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

TEST(SafeWrite, FirstCommitCreatesFileWithoutBackup) {
  kit::TempFolder tmp;
  const fs::path p = tmp / "save.bin";
  ASSERT_TRUE(runtime::write_file_safely(p, "first"));
  EXPECT_EQ(kit::read_file(p), "first");
  EXPECT_FALSE(fs::exists(tmp / "save.bin.bak"));
  EXPECT_FALSE(fs::exists(tmp / "save.bin.temp"));
}

TEST(SafeWrite, SecondCommitKeepsOldFileAsBackup) {
  kit::TempFolder tmp;
  const fs::path p = tmp / "general.json";
  ASSERT_TRUE(runtime::write_file_safely(p, "old"));
  ASSERT_TRUE(runtime::write_file_safely(p, "new contents"));
  EXPECT_EQ(kit::read_file(p), "new contents");
  EXPECT_EQ(kit::read_file(tmp / "general.json.bak"), "old");
  EXPECT_FALSE(fs::exists(tmp / "general.json.temp"));
  for (const fs::directory_entry& e : fs::directory_iterator(tmp.path()))
    EXPECT_FALSE(e.path().string().ends_with(".temp")) << e.path() << " was left behind";
}

TEST(SafeWrite, StreamInterfaceWritesThroughTemporaryFile) {
  kit::TempFolder tmp;
  const fs::path p = tmp / "pak1.mpk";
  std::ofstream out;
  runtime::open_temp_output(out, p, std::ios::binary);
  ASSERT_TRUE(out.is_open());
  out << "abc";
  out.close();
  // Until the commit the target does not exist: nothing half written is visible.
  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(kit::read_file(tmp / "pak1.mpk.temp"), "abc");
  ASSERT_TRUE(runtime::commit_temp_output(p));
  EXPECT_EQ(kit::read_file(p), "abc");
}

// A stream opens its staged name only once it holds a regular file: a
// stream would wait for ever on a pipe there and write through a link.
TEST(SafeWrite, StreamInterfaceNeverOpensAPipeOrALink) {
  kit::TempFolder tmp;
  const fs::path p = tmp / "pak1.mpk";
  int round = 0;
  kit::check_planted_kinds(
      runtime::temp_output_path(p), kit::Whose::Program, p.string(),
      [&] {
        std::ofstream out;
        runtime::open_temp_output(out, p, std::ios::binary);
        out << "round " << round;
        out.close();
        return runtime::commit_temp_output(p);
      },
      [&](kit::Planted kind, const kit::ChildRun&) {
        if (kind != kit::Planted::Folder) {
          EXPECT_EQ(kit::read_file(p), "round " + std::to_string(round));
        }
        ++round;
      });
}

// A crash while the temporary file was being written leaves it behind, cut
// short: the target still holds the old whole file, and the next save works.
TEST(SafeWrite, LeftoverTemporaryFileFromCrashIsHarmless) {
  kit::TempFolder tmp;
  const fs::path p = tmp / "save.bin";
  ASSERT_TRUE(runtime::write_file_safely(p, "whole old file"));
  kit::write_file(tmp / "save.bin.temp", "trunc");
  EXPECT_EQ(read_through_fallback(p), "whole old file");
  ASSERT_TRUE(runtime::write_file_safely(p, "next"));
  EXPECT_EQ(kit::read_file(p), "next");
  EXPECT_EQ(kit::read_file(tmp / "save.bin.bak"), "whole old file");
}

TEST(SafeWrite, ReaderFallsBackToBackupWhenFileMissing) {
  kit::TempFolder tmp;
  const fs::path p = tmp / "save.bin";
  ASSERT_TRUE(runtime::write_file_safely(p, "one"));
  ASSERT_TRUE(runtime::write_file_safely(p, "two"));
  fs::remove(p);
  EXPECT_EQ(read_through_fallback(p), "one");
  fs::remove(tmp / "save.bin.bak");
  EXPECT_EQ(read_through_fallback(p), "<none>");
}

TEST(SafeWrite, CommitWithoutTemporaryFileFails) {
  kit::TempFolder tmp;
  const fs::path p = tmp / "save.bin";
  kit::write_file(p, "kept");
  EXPECT_FALSE(runtime::commit_temp_output(p));
  EXPECT_EQ(kit::read_file(p), "kept");
}

TEST(SafeWrite, FailuresAreReportedAndLeaveTargetAlone) {
  kit::TempFolder tmp;
  // No such folder: the temporary file cannot be opened.
  EXPECT_FALSE(runtime::write_file_safely(tmp / "missing" / "x.json", "data"));
  // The target is a folder that a rename cannot replace.
  const fs::path p = tmp / "busy";
  fs::create_directories(p / "inside");
  EXPECT_FALSE(runtime::write_file_safely(p, "data"));
  EXPECT_TRUE(fs::is_directory(p / "inside"));
}
