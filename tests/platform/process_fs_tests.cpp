/*
 * Checks the platform layer's answers about the running program, its folders, file replacement,
 * folder locks and the console against a real file system and environment. Tests that depend on
 * environment variables hold scoped overrides while they query, and tests that touch files work in
 * a temporary folder of their own. The lock test alone uses a second thread, and its steps must
 * keep their order to finish.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kit/temp_folder.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace fs = std::filesystem;

TEST(Process, ExecutablePathIsThisTestProgram) {
  fs::path p = platform::process::executable_path();
  EXPECT_TRUE(p.is_absolute());
  // This ties the test to the built binary's name: renaming the test program fails here.
  EXPECT_EQ(p.filename(), "platform_tests");
}

TEST(Process, LaunchPathFollowsAppImage) {
  {
    kit::EnvOverride env("APPIMAGE", "/opt/zvk/Korvane.AppImage");
    EXPECT_EQ(platform::process::launch_path(), fs::path("/opt/zvk/Korvane.AppImage"));
  }
  kit::EnvOverride env("APPIMAGE", std::nullopt);
  EXPECT_EQ(platform::process::launch_path(), platform::process::executable_path());
}

TEST(Folders, LocalAppDataPrefersAbsoluteXdgThenHome) {
  struct Case {
    std::optional<std::string> xdg, home;
    fs::path expected;
  };
  const Case cases[] = {
      {"/data/xdg", "/home/p", "/data/xdg"},
      {"relative/xdg", "/home/p", "/home/p/.local/share"},  // a relative XDG path is ignored
      {std::nullopt, "/home/q", "/home/q/.local/share"},
      {std::nullopt, "relative/home", ""},  // no guess inside the working folder
  };
  // Both variables are overridden for every row, so the machine's own values can't decide a
  // result. In the last row neither is usable, and the answer is an empty path.
  for (const Case& c : cases) {
    kit::EnvOverride xdg("XDG_DATA_HOME", c.xdg);
    kit::EnvOverride home("HOME", c.home);
    EXPECT_EQ(platform::fs::local_app_data(), c.expected);
  }
}

TEST(Folders, TempDirFollowsTmpdir) {
  kit::EnvOverride t("TMPDIR", "/var/tmp/zvk");
  EXPECT_EQ(platform::fs::temp_dir(), fs::path("/var/tmp/zvk"));
}

TEST(Folders, NotFoundMeansAbsentOnly) {
  kit::TempFolder dir;
  std::error_code ec;
  (void)fs::file_size(dir / "missing", ec);
  EXPECT_TRUE(platform::fs::is_not_found(ec));
  // A regular file used as a folder gives a different error from a missing name, yet both mean
  // nothing is there. Denied permission doesn't, since the file may exist.
  kit::write_file(dir / "file", "x");
  (void)fs::file_size(dir / "file" / "below", ec);
  EXPECT_TRUE(platform::fs::is_not_found(ec));  // ENOTDIR
  EXPECT_FALSE(platform::fs::is_not_found(std::make_error_code(std::errc::permission_denied)));
}

TEST(Folders, ReplaceFileOverwritesTarget) {
  kit::TempFolder dir;
  kit::write_file(dir / "a.temp", "new");
  kit::write_file(dir / "a", "old");
  ASSERT_TRUE(platform::fs::replace_file(dir / "a.temp", dir / "a"));
  EXPECT_EQ(kit::read_file(dir / "a"), "new");
  EXPECT_FALSE(fs::exists(dir / "a.temp"));
  int err = 0;
  // The target exists here, so ENOENT can only be about the missing source.
  EXPECT_FALSE(platform::fs::replace_file(dir / "gone", dir / "a", &err));
  EXPECT_EQ(err, ENOENT);
}

// A second holder of a folder's lock is told before it waits, and has the
// lock only once the first lets go; an uncontended one is never told.
TEST(Folders, AFolderLockSaysWhenItMustWaitForAnotherHolder) {
  kit::TempFolder folder;
  bool told_alone = false;
  {
    platform::fs::FolderLock alone(folder.path(), [&] { told_alone = true; });
    EXPECT_TRUE(alone.held());
  }
  EXPECT_FALSE(told_alone);

  std::mutex m;
  std::condition_variable cv;
  bool told = false, second_held = false;
  auto first = std::make_unique<platform::fs::FolderLock>(folder.path());
  std::thread second([&] {
    platform::fs::FolderLock lock(folder.path(), [&] {
      std::lock_guard g(m);
      told = true;
      cv.notify_all();
    });
    std::lock_guard g(m);
    second_held = lock.held();
  });
  {
    std::unique_lock g(m);
    // The predicate covers a notice that came before this wait began.
    cv.wait(g, [&] { return told; });
    EXPECT_FALSE(second_held) << "the first holder still has it";
  }
  // The release must precede the join, or the second thread would wait for the lock while this one
  // waits for it. The mutex is already free by then, as that thread needs it to record its result.
  first.reset();
  second.join();
  EXPECT_TRUE(second_held);
}

TEST(Console, OverrideDecidesWhetherWeHaveOne) {
  platform::console::set_test_override(true);
  EXPECT_TRUE(platform::console::has_own());
  platform::console::set_test_override(false);
  EXPECT_FALSE(platform::console::has_own());
  // Clearing the override keeps the last forced answer from reaching later tests in this process.
  platform::console::set_test_override(std::nullopt);
}
