/*
 * Draws an on/off switch whose knob slides between two rest positions, plus a variant with an icon
 * at each end. The track, inner border and knob each register their own styles under the same
 * state names, so every state change is passed to all three together. A click flips the state,
 * runs the callbacks and starts the slide, which Update events then carry forward, each queuing
 * the next until the knob arrives. Changes from code take the same path but jump to the end
 * position and notify nobody.
 */
#include "ui/toggle.h"

#include <cmath>

#include "n64os/timers.h"
#include "ui/ui_context.h"

namespace ui {
namespace {
// Sizes in dp. The two left values are the knob's left edge in each state, and left_checked must
// stay track_width - knob - margin, so that the gap is equal at both ends: 144 - 56 - 8 = 80 and
// 64 - 24 - 6 = 34.
struct SizeSet {
  float track_width, track_height, knob, margin, left_unchecked, left_checked;
};
constexpr SizeSet kLarge{144, 72, 56, 8, 8, 80};
constexpr SizeSet kSmall{64, 36, 24, 6, 6, 34};
const SizeSet& size_set(bool large) { return large ? kLarge : kSmall; }

// dp per second; linear, so a long pause between frames lands on the target.
constexpr float kKnobSpeed = 740.0f;
}  // namespace

Toggle::Toggle(ResourceId id, Element* parent, int large_size)
    : Element(id, parent, ui::events_mask(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable),
              "button", false),
      large(large_size) {
  // Six groups (track, inner border and knob, each off and on) times four kinds (Base, Hover,
  // Focus, Disabled) make 24. All must exist before register_state_styles hands out their
  // addresses.
  for (int i = 0; i < 24; ++i) state_styles.emplace_back(no_resource);
  const SizeSet& s = size_set(is_large());
  enable_focus();
  set_position(Position::Relative);
  set_width(s.track_width);
  set_height(s.track_height);
  set_border_radius(s.track_height / 2);
  set_opacity(0.9f);
  set_cursor(Cursor::Pointer);
  set_background_color(ThemeColor::Transparent);
  register_state_styles(*this, TrackOff);

  ContextId context = get_current_context();
  focus_border = context.make<FocusBorder>(this, false);
  focus_border->set_border_radius((s.track_height + 8 * theme_border_width) / 2);

  inner_border = context.make<PseudoBorder>(this, true, 0.0f, 0.0f);
  // Keeps the curves concentric with the track's: at the large size the focus border has radius 36
  // plus four border widths, this one 36 minus one.
  inner_border->set_border_radius((s.track_height - 2 * theme_border_width) / 2);
  register_state_styles(*inner_border, InnerOff);

  knob = context.make_div(this);
  knob->set_position(Position::Absolute);
  knob->set_top(50, Unit::Percent);
  knob->set_translate(0, -50, Unit::Percent);
  knob->set_width(s.knob);
  knob->set_height(s.knob);
  knob->set_border_radius(s.knob / 2);
  register_state_styles(*knob, KnobOff);

  apply_colors(false);
  apply_colors(true);
  // Forced, because an unchanged value would return early and leave the knob without a left
  // position.
  set_checked_internal(false, false, true, false);
}
Toggle::~Toggle() = default;

// Later registrations win where several apply, so the checked group comes last.
void Toggle::register_state_styles(Element& element, int off_group) {
  // Relies on the order of the groups: each on group lies three places after its off group.
  const int on_group = off_group + 3;
  element.add_style(&state_style(off_group, Hover), "hover");
  element.add_style(&state_style(off_group, Focus), "focus");
  element.add_style(&state_style(off_group, Disabled), "disabled");
  element.add_style(&state_style(on_group, Base), "checked");
  // The plain checked style above outranks the off group's hover, focus and disabled styles, so
  // the checked state needs its own version of each.
  element.add_style(&state_style(on_group, Hover), {"checked", "hover"});
  element.add_style(&state_style(on_group, Focus), {"checked", "focus"});
  element.add_style(&state_style(on_group, Disabled), {"checked", "disabled"});
}

ToggleColors Toggle::unchecked_colors() {
  return {ThemeColor::BW50, ThemeColor::WhiteA5, ThemeColor::TextDim, ThemeColor::TextDim};
}
ToggleColors Toggle::checked_colors() {
  return {ThemeColor::Primary, ThemeColor::PrimaryA30, ThemeColor::Primary, ThemeColor::PrimaryD};
}

void Toggle::apply_colors(bool for_checked) {
  const ToggleColors c = for_checked ? checked_colors() : unchecked_colors();
  const int track = for_checked ? TrackOn : TrackOff;
  const int inner = for_checked ? InnerOn : InnerOff;
  const int knob_group = for_checked ? KnobOn : KnobOff;

  // The off colours go into the element's own style, which applies when no state is on; the on
  // colours go into the Base style tied to "checked".
  Style& track_base = for_checked ? state_style(track, Base) : static_cast<Style&>(*this);
  track_base.set_border_color(c.border);
  for (Kind k : {Hover, Focus}) {
    state_style(track, k).set_border_color(c.border);
    state_style(track, k).set_background_color(c.highlight);
  }
  state_style(track, Disabled).set_border_color(c.border, 128);

  Style& inner_base = for_checked ? state_style(inner, Base) : static_cast<Style&>(*inner_border);
  inner_base.set_border_color(c.border);
  state_style(inner, Hover).set_border_color(c.border);
  state_style(inner, Focus).set_border_color(c.border);
  state_style(inner, Disabled).set_border_color(c.border, 128);

  Style& knob_base = for_checked ? state_style(knob_group, Base) : static_cast<Style&>(*knob);
  knob_base.set_background_color(c.knob);
  state_style(knob_group, Disabled).set_background_color(c.knob_disabled, 128);

  // A recoloured state style that is on now shows at once.
  apply_styles();
  inner_border->apply_styles();
  knob->apply_styles();
}

float Toggle::knob_target(bool checked_state) const {
  const SizeSet& s = size_set(is_large());
  return checked_state ? s.left_checked : s.left_unchecked;
}

void Toggle::set_checked(bool value) { set_checked_internal(value, false, false, false); }

// Returns early on an unchanged value unless forced, so callbacks run only for a real change or a
// forced call that notifies. Without animation the knob jumps to its target, and an Update still
// pending from an earlier slide finds it there and stops.
void Toggle::set_checked_internal(bool value, bool animate, bool force, bool notify) {
  if (value == checked && !force) return;
  checked = value;
  if (animate) {
    // Starts the clock at the click; otherwise the first step would count all the time since the
    // last update and could finish the slide at once.
    last_update_time = n64os::uptime_ns();
    queue_update();
  } else {
    knob_left = knob_target(checked);
  }
  knob->set_left(knob_left);
  // Callbacks already see the new state, but the checked styles are switched after them. The
  // member is read afresh for each call, so if one callback changes the state, later ones receive
  // the newer value.
  if (notify)
    for (const auto& callback : checked_callbacks) callback(checked);
  set_state_on_parts("checked", checked);
}

void Toggle::set_state_on_parts(std::string_view state, bool on) {
  set_style_enabled(state, on);
  inner_border->set_style_enabled(state, on);
  knob->set_style_enabled(state, on);
}

void Toggle::add_checked_callback(std::function<void(bool)> callback) {
  checked_callbacks.push_back(std::move(callback));
}

void Toggle::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Click:
      if (is_enabled()) set_checked_internal(!checked, true, false, true);
      break;
    case EventType::Focus:
      set_state_on_parts("focus", std::get<EventFocus>(event.data).active);
      queue_update();
      break;
    case EventType::Hover: set_state_on_parts("hover", std::get<EventHover>(event.data).active && is_enabled()); break;
    case EventType::Enable: {
      bool active = std::get<EventEnable>(event.data).active;
      set_state_on_parts("disabled", !active);
      set_cursor(active ? Cursor::Pointer : Cursor::None);
      set_focusable(active);
      break;
    }
    case EventType::Update: {
      const std::int64_t now = n64os::uptime_ns();
      // A negative span would make limit negative and turn the clamp below round, pushing the knob
      // by a wrong amount.
      const float dt = std::fmax(0.0f, float(double(now - last_update_time) / 1e9));
      last_update_time = now;
      const float target = knob_target(checked);
      const float limit = kKnobSpeed * dt;
      // Moves at most limit towards the target, in either direction. After 16 ms limit is 11.84,
      // so a large knob leaving 8 for 80 reaches 19.84.
      knob_left += std::fmax(-limit, std::fmin(limit, target - knob_left));
      if (std::fabs(target - knob_left) < 0.0001f) {
        knob_left = target;
        knob->set_left(knob_left);
      } else {
        knob->set_left(knob_left);
        queue_update();
      }
      break;
    }
    default: break;
  }
}

IconToggle::IconToggle(ResourceId id, Element* parent, std::string_view unchecked_src, std::string_view checked_src,
                       int large_size)
    : Toggle(id, parent, large_size) {
  // While the Toggle constructor ran, its own unchecked_colors was used, so the off colours are
  // set again here. The checked colours are shared and need no second pass.
  apply_colors(false);
  const SizeSet& s = size_set(is_large());
  // This size and the offset of two margins centre each icon on the knob's rest position. At the
  // large size the left icon spans 16 to 56 and the knob 8 to 64, both centred on 36.
  const float across = s.knob - 2 * s.margin;
  ContextId context = get_current_context();
  auto place = [&](std::string_view src, bool at_right) {
    Svg* icon = context.make<Svg>(this, src);
    icon->set_position(Position::Absolute);
    icon->set_width(across);
    icon->set_height(across);
    icon->set_top(50, Unit::Percent);
    icon->set_translate(0, -50, Unit::Percent);
    if (at_right) icon->set_right(2 * s.margin);
    else icon->set_left(2 * s.margin);
    icon->set_image_color(ThemeColor::White);
    // Lets a click on an icon reach the toggle beneath it.
    icon->set_pointer_events(PointerEvents::None);
    return icon;
  };
  unchecked_icon = place(unchecked_src, false);
  checked_icon = place(checked_src, true);
  // The base constructor's call could not reach the override below, so this forced one sets the
  // first icon opacities. It must follow the creation of both icons.
  set_checked_internal(false, false, true, false);
}
IconToggle::~IconToggle() = default;

ToggleColors IconToggle::unchecked_colors() {
  return {ThemeColor::Secondary, ThemeColor::SecondaryA30, ThemeColor::Secondary, ThemeColor::SecondaryD};
}

void IconToggle::set_checked_internal(bool value, bool animate, bool force, bool notify) {
  // Compared before the base call, which overwrites the state.
  const bool changed = value != is_checked();
  Toggle::set_checked_internal(value, animate, force, notify);
  if (!force && !changed) return;
  unchecked_icon->set_opacity(is_checked() ? 0.5f : 1.0f);
  checked_icon->set_opacity(is_checked() ? 1.0f : 0.5f);
}

}  // namespace ui
