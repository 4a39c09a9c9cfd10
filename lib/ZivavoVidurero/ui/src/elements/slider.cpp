#include "ui/slider.h"

#include <cmath>
#include <cstdio>

#include "platform/time.h"
#include "ui/ui_context.h"

namespace ui {
namespace {
constexpr std::uint32_t kClickableEvents = events_mask(EventType::Hover, EventType::Enable, EventType::MouseButton);
constexpr std::uint32_t kSliderEvents = events_mask(EventType::Focus, EventType::Enable, EventType::Update,
                                                    EventType::Navigate, EventType::MouseButton);
// A second press within this time and distance (pointer units) is a double click.
constexpr double kDoubleClickSeconds = 0.5;
constexpr float kDoubleClickDistance = 6.0f;

bool primary_press(const Event& event) {
  const auto& press = std::get<EventMouseButton>(event.data);
  return press.button == 0 && press.pressed;
}
}  // namespace

Clickable::Clickable(ResourceId id, Element* parent, bool draggable)
    : Element(id, parent, draggable ? kClickableEvents | events_mask_bit(EventType::Drag) : kClickableEvents, "div",
              false) {
  set_cursor(Cursor::Pointer);
  if (draggable) set_drag(Drag::Drag);
}
Clickable::~Clickable() = default;

void Clickable::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.data).active && is_enabled()); break;
    case EventType::Enable: {
      bool active = std::get<EventEnable>(event.data).active;
      set_style_enabled("disabled", !active);
      set_cursor(active ? Cursor::Pointer : Cursor::None);
      set_focusable(active);
      break;
    }
    case EventType::Drag: {
      if (!is_enabled()) break;
      const auto& drag = std::get<EventDrag>(event.data);
      for (const auto& callback : dragged_callbacks) callback(drag.x, drag.y, drag.phase);
      break;
    }
    case EventType::MouseButton: {
      if (!is_enabled() || !primary_press(event)) break;
      const auto& press = std::get<EventMouseButton>(event.data);
      for (const auto& callback : pressed_callbacks) callback(press.x, press.y);
      break;
    }
    default: break;
  }
}

void Clickable::add_pressed_callback(std::function<void(float, float)> callback) {
  pressed_callbacks.push_back(std::move(callback));
}
void Clickable::add_dragged_callback(std::function<void(float, float, DragPhase)> callback) {
  dragged_callbacks.push_back(std::move(callback));
}

Slider::Slider(ResourceId id, Element* parent, SliderType slider_type)
    : Element(id, parent, kSliderEvents, "div", false), type(slider_type) {
  set_cursor(Cursor::Pointer);
  set_display(Display::Flex);
  set_flex_direction(FlexDirection::Row);
  set_text_align(TextAlign::Left);
  set_min_width(120);
  enable_focus();
  // Left and right change the value instead of moving the focus.
  set_nav_none(NavDirection::Left);
  set_nav_none(NavDirection::Right);

  ContextId context = get_current_context();
  value_label = context.make<Label>(this, "0", LabelStyle::Normal);
  value_label->set_margin_right(20);
  value_label->set_min_width(60);
  value_label->set_max_width(60);

  auto move = [this](float x, float) { move_to_pointer(x); };
  auto drag = [this](float x, float, DragPhase) { move_to_pointer(x); };
  track = context.make<Clickable>(this, true);
  track->set_flex(1, 0);
  // The track takes what the value label leaves: sized by its content, the
  // bar's 100 % would claim the slider's whole width and run past its end.
  track->set_flex_basis(0, Unit::Dp);
  track->add_pressed_callback(move);
  track->add_dragged_callback(drag);

  bar = context.make<Clickable>(track, true);
  bar->set_width(100, Unit::Percent);
  bar->set_height(2);
  // Below 540 rows 2 dp is under a pixel, which covers no pixel's centre in
  // some places: the line would vanish there.
  bar->set_min_height(1, Unit::Px);
  bar->set_margin_top(8);
  bar->set_background_color(ThemeColor::WhiteA20);
  bar->add_pressed_callback(move);
  bar->add_dragged_callback(drag);

  handle = context.make<Clickable>(bar, true);
  handle->set_position(Position::Relative);
  handle->set_width(16);
  handle->set_height(16);
  handle->set_margin_top(-7);
  handle->set_margin_right(-8);
  handle->set_margin_left(-8);
  handle->set_background_color(ThemeColor::TextDim);
  handle->set_border_radius(theme_border_radius_small);
  handle->set_cursor(Cursor::Pointer);
  // The press also reaches the bar and the track on its way up; they move the value.
  handle->add_pressed_callback([this](float, float) { focus(); });
  handle->add_dragged_callback(drag);

  set_value_internal(value, true, false);
}
Slider::~Slider() = default;

void Slider::move_to_pointer(float x) {
  // A track not laid out yet has no width: the pointer then reads as the left end.
  const float width = track->get_client_width();
  double t = width > 0 ? double(x - track->get_absolute_left()) / double(width) : 0.0;
  if (!(t >= 0)) t = 0;  // also NaN
  if (t > 1) t = 1;
  set_value_internal(min_value + (max_value - min_value) * t, false, true);
  focus();
}

void Slider::set_value(double new_value) { set_value_internal(new_value, false, false); }

void Slider::set_value_internal(double v, bool force, bool notify) {
  if (std::isnan(v)) return;
  // Multiples of the step count from zero, not from the minimum. The double
  // round gives the same nearest whole number, halves away from zero, as a
  // 32-bit one would, without overflowing on large quotients.
  if (step_value != 0 && std::isfinite(step_value)) v = std::round(v / step_value) * step_value;
  // Snapping may step past either end (1..10 in steps of 4 gives 12).
  v = std::fmin(std::fmax(v, min_value), max_value);
  if (v == value && !force) return;
  value = v;
  redraw();
  if (notify)
    for (const auto& callback : value_changed_callbacks) callback(v);
}

void Slider::redraw() {
  const double range = max_value - min_value;
  // A range of zero width (or a reversed one) has no place but the left end.
  double p = range > 0 ? (value - min_value) / range : 0.0;
  float left = p > 1 ? 100.0f : p < 0 || std::isnan(p) ? 0.0f : float(p * 100.0);
  handle->set_left(left, Unit::Percent);
  update_value_text();
}

void Slider::set_min_value(double v) {
  min_value = v;
  redraw();
}
void Slider::set_max_value(double v) {
  max_value = v;
  redraw();
}
void Slider::set_step_value(double v) {
  step_value = v;
  redraw();
}
void Slider::set_precision(int v) {
  precision = v;
  redraw();
}

void Slider::update_value_text() {
  char text[32];
  // Truncation toward zero, kept inside int so that the conversion is defined.
  auto whole = [](double v) { return int(std::fmax(std::fmin(std::trunc(v), 2147483647.0), -2147483648.0)); };
  switch (type) {
    case SliderType::Double: std::snprintf(text, sizeof text, "%.*f", precision, value); break;
    case SliderType::Percent: std::snprintf(text, sizeof text, "%d%%", whole(value)); break;
    default: std::snprintf(text, sizeof text, "%d", whole(value)); break;
  }
  value_label->set_text(text);
}

void Slider::add_value_changed_callback(std::function<void(double)> callback) {
  value_changed_callbacks.push_back(std::move(callback));
}
void Slider::set_focus_callback(std::function<void(bool)> callback) { focus_callback = std::move(callback); }
void Slider::set_double_click_callback(std::function<void()> callback) { double_click_callback = std::move(callback); }

ElementValue Slider::get_input_value() { return value; }

void Slider::set_input_value(const ElementValue& input) {
  if (const auto* u = std::get_if<std::uint32_t>(&input)) set_value(double(*u));
  else if (const auto* f = std::get_if<float>(&input)) set_value(double(*f));
  else if (const auto* d = std::get_if<double>(&input)) set_value(*d);
}

void Slider::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Focus: {
      bool active = std::get<EventFocus>(event.data).active;
      handle->set_style_enabled("focus", active);
      if (active) queue_update();
      if (focus_callback) focus_callback(active);
      break;
    }
    case EventType::Enable: {
      bool active = std::get<EventEnable>(event.data).active;
      set_cursor(active ? Cursor::Pointer : Cursor::None);
      set_focusable(active);
      handle->set_background_color(active ? ThemeColor::TextDim : ThemeColor::BW25);
      break;
    }
    case EventType::Update:
      if (!is_enabled()) {
        handle->set_background_color(ThemeColor::BW25);
      } else if (handle->is_style_enabled("focus")) {
        handle->set_background_color(get_pulse_color(750));
        queue_update();
      } else {
        handle->set_background_color(ThemeColor::TextDim);
      }
      break;
    case EventType::Navigate: {
      NavDirection direction = std::get<EventNavigate>(event.data).direction;
      double candidate;
      if (direction == NavDirection::Right) candidate = value + step_value;
      else if (direction == NavDirection::Left) candidate = value - step_value;
      else break;
      candidate = candidate > max_value ? max_value : std::fmax(min_value, candidate);
      if (candidate != value) set_value_internal(candidate, false, true);
      break;
    }
    case EventType::MouseButton: {
      if (!is_enabled() || !primary_press(event)) break;
      const auto& press = std::get<EventMouseButton>(event.data);
      const double now = double(platform::time::monotonic_ns()) / 1e9;
      if (last_press_time >= 0 && now - last_press_time < kDoubleClickSeconds &&
          std::fabs(press.x - last_press_x) < kDoubleClickDistance &&
          std::fabs(press.y - last_press_y) < kDoubleClickDistance) {
        last_press_time = -1;
        last_press_x = press.x;
        last_press_y = press.y;
        if (double_click_callback) double_click_callback();
      } else {
        last_press_time = now;
        last_press_x = press.x;
        last_press_y = press.y;
      }
      break;
    }
    default: break;
  }
}

}  // namespace ui
