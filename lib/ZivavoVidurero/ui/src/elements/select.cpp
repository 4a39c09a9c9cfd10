/*
 * Builds a drop-down and a pill-shaped button, whose looks change by switching named styles on and
 * off as events arrive. Select wraps itself in a div that also holds its focus ring and caret, and
 * fills its list with one Option per entry. On a Text event it matches the new value against the
 * entries, moves the highlight and calls the change callbacks. PillButton takes its colours from a
 * table of schemes and calls its pressed callbacks on a click while enabled. The controls share
 * follow_enable, so disabling changes look, cursor and focusability alike.
 */
#include "ui/select.h"

#include <cstdio>

#include "ui/ui_context.h"

namespace ui {
namespace {
constexpr std::uint32_t kEntryEvents =
    events_mask(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable);
constexpr std::uint32_t kSelectEvents = kEntryEvents | events_mask_bit(EventType::Text);

void follow_enable(Element& element, const Event& event) {
  bool active = std::get<EventEnable>(event.data).active;
  element.set_style_enabled("disabled", !active);
  element.set_cursor(active ? Cursor::Pointer : Cursor::None);
  element.set_focusable(active);
}
}  // namespace

Option::Option(ResourceId id, Element* parent, const SelectOption& entry)
    : Element(id, parent, kEntryEvents, "option", false), option(entry) {
  set_value_attribute(option.value);
  set_position(Position::Relative);
  Label* label = get_current_context().make<Label>(this, option.text, Typography(6));
  label->set_padding_left(8);
  // The border is 4 wide but transparent at rest. The active style only recolours it, so selecting
  // an option does not shift its label.
  set_border_left_width(4);
  set_border_left_color(ThemeColor::Transparent);
  set_color(ThemeColor::TextDim);
  set_padding(12);
  set_width_auto();
  set_height_auto();
  set_overflow(Overflow::Hidden);
  set_min_width(128);
  set_typography(6);
  set_background_color(ThemeColor::Transparent);
  set_cursor(Cursor::Pointer);

  for (Style* s : {&hover_style, &focus_style}) {
    s->set_color(ThemeColor::TextActive);
    s->set_background_color(ThemeColor::Elevated);
    s->set_border_left_color(ThemeColor::Elevated);
  }
  disabled_style.set_color(ThemeColor::TextDim, 128);
  disabled_style.set_background_color(ThemeColor::Transparent);
  disabled_style.set_border_left_color(ThemeColor::Transparent);
  disabled_style.set_cursor(Cursor::None);
  active_style.set_border_left_color(ThemeColor::PrimaryL);
  active_style.set_color(ThemeColor::PrimaryL);
  add_style(&hover_style, "hover");
  add_style(&focus_style, "focus");
  add_style(&disabled_style, "disabled");
  add_style(&active_style, "active");
}
Option::~Option() = default;

// Keeps the flag and the look together. It touches this option only, so the Select has to clear
// the others itself.
void Option::set_selected(bool on) {
  selected = on;
  set_style_enabled("active", on);
}

void Option::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Focus: set_style_enabled("focus", std::get<EventFocus>(event.data).active); break;
    case EventType::Hover: {
      std::printf("Option hovered: %s\n", option.text.c_str());
      set_style_enabled("hover", std::get<EventHover>(event.data).active && is_enabled());
      break;
    }
    case EventType::Enable: follow_enable(*this, event); break;
    default: break;
  }
}

Select::Select(ResourceId id, Element* parent, std::vector<SelectOption> entries, std::string value)
    : Element(id, parent, kSelectEvents, "select", false), selected_value(std::move(value)), options(std::move(entries)) {
  ContextId context = get_current_context();
  wrapper = context.make_div(parent);
  // The wrapper takes the select's place under `parent` and the select moves inside it. The ring
  // and the caret can then be siblings of the select, placed against the same 48-high box.
  set_parent(wrapper);
  wrapper->set_display(Display::Block);
  wrapper->set_height(48);
  wrapper->set_width(100, Unit::Percent);
  wrapper->set_position(Position::Relative);

  FocusBorder* ring = context.make<FocusBorder>(wrapper, true);
  ring->set_border_radius(4 * theme_border_width + theme_border_radius_medium);

  set_display(Display::Block);
  set_text_align(TextAlign::Left);
  set_position(Position::Relative);
  set_padding_left(16);
  set_padding_right(16);
  set_height(48);
  set_width(100, Unit::Percent);
  set_min_width(192);
  set_border_width(theme_border_width);
  set_border_radius(theme_border_radius_medium);
  set_border_color(ThemeColor::ElevatedBorder);
  set_typography(7);
  set_focusable(true);
  set_color(ThemeColor::Text);
  set_background_color(ThemeColor::Transparent);
  set_cursor(Cursor::Pointer);
  for (NavDirection d : {NavDirection::Up, NavDirection::Right, NavDirection::Down, NavDirection::Left}) set_nav_auto(d);

  hover_style.set_color(ThemeColor::TextActive);
  hover_style.set_background_color(ThemeColor::Elevated);
  hover_style.set_border_color(ThemeColor::ElevatedBorder);
  focus_style.set_color(ThemeColor::TextActive);
  focus_style.set_background_color(ThemeColor::Elevated);
  focus_style.set_border_color(ThemeColor::ElevatedBorderHard);
  // A quarter of the normal border alpha in whole numbers, so 255 would give 63.
  const int border_alpha = get_theme_color(ThemeColor::ElevatedBorder).a / 4;
  for (Style* s : {&disabled_style, &hover_disabled_style}) {
    s->set_color(ThemeColor::TextDim, 128);
    s->set_background_color(ThemeColor::Transparent);
    s->set_border_color(ThemeColor::ElevatedBorder, border_alpha);
    s->set_cursor(Cursor::None);
  }

  {
    // These parts belong to the UI library's select, so they are fetched by name to be styled
    // rather than made here.
    Element box = get_select_child("selectbox");
    box.set_margin_top(4);
    box.set_width_auto();
    box.set_padding_top(8);
    box.set_padding_bottom(8);
    box.set_background_color(ThemeColor::Background3);
    box.set_border_width(theme_border_width);
    box.set_border_radius(theme_border_radius_small);
    box.set_border_color(ThemeColor::BorderSoft);
    Element shown = get_select_child("selectvalue");
    shown.set_display(Display::Block);
    shown.set_position(Position::Absolute);
    shown.set_top(50, Unit::Percent);
    shown.set_left(16);
    shown.set_width_auto();
    shown.set_height_auto();
    shown.set_translate(0, -50, Unit::Percent);
    // Hidden because the caret made below takes its place.
    get_select_child("selectarrow").set_display(Display::None);
  }

  rebuild_options();

  caret = context.make<Svg>(wrapper, "icons/Caret.svg");
  caret->set_display(Display::Block);
  caret->set_position(Position::Absolute);
  // In the 48-high wrapper the top edge lands at 24, and the translate lifts the caret by half its
  // own height of 24, so it spans 12 to 36.
  caret->set_top(50, Unit::Percent);
  caret->set_right(16);
  caret->set_translate(0, -50, Unit::Percent);
  caret->set_width(24);
  caret->set_height(24);
  caret->set_color(ThemeColor::TextDim);
  // The caret lies over the select, so without this it would catch clicks meant for the select.
  caret->set_pointer_events(PointerEvents::None);

  add_style(&hover_style, "hover");
  add_style(&focus_style, "focus");
  add_style(&disabled_style, "disabled");
  // For both states at once, as when the select is disabled under the pointer: follow_enable does
  // not clear the hover style, which stays on until the next Hover event.
  add_style(&hover_disabled_style, {"hover", "disabled"});
}
Select::~Select() = default;

// Recreates the Option children from `options`. The pointer list is emptied together with the
// children, so it holds no removed elements and matches `options` index by index, which the Text
// event relies on.
void Select::rebuild_options() {
  clear_children();
  option_elements.clear();
  ContextId context = get_current_context();
  for (std::size_t i = 0; i < options.size(); ++i) {
    Option* element = context.make<Option>(this, options[i]);
    option_elements.push_back(element);
    // An empty selected_value marks nothing. If several entries share the value, each is marked
    // and the last one gives selected_index: values a, b, b with b selected give 2.
    if (!selected_value.empty() && options[i].value == selected_value) {
      set_select_value(selected_value);
      selected_index = int(i);
      element->set_selected(true);
    }
  }
}

void Select::add_change_callback(std::function<void(const SelectOption&, int)> callback) {
  change_callbacks.push_back(std::move(callback));
}

void Select::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Focus: {
      bool active = std::get<EventFocus>(event.data).active;
      set_style_enabled("focus", active);
      wrapper->set_style_enabled("focus", active);  // the wrapper's ring pulses
      break;
    }
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.data).active && is_enabled()); break;
    case EventType::Enable: follow_enable(*this, event); break;
    case EventType::Text: {
      const std::string& text = std::get<EventText>(event.data).text;
      const std::size_t n = std::min(options.size(), option_elements.size());
      int found = -1;
      for (std::size_t i = 0; i < n; ++i) {
        bool match = options[i].value == text;
        option_elements[i]->set_selected(match);
        if (match) found = int(i);
      }
      // A value that matches no entry has cleared the highlights by now, but selected_index stays
      // and no callback runs.
      if (found < 0) break;
      selected_index = found;
      for (const auto& callback : change_callbacks) callback(options[std::size_t(found)], selected_index);
      break;
    }
    case EventType::Update: {
      // The list box is the library's: follow it every frame.
      bool now_open = get_select_child("selectvalue").is_pseudo_class_set("checked");
      if (now_open != open) {
        open = now_open;
        caret->set_rotation(open ? 180.0f : 0.0f);
      }
      queue_update();
      break;
    }
    default: break;
  }
}

PillButton::PillButton(ResourceId id, Element* parent, std::string_view text, std::string_view icon_src,
                       ButtonStyle style, int pill_size)
    : Element(id, parent, kEntryEvents, "button", false), button_style(style), size(pill_size) {
  enable_focus();
  set_display(Display::Flex);
  set_align_items(AlignItems::Center);
  set_justify_content(JustifyContent::Center);
  // h is the pill size less the top and bottom borders. It also serves as the minimum width, so a
  // pill with little content is not narrower than it is tall.
  const float h = float(size) - 2 * theme_border_width;
  set_min_width(h);
  set_width_auto();
  // Small pills get tighter sides: 32 gives 6 and 20 gives 2, while other sizes such as 72 give
  // 16.
  const float padding = size == 32 ? 6.0f : size == 20 ? 2.0f : 16.0f;
  set_padding_left(padding);
  set_padding_right(padding);
  set_height(h);
  set_min_height(h);
  set_max_height(h);
  states.apply_round_look(*this, h);

  ContextId context = get_current_context();
  FocusBorder* ring = context.make<FocusBorder>(this, true);
  ring->set_border_radius(h / 2 + 4 * theme_border_width);
  if (!icon_src.empty()) {
    icon = context.make<Svg>(this, icon_src);
    icon->set_height(size == 20 ? 16.0f : size == 32 ? 12.0f : size == 72 ? 40.0f : 32.0f);
    icon->set_image_color(ThemeColor::TextDim);
  }
  if (!text.empty()) {
    Label* label = context.make<Label>(this, text, LabelStyle::Large);
    if (icon) label->set_margin_left(8);
  }
  // Registered here once: set_style only recolours them.
  states.register_on(*this);
  set_style(style);
}
PillButton::~PillButton() = default;

// Recolours the pill in place; `style` is an index into kSchemes. Style 5 gives Danger, with
// border alpha 204 and background alpha 13 at rest, rising to 255 and 77 on hover or focus. Style
// 6 gives Text with both alphas 0 at rest and 77 on hover or focus.
void PillButton::set_style(ButtonStyle style) {
  button_style = style;
  struct Scheme {
    ThemeColor color;
    bool transparent_at_rest;
  };
  static constexpr Scheme kSchemes[] = {
      {ThemeColor::Primary, false}, {ThemeColor::Secondary, false}, {ThemeColor::Text, false},
      {ThemeColor::Success, false}, {ThemeColor::Warning, false},   {ThemeColor::Danger, false},
      {ThemeColor::Text, true},
  };
  // kSchemes has seven rows, so an index of 7 or more would read past its end; such a style leaves
  // the colours as they were.
  if (style >= std::size(kSchemes)) return;
  const Scheme& s = kSchemes[style];
  set_border_color(s.color, s.transparent_at_rest ? 0 : 204);
  set_background_color(s.color, s.transparent_at_rest ? 0 : 13);
  for (Style* active : {&states.hover, &states.focus}) {
    active->set_border_color(s.color, s.transparent_at_rest ? 77 : 255);
    active->set_background_color(s.color, 77);
  }
  apply_styles();
}

void PillButton::process_event(const Event& event) {
  auto icon_colour = [this](bool lit) {
    if (icon) icon->set_image_color(lit ? ThemeColor::Text : ThemeColor::TextDim);
  };
  switch (event.type) {
    case EventType::Click:
      // Callbacks run in the order they were added. One must not add another to this button while
      // running, as push_back could move the vector under this loop.
      if (is_enabled())
        for (const auto& callback : pressed_callbacks) callback();
      break;
    case EventType::Focus: {
      bool active = std::get<EventFocus>(event.data).active;
      set_style_enabled("focus", active);
      icon_colour(active);
      break;
    }
    case EventType::Hover: {
      bool on = std::get<EventHover>(event.data).active && is_enabled();
      set_style_enabled("hover", on);
      icon_colour(on);
      break;
    }
    case EventType::Enable:
      follow_enable(*this, event);
      icon_colour(false);
      break;
    default: break;
  }
}

void PillButton::add_pressed_callback(std::function<void()> callback) {
  pressed_callbacks.push_back(std::move(callback));
}

}  // namespace ui
