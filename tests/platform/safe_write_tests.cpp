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
#include "kit/unread_told.h"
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

namespace {
namespace fs = std::filesystem;

std::size_t name_limit(const fs::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

// The longest kept name ends in ".unread-YYYYMMDD-HHMMSS-" and a counter of
// up to 20 digits: a name with room for that is kept whole, a longer one
// (a mod id of 235 characters) is shortened to its start, a mark of the
// whole name and its extension, cut between characters.
TEST(SafeWrite, AKeptNameFitsItsFolderAndIsShortenedOnlyWhereItMust) {
  kit::TempFolder dir;
  const std::size_t limit = name_limit(dir.path());
  const std::size_t longest_ending = std::string(".unread-20261225-083000-").size() + 20;
  std::string accented;
  while (accented.size() + 5 < limit - 10) accented += "\xc3\xa9";  // é
  const struct {
    std::string name;
    bool whole;
  } cases[] = {
      {"controls.json", true},
      {std::string(limit - longest_ending - 5, 'm') + ".json", true},
      {std::string(limit - longest_ending - 4, 'm') + ".json", false},
      {std::string(235, 'z') + ".json", false},
      {std::string(235, 'z') + ".json.bak", false},
      {accented + ".json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const fs::path file = dir / c.name;
    std::vector<std::string> names;
    for (const char* bytes : {"{ broken", "{ broken again"}) {
      kit::write_file(file, bytes);
      int err = 0;
      const fs::path kept = platform::fs::keep_unread(file, &err);
      ASSERT_FALSE(kept.empty()) << std::strerror(err);
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(kit::read_file(kept), bytes);
      const std::string name = kept.filename().string();
      EXPECT_LE(name.size(), limit);
      const std::string ext = fs::path(c.name).extension().string();
      if (c.whole) {
        EXPECT_EQ(name.rfind(c.name + ".unread-", 0), 0u) << name;
      } else {
        const std::size_t mark = name.find('~');
        ASSERT_NE(mark, std::string::npos) << name;
        EXPECT_GT(mark, limit / 2) << "most of the name is kept: " << name;
        EXPECT_EQ(c.name.rfind(name.substr(0, mark), 0), 0u) << name;
        // A mark of 24 hex digits: no modder can search out two long ids
        // that share one.
        EXPECT_EQ(name.substr(mark + 25, ext.size() + 8), ext + ".unread-") << name;
        EXPECT_EQ(name.substr(mark + 1, 24).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
        if (c.name == accented + ".json") {
          EXPECT_EQ(mark % 2, 0u) << "cut inside a character: " << name;
        }
      }
      names.push_back(name);
    }
    EXPECT_NE(names[0], names[1]);
  }
}

// The staged copy of the old file ends in ".bak.<pid>-<n>.temp" (up to 41
// bytes), the staged file in ".temp" and the backup in ".bak": each fits the
// folder's limit whatever the file's length, up to a name at the limit (a
// mod's settings under the longest id a manifest may give), and a name
// whose endings fit keeps the backup's name older builds read.
TEST(SafeWrite, ALongNameGetsItsBackupUnderANameThatFits) {
  kit::TempFolder dir;
  const std::size_t limit = name_limit(dir.path());
  const std::size_t lengths[] = {13, limit - 41, limit - 40, 236, limit - 5, limit - 4, limit - 3, limit};
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 5, 'm') + ".json";
    const fs::path file = dir / name, backup = platform::fs::backup_path(file);
    std::vector<std::string> staged;
    platform::fs::set_write_fault_for_tests([&](const fs::path& written) {
      if (written.filename().string().find(".bak.") != std::string::npos) staged.push_back(written.filename());
      return 0;
    });
    ASSERT_TRUE(platform::fs::safe_write(file, "one"));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(platform::fs::safe_write(file, "two"));
    const std::string said = testing::internal::GetCapturedStderr();
    platform::fs::set_write_fault_for_tests({});
    EXPECT_EQ(said, "");
    EXPECT_EQ(kit::read_file(file), "two");
    EXPECT_EQ(kit::read_file(backup), "one");
    ASSERT_EQ(staged.size(), 1u);
    for (const fs::path& made : {backup, platform::fs::temp_path(file), dir / staged[0]}) {
      EXPECT_LE(made.filename().string().size(), limit) << made;
      EXPECT_EQ(made.parent_path(), dir.path());
    }
    if (length + 4 <= limit) {
      EXPECT_EQ(backup, dir / (name + ".bak"));
    }
    if (length + 5 <= limit) {
      EXPECT_EQ(platform::fs::temp_path(file), dir / (name + ".temp"));
    }
    if (length + 41 <= limit) {
      EXPECT_EQ(staged[0].rfind(name + ".bak.", 0), 0u) << staged[0];
    }
    std::size_t left = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) left += e.path() != file && e.path() != backup;
    EXPECT_EQ(left, 0u) << "a staged name was left behind";
    fs::remove(file);
    fs::remove(backup);
  }
}

// A writer killed between staging its copy of a long name's old file and
// renaming it leaves the copy under the shortened name (or, from an older
// build, under the whole name where that fit): either goes at the next
// write of that file once its writer has ended, a live writer's never.
TEST(SafeWrite, LeftoverCopiesOfALongNameGoAtTheNextWrite) {
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended), live = std::to_string(::getppid());
  kit::TempFolder dir;
  const std::size_t limit = name_limit(dir.path());
  const std::string name = std::string(limit - 40, 'q') + ".json";
  const fs::path file = dir / name;
  std::string staged;
  platform::fs::set_write_fault_for_tests([&](const fs::path& written) {
    const std::string n = written.filename();
    if (n.find(".bak.") != std::string::npos) staged = n;
    return 0;
  });
  ASSERT_TRUE(platform::fs::safe_write(file, "one"));
  ASSERT_TRUE(platform::fs::safe_write(file, "two"));
  platform::fs::set_write_fault_for_tests({});
  const std::string stem = staged.substr(0, staged.find(".bak."));
  ASSERT_NE(stem, name) << "a name this long is staged shortened";
  const struct {
    std::string name;
    bool stays;
  } left[] = {
      {stem + ".bak." + dead + "-0.temp", false},
      {stem + ".bak." + dead + "-12345678901234567890.temp", false},
      {name + ".bak." + dead + "-3.temp", false},
      {stem + ".bak." + live + "-0.temp", true},
      {name + ".bak." + live + "-1.temp", true},
  };
  for (const auto& l : left) kit::write_file(dir / l.name, "left");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(platform::fs::safe_write(file, "three"));
  const std::string said = testing::internal::GetCapturedStderr();
  for (const auto& l : left) EXPECT_EQ(fs::exists(dir / l.name), l.stays) << l.name;
  EXPECT_EQ(said.find("without a new backup"), std::string::npos) << said;
  EXPECT_EQ(kit::read_file(platform::fs::backup_path(file)), "two");
}

// Every kept name of the moment taken, by files, a folder, a link to bytes
// equal to the file's, a pipe and the last counter but one: the file is kept
// under the counter past the highest, whose name still fits; what stands
// at the other names stays as it was, the link not followed nor taken for
// an earlier copy, the pipe not waited on.
TEST(SafeWrite, WithEveryKeptNameTakenTheCounterGoesPastTheHighest) {
  for (const std::string& name : {std::string("controls.json"), std::string(235, 'z') + ".json"}) {
    SCOPED_TRACE(name.size());
    kit::TempFolder dir, outside;
    const fs::path file = dir / name;
    const std::string bytes = "{ broken by hand";
    kit::write_file(file, bytes);
    kit::write_file(outside / "same", bytes);
    // The stem the program keeps this name under, learnt from one keep.
    std::string stem;
    {
      const fs::path learnt = platform::fs::keep_unread(file);
      ASSERT_FALSE(learnt.empty());
      stem = learnt.filename().string().substr(0, learnt.filename().string().find(".unread-"));
      fs::rename(learnt, file);
    }
    for (const std::string& ending : kit::kept_endings_about_now()) {
      const fs::path at = dir / (stem + ending);
      kit::write_file(at, "an earlier copy");
      for (int n = 2; n <= 100; ++n) kit::write_file(at.string() + "-" + std::to_string(n), "an earlier copy");
      fs::create_directories(at.string() + "-101" + "/inside");
      fs::create_symlink(outside / "same", at.string() + "-102");
      ASSERT_EQ(::mkfifo((at.string() + "-103").c_str(), 0600), 0);
      kit::write_file(at.string() + "-18446744073709551614", "an earlier copy");
    }
    int err = 0;
    bool before = true;
    const fs::path kept = platform::fs::keep_unread(file, &err, &before);
    ASSERT_FALSE(kept.empty()) << std::strerror(err);
    EXPECT_FALSE(before);
    EXPECT_EQ(kit::read_file(kept), bytes);
    EXPECT_TRUE(kept.filename().string().ends_with("-18446744073709551615")) << kept;
    EXPECT_LE(kept.filename().string().size(), name_limit(dir.path()));
    EXPECT_EQ(kit::read_file(outside / "same"), bytes);
    EXPECT_EQ(kit::holding(dir.path(), bytes), std::vector<fs::path>{kept});
    const std::string first = (dir / (stem + kit::kept_endings_about_now()[0])).string();
    EXPECT_TRUE(fs::is_directory(first + "-101/inside"));
    EXPECT_TRUE(fs::is_symlink(first + "-102"));
    EXPECT_TRUE(fs::is_fifo(first + "-103"));
  }
}

// A file broken the same way before each of 50 starts is kept once: each
// later set-aside names the first copy and makes none; bytes of the same
// size that differ are a copy of their own.
TEST(SafeWrite, BytesKeptBeforeAreNotKeptTwice) {
  kit::TempFolder dir;
  const fs::path file = dir / "general.json";
  std::string broken(1 << 20, '{');
  broken[12345] = '\xff';
  kit::UnreadTold seen;
  testing::internal::CaptureStderr();
  for (int start = 0; start < 50; ++start) {
    kit::write_file(file, broken);
    platform::fs::set_aside_unread(file, "is not valid JSON", platform::fs::UsedInstead::Defaults,
                                   "using the defaults");
    ASSERT_EQ(seen.told.size(), static_cast<std::size_t>(start + 1));
    EXPECT_EQ(seen.told.back().kept, seen.told[0].kept);
    EXPECT_EQ(seen.told.back().kept_before, start > 0);
    EXPECT_EQ(kit::holding(dir.path(), broken).size(), 1u);
    EXPECT_FALSE(fs::exists(file));
  }
  std::string other = broken;
  other[12345] = '\xfe';
  kit::write_file(file, other);
  platform::fs::set_aside_unread(file, "is not valid JSON", platform::fs::UsedInstead::Defaults,
                                 "using the defaults");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(seen.told.back().kept_before);
  EXPECT_NE(seen.told.back().kept, seen.told[0].kept);
  EXPECT_EQ(kit::read_file(seen.told.back().kept), other);
  EXPECT_EQ(kit::holding(dir.path(), broken).size(), 1u);
  EXPECT_NE(err.find("[ZVK] " + file.string() + " is not valid JSON: kept as " + seen.told[0].kept.string() +
                     ", where the same bytes were set aside before and which nothing the program writes touches; "
                     "using the defaults\n"),
            std::string::npos)
      << err;
}

// A file that can't be moved aside is left as it is: every write of its
// name fails as in a read-only folder, bytes and backup untouched, until
// the player mends it; found so again, it is not told again. A backup
// left so stays as well.
TEST(SafeWrite, AFileThatCantBeSetAsideIsNeverWrittenOver) {
  kit::TempFolder dir;
  const fs::path file = dir / "controls.json";
  for (int whole = 0; whole < 2; ++whole) ASSERT_TRUE(platform::fs::safe_write(file, "{\"whole\": 1}"));
  const std::string broken = "{ broken by hand";
  kit::write_file(file, broken);
  platform::fs::set_write_fault_for_tests(
      [](const fs::path& p) { return p.filename().string().find(".unread-") != std::string::npos ? EACCES : 0; });
  kit::UnreadTold seen;
  testing::internal::CaptureStderr();
  for (int found = 0; found < 2; ++found)
    platform::fs::set_aside_unread(file, "is not valid JSON", platform::fs::UsedInstead::Held,
                                   "writing the bindings held now");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(seen.told.size(), 1u);
  EXPECT_TRUE(seen.told[0].kept.empty());
  EXPECT_EQ(seen.told[0].unmoved_err, EACCES);
  EXPECT_EQ(err, "[ZVK] " + file.string() + " is not valid JSON, and it can't be set aside (" +
                     std::strerror(EACCES) + "): it is left as it is, and nothing is written over it\n");
  EXPECT_TRUE(platform::fs::left_unread(file));
  for (int save = 0; save < 2; ++save) {
    int code = 0;
    platform::fs::CommitStep failed = platform::fs::CommitStep::None;
    EXPECT_FALSE(platform::fs::safe_write(file, "{\"held\": 2}", &code, &failed));
    EXPECT_EQ(code, EACCES);
    EXPECT_EQ(failed, platform::fs::CommitStep::LeftUnread);
    kit::write_file(file.string() + ".temp", "{\"streamed\": 3}");
    EXPECT_FALSE(platform::fs::commit_temp(file, &code, &failed));
    EXPECT_EQ(failed, platform::fs::CommitStep::LeftUnread);
    fs::remove(file.string() + ".temp");
    EXPECT_EQ(kit::read_file(file), broken);
    EXPECT_EQ(kit::read_file(file.string() + ".bak"), "{\"whole\": 1}");
    EXPECT_EQ(kit::holding(dir.path(), broken), std::vector<fs::path>{file});
  }
  platform::fs::set_write_fault_for_tests({});
  kit::write_file(file, "{\"mended\": 4}");
  EXPECT_FALSE(platform::fs::left_unread(file));
  EXPECT_TRUE(platform::fs::safe_write(file, "{\"held\": 2}"));
  EXPECT_EQ(kit::read_file(file.string() + ".bak"), "{\"mended\": 4}");

  // A backup the player broke, left as it is, is pushed out by no write.
  const fs::path bak = file.string() + ".bak";
  kit::write_file(bak, broken);
  platform::fs::set_write_fault_for_tests(
      [](const fs::path& p) { return p.filename().string().find(".unread-") != std::string::npos ? EACCES : 0; });
  testing::internal::CaptureStderr();
  platform::fs::set_aside_unread(bak, "is not valid JSON", platform::fs::UsedInstead::File, "reading the file itself");
  platform::fs::set_write_fault_for_tests({});
  EXPECT_TRUE(platform::fs::safe_write(file, "{\"held\": 5}"));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(kit::read_file(file), "{\"held\": 5}");
  EXPECT_EQ(kit::holding(dir.path(), broken), std::vector<fs::path>{bak});
  EXPECT_NE(err.find(file.string() + " is written without a new backup"), std::string::npos) << err;
}
}  // namespace
