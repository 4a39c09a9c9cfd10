// The Netplay modal's elements, mirroring what the lobby logic holds.
#include <array>
#include <memory>
#include <string>

#include "runtime/game_registry.h"
#include "runtime/game_start.h"
#include "ui/basic_elements.h"
#include "ui/config_page_elements.h"
#include "ui/modal.h"
#include "ui/prompt.h"
#include "ui/ui_context.h"
#include "ui/ui_state.h"
#include "zvk/netplay/join_code.h"
#include "zvk/screens/online_elements.h"
#include "zvk/screens/online_lobby.h"
#include "zvk/screens/online_menu.h"
#include "zvk/update.h"

namespace zvk::online_menu {
namespace {

struct Elements {
  ui::Label *version_notice = nullptr, *error_line = nullptr, *status_line = nullptr, *code_title = nullptr,
            *lobby_info = nullptr;
  ui::TextInput *name = nullptr, *port = nullptr, *game_name = nullptr, *join = nullptr;
  ui::Button *host = nullptr, *join_button = nullptr, *delay = nullptr, *unlock = nullptr, *public_button = nullptr,
             *start = nullptr, *cancel = nullptr;
  ui::Element *lobby_panel = nullptr, *public_area = nullptr;
  ui::Label* list_status = nullptr;
  std::array<ui::Button*, 4> entries{};
  ui::Element* pager = nullptr;
  ui::Button *previous = nullptr, *next = nullptr;
  ui::Label* page_label = nullptr;
};

// One instance serves the whole program. The lobby is made before the modal and both are then
// kept, so a non-null `modal` means `lobby` and every pointer in `e` can be used; `open` and
// `update` lean on that instead of testing each one.
struct ModalState {
  std::unique_ptr<OnlineLobby> lobby;
  ui::Modal* modal = nullptr;
  Elements e;
  OnlineView shown;          // what the elements were last given
  bool shown_valid = false;  // false until the first mirror
  // The lobby's redraw count at the last mirror. Comparing one number tells whether the public
  // list changed, without comparing its rows.
  std::uint64_t list_redraws = 0;
  // The text the join field is taken to hold, whether typed there or put there by `mirror`. It
  // stands outside `shown` because the join text comes from the lobby's entries and not from its
  // view.
  std::string join_shown;
};
ModalState& state() {
  static ModalState s;
  return s;
}

// Hiding overwrites the display kind, so showing has to name it again: rows, panels and buttons
// pass Flex, while text keeps the Block default. Leaving Flex out for a row would lose its side by
// side layout.
void show(ui::Element* e, bool on, ui::Display display = ui::Display::Block) {
  e->set_display(on ? display : ui::Display::None);
}

// Gives the elements what the lobby holds, each only when it changed.
void mirror() {
  ModalState& s = state();
  const OnlineView& v = s.lobby->view();
  Elements& e = s.e;
  // The first mirror writes everything, because a value equal to the default in `shown` would
  // otherwise count as already on screen.
  const bool all = !s.shown_valid;
  const OnlineView& o = s.shown;
  // For elements that stay in place whatever their text is. Those that must also vanish when empty
  // are written out separately, with a `show` beside the `set_text`.
  auto text = [&](ui::Element* el, const std::string& now, const std::string& before) {
    if (all || now != before) el->set_text(now);
  };
  if (all || v.version_notice != o.version_notice) {
    e.version_notice->set_text(v.version_notice);
    show(e.version_notice, !v.version_notice.empty());
  }
  text(e.error_line, v.error_line, o.error_line);
  text(e.status_line, v.status_line, o.status_line);
  if (all || v.code_title != o.code_title) {
    e.code_title->set_text(v.code_title);
    show(e.code_title, !v.code_title.empty());
  }
  if (all || v.lobby_info != o.lobby_info) {
    e.lobby_info->set_text(v.lobby_info);
    show(e.lobby_info, !v.lobby_info.empty());
  }
  if (all || v.form_enabled != o.form_enabled) {
    // The lobby's session took the form's values: the fields that gave them
    // take no more, and look it.
    for (ui::Element* el : std::initializer_list<ui::Element*>{e.host, e.join_button, e.delay, e.public_button,
                                                               e.unlock, e.name, e.port, e.game_name, e.join})
      el->set_enabled(v.form_enabled);
    // The list's Refresh, entry and page buttons are not among the elements disabled above. Hiding
    // the area that holds them is what puts them out of reach while a session has the form.
    show(e.public_area, v.form_enabled, ui::Display::Flex);
  }
  if (all || v.lobby_shown != o.lobby_shown) show(e.lobby_panel, v.lobby_shown, ui::Display::Flex);
  if (all || v.start_shown != o.start_shown) show(e.start, v.start_shown, ui::Display::Flex);
  if (all || v.start_enabled != o.start_enabled) e.start->set_enabled(v.start_enabled);
  text(e.delay, v.delay_label, o.delay_label);
  text(e.unlock, v.unlock_label, o.unlock_label);
  text(e.public_button, v.public_label, o.public_label);
  // Compared with what the field holds, not with the last view, so typing is not written back
  // under the player's cursor. A code set by the program, as `open_and_join` does, differs from
  // `join_shown` and so reaches the field here.
  if (s.lobby->entries().join_text != s.join_shown) {
    s.join_shown = s.lobby->entries().join_text;
    e.join->set_text(s.join_shown);
  }
  // The count is noted before the rows are written, and the whole page is then redrawn in one go,
  // with no comparison per row.
  if (all || s.lobby->list_redraws() != s.list_redraws) {
    s.list_redraws = s.lobby->list_redraws();
    const PublicPage& p = v.list;
    e.list_status->set_text(p.status);
    show(e.list_status, !p.status.empty());
    for (std::size_t i = 0; i < 4; ++i) {
      // A slot without a code is hidden and keeps its old text unseen. With two games on the page,
      // slots 0 and 1 get text and show, while 2 and 3 are only hidden.
      if (!p.entry_codes[i].empty()) e.entries[i]->set_text(p.entry_texts[i]);
      show(e.entries[i], !p.entry_codes[i].empty(), ui::Display::Flex);
    }
    show(e.pager, p.pager_shown, ui::Display::Flex);
    e.page_label->set_text(p.page_label);
    e.previous->set_enabled(p.previous_enabled);
    e.next->set_enabled(p.next_enabled);
  }
  // The keyboard's focus never stays on a button that stopped answering
  // (Host once pressed): it goes to the lobby's Cancel, which always does.
  if (!v.form_enabled && v.lobby_shown) {
    // Tested at each mirror and not just when the form changes, as focus can move in between. It
    // asks the current context, so whoever calls `mirror` must have the modal's context open.
    ui::Element* focused = ui::get_current_context().get_focused_element();
    if (focused != nullptr && !focused->is_enabled()) e.cancel->focus();
  }
  // Copied last, since `o` refers to `shown` and the comparisons above need the old values. A
  // field added to the view is copied here by itself but reaches the screen only with a comparison
  // of its own above.
  s.shown = v;
  s.shown_valid = true;
}

// Runs `act` with the modal's context open, then mirrors.
template <typename F>
void in_modal(F&& act) {
  ModalState& s = state();
  // The modal must exist by now: there is no null test here, so callers check first or run from
  // something the modal itself set up.
  const ui::ContextId own = s.modal->context_id;
  // A call from inside one of the modal's own handlers finds the context open already. Opening and
  // closing it again here would take it away from the handler that is still running.
  if (ui::get_current_context() == own) {
    act();
    mirror();
    return;
  }
  // Lives to the end of the function, so the context it put aside comes back only after `own` has
  // been closed.
  ui::ContextSuspension suspended;
  own.open();
  act();
  mirror();
  own.close();
}

ui::Button* button(const ui::ContextId& c, ui::Element* parent, const std::string& text, std::uint32_t style, int size,
                   std::function<void()> pressed) {
  auto* b = c.make<ui::Button>(parent, std::string_view(text), ui::ButtonStyle{style}, size);
  // The handler is moved into the callback, which outlives this call. Mirroring right after it
  // shows the result of a press at once instead of at the next `update`.
  b->add_pressed_callback([pressed = std::move(pressed)] {
    pressed();
    mirror();  // handlers run with the modal's context open
  });
  return b;
}

// Room for twice the characters a name keeps (12 of a player's, 24 of a
// game's): the spaces and signs a name is written with, which it loses, fit
// beside them. A longer text would only be cut later.
constexpr int kPlayerNameLength = 24, kGameNameLength = 48;

// Unlike a button, a field does not mirror after its callback: what typing changes elsewhere shows
// at the next mirror. A negative `max_length` sets no limit, which is how the port and join fields
// are made.
ui::TextInput* input(const ui::ContextId& c, ui::Element* parent, const std::string& text,
                     std::function<void(const std::string&)> changed, int max_length = -1) {
  auto* in = c.make<ui::TextInput>(parent, true);
  if (max_length >= 0) in->set_attribute("maxlength", std::to_string(max_length));
  // The page's own line height is sized for its 20 dp text: under it the
  // field would cut the descenders of its larger type.
  constexpr float kSize = 26;
  in->set_font_size(kSize);
  in->set_line_height(1.35f * kSize);
  in->set_text(text);
  // Added after `set_text`, so filling in the starting text is not reported to the lobby as
  // typing.
  in->add_text_changed_callback(std::move(changed));
  return in;
}

// Hands the lobby its ways into the UI and the runtime as plain functions. They look the modal up
// through `state()` when called, because the lobby is made before the modal is.
OnlineShell program_shell() {
  OnlineShell shell;
  shell.prompt_open = [] { return ui::is_prompt_open(); };
  shell.choice_prompt = [](const std::string& header, const std::string& text, const std::string& yes,
                           const std::string& no, std::function<void()> on_yes, std::function<void()> on_no) {
    // The answers are captured by copy, as the references end with this call while the prompt
    // waits for the player. Going through `in_modal` lets them change the lobby whatever context
    // is open then, and shows the result. Both must hold a function, since an empty
    // `std::function` throws when called.
    ui::open_choice_prompt(header, text, yes, no, [on_yes] { in_modal(on_yes); }, [on_no] { in_modal(on_no); },
                           ui::ButtonStyle{3}, ui::ButtonStyle{2}, ui::prompt_focus_confirm);
  };
  shell.modal_open = [] { return state().modal != nullptr && state().modal->is_open; };
  shell.close_modal = [] { state().modal->close(); };
  shell.enter_netplay_mode = [] { enter_netplay_mode(); };
  shell.launch_game = [](const std::string& id) { runtime::launch_game(id, ""); };
  shell.hide_all_contexts = [] { ui::hide_all_contexts(); };
  shell.service_configured = [] { return !zvk::netplay::matchmaker_url().empty(); };
  return shell;
}

void create_modal() {
  ModalState& s = state();
  // Kept apart from the modal's own null test, so a lobby that is already there is used again and
  // not replaced.
  if (!s.lobby) s.lobby = std::make_unique<OnlineLobby>(runtime::data_folder() / "online.txt", program_shell());
  OnlineLobby& l = *s.lobby;
  // Has to come before the fields and buttons are made: they take their first texts from the
  // lobby's entries and labels.
  l.load();
  ui::ContextSuspension suspended;
  s.modal = ui::Modal::create(ui::ModalType::Plain);
  const ui::ContextId c = s.modal->context_id;
  c.open();
  // The launcher stays shown beneath (its frame update drives the lobby), so
  // the screen covers it with the black that the settings modal, which hides
  // the launcher, stands on: its logo and menu must not show through.
  s.modal->set_background_color(ui::Color{0, 0, 0, 255});
  Elements& e = s.e;
  const OnlineEntries& en = l.entries();

  if (s.modal->header != nullptr && s.modal->header->left != nullptr) {
    s.modal->header->left->set_padding(16);
    s.modal->header->left->set_padding_left(20);
    c.make<ui::Label>(s.modal->header->left, std::string_view("Netplay"), ui::Typography{2});
  }
  auto* body = c.make<ui::Container>(s.modal->body, ui::FlexDirection::Column, ui::JustifyContent::FlexStart, 0u);
  body->set_padding(24);
  body->set_gap(16);
  body->set_width(100, ui::Unit::Percent);
  body->set_as_navigation_container(ui::NavigationType::Vertical);

  e.version_notice = make_text_block(c, body, "", 26, 32);
  e.version_notice->set_display(ui::Display::None);
  ui::Element* row = make_row(c, body);
  auto* your = c.make<ui::Label>(row, std::string_view("Your name"), ui::Typography{4});
  your->set_white_space(ui::WhiteSpace::NoWrap);
  your->set_flex_shrink(0);
  e.name = input(
      c, row, en.player_name, [](const std::string& t) { state().lobby->set_player_name(t); }, kPlayerNameLength);
  e.name->set_width(260);
  e.name->set_flex_shrink(0);
  make_text_block(c, body, "2 to 4 players on their own PCs, by the host's game settings, each with their own controls.",
                  22, 9);

  auto* panels = c.make<ui::Container>(body, ui::FlexDirection::Row, ui::JustifyContent::FlexStart, 0u);
  panels->set_gap(20);
  panels->set_width(100, ui::Unit::Percent);
  // Each panel is at least 520 wide and the gap is 20, so both fit side by side from 1060 on. In
  // less room the Join panel drops below the Host panel.
  panels->set_flex_wrap(ui::FlexWrap::Wrap);
  panels->set_as_navigation_container(ui::NavigationType::Horizontal);

  ui::Element* host = make_panel(c, panels, "Host a game");
  host->set_flex_with_basis(1, 1, 0, ui::Unit::Percent);
  host->set_min_width(520);
  row = make_row(c, host);
  c.make<ui::Label>(row, std::string_view("UDP port"), ui::Typography{4});
  e.port = input(c, row, en.port_text, [](const std::string& t) { state().lobby->set_port_text(t); });
  e.port->set_width(170);
  e.host = button(c, row, "Host", 0, 72, [] { state().lobby->start_hosting(); });
  row = make_row(c, host);
  c.make<ui::Label>(row, std::string_view("Input delay"), ui::Typography{4});
  // The label is taken from the view, so the button has its text from the start. A press changes
  // the lobby, and the mirror that follows writes the new label.
  e.delay = button(c, row, l.view().delay_label, 1, 72, [] { state().lobby->press_delay(); });
  make_text_block(c, host, "Auto suits most connections. Raise it if the game keeps waiting for a player.", 22, 9);
  row = make_row(c, host);
  e.unlock = button(c, row, l.view().unlock_label, 1, 72, [] { state().lobby->press_unlock(); });
  make_text_block(c, host, "Every level, character, weapon and skin for everyone. Off: your Unlocks tab's choices.", 22,
                  9);
  row = make_row(c, host);
  e.public_button = button(c, row, l.view().public_label, 1, 72, [] { state().lobby->press_public(); });
  e.game_name = input(
      c, row, en.game_name, [](const std::string& t) { state().lobby->set_game_name(t); }, kGameNameLength);
  e.game_name->set_flex_with_basis(1, 1, 0, ui::Unit::Percent);
  e.game_name->set_min_width(160);

  ui::Element* join = make_panel(c, panels, "Join a game");
  join->set_flex_with_basis(1, 1, 0, ui::Unit::Percent);
  join->set_min_width(520);
  row = make_row(c, join);
  e.join = input(c, row, en.join_text, [](const std::string& t) {
    // Noted before the lobby gets it, so the next `mirror` finds both equal and leaves the field
    // alone.
    state().join_shown = t;
    state().lobby->set_join_text(t);
  });
  // The field was filled before its callback existed, so the starting text has to be noted by
  // hand.
  s.join_shown = en.join_text;
  e.join->set_flex_with_basis(1, 1, 0, ui::Unit::Percent);
  e.join->set_min_width(200);
  e.join_button = button(c, row, "Join", 0, 72, [] { state().lobby->start_joining(); });
  make_text_block(c, join, "The host's join code, or their address (IP, or IP:port if it isn't 47000).", 22, 9);

  auto* area = c.make<ui::Container>(join, ui::FlexDirection::Column, ui::JustifyContent::FlexStart, 0u);
  area->set_gap(10);
  area->set_as_navigation_container(ui::NavigationType::Vertical);
  e.public_area = area;
  row = make_row(c, area);
  c.make<ui::Label>(row, std::string_view("Public games"), ui::Typography{4});
  button(c, row, "Refresh", 2, 48, [] { state().lobby->press_refresh(); });
  e.list_status = make_text_block(c, area, "", 22, 9);
  for (std::size_t i = 0; i < 4; ++i) {
    // The button stands for a slot, not for a game: the lobby gets the index and finds out what
    // the slot holds at the time of the press.
    e.entries[i] = button(c, area, "", 1, 48, [i] { state().lobby->press_entry(i); });
    e.entries[i]->set_display(ui::Display::None);
  }
  e.pager = make_row(c, area);
  e.pager->set_display(ui::Display::None);
  e.previous = button(c, e.pager, "Previous", 2, 48, [] { state().lobby->press_previous(); });
  e.page_label = c.make<ui::Label>(e.pager, std::string_view(), ui::Typography{5});
  e.next = button(c, e.pager, "Next", 2, 48, [] { state().lobby->press_next(); });

  e.error_line = make_text_block(c, body, "", 26, 32);
  e.lobby_panel = make_panel(c, body, "");
  e.lobby_panel->set_display(ui::Display::None);
  auto* lobby_row = c.make<ui::Container>(e.lobby_panel, ui::FlexDirection::Row, ui::JustifyContent::FlexStart, 0u);
  lobby_row->set_gap(24);
  lobby_row->set_align_items(ui::AlignItems::FlexStart);
  lobby_row->set_as_navigation_container(ui::NavigationType::Horizontal);
  auto* left = c.make<ui::Container>(lobby_row, ui::FlexDirection::Column, ui::JustifyContent::FlexStart, 0u);
  left->set_flex_with_basis(1, 1, 0, ui::Unit::Percent);
  left->set_gap(16);
  left->set_as_navigation_container(ui::NavigationType::Vertical);
  e.code_title = c.make<ui::Label>(left, std::string_view(), ui::Typography{1});
  e.code_title->set_display(ui::Display::None);
  e.status_line = make_text_block(c, left, "", 26, 7);
  row = make_row(c, left);
  e.start = button(c, row, "Start", 3, 72, [] { state().lobby->press_start(); });
  e.start->set_enabled(false);
  // Left out of the controls that `mirror` disables, so it can take the focus when Host or Join
  // stops answering.
  e.cancel = button(c, row, "Cancel", 2, 72, [] { state().lobby->press_cancel(); });
  auto* right = c.make<ui::Container>(lobby_row, ui::FlexDirection::Column, ui::JustifyContent::FlexStart, 0u);
  right->set_flex_with_basis(1, 1, 0, ui::Unit::Percent);
  e.lobby_info = make_text_block(c, right, "", 22, 9);
  e.lobby_info->set_display(ui::Display::None);

  // Through `in_modal`, so the lobby hears of the close with the right context open, whether or
  // not a handler of the modal caused it.
  s.modal->set_on_close([] { in_modal([] { state().lobby->closed(); }); });
  // Makes the mirror below write every element. It has to run once they all exist, as it uses them
  // without null tests, and before `c` is closed, as it asks for the focus.
  s.shown_valid = false;
  mirror();
  c.close();
}

}  // namespace

void open(const std::string& game_id) {
  ModalState& s = state();
  // Returns before the modal is made, so `modal` can still be null after a call to `open`.
  if (!runtime::has_verified_rom(game_id)) {
    ui::open_info_prompt("Netplay", "Load the game's ROM first (Load ROM).", "OK", {}, ui::ButtonStyle{5});
    return;
  }
  // Built at the first opening only. Later ones find the same elements, with the texts they had.
  if (s.modal == nullptr) create_modal();
  s.lobby->game_id = game_id;
  in_modal([&] {
    s.modal->open();
    // Host is only the first choice: if a session still holds the form, the mirror that follows
    // finds Host disabled and moves the focus to Cancel.
    s.e.host->focus();
  });
  zvk::update::start_check();
}

void open_and_host(const std::string& game_id) {
  open(game_id);
  // `open` does not report a refusal, so its conditions are tested again. The ROM test matters
  // even when the modal exists, as it may have been made for another game.
  if (state().modal == nullptr || !runtime::has_verified_rom(game_id)) return;
  in_modal([] { state().lobby->start_hosting(); });
}

void open_and_join(const std::string& game_id, const std::string& code) {
  open(game_id);
  if (state().modal == nullptr || !runtime::has_verified_rom(game_id)) return;
  in_modal([&] {
    // The code must be in place before joining starts, as `start_joining` takes no argument. The
    // mirror afterwards also writes it into the join field.
    state().lobby->set_join_text(code);
    state().lobby->start_joining();
  });
}

void update() {
  ModalState& s = state();
  // The null test comes first because the lobby may not exist without the modal. While the modal
  // is closed nothing is mirrored here; the mirror in `open` catches up on what changed.
  if (s.modal == nullptr || s.lobby->starting() || !s.modal->is_open) return;
  in_modal([&] { s.lobby->update(); });
}

ModalParts modal_parts_for_tests() {
  const ModalState& s = state();
  if (s.modal == nullptr) return {};
  return {s.modal->context_id.id, s.modal->is_open, s.e.error_line, s.e.status_line, s.e.host, s.e.start,
          s.e.lobby_panel, s.e.entries[0], s.e.port};
}

}  // namespace zvk::online_menu
