/*
 * Drives the online notice banner from both of its sides and checks the card texts and the tabs
 * that netplay mode leaves enabled. A notice passes through three steps: show_notice hands over
 * the text, update_notice takes it under the UI lock, and the context's queued changes put it into
 * the elements. The banner tests therefore run a UI frame before they look at the result. Notice
 * and tab state live outside the tests, so each test that changes them resets them.
 */
#include <gtest/gtest.h>

#include <RmlUi/Core.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "fake_netplay.h"
#include "ui/config/tabs.h"
#include "ui/element.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"
#include "zvk/screens/online_menu.h"

namespace om = zvk::online_menu;

namespace {

class BannerTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    // Read after the base set-up, which has to come first. The notice is reset last, once ui_state
    // points at this test's state.
    state.context = library;
    ui::ui_state = &state;
    om::reset_notice_for_tests();
  }
  void TearDown() override {
    om::reset_notice_for_tests();
    // state is a member of the fixture, so the global pointer is cleared before the fixture goes
    // away.
    ui::ui_state = nullptr;
    ui::reset_ui_state_for_tests();
    UiFixture::TearDown();
  }
  // What a UI frame does for the banner: take the handed-over text under the
  // UI lock.
  void ui_frame() {
    std::lock_guard lock(ui::ui_state_mutex());
    om::update_notice();
  }
  // The banner's label text and whether the box shows, after a UI frame and
  // the context's queued changes.
  std::pair<std::string, bool> banner() {
    ui_frame();
    const om::NoticeParts p = om::notice_parts_for_tests();
    // This id stands for "no context yet". Return before opening it or touching the box and label,
    // which belong to a banner that was made.
    if (p.context == 0xFFFFFFFFu) return {"<no context>", false};
    const ui::ContextId c{p.context};
    c.open();
    // Text and display changes wait in the context's queue, so reading the elements before this
    // call would give the previous frame's banner.
    c.process_updates();
    auto* box = static_cast<ui::Element*>(p.box);
    auto* label = static_cast<ui::Element*>(p.label);
    std::string text = label->get_base()->GetInnerRML();
    const bool shown = box->get_display() != ui::Display::None;
    c.close();
    return {text, shown};
  }
  ui::UIState state;
};

}  // namespace

TEST_F(BannerTest, EmptyFirstTextMakesNoContext) {
  om::show_notice("", 0);
  ui_frame();
  EXPECT_EQ(om::notice_parts_for_tests().context, 0xFFFFFFFFu);
}

TEST_F(BannerTest, ZeroSecondsNeverExpiresAndTimedOnesDo) {
  om::show_notice("Waiting for player 2...", 0);
  EXPECT_EQ(banner(), std::make_pair(std::string("Waiting for player 2..."), true));
  // The clock counts nanoseconds: this is one hour.
  clock.advance(3600'000'000'000);
  om::expire_notice();
  EXPECT_TRUE(banner().second);

  // Shown at 0 s for 10 s, then renewed at 5 s, which moves the end to 15 s. At 11 s the first
  // deadline has passed but the banner stays; at exactly 15 s it goes.
  om::show_notice("Player 2 is gone.", 10);
  clock.advance(5'000'000'000);
  om::show_notice("Player 2 is gone.", 10);  // the same text: only the time moves
  clock.advance(6'000'000'000);
  om::expire_notice();
  EXPECT_TRUE(banner().second);
  clock.advance(4'000'000'000);
  om::expire_notice();
  EXPECT_FALSE(banner().second);
}

TEST_F(BannerTest, TwoLinesAndMarkupStayPlainText) {
  om::show_notice("Player 3 is gone.\nThe others play on.", 0);
  // The label holds RML, so a newline has to become a break element while markup characters in the
  // text are escaped.
  EXPECT_EQ(banner().first, "Player 3 is gone.<br/>The others play on.");
  om::show_notice("<b>x</b> & y", 0);
  EXPECT_EQ(banner().first, "&lt;b&gt;x&lt;/b&gt; &amp; y");
}

TEST_F(BannerTest, NoticeWhileHiddenIsDropped) {
  om::show_notice("one", 0);
  ui_frame();
  ui::hide_all_contexts();
  om::show_notice("two", 0);
  ui_frame();
  // The parts still report the last text taken, so a dropped notice leaves "one" here.
  EXPECT_EQ(om::notice_parts_for_tests().shown, "one");
}

// A UI frame holds the UI lock while it draws: the game thread's notice must
// not wait for it, and the text shows from the next frame.
TEST_F(BannerTest, ShowNoticeDoesNotWaitForAUiFrame) {
  om::show_notice("start", 0);
  ui_frame();
  // Declared outside the lock's scope: the destructor of a future from std::async waits for its
  // task, and waiting with the lock held could hang if the task needed that lock.
  std::future<void> notice;
  {
    std::lock_guard drawing(ui::ui_state_mutex());
    notice = std::async(std::launch::async, [] {
      om::show_notice("Waiting for player 2...", 0);
      om::expire_notice();
    });
    // If either call took the UI lock, the task would still be blocked after ten seconds and this
    // would fail instead of hanging the test.
    EXPECT_EQ(notice.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  notice.get();
  EXPECT_EQ(banner(), std::make_pair(std::string("Waiting for player 2..."), true));
}

TEST_F(BannerTest, GameThreadNoticesRaceUiFrames) {
  om::show_notice("start", 0);
  ui_frame();
  std::atomic<bool> done{false};
  std::thread game([&] {
    for (int i = 0; i < 2000; ++i) {
      // The two remainders pair text and empty notices with 0, 1 and 2 seconds, so all six
      // combinations come round every six turns.
      om::show_notice(i % 2 ? "Waiting for player 2..." : "", i % 3);
      om::expire_notice();
    }
    done = true;
  });
  // The frame above has already made the context, so one read of its id serves the whole loop.
  const ui::ContextId c{om::notice_parts_for_tests().context};
  while (!done) {
    // What a UI frame does: under the UI lock, the handed-over text, the
    // banner's queued changes in its context, then the library's update of
    // every document outside any context.
    std::lock_guard lock(ui::ui_state_mutex());
    om::update_notice();
    c.open();
    c.process_updates();
    c.close();
    library->Update();
  }
  game.join();
  // There is no value to compare: the test passes when both threads finish without a crash or a
  // deadlock.
  SUCCEED();
}

TEST(BannerWithoutUiTest, NoticeBeforeTheUiStartsIsDropped) {
  // This test has no fixture, so it starts and shuts down the library itself.
  Rml::Initialise();  // no "main" context: the UI has not started
  om::reset_notice_for_tests();
  EXPECT_NO_THROW(om::show_notice("Waiting for player 2...", 0));
  EXPECT_EQ(om::notice_parts_for_tests().context, 0xFFFFFFFFu);
  Rml::Shutdown();
}

TEST(CardTextTest, TitlesAndStates) {
  EXPECT_EQ(om::card_title("Ann", "Profile", true), "Ann (Profile, host)");
  EXPECT_EQ(om::card_title("Ann", "", true), "Ann (host)");
  EXPECT_EQ(om::card_title("Bob", "Pad", false), "Bob (Pad)");
  EXPECT_EQ(om::card_title("Bob", "", false), "Bob");
  // A ping of -1 and an empty address are left out of the text, while 0 is a real ping and is
  // shown.
  EXPECT_EQ(om::card_state("This computer", -1, ""), "This computer");
  EXPECT_EQ(om::card_state("Connected", 0, "10.0.0.2:47000"), "Connected, ping 0 ms, 10.0.0.2:47000");
}

TEST(NetplayModeTest, HidesTabsBeforeTheModalExists) {
  ui::config::reset_for_tests();
  for (const char* id : {"general", "enhancements", "unlocks", "cheats", "mods"})
    ui::config::add_tab(id, id, {});
  om::add_netplay_tab();
  om::enter_netplay_mode();
  for (const auto& tab : ui::config::pending_tabs()) {
    const bool hidden = tab.id != "general" && tab.id != "netplay";
    // Of the six tabs only "general" and "netplay" stay enabled; the other four must be disabled
    // while they are still pending.
    EXPECT_EQ(tab.disabled, hidden) << tab.id;
  }
  EXPECT_EQ(ui::config::hotkey_tab(), "netplay");
  ui::config::reset_for_tests();
}

TEST(NetplayModeTest, DrivesTheModalOnceItExists) {
  ui::config::reset_for_tests();
  std::vector<std::string> calls;
  ui::config::install_modal_bridge({
      [&](std::string_view id, bool on) { calls.push_back(std::string(id) + (on ? " on" : " off")); },
      [&](std::string_view id) {
        calls.push_back("select " + std::string(id));
        // Thrown after the call is recorded: enter_netplay_mode must swallow the failure and still
        // set the hotkey tab.
        throw std::runtime_error("no such tab");
      },
      [] { return std::string("enhancements"); },
  });
  EXPECT_NO_THROW(om::enter_netplay_mode());
  // The order counts too: the tabs are switched first, and the selection comes last.
  EXPECT_EQ(calls, (std::vector<std::string>{"enhancements off", "unlocks off", "cheats off", "mods off", "netplay on",
                                             "select general"}));
  EXPECT_EQ(ui::config::hotkey_tab(), "netplay");
  ui::config::reset_for_tests();
}
