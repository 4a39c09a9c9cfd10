#include "platform/safe_write.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "kit/other_holder.h"
#include "kit/planted.h"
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
    // The deadline, well past either bound, only ends a hung run; which
    // bound ended the wait is in its line.
    auto wrote = std::async(std::launch::async, [&] {
      EXPECT_FALSE(platform::fs::safe_write(dir / "a.json", "new", &err));
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    if (wrote.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the write hung";
      platform::fs::end_lock_waits();
    }
    const double took = wrote.get();
    const std::string said = testing::internal::GetCapturedStderr();
    platform::fs::reset_lock_waits_for_tests();
    EXPECT_EQ(err, EWOULDBLOCK);
    EXPECT_GT(took, ending ? 0.5 : 4.5);
    EXPECT_NE(said.find(ending ? "the program is ending: " : "gave up waiting for it"), std::string::npos) << said;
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

// Whatever a stranger leaves at the staged name, the write neither waits on
// it nor writes through it: a pipe or a link there is removed (only the
// name: what a link led to keeps its bytes), with a line naming it, and the
// file is written; a folder may hold anything and makes the write fail.
TEST(SafeWrite, WhatStandsAtTheStagedNameIsNeverWrittenThrough) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path& file, const fs::path& victim)> plant;
    bool written;
    bool removed_at_temp;  // said in a line naming the staged name
  };
  const auto temp = [](const fs::path& file) { return platform::fs::temp_path(file); };
  const Case cases[] = {
      {"a named pipe", [&](const fs::path& f, const fs::path& v) { kit::plant(temp(f), kit::Planted::Fifo, v); }, true,
       true},
      {"a link", [&](const fs::path& f, const fs::path& v) { kit::plant(temp(f), kit::Planted::Link, v); }, true, true},
      // A link to nothing.
      {"a link", [&](const fs::path& f, const fs::path& v) { fs::create_symlink(v, temp(f)); }, true, true},
      {"a second name of another file",
       [&](const fs::path& f, const fs::path& v) {
         kit::write_file(v, kit::kVictimBytes);
         fs::create_hard_link(v, temp(f));
       },
       true, true},
      {"a folder", [&](const fs::path& f, const fs::path& v) { kit::plant(temp(f), kit::Planted::Folder, v); }, false,
       false},
  };
  for (const Case& c : cases) {
    kit::TempFolder data, outside;
    const fs::path file = data / "general.json", victim = outside / "victim";
    ASSERT_TRUE(platform::fs::safe_write(file, "old"));
    c.plant(file, victim);
    const kit::ChildRun run = kit::run_in_child(10, [&] { return platform::fs::safe_write(file, "new"); });
    ASSERT_TRUE(run.ended) << c.what << ": the write hung";
    EXPECT_EQ(run.exit_code == 0, c.written) << c.what << "\n" << run.err;
    if (fs::exists(victim)) {
      EXPECT_EQ(kit::read_file(victim), kit::kVictimBytes) << c.what << ": written through";
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << c.what << ": made through a link";
    }
    EXPECT_FALSE(fs::is_symlink(file)) << c.what;
    EXPECT_EQ(kit::read_file(file), c.written ? "new" : "old") << c.what;
    if (c.written) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp(file)))) << c.what;
    } else {
      EXPECT_TRUE(fs::exists(temp(file) / "inside" / "note.txt")) << c.what << ": its contents are kept";
    }
    if (c.removed_at_temp) {
      EXPECT_NE(run.err.find(temp(file).string() + " was " + c.what), std::string::npos) << c.what << "\n" << run.err;
    }
  }
}

// A writer killed between staging its copy of the old file and renaming it
// to the backup leaves "<file>.bak.<id>-<n>.temp"; the next write of that
// file removes those of writers that have ended, and nothing else.
TEST(SafeWrite, LeftoverBackupCopiesOfEndedWritersGoAtTheNextWrite) {
  namespace fs = std::filesystem;
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended), live = std::to_string(::getppid()), self = std::to_string(::getpid());
  kit::TempFolder dir;
  const fs::path file = dir / "controls.json";
  ASSERT_TRUE(platform::fs::safe_write(file, "one"));
  struct Left {
    std::string name;
    bool stays;
  };
  const Left left[] = {
      {"controls.json.bak." + dead + "-0.temp", false},
      {"controls.json.bak." + dead + "-17.temp", false},
      // An earlier process that had this one's id, as a container's first
      // process has every run.
      {"controls.json.bak." + self + "-999999.temp", false},
      {"controls.json.bak." + live + "-0.temp", true},   // a live writer's own
      {"other.json.bak." + dead + "-0.temp", true},      // another file's
      {"controls.json.bak.mine.temp", true},             // not of the form
      {"controls.json.bak." + dead + "-.temp", true},
  };
  for (const Left& l : left) kit::write_file(dir / l.name, "left");
  ASSERT_TRUE(platform::fs::safe_write(file, "two"));
  for (const Left& l : left) EXPECT_EQ(fs::exists(dir / l.name), l.stays) << l.name;
  EXPECT_EQ(kit::read_file(file), "two");
  EXPECT_EQ(kit::read_file(platform::fs::backup_path(file)), "one");
}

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

// A link the player made at the file's own name, to a regular file of
// theirs elsewhere (a synced folder), is written through: the file it leads
// to is replaced in its own folder, staged and backed up beside it, and the
// link stays. A link to anything else is neither written through nor
// replaced: the write fails with a line naming it.
TEST(SafeWrite, ALinkAtTheFilesOwnNameIsWrittenThroughOnlyToAFileOfTheUsers) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path& target)> make;  // what the link leads to
    bool through;
  };
  const Case cases[] = {
      {"a file of the user's", [](const fs::path& t) { kit::write_file(t, "synced"); }, true},
      {"nothing", [](const fs::path&) {}, false},
      {"a folder", [](const fs::path& t) { fs::create_directories(t / "inside"); }, false},
      {"a device", [](const fs::path& t) { fs::create_symlink("/dev/null", t); }, false},
      {"another user's file",
       [](const fs::path& t) {
         kit::write_file(t, "synced");
         // Only root can give a file away; as anyone else the case is the first one's.
         if (::geteuid() == 0) {
           EXPECT_EQ(::chown(t.c_str(), 65534, 65534), 0);
         }
       },
       ::geteuid() != 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kit::TempFolder data, synced;
    const fs::path file = data / "save.bin", target = synced / "save.bin";
    c.make(target);
    fs::create_symlink(target, file);
    testing::internal::CaptureStderr();
    int err = 0;
    const bool wrote = platform::fs::safe_write(file, "new", &err);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(wrote, c.through) << said;
    EXPECT_TRUE(fs::is_symlink(file)) << "the link stays";
    EXPECT_EQ(fs::read_symlink(file), target);
    if (c.through) {
      EXPECT_EQ(kit::read_file(target), "new");
      EXPECT_EQ(kit::read_file(synced / "save.bin.bak"), "synced") << "backed up beside the file it leads to";
      EXPECT_FALSE(fs::exists(synced / "save.bin.temp"));
      EXPECT_EQ(platform::fs::written_file(file), fs::canonical(target));
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(err, 0);
      EXPECT_NE(said.find("[ZVK] " + file.string() + " is a link to " + target.string() + ", "), std::string::npos)
          << said;
      EXPECT_EQ(platform::fs::written_file(file), file);
      if (fs::is_regular_file(fs::symlink_status(target))) {
        EXPECT_EQ(kit::read_file(target), "synced");
      }
    }
    for (const fs::directory_entry& e : fs::directory_iterator(data.path()))
      EXPECT_EQ(e.path(), file) << "nothing is made beside the link";
  }
}

// The backup is a courtesy: whatever stands in its way (a folder, here),
// the file is written, with one line saying the backup was not made and
// why; the folder keeps its contents. A link at the backup's name is
// replaced by the backup, never written through, with a line.
TEST(SafeWrite, ABackupThatCantBeMadeCostsTheWriteNothing) {
  namespace fs = std::filesystem;
  kit::TempFolder dir, outside;
  const fs::path file = dir / "general.json", backup = platform::fs::backup_path(file);
  ASSERT_TRUE(platform::fs::safe_write(file, "old"));
  fs::create_directories(backup / "inside");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(platform::fs::safe_write(file, "new"));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kit::read_file(file), "new");
  EXPECT_TRUE(fs::is_directory(backup / "inside"));
  EXPECT_EQ(said, "[ZVK] " + file.string() + " is written without a new backup: " + backup.string() +
                      " could not be made (" + std::strerror(EISDIR) + ")\n");
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().string().ends_with(".temp")) << e.path() << " was left behind";

  fs::remove_all(backup);
  kit::plant(backup, kit::Planted::Link, outside / "victim");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(platform::fs::safe_write(file, "newer"));
  said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kit::read_file(outside / "victim"), kit::kVictimBytes);
  EXPECT_FALSE(fs::is_symlink(backup));
  EXPECT_EQ(kit::read_file(backup), "new");
  EXPECT_NE(said.find("[ZVK] " + backup.string() + " was a link"), std::string::npos) << said;
}

// A file set aside keeps its bytes under a name of its own, never one
// already taken, and what the program writes next reaches none of them.
TEST(SafeWrite, AFileSetAsideIsKeptUnderANameNoWriteTouches) {
  namespace fs = std::filesystem;
  kit::TempFolder dir;
  const fs::path file = dir / "controls.json";
  std::vector<fs::path> kept;
  for (const char* bytes : {"{ not json \xff\xfe", "{ second", "{ third"}) {
    kit::write_file(file, bytes);
    int err = 0;
    kept.push_back(platform::fs::keep_unread(file, &err));
    ASSERT_FALSE(kept.back().empty()) << std::strerror(err);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(kit::read_file(kept.back()), bytes);
    EXPECT_EQ(kept.back().parent_path(), dir.path());
    EXPECT_EQ(kept.back().filename().string().rfind("controls.json.unread-", 0), 0u) << kept.back();
  }
  EXPECT_NE(kept[0], kept[1]);
  EXPECT_NE(kept[1], kept[2]);
  EXPECT_NE(kept[0], kept[2]);
  for (int round = 0; round < 3; ++round) ASSERT_TRUE(platform::fs::safe_write(file, "written"));
  EXPECT_EQ(kit::read_file(kept[0]), "{ not json \xff\xfe");
  EXPECT_EQ(kit::read_file(kept[2]), "{ third");
  int err = 0;
  EXPECT_TRUE(platform::fs::keep_unread(dir / "missing", &err).empty());
  EXPECT_EQ(err, ENOENT);
}
