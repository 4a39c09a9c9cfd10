// The controls page's mapping view: the options registered for the page,
// then one row per game input with its two bindings, grouped into the game's
// own inputs and the menu inputs.
#include <string>

#include "controls/binding_scan.h"
#include "controls/profiles.h"
#include "ui/name_text.h"
#include "ui/config/tabs.h"
#include "ui/config_page_controls.h"
#include "ui/ui_context.h"

namespace ui {
namespace {
using runtime::config::OptionKind;
using Rml::PropertyId;

// The cast checks nothing, so the index must be one that ThemeColor has.
constexpr ThemeColor theme(int index) { return static_cast<ThemeColor>(index); }

// A refresh of an unchanged list must not touch the document: set a margin
// only when it differs from the one the section already has.
void set_margin_if_changed(Style& style, PropertyId id, float dp) {
  // These are the properties set on the section itself. A margin that is absent, or given in
  // another unit, counts as different and is written; one already at 8 dp is left alone when 8 is
  // asked for.
  const auto& own = style.get_properties();
  auto it = own.find(id);
  if (it != own.end() && it->second.unit == Rml::Unit::DP && it->second.value.Get<float>() == dp) return;
  // Any id other than MarginTop ends up as the bottom margin, so callers may pass only these two.
  if (id == PropertyId::MarginTop)
    style.set_margin_top(dp);
  else
    style.set_margin_bottom(dp);
}
}  // namespace

GameInputRowsWrapper::GameInputRowsWrapper(ResourceId id, Element* parent, std::string_view title, bool menu)
    : Element(id, parent, 0u, "div", false), menu_section(menu) {
  set_display(Display::Block);
  // A group without a title gets no heading, just the block that holds its rows.
  if (title.empty()) return;
  Label* label = get_current_context().make<Label>(this, title, Typography(5));
  label->set_margin_top(24);
  label->set_margin_left(20);
  label->set_margin_bottom(8);
  label->set_color(theme(17));
}
GameInputRowsWrapper::~GameInputRowsWrapper() = default;

// An invisible box that reaches 16 beyond its parent on each side. A row scrolls this box into
// view instead of itself, which keeps some space around the focused row. It needs a positioned
// parent, and it ignores the pointer so that clicks reach what lies beneath it.
ScrollBuffer::ScrollBuffer(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
  set_position(Position::Absolute);
  set_inset(-16);
  set_pointer_events(PointerEvents::None);
}
ScrollBuffer::~ScrollBuffer() = default;

GameInputRow::GameInputRow(ResourceId id, Element* parent, const GameInputContext& context,
                           std::function<void()> on_focus, BindCallback on_bind, ClearOrResetCallback on_clear_or_reset)
    : Element(id, parent, ui::events_mask(EventType::Focus, EventType::Hover), "div", false),
      input(context.input),
      focus_callback(std::move(on_focus)) {
  set_display(Display::Flex);
  // The absolutely positioned ScrollBuffer made below takes its size from this row. Without the
  // relative position it would be measured against some element further up.
  set_position(Position::Relative);
  set_flex_direction(FlexDirection::Row);
  set_align_items(AlignItems::Center);
  set_justify_content(JustifyContent::SpaceBetween);
  set_width(100, Unit::Percent);
  set_height(64);
  set_padding_top(4);
  set_padding_right(16);
  set_padding_bottom(4);
  set_padding_left(20);
  set_border_radius(theme_border_radius_small);
  set_background_color(ThemeColor::Transparent);
  // The style is registered under a name here and stays off until process_event enables that name
  // on focus or hover.
  active_style.set_background_color(theme(61));
  add_style(&active_style, "cont_opt_active");
  set_name_text(*this, "GameInputRow (" + context.name + ")");

  ContextId ui_context = get_current_context();
  Label* name = ui_context.make<Label>(this, context.name, Typography(4));
  name->set_flex_grow(2);
  name->set_flex_shrink(1);
  name->set_flex_basis(300, Unit::Percent);
  name->set_height_auto();

  Element* box = ui_context.make_div(this);
  box->set_display(Display::Flex);
  box->set_position(Position::Relative);
  box->set_flex_grow(2);
  box->set_flex_shrink(1);
  box->set_flex_basis(400, Unit::Percent);
  box->set_flex_direction(FlexDirection::Row);
  box->set_align_items(AlignItems::Center);
  box->set_justify_content(JustifyContent::SpaceBetween);
  box->set_width(100, Unit::Percent);
  box->set_height(56);
  box->set_padding_right(12);
  box->set_padding_left(4);
  box->set_gap(4);
  // Makes one button for each of the two bindings. The press handler holds copies of the callback,
  // the input and the slot, so it does not depend on the constructor's arguments staying alive.
  for (int slot = 0; slot < 2; ++slot) {
    BindingButton* button = ui_context.make<BindingButton>(box, std::string());
    set_name_text(*button, "BindingButton (" + context.name + " Binding " + std::to_string(slot) + ")");
    const controls::GameInput bound = input;
    button->add_pressed_callback([on_bind, bound, slot] {
      if (on_bind) on_bind(bound, slot);
    });
    binding_buttons[std::size_t(slot)] = button;
  }
  binding_buttons[0]->set_nav_selected(true);

  // Decides what the last button does. A clearable input gets the trash icon and passes false,
  // which clears its bindings; any other input gets the reset icon and passes true, which restores
  // them.
  const bool clearable = context.clearable;
  clear_button = ui_context.make<IconButton>(this, clearable ? "icons/Trash.svg" : "icons/Reset.svg",
                                             ButtonStyle(clearable ? 5 : 4), 56);
  const controls::GameInput bound = input;
  clear_button->add_pressed_callback([on_clear_or_reset, bound, clearable] {
    if (on_clear_or_reset) on_clear_or_reset(bound, !clearable);
  });

  scroll_buffer = ui_context.make<ScrollBuffer>(this);
  // An empty binding prints as the empty text: the new buttons already agree.
  shown_bindings = {controls::InputField{}, controls::InputField{}};
}
GameInputRow::~GameInputRow() = default;

// Shows the two given bindings and writes only to buttons whose text may have changed.
// shown_bindings and shown_caps_generation remember what was last written, so a repeated call with
// the same data leaves the texts alone.
void GameInputRow::update_bindings(const std::array<controls::InputField, 2>& bindings) {
  // A key's cap is what the layout prints there now: a switched layout
  // shows every key again.
  const std::uint32_t caps = controls::key_caps_generation();
  // Must be compared before the stored number is replaced on the next line, or a layout switch
  // would go unnoticed.
  const bool same_caps = caps == shown_caps_generation;
  shown_caps_generation = caps;
  for (std::size_t k = 0; k < bindings.size(); ++k) {
    BindingButton* button = binding_buttons[k];
    // Comes before the early continue on purpose: a cancelled scan leaves the binding as it was,
    // yet the button still has to leave its recording state.
    if (button->is_recording()) button->set_recording(false);
    // If slot 0 changes and slot 1 does not, only slot 0 is rewritten. After a layout switch both
    // are, because the same binding may now print differently.
    if (same_caps && bindings[k] == shown_bindings[k]) continue;
    button->set_binding(bindings[k].to_string());
    shown_bindings[k] = bindings[k];
  }
}

void GameInputRow::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Focus: {
      const bool on = std::get<EventFocus>(event.data).active;
      set_style_enabled("cont_opt_active", on);
      // Losing focus only removes the highlight; the description and the scroll position stay as
      // they are.
      if (!on) break;
      if (focus_callback) focus_callback();
      // Scrolls the larger buffer box, not the row, so the row does not end up flush with the edge
      // of the list.
      scroll_buffer->scroll_into_view(false);
      break;
    }
    case EventType::Hover: {
      const bool on = std::get<EventHover>(event.data).active;
      set_style_enabled("cont_opt_active", on);
      // Hover updates the description as focus does but does not scroll, so the list stays still
      // under the pointer.
      if (on && focus_callback) focus_callback();
      break;
    }
    default: break;
  }
}

// Rebuilds the whole column: first the options registered for this page, then one section per
// group of inputs that has any. The rows are created with empty bindings, and
// update_control_mappings fills them at the end. Since old rows are removed, pointers to them must
// not be kept across a call.
void ConfigPageControls::render_control_mappings() {
  Element* column = body->left;
  column->clear_children();
  // These three lists point into the column that was just cleared, so they are emptied before
  // anything reads them again.
  game_input_rows.clear();
  group_sections.clear();
  option_rows.clear();
  column->set_display(Display::Block);
  column->set_padding(0);
  column->set_as_navigation_container(NavigationType::Vertical);
  column->set_position(Position::Relative);
  column->set_height(100, Unit::Percent);
  column->set_max_height(100, Unit::Percent);
  column->set_overflow_y(Overflow::Auto);

  ContextId context = get_current_context();
  scroll_container = context.make_div(column);
  scroll_container->set_display(Display::Block);
  scroll_container->set_width(100, Unit::Percent);
  scroll_container->set_max_height(100, Unit::Percent);
  scroll_container->set_overflow_y(Overflow::Scroll);
  scroll_container->set_as_navigation_container(NavigationType::GridVertical);
  scroll_container->set_padding_left(8);
  scroll_container->set_padding_right(8);
  set_name_text(*scroll_container, "Mappings Scroll Container");

  // Without multiplayer the page shows the options of player 0, whatever player was selected
  // before.
  const int shown_player = multiplayer ? selected_player : 0;
  for (const config::ControlsPageOption& entry : config::controls_page_options()) {
    // An unknown section id throws the registry's sentence; a known one
    // without the option only skips the entry.
    runtime::config::Config& section = config::get_config_by_id(entry.config_id);
    const auto index = section.index_of(entry.option_id);
    if (!index) continue;
    // A negative player_index means the option is shown for whichever player is selected. An entry
    // with index 1 appears only while player 1 is the one shown.
    if (entry.player_index >= 0 && entry.player_index != shown_player) continue;
    // The callbacks run long after this loop, so they own a copy of the id and look the section up
    // again each time they are called.
    const std::string config_id = entry.config_id;
    OptionChangeCallback on_change = [config_id](const std::string& option_id, runtime::config::OptionValue value) {
      config::get_config_by_id(config_id).set_value(option_id, std::move(value));
    };
    OptionHoverCallback on_hover = [this, config_id](const std::string& option_id) {
      if (!description_box) return;
      runtime::config::Config& c = config::get_config_by_id(config_id);
      // The option's index is looked up at hover time too, and the box keeps its text if the
      // option is not found. The description is set as markup, unlike the input descriptions in
      // set_description.
      if (const auto i = c.index_of(option_id)) description_box->set_text_unescaped(c.description_of(*i));
    };
    ConfigOptionElement* row = nullptr;
    switch (section.option_at(*index).kind) {
      case OptionKind::Enum:
        row = context.make<ConfigOptionEnum>(scroll_container, entry.option_id, *index, &section, on_change, on_hover);
        break;
      case OptionKind::Number:
        row = context.make<ConfigOptionNumber>(scroll_container, entry.option_id, *index, &section, on_change,
                                               on_hover);
        break;
      case OptionKind::Bool:
        row = context.make<ConfigOptionBool>(scroll_container, entry.option_id, *index, &section, on_change, on_hover);
        break;
      case OptionKind::String: break;  // not edited on this page
    }
    // A string option has no row here, and neither does a kind the switch does not name.
    if (!row) continue;
    row->set_padding_left(20);
    row->update_disabled();
    row->update_hidden();
    option_rows.push_back(row);
  }

  // Has to run before the loop below, which makes its rows from these groups. The focus and bind
  // callbacks search the same groups later.
  build_game_input_contexts();
  if (!multiplayer)
    selected_profile = keyboard_view ? controls::default_keyboard_profile() : controls::default_controller_profile();

  for (GameInputGroup& group : game_input_groups) {
    if (group.inputs.empty()) continue;
    // The group at position 1 holds the menu inputs, as build_game_input_contexts sorts them. The
    // test compares addresses, so the loop must go over the groups by reference.
    const bool menu = &group == &game_input_groups[1];
    auto* section = context.make<GameInputRowsWrapper>(scroll_container, group.name, menu);
    group_sections.push_back(section);
    for (const GameInputContext& input : group.inputs) {
      const controls::GameInput i = input.input;
      // Looks the context up by input number on each call instead of keeping a pointer, because
      // rebuilding the groups would leave such a pointer dangling.
      auto on_focus = [this, i] { set_description(find_game_input_context(i)); };
      auto on_bind = [this](controls::GameInput bound, int slot) {
        // Notes which binding the scan is for, separately from the page's current selection. The
        // old binding is read before the scan starts, since a finished scan writes to the profile.
        scan_profile = selected_profile;
        scan_input = bound;
        scan_slot = slot;
        scan_before = controls::profile_binding(selected_profile, bound, slot);
        controls::start_binding_scan(selected_player, bound, slot, device_kind());
        scan_pending = true;
        scan_of_menu_input = controls::is_menu_input(bound);
        // The button only shows that it waits: the words say for what.
        if (description_box) {
          const GameInputContext* waiting = find_game_input_context(bound);
          const std::string name = waiting ? waiting->name : std::string("this input");
          description_box->set_text(keyboard_view ? "Press the key for " + name + ". Escape cancels."
                                                  : "Press the button for " + name +
                                                        ". Escape or the button bound to Toggle Menu cancels.");
        }
      };
      // Handles both kinds of last button, with reset telling them apart. No slot is passed,
      // because the button works on the input as a whole. The refresh afterwards shows the result
      // right away.
      auto on_clear_or_reset = [this](controls::GameInput bound, bool reset) {
        if (reset)
          controls::reset_input_bindings(selected_profile, device_kind(), bound);
        else
          controls::clear_input_bindings(selected_profile, bound);
        update_control_mappings();
      };
      GameInputRow* row = context.make<GameInputRow>(section, input, on_focus, on_bind, on_clear_or_reset);
      row->set_as_navigation_container(NavigationType::GridHorizontal);
      game_input_rows.push_back(row);
    }
  }

  update_control_mappings();
  // A one-time request to focus the first binding. If there are no rows yet the flag stays set, so
  // a later rebuild can still honour it.
  if (focus_first_binding && !game_input_rows.empty()) {
    game_input_rows.front()->binding_buttons[0]->focus();
    focus_first_binding = false;
  }
}

// Refills the groups from the list of game inputs while keeping their names. Pointers returned
// earlier by find_game_input_context are invalid afterwards.
void ConfigPageControls::build_game_input_contexts() {
  for (GameInputGroup& group : game_input_groups) group.inputs.clear();
  for (int i = 0; i < controls::game_input_count; ++i) {
    // A disabled input gets no context and therefore no row, so a row's position in the list can
    // differ from its input number.
    if (controls::is_input_disabled(i)) continue;
    GameInputContext c{controls::input_display_name(i), controls::input_description(i),
                       static_cast<controls::GameInput>(i), controls::is_clearable_input(i)};
    // Menu inputs go to group 1 and the others to group 0, each in order of input number.
    // render_control_mappings relies on these positions.
    game_input_groups[controls::is_menu_input(i) ? 1 : 0].inputs.push_back(std::move(c));
  }
}

// Brings the existing rows up to date without rebuilding them. Without multiplayer the player and
// profile are set here from the current view; in multiplayer nothing is refreshed unless a profile
// is being edited.
void ConfigPageControls::update_control_mappings() {
  if (!multiplayer) {
    selected_player = 0;
    selected_profile = keyboard_view ? controls::default_keyboard_profile() : controls::default_controller_profile();
  } else if (!editing) {
    return;
  }

  // The menu inputs show for the keyboard too: its menu key (Toggle Menu)
  // and the others are rebound there as the pad's are.
  GameInputRowsWrapper* first = nullptr;
  GameInputRowsWrapper* last = nullptr;
  // Finds the first and last section that are displayed. Hidden ones are passed over, so the outer
  // margins go to sections that can be seen.
  for (GameInputRowsWrapper* section : group_sections) {
    if (section->get_display() == Display::None) continue;
    if (!first) first = section;
    last = section;
  }
  // Gives space only to the outer ends of the list. With two visible sections the first gets 8
  // above and 0 below, the second 0 above and 8 below; a single one gets 8 on both sides.
  for (GameInputRowsWrapper* section : group_sections) {
    set_margin_if_changed(*section, PropertyId::MarginTop, section == first ? 8 : 0);
    set_margin_if_changed(*section, PropertyId::MarginBottom, section == last ? 8 : 0);
  }

  // One copy of the profile's bindings: the rows see one consistent state
  // even while the event pump writes a finished scan.
  controls::InputField bindings[controls::game_input_count][2] = {};
  // If the copy fails, both slots of all inputs are emptied again, so the rows show no bindings
  // instead of whatever the call may have written before failing.
  if (!controls::copy_profile_bindings(selected_profile, bindings)) {
    for (auto& pair : bindings) pair[0] = pair[1] = controls::InputField{};
  }
  for (GameInputRow* row : game_input_rows) {
    // The array is indexed by input number, not by row. If input 0 is disabled, the first row has
    // input 1 and reads bindings[1].
    const int i = row->input;
    row->update_bindings({bindings[i][0], bindings[i][1]});
  }
}

// The result points into game_input_groups and is valid until the groups are rebuilt. It is null
// for an input without a context, such as a disabled one.
const GameInputContext* ConfigPageControls::find_game_input_context(int input) const {
  for (const GameInputGroup& group : game_input_groups)
    for (const GameInputContext& c : group.inputs)
      if (c.input == input) return &c;
  return nullptr;
}

// A null context empties the box, so the result of find_game_input_context can be passed on
// unchecked.
void ConfigPageControls::set_description(const GameInputContext* context) {
  if (description_box) description_box->set_text(context ? context->description : std::string());
}

}  // namespace ui
