#include "ui/binding_button.h"

#include <RmlUi/Core.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "controls/game_input.h"
#include "n64os/timers.h"
#include "ui/ui_context.h"
#include "ui/ui_state.h"

namespace ui {
namespace {
// One UTF-8 character: a lead byte and its continuation bytes only.
bool one_character(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 1; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return false;
  return true;
}
}  // namespace

namespace {
void centre(Style& s) {
  s.set_position(Position::Absolute);
  s.set_top(50, Unit::Percent);
  s.set_left(50, Unit::Percent);
  s.set_translate(-50, -50, Unit::Percent);
}
}  // namespace

float record_dot_scale(std::int64_t uptime_ms) {
  return float(1.0 - 0.15 + 0.075 * std::sin(2 * 3.14159 * double(uptime_ms) / 1500.0));
}

BindingButton::BindingButton(ResourceId id, Element* parent, std::string text)
    : Element(id, parent, ui::events_mask(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable),
              "button", false) {
  enable_focus();
  set_display(Display::Flex);
  set_position(Position::Relative);
  set_flex_with_basis(1, 1, 100, Unit::Percent);
  set_align_items(AlignItems::Center);
  set_justify_content(JustifyContent::Center);
  set_width(100, Unit::Percent);
  set_height(56 - 2 * theme_border_width);
  set_padding(8);
  set_border_width(theme_border_width);
  set_border_radius(theme_border_radius_small);
  set_border_color(ThemeColor::ElevatedSoft);
  set_background_color(ThemeColor::ElevatedSoft);
  set_color(ThemeColor::TextDim);
  set_cursor(Cursor::Pointer);

  hover_style.set_border_color(ThemeColor::ElevatedBorder);
  hover_style.set_background_color(ThemeColor::Elevated);
  hover_style.set_color(ThemeColor::Text);
  focus_style.set_border_color(ThemeColor::ElevatedBorderHard);
  focus_style.set_background_color(ThemeColor::Elevated);
  focus_style.set_color(ThemeColor::TextActive);
  disabled_style.set_color(ThemeColor::TextDim);
  disabled_style.set_opacity(0.5f);
  disabled_style.set_cursor(Cursor::None);
  add_style(&hover_style, "hover");
  add_style(&focus_style, "focus");
  add_style(&disabled_style, "disabled");

  ContextId context = get_current_context();
  glyph = context.make_element(this, "div", 0, true);
  centre(*glyph);
  glyph->set_font_family("promptfont");
  glyph->set_font_size(32);
  glyph->set_font_style(FontStyle::Normal);
  glyph->set_font_weight(400);
  glyph->set_line_height(32);
  glyph->set_white_space(WhiteSpace::NoWrap);
  glyph->set_opacity(1);

  unknown_icon = context.make<Svg>(this, "icons/Question.svg");
  centre(*unknown_icon);
  unknown_icon->set_width(32);
  unknown_icon->set_height(32);

  set_binding(std::move(text));

  record_indicator = context.make_div(this);
  record_indicator->set_display(Display::Flex);
  record_indicator->set_position(Position::Absolute);
  record_indicator->set_top(0);
  record_indicator->set_left(0);
  record_indicator->set_right(0);
  record_indicator->set_bottom(0);
  record_indicator->set_align_items(AlignItems::Center);
  record_indicator->set_justify_content(JustifyContent::Center);
  record_indicator->set_opacity(0);
  record_dot = context.make_div(record_indicator);
  record_dot->set_width(24);
  record_dot->set_height(24);
  record_dot->set_border_radius(12);
  record_dot->set_background_color(ThemeColor::Danger);
  record_ring_holder = context.make_div(record_indicator);
  centre(*record_ring_holder);
  record_ring_holder->set_width(36);
  record_ring_holder->set_height(36);
  record_ring = context.make<Svg>(record_ring_holder, "icons/RecordBorder.svg");
  record_ring->set_width(36);
  record_ring->set_height(36);
  record_ring->set_image_color(ThemeColor::Danger);
}
BindingButton::~BindingButton() = default;

void BindingButton::set_binding(std::string text) {
  binding = std::move(text);
  if (binding == "UNKNOWN") {
    glyph->set_text("");
    glyph->set_display(Display::None);
    unknown_icon->set_display(Display::Block);
  } else {
    // A key the prompt font has no cap for is named in words, smaller, in
    // the text font: a key cap for every key, never the unknown icon. A
    // single character (Ö, ß, a dead key's ´) is what the key itself
    // prints, drawn at a cap's size so that an accent is more than a dot.
    const bool cap = controls::drawn_in_prompt_font(binding);
    const bool character = one_character(binding);
    const std::string text_font = get_primary_font_family();
    glyph->set_font_family(cap || text_font.empty() ? std::string("promptfont") : text_font);
    set_glyph_size(cap || character ? 32 : 22);
    show_glyph_text(binding);
    glyph->set_display(Display::Block);
    unknown_icon->set_display(Display::None);
    if (glyph_widened) glyph->set_width_auto();
    glyph_widened = false;
    // A long name (Zenkaku/Hankaku) is fitted to the cap once it is laid out.
    fit_pending = !cap && !character;
    if (fit_pending) queue_update();
  }
}

void BindingButton::set_glyph_size(float size) {
  glyph_size = size;
  glyph->set_font_size(size);
  glyph->set_line_height(size);
}

void BindingButton::show_glyph_text(std::string text) {
  glyph_text = std::move(text);
  glyph->set_text(glyph_text);
}

// The name shrinks to what the cap holds, no smaller than still reads;
// past that it is cut, its end shown as an ellipsis. Each read of a box
// lays the page out again, so the steps stop as soon as the name fits.
void BindingButton::fit_glyph() {
  Rml::Element* shown = glyph->get_base();
  // Its text arrives with the context's pass after the one that set it.
  if (shown->GetInnerRML() != escape_text(glyph_text)) {
    queue_update();
    return;
  }
  const float room = get_base()->GetBox().GetSize(Rml::BoxArea::Content).x;
  if (room <= 0) {
    queue_update();
    return;
  }
  fit_pending = false;
  constexpr float kSmallest = 14;
  // What the text takes, also where it runs out of the box it was given.
  auto width = [&] { return std::max(shown->GetBox().GetSize(Rml::BoxArea::Border).x, shown->GetScrollWidth()); };
  for (int step = 0; step < 4 && width() > room && glyph_size > kSmallest; ++step)
    set_glyph_size(std::max(kSmallest, std::floor(glyph_size * room / width())));
  if (width() > room) cut_glyph(room, width);
  // Centred by half its box: the box is as wide as its name, which the
  // half of the cap left of the centre would otherwise narrow.
  const float ratio = shown->GetDensityIndependentPixelRatio();
  if (shown->GetScrollWidth() > shown->GetBox().GetSize(Rml::BoxArea::Border).x + 0.5f && ratio > 0) {
    glyph->set_width(std::ceil(shown->GetScrollWidth()) / ratio);
    glyph_widened = true;
  }
}

void BindingButton::cut_glyph(float room, const std::function<float()>& width) {
  Rml::Element* shown = glyph->get_base();
  // Cut at whole characters: the longest start that fits with its ellipsis.
  std::vector<std::size_t> ends;
  for (std::size_t i = 1; i < binding.size(); ++i)
    if ((static_cast<unsigned char>(binding[i]) & 0xC0) != 0x80) ends.push_back(i);
  std::size_t low = 0, high = ends.size();
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    show_glyph_text(binding.substr(0, ends[mid - 1]) + "\u2026");
    shown->SetInnerRML(escape_text(glyph_text));
    if (width() <= room) low = mid;
    else high = mid - 1;
  }
  show_glyph_text(low == 0 ? std::string("\u2026") : binding.substr(0, ends[low - 1]) + "\u2026");
  shown->SetInnerRML(escape_text(glyph_text));
}

void BindingButton::set_recording(bool on) {
  recording = on;
  glyph->set_opacity(on ? 0.0f : 1.0f);
  unknown_icon->set_opacity(on ? 0.0f : 1.0f);
  record_indicator->set_opacity(on ? 1.0f : 0.0f);
  if (on) queue_update();
}

void BindingButton::add_pressed_callback(std::function<void()> callback) {
  pressed_callbacks.push_back(std::move(callback));
}

void BindingButton::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Click:
      if (!is_enabled()) break;
      for (const auto& callback : pressed_callbacks) callback();
      set_recording(!recording);
      break;
    case EventType::Focus: {
      bool active = std::get<EventFocus>(event.data).active;
      set_style_enabled("focus", active);
      if (active) queue_update();
      break;
    }
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.data).active && is_enabled()); break;
    case EventType::Enable: {
      bool active = std::get<EventEnable>(event.data).active;
      set_style_enabled("disabled", !active);
      set_cursor(active ? Cursor::Pointer : Cursor::None);
      set_focusable(active);
      break;
    }
    case EventType::Update:
      if (fit_pending && !binding.empty()) fit_glyph();
      if (recording) {
        queue_update();
        float s = record_dot_scale(n64os::uptime_ns() / 1'000'000);
        record_dot->set_scale(s, s);
      }
      if (is_style_enabled("focus")) {
        Color c = get_pulse_color(750);
        focus_style.set_color(c);
        focus_style.set_border_color(c);
        apply_styles();
        queue_update();
      }
      break;
    default: break;
  }
}

}  // namespace ui
