// Settings that cannot be written: the player hears of each failed write,
// nothing is left half-written beside the file, and the value waits in
// memory for a write that succeeds. And two copies of the program on one
// data folder keep each other's changes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/other_holder.h"
#include "kit/planted.h"
#include "kit/temp_folder.h"
#include "platform/lock_wait.h"
#include "platform/safe_write.h"
#include "store_fixture.h"

namespace fs = std::filesystem;
using store_fixture::Config;
using store_fixture::OptionValue;

namespace {
// What the safe write reported. A write held by another copy's lock ends on
// the lock-waiting thread, so the list is read and filled under a lock.
struct Reports {
  Reports() {
    platform::fs::set_save_listener([this](const fs::path& file, int err) {
      std::lock_guard lock(mutex);
      seen_.emplace_back(file, err);
    });
  }
  ~Reports() {
    platform::fs::set_save_listener({});
    platform::fs::set_write_fault_for_tests({});
  }
  std::vector<std::pair<fs::path, int>> seen() const {
    std::lock_guard lock(mutex);
    return seen_;
  }
  std::size_t failures() const {
    std::size_t n = 0;
    for (const auto& [file, err] : seen()) n += err != 0;
    return n;
  }

 private:
  mutable std::mutex mutex;
  std::vector<std::pair<fs::path, int>> seen_;
};

std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().string().find(".temp") != std::string::npos) found.push_back(e.path().string());
  return found;
}

nlohmann::json on_disk(const fs::path& file) { return nlohmann::json::parse(kit::read_file(file)); }
}  // namespace

// A setting changed and saved with a pipe, a folder or a link at its file's
// staged name: the program neither hangs on it nor writes through it.
TEST(UnsavedSettings, WhatStandsAtTheStagedNameIsNeitherWaitedOnNorWrittenThrough) {
  store_fixture::Fixture f;
  Config general("General", "general", false);
  f.define(general);
  ASSERT_TRUE(general.load());
  const fs::path file = f.folder / "general.json";
  double fov = 100.0;
  kit::check_planted_kinds(
      platform::fs::temp_path(file), kit::Whose::Program, file.string(),
      [&] {
        general.set_value("fov", fov + 1.0);
        return general.save();
      },
      [&](kit::Planted kind, const kit::ChildRun&) {
        EXPECT_FALSE(fs::is_symlink(file));
        if (kind != kit::Planted::Folder) {
          EXPECT_EQ(on_disk(file)["fov"], fov + 1.0);
        }
        fov += 1.0;
      });
}

TEST(UnsavedSettings, AFailedWriteIsToldOnceKeepsTheValueAndTheNextWriteSucceeds) {
  struct Case {
    const char* what;
    int err;                 // the disk's answer, through the fault layer
    bool folder_in_the_way;  // the section's file is a folder instead
  } cases[] = {
      {"full disk", ENOSPC, false},
      {"read-only data folder", EROFS, false},
      {"the section's file is a folder", EISDIR, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store_fixture::Fixture f;
    Config general("General", "general", false);
    f.define(general);
    ASSERT_TRUE(general.load());
    const fs::path file = f.folder / "general.json";
    Reports reports;
    if (c.folder_in_the_way) {
      fs::remove(file);
      fs::create_directories(file / "inside");
    } else {
      platform::fs::set_write_fault_for_tests([&](const fs::path&) { return c.err; });
    }

    general.set_value("fov", 110.0);
    EXPECT_FALSE(general.save());
    ASSERT_EQ(reports.seen().size(), 1u);
    EXPECT_EQ(reports.seen()[0].first, file);
    EXPECT_EQ(reports.seen()[0].second, c.err);
    EXPECT_EQ(leftovers(f.folder.path()), std::vector<std::string>{});
    EXPECT_EQ(general.value_of("fov"), OptionValue(110.0)) << "the player's choice stays";
    EXPECT_TRUE(general.has_unwritten_changes());

    // Space freed, the folder moved away: the next write carries the change.
    platform::fs::set_write_fault_for_tests({});
    if (c.folder_in_the_way) fs::remove_all(file);
    EXPECT_TRUE(general.save());
    EXPECT_EQ(on_disk(file)["fov"], 110);
    EXPECT_FALSE(general.has_unwritten_changes());
    EXPECT_EQ(reports.failures(), 1u);
    EXPECT_EQ(reports.seen().back(), std::make_pair(file, 0)) << "the write that succeeded is reported too";
    EXPECT_EQ(leftovers(f.folder.path()), std::vector<std::string>{});
  }
}

TEST(UnsavedSettings, TwoCopiesOnOneDataFolderKeepEachOthersChanges) {
  store_fixture::Fixture f;
  Config a("Cheats", "cheats", false), b("Cheats", "cheats", false);
  f.define(a);
  f.define(b);
  ASSERT_TRUE(a.load());
  ASSERT_TRUE(b.load());
  const fs::path file = f.folder / "cheats.json";

  // A changes one option and closes; B only stepped through its tabs.
  a.set_value("flag", false);
  ASSERT_TRUE(a.save());
  const auto written = fs::last_write_time(file);
  ASSERT_TRUE(b.save());
  EXPECT_EQ(on_disk(file)["flag"], false) << "a copy that changed nothing undoes nothing";
  EXPECT_EQ(fs::last_write_time(file), written) << "nor does it write";

  // Each changes an option of its own.
  b.set_value("name", std::string("second"));
  ASSERT_TRUE(b.save());
  a.set_value("mode", std::uint32_t{2});
  ASSERT_TRUE(a.save());
  const nlohmann::json both = on_disk(file);
  EXPECT_EQ(both["flag"], false);
  EXPECT_EQ(both["name"], "second");
  EXPECT_EQ(both["mode"], "High");
}

TEST(UnsavedSettings, AFileMissingSomeOptionsGetsThemAtTheNextWrite) {
  store_fixture::Fixture f;
  const fs::path file = f.folder / "general.json";
  kit::write_file(file, R"({"fov": 100, "unknown_to_this_copy": 7})");
  Config general("General", "general", false);
  f.define(general);
  ASSERT_TRUE(general.load());
  ASSERT_TRUE(general.save());
  const nlohmann::json doc = on_disk(file);
  EXPECT_EQ(doc["fov"], 100);
  EXPECT_EQ(doc["unknown_to_this_copy"], 7) << "what a newer copy keeps there stays";
  for (const char* id : {"mode", "scale", "name", "flag", "sub"}) EXPECT_TRUE(doc.contains(id)) << id;
}

// Another copy (stopped, or stuck) holds the data folder when the settings
// are left: the caller, the UI's thread, does not wait; the newest values
// land once the folder is free; a program that ends first tells the player
// they were not saved and keeps them for its next write.
TEST(UnsavedSettings, ASaveWhileAnotherCopyHoldsTheFolderNeverHoldsTheCallerAndLandsOnceItIsFree) {
  store_fixture::Fixture f;
  Config general("General", "general", false);
  f.define(general);
  ASSERT_TRUE(general.load());
  const fs::path file = f.folder / "general.json";
  ASSERT_TRUE(general.save());
  Reports reports;
  // A save that waited for the folder would not return while it is held:
  // the deadline, well short of a writer's wait, only ends a hung run.
  auto returns_while_held = [](auto&& act) {
    auto done = std::async(std::launch::async, act);
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  };
  testing::internal::CaptureStderr();
  {
    kit::OtherHolder other(f.folder.path());
    for (const double fov : {110.0, 120.0}) {
      general.set_value("fov", fov);
      EXPECT_TRUE(returns_while_held([&] { EXPECT_FALSE(general.save()); }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(on_disk(file)["fov"], 120) << "nothing is written while the other copy holds the folder";
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (on_disk(file)["fov"] != 120 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(on_disk(file)["fov"], 120) << "the newer values are the ones written";
  EXPECT_EQ(reports.failures(), 0u);

  {
    kit::OtherHolder other(f.folder.path());
    general.set_value("fov", 130.0);
    EXPECT_FALSE(general.save());
    // The end's own bound is longer than the ending's allowance: a job it
    // did not cut short is still waiting, not given up, when it returns.
    platform::fs::finish_locked_jobs();
    EXPECT_EQ(reports.failures(), 1u) << "the end is not held";
  }
  platform::fs::reset_lock_waits_for_tests();
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(reports.failures(), 1u);
  EXPECT_EQ(reports.seen().back(), std::make_pair(file, EWOULDBLOCK));
  EXPECT_EQ(on_disk(file)["fov"], 120);
  EXPECT_TRUE(general.has_unwritten_changes()) << "the player's choice waits for the next write";
  EXPECT_TRUE(general.save());
  EXPECT_EQ(on_disk(file)["fov"], 130);
}
