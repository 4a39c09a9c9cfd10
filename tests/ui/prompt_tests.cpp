/*
 * Drives the prompt window through its public requests and checks what it shows, which button
 * takes the focus and which stored action runs. The fixture publishes a UIState, builds the
 * prompt's context and keeps its parts; press() then delivers clicks under the state lock, and
 * Counted tells how often an action ran and whether the prompt still holds it. Closing or
 * replacing a shown prompt counts as its cancel, and most checks follow from that rule. The later
 * tests set ui_state to null to stand for the time before the UI starts, when messages wait until
 * a frame asks for them.
 */
#include <RmlUi/Core/CpuRenderInterface.h>
#include <stb/stb_image.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "kit/build_path.h"
#include "runtime/game_start.h"
#include "ui/not_saved.h"
#include "ui/ui_message.h"
#include "ui/prompt.h"
#include "ui/styling.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"

namespace {
using namespace ui;

// Each action counts its runs; a destroyed action lets its token go.
struct Counted {
  int runs = 0;
  std::shared_ptr<int> token = std::make_shared<int>(0);
  std::function<void()> action() {
    // The action holds a copy of the token beside the raw this, so the token's count follows each
    // copy of the action. The Counted itself must outlive any action that may still run.
    return [this, held = token] { ++runs; };
  }
  // The member is one owner, so a count of 1 means that no copy of an action is left; one stored
  // action makes it 2 or more. It is also true before action() is first called.
  bool destroyed() const { return token.use_count() == 1; }
};

// Owns the UIState that the global ui_state points at during a test, and the pointers to the
// prompt's elements that the checks read.
class PromptTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    state.context = library;
    ui_state = &state;
    init_prompt_context();
    parts = get_prompt_parts_for_tests();
  }
  // The message and prompt state is reset while ui_state still points at a live state. The pointer
  // is cleared afterwards because state dies with the fixture, and PromptWithoutUi asserts that it
  // is null.
  void TearDown() override {
    reset_not_saved_for_tests();
    reset_prompt_for_tests();
    UiFixture::TearDown();
    ui_state = nullptr;
    reset_ui_state_for_tests();
    runtime::reset_game_start_for_tests();
  }
  // As the UI frame delivers a click: the state lock held, the prompt's
  // context open, and only to a button that shows.
  void press(Button* button) {
    // Held to the end of the function, so an action started by the click runs under the state lock
    // too. A press on a hidden prompt or a hidden button simply returns, which lets the presser
    // thread below press without looking.
    std::lock_guard lock(ui_state_mutex());
    if (!is_context_shown(parts.context)) return;
    parts.context.open();
    bool shown = button->get_display() != Display::None;
    // Closed before the early return, so each open has its close on both paths.
    parts.context.close();
    if (!shown) return;
    parts.context.open();
    button->process_event({EventType::Click, EventClick{0, 0}});
    parts.context.close();
  }
  // Applies the pending updates first, so that a text set by the last request is already in the
  // document. The result is inner RML, not plain text: line breaks come back as tags, which the
  // tests on joined messages expect.
  std::string text_of(Element* element) {
    parts.context.open();
    parts.context.process_updates();
    std::string text = element->get_base()->GetInnerRML();
    parts.context.close();
    return text;
  }
  bool displayed(Element* e) { return e->get_display() != Display::None; }
  void open_choice(Counted& confirm, Counted& cancel) {
    open_choice_prompt("H", "T", "Yes", "No", confirm.action(), cancel.action(), 3, 5, prompt_focus_confirm);
  }

  UIState state;
  PromptParts parts{};
};

// An info prompt keeps its single action on the cancel side, so both kinds of first prompt must
// act alike when replaced. In the info round confirm is handed to nobody and can only stay at 0.
TEST_F(PromptTest, AReplacedPromptRunsItsCancelOnceAndItsConfirmNever) {
  for (bool first_is_info : {true, false}) {
    SCOPED_TRACE(first_is_info ? "info first" : "choice first");
    Counted confirm, cancel, next_confirm, next_cancel;
    if (first_is_info) {
      open_info_prompt("Info", "Said", "OK", cancel.action(), 0);
    } else {
      open_choice(confirm, cancel);
    }
    EXPECT_TRUE(is_prompt_open());
    open_choice_prompt("Next", "Asked", "Go", "Stop", next_confirm.action(), next_cancel.action(), 3, 5,
                       prompt_focus_cancel);
    EXPECT_EQ(cancel.runs, 1);
    EXPECT_EQ(confirm.runs, 0);
    // Running the cancel is not enough: a copy kept by the prompt would point at a Counted that is
    // gone after this round.
    EXPECT_TRUE(cancel.destroyed());
    EXPECT_TRUE(is_prompt_open()) << "the replacing prompt stays shown";
    EXPECT_EQ(text_of(parts.header), "Next");
    EXPECT_TRUE(displayed(parts.confirm));
    EXPECT_EQ(parts.context.get_autofocus_element(), parts.cancel);
    // Closing counts as cancelling, so the second prompt's cancel runs here, while next_cancel is
    // still alive.
    close_prompt();
    EXPECT_EQ(next_cancel.runs, 1);
    EXPECT_FALSE(is_prompt_open());
  }
}

// A press on confirm hides the prompt but leaves its cancel stored. The next request must tell a
// hidden prompt from a shown one: it drops the leftover without running it, where a shown prompt's
// cancel would run.
TEST_F(PromptTest, AHiddenPromptsLeftoverCancelIsDestroyedUnrun) {
  Counted confirm, cancel, other_confirm, other_cancel;
  open_choice(confirm, cancel);
  press(parts.confirm);
  EXPECT_EQ(confirm.runs, 1);
  EXPECT_FALSE(is_prompt_open());
  EXPECT_FALSE(cancel.destroyed()) << "still stored while hidden";
  open_choice(other_confirm, other_cancel);
  EXPECT_EQ(cancel.runs, 0);
  EXPECT_TRUE(cancel.destroyed());
  close_prompt();
  // The first close runs other_cancel and hides the prompt; the second finds it hidden, so the
  // count stays at 1.
  close_prompt();
  EXPECT_EQ(other_cancel.runs, 1) << "closing a hidden prompt does nothing";
}

// Two threads asking at once while a pressed prompt is hidden: the pressed
// prompt's leftover cancel never runs, and exactly one of the two is the
// replaced one whose cancel runs.
TEST_F(PromptTest, TwoThreadsRequestingWhileHiddenRunNoLeftoverCancel) {
  // Repeated because the order in which the two threads get in may differ from round to round.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    Counted confirm, leftover, first_confirm, first_cancel, second_confirm, second_cancel;
    open_choice(confirm, leftover);
    press(parts.confirm);
    ASSERT_FALSE(is_prompt_open());
    std::thread one([&] { open_choice(first_confirm, first_cancel); });
    std::thread two([&] { open_choice(second_confirm, second_cancel); });
    one.join();
    two.join();
    EXPECT_EQ(leftover.runs, 0);
    // Whichever request comes second replaces the first and runs its cancel, so only the sum is
    // fixed: 1 now, and 2 once close_prompt has cancelled the one left showing.
    EXPECT_EQ(first_cancel.runs + second_cancel.runs, 1);
    close_prompt();
    EXPECT_EQ(first_cancel.runs + second_cancel.runs, 2);
    EXPECT_EQ(first_confirm.runs + second_confirm.runs, 0);
  }
}

// The action opens a new prompt from inside the press. Were the old prompt hidden only after its
// action had run, the notification would vanish with it. The old cancel must not run either, since
// its prompt was answered and not replaced.
TEST_F(PromptTest, AConfirmThatOpensANotificationLeavesItShown) {
  Counted cancel;
  open_choice_prompt("Install", "Go on?", "Yes", "No", [] { open_notification_prompt("Installing", "Wait."); },
                     cancel.action(), 3, 5, prompt_focus_confirm);
  press(parts.confirm);
  EXPECT_TRUE(is_prompt_open());
  EXPECT_EQ(cancel.runs, 0);
  EXPECT_EQ(text_of(parts.header), "Installing");
  EXPECT_FALSE(displayed(parts.button_row)) << "no empty row either";
  for (Button* b : {parts.confirm, parts.cancel, parts.middle}) EXPECT_FALSE(displayed(b));
  // A notification has no button and no action, so close_prompt is what takes it down here, and
  // nothing runs.
  close_prompt();
  EXPECT_FALSE(is_prompt_open());
  EXPECT_EQ(cancel.runs, 0);
}

// With the one button on the cancel side, pressing it and closing or replacing the prompt lead to
// the same action. The last argument, 1, is the style that button takes.
TEST_F(PromptTest, AnInfoPromptsOneButtonIsTheCancelButton) {
  Counted action;
  open_info_prompt("Saved", "Done.", "OK", action.action(), 1);
  EXPECT_TRUE(displayed(parts.cancel));
  EXPECT_FALSE(displayed(parts.confirm));
  EXPECT_FALSE(displayed(parts.middle));
  EXPECT_EQ(parts.context.get_autofocus_element(), parts.cancel);
  EXPECT_EQ(parts.cancel->get_style(), 1u);
  press(parts.cancel);
  EXPECT_EQ(action.runs, 1);
  EXPECT_FALSE(is_prompt_open());
}

TEST_F(PromptTest, QuitPromptOffersRestartOnlyWithAHandler) {
  int restarts = 0;
  for (bool handler : {false, true}) {
    SCOPED_TRACE(handler);
    if (handler) set_restart_handler([&] { ++restarts; });
    // The second pass opens the prompt over the one still shown from the first, so the middle
    // button has to appear on a replacement as well.
    open_quit_game_prompt();
    EXPECT_EQ(text_of(parts.header), "Are you sure you want to quit?");
    EXPECT_EQ(text_of(parts.confirm->get_label()), "Quit");
    EXPECT_EQ(text_of(parts.cancel->get_label()), "Cancel");
    EXPECT_EQ(displayed(parts.middle), handler);
    if (handler) {
      EXPECT_EQ(text_of(parts.middle->get_label()), "Restart");
    }
    EXPECT_EQ(parts.context.get_autofocus_element(), parts.cancel);
    EXPECT_EQ(parts.confirm->get_style(), 5u);
    EXPECT_EQ(parts.cancel->get_style(), 2u);
  }
  // The prompt from the pass with a handler is still open, so the row is checked and the middle
  // button pressed on it.
  const auto& row = parts.button_row->get_children();
  ASSERT_EQ(row.size(), 3u);
  EXPECT_EQ(row[0], parts.confirm) << "left to right: quit, restart, cancel";
  EXPECT_EQ(row[1], parts.middle);
  EXPECT_EQ(row[2], parts.cancel);
  press(parts.middle);
  EXPECT_EQ(restarts, 1);
  // The restart prompt's confirm runs the same handler as the quit prompt's middle button, which
  // takes the count from 1 to 2.
  open_restart_game_prompt();
  press(parts.confirm);
  EXPECT_EQ(restarts, 2);
}

// The quit prompt comes up from the window's close button while the game
// plays, and its Cancel holds the focus from the start even with the mouse
// active; other prompts leave the focus to the input mode, as every shown
// context does.
TEST_F(PromptTest, OnlyTheQuitPromptFocusesItsCancelInMouseMode) {
  struct Case {
    const char* name;
    void (*open)();
    bool mouse_active;
    bool focused;
  };
  const Case cases[] = {
      {"quit, mouse", open_quit_game_prompt, true, true},
      {"quit, keys", open_quit_game_prompt, false, true},
      {"restart, mouse", open_restart_game_prompt, true, false},
      {"restart, keys", open_restart_game_prompt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state.mouse_active = c.mouse_active;
    c.open();
    // Asks the document library for the element that really has the focus, not the context's
    // autofocus element. An expected false says only that Cancel lacks the focus, not that nothing
    // has it.
    EXPECT_EQ(library->GetFocusElement() == parts.cancel->get_base(), c.focused);
    // Hides the prompt again, so that each case starts from a hidden one and not from a
    // replacement.
    close_prompt();
  }
}

// Guards against requests that add state styles to the buttons instead of reusing what is there:
// the counts would then grow with each of the 100 requests. Odd rounds ask for three buttons and
// even ones for a single button, with styles running from 0 to 6, and empty actions are accepted
// throughout.
TEST_F(PromptTest, RequestsLeaveTheButtonsStateStylesAsTheyWere) {
  const std::size_t counts[] = {parts.confirm->get_state_style_count(), parts.cancel->get_state_style_count(),
                                parts.middle->get_state_style_count()};
  for (int n = 0; n < 100; ++n) {
    if (n % 2) {
      open_three_choice_prompt("H", "T", "A", "B", "C", {}, {}, {}, ButtonStyle(n % 7), 2, 5, prompt_focus_cancel);
    } else {
      open_info_prompt("H", "T", "OK", {}, ButtonStyle(n % 7));
    }
  }
  EXPECT_EQ(parts.confirm->get_state_style_count(), counts[0]);
  EXPECT_EQ(parts.cancel->get_state_style_count(), counts[1]);
  EXPECT_EQ(parts.middle->get_state_style_count(), counts[2]);
}

// A cancel action may open a prompt both when its own prompt is closed and when it is replaced. In
// each case the prompt opened by the action is the one left showing.
TEST_F(PromptTest, ACancelActionMayOpenAnotherPrompt) {
  Counted next_cancel;
  open_choice_prompt("H", "T", "Yes", "No", {}, [&] { open_info_prompt("After", "Closed.", "OK", next_cancel.action(), 0); },
                     3, 5, prompt_focus_cancel);
  close_prompt();
  EXPECT_TRUE(is_prompt_open()) << "the prompt opened by the cancel action shows";
  EXPECT_EQ(text_of(parts.header), "After");
  // Replaces the "After" prompt, which runs next_cancel, and stores a cancel that will itself open
  // "Again".
  open_choice_prompt("H", "T", "Yes", "No", {}, [] { open_notification_prompt("Again", "x"); }, 3, 5,
                     prompt_focus_cancel);
  EXPECT_EQ(next_cancel.runs, 1);
  // "Replace" pushes out the choice prompt, whose cancel then opens "Again" over it. The
  // notification has no cancel, so the chain ends there.
  open_notification_prompt("Replace", "y");
  EXPECT_TRUE(is_prompt_open());
  EXPECT_EQ(text_of(parts.header), "Again") << "the replaced prompt's cancel opened the last one";
}

// One thread replaces prompts while the other presses their buttons, so actions run on both, which
// is why the counter is atomic. Two locks taken in opposite orders would show up as a join that
// never returns.
TEST_F(PromptTest, RequestsFromOneThreadAndPressesInTheFrameBothFinish) {
  std::atomic<bool> done{false};
  std::atomic<int> actions{0};
  std::thread requester([&] {
    for (int n = 0; n < 200; ++n) {
      if (n % 2) {
        open_choice_prompt("H", "T", "Y", "N", [&] { ++actions; }, [&] { ++actions; }, 3, 5, prompt_focus_confirm);
      } else {
        open_info_prompt("H", "T", "OK", [&] { ++actions; }, 0);
      }
    }
    done = true;
  });
  std::thread presser([&] {
    while (!done) {
      press(parts.cancel);
      press(parts.confirm);
    }
  });
  requester.join();
  presser.join();
  EXPECT_GT(actions.load(), 0);
}

// The quit prompt as the reference renderer draws it, with the theme's colour
// names parsed by the UI's colour parser.
TEST_F(PromptTest, QuitPromptDrawnMatchesTheGoldenPicture) {
  Rml::CpuRenderInterface cpu(1280, 720);
  Rml::SetRenderInterface(cpu.GetAdaptedInterface());
  // Declared after cpu and so destroyed before it, also when an assertion returns early: the
  // textures are released while their renderer still exists, and the library is left without a
  // pointer to it.
  struct Unset {
    ~Unset() {
      Rml::ReleaseTextures();
      Rml::SetRenderInterface(nullptr);
    }
  } unset;
  // Has to come before the colour below is set, because "Text" is a name of the theme that this
  // parser resolves.
  install_color_parser();
  // An empty handler is enough to bring up the middle button, so the picture holds all three.
  set_restart_handler([] {});
  Rml::ElementDocument* document = parts.context.get_document();
  document->SetProperty("font-family", "DejaVu Sans");
  document->SetProperty("color", "Text");
  document->SetProperty("width", "100%");
  document->SetProperty("height", "100%");
  open_quit_game_prompt();
  // Called for its side effect of applying the pending updates; the text is dropped. The library
  // then lays the document out before it is drawn.
  text_of(parts.header);
  library->Update();
  cpu.Clear(Rml::Colourb(0, 0, 0, 255));
  library->Render();

  const std::string golden = (kit::build_path(UI_TEST_SOURCE_DIR) / "golden" / "quit_prompt.png").string();
  const std::string actual = (kit::build_path(UI_TEST_BINARY_DIR) / "quit_prompt.actual.png").string();
  int w = 0, h = 0, n = 0;
  // The 4 asks for RGBA whatever the file holds, so its bytes line up with the renderer's pixels.
  unsigned char* expected = stbi_load(golden.c_str(), &w, &h, &n, 4);
  if (!expected) {
    cpu.SavePng(actual);
    FAIL() << "no golden picture " << golden << "; the actual one is at " << actual;
  }
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 720);
  int differing = 0;
  for (int i = 0; i < w * h * 4; ++i)
    if (std::abs(int(expected[i]) - int(cpu.Pixels()[size_t(i)])) > 24) ++differing;
  stbi_image_free(expected);
  // The count is of channels, not pixels: 1280 * 720 / 200 allows 4608 of the 3686400 channels to
  // be off by more than 24.
  if (differing > w * h / 200) {
    cpu.SavePng(actual);
    ADD_FAILURE() << differing << " channels differ from " << golden << "; the actual picture is at " << actual;
  }
  // The window hides whatever is behind it: a page's text never shows through.
  const Rml::Colourb over_black = cpu.At(970, 300);
  // The first drawing was over opaque black. Over white, a translucent window would give a lighter
  // pixel at this point.
  cpu.Clear(Rml::Colourb(255, 255, 255, 255));
  library->Render();
  EXPECT_EQ(cpu.At(970, 300), over_black);
}

// A plain TEST without the fixture, so ui_state is null. The request runs its cancel action at
// once and writes header and text to stderr, joined by a colon; the closing close_prompt must
// simply return.
TEST(PromptWithoutUi, RequestsAreAnsweredAsCancelled) {
  ASSERT_EQ(ui_state, nullptr);
  int runs = 0;
  ::testing::internal::CaptureStderr();
  open_info_prompt("Start Game", "No ROM.", "OK", [&] { ++runs; }, 5);
  open_quit_game_prompt();
  std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(runs, 1);
  EXPECT_NE(out.find("Start Game: No ROM."), std::string::npos) << out;
  EXPECT_FALSE(is_prompt_open());
  close_prompt();
}

}  // namespace

// The path is the key: a second failure of the same path is silent, another path is told, and
// saved_again makes the first one news again.
TEST_F(PromptTest, AFileNotSavedIsToldOnceUntilItIsWrittenAgain) {
  tell_not_saved("/data/general.json", "The General settings were not saved.");
  ASSERT_TRUE(is_prompt_open());
  EXPECT_EQ(text_of(parts.header), not_saved_header);
  EXPECT_EQ(text_of(parts.body), "The General settings were not saved.");
  press(parts.cancel);
  ASSERT_FALSE(is_prompt_open());
  // The game's save writer tries again after every burst of writes.
  tell_not_saved("/data/general.json", "The General settings were not saved.");
  EXPECT_FALSE(is_prompt_open()) << "the same file is told once";
  tell_not_saved("/data/saves/game.bin", "The save was not saved.");
  EXPECT_TRUE(is_prompt_open()) << "another file is told on its own";
  press(parts.cancel);
  saved_again("/data/general.json");
  tell_not_saved("/data/general.json", "The General settings were not saved.");
  EXPECT_TRUE(is_prompt_open()) << "a failure after a write that succeeded is told again";
}

// With ui_state null both messages wait. Putting the pointer back shows nothing by itself;
// show_waiting_not_saved joins them into one prompt, with a blank line between.
TEST_F(PromptTest, AFileNotSavedBeforeTheUiStartedIsShownByTheFirstFrame) {
  UIState* started = ui_state;
  ui_state = nullptr;
  tell_not_saved("/data/general.json", "General.");
  tell_not_saved("/data/controls.json", "Controls.");
  ui_state = started;
  EXPECT_FALSE(is_prompt_open());
  show_waiting_not_saved();
  ASSERT_TRUE(is_prompt_open());
  EXPECT_EQ(text_of(parts.body), "General.<br/><br/>Controls.");
}

// A message that no box of the desktop could show stands first once the UI
// draws, before a file not saved told meanwhile; held ones come in turn,
// each once the one before is answered, and a frame while one stands
// opens nothing over it.
TEST_F(PromptTest, MessagesNoBoxCouldShowStandFirstInTurn) {
  UIState* started = ui_state;
  ui_state = nullptr;
  hold_message_for_window("Korvane", "Error loading mods.");
  tell_not_saved("/data/general.json", "General.");
  hold_message_for_window("Korvane", "Second.");
  ui_state = started;
  // What the UI's frame asks, in its order.
  const auto frame = [] {
    // A true result keeps the files not saved from being asked about, which is how held messages
    // come first.
    if (!show_held_messages()) show_waiting_not_saved();
  };
  for (const char* body : {"Error loading mods.", "Second.", "General."}) {
    SCOPED_TRACE(body);
    frame();
    // The second frame runs while the prompt stands and must neither replace it nor use up the
    // next message; otherwise the body below would be the wrong one.
    frame();
    ASSERT_TRUE(is_prompt_open());
    EXPECT_EQ(text_of(parts.body), body);
    press(parts.cancel);
    EXPECT_FALSE(is_prompt_open());
  }
  frame();
  EXPECT_FALSE(is_prompt_open());
}

// A file that could not be read at start-up is told under its own header,
// and, with one that could not be written, the first frame says both.
TEST_F(PromptTest, AFileNotReadBeforeTheUiStartedIsToldUnderItsOwnHeader) {
  struct Case {
    const char* what;
    bool also_not_saved;
    std::string header, body;
  } cases[] = {
      {"not read alone", false, not_read_header, "Controls unread."},
      {"not read and not saved", true, not_read_or_saved_header,
       "Controls unread.<br/><br/>Controls unwritten."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases use the same path, so what the first one told is forgotten before the second.
    reset_not_saved_for_tests();
    UIState* started = ui_state;
    ui_state = nullptr;
    tell_not_read("/data/controls.json", "Controls unread.");
    // The same path fails to be read and to be written. Neither message silences the other, and
    // the unread one comes first in the body.
    if (c.also_not_saved) tell_not_saved("/data/controls.json", "Controls unwritten.");
    ui_state = started;
    show_waiting_not_saved();
    ASSERT_TRUE(is_prompt_open());
    EXPECT_EQ(text_of(parts.header), c.header);
    EXPECT_EQ(text_of(parts.body), c.body);
    press(parts.cancel);
  }
}
