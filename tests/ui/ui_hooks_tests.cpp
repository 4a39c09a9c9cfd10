// The UI's hooks as the renderer calls them, on their own threads, with a
// swap chain on the X display: start-up, menu navigation from keys, mouse
// and controller, key repeat on the fake clock, the settings hotkeys, and
// hooks that must survive throwing menus.
#include <RmlUi/Core/Debugger.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "controls/binding_scan.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "runtime/run_state.h"
#include "ui/basic_elements.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"
#include "ui_host.h"

namespace {
using namespace ui;

// The fake clock counts nanoseconds, so this is one millisecond: 499 * kMs followed by 1 * kMs
// makes the half second that the repeat tests wait for.
constexpr std::int64_t kMs = 1'000'000;

// Gives the UI a launcher of eight buttons in one vertical column, built by the service callback
// when the start-up hook runs. Tests call start_ui() themselves, so they can still replace a
// service before the menus are built.
class UiHooksTest : public uihost::UiHostTest {
 protected:
  void SetUp() override {
    UiHostTest::SetUp();
    // A skip or fatal failure in the base SetUp returns from that function alone, so it has to be
    // checked here before building on a host that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    services.init_launcher = [this] {
      // A second start-up runs this callback again; without the clear, the indices would still
      // lead to buttons of the replaced launcher.
      buttons.clear();
      launcher = create_context();
      launcher.open();
      Element* column = launcher.make<Container>(launcher.get_root_element(), FlexDirection::Column,
                                                  JustifyContent::FlexStart, 0u);
      // Makes up and down move between the buttons, which the focus tests count on.
      column->set_as_navigation_container(NavigationType::Vertical);
      for (int i = 0; i < 8; ++i) {
        Button* b = launcher.make<Button>(column, "Entry " + std::to_string(i), ButtonStyle(0), 0);
        buttons.push_back(b);
      }
      launcher.close();
    };
    // Reads the member at each call, so after a rebuild the hooks get the new launcher's id.
    services.launcher_context_id = [this] { return launcher; };
  }
  void TearDown() override {
    // The start state outlives the fixture object. A test that stored 1 would otherwise make the
    // next one begin with a game running and no launcher shown.
    runtime::start_state().store(0);
    UiHostTest::TearDown();
  }

  // Finds the focused element by comparing pointers with the buttons in build order. The result is
  // -1 when nothing, or something other than an entry, has the focus.
  int focused_index() {
    launcher.open();
    Element* focused = launcher.get_focused_element();
    launcher.close();
    for (std::size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] == focused) return int(i);
    return -1;
  }
  // The index is not checked: it must be 0 to 7, and start_ui() must have built the buttons first.
  void focus(int index) {
    launcher.open();
    buttons[index]->focus();
    launcher.close();
  }
  // Player 1's controller profile binding the accept input to button A.
  void give_player_one_a_profile() {
    controls::set_single_player(true);
    const int profile = controls::get_or_add_profile("controller_sp", "Controller", controls::Controller, false);
    controls::set_default_profiles(-1, profile);
    controls::set_player_profile(0, profile, controls::Controller);
    // Binds the menu toggle to Start in slot 0. Accept is not bound here; a test that needs it on
    // A uses the helper below.
    controls::set_profile_binding(profile, controls::TOGGLE_MENU, 0,
                                  {controls::InputType::ControllerButton, SDL_CONTROLLER_BUTTON_START});
  }

  // Looks the profile up through player 0's assignment, so the call that makes and assigns it has
  // to come first.
  void give_player_one_a_profile_with_accept_on_a() {
    give_player_one_a_profile();
    controls::set_profile_binding(controls::player_profile(0, controls::Controller), controls::ACCEPT_MENU, 0,
                                  {controls::InputType::ControllerButton, SDL_CONTROLLER_BUTTON_A});
  }

  ContextId launcher;
  // Entries stand in the order they were built, which is the index that focus() and
  // focused_index() use. The pointers hold until the launcher is built again.
  std::vector<Button*> buttons;
};

TEST_F(UiHooksTest, TheFirstFrameShowsTheLauncherAndTheDpadMovesItsFocus) {
  start_ui();
  frame();
  EXPECT_TRUE(is_context_shown(launcher));
  focus(0);
  // Press and release arrive in the same frame: the press must still move the focus once, and the
  // release must leave no key repeating.
  queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  frame();
  EXPECT_EQ(focused_index(), 1);
  EXPECT_FALSE(is_mouse_active()) << "a controller button is navigation";
  EXPECT_EQ(hook_state_for_tests().repeat_key, 0) << "released: no repeat";
}

TEST_F(UiHooksTest, KeysThatComeInOneSlowFrameMoveAsTheyWouldInTwo) {
  start_ui();
  frame();
  ASSERT_EQ(focused_index(), -1);
  // The first key only enters keyboard navigation, on the first entry.
  queue_key(SDL_SCANCODE_DOWN);
  queue_key(SDL_SCANCODE_DOWN);
  queue_key(SDL_SCANCODE_DOWN);
  frame();
  // One frame drains the three keys in order: from no focus to entry 0, then 1, then 2.
  EXPECT_EQ(focused_index(), 2);
}

TEST_F(UiHooksTest, AHeldStickRepeatsOnTheMonotonicClockUntilItComesBack) {
  start_ui();
  frame();
  focus(0);
  // The stick has two thresholds: it presses past 0.5 and lets go below 0.15. A value between
  // them, such as 0.3, keeps whatever state it finds, so here it presses nothing and further down
  // it does not end the repeat.
  queue_axis(SDL_CONTROLLER_AXIS_LEFTY, 0.3f);
  frame();
  EXPECT_EQ(focused_index(), 0) << "between 0.15 and 0.5 nothing is pressed";
  queue_axis(SDL_CONTROLLER_AXIS_LEFTY, 0.6f);
  frame();
  EXPECT_EQ(focused_index(), 1) << "past 0.5: one arrow";
  clock.advance(499 * kMs);
  frame();
  EXPECT_EQ(focused_index(), 1);
  clock.advance(1 * kMs);
  frame();
  EXPECT_EQ(focused_index(), 2) << "first repeat after 0.5 s";
  // The clock has not moved since the last repeat, so a further frame alone must not move the
  // focus.
  frame();
  EXPECT_EQ(focused_index(), 2);
  clock.advance(50 * kMs);
  frame();
  EXPECT_EQ(focused_index(), 3) << "then every 0.05 s";
  // 300 ms holds six periods of 50 ms, yet the single frame after it moves the focus by one entry,
  // from 3 to 4.
  clock.advance(300 * kMs);
  frame();
  EXPECT_EQ(focused_index(), 4) << "at most once a frame";
  queue_axis(SDL_CONTROLLER_AXIS_LEFTY, 0.3f);
  clock.advance(50 * kMs);
  frame();
  EXPECT_EQ(focused_index(), 5) << "0.3 releases nothing";
  // A stick at rest may read a hair past the centre on the other side.
  queue_axis(SDL_CONTROLLER_AXIS_LEFTY, -0.05f);
  frame();
  EXPECT_EQ(hook_state_for_tests().repeat_key, 0);
  const int stopped = focused_index();
  // A second is well past both the first delay and the repeat period, so a repeat that was still
  // alive would show within these frames.
  clock.advance(1000 * kMs);
  frames(3);
  EXPECT_EQ(focused_index(), stopped) << "below 0.15 the repeat stops";
}

// A with Accept (Menu) on it, held on a binding button: its Return starts
// the scan and repeats nothing into the page while the scan waits, and its
// release ends the repeat even after the scan gave Accept another button,
// so no Return goes on into whatever the focus lands on next (the
// launcher's "Start Game", once the settings close).
TEST_F(UiHooksTest, AHeldAcceptThatStartsABindingRepeatsNothingAndItsReleaseEndsTheRepeat) {
  give_player_one_a_profile_with_accept_on_a();
  start_ui();
  frame();
  focus(0);
  int presses = 0;
  launcher.open();
  // The scan starts from inside the press callback, so capture begins while the hook is still
  // handling the Return that A produced.
  buttons[0]->add_pressed_callback([&] {
    ++presses;
    controls::start_binding_scan(0, controls::ACCEPT_MENU, 0, controls::Controller);
  });
  launcher.close();
  queue_button(SDL_CONTROLLER_BUTTON_A, true);
  frame();
  ASSERT_EQ(presses, 1);
  // 600 ms is past the 500 ms first delay, so a repeat that reached the page would raise the count
  // to 2.
  clock.advance(600 * kMs);
  frames(2);
  EXPECT_EQ(presses, 1) << "no repeat while the scan waits";
  // The pump ends the scan with Y, held A still down.
  controls::finish_binding_scan({controls::InputType::ControllerButton, SDL_CONTROLLER_BUTTON_Y});
  // By now A is no longer bound to accept, so the release has to end the repeat without relying on
  // the current binding.
  queue_button(SDL_CONTROLLER_BUTTON_A, false);
  frame();
  EXPECT_EQ(hook_state_for_tests().repeat_key, 0);
  clock.advance(600 * kMs);
  frames(3);
  EXPECT_EQ(presses, 1) << "A no longer accepts, and its Return does not go on";
}

// A held key or button acts once in the menus, as in play; only moving
// through a list repeats.
TEST_F(UiHooksTest, AHeldKeyOrButtonPressesOnceAndOnlyMovingRepeats) {
  give_player_one_a_profile_with_accept_on_a();
  start_ui();
  frame();
  int presses = 0;
  launcher.open();
  // Counting presses on every entry also catches one that lands on a button other than the focused
  // one.
  for (Button* b : buttons) b->add_pressed_callback([&] { ++presses; });
  launcher.close();
  struct Case {
    const char* what;
    std::function<void()> hold;
    int presses, focused;
  };
  // The second argument of queue_key is the number of repeats after the first press. Down with 3
  // therefore moves 1 + 3 = 4 entries from entry 0, while Return with 5 still presses once.
  const Case cases[] = {
      {"Return held", [&] { queue_key(SDL_SCANCODE_RETURN, 5); }, 1, 0},
      {"keypad Enter held", [&] { queue_key(SDL_SCANCODE_KP_ENTER, 5); }, 1, 0},
      {"Down held", [&] { queue_key(SDL_SCANCODE_DOWN, 3); }, 0, 4},
      {"the pad's A held past its repeat",
       [&] {
         // The press needs a frame of its own so that the hold starts before the clock moves; the
         // release stays queued for the frames that the loop runs after hold().
         queue_button(SDL_CONTROLLER_BUTTON_A, true);
         frame();
         clock.advance(600 * kMs);
         frames(2);
         clock.advance(100 * kMs);
         queue_button(SDL_CONTROLLER_BUTTON_A, false);
       },
       1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one launcher and one counter, so both the count and the focus are put back
    // before each.
    presses = 0;
    focus(0);
    c.hold();
    frames(2);
    EXPECT_EQ(presses, c.presses);
    EXPECT_EQ(focused_index(), c.focused);
  }
}

TEST_F(UiHooksTest, MouseMotionLeavesNavigationFromAHundredPixelsWhateverNavigatedBefore) {
  start_ui();
  frame();
  queue_key(SDL_SCANCODE_DOWN);
  frame();
  ASSERT_FALSE(is_mouse_active());
  queue_mouse_motion(99, 0);
  frame();
  EXPECT_FALSE(is_mouse_active()) << "99 px from the last counting position";
  // The 99 px move did not count, so distance is still measured from x = 0 and this makes 100 px.
  // Had the reference moved to 99, this step would be 1 px and the mouse would stay inactive.
  queue_mouse_motion(100, 0);
  frame();
  EXPECT_TRUE(is_mouse_active()) << "100 px";

  queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  frame();
  ASSERT_FALSE(is_mouse_active());
  // The last counting position is now x = 100, so 199 is again 99 px away.
  queue_mouse_motion(199, 0);
  frame();
  EXPECT_FALSE(is_mouse_active()) << "after the pad, 99 px from the last counting position";
  // From (100, 0) this is about 583 px, far beyond the threshold.
  queue_mouse_motion(600, 300);
  frame();
  EXPECT_TRUE(is_mouse_active()) << "after the pad, the pointer moved far takes over: the wheel then scrolls under it";

  queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  frame();
  ASSERT_FALSE(is_mouse_active());
  // No motion is queued here: the button events alone hand control back to the mouse.
  queue_mouse_button(true);
  queue_mouse_button(false);
  frame();
  EXPECT_TRUE(is_mouse_active()) << "a click does";
}

// Navigation hides the pointer; an entry left hovered under it would look
// chosen beside the focused one.
TEST_F(UiHooksTest, NavigationHidesThePointersHoverUntilTheMouseIsUsedAgain) {
  start_ui();
  frame();
  Rml::Element* entry = buttons[1]->get_base();
  // Takes the centre of the entry from its laid-out box, which is why a frame has to run first.
  const int x = int(entry->GetAbsoluteLeft() + entry->GetBox().GetSize().x / 2);
  const int y = int(entry->GetAbsoluteTop() + entry->GetBox().GetSize().y / 2);
  // The steps below go to (600, 340) and back, and each leg must be at least 100 px to count as
  // mouse use.
  ASSERT_GE(std::hypot(600 - x, 340 - y), 100.0) << "the far corner must be a counting move away";
  auto hovered = [&] { return entry->IsPseudoClassSet("hover"); };
  queue_mouse_motion(x, y);
  frame();
  ASSERT_TRUE(hovered());

  struct Step {
    const char* what;
    std::function<void()> act;
    bool mouse_active, hovered;
  };
  // The steps run in order, each starting from the mode and pointer position the one before it
  // left. The nudge, for instance, is about 5 px from the last position and follows a key, so
  // navigation stays on and the hover stays hidden.
  const Step steps[] = {
      {"a key", [&] { queue_key(SDL_SCANCODE_DOWN); }, false, false},
      {"a nudge of the hidden pointer", [&] { queue_mouse_motion(x + 5, y + 2); }, false, false},
      {"a counting move away and back", [&] {
         queue_mouse_motion(600, 340);
         queue_mouse_motion(x, y);
       }, true, true},
      {"a counting move and a key in one frame", [&] {
         // This key gets its own frame so that the moves start from navigation. They turn the
         // mouse on, and the Up queued after them turns it off again: the last event in the frame
         // decides.
         queue_key(SDL_SCANCODE_DOWN);
         frame();
         queue_mouse_motion(600, 340);
         queue_mouse_motion(x, y);
         queue_key(SDL_SCANCODE_UP);
       }, false, false},
      {"the pad, then a counting move over the entry", [&] {
         // Handled in a frame of its own, so navigation by the pad is in force before the pointer
         // moves.
         queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
         queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
         frame();
         queue_mouse_motion(600, 340);
         queue_mouse_motion(x, y);
       }, true, true},
      {"a click on the entry", [&] {
         queue_mouse_button(true, x, y);
         queue_mouse_button(false, x, y);
       }, true, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    frame();
    EXPECT_EQ(is_mouse_active(), s.mouse_active);
    EXPECT_EQ(hovered(), s.hovered);
  }
}

TEST_F(UiHooksTest, F8TogglesTheInspectorOnlyInDebugModeAndEscapeNeverChangesTheMode) {
  bool debug = false;
  // Captures the local by reference, so changing debug below takes effect at the next F8 without
  // another start-up.
  services.debug_mode_enabled = [&] { return debug; };
  start_ui();
  frame();
  queue_key(SDL_SCANCODE_ESCAPE);
  frame();
  EXPECT_TRUE(is_mouse_active()) << "Escape is no navigation";
  // With debug mode off the key leaves the inspector hidden, but it still counts as navigation and
  // makes the mouse inactive.
  queue_key(SDL_SCANCODE_F8);
  frame();
  EXPECT_FALSE(Rml::Debugger::IsVisible());
  EXPECT_FALSE(is_mouse_active()) << "F8 is";
  debug = true;
  queue_key(SDL_SCANCODE_F8);
  frame();
  EXPECT_TRUE(Rml::Debugger::IsVisible());
  queue_key(SDL_SCANCODE_F8);
  frame();
  EXPECT_FALSE(Rml::Debugger::IsVisible());
}

TEST_F(UiHooksTest, AQueueThatNoFrameDrainsStopsGrowing) {
  testing::internal::CaptureStderr();
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  // No UI is started, so nothing drains the queue. Of the 70000 events 65536 are kept and 4464
  // dropped, and the exact comparison of the log shows that one line stands for all the drops.
  for (int i = 0; i < 70000; ++i) queue_event(event);
  const std::string log = testing::internal::GetCapturedStderr();
  int queued = 0;
  while (try_pop_event(event)) ++queued;
  EXPECT_EQ(queued, 65536);
  EXPECT_EQ(log, "[ZVK] the UI takes no events; later ones are dropped\n");
}

// Replaces the settings modal with an empty context and callbacks that record each opening and tab
// change, with a game marked as running so that the hotkeys apply.
class SettingsHotkeyTest : public UiHooksTest {
 protected:
  void SetUp() override {
    UiHooksTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    services.init_config_modal = [this] { settings = create_context(); };
    services.config_modal_context_id = [this] { return settings; };
    services.open_config_modal = [this] {
      // Counts each call, even if the modal is already shown, so a test notices a needless opening
      // that would change nothing on screen.
      ++opened;
      if (!is_context_shown(settings)) show_context(settings);
    };
    services.select_config_tab = [this](const std::string& id) {
      selected.push_back(id);
      // Feeds the choice back through current_config_tab_id, which lets the hooks see which tab to
      // remember when F2 switches away.
      tab = id;
    };
    services.current_config_tab_id = [this] { return tab; };
    services.config_hotkey_tab = [] { return std::string("cheats"); };
    // Has to be stored before the first frame, or the launcher would show.
    runtime::start_state().store(1);
  }
  ContextId settings;
  int opened = 0;
  std::string tab = "graphics";
  std::vector<std::string> selected;
};

TEST_F(SettingsHotkeyTest, F1WhileShownOpensNothingAndF2ThenF1ComesBackToTheEarlierTab) {
  start_ui();
  frame();
  EXPECT_FALSE(is_context_shown(launcher)) << "a game runs: no launcher";
  queue_key(SDL_SCANCODE_F1);
  frame();
  EXPECT_EQ(opened, 1);
  queue_key(SDL_SCANCODE_F1);
  frame();
  EXPECT_EQ(opened, 1) << "shown at the frame's start: the modal's own close hears the key";

  // Nothing in these callbacks closes the modal, so the test hides it before the next hotkey.
  hide_context(settings);
  queue_key(SDL_SCANCODE_F2);
  frame();
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(tab, "cheats");
  hide_context(settings);
  queue_key(SDL_SCANCODE_F1);
  frame();
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(tab, "graphics");
  // Three openings but two selections: the first F1 left the tab alone, F2 chose "cheats", and the
  // last F1 restored "graphics".
  EXPECT_EQ(selected, (std::vector<std::string>{"cheats", "graphics"}));
}

TEST_F(SettingsHotkeyTest, WhileTheInputLibraryCapturesNothingReachesADocumentButF1StillOpens) {
  // The first frame must run without a game so that the launcher shows and an entry can take the
  // focus; the state then goes to 1, because F1 is tested in play.
  runtime::start_state().store(0);
  start_ui();
  frame();
  focus(0);
  runtime::start_state().store(1);
  controls::start_binding_scan(0, controls::ACCEPT_MENU, 0, controls::Keyboard);
  ASSERT_TRUE(controls::is_capturing_input());
  const bool mouse_before = is_mouse_active();
  // Outside a capture these would move the focus or change the input mode, so an unchanged focus
  // and mode show that they were held back.
  queue_key(SDL_SCANCODE_DOWN);
  queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  queue_mouse_button(true);
  frame();
  EXPECT_EQ(focused_index(), 0);
  EXPECT_EQ(is_mouse_active(), mouse_before) << "the input mode does not change";
  queue_key(SDL_SCANCODE_F1);
  frame();
  EXPECT_EQ(opened, 1);
  // Ends the capture, which no key in this test has done.
  controls::stop_binding_scan();
}

// However a prompt was opened (the settings' quit icon, the window's close,
// a message of its own) and whatever has the focus, the way back answers it
// as its cancel button would, and opens nothing under it in play.
TEST_F(SettingsHotkeyTest, TheWayBackCancelsEveryPromptAndOpensNothingUnderIt) {
  give_player_one_a_profile();
  start_ui();
  frame();
  // The counters run on across the cases, so the table holds running totals: 1, 2, 3, and then
  // still 3, because the quit prompt does not use these callbacks.
  int cancels = 0, confirms = 0;
  const auto choice = [&] {
    open_choice_prompt("Keep it?", "Text", "Yes", "No", [&] { ++confirms; }, [&] { ++cancels; }, ButtonStyle(3),
                       ButtonStyle(5), prompt_focus_confirm);
  };
  const auto info = [&] { open_info_prompt("Not saved", "Text", "OK", [&] { ++cancels; }, ButtonStyle(2)); };
  const auto escape = [&] { queue_key(SDL_SCANCODE_ESCAPE); };
  const auto menu_button = [&] {
    queue_button(SDL_CONTROLLER_BUTTON_START, true);
    queue_button(SDL_CONTROLLER_BUTTON_START, false);
  };
  struct Case {
    const char* what;
    std::function<void()> open, press;
    int cancels;
  };
  const Case cases[] = {
      {"Escape on a choice, nothing focused", choice, escape, 1},
      {"the pad's menu button on a choice", choice, menu_button, 2},
      {"Escape on a message", info, escape, 3},
      {"Escape on the quit prompt, its Cancel focused", open_quit_game_prompt, escape, 3},
      {"the pad's menu button on the quit prompt", open_quit_game_prompt, menu_button, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.open();
    // Lets the prompt go through a frame before the key comes, so that opening and answering fall
    // in separate frames.
    frame();
    ASSERT_TRUE(is_prompt_open());
    c.press();
    frame();
    EXPECT_FALSE(is_prompt_open());
    EXPECT_EQ(cancels, c.cancels);
    EXPECT_EQ(confirms, 0);
    EXPECT_EQ(opened, 0) << "the key that answered opens no settings";
  }
  open_notification_prompt("Please wait", "Text");
  frame();
  escape();
  frame();
  EXPECT_TRUE(is_prompt_open()) << "a notice without buttons stays";
  EXPECT_EQ(opened, 0) << "no screen opens over it";
  // Escape does not answer a notice without buttons, so the test has to close it.
  close_prompt();
}

TEST_F(SettingsHotkeyTest, TheControllerMenuButtonOpensTheSettingsWhileAGameRuns) {
  give_player_one_a_profile();
  start_ui();
  frame();
  // Only the press is queued: the settings open on it without waiting for the release.
  queue_button(SDL_CONTROLLER_BUTTON_START, true);
  frame();
  EXPECT_EQ(opened, 1);
}

TEST_F(UiHooksTest, AStartWithoutAPrimaryFontLeavesNoStateAndSaysSoOnce) {
  // Drops the font registered earlier, so the start-up finds none and returns false. The frames
  // after it must then get by without any UI state.
  reset_ui_state_for_tests();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(run_init_hook());
  frames(2);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[ERROR] No primary font was registered with ui::register_primary_font"), std::string::npos)
      << log;
  register_primary_font("Exo2.ttf", "Exo 2");
  EXPECT_TRUE(run_init_hook()) << "the renderer goes on, and a later start-up works";
}

TEST_F(UiHooksTest, ASecondStartUpWithoutAShutdownReplacesTheUi) {
  int builds = 0;
  // The capture copies the old callback before the assignment replaces it. Calling
  // services.init_launcher inside the body instead would call this lambda again without end.
  services.init_launcher = [this, &builds, build = services.init_launcher] {
    ++builds;
    build();
  };
  start_ui();
  frame();
  EXPECT_TRUE(run_init_hook()) << "the second start-up leaves a UI behind";
  EXPECT_EQ(builds, 2) << "the menus were built again";
  frame();
  EXPECT_TRUE(is_context_shown(launcher)) << "the new launcher shows";
  // The second build refilled the button list, so index 0 now means the new launcher's first
  // entry.
  focus(0);
  queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  queue_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  frame();
  EXPECT_EQ(focused_index(), 1) << "and answers the pad";
}

TEST_F(UiHooksTest, AThrowingMenuSkipsTheFrameAndIsReportedOncePerText) {
  int launcher_frames = 0;
  services.update_launcher = [&] {
    // Counts before throwing, so each attempt is seen even though the callback never returns
    // normally.
    ++launcher_frames;
    throw std::runtime_error("Config modal has not been initialized.");
  };
  // Would throw a different text if the hint step ran; the log check below shows that it is not
  // reached while the update fails.
  services.background_input_enabled = []() -> bool {
    throw std::runtime_error("General config has not been created yet. Call create_general_tab() first.");
  };
  start_ui();
  testing::internal::CaptureStderr();
  frames(4);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(launcher_frames, 4) << "every frame runs again";
  const std::string line = "[ERROR] Config modal has not been initialized.\n";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "once per distinct text";
  EXPECT_EQ(log.find("General config"), std::string::npos) << "the hint step waits for the general settings";
  EXPECT_FALSE(hook_state_for_tests().hint_set);
  // The lock was let go: another thread can show a context.
  std::thread other([&] { hide_context(launcher); });
  // If the throwing frames had left the lock held, the other thread would wait for it and this
  // join would never return.
  other.join();
  EXPECT_FALSE(is_context_shown(launcher));
}

// Other threads hand changes over to the frame: its every-frame entry runs
// while the launcher shows and, once a game runs, with nothing shown at all.
TEST_F(UiHooksTest, TheEveryFrameEntryRunsWhetherOrNotAnythingShows) {
  int runs = 0;
  services.update_every_frame = [&] { ++runs; };
  start_ui();
  frames(2);
  EXPECT_TRUE(is_context_shown(launcher));
  EXPECT_EQ(runs, 2);
  // Marks a game as running and hides what is shown, so the next three frames have no context on
  // screen; the count must still go from 2 to 5.
  runtime::start_state().store(1);
  hide_all_contexts();
  frames(3);
  EXPECT_FALSE(is_context_shown(launcher));
  EXPECT_EQ(runs, 5);
}

}  // namespace
