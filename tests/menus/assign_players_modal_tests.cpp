/*
 * Checks the assign-players modal in a headless UI: all tests but one build the settings UI, then
 * open the modal and read its cards, buttons, focus and entry among the shown contexts. The tests
 * change the input layer's pending list and committed players directly; a frame() lets the modal
 * take the change up, and pump() plays the event-pump step that closes the modal after an
 * assignment has ended. Whether an assignment is running when the modal opens or updates decides
 * which buttons it offers, so the order of begin, commit, pump and open matters. The last test
 * runs UI frames on a second thread against closes from the main one.
 */
#include <atomic>
#include <thread>

#include "controls_fixture.h"
#include "ui/name_text.h"

namespace {
using namespace controls_fixture;
using Rml::PropertyId;

class AssignPlayers : public ControlsPageTest {
 protected:
  ui::AssignPlayersModal* modal() { return ui::get_assign_players_modal(); }
  ui::ContextId context() { return ui::assign_players_modal_context(); }
  void open() { in_modal([] { ui::open_assign_players_modal(); }); }
  void back() {
    in_assign_modal([&] { modal()->process_event({ui::EventType::MenuAction, ui::EventMenuAction{ui::MenuAction::Back}}); });
  }
  // Counts entries instead of asking whether the context is shown, so that a second entry for the
  // same context would give 2.
  int shown_count() {
    int n = 0;
    for (const ui::ShownContext& s : state->shown_contexts) n += s.id == context() ? 1 : 0;
    return n;
  }
  // Tests whether the property is set on the element at all, not how large it is.
  static bool has_padding_bottom(ui::Style& s) { return uitest::own_property(s, PropertyId::PaddingBottom) != nullptr; }
};

TEST_F(AssignPlayers, OnePlayerGivesOneCardInOneRow) {
  build(true);
  open();
  ASSERT_EQ(modal()->player_cards.size(), 1u);
  ASSERT_EQ(modal()->card_area->get_children().size(), 1u);
  ui::Element* row = modal()->card_area->get_children()[0];
  EXPECT_EQ(ui::get_name_text(*row), "PlayerCardRowWrapper0");
  EXPECT_EQ(row->get_children().size(), 1u);
}

// No player is assigned here: the four cards stand for the possible players, not the present ones.
TEST_F(AssignPlayers, FourPlayersShareOneRowWithoutBottomPadding) {
  build(false);
  open();
  ASSERT_EQ(modal()->player_cards.size(), 4u);
  ASSERT_EQ(modal()->card_area->get_children().size(), 1u);
  EXPECT_EQ(modal()->card_area->get_children()[0]->get_children().size(), 4u);
  for (ui::PlayerCard* card : modal()->player_cards) EXPECT_FALSE(has_padding_bottom(*card));
}

TEST_F(AssignPlayers, OpeningTwiceShowsTheContextOnce) {
  build(false);
  open();
  // Kept for its address alone: the second open rebuilds the cards, so this pointer must not be
  // followed afterwards.
  ui::PlayerCard* first = modal()->player_cards[0];
  open();
  EXPECT_EQ(shown_count(), 1);
  EXPECT_NE(modal()->player_cards[0], first);  // rebuilt
  EXPECT_TRUE(modal()->open);
  // Opening leaves the caller's context open as it found it.
  ui::ContextId c = ui::config::modal_context_id();
  c.open();
  ui::open_assign_players_modal();
  EXPECT_EQ(ui::get_current_context(), c);
  c.close();
}

TEST_F(AssignPlayers, RetryAndConfirmFollowThePendingList) {
  build(false);
  // The assignment begins before the modal opens, which is why Confirm is offered and Keep hidden.
  // Nothing is pending yet, so there is nothing to confirm or retry.
  controls::begin_player_assignment();
  open();
  ui::AssignPlayersModal* m = modal();
  EXPECT_TRUE(uitest::is_hidden(*m->keep_button));
  EXPECT_FALSE(m->keep_button->is_enabled());
  EXPECT_FALSE(uitest::is_hidden(*m->confirm_button));
  EXPECT_FALSE(m->confirm_button->is_enabled());
  EXPECT_FALSE(m->retry_button->is_enabled());
  EXPECT_EQ(text_of(context(), m->retry_button->get_label()), "Retry");
  frame();
  EXPECT_EQ(focused(context()), m->focus_holder);

  // One pending keyboard is enough to enable both buttons, but they follow at the next frame.
  controls::add_pending_keyboard();
  frame();
  EXPECT_TRUE(m->confirm_button->is_enabled());
  EXPECT_TRUE(m->retry_button->is_enabled());
  // The holder keeps the focus until the user moves it away.
  EXPECT_TRUE(m->focus_holder->is_enabled());
  in_assign_modal([&] { m->confirm_button->focus(); });
  frame();
  EXPECT_FALSE(m->focus_holder->is_enabled());

  // Retry starts again from an empty list.
  in_assign_modal([&] { m->retry_button->process_event(uitest::click()); });
  EXPECT_TRUE(controls::is_assigning_players());
  EXPECT_FALSE(controls::pending_assignment_complete());
  frame();
  EXPECT_FALSE(m->confirm_button->is_enabled());
  EXPECT_EQ(focused(context()), m->focus_holder);
}

TEST_F(AssignPlayers, BackDoesNothingDuringAnAssignment) {
  build(false);
  controls::begin_player_assignment();
  open();
  frame();
  // The first Back meets an empty list. The two after the keyboard is added come in a row because,
  // without an assignment, a second Back is what closes the modal.
  back();
  controls::add_pending_keyboard();
  frame();
  back();
  back();
  EXPECT_TRUE(controls::is_assigning_players());
  pump(30);  // another key is no end either
  EXPECT_TRUE(ui::is_context_shown(context()));
}

TEST_F(AssignPlayers, WithoutAnAssignmentTheFirstBackFocusesKeepAndTheSecondKeeps) {
  build(false);
  commit_keyboards(2);
  // Uses up the close that follows an ended assignment; left for later, it would close the modal
  // opened next.
  pump();
  open();
  ui::AssignPlayersModal* m = modal();
  EXPECT_FALSE(uitest::is_hidden(*m->keep_button));
  EXPECT_TRUE(m->keep_button->is_enabled());
  EXPECT_TRUE(uitest::is_hidden(*m->confirm_button));
  EXPECT_EQ(text_of(context(), m->retry_button->get_label()), "Reassign");
  EXPECT_TRUE(m->retry_button->is_enabled());
  // Moves the focus off Keep, so that the first Back has to bring it there.
  in_assign_modal([&] { m->retry_button->focus(); });
  back();
  EXPECT_EQ(focused(context()), m->keep_button);
  back();
  pump();
  EXPECT_FALSE(ui::is_context_shown(context()));
  EXPECT_FALSE(m->open);
  EXPECT_EQ(controls::assigned_player_count(), 2u);
  // A closed modal ignores events.
  back();
  EXPECT_FALSE(ui::is_context_shown(context()));
}

TEST_F(AssignPlayers, AnAssignmentEndedByEscapeLeavesTheIdleButtons) {
  build(false);
  commit_keyboards(1);
  pump();
  controls::begin_player_assignment();
  open();
  frame();
  controls::add_pending_keyboard();
  frame();
  pump(41);  // Escape: the input layer stops the assignment and closes nothing
  EXPECT_FALSE(controls::is_assigning_players());
  frame();
  ui::AssignPlayersModal* m = modal();
  EXPECT_TRUE(ui::is_context_shown(context()));
  EXPECT_FALSE(uitest::is_hidden(*m->keep_button));
  EXPECT_TRUE(m->keep_button->is_enabled());
  EXPECT_EQ(focused(context()), m->keep_button);
  EXPECT_TRUE(m->retry_button->is_enabled());
  EXPECT_EQ(text_of(context(), m->retry_button->get_label()), "Reassign");
  EXPECT_TRUE(uitest::is_hidden(*m->confirm_button));
  // The user can still leave: Back on "Keep players" keeps the old players.
  back();
  pump();
  EXPECT_FALSE(ui::is_context_shown(context()));
  EXPECT_EQ(controls::assigned_player_count(), 1u);
}

TEST_F(AssignPlayers, OpenAndCloseBeforeInitDoNothing) {
  ui::open_assign_players_modal();
  ui::close_assign_players_modal();
  EXPECT_EQ(modal(), nullptr);
}

// The input layer closes the modal on the main thread while UI frames, which
// hold the UI state lock as they open each context, run on another.
TEST_F(AssignPlayers, ClosingFromTheMainThreadRacesUiFramesCleanly) {
  build(false);
  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::thread ui_thread([&] {
    while (!done.load()) {
      std::lock_guard lock(ui::ui_state_mutex());
      std::vector<ui::ContextId> shown;
      // The ids are copied first, because an update may open or close a context and so change the
      // list being walked.
      for (const ui::ShownContext& s : state->shown_contexts) shown.push_back(s.id);
      for (ui::ContextId c : shown) {
        c.open();
        c.process_updates();
        c.close();
      }
      // Passes 0, 2, 4 and so on open the modal again, so the main thread's closes have something
      // to close.
      if (frames.fetch_add(1) % 2 == 0) {
        ui::ContextId c = ui::config::modal_context_id();
        c.open();
        ui::open_assign_players_modal();
        c.close();
      }
    }
  });
  for (int i = 0; i < 200; ++i) ui::close_assign_players_modal();
  while (frames.load() < 20) std::this_thread::yield();
  // Set only after 20 counted passes, since the 200 closes may be over before the thread has
  // started.
  done = true;
  ui_thread.join();
  // The last pass may have opened the modal again, so the final close has to come after the join.
  ui::close_assign_players_modal();
  EXPECT_FALSE(ui::is_context_shown(context()));
  EXPECT_FALSE(modal()->open);
}

}  // namespace
