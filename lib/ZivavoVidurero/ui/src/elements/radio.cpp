/*
 * Draws a row of text choices of which one at most is selected. A click on an enabled option
 * reaches Radio through pressed_callback; Radio focuses the option, moves the checked style in
 * set_index_internal and tells the index callbacks, whereas set_index changes the selection
 * silently. Options are chained left and right as they are added, and navigation set on the Radio
 * is passed on to its outer options. Add the options before setting an index or navigation, since
 * neither is applied to options added later.
 */
#include "ui/radio.h"

#include <cmath>

#include "ui/ui_context.h"

namespace ui {

RadioOption::RadioOption(ResourceId id, Element* parent, std::string_view text, std::uint32_t option_index)
    : Element(id, parent,
              ui::events_mask(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable, EventType::Update),
              "label", true),
      index(option_index) {
  enable_focus();
  set_text(text);
  set_cursor(Cursor::Pointer);
  set_typography(5);
  // Transparent at rest, but the border keeps its width, so the underline that appears when
  // checked or focused does not move the text.
  set_border_color(ThemeColor::Text, 0);
  set_border_bottom_width(theme_border_width);
  set_color(ThemeColor::TextInactive);
  set_padding_top(8);
  // The bottom padding gives up the border's width, so that padding and border together come to 8,
  // as at the top.
  set_padding_bottom(8 - theme_border_width);
  set_text_transform(TextTransform::Uppercase);
  set_height_auto();
  set_flex_shrink(0);
  set_opacity(1);

  hover_style.set_color(ThemeColor::WhiteA80);
  checked_style.set_color(ThemeColor::White);
  checked_style.set_border_color(ThemeColor::Text);
  focus_style.set_border_color(ThemeColor::SecondaryA80);
  disabled_style.set_color(ThemeColor::TextInactive);
  disabled_style.set_opacity(0.5f);
  disabled_style.set_cursor(Cursor::None);
  add_style(&hover_style, "hover");
  add_style(&checked_style, "checked");
  add_style(&focus_style, "focus");
  add_style(&disabled_style, "disabled");
}
RadioOption::~RadioOption() = default;

void RadioOption::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Click:
      // A disabled option shows that it cannot be chosen, so the pointer cannot choose it either.
      if (is_enabled() && pressed_callback) pressed_callback(index);
      break;
    case EventType::Focus: {
      bool active = std::get<EventFocus>(event.data).active;
      set_style_enabled("focus", active);
      // Starts the pulse. The Update case queues itself again while the focus style is on, and so
      // stops at the first update after focus is lost.
      if (active) queue_update();
      if (focus_callback) focus_callback(active);
      break;
    }
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.data).active); break;
    case EventType::Enable: {
      bool active = std::get<EventEnable>(event.data).active;
      set_style_enabled("disabled", !active);
      set_cursor(active ? Cursor::Pointer : Cursor::None);
      set_focusable(active);
      break;
    }
    case EventType::Update:
      if (is_style_enabled("focus")) {
        focus_style.set_color(get_pulse_color(750));
        apply_styles();
        queue_update();
      }
      break;
    default: break;
  }
}

Radio::Radio(ResourceId id, Element* parent)
    : Container(id, parent, FlexDirection::Row, JustifyContent::FlexStart,
                ui::events_mask(EventType::Focus, EventType::Enable)) {
  set_gap(24);
  // A row of choices too long for a narrow window goes on below rather than
  // squeezing its words into each other.
  set_flex_wrap(FlexWrap::Wrap);
  set_row_gap(4);
  set_align_items(AlignItems::FlexStart);
  set_as_navigation_container(NavigationType::Horizontal);
}
Radio::~Radio() = default;

// The first option becomes selected at once, without calling the index callbacks. This overrides
// an earlier choice: on an empty radio set_index(2) stores 2, and the first add_option puts it
// back to 0.
void Radio::add_option(std::string_view text) {
  const auto index = std::uint32_t(options.size());
  RadioOption* option = get_current_context().make<RadioOption>(this, text, index);
  // The option takes focus even when it is already the selected one; set_index_internal then
  // returns early and no index callback runs.
  option->pressed_callback = [this, option](std::uint32_t picked) {
    option->focus();
    set_index_internal(picked, false, true);
  };
  option->focus_callback = [this](bool active) {
    if (focus_callback) focus_callback(active);
  };
  options.push_back(option);
  if (index == 0) {
    option->set_style_enabled("checked", true);
    option->set_nav_selected(true);
    selected_index = 0;
  } else {
    RadioOption* before = options[index - 1];
    before->set_nav_target(NavDirection::Right, option);
    option->set_nav_target(NavDirection::Left, before);
  }
}

void Radio::set_index(std::uint32_t index) { set_index_internal(index, false, false); }

// An index past the end means no selection: with three options, 5 unchecks the old one and is
// stored as it is. Callbacks run last, so they already get the new index from get_input_value.
void Radio::set_index_internal(std::uint32_t index, bool force, bool notify) {
  if (index == selected_index && !force) return;
  if (selected_index < options.size()) {
    options[selected_index]->set_style_enabled("checked", false);
    options[selected_index]->set_nav_selected(false);
  }
  if (index < options.size()) {
    options[index]->set_style_enabled("checked", true);
    options[index]->set_nav_selected(true);
  }
  selected_index = index;
  if (notify)
    for (const auto& callback : index_changed_callbacks) callback(index);
}

void Radio::add_index_changed_callback(std::function<void(std::uint32_t)> callback) {
  index_changed_callbacks.push_back(std::move(callback));
}
void Radio::set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }

ElementValue Radio::get_input_value() { return selected_index; }

void Radio::set_input_value(const ElementValue& value) {
  // Truncation toward zero; a value outside the 32-bit range selects nothing.
  auto from_real = [](double v) -> std::uint32_t {
    double t = std::trunc(v);
    return t >= 0 && t <= 4294967295.0 ? std::uint32_t(t) : 0xFFFFFFFFu;
  };
  if (const auto* u = std::get_if<std::uint32_t>(&value)) set_index(*u);
  else if (const auto* f = std::get_if<float>(&value)) set_index(from_real(*f));
  else if (const auto* d = std::get_if<double>(&value)) set_index(from_real(*d));
}

// Picks the options at the edge facing `direction`. With three options, Right touches only the
// third and Left only the first, which keeps the links between neighbours from add_option; Up and
// Down touch all three. An empty row returns early, since front and back need an element.
template <typename F>
void Radio::for_options_in(NavDirection direction, F&& f) {
  if (options.empty()) return;
  switch (direction) {
    case NavDirection::Up:
    case NavDirection::Down:
      for (RadioOption* option : options) f(*option);
      break;
    case NavDirection::Right: f(*options.back()); break;
    case NavDirection::Left: f(*options.front()); break;
  }
}

void Radio::set_nav_auto(NavDirection direction) {
  Container::set_nav_auto(direction);
  for_options_in(direction, [&](RadioOption& o) { o.set_nav_auto(direction); });
}
void Radio::set_nav_none(NavDirection direction) {
  Container::set_nav_none(direction);
  for_options_in(direction, [&](RadioOption& o) { o.set_nav_none(direction); });
}
void Radio::set_nav_target(NavDirection direction, Element* target) {
  Container::set_nav_target(direction, target);
  for_options_in(direction, [&](RadioOption& o) { o.set_nav_target(direction, target); });
}
void Radio::set_nav_target_id(NavDirection direction, const std::string& target) {
  Container::set_nav_target_id(direction, target);
  for_options_in(direction, [&](RadioOption& o) { o.set_nav_target_id(direction, target); });
}

void Radio::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Focus:
      if (!options.empty() && focus_callback) focus_callback(std::get<EventFocus>(event.data).active);
      break;
    default: break;
  }
}

}  // namespace ui
