/*
 * Shows one player's card in either of two forms. The small one, for assigning devices, has an
 * icon that tells whether the slot is filled, next in line or waiting; the large one adds a
 * profile choice and an edit button, which report through callbacks with the player's index.
 * Assignments are read from the controls code and not kept here, apart from what is needed to
 * notice a change. The small card's motion is computed from clocks, so update_assignment_state()
 * has to be called again and again for it to move.
 */
#include "ui/player_card.h"

#include <charconv>
#include <string>

#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "n64os/timers.h"
#include "ui/ui_context.h"

namespace ui {
namespace {
constexpr int kControllerKind = 0;
constexpr int kKeyboardKind = 1;
constexpr int kStateHidden = 0, kStateKeyboard = 1, kStateController = 2, kStateWaiting = 3, kStateNext = 4;

// Lists the profile in use first, then the default, then the others for that device. Any device
// kind other than a controller gets the keyboard profiles. Each value is the profile index as
// decimal text, which the card's change callback parses back.
std::vector<SelectOption> profile_choices(int player) {
  const bool controller = controls::player_device_kind(player, false) == kControllerKind;
  std::vector<SelectOption> choices;
  // A profile index below 0 means none (the store is not loaded yet): it is
  // left out rather than shown under a name that does not exist.
  auto add = [&](int profile) {
    if (profile >= 0) choices.push_back({controls::profile_name(profile), std::to_string(profile), 2});
  };
  // A controller's profile belongs to the controller in the player's slot, a keyboard's to the
  // player, hence the two lookups.
  add(controller ? controls::controller_profile(controls::player_slot(player, false).controller)
                 : controls::player_keyboard_profile(player));
  add(controller ? controls::default_controller_profile() : controls::default_keyboard_profile());
  for (int profile : controls::profiles_for_device(controller ? kControllerKind : kKeyboardKind)) add(profile);
  return choices;
}
}  // namespace

PlayerCard::PlayerCard(ResourceId id, Element* parent, int player, bool assignment)
    : Element(id, parent, events_mask_bit(EventType::Focus), "div", false),
      player_index(player),
      assignment_mode(assignment) {
  const float card = assignment_mode ? 128 : 256;
  const float icon = assignment_mode ? 64 : 128;
  // Players count from 0 inside and from 1 on screen: index 0 reads "Player 1", or "P1" on the
  // small card.
  const std::string number = std::to_string(player_index + 1);
  set_display(Display::Flex);
  set_flex_direction(FlexDirection::Column);
  set_align_items(AlignItems::FlexStart);
  set_justify_content(JustifyContent::FlexStart);
  set_width(card);
  set_height_auto();
  set_gap(8);

  ContextId context = get_current_context();
  if (!assignment_mode) {
    set_as_navigation_container(NavigationType::GridVertical);
    set_padding_top(64);
    set_padding_bottom(64);
    context.make<Label>(this, "Player " + number, LabelStyle::Normal);
  }

  body = context.make_div(this);
  body->set_display(Display::Flex);
  body->set_position(Position::Relative);
  body->set_flex_direction(FlexDirection::Column);
  body->set_align_items(AlignItems::Center);
  body->set_justify_content(JustifyContent::Center);
  body->set_width(card);
  body->set_height(card);
  body->set_border_color(ThemeColor::BorderSoft);
  body->set_border_width(theme_border_width);
  body->set_border_radius(theme_border_radius_small);
  body->set_background_color(ThemeColor::Transparent);

  if (assignment_mode) {
    Label* short_name = context.make<Label>(body, "P" + number, LabelStyle::Small);
    short_name->set_position(Position::Absolute);
    short_name->set_top(8);
    short_name->set_left(8);
    short_name->set_color(ThemeColor::TextDim);
  }

  device_icon = context.make<Svg>(body, "icons/RecordBorder.svg");
  device_icon->set_width(icon);
  device_icon->set_height(icon);
  device_icon->set_color(ThemeColor::TextDim);
  device_icon->set_display(Display::None);
  // The small card ends here, so profile_select and edit_profile_button exist only on the large
  // one and need a check elsewhere. Its icon stays hidden until the first
  // update_assignment_state().
  if (assignment_mode) return;

  update_device_icon();
  context.make<Label>(this, "Profile", LabelStyle::Normal)->set_margin_top(8);
  const int device = controls::player_device_kind(player_index, false) == kControllerKind ? 0 : 1;
  profile_select = context.make<Select>(this, profile_choices(player_index),
                                        std::to_string(controls::player_profile(player_index, device)));
  profile_select->set_width(100, Unit::Percent);
  profile_select->add_change_callback([this](const SelectOption& option, int) {
    int profile = 0;
    const char* first = option.value.data();
    const char* last = first + option.value.size();
    // Parsing stops at the first character that is not a digit, so the end is checked as well:
    // "12" gives 12, while "12a" would stop early and be ignored.
    auto [end, error] = std::from_chars(first, last, profile);
    if (error != std::errc() || end != last) return;  // the card's own values are always decimal
    if (on_profile_changed) on_profile_changed(player_index, profile);
  });
  edit_profile_button = context.make<Button>(this, "Edit Profile", ButtonStyle(1), 48);
  edit_profile_button->set_width(100, Unit::Percent);
  edit_profile_button->add_pressed_callback([this] {
    if (on_edit_profile) on_edit_profile(player_index);
  });
  // Without a device there is no profile to choose or edit, so both controls are disabled.
  const bool assigned = controls::is_player_assigned(player_index, false);
  profile_select->set_enabled(assigned);
  edit_profile_button->set_enabled(assigned);
}
PlayerCard::~PlayerCard() = default;

// During an assignment the small card reads the pending slots, otherwise the settled ones. An
// empty slot hides the icon on the large card, while the small card keeps one visible to mark the
// slot as next or waiting.
void PlayerCard::update_device_icon() {
  const bool pending = assignment_mode && controls::is_assigning_players();
  if (controls::is_player_assigned(player_index, pending)) {
    const bool controller = controls::player_device_kind(player_index, pending) == kControllerKind;
    icon_state = controller ? kStateController : kStateKeyboard;
    device_icon->set_src(controller ? "icons/Cont.svg" : "icons/Keyboard.svg");
    device_icon->set_display(Display::Block);
  } else if (!assignment_mode) {
    icon_state = kStateHidden;
    device_icon->set_display(Display::None);
  } else {
    const bool next = controls::is_next_pending_slot(player_index);
    icon_state = next ? kStateNext : kStateWaiting;
    device_icon->set_src(next ? "icons/RecordSpinner.svg" : "icons/RecordBorder.svg");
    device_icon->set_display(Display::Block);
  }
}

// The icon comes first, because the rotation below depends on the icon_state it sets. The modal's
// or page's context must be open, as a pill may be created.
void PlayerCard::update_assignment_state() {
  update_device_icon();
  // The angle comes from the uptime alone, so it needs no stored state: 500 ms gives 90 degrees
  // and 2000 ms a full 360.
  const std::int64_t uptime_ms = n64os::uptime_ns() / 1'000'000;
  // Half a turn per second while this is the slot to be filled.
  device_icon->set_rotation(icon_state == kStateNext ? float(double(uptime_ms) * 0.001 * 360 * 0.5) : 0.0f);

  const bool next = controls::is_next_pending_slot(player_index);
  if (next) {
    if (controls::pending_has_keyboard()) add_multiplayer_pill();
    // Scrolls only when the slot becomes the next one; doing so at each call would fight the
    // user's own scrolling.
    if (!was_next_slot) scroll_into_view(true);
  } else if (add_player_pill) {
    body->remove_child(add_player_pill->get_resource_id(), true);
    // The pointer doubles as the sign that a pill exists. Left set, it would refer to a removed
    // element and keep a new pill from being made.
    add_player_pill = nullptr;
  }
  was_next_slot = next;

  const bool pending = assignment_mode && controls::is_assigning_players();
  if (controls::is_player_assigned(player_index, pending)) {
    body->set_background_color(ThemeColor::PrimaryA20);
    // The age goes from nanoseconds to whole milliseconds, then to seconds. At 0.125 s, f is 0.5,
    // the scale 1.075 and the opacity 27 + 200 = 227. At 0.25 s, f reaches 0, which meets the
    // resting scale of 1 and opacity of 200 without a jump.
    const double age = double(controls::pending_slot_age(player_index) / 1'000'000) / 1000.0;
    if (age > 0 && age < 0.25) {
      // A short pop when the slot has just been filled.
      const double f = 1 - 4 * age;
      device_icon->set_scale(float(1 + 0.15 * f), float(1 + 0.15 * f));
      device_icon->set_color(ThemeColor::Text, int(55 * f) + 200);
    } else {
      // Set at each call, since the scale of the pop or of the waiting slot would otherwise
      // remain.
      device_icon->set_scale(1, 1);
      device_icon->set_color(ThemeColor::Text, 200);
    }
  } else if (next) {
    device_icon->set_scale(1.1f, 1.1f);
    body->set_background_color(ThemeColor::PrimaryL, 51);
    device_icon->set_color(ThemeColor::PrimaryL);
  } else {
    device_icon->set_scale(1, 1);
    body->set_background_color(ThemeColor::Transparent);
    device_icon->set_color(ThemeColor::TextDim);
  }
}

void PlayerCard::add_multiplayer_pill() {
  // The caller asks at each update while the slot is next, so an existing pill is kept.
  if (add_player_pill) return;
  add_player_pill = get_current_context().make<PillButton>(body, "", "icons/PlusKeyboard.svg", ButtonStyle(2), 32);
  add_player_pill->add_pressed_callback([] { controls::add_pending_keyboard(); });
  add_player_pill->set_position(Position::Absolute);
  add_player_pill->set_right(4);
  add_player_pill->set_bottom(4);
}

void PlayerCard::process_event(const Event& event) {
  switch (event.type) {
    case EventType::Update:
      if (!focus_edit_profile_pending) break;
      focus_edit_profile_pending = false;
      if (edit_profile_button) {
        // Set before focus() so that the Focus event it causes finds it; that one scroll then
        // passes false, and later ones pass true again.
        instant_scroll_pending = true;
        edit_profile_button->focus();
      }
      break;
    case EventType::Focus:
      // The small card is scrolled by update_assignment_state() instead, and losing the focus
      // scrolls nothing.
      if (assignment_mode || !std::get<EventFocus>(event.data).active) break;
      scroll_into_view(!instant_scroll_pending);
      instant_scroll_pending = false;
      break;
    default: break;
  }
}

}  // namespace ui
