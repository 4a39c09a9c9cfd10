/*
 * Checks the bookkeeping behind shown contexts, focus and the active input, along with the menu
 * key tables and the restart handler. The fixture points the global ui_state at a record of its
 * own, so functions such as show_context act on data the test can also read directly. Tests build
 * small documents of buttons, show or hide them, and compare the library's focus, the documents'
 * visibility or the printed errors. The plain TEST cases run without that record and rely on the
 * fixture having cleared the pointer again.
 */
#include <gmock/gmock.h>

#include <atomic>
#include <string>
#include <thread>

#include "ui/ui_state.h"
#include "ui_fixture.h"

namespace {
using namespace ui;
using ::testing::HasSubstr;

// Installs its own UIState for the length of one test.
class UiStateTest : public uitest::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    // The library pointer comes from the base fixture, so the base SetUp has to run first.
    state.context = library;
    ui_state = &state;
  }
  void TearDown() override {
    // Cleared first, so that neither the reset nor the base tear-down runs with the global still
    // pointing at this fixture's member.
    ui_state = nullptr;
    reset_ui_state_for_tests();
    UiFixture::TearDown();
  }
  // A context whose document holds n focusable buttons, closed on return.
  ContextId context_with_buttons(int n, std::vector<Element*>* out) {
    // Elements are made between open and close. They are appended in document order, so the first
    // one put in out is also the first focusable one.
    ContextId c = create_context();
    c.open();
    for (int i = 0; i < n; ++i) {
      Element* b = c.make_element(c.get_root_element(), "button", events_mask(EventType::Focus), false);
      b->enable_focus();
      b->set_width(100, Unit::Px);
      b->set_height(40, Unit::Px);
      out->push_back(b);
    }
    c.close();
    return c;
  }
  // Focus moves through the library; the document notes it at its update.
  void focus_and_note(ContextId c, Element* e) {
    c.open();
    e->focus();
    c.process_updates();
    c.close();
  }
  Rml::Element* library_focus() { return library->GetFocusElement(); }
  // Focus is held by the library's own elements, so the wrapper's base is what gets compared.
  bool has_focus(Element* e) { return library_focus() == e->get_base(); }
  // Returns what act printed to stdout, which is where the show and hide errors go. Captures
  // cannot be nested, so act must not start one.
  std::string shown_and_hidden(const std::function<void()>& act) {
    ::testing::internal::CaptureStdout();
    act();
    return ::testing::internal::GetCapturedStdout();
  }

  UIState state;
};

// A thread that asks the UI state with a context open, beside a frame that
// holds the state and opens the same context: taken in opposite orders this
// waits forever; the state's lock gives the context up while it waits.
TEST_F(UiStateTest, AThreadAskingWithAContextOpenBesideTheFrameNeverDeadlocks) {
  std::vector<Element*> buttons;
  const ContextId c = context_with_buttons(1, &buttons);
  show_context(c);
  std::atomic<bool> stop{false};
  // This thread takes the state first and the context second; the loop below opens the context
  // first and then asks for the state.
  std::thread frame([&] {
    while (!stop.load()) {
      std::lock_guard lock(ui_state_mutex());
      c.open();
      c.process_updates();
      c.close();
    }
  });
  int shown = 0;
  for (int i = 0; i < 2000; ++i) {
    c.open();
    shown += is_context_shown(c) ? 1 : 0;
    (void)is_controller_active();
    (void)is_input_captured();
    c.close();
  }
  // The thread uses locals by reference, so it is stopped and joined before the test goes on.
  stop = true;
  frame.join();
  // Every one of the 2000 questions got the right answer, so giving the context up during the wait
  // does not disturb the result.
  EXPECT_EQ(shown, 2000);
  hide_context(c);
}

TEST(UiStateWithoutRecord, QueriesAnswerFalseAndHideAllDoesNothing) {
  // The answers below are those given with no record installed, so a pointer left by another test
  // would void them.
  ASSERT_EQ(ui_state, nullptr);
  EXPECT_FALSE(is_context_shown(ContextId{0x00100000u}));
  EXPECT_FALSE(is_input_captured());
  EXPECT_FALSE(is_mouse_captured());
  hide_all_contexts();
  EXPECT_TRUE(is_mouse_active()) << "the mouse is the active input at start";
}

// Shows the same kind of context in both modes: the mouse is active at first, so a[1] gets no
// focus. After navigation input the second context focuses b[1], its autofocus element, and not
// b[0], the first button.
TEST_F(UiStateTest, ShowingWhileTheMouseIsActiveFocusesNothingElseTheAutofocusElement) {
  std::vector<Element*> a, b;
  ContextId first = context_with_buttons(2, &a);
  ContextId second = context_with_buttons(2, &b);
  first.set_autofocus_element(a[1]);
  second.set_autofocus_element(b[1]);
  library->Update();
  show_context(first);
  EXPECT_TRUE(is_context_shown(first));
  EXPECT_FALSE(has_focus(a[1]));
  EXPECT_TRUE(is_input_captured());
  EXPECT_TRUE(is_mouse_captured());

  // The arguments are mouse used, then navigation used.
  update_input_mode(state, false, true);
  show_context(second);
  EXPECT_TRUE(has_focus(b[1]));
}

TEST_F(UiStateTest, ShowingTwiceReportsAndOneHideRemovesBoth) {
  std::vector<Element*> a;
  ContextId c = context_with_buttons(1, &a);
  show_context(c);
  std::string out = shown_and_hidden([&] { show_context(c); });
  EXPECT_THAT(out, HasSubstr("[ERROR] Attemped to show the same context twice\n"));
  // The second show prints the error but still adds an entry, so the list holds the context twice
  // until one hide takes out both.
  ASSERT_EQ(state.shown_contexts.size(), 2u);
  out = shown_and_hidden([&] { hide_context(c); });
  EXPECT_EQ(out, "") << "both entries go with one hide";
  EXPECT_FALSE(is_context_shown(c));
  EXPECT_FALSE(c.get_document()->IsVisible());

  out = shown_and_hidden([&] { hide_context(c); });
  EXPECT_THAT(out, HasSubstr("[ERROR] Attemped to hide a context that isn't shown\n"));
}

// The contexts lie in the order they were shown: below, mid, above. Hiding mid leaves the focus on
// top[0], and hiding above passes it to under[1]. Focus is handed on here although the mouse is
// still the active input, unlike when a context is shown.
TEST_F(UiStateTest, HidingTheTopMouseContextHandsFocusOnAndHidingAnotherMovesNothing) {
  std::vector<Element*> under, middle, top;
  ContextId below = context_with_buttons(2, &under);
  ContextId mid = context_with_buttons(2, &middle);
  ContextId above = context_with_buttons(1, &top);
  mid.set_autofocus_element(middle[1]);
  library->Update();
  show_context(below);
  show_context(mid);
  show_context(above);
  focus_and_note(below, under[1]);
  focus_and_note(above, top[0]);

  hide_context(mid);
  EXPECT_TRUE(has_focus(top[0])) << "not the top one: focus stays";
  hide_context(above);
  EXPECT_TRUE(has_focus(under[1])) << "the next one's last focused element";

  show_context(mid);
  show_context(above);
  hide_context(above);
  // mid never had a focused element noted, so its autofocus element middle[1] is the fallback.
  EXPECT_TRUE(has_focus(middle[1])) << "no last focused element: the autofocus one";
}

TEST_F(UiStateTest, ContextsThatCaptureNoMouseAreSkippedForFocusAndQueries) {
  std::vector<Element*> a, b;
  ContextId game_overlay = context_with_buttons(1, &a);
  ContextId menu = context_with_buttons(1, &b);
  // Both flags are on unless turned off, as the menu shows below by capturing input untouched.
  game_overlay.set_captures_input(false);
  game_overlay.set_captures_mouse(false);
  show_context(game_overlay);
  EXPECT_FALSE(is_input_captured());
  EXPECT_FALSE(is_mouse_captured());
  show_context(menu);
  EXPECT_TRUE(is_input_captured());
  hide_all_contexts();
  EXPECT_FALSE(is_context_shown(menu));
  EXPECT_FALSE(menu.get_document()->IsVisible());
  // Hiding all takes in contexts that capture nothing, too.
  EXPECT_FALSE(game_overlay.get_document()->IsVisible());
}

TEST_F(UiStateTest, InputModeFollowsTheInputAndMarksTheWindow) {
  ContextId c = create_context();
  c.open();
  Element* window = c.make_div(c.get_root_element());
  window->get_base()->SetId("window");
  c.close();
  show_context(c);
  Rml::Element* rml_window = window->get_base();

  // The first two fields are the input of a frame, the other three what must hold after it.
  struct Step {
    bool mouse, navigation;
    bool mouse_active, changed, marked;
  };
  // The rows build on each other, as changed compares with the row before. In the second row the
  // mouse was active already, so nothing changed, yet the mark appears. In the fourth, no input
  // keeps navigation mode, and only the last row switches back to the mouse.
  const Step steps[] = {
      {false, false, true, false, false},  // nothing used yet: the mark waits for a known mode
      {true, false, true, false, true},
      {false, true, false, true, false},
      {false, false, false, false, false},
      {true, true, false, false, false},  // navigation wins
      {true, false, true, true, true},
  };
  for (const Step& s : steps) {
    update_input_mode(state, s.mouse, s.navigation);
    SCOPED_TRACE(std::to_string(s.mouse) + std::to_string(s.navigation));
    EXPECT_EQ(state.mouse_active, s.mouse_active);
    EXPECT_EQ(is_mouse_active(), s.mouse_active);
    EXPECT_EQ(state.mode_changed, s.changed);
    // The mark is compared only for steps with some input.
    if (s.mouse || s.navigation) {
      EXPECT_EQ(rml_window->HasAttribute("mouse-active"), s.marked);
    }
  }
}

TEST_F(UiStateTest, NavigationFocusesAndEnteringMouseModeBlurs) {
  std::vector<Element*> a;
  ContextId c = context_with_buttons(3, &a);
  a[2]->get_base()->SetAttribute("autofocus", true);
  library->Update();
  show_context(c);
  update_input_mode(state, false, true);
  // Showing in mouse mode focused nothing, so this call has to find an element, and it takes the
  // marked a[2] over the first button.
  refocus_after_input(state, true);
  EXPECT_TRUE(has_focus(a[2])) << "the element marked autofocus";

  switch_to_mouse_input();
  EXPECT_TRUE(is_mouse_active());
  EXPECT_FALSE(has_focus(a[2])) << "mouse mode takes the focus away";
}

TEST_F(UiStateTest, AutofocusSearchWrapsToTheFirstFocusable) {
  std::vector<Element*> a;
  ContextId c = context_with_buttons(3, &a);
  library->Update();
  EXPECT_EQ(find_autofocus_element(c.get_document()), a[0]->get_base()) << "no mark: the first focusable";
  a[1]->get_base()->SetAttribute("autofocus", true);
  EXPECT_EQ(find_autofocus_element(c.get_document()), a[1]->get_base());

  ContextId empty = create_context();
  library->Update();
  // A document with nothing focusable gives null, which callers have to expect.
  EXPECT_EQ(find_autofocus_element(empty.get_document()), nullptr);
}

TEST(MenuKeys, TableAnswersAndReservedScancodes) {
  struct Row {
    std::uint32_t key;
    MenuAction action;
  };
  // Several keys may share one action, as Close does, and a key outside the table answers None.
  const Row rows[] = {{72, MenuAction::Accept},  {17, MenuAction::Apply},    {121, MenuAction::Back},
                      {81, MenuAction::Close},   {107, MenuAction::Close},   {116, MenuAction::Close},
                      {108, MenuAction::Close},  {122, MenuAction::TabLeft}, {123, MenuAction::TabRight},
                      {73, MenuAction::None}};
  for (const Row& r : rows) EXPECT_EQ(menu_action_for_key(r.key), r.action) << r.key;

  EXPECT_EQ(input_for_menu_action(MenuAction::Close), controls::TOGGLE_MENU);
  EXPECT_EQ(input_for_menu_action(MenuAction::Back), controls::BACK_MENU);
  EXPECT_EQ(input_for_menu_action(MenuAction::TabRight), controls::TAB_RIGHT_MENU);
  // COUNT, one past the last input, stands for no input at all.
  EXPECT_EQ(input_for_menu_action(MenuAction::None), controls::COUNT);
  // Pins the number of inputs: adding or removing one fails here.
  EXPECT_EQ(static_cast<int>(controls::COUNT), 25);

  // The reserved range is 106 to 108 inclusive; 105 and 109 test both edges.
  for (std::uint32_t code : {105u, 106u, 107u, 108u, 109u, 0u})
    EXPECT_EQ(is_reserved_menu_scancode(code), code >= 106 && code <= 108) << code;
}

TEST(RestartHandler, RunsWhenSetAndNothingWhenUnset) {
  reset_ui_state_for_tests();
  EXPECT_FALSE(has_restart_handler());
  // Without a handler this call must simply return.
  run_restart_handler();
  int runs = 0;
  set_restart_handler([&] { ++runs; });
  EXPECT_TRUE(has_restart_handler());
  run_restart_handler();
  EXPECT_EQ(runs, 1);
  register_primary_font("Exo2.ttf", "Exo 2");
  EXPECT_EQ(get_primary_font_family(), "Exo 2");
  // Also drops the handler, which holds a reference to the local runs.
  reset_ui_state_for_tests();
  EXPECT_FALSE(has_restart_handler());
}

}  // namespace
