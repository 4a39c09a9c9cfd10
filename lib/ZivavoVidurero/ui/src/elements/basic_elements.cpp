/*
 * Builds the plain boxes, labels, pictures, text fields and buttons of the UI, each by setting
 * styles on an Element in its constructor. The looks for hover, focus and disabled are separate
 * Style objects attached by name, and process_event switches those names on and off. Both button
 * classes share one colour table and one event routine, and differ in their content and in how
 * they look when disabled. A focus ring is a child element that checks its parent's "focus" style
 * at each update. The pulse colour depends on uptime alone, so elements asking for the same period
 * pulse in step.
 */
#include "ui/basic_elements.h"

#include <cmath>

#include "n64os/timers.h"
#include "platform/test_status.h"
#include "ui/ui_context.h"

namespace ui {
namespace {
constexpr std::uint32_t kButtonEvents =
    events_mask(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable);

// The typography numbers follow no rising or falling order from Small to Huge (6, 7, 4, 2), so
// they cannot be computed from the label style. A value outside the four cases leaves the
// typography as it was.
void set_label_style(Style& style, LabelStyle label_style) {
  switch (label_style) {
    case LabelStyle::Small: style.set_typography(6); break;
    case LabelStyle::Normal: style.set_typography(7); break;
    case LabelStyle::Large: style.set_typography(4); break;
    case LabelStyle::Huge: style.set_typography(2); break;
  }
}

// "Rest" is the untouched button; "active" serves hover and focus alike.
struct ButtonAlphas {
  int rest_border, rest_background, active_border, active_background;
};
struct ButtonScheme {
  ThemeColor color;
  bool flat;
};
// Indexed directly by the ButtonStyle value in recolour, so the rows must stay in the order of
// that enum. The last row has the same colour as the third and differs only in being flat.
constexpr ButtonScheme kSchemes[] = {
    {ThemeColor::Primary, false}, {ThemeColor::Secondary, false}, {ThemeColor::Elevated, false},
    {ThemeColor::Success, false}, {ThemeColor::Warning, false},   {ThemeColor::Danger, false},
    {ThemeColor::Elevated, true},
};

// Schemes in other colours than Elevated share one fixed set of alphas. For Elevated the theme's
// own alphas are fetched, because paint hands over an explicit alpha with each colour and the
// theme's value would otherwise not be used.
ButtonAlphas alphas_for(const ButtonScheme& scheme) {
  if (scheme.color != ThemeColor::Elevated) return {204, 13, 255, 77};
  const int elevated = get_theme_color(ThemeColor::Elevated).a;
  // A flat button has neither border nor background until it is hovered or focused, and then both
  // take the same alpha.
  if (scheme.flat) return {0, 0, elevated, elevated};
  return {get_theme_color(ThemeColor::ElevatedBorder).a, get_theme_color(ThemeColor::ElevatedSoft).a,
          get_theme_color(ThemeColor::ElevatedBorderHard).a, elevated};
}

void paint(Style& style, ThemeColor color, int border_alpha, int background_alpha) {
  style.set_border_color(color, border_alpha);
  style.set_background_color(color, background_alpha);
}

// False for a style outside the table: nothing is coloured then.
bool recolour(Element& button, ButtonStateStyles& states, ButtonStyle style, bool colour_disabled) {
  // The table has seven rows, so 6 is the last value accepted. A refused style leaves the colours
  // that were set before.
  if (style >= std::size(kSchemes)) return false;
  const ButtonScheme& scheme = kSchemes[style];
  const ButtonAlphas a = alphas_for(scheme);
  paint(button, scheme.color, a.rest_border, a.rest_background);
  paint(states.hover, scheme.color, a.active_border, a.active_background);
  paint(states.focus, scheme.color, a.active_border, a.active_background);
  // Button asks for this; IconButton does not, since its disabled look comes from the opacity set
  // in apply_round_look.
  if (colour_disabled) {
    // A quarter of the normal alphas in whole numbers: 204 and 13 become 51 and 3, while 255 and
    // 77 become 63 and 19.
    paint(states.disabled, scheme.color, a.rest_border / 4, a.rest_background / 4);
    paint(states.hover_disabled, scheme.color, a.active_border / 4, a.active_background / 4);
  }
  return true;
}

// The shared part of both buttons' events; true when "hover" is on now.
bool button_event(Element& button, const Event& event, const std::vector<std::function<void()>>& pressed) {
  switch (event.type) {
    case EventType::Click:
      // A click that reaches a disabled button is dropped here, so the callbacks need not check
      // for it. They run in the order they were added.
      if (button.is_enabled())
        for (const auto& callback : pressed) callback();
      break;
    case EventType::Focus: button.set_style_enabled("focus", std::get<EventFocus>(event.data).active); break;
    case EventType::Hover: {
      // Hover turns on only while the button is enabled, but a pointer that leaves always turns it
      // off. The result is returned so that IconButton can colour its icon by the same decision.
      bool on = std::get<EventHover>(event.data).active && button.is_enabled();
      button.set_style_enabled("hover", on);
      return on;
    }
    case EventType::Enable: {
      bool active = std::get<EventEnable>(event.data).active;
      // "hover" is not touched here. A button disabled while the pointer is over it therefore has
      // both names on, which is the case hover_disabled is made for.
      button.set_style_enabled("disabled", !active);
      button.set_cursor(active ? Cursor::Pointer : Cursor::None);
      // A disabled button must also drop out of focus navigation, and come back when it is enabled
      // again.
      button.set_focusable(active);
      break;
    }
    default: break;
  }
  return false;
}
}  // namespace

// The styles are handed over by address, and set_style goes on recolouring the same objects after
// this call, so they have to live as long as the button uses them.
void ButtonStateStyles::register_on(Element& button) {
  button.add_style(&hover, "hover");
  button.add_style(&focus, "focus");
  button.add_style(&disabled, "disabled");
  button.add_style(&hover_disabled, {"hover", "disabled"});
}

Container::Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify,
                     std::uint32_t mask)
    : Element(id, parent, mask, "div", false) {
  set_display(Display::Flex);
  set_flex_direction(direction);
  set_justify_content(justify);
}
Container::~Container() = default;

Label::Label(ResourceId id, Element* parent, LabelStyle style) : Element(id, parent, 0, "div", true) {
  set_label_style(*this, style);
}
Label::Label(ResourceId id, Element* parent, std::string_view text, LabelStyle style)
    : Element(id, parent, 0, "div", true) {
  set_label_style(*this, style);
  set_text(text);
}
Label::Label(ResourceId id, Element* parent, std::string_view text, Typography row)
    : Element(id, parent, 0, "div", true) {
  set_typography(row);
  set_text(text);
}
Label::~Label() = default;

Image::Image(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "img", false) {
  set_src(src);
}
Image::~Image() = default;

Svg::Svg(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "svg", false) {
  set_src(src);
}
Svg::~Svg() = default;

TextInput::TextInput(ResourceId id, Element* parent, bool text_visible)
    : Element(id, parent, ui::events_mask(EventType::Focus, EventType::Text, EventType::Enable), "input", false) {
  if (!text_visible) set_attribute("type", "password");
  set_min_width(60);
  set_border_color(ThemeColor::TextA50);
  set_border_width(theme_border_width);
  // Border and padding together come to 8, whatever border width the theme has.
  set_padding(8.0f - theme_border_width);
  set_border_radius(theme_border_radius_small);
  // Enable events later switch this off and on again, so that a disabled field cannot be focused.
  set_focusable(true);
  set_nav_auto(NavDirection::Up);
  set_nav_auto(NavDirection::Down);
  set_tab_index_auto();
  focus_style.set_border_color(ThemeColor::Primary);
  add_style(&focus_style, "focus");
  // A field that takes no typing looks it, as a disabled button does.
  disabled_style.set_opacity(0.5f);
  disabled_style.set_border_color(ThemeColor::TextA20);
  disabled_style.set_cursor(Cursor::None);
  add_style(&disabled_style, "disabled");
}
TextInput::~TextInput() = default;

void TextInput::process_event(const Event& event) {
  if (event.type == EventType::Focus) {
    bool active = std::get<EventFocus>(event.data).active;
    // The owner hears of gaining and of losing focus, before the style changes.
    if (focus_callback) focus_callback(active);
    set_style_enabled("focus", active);
  } else if (event.type == EventType::Enable) {
    const bool active = std::get<EventEnable>(event.data).active;
    set_style_enabled("disabled", !active);
    set_focusable(active);
  } else if (event.type == EventType::Text) {
    // Text that arrives while the field is disabled is ignored: the stored text stays and no
    // callback runs.
    if (!is_enabled()) return;
    text = std::get<EventText>(event.data).text;
    for (const auto& callback : text_changed_callbacks) callback(text);
  }
}

// For changes made by the program: it updates the stored text and the shown value, and calls none
// of the text_changed callbacks itself.
void TextInput::set_text(std::string_view new_text) {
  text = std::string(new_text);
  set_attribute("value", text);
}

void TextInput::add_text_changed_callback(std::function<void(const std::string&)> callback) {
  text_changed_callbacks.push_back(std::move(callback));
}
void TextInput::set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }

Button::Button(ResourceId id, Element* parent, std::string_view text, ButtonStyle style, int button_size)
    : Element(id, parent, kButtonEvents, "button", false), button_style(style), size(button_size) {
  enable_focus();
  set_display(Display::Flex);
  set_position(Position::Relative);
  set_flex_direction(FlexDirection::Row);
  set_align_items(AlignItems::Center);
  set_justify_content(JustifyContent::Center);
  // Sizes 32 and 48 get the narrow side padding; any other size gets 24.
  const float padding = (size == 32 || size == 48) ? 12.0f : 24.0f;
  set_padding_right(padding - 2 * theme_border_width);
  set_padding_left(padding - 2 * theme_border_width);
  set_width_auto();
  // The upper and lower border are taken off, so that height and borders together come to size.
  // Minimum and maximum are set to the same value to keep a flex parent from stretching or
  // squeezing the button.
  const float height = float(size) - 2 * theme_border_width;
  set_height(height);
  set_min_height(height);
  set_max_height(height);
  set_border_width(theme_border_width);
  set_border_radius(theme_border_radius_medium);
  ContextId context = get_current_context();
  FocusBorder* ring = context.make<FocusBorder>(this, true);
  // The ring lies 4 border widths outside the button, so its radius grows by that much to keep the
  // corners parallel.
  ring->set_border_radius(4 * theme_border_width + theme_border_radius_medium);
  LabelStyle label_style = size == 32 ? LabelStyle::Small : size == 48 ? LabelStyle::Normal : LabelStyle::Large;
  label = context.make<Label>(this, text, label_style);
  set_cursor(Cursor::Pointer);
  set_color(ThemeColor::Text);
  set_tab_index_auto();
  states.hover.set_color(ThemeColor::Text);
  states.focus.set_color(ThemeColor::Text);
  states.disabled.set_color(ThemeColor::TextDim, 128);
  states.hover_disabled.set_color(ThemeColor::Text, 128);
  states.register_on(*this);
  // Comes last because it fills in the border and background colours, both of the button and of
  // the state styles; the lines above set only the text colours.
  set_style(style);
}
Button::~Button() = default;

// The style is remembered even if the table has no row for it; the colours then stay unchanged.
void Button::set_style(ButtonStyle style) {
  button_style = style;
  recolour(*this, states, style, true);
}

void Button::process_event(const Event& event) { button_event(*this, event, pressed_callbacks); }

void Button::set_text(std::string_view text) { label->set_text(text); }

void Button::add_pressed_callback(std::function<void()> callback) { pressed_callbacks.push_back(std::move(callback)); }

// Sets what does not depend on the button style. The transparent border lasts only until recolour
// paints one, so in IconButton it must run before set_style.
void ButtonStateStyles::apply_round_look(Element& button, float across) {
  button.set_border_width(theme_border_width);
  button.set_border_radius(across / 2);
  button.set_border_color(ThemeColor::Transparent);
  button.set_cursor(Cursor::Pointer);
  button.set_color(ThemeColor::TextDim);
  button.set_tab_index_auto();
  button.set_opacity(1);
  hover.set_color(ThemeColor::Text);
  focus.set_color(ThemeColor::Text);
  disabled.set_color(ThemeColor::TextDim);
  disabled.set_cursor(Cursor::None);
  disabled.set_opacity(0.5f);
  hover_disabled.set_color(ThemeColor::TextDim);
}

IconButton::IconButton(ResourceId id, Element* parent, std::string_view icon_src, ButtonStyle style, int button_size)
    : Element(id, parent, kButtonEvents, "button", false), button_style(style), size(button_size) {
  enable_focus();
  set_display(Display::Flex);
  set_position(Position::Relative);
  set_align_items(AlignItems::Center);
  set_justify_content(JustifyContent::Center);
  // Width and height are both pinned to this one value, which keeps the button round whatever its
  // parent's layout asks for.
  const float across = float(size) - 2 * theme_border_width;
  set_width(across);
  set_min_width(across);
  set_max_width(across);
  set_height(across);
  set_min_height(across);
  set_max_height(across);
  states.apply_round_look(*this, across);
  // The icon is smaller than its button: 16 in 20, 24 in 32, 40 in 72, and 32 for any other size.
  const float icon_size = size == 20 ? 16.0f : size == 32 ? 24.0f : size == 72 ? 40.0f : 32.0f;
  ContextId context = get_current_context();
  FocusBorder* ring = context.make<FocusBorder>(this, true);
  ring->set_border_radius(4 * theme_border_width + float(size));
  icon = context.make<Svg>(this, icon_src);
  icon->set_width(icon_size);
  icon->set_color(ThemeColor::TextDim);
  states.register_on(*this);
  set_style(style);
}
IconButton::~IconButton() = default;

void IconButton::set_style(ButtonStyle style) {
  button_style = style;
  recolour(*this, states, style, false);
}

// The shared routine runs first, then the icon is coloured by hand, since it has a colour of its
// own set in the constructor. For hover the returned flag is used, not the event's, so the icon of
// a disabled button stays dim.
void IconButton::process_event(const Event& event) {
  bool hover_on = button_event(*this, event, pressed_callbacks);
  switch (event.type) {
    case EventType::Focus:
      icon->set_color(std::get<EventFocus>(event.data).active ? ThemeColor::Text : ThemeColor::TextDim);
      break;
    case EventType::Hover: icon->set_color(hover_on ? ThemeColor::Text : ThemeColor::TextDim); break;
    case EventType::Enable: icon->set_color(ThemeColor::TextDim); break;
    default: break;
  }
}

void IconButton::add_pressed_callback(std::function<void()> callback) {
  pressed_callbacks.push_back(std::move(callback));
}

// A border width of zero or less means the theme's width. The frame is laid over its parent
// without taking part in the layout, and lets the pointer through so that the parent still gets
// hover and clicks.
PseudoBorder::PseudoBorder(ResourceId id, Element* parent, bool inside, float border_width, float spacing)
    : Element(id, parent, 0, "div", false) {
  const float width = border_width > 0 ? border_width : theme_border_width;
  set_border_width(width);
  set_position(Position::Absolute);
  set_pointer_events(PointerEvents::None);
  // A negative inset pushes the frame outwards: width 2 with spacing 4 gives -6, which leaves a
  // gap of 4 between the parent's edge and the frame.
  set_inset(inside ? width : -(width + spacing));
}
PseudoBorder::~PseudoBorder() = default;

FocusBorder::FocusBorder(ResourceId id, Element* parent, bool wide_gap)
    : PseudoBorder(id, parent, false, 2 * theme_border_width,
                   wide_gap ? 4 * theme_border_width : 2 * theme_border_width) {
  // Starts at alpha 0, invisible until the first update that finds the parent focused.
  set_border_color(ThemeColor::PrimaryL, 0);
}
FocusBorder::~FocusBorder() = default;

void FocusBorder::process_event(const Event& event) {
  if (event.type != EventType::Update) return;
  Element* owner = get_parent();
  if (owner && owner->is_style_enabled("focus")) {
    set_border_color(get_pulse_color(750));
  } else {
    set_border_color(ThemeColor::PrimaryL, 0);
  }
  // Asks for the next update even while unfocused, because this polling is the only way the ring
  // notices that focus has come or gone.
  queue_update();
}

Color get_pulse_color(std::uint32_t period_ms) {
  // Under a whole-program test the pulse stands at its start, so that a
  // focused element looks the same in every picture taken of it.
  const std::uint64_t ms =
      platform::test_status::enabled() ? 0 : std::uint64_t(n64os::uptime_ns() / 1'000'000);
  // period_ms must not be zero, as it divides here and in the next step.
  const std::uint32_t phase = std::uint32_t(ms % period_ms);
  // A triangle wave from 1 down to 0 and back: with a period of 750, phase 0 gives 1 (SecondaryL),
  // 375 gives 0 (Secondary), and 562 gives about 0.5.
  const float t = std::fabs(2.0f * float(phase) / float(period_ms) - 1.0f);
  return lerp_color(get_theme_color(ThemeColor::Secondary), get_theme_color(ThemeColor::SecondaryL), t);
}

// Alpha is blended like the colours. t should stay within 0 and 1 so that each result fits a byte;
// fractions are cut off, so halfway between 10 and 15 is 12.
Color lerp_color(const Color& a, const Color& b, float t) {
  auto channel = [t](std::uint8_t x, std::uint8_t y) { return std::uint8_t(std::lerp(float(x), float(y), t)); };
  return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), channel(a.a, b.a)};
}

Container* create_container_element(ContextId context, Element* parent, FlexDirection direction, JustifyContent justify) {
  // The mask of 0 means the container asks for no events.
  return context.make<Container>(parent, direction, justify, 0u);
}

Label* create_label_element(ContextId context, Element* parent, std::string_view text, Typography row) {
  return context.make<Label>(parent, text, row);
}

}  // namespace ui
