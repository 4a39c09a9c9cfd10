#include "platform/safe_write.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/other_holder.h"
#include "kit/temp_folder.h"
#include "platform/lock_wait.h"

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
// A writer that stopped halfway keeps its staged file locked: the next
// write of that file gives up in a few seconds with a line, the file and
// the other writer's staged bytes as they were; the program ending cuts
// the wait shorter.
TEST(SafeWrite, AStagedFileLockedByAStuckWriterFailsTheWriteInBoundedTime) {
  for (const bool ending : {false, true}) {
    SCOPED_TRACE(ending ? "ending" : "running");
    kit::TempFolder dir;
    ASSERT_TRUE(platform::fs::safe_write(dir / "a.json", "old"));
    {
      std::ofstream(dir / "a.json.temp") << "theirs";
    }
    kit::OtherHolder stuck(dir / "a.json.temp");
    if (ending) platform::fs::end_lock_waits();
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    int err = 0;
    EXPECT_FALSE(platform::fs::safe_write(dir / "a.json", "new", &err));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string said = testing::internal::GetCapturedStderr();
    platform::fs::reset_lock_waits_for_tests();
    EXPECT_EQ(err, EWOULDBLOCK);
    EXPECT_LT(took, ending ? 2.0 : 7.0);
    EXPECT_GT(took, ending ? 0.5 : 4.5);
    EXPECT_NE(said.find((dir / "a.json.temp").string() + " is locked by another program"), std::string::npos) << said;
    EXPECT_EQ(kit::read_file(dir / "a.json"), "old");
    EXPECT_EQ(kit::read_file(dir / "a.json.temp"), "theirs");
  }
}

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

// Two copies of the program saving one file at once: every write of either
// succeeds, and a reader finds the file (and its backup) always whole, one
// writer's bytes or the other's.
namespace {
std::string contents_of(int writer, int round) {
  std::string text = std::to_string(writer) + " " + std::to_string(round) + "\n";
  text.append(std::size_t{40000} + static_cast<std::size_t>(round) * 97, static_cast<char>('a' + writer));
  return text + "end\n";
}

bool whole(const std::string& text) {
  int writer = -1, round = -1;
  if (std::sscanf(text.c_str(), "%d %d", &writer, &round) != 2 || writer < 0 || writer > 1) return false;
  return text == contents_of(writer, round);
}
}  // namespace

TEST(SafeWrite, TwoProcessesWritingOneFileBothSucceedAndLeaveItWhole) {
  kit::TempFolder dir;
  const auto file = dir / "controls.json";
  constexpr int kRounds = 50;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = ::fork();
    ASSERT_GE(writers[w], 0);
    if (writers[w] == 0) {
      int failed = 0;
      for (int round = 0; round < kRounds; ++round)
        if (!platform::fs::safe_write(file, contents_of(w, round))) ++failed;
      ::_exit(failed);
    }
  }
  int status[2] = {-1, -1};
  int broken = 0;
  for (int ended = 0; ended < 2;) {
    for (int w = 0; w < 2; ++w)
      if (status[w] == -1 && ::waitpid(writers[w], &status[w], WNOHANG) == writers[w]) ++ended;
    for (const auto& seen : {file, platform::fs::backup_path(file)}) {
      std::ifstream in(seen, std::ios::binary);
      if (!in.is_open()) continue;  // not made yet
      std::ostringstream text;
      text << in.rdbuf();
      if (!whole(text.str())) ++broken;
    }
  }
  for (int w = 0; w < 2; ++w) {
    ASSERT_TRUE(WIFEXITED(status[w]));
    EXPECT_EQ(WEXITSTATUS(status[w]), 0) << "failed writes of writer " << w;
  }
  EXPECT_EQ(broken, 0);
  EXPECT_TRUE(whole(kit::read_file(file)));
  EXPECT_FALSE(std::filesystem::exists(platform::fs::temp_path(file)));
}
