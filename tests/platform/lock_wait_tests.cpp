#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kit/other_holder.h"
#include "kit/temp_folder.h"
#include "platform/fs.h"
#include "platform/lock_wait.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::fs::LockOutcome;

namespace {
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether some holder other than `fd`'s has the name locked right now.
bool locked_elsewhere(const fs::path& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return busy;
}

struct Ending {
  ~Ending() { platform::fs::reset_lock_waits_for_tests(); }
};

struct Notices {
  std::mutex mutex;
  std::vector<platform::fs::LockWaitNotice> seen;
  Notices() {
    platform::fs::set_lock_wait_listener([this](const platform::fs::LockWaitNotice& n) {
      std::lock_guard lock(mutex);
      seen.push_back(n);
    });
  }
  ~Notices() { platform::fs::set_lock_wait_listener({}); }
};
}  // namespace

// Another process holds the folder for the whole test, or lets go partway,
// or the program begins to end partway: each wait lasts until its own bound
// and ends by the event that bound stands for, with its lines, and holds the
// lock only when it was let go. The deadline only ends a hung run.
TEST(LockWait, AWaitForAnotherProcessEndsByItsBoundAndSaysWhy) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds let_go_after;  // 0: never
    std::chrono::milliseconds end_after;     // 0: the program does not end
    LockOutcome outcome;
    double at_least;  // seconds
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"one try", 0ms, 0ms, 0ms, LockOutcome::Busy, 0.0, {}},
      {"held to the end", 400ms, 0ms, 0ms, LockOutcome::Busy, 0.4,
       {"is locked by another program (another copy of Korvane?); waiting for it, 0.4 s at most",
        "was still locked after 0.", "gave up waiting for it"}},
      {"let go", 30000ms, 300ms, 0ms, LockOutcome::Held, 0.3, {"waiting for it, 30 s at most", "is free again after 0."}},
      {"the program ends", 30000ms, 0ms, 200ms, LockOutcome::Ending, 1.2,
       {"waiting for it, 30 s at most", "the program is ending: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ending reset;
    kit::TempFolder folder;
    kit::OtherHolder other(folder.path());
    // Taken before the helper's clock starts: each bound counts from here.
    const auto start = std::chrono::steady_clock::now();
    std::thread helper([&] {
      if (c.let_go_after.count() > 0) {
        std::this_thread::sleep_for(c.let_go_after);
        other.let_go();
      } else if (c.end_after.count() > 0) {
        std::this_thread::sleep_for(c.end_after);
        platform::fs::end_lock_waits();
      }
    });
    testing::internal::CaptureStderr();
    std::optional<LockOutcome> outcome;
    bool held = false;
    auto waited = std::async(std::launch::async, [&] {
      platform::fs::FolderLock lock(folder.path(), platform::fs::LockWait{c.limit, {}, {}});
      outcome = lock.outcome();
      held = lock.held();
      return seconds_since(start);
    });
    if (waited.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the wait hung";
      platform::fs::end_lock_waits();
    }
    const double took = waited.get();
    const std::string err = testing::internal::GetCapturedStderr();
    helper.join();
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(held, c.outcome == LockOutcome::Held);
    EXPECT_GE(took, c.at_least);
    if (c.lines.empty()) {
      EXPECT_EQ(err, "");
    }
    for (const std::string& line : c.lines) EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
}

// A wait that lasts is handed to the listener once, then its end; a short
// one never is.
TEST(LockWait, OnlyAWaitThatLastsIsToldToTheListener) {
  kit::TempFolder folder;
  Notices notices;
  {
    kit::OtherHolder other(folder.path());
    std::thread later([&] {
      std::this_thread::sleep_for(100ms);
      other.let_go();
    });
    testing::internal::CaptureStderr();
    platform::fs::FolderLock quick(folder.path());
    testing::internal::GetCapturedStderr();
    later.join();
    EXPECT_TRUE(quick.held());
  }
  EXPECT_TRUE(notices.seen.empty());

  kit::OtherHolder other(folder.path());
  testing::internal::CaptureStderr();
  const fs::path what = folder / "general.json";
  platform::fs::FolderLock lock(folder.path(), platform::fs::LockWait{platform::fs::kLongLockWait + 300ms, what, {}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(lock.outcome(), LockOutcome::Busy);
  EXPECT_NE(err.find(": " + what.string() + " waits for it"), std::string::npos) << err;
  std::lock_guard guard(notices.mutex);
  ASSERT_EQ(notices.seen.size(), 2u);
  EXPECT_TRUE(notices.seen[0].lasting);
  EXPECT_FALSE(notices.seen[1].lasting);
  EXPECT_EQ(notices.seen[1].outcome, LockOutcome::Busy);
  EXPECT_EQ(notices.seen[0].what, what);
  EXPECT_EQ(notices.seen[0].locked, folder.path());
}

// A thread that must not wait hands its work over: run at once when the
// folder is free, else later on the waiting thread with the lock held,
// only the newest job of a key, or given up when the program ends.
TEST(LockWait, WorkFromAThreadThatMustNotWaitRunsOnceTheLockIsFree) {
  kit::TempFolder folder;
  std::atomic<int> ran{0};
  std::atomic<bool> locked_while_run{false};
  auto job = [&](int value) {
    return platform::fs::LockedJob{folder.path(), "settings", {}, [&, value] {
                                     locked_while_run = locked_elsewhere(folder.path());
                                     ran = value;
                                   },
                                   {}};
  };
  EXPECT_EQ(platform::fs::run_locked_or_later(job(1)), platform::fs::JobRan::Now);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(locked_while_run);

  {
    kit::OtherHolder other(folder.path());
    testing::internal::CaptureStderr();
    // Asking that waited for the folder would not return while it is held:
    // the deadline, well short of a writer's wait, only ends a hung run.
    auto asked = std::async(std::launch::async, [&] {
      EXPECT_EQ(platform::fs::run_locked_or_later(job(2)), platform::fs::JobRan::Later);
      EXPECT_EQ(platform::fs::run_locked_or_later(job(3)), platform::fs::JobRan::Later);
    });
    EXPECT_EQ(asked.wait_for(20s), std::future_status::ready) << "the asking thread does not wait";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ran, 1);
    other.let_go();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (ran != 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ran, 3) << "the newer job of the key is the one run";
    EXPECT_TRUE(locked_while_run);
    EXPECT_NE(err.find("is written once it is free"), std::string::npos) << err;
  }

  Ending reset;
  kit::OtherHolder other(folder.path());
  std::atomic<int> given_up{-1};
  platform::fs::LockedJob stuck = job(4);
  stuck.not_run = [&](LockOutcome why) { given_up = static_cast<int>(why); };
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform::fs::run_locked_or_later(std::move(stuck)), platform::fs::JobRan::Later);
  // The end's own bound is longer than the ending's allowance: a job it did
  // not cut short is still waiting, not given up, when it returns.
  platform::fs::finish_locked_jobs();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(given_up, static_cast<int>(LockOutcome::Ending)) << "the end is not held";
  EXPECT_EQ(ran, 3);
}

namespace {
// Waits for `done`, polling: the deadline only ends a hung run.
template <typename Done>
bool eventually(Done done, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A writer's job as the settings hand theirs over: its file named, and a
// wait that runs out told as the settings tell it.
struct Writer {
  fs::path folder, file;
  std::chrono::milliseconds limit;
  std::atomic<int> ran{0};
  std::atomic<bool> locked_while_run{false};
  std::mutex mutex;
  std::vector<LockOutcome> told;

  platform::fs::LockedJob job(int value) {
    return {folder, file.string(), platform::fs::LockWait{limit, file, {}},
            [this, value] {
              locked_while_run = locked_elsewhere(folder);
              ran = value;
            },
            [this](LockOutcome why) {
              {
                std::lock_guard lock(mutex);
                told.push_back(why);
              }
              platform::fs::report_not_locked(file);
            }};
  }
  std::vector<LockOutcome> seen() {
    std::lock_guard lock(mutex);
    return told;
  }
};
}  // namespace

// A write whose wait ran out stays pending: the player hears of it once,
// a later change replaces it, and the newest lands as soon as the other
// holder lets go, whether that is just past a short bound or past the
// writers' own one (a folder held 31 s).
TEST(LockWait, AWriteWhoseWaitRanOutLandsWithTheNewestValuesOnceTheFolderIsFree) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit, held_for;
  };
  const Case cases[] = {
      {"a short bound", 300ms, 900ms},
      {"the writers' own bound", platform::fs::kLockWaitLimit, platform::fs::kLockWaitLimit + 1s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ending reset;
    kit::TempFolder folder;
    Writer writer{folder.path(), folder / "general.json", c.limit};
    std::optional<kit::OtherHolder> other(std::in_place, folder.path());
    const auto held_since = std::chrono::steady_clock::now();
    testing::internal::CaptureStderr();
    EXPECT_EQ(platform::fs::run_locked_or_later(writer.job(25)), platform::fs::JobRan::Later);
    EXPECT_TRUE(eventually([&] { return !writer.seen().empty(); }, c.limit + 20s)) << "the wait runs out";
    EXPECT_EQ(platform::fs::files_waiting_for_locks(), std::vector<fs::path>{writer.file});
    EXPECT_EQ(platform::fs::run_locked_or_later(writer.job(27)), platform::fs::JobRan::Later);
    std::this_thread::sleep_until(held_since + c.held_for);
    EXPECT_EQ(writer.ran, 0) << "nothing is written while the folder is held";
    other.reset();
    EXPECT_TRUE(eventually([&] { return writer.ran != 0; }, 20s)) << "the write comes once the folder is free";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(writer.ran, 27) << "the newest values are written";
    EXPECT_TRUE(writer.locked_while_run);
    EXPECT_EQ(writer.seen(), std::vector<LockOutcome>{LockOutcome::Busy}) << "told once, never given up";
    EXPECT_TRUE(platform::fs::files_waiting_for_locks().empty());
    EXPECT_NE(err.find("is free again: " + writer.file.string() + " is written now"), std::string::npos) << err;
  }
}

// The end's last wait gives up what still waits, and the files of the
// player's that were not written, a job's or another writer's, are named
// in one line and returned.
TEST(LockWait, AtTheEndWhatStillWaitsIsNamedInOneLine) {
  Ending reset;
  kit::TempFolder folder;
  Writer writer{folder.path(), folder / "cheats.json", 200ms};
  kit::OtherHolder other(folder.path());
  testing::internal::CaptureStderr();
  EXPECT_EQ(platform::fs::run_locked_or_later(writer.job(1)), platform::fs::JobRan::Later);
  EXPECT_TRUE(eventually([&] { return !writer.seen().empty(); }, 20s));
  const fs::path list = folder / "mods.json";
  platform::fs::report_not_locked(list);
  const std::vector<fs::path> left = platform::fs::finish_locked_jobs();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(left, (std::vector<fs::path>{writer.file, list}));
  EXPECT_EQ(writer.ran, 0);
  EXPECT_EQ(writer.seen(), (std::vector<LockOutcome>{LockOutcome::Busy, LockOutcome::Ending}));
  std::vector<std::string> named;
  std::size_t at = 0;
  while ((at = err.find("[ZVK] not saved: ", at)) != std::string::npos) named.push_back(err.substr(at, err.find('\n', at) - at)), ++at;
  ASSERT_EQ(named.size(), 1u) << err;
  EXPECT_NE(named[0].find(writer.file.string() + ", " + list.string()), std::string::npos) << named[0];
}
