// Dropped mod files with the real installer over a temporary mods folder,
// zips written with libzip: what is installed, what the user is asked and
// told, and that no staged file outlives its drop.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "kit/build_path.h"
#include "mod_fixtures.h"
#include "runtime/mods.h"
#include "runtime/run_state.h"
#include "ui/drop_files.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"
#include "ui_host.h"

namespace {
namespace fs = std::filesystem;
namespace mods = runtime::mods;
using mods_kit::manifest;
using namespace ui;

class DropFilesTest : public uihost::UiHostTest {
 protected:
  void SetUp() override {
    UiHostTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    mods::reset_mods_for_tests();
    {
      std::lock_guard lock(mods::api_mutex());
      mods::registry().register_game_id("zvk");
    }
    mods::init_mod_folders();
    services.select_config_tab = [this](const std::string& id) { tabs.push_back(id); };
    services.request_mod_menu_refresh = [this](bool rescan) {
      const ContextId open = close_current_context();
      EXPECT_TRUE(open.is_none()) << "the refresh opens the settings' context itself";
      if (!open.is_none()) open.open();
      refreshes.push_back(rescan);
    };
    start_ui();
  }
  void TearDown() override {
    runtime::start_state().store(0);
    mods::reset_mods_for_tests();
    UiHostTest::TearDown();
  }

  fs::path dropped_mod(const std::string& file, const std::string& id, const std::string& version) {
    const fs::path path = data.folder / "drop" / file;
    mods_kit::write_zip(path, {{"mod.json", manifest(id, "", "zvk", version)}});
    return path;
  }
  // An installed, opened mod.
  void install(const std::string& file, const std::string& id, const std::string& version) {
    mods_kit::write_zip(data.mods / file, {{"mod.json", manifest(id, "", "zvk", version)}});
    mods::open_all_mods();
  }
  std::set<std::string> files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(data.mods))
      if (e.is_regular_file()) out.insert(e.path().filename().string());
    return out;
  }
  std::string text_of(Element* element) {
    PromptParts parts = get_prompt_parts_for_tests();
    parts.context.open();
    parts.context.process_updates();
    std::string text = element->get_base()->GetInnerRML();
    parts.context.close();
    return text;
  }
  // As the UI frame delivers a click to a shown prompt button.
  void press(bool confirm) {
    PromptParts parts = get_prompt_parts_for_tests();
    std::lock_guard lock(ui_state_mutex());
    ASSERT_TRUE(is_context_shown(parts.context));
    parts.context.open();
    (confirm ? parts.confirm : parts.cancel)->process_event({EventType::Click, EventClick{0, 0}});
    parts.context.close();
  }
  // The drop's and the answer's file work run on the installer's thread.
  void drop(const std::vector<fs::path>& files) {
    drop_files(files);
    finish_installs_for_tests();
  }
  void answer(bool confirm) {
    press(confirm);
    finish_installs_for_tests();
  }
  std::string version_of(const std::string& id) {
    mods::open_all_mods();
    auto summary = mods::find_mod_summary(id);
    return summary ? runtime::SemVer::to_text(summary->version) : "";
  }

  mods_kit::DataFolder data;
  std::vector<std::string> tabs;
  std::vector<bool> refreshes;
};

TEST_F(DropFilesTest, NothingHappensWhileAGameRuns) {
  runtime::start_state().store(1);
  drop({dropped_mod("alpha.zmod", "alpha", "1.0.0")});
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(tabs.empty());
  EXPECT_FALSE(is_prompt_open());
}

TEST_F(DropFilesTest, NewArchivesInstallWithNoPromptLeft) {
  drop({dropped_mod("alpha.zmod", "alpha", "1.0.0"), dropped_mod("beta.zmod", "beta", "2.0.0")});
  EXPECT_EQ(files(), (std::set<std::string>{"alpha.zmod", "beta.zmod"}));
  EXPECT_FALSE(is_prompt_open());
  EXPECT_EQ(tabs, (std::vector<std::string>{"mods"}));
  EXPECT_EQ(refreshes, (std::vector<bool>{true}));
}

TEST_F(DropFilesTest, StagingErrorsMakeOnePromptAndLeaveNoStagedFile) {
  const fs::path junk = data.folder / "drop" / "junk.zmod";
  // There before it is dropped: a file that is read and is no zip.
  fs::create_directories(junk.parent_path());
  kit::write_file(junk, "plain text");
  const fs::path empty = data.folder / "drop" / "empty.zip";
  mods_kit::write_zip(empty, {{"readme.txt", "hello"}});
  drop({dropped_mod("alpha.zmod", "alpha", "1.0.0"), junk, empty});
  ASSERT_TRUE(is_prompt_open());
  const PromptParts parts = get_prompt_parts_for_tests();
  EXPECT_EQ(text_of(parts.header), "Error Installing Mods");
  EXPECT_EQ(text_of(parts.body), "junk.zmod is not a valid zip or mod.<br/>No mods found in empty.zip.");
  EXPECT_TRUE(files().empty()) << "not even the archive that staged cleanly";
  EXPECT_TRUE(refreshes.empty());
}

TEST_F(DropFilesTest, AReplacingDropAsksFirstCancelKeepsTheOldFileOverwriteReplacesIt) {
  install("alpha.zmod", "alpha", "1.0.0");
  // A file of that name that no opened mod claims.
  mods_kit::write_zip(data.mods / "stray.zmod", {{"readme.txt", "x"}});
  const std::vector<fs::path> both = {dropped_mod("alpha.zmod", "alpha", "1.1.0"),
                                      dropped_mod("stray.zmod", "alpha2", "1.1.0")};
  drop(both);
  ASSERT_TRUE(is_prompt_open());
  const PromptParts parts = get_prompt_parts_for_tests();
  EXPECT_EQ(text_of(parts.header), "Overwrite Mods?");
  EXPECT_EQ(text_of(parts.body), "Mod alpha (1.0.0 -&gt; 1.1.0)<br/>? (0.0.0) -&gt; Mod alpha2 (1.1.0)");
  answer(false);
  EXPECT_EQ(files(), (std::set<std::string>{"alpha.zmod", "stray.zmod"})) << "staged files discarded";
  EXPECT_EQ(version_of("alpha"), "1.0.0");

  drop(both);
  answer(true);
  EXPECT_EQ(files(), (std::set<std::string>{"alpha.zmod", "stray.zmod"}));
  EXPECT_EQ(version_of("alpha"), "1.1.0");
  EXPECT_EQ(refreshes, (std::vector<bool>{true}));
}

// An update whose file is named for its version: the same question as for
// a file of the same name, and the list then holds the new one alone.
TEST_F(DropFilesTest, AnUpdateUnderAnotherFileNameAsksAndReplacesTheInstalledOne) {
  install("same-v1.zmod", "same", "1.0.0");
  drop({dropped_mod("same-v2.zmod", "same", "2.0.0")});
  const PromptParts parts = get_prompt_parts_for_tests();
  ASSERT_EQ(text_of(parts.header), "Overwrite Mods?");
  EXPECT_EQ(text_of(parts.body), "Mod same (1.0.0 -&gt; 2.0.0)");
  answer(true);
  EXPECT_EQ(files(), std::set<std::string>{"same-v2.zmod"});
  EXPECT_EQ(version_of("same"), "2.0.0");
}

TEST_F(DropFilesTest, ASecondDropDuringTheQuestionLeavesNoStagedFileOfTheFirst) {
  install("alpha.zmod", "alpha", "1.0.0");
  drop({dropped_mod("alpha.zmod", "alpha", "1.1.0")});
  ASSERT_TRUE(is_prompt_open());
  drop({dropped_mod("beta.zmod", "beta", "1.0.0")});
  EXPECT_EQ(files(), (std::set<std::string>{"alpha.zmod", "beta.zmod"}));
  EXPECT_EQ(version_of("alpha"), "1.0.0") << "the unanswered question counts as Cancel";
}

TEST_F(DropFilesTest, AFailingCommitIsReported) {
  install("alpha.zmod", "alpha", "1.0.0");
  drop({dropped_mod("alpha.zmod", "alpha", "1.1.0")});
  ASSERT_EQ(text_of(get_prompt_parts_for_tests().header), "Overwrite Mods?");
  // While the question waits, a folder that is not empty takes the
  // installed file's place: no file can be renamed over it.
  fs::remove(data.mods / "alpha.zmod");
  fs::create_directories(data.mods / "alpha.zmod" / "inside");
  answer(true);
  ASSERT_TRUE(is_prompt_open());
  const PromptParts parts = get_prompt_parts_for_tests();
  EXPECT_EQ(text_of(parts.header), "Error Installing Mods");
  EXPECT_EQ(text_of(parts.body),
            "Unable to install alpha.zmod: it was changed after this install was prepared (by another install?), and "
            "is left as it is.");
}

// The install runs on a thread of its own: the drop returns while the
// files are still being staged, the notice stands meanwhile, and the
// install ends as one that held the caller would have.
TEST_F(DropFilesTest, ADropReturnsAtOnceAndInstallsOnItsOwnThread) {
  std::mutex mutex;
  std::condition_variable changed;
  bool staging = false, go = false;
  mods::set_install_step_hook([&](mods::InstallStep s, const fs::path&) {
    if (s != mods::InstallStep::Stage) return;
    std::unique_lock lock(mutex);
    staging = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return go; });  // bounded: a drop that held its caller fails, not hangs
  });
  drop_files({dropped_mod("alpha.zmod", "alpha", "1.0.0")});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return staging; }));
  }
  ASSERT_TRUE(is_prompt_open());
  EXPECT_EQ(text_of(get_prompt_parts_for_tests().header), "Installing Mods");
  EXPECT_TRUE(refreshes.empty());
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  changed.notify_all();
  finish_installs_for_tests();
  mods::set_install_step_hook({});
  EXPECT_EQ(files(), std::set<std::string>{"alpha.zmod"});
  EXPECT_FALSE(is_prompt_open());
  EXPECT_EQ(refreshes, (std::vector<bool>{true}));
}

// The program's end while an install of many files is between two file
// steps: the UI goes first (its teardown, as the renderer's end runs it),
// then the install is ended (as the program's last steps do) and the
// process ends. Each case runs in a child of its own, under the
// sanitizers, so that the next start (this process) finds what it left:
// the install called no part of the UI after the teardown, stopped at its
// next step once ended (or, let go on, finished without the UI), and the
// journal settles what it made.
TEST_F(DropFilesTest, AnInstallRunningAtTheCloseStopsAndItsFilesAreSettledAtTheNextStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int kLibraries = 300;
  enum class After { GoesOn, ExitAsked, Ended, Stalled };
  struct Case {
    const char* name;
    After after;  // what the install does once the UI is gone
  };
  const Case cases[] = {
      {"goes on to its end without the UI", After::GoesOn},
      {"stops at its next step once the exit is asked for", After::ExitAsked},
      {"ended, stops at its next step", After::Ended},
      {"ended while stalled in a step past the close's wait", After::Stalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One folder for this process and the child, which makes its own
    // fixture: the child runs this test again from its start.
    const fs::path data_folder =
        kit::build_path(UI_TEST_BINARY_DIR) / "close_during_install" / std::to_string(static_cast<int>(c.after));
    const fs::path mods_folder = data_folder / "mods";
    fs::remove_all(data_folder);
    fs::create_directories(mods_folder);
    auto use_folder = [&] {
      runtime::set_data_folder(data_folder);
      runtime::config::set_data_folder(data_folder);
      mods::init_mod_folders();
    };
    auto close_during_install = [&] {
      use_folder();
      const std::vector<std::uint8_t> inner = mods_kit::zip_bytes({{"mod.json", manifest("many", "", "zvk", "1.0.0")}});
      std::vector<mods_kit::ZipEntry> entries{{"many.zmod", std::string(inner.begin(), inner.end())}};
      for (int i = 0; i < kLibraries; ++i)
        entries.push_back({"lib" + std::to_string(i) + ".so", std::string(200, 'x')});
      const fs::path container = data_folder / "many.zip";
      mods_kit::write_zip(container, entries);

      std::mutex mutex;
      std::condition_variable changed;
      bool between = false, released = false;
      int stages = 0, steps_after = 0;
      mods::set_install_step_hook([&](mods::InstallStep, const fs::path&) {
        std::unique_lock lock(mutex);
        if (between) {
          ++steps_after;
          return;
        }
        if (++stages < kLibraries / 3) return;
        between = true;
        changed.notify_all();
        // Bounded waits throughout: a fault fails the child, never hangs it.
        // An ended install that is not stalled goes on as soon as it is ended.
        const auto go_on = [&] { return released || (c.after == After::Ended && mods::installs_stopped()); };
        for (int i = 0; i < 12'000 && !go_on(); ++i) changed.wait_for(lock, std::chrono::milliseconds(5));
      });
      drop_files({container});
      {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return between; })) std::_Exit(10);
      }
      stop_ui();
      auto release = [&] {
        {
          std::lock_guard lock(mutex);
          released = true;
        }
        changed.notify_all();
      };
      if (c.after == After::ExitAsked) runtime::exit_flag().fetch_or(1);
      if (c.after == After::GoesOn || c.after == After::ExitAsked) release();
      if (c.after == After::GoesOn || c.after == After::ExitAsked) finish_installs_for_tests();
      const bool returned =
          end_installs(c.after == After::Stalled ? std::chrono::milliseconds(100) : std::chrono::minutes(1));
      if (returned != (c.after != After::Stalled)) std::_Exit(11);
      release();
      finish_installs_for_tests();
      // A drop after the end is no install.
      drop_files({container});
      finish_installs_for_tests();
      if ((steps_after != 0) != (c.after == After::GoesOn)) std::_Exit(12);
      if (!refreshes.empty() || tabs.size() != 1) std::_Exit(13);  // services the UI's teardown took away
      std::fprintf(stderr, "closed during the install\n");
      std::fflush(stderr);
      std::_Exit(0);
    };
    EXPECT_EXIT(close_during_install(), testing::ExitedWithCode(0),
                testing::AllOf(testing::HasSubstr("closed during the install"),
                               testing::Not(testing::HasSubstr("prompt before the UI started"))));

    std::size_t hidden = 0, others = 0;
    for (const auto& e : fs::directory_iterator(mods_folder)) ++(mods::is_install_file(e.path()) ? hidden : others);
    if (c.after == After::GoesOn) {
      EXPECT_EQ(others, std::size_t(kLibraries + 1)) << "the whole install was put in place";
    } else {
      EXPECT_EQ(others, 0u) << "nothing was put in place";
      EXPECT_GT(hidden, 0u) << "the install was between its steps";
      EXPECT_LT(hidden, std::size_t(kLibraries)) << "it stopped at its next step";
    }
    use_folder();
    testing::internal::CaptureStdout();
    mods::settle_unfinished_installs(mods_folder);
    testing::internal::GetCapturedStdout();
    std::size_t left = 0;
    for (const auto& e : fs::directory_iterator(mods_folder)) left += mods::is_install_file(e.path()) ? 1 : 0;
    EXPECT_EQ(left, 0u) << "the next start settles every file the install made";
    runtime::set_data_folder(data.data);
    runtime::config::set_data_folder(data.data);
  }
}

}  // namespace
