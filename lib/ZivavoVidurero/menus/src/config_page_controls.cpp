#include "ui/config_page_controls.h"

#include <mutex>

#include "controls/binding_scan.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "ui/name_text.h"
#include "ui/assign_players_modal.h"
#include "ui/prompt.h"
#include "ui/config/modal.h"
#include "ui/ui_context.h"

namespace ui {
namespace {
// The one page that exists (the settings modal has one Controls tab). The
// input layer reads it from the main thread under this lock while the UI
// thread builds and destroys pages.
struct CurrentPage {
  std::mutex mutex;
  ConfigPageControls* page = nullptr;
};
CurrentPage& current_page() {
  static CurrentPage c;
  return c;
}
}  // namespace

void request_controls_rerender() {
  CurrentPage& c = current_page();
  std::lock_guard lock(c.mutex);
  if (c.page) c.page->request_rerender();
}

namespace {
// A clash prompt's answer comes in the prompt's own frame: the page, if it
// still stands, shows the bindings anew on its next Update.
void refresh_controls_bindings() {
  CurrentPage& c = current_page();
  std::lock_guard lock(c.mutex);
  if (c.page) c.page->bindings_changed.store(true);
}

bool same_context(int a, int b) { return controls::is_menu_input(a) == controls::is_menu_input(b); }
}  // namespace

std::vector<BindingClash> find_binding_clashes(int profile, int input, controls::InputField made) {
  controls::InputField bindings[controls::game_input_count][2] = {};
  if (made.type == 0 || !controls::copy_profile_bindings(profile, bindings)) return {};
  std::vector<BindingClash> holders;
  for (int other = 0; other < controls::game_input_count; ++other) {
    if (other == input || !same_context(input, other)) continue;
    for (int k = 0; k < 2; ++k)
      if (bindings[other][k] == made) holders.push_back({other, k});
  }
  return holders;
}

namespace {
// Each input once: the holders come in input order, an input's two slots
// side by side.
std::vector<int> holder_inputs(const std::vector<BindingClash>& holders) {
  std::vector<int> inputs;
  for (const BindingClash& h : holders)
    if (inputs.empty() || inputs.back() != h.input) inputs.push_back(h.input);
  return inputs;
}

// "Start", "Start and Chat", "R, Start and Chat".
std::string name_inputs(const std::vector<int>& inputs) {
  std::string names;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (i > 0) names += i + 1 == inputs.size() ? " and " : ", ";
    names += controls::input_display_name(inputs[i]);
  }
  return names;
}
}  // namespace

void tell_binding_clash(int profile, int input, int slot, controls::InputField made,
                        std::vector<BindingClash> holders) {
  if (holders.empty()) return;
  const std::string& made_for = controls::input_display_name(input);
  const std::vector<int> inputs = holder_inputs(holders);
  const std::string held_by = name_inputs(inputs);
  const bool many = inputs.size() > 1;
  const std::string header = held_by + (many ? " have" : " has") + " this binding too";
  for (const BindingClash& h : holders) {
    // Its other slot counts only if moving would not empty that one too.
    const controls::InputField others = controls::profile_binding(profile, h.input, 1 - h.slot);
    if (controls::is_clearable_input(h.input) || (others.type != 0 && others != made)) continue;
    const std::string& keeper = controls::input_display_name(h.input);
    open_info_prompt(header, keeper + " must keep a binding, and this is its only one: " + made_for +
                                 " keeps the binding it had.",
                     "OK", {}, ButtonStyle(2), PromptFocus::AtOnce);
    return;
  }
  auto make = [profile, input, slot, made] {
    controls::set_profile_binding(profile, input, slot, made);
    refresh_controls_bindings();
  };
  auto move = [profile, holders, make] {
    for (const BindingClash& h : holders) controls::set_profile_binding(profile, h.input, h.slot, controls::InputField{});
    make();
  };
  const std::string moved = "Move it to " + made_for + ", and " + held_by + (many ? " lose" : " loses") + " it";
  if (controls::is_menu_input(input)) {
    open_choice_prompt(header,
                       "In the menus one input does one thing. " + moved + "; or keep it on " + held_by + ", and " +
                           made_for + " keeps the binding it had.",
                       "Move it", "Keep it there", move, {}, ButtonStyle(3), ButtonStyle(5), prompt_focus_cancel);
  } else {
    open_choice_prompt(header, "In play it would do both at once. " + moved + "; or keep both.", "Move it",
                       "Keep both", move, make, ButtonStyle(3), ButtonStyle(5), prompt_focus_cancel);
  }
}

void build_controls_page(const ContextId& context, Element* parent) { context.make<ConfigPageControls>(parent); }

ConfigPageControls::ConfigPageControls(ResourceId id, Element* parent) : ConfigPage(id, parent, 0u) {
  const bool single = controls::is_single_player();
  multiplayer = !single;
  player_count = single ? 1 : controls::max_player_count();
  editing = single;
  game_input_groups[1].name = "Menu Inputs";
  {
    std::lock_guard lock(current_page().mutex);
    current_page().page = this;
  }
  set_as_navigation_container(NavigationType::Vertical);
  set_name_text(*this, "ConfigPageControls");
  try {
    render_header();
    render_body();
    render_footer();
  } catch (...) {
    // A page that fails to build (an unknown section among the page's
    // options) runs no destructor: it must not stay the current page.
    std::lock_guard lock(current_page().mutex);
    if (current_page().page == this) current_page().page = nullptr;
    throw;
  }
}

ConfigPageControls::~ConfigPageControls() {
  std::lock_guard lock(current_page().mutex);
  if (current_page().page == this) current_page().page = nullptr;
}

int ConfigPageControls::device_kind() const {
  if (multiplayer) return controls::player_device_kind(selected_player, false);
  return keyboard_view ? controls::Keyboard : controls::Controller;
}

void ConfigPageControls::process_event(const Event& event) {
  if (event.type != EventType::Update) return;
  if (scan_pending && !controls::is_scanning_binding()) {
    scan_pending = false;
    // The waiting words are done with; the next row focused says its own.
    if (description_box) description_box->set_text("");
    // A binding another input of the same context has is said where it was
    // made, and the player chooses; nothing is left to clash silently, and
    // nothing changes before the answer: the slot shows what it had, and
    // the prompt bar its old glyph, while the question stands.
    std::vector<BindingClash> holders;
    const controls::InputField made = controls::profile_binding(scan_profile, scan_input, scan_slot).get();
    if (made != scan_before) holders = find_binding_clashes(scan_profile, scan_input, made);
    if (!holders.empty()) controls::set_profile_binding(scan_profile, scan_input, scan_slot, scan_before);
    update_control_mappings();
    // The prompt bar shows the glyphs of the menu inputs' bindings.
    if (scan_of_menu_input) config::get_modal()->rebuild_action_prompts();
    if (!holders.empty()) tell_binding_clash(scan_profile, scan_input, scan_slot, made, std::move(holders));
  }
  const std::uint32_t caps = controls::key_caps_generation();
  if (bindings_changed.exchange(false) || caps != drawn_caps_generation) {
    drawn_caps_generation = caps;
    update_control_mappings();
    config::get_modal()->rebuild_action_prompts();
  }
  const std::int32_t counter = change_counter.load(std::memory_order_relaxed);
  if (counter != drawn_change_count) {
    drawn_change_count = counter;
    render_header();
    render_body();
    render_footer();
  }
  queue_update();
}

void ConfigPageControls::render_header() {
  if (!multiplayer) {
    hide_header();
    return;
  }
  ConfigHeaderFooter* bar = show_header();
  bar->set_as_navigation_container(NavigationType::Horizontal);
  ContextId context = get_current_context();

  if (editing) {
    const std::string text = "Editing: " + controls::profile_name(selected_profile);
    if (!editing_label) {
      editing_label = context.make<Label>(bar->left, LabelStyle::Large);
      editing_label_text.clear();
      editing_label->set_text("");
    }
    if (text != editing_label_text) editing_label->set_text(text);
    editing_label_text = text;
    editing_label->show();
  } else if (editing_label) {
    editing_label->hide();
  }

  if (editing) {
    if (!go_back_button) {
      go_back_button = context.make<Button>(bar->right, "Go back", ButtonStyle(2), 48);
      go_back_button->add_pressed_callback([this] { go_back(); });
      go_back_button->set_nav_selected(true);
    }
    go_back_button->show();
    if (assign_players_button) assign_players_button->hide();
  } else {
    if (!assign_players_button) {
      assign_players_button = context.make<Button>(bar->right, "Assign players", ButtonStyle(0), 48);
      set_name_text(*assign_players_button, "AssignPlayersButton");
      assign_players_button->add_pressed_callback([this] { assign_players(); });
      assign_players_button->set_nav_selected(true);
    }
    assign_players_button->show();
    if (go_back_button) go_back_button->hide();
  }
}

void ConfigPageControls::render_body() {
  if (multiplayer && !editing) {
    body->right->set_display(Display::None);
    render_body_players();
    return;
  }
  body->right->set_display(Display::Flex);
  body->set_as_navigation_container(NavigationType::Horizontal);
  render_control_mappings();
  body->right->clear_children();
  description_box = get_current_context().make_element(body->right, "p", 0u, true);
  description_box->set_text("");
}

void ConfigPageControls::render_footer() {
  if (multiplayer && !editing) {
    hide_footer();
    return;
  }
  ConfigHeaderFooter* bar = show_footer();
  bar->set_as_navigation_container(NavigationType::Horizontal);
  ContextId context = get_current_context();

  bar->left->clear_children();
  device_toggle = nullptr;
  if (!multiplayer) {
    device_toggle = context.make<IconToggle>(bar->left, "icons/Cont.svg", "icons/Keyboard.svg", 1);
    device_toggle->set_checked(keyboard_view);
    device_toggle->add_checked_callback([this](bool checked) { toggle_device(checked); });
  }

  bar->right->clear_children();
  Button* reset = context.make<Button>(bar->right, "Reset to defaults", ButtonStyle(4), 48);
  reset->add_pressed_callback([this] { reset_to_defaults(); });
}

void ConfigPageControls::render_body_players() {
  body->set_as_navigation_container(NavigationType::Horizontal);
  body->set_max_height(100, Unit::Percent);

  Element* column = body->left;
  // The mapping list's rows live in this column: forget them with it.
  column->clear_children();
  game_input_rows.clear();
  group_sections.clear();
  option_rows.clear();
  scroll_container = nullptr;
  player_cards.clear();
  column->set_display(Display::Block);
  column->set_padding_top(0);
  column->set_padding_bottom(0);
  column->set_padding_right(64);
  column->set_padding_left(64);
  column->set_as_navigation_container(NavigationType::GridVertical);
  column->set_position(Position::Relative);
  column->set_height_auto();
  column->set_max_height(100, Unit::Percent);
  column->set_overflow_y(Overflow::Auto);

  ContextId context = get_current_context();
  Element* row = nullptr;
  for (std::uint64_t start = 0; start < player_count; start += 4) {
    row = context.make_div(column);
    row->set_as_navigation_container(NavigationType::GridHorizontal);
    row->set_display(Display::Flex);
    row->set_flex_direction(FlexDirection::Row);
    row->set_justify_content(JustifyContent::Center);
    row->set_align_items(AlignItems::Center);
    row->set_width(100, Unit::Percent);
    row->set_height_auto();
    row->set_gap(64);
    row->set_margin_bottom(-64);
    for (std::uint64_t i = 0; i < 4; ++i) {
      const std::uint64_t player = start + i;
      if (player_count < 5 && player >= player_count) break;
      if (player < player_count || player < 4) {
        PlayerCard* card = context.make<PlayerCard>(row, int(player), false);
        card->on_profile_changed = [this](int p, int profile) { choose_profile(p, profile); };
        card->on_edit_profile = [this](int p) { edit_profile(p); };
        player_cards.push_back(card);
        if (player == 0) card->set_nav_selected(true);
      } else {
        // Keeps a short last row's cards under the columns above.
        context.make_div(row)->set_width(256);
      }
    }
  }
  if (row) row->set_margin_bottom(0);

  if (focus_selected_card) {
    focus_selected_card = false;
    if (selected_player >= 0 && std::size_t(selected_player) < player_cards.size()) {
      PlayerCard* card = player_cards[std::size_t(selected_player)];
      card->focus_edit_profile_pending = true;
      card->queue_update();
    }
  }
}

void ConfigPageControls::go_back() {
  editing = false;
  focus_selected_card = true;
  request_rerender();
}

void ConfigPageControls::assign_players() {
  if (!controls::enough_players_assigned()) controls::begin_player_assignment();
  open_assign_players_modal();
}

void ConfigPageControls::choose_profile(int player, int profile) {
  const int kind = controls::player_device_kind(player, false);
  if (kind != controls::no_device) controls::set_player_profile(player, profile, kind);
}

void ConfigPageControls::edit_profile(int player) {
  // A player without a device has no profile to edit, and the page keeps the
  // player it had selected (Go back focuses that card).
  const int kind = controls::player_device_kind(player, false);
  if (kind == controls::no_device) return;
  selected_player = player;
  selected_profile = controls::player_profile(player, kind);
  editing = true;
  focus_first_binding = true;
  request_rerender();
}

void ConfigPageControls::toggle_device(bool keyboard) {
  keyboard_view = keyboard;
  update_control_mappings();
  // What the panel said was about a row of the other device's list; the next
  // row focused or hovered says its own.
  set_description(nullptr);
}

void ConfigPageControls::reset_to_defaults() {
  controls::reset_profile_bindings(selected_profile, device_kind());
  update_control_mappings();
}

}  // namespace ui
