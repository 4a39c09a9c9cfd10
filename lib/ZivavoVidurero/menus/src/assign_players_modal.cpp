/*
 * Runs the dialog in which local players are assigned to controllers: one card per player slot,
 * with buttons to keep the old players, start again or confirm. A single modal is built hidden at
 * init in a context of its own; opening and closing it toggle the root's display, an open flag and
 * the context's visibility. While open, the modal polls the input layer on each Update, and from
 * that refreshes the cards, enables buttons and decides where the focus stays. The buttons only
 * send requests to the input layer and never close the dialog themselves. Init has to run before
 * open or close has any effect.
 */
#include "ui/assign_players_modal.h"

#include <atomic>
#include <string>

#include "controls/player_assignment.h"
#include "ui/name_text.h"
#include "ui/ui_context.h"
#include "ui/ui_state.h"

namespace ui {
namespace {
constexpr ThemeColor theme(int index) { return static_cast<ThemeColor>(index); }

// Written once on the UI thread at init and read by the input layer on the
// main thread: the context id is stored before the pointer is published.
ContextId modal_context;
// Doubles as the "is there a modal" flag: open and close return at once while it is null. The
// release store in init pairs with their acquire loads, so a thread that sees the pointer also
// sees the finished modal and its context id.
std::atomic<AssignPlayersModal*> the_modal{nullptr};

// Walks up the parents, counting the element itself as inside. A null element, as when nothing has
// the focus, gives false.
bool within(const Element* element, const Element* ancestor) {
  for (; element; element = element->get_parent())
    if (element == ancestor) return true;
  return false;
}

// The Update handler runs this every frame, so set_enabled is reached only when the state really
// changes.
void set_enabled_if_changed(Element* element, bool enabled) {
  if (element->is_enabled() != enabled) element->set_enabled(enabled);
}

Container* button_group(ContextId context, Element* parent, JustifyContent justify) {
  Container* group = context.make<Container>(parent, FlexDirection::Row, justify, 0u);
  group->set_align_items(AlignItems::Center);
  group->set_width_auto();
  group->set_height_auto();
  group->set_flex_basis_auto();
  group->set_gap(12);
  return group;
}
}  // namespace

// Builds the tree in whichever context is current, so the caller must have the modal's context
// open. The cards are left out here because their number is known only when the modal opens.
AssignPlayersModal::AssignPlayersModal(ResourceId id, Element* parent)
    : Element(id, parent, ui::events_mask(EventType::MenuAction), "div", false) {
  set_display(Display::Flex);
  set_flex_direction(FlexDirection::Column);
  set_background_color(ThemeColor::Transparent);
  set_display(Display::None);
  set_as_navigation_container(NavigationType::Spatial);
  set_name_text(*this, "AssignPlayersModal");

  ContextId context = get_current_context();
  Element* backdrop = context.make_div(this);
  backdrop->set_background_color(theme(3));
  backdrop->set_position(Position::Absolute);
  backdrop->set_inset(0);

  Element* centring = context.make_div(this);
  centring->set_display(Display::Flex);
  centring->set_position(Position::Absolute);
  centring->set_inset(0);
  centring->set_align_items(AlignItems::Center);
  centring->set_justify_content(JustifyContent::Center);

  Element* dialog = context.make_div(centring);
  dialog->set_display(Display::Flex);
  dialog->set_position(Position::Relative);
  dialog->set_flex_grow(1);
  dialog->set_flex_shrink(1);
  dialog->set_flex_basis(100, Unit::Percent);
  dialog->set_flex_direction(FlexDirection::Column);
  dialog->set_width(100, Unit::Percent);
  dialog->set_gap(20);
  dialog->set_max_width(700);
  dialog->set_height_auto();
  dialog->set_margin_auto();
  dialog->set_border_width(theme_border_width);
  dialog->set_border_radius(theme_border_radius_large);
  dialog->set_border_color(theme(56));
  dialog->set_background_color(theme(4));

  // An invisible, zero-sized button, absolute so that it takes no room in the column. hold_focus
  // parks the focus on it while an assignment is incomplete and the visible buttons are disabled.
  focus_holder = context.make_element(dialog, "button", 0u, false);
  focus_holder->set_position(Position::Absolute);
  focus_holder->set_width(0);
  focus_holder->set_height(0);
  focus_holder->set_opacity(0);
  focus_holder->enable_focus();

  Element* title = context.make_div(dialog);
  title->set_display(Display::Block);
  title->set_width(100, Unit::Percent);
  title->set_height_auto();
  title->set_padding_top(16);
  title->set_padding_left(20);
  title->set_padding_right(20);
  context.make<Label>(title, "Assign Players", LabelStyle::Large);

  card_area = context.make_div(dialog);
  card_area->set_width(100, Unit::Percent);
  card_area->set_padding_left(20);
  card_area->set_padding_right(20);
  card_area->set_padding_top(0);
  card_area->set_padding_bottom(0);

  Element* bar = context.make_div(dialog);
  bar->set_display(Display::Flex);
  bar->set_position(Position::Relative);
  bar->set_flex_direction(FlexDirection::Row);
  bar->set_as_navigation_container(NavigationType::Horizontal);
  bar->set_align_items(AlignItems::Center);
  bar->set_justify_content(JustifyContent::SpaceBetween);
  bar->set_width(100, Unit::Percent);
  bar->set_height_auto();
  bar->set_padding_top(0);
  bar->set_padding_bottom(20);
  bar->set_padding_left(20);
  bar->set_padding_right(20);

  Container* left = button_group(context, bar, JustifyContent::FlexStart);
  keep_button = context.make<Button>(left, "Keep players", ButtonStyle(2), 48);
  set_name_text(*keep_button, "KeepPlayersButton");
  keep_button->add_pressed_callback([] { controls::cancel_player_assignment(); });
  // All three buttons start disabled; update_buttons and the Update handler enable them once the
  // assignment state is known.
  keep_button->set_enabled(false);

  Container* right = button_group(context, bar, JustifyContent::FlexEnd);
  retry_button = context.make<Button>(right, "Retry", ButtonStyle(4), 48);
  set_name_text(*retry_button, "RetryPlayerAssignmentButton");
  retry_button->add_pressed_callback([this] { retry(); });
  retry_button->set_enabled(false);
  confirm_button = context.make<Button>(right, "Confirm", ButtonStyle(0), 48);
  set_name_text(*confirm_button, "ConfirmPlayerAssignmentButton");
  confirm_button->add_pressed_callback([] { controls::commit_player_assignment(); });
  confirm_button->set_enabled(false);
}

// Clears the global pointer only if it still names this instance, so a modal registered later, or
// a pointer already reset, is left alone.
AssignPlayersModal::~AssignPlayersModal() {
  AssignPlayersModal* self = this;
  the_modal.compare_exchange_strong(self, nullptr);
}

void AssignPlayersModal::process_event(const Event& event) {
  // A closed modal drops its pending Update here without queueing another, which ends the polling
  // until the next open.
  if (!open) return;
  if (event.type == EventType::MenuAction) {
    // While no player is assigned yet the input layer keeps input from the UI.
    if (controls::pending_assignment_short()) return;
    if (std::get<EventMenuAction>(event.data).action != MenuAction::Back) return;
    // During an assignment "Keep players" is hidden: Back does not end it.
    if (controls::is_assigning_players()) return;
    // Outside an assignment Back takes two presses: the first moves the focus to "Keep players",
    // the second, with the focus there or on a child of it, cancels.
    if (within(get_current_context().get_focused_element(), keep_button))
      controls::cancel_player_assignment();
    else
      keep_button->focus();
    return;
  }
  if (event.type != EventType::Update) return;

  const std::uint64_t n = controls::max_player_count();
  // The player limit can change while the modal is open; the cards are rebuilt when their number
  // no longer matches.
  if (player_cards.empty() || player_cards.size() != n) rebuild_player_cards();
  for (std::uint64_t i = 0; i < n && i < player_cards.size(); ++i) player_cards[i]->update_assignment_state();
  if (controls::is_assigning_players()) {
    saw_assignment = true;
    // Confirm and Retry become usable together, once the assignment is complete, and the holder
    // then stops pulling the focus back each frame.
    const bool complete = controls::pending_assignment_complete();
    hold_focus(!complete);
    set_enabled_if_changed(confirm_button, complete);
    set_enabled_if_changed(retry_button, complete);
  } else {
    if (saw_assignment) {
      // Stopped without a commit or cancel that would close the modal (the
      // input layer does so on Escape): offer what an idle modal offers
      // rather than leave every button disabled.
      saw_assignment = false;
      update_buttons();
    }
    hold_focus(false);
  }
  // Each Update asks for the next one, so the input layer's state is read again every frame while
  // the modal is open.
  queue_update();
}

// Discards the old cards before making new ones, clearing the pointer list along with the elements
// so that no entry outlives its card. Up to 12 players, three rows of four, get a tall area
// without borders; from 13 on the area is capped at 528 and scrolls between two border lines.
void AssignPlayersModal::rebuild_player_cards() {
  card_area->clear_children();
  player_cards.clear();
  const std::uint64_t n = controls::max_player_count();
  if (n < 13) {
    card_area->set_max_height(1080);
    card_area->set_overflow_y(Overflow::Auto);
    card_area->set_padding_top(0);
    card_area->set_padding_bottom(0);
    card_area->set_border_top_width(0);
    card_area->set_border_bottom_width(0);
    card_area->set_border_color(ThemeColor::Transparent);
  } else {
    card_area->set_overflow_y(Overflow::Auto);
    card_area->set_max_height(528);
    card_area->set_padding_top(20);
    card_area->set_padding_bottom(20);
    card_area->set_border_top_width(theme_border_width);
    card_area->set_border_bottom_width(theme_border_width);
    card_area->set_border_color(theme(56));
  }

  ContextId context = get_current_context();
  Element* row = nullptr;
  for (std::uint64_t i = 0; i < n; ++i) {
    // Starts a new row at every fourth card: card 5 is the second card of row 1.
    if (i % 4 == 0) {
      row = context.make_div(card_area);
      row->set_display(Display::Flex);
      row->set_flex_direction(FlexDirection::Row);
      row->set_justify_content(JustifyContent::SpaceBetween);
      row->set_align_items(AlignItems::Center);
      row->set_width(100, Unit::Percent);
      row->set_gap(12);
      row->set_as_navigation_container(NavigationType::Horizontal);
      set_name_text(*row, "PlayerCardRowWrapper" + std::to_string(i / 4));
    }
    PlayerCard* card = context.make<PlayerCard>(row, int(i), true);
    player_cards.push_back(card);
    if (n >= 13) {
      card->set_margin_top(-20);
      card->set_padding_top(20);
      card->set_padding_bottom(20);
    } else if (i + 4 < n) {
      // Bottom padding goes to a card only when another one follows four places later, directly
      // below it: with eight players, cards 0 to 3 get it and 4 to 7 do not.
      card->set_padding_bottom(20);
    }
  }
  // Empty boxes fill up a short last row, so that SpaceBetween does not spread its cards out of
  // line with the rows above. Six players leave two cards in row 1 and 6 % 4 = 2, so two boxes are
  // added. A single row needs none.
  if (n > 4 && n % 4 != 0)
    for (std::uint64_t k = 0; k < 4 - n % 4; ++k) context.make_div(row)->set_width(128);
}

// Switches between two button sets: Confirm and Retry during an assignment, "Keep players" and
// "Reassign" otherwise. Retry and Reassign are the same button with another text. The enabling of
// Confirm is left to the Update handler.
void AssignPlayersModal::update_buttons() {
  if (controls::is_assigning_players()) {
    keep_button->set_display(Display::None);
    set_enabled_if_changed(keep_button, false);
    set_enabled_if_changed(retry_button, false);
    retry_button->set_text("Retry");
    confirm_button->set_display(Display::Flex);
    return;
  }
  const bool enough = controls::enough_players_assigned();
  keep_button->set_display(Display::Flex);
  set_enabled_if_changed(retry_button, true);
  retry_button->set_text("Reassign");
  // The enabled states are set before the focus moves, so it goes to a button that is already
  // enabled: "Keep players" with enough players, otherwise "Reassign".
  set_enabled_if_changed(keep_button, enough);
  (enough ? keep_button : retry_button)->focus();
  confirm_button->set_display(Display::None);
}

// With true it is called every frame and takes the focus back each time.
void AssignPlayersModal::hold_focus(bool hold) {
  if (hold) {
    if (!focus_holder->is_enabled()) {
      focus_holder->set_enabled(true);
      focus_holder->set_focusable(true);
    }
    focus_holder->focus();
    return;
  }
  // The holder is switched off only after the focus has gone elsewhere; disabling it earlier would
  // take away the element that has the focus. Until then later Updates try again.
  if (focus_holder->is_enabled() && get_current_context().get_focused_element() != focus_holder) {
    focus_holder->set_enabled(false);
    focus_holder->set_focusable(false);
  }
}

// Moves the focus to the holder first, because update_buttons then disables the very button that
// was pressed. The assignment must begin before that call, which picks its button set by asking
// whether one is running.
void AssignPlayersModal::retry() {
  focus_holder->set_enabled(true);
  focus_holder->set_focusable(true);
  focus_holder->focus();
  controls::begin_player_assignment();
  update_buttons();
}

void init_assign_players_modal() {
  ContextSuspension previous;
  const ContextId context = create_context();
  context.open();
  auto* modal = context.make<AssignPlayersModal>(context.get_root_element());
  context.close();
  modal_context = context;
  the_modal.store(modal, std::memory_order_release);
}

void open_assign_players_modal() {
  AssignPlayersModal* modal = the_modal.load(std::memory_order_acquire);
  if (!modal) return;
  ContextSuspension previous;
  const ContextId context = modal_context;
  // Goes on top of the settings modal.
  if (!is_context_shown(context)) show_context(context);
  context.open();
  modal->open = true;
  modal->set_display(Display::Block);
  // Starting from the current state lets the first Update notice an assignment that ended between
  // opening and that Update.
  modal->saw_assignment = controls::is_assigning_players();
  modal->rebuild_player_cards();
  modal->update_buttons();
  // Restarts the polling; the open flag has to be set by then, or the Update would be ignored.
  modal->queue_update();
  context.close();
}

void close_assign_players_modal() {
  AssignPlayersModal* modal = the_modal.load(std::memory_order_acquire);
  if (!modal) return;
  ContextSuspension previous;
  const ContextId context = modal_context;
  // The UI frame holds the UI state lock while it opens contexts, so the
  // state is never asked for (is_context_shown, hide_context) while this
  // thread holds the modal's context. Hiding an already hidden root changes
  // nothing, so the root is hidden whether or not the context is shown.
  context.open();
  modal->set_display(Display::None);
  modal->open = false;
  context.close();
  if (is_context_shown(context)) hide_context(context);
}

// Null before init, and again once the modal is destroyed or reset.
AssignPlayersModal* get_assign_players_modal() { return the_modal.load(std::memory_order_acquire); }
ContextId assign_players_modal_context() { return modal_context; }

// Only forgets the modal and its context; it destroys neither.
void reset_assign_players_modal_for_tests() {
  the_modal.store(nullptr);
  modal_context = no_context;
}

}  // namespace ui
