// The launcher's Add to Steam over fake Steam calls: every sentence the user
// can see, one worker at a time, each result shown once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"
#include "widget_helpers.h"
#include "zvk/add_to_steam.h"

namespace {
namespace ats = zvk::add_to_steam;

// Runs the launcher's option against Steam calls that answer from this fixture's fields. A test
// sets the fields, chooses the option, and then calls finish() to join the worker and show its
// result. The shortcut call runs on the worker and can be held there, which lets a test look at
// the state in between.
class AddToSteam : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    ui::ui_state = &state;
    ui::init_prompt_context();
    // The calls read the fields when they run, not when they are installed, so a test can change
    // an answer between two choices.
    ats::set_steam_calls_for_tests(
        {[this] { return from_steam; },
         [this]() -> std::optional<zvk::steam::SteamFolders> {
           if (!installed) return std::nullopt;
           return zvk::steam::SteamFolders{"/steam", {"1234"}};
         },
         [this] { return running; },
         [this](int seconds) {
           exit_seconds = seconds;
           return steam_exits;
         },
         [this](const zvk::steam::SteamFolders& f) {
           // The wait gives up the mutex while it blocks, so release() can take it. The call is
           // counted before the wait, so a held call is counted too.
           std::unique_lock lock(mutex);
           ++shortcut_calls;
           wake.wait(lock, [this] { return !hold; });
           EXPECT_EQ(f.root, "/steam");
           return outcome;
         }});
  }
  void TearDown() override {
    // A held worker has to be let go first: its call uses this fixture's mutex and fields, which
    // are about to be destroyed.
    release();
    ats::reset_for_tests();
    ui::reset_prompt_for_tests();
    UiFixture::TearDown();
    ui::ui_state = nullptr;
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    wake.notify_all();
  }
  // Returns the body's text, or "(no prompt)" when none is open, and checks the header on the way.
  // The prompt's context has to be open while its elements are read.
  std::string prompt_text() {
    ui::PromptParts parts = ui::get_prompt_parts_for_tests();
    if (!ui::is_prompt_open()) return "(no prompt)";
    parts.context.open();
    std::string header = uitest::shown_text(parts.context, parts.header);
    std::string text = uitest::shown_text(parts.context, parts.body);
    parts.context.close();
    EXPECT_EQ(header, "Add to Steam");
    return text;
  }
  void press(bool confirm) {
    ui::PromptParts parts = ui::get_prompt_parts_for_tests();
    parts.context.open();
    (confirm ? parts.confirm : parts.cancel)->process_event(uitest::click());
    parts.context.close();
  }
  // The worker's result, as the launcher's frame shows it.
  void finish() {
    // The worker only leaves its result behind; it is shown from the test's own thread. Joining
    // first makes the outcome independent of timing.
    ats::join_worker();
    ats::show_pending_result();
  }

  ui::UIState state;
  bool from_steam = false, installed = true, running = false, steam_exits = true;
  int exit_seconds = 0;
  zvk::steam::Result outcome{true, true, 2, 5, ""};
  std::mutex mutex;
  std::condition_variable wake;
  // The tests set this only while no worker runs; with a worker running it is cleared through
  // release(), under the mutex.
  bool hold = false;
  int shortcut_calls = 0;
};

TEST_F(AddToSteam, StartedFromSteamOrWithoutSteamItOnlySaysSo) {
  from_steam = true;
  on_add_to_steam();
  EXPECT_EQ(prompt_text(), "Korvane was started from Steam, so it's in your library already.");
  from_steam = false;
  installed = false;
  on_add_to_steam();
  EXPECT_EQ(prompt_text(), "Steam wasn't found on this computer.");
  // Both answers are given without starting a worker, so no shortcut is written and the state
  // stays Idle.
  EXPECT_EQ(shortcut_calls, 0);
  EXPECT_EQ(ats::state(), ats::Idle);
}

TEST_F(AddToSteam, EveryResultSentence) {
  // The sentence follows the result: a new shortcut with pictures, an updated one with none, and a
  // failure, whose own text is shown unchanged.
  struct Case {
    zvk::steam::Result result;
    std::string text;
  } cases[] = {
      {{true, true, 1, 3, ""},
       "Korvane was added to your Steam library as a non-Steam game, with its artwork. Open Steam now?"},
      {{true, false, 1, 0, ""}, "Korvane's Steam shortcut was updated as a non-Steam game. Open Steam now?"},
      {{false, false, 0, 0, "Steam's shortcut list can't be written."}, "Steam's shortcut list can't be written."},
  };
  for (const Case& c : cases) {
    outcome = c.result;
    on_add_to_steam();
    // This holds even if the worker is already done, because the result waits for
    // show_pending_result().
    EXPECT_EQ(prompt_text(), "(no prompt)");  // nothing while the worker runs
    finish();
    EXPECT_EQ(prompt_text(), c.text);
    EXPECT_EQ(ats::state(), ats::Idle);
    ui::close_prompt();
    ats::show_pending_result();  // shown once
    EXPECT_EQ(prompt_text(), "(no prompt)");
  }
}

TEST_F(AddToSteam, ARunningSteamIsClosedFirstOrTheUserIsToldItDidNot) {
  running = true;
  const std::string question =
      "Steam has to be closed while the game is added (it rewrites its list of games when it exits). Close Steam "
      "now? It can be opened again afterwards.";
  on_add_to_steam();
  EXPECT_EQ(prompt_text(), question);
  press(false);  // Cancel: nothing, and the option works again at once
  EXPECT_EQ(ats::state(), ats::Idle);
  on_add_to_steam();
  EXPECT_EQ(prompt_text(), question);

  // With Steam still open after the wait, the worker ends before the shortcut call, so hold is
  // never met and finish() returns.
  steam_exits = false;
  hold = true;
  press(true);
  EXPECT_EQ(prompt_text(), "Closing Steam...");
  finish();
  EXPECT_EQ(exit_seconds, 20);
  EXPECT_EQ(shortcut_calls, 0);
  // The prompt shows its text as plain text: the markup escapes the ">".
  EXPECT_EQ(prompt_text(), "Steam didn't close. Close it yourself (Steam &gt; Exit) and try again.");

  steam_exits = true;
  hold = false;
  on_add_to_steam();
  press(true);
  finish();
  EXPECT_EQ(shortcut_calls, 1);
  EXPECT_EQ(prompt_text(),
            "Korvane was added to your Steam library as a non-Steam game, with its artwork. Open Steam now?");
  std::vector<std::string> opened;
  // The sink takes the address in place of the system. It refers to a local list, so it is removed
  // again before the test ends.
  platform::shell::set_test_sink([&](std::string_view url) { opened.emplace_back(url); });
  press(true);
  platform::shell::set_test_sink({});
  EXPECT_EQ(opened, std::vector<std::string>{"steam://open/games"});
}

TEST_F(AddToSteam, ChoosingItWhileAWorkerRunsDoesNothing) {
  hold = true;
  on_add_to_steam();
  EXPECT_EQ(ats::state(), ats::Working);
  on_add_to_steam();
  on_add_to_steam();
  release();
  finish();
  EXPECT_EQ(shortcut_calls, 1);
  // A result that waits to be shown also keeps the option from starting.
  on_add_to_steam();
  // The worker is done but its result is not shown yet, so the next choice is ignored: the count
  // goes from 1 to 2, not to 3.
  ats::join_worker();
  on_add_to_steam();
  EXPECT_EQ(shortcut_calls, 2);
  ats::show_pending_result();
  EXPECT_EQ(ats::state(), ats::Idle);
}

TEST_F(AddToSteam, TheProgramWaitsForAWorkerStillWriting) {
  hold = true;
  on_add_to_steam();
  // The release comes about 50 ms later from another thread, while join_worker() blocks. Had the
  // join returned early, the state would still be Working.
  std::thread releaser([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release();
  });
  ats::join_worker();  // as the program's exit does
  EXPECT_EQ(ats::state(), ats::Done);
  EXPECT_EQ(shortcut_calls, 1);
  releaser.join();
}

}  // namespace
