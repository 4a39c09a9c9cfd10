/*
 * Answers the game's questions about its options, converted to the units it works in, such as
 * factors instead of percentages. Until a section's options have been added, the getters fall back
 * to fixed values. While a session has shared settings, several answers come from those instead of
 * the local store. The remaining reads go through a LiveSlot, which caches the store's live value
 * and looks it up again when the registry's generation changes. On/off switches are reached by
 * number through a table, and switch_option passes them on as 0 or 1.
 */
#include "zvk/config/getters.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "ui/config/tabs.h"
#include "zvk/config/neighbours.h"
#include "zvk/config/options.h"

namespace zvk::config {
// A row's position is both the index option_enabled takes and the bit it tests in the shared
// flags: unlimited_ammo is at 4, so a session reads bit 4 (0x10). Add rows at the end, because
// moving one changes what the existing numbers mean.
const std::array<SwitchRow, 17> option_switch_table{{
    {"graphics", "no_menu_scanlines"},
    {"unlocks", "all_trials"},
    {"unlocks", "all_characters"},
    {"unlocks", "all_weapons"},
    {"cheats", "unlimited_ammo"},
    {"unlocks", "extra_modes"},
    {"unlocks", "all_skins"},
    {"cheats", "infinite_health"},
    {"cheats", "moon_jump"},
    {"cheats", "rapid_fire"},
    {"cheats", "infinite_time"},
    {"enhancements", "bot_match_medals"},
    {"sound", "custom_music"},
    {"sound", "custom_music_keep_song"},
    {"sound", "randomize_game_music"},
    {"enhancements", "idle_demo"},
    {"cheats", "rapid_fire_semi_auto"},
}};

namespace {
using runtime::config::LiveValue;

// The store keeps every value in its option's kind, so the alternative read
// here always matches the definition.
Config& section(const char* id) { return ui::config::get_config_by_id(id); }

// One option as the game side reads it, every frame and from several
// threads: its store's LiveValue, found on the first read after the option
// exists and kept while the registry lives, so a read is a load and a
// compare rather than a registry search, a lock and a map lookup. Until the
// option exists each read takes the store's locked path, as every read did.
// A line each, so that a read touches one line and no other slot's.
class alignas(64) LiveSlot {
 public:
  constexpr LiveSlot(const char* sec, std::string_view option) : section_(sec), option_(option) {}
  LiveValue get() {
    const std::uint64_t generation = ui::config::registry_generation();
    // The acquire pairs with the release in find(): a thread that sees the current generation also
    // sees the value stored before it, so the value itself can be loaded relaxed.
    if (generation_.load(std::memory_order_acquire) == generation) return value_.load(std::memory_order_relaxed);
    return find(generation);
  }
  // An empty LiveValue sends the read to the store instead. The caller has to pick the read that
  // fits the option's kind, since std::get in locked() throws on a mismatch.
  bool read_bool() {
    const LiveValue v = get();
    return v ? v.flag() : locked<bool>();
  }
  double read_number() {
    const LiveValue v = get();
    return v ? v.number() : locked<double>();
  }
  std::uint32_t read_enum() {
    const LiveValue v = get();
    return v ? v.choice() : locked<std::uint32_t>();
  }

 private:
  // Out of line, so that the read above stays a leaf without a frame.
  [[gnu::noinline, gnu::cold]] LiveValue find(std::uint64_t generation) {
    // The generation was read before this lookup. If the registry changes in between, the older
    // number is cached and the next get() looks up again. An empty result isn't cached, so an
    // option defined later is still found.
    const LiveValue v = section(section_).live_value(option_);
    if (v) {
      value_.store(v, std::memory_order_relaxed);
      // Has to come after the value. Stored first, it would let another thread take a stale or
      // empty value for the current one.
      generation_.store(generation, std::memory_order_release);
    }
    return v;
  }
  template <typename T>
  [[gnu::noinline, gnu::cold]] T locked() {
    return std::get<T>(section(section_).value_of(option_));
  }
  const char* section_;
  // Only a view, so the text has to outlive the slot. String literals do, and the slots inside
  // functions point at strings with static lifetime.
  std::string_view option_;
  std::atomic<std::uint64_t> generation_{0};  // the registry's; 0 is none of them
  std::atomic<LiveValue> value_{};
};

// A LiveSlot holds atomics and can't be copied or moved, so each one is built in place from its
// table row, in table order.
template <std::size_t... I>
std::array<LiveSlot, sizeof...(I)> switch_slots(std::index_sequence<I...>) {
  return {LiveSlot(option_switch_table[I].section, option_switch_table[I].option)...};
}
// The 17 has to follow the size of option_switch_table, because option_enabled checks its index
// against the table and not against this array.
std::array<LiveSlot, 17>& switches() {
  static std::array<LiveSlot, 17> slots = switch_slots(std::make_index_sequence<17>{});
  return slots;
}

// Constant initialization makes these slots usable before any dynamic initializer runs, and spares
// each read the guard check of a static inside a function.
constinit LiveSlot screen_filter_slot{"graphics", "screen_filter"};
constinit LiveSlot screen_filter_menus_only_slot{"graphics", "screen_filter_menus_only"};
constinit LiveSlot bloom_slot{"graphics", "bloom"};
constinit LiveSlot rr_option_slot{"graphics", "rr_option"};
constinit LiveSlot rr_manual_value_slot{"graphics", "rr_manual_value"};
constinit LiveSlot field_of_view_slot{"graphics", "field_of_view"};
constinit LiveSlot weapon_reverb_slot{"sound", "weapon_reverb"};
constinit LiveSlot weapon_reverb_amount_slot{"sound", "weapon_reverb_amount"};
constinit LiveSlot custom_music_volume_slot{"sound", "custom_music_volume"};
constinit LiveSlot weapon_rule_slot{"enhancements", "weapon_rule"};
constinit LiveSlot crosshair_style_slot{"enhancements", "crosshair_style"};
constinit LiveSlot crosshair_color_slot{"enhancements", "crosshair_color"};
constinit LiveSlot crosshair_size_slot{"enhancements", "crosshair_size"};
constinit LiveSlot crosshair_opacity_slot{"enhancements", "crosshair_opacity"};
constinit LiveSlot invert_mouse_y_slot{"general", "invert_mouse_y"};
constinit LiveSlot menu_cursor_slot{"general", "menu_cursor"};
constinit LiveSlot p1_accessory_slot{"general", "p1_accessory"};
constinit LiveSlot other_accessory_slot{"general", "other_accessory"};

// Null means that no shared settings are in force, and the getters then use the local store.
const SharedSettingsWords* shared() { return session().active_settings(); }
}  // namespace

bool option_enabled(int index) {
  if (!extra_tabs_added || index < 0 || index >= static_cast<int>(option_switch_table.size())) return false;
  // Index 0 isn't taken from the flags: with shared settings it counts as on, whatever its bit or
  // the local option says. The shift binds tighter than the &, so the others test the single bit
  // at their index.
  if (const SharedSettingsWords* s = shared()) return index == 0 || (s->flags >> index & 1u) != 0;
  return switches()[static_cast<std::size_t>(index)].read_bool();
}

std::uint32_t screen_filter() { return graphics_options_added ? screen_filter_slot.read_enum() : 0; }
bool screen_filter_menus_only() {
  return graphics_options_added && screen_filter_menus_only_slot.read_bool();
}
std::uint32_t bloom() { return graphics_options_added ? bloom_slot.read_enum() : 0; }

// With rr_option at 2 the manual value decides: 60 counts as high and 59 doesn't. At 1 the answer
// is true, and at other values false. Deterministic time rules out a high rate before the options
// are read.
bool high_frame_rate() {
  if (!graphics_options_added || game().deterministic_time_enabled()) return false;
  const std::uint32_t rr = rr_option_slot.read_enum();
  if (rr == 2) return rr_manual_value_slot.read_number() >= 60.0;
  return rr == 1;
}

float field_of_view() {
  if (!graphics_options_added) return 90.0f;
  if (const SharedSettingsWords* s = shared()) return s->field_of_view;
  return static_cast<float>(field_of_view_slot.read_number());
}

bool weapon_reverb_enabled() {
  if (!extra_tabs_added || shared()) return false;
  return weapon_reverb_slot.read_bool();
}

// A stored 50 becomes 0.5. The early return has the same conditions as weapon_reverb_enabled, so
// the amount is 0 whenever those conditions turn the effect off.
float weapon_reverb_amount() {
  if (!extra_tabs_added || shared()) return 0.0f;
  return static_cast<float>(weapon_reverb_amount_slot.read_number() / 100.0);
}

float custom_music_volume() {
  if (!extra_tabs_added) return 0.6f;
  return static_cast<float>(custom_music_volume_slot.read_number() / 100.0);
}

std::uint32_t weapon_rule() {
  if (const SharedSettingsWords* s = shared()) return s->weapon_rule;
  return extra_tabs_added ? weapon_rule_slot.read_enum() : 0;
}

void crosshair_settings(CrosshairSettings& out) {
  if (!extra_tabs_added) {
    out = CrosshairSettings{};
    return;
  }
  // In a session every player sees the game's own crosshair.
  out.style = shared() ? 0 : crosshair_style_slot.read_enum();
  // Shared settings override only the style. Color, size and opacity remain the player's own, with
  // a size of 150 becoming 1.5.
  out.color = crosshair_color_slot.read_enum();
  out.size = static_cast<float>(crosshair_size_slot.read_number() / 100.0);
  out.opacity = static_cast<float>(crosshair_opacity_slot.read_number() / 100.0);
}

bool invert_mouse_y() { return general_options_added && invert_mouse_y_slot.read_bool(); }

double mouse_sensitivity() {
  static LiveSlot slot{"general", "mouse_sensitivity"};
  if (!general_options_added) return 50.0;
  // Calls get() rather than read_number(), which would go on to ask the store for an option that
  // may not exist.
  const LiveValue v = slot.get();
  return v ? v.number() : 50.0;  // the general section may be made without it
}

float stick_sensitivity() {
  if (!general_options_added) return 1.0f;
  // Made on the first call, after the flag check, because stick_sensitivity_id is a std::string
  // from another source file and may not be built yet during static initialization.
  static LiveSlot slot{"general", stick_sensitivity_id};
  double x = slot.read_number();
  // Holds the value to the option's range: 400 becomes 300 and returns 3.0. A NaN fails both
  // comparisons, and std::max then gives its first argument, 50.
  x = x > 300 ? 300 : std::max(50.0, x);
  return static_cast<float>(x) / 100.0f;
}

bool look_spring_override(unsigned player) {
  if (player > 3) return false;
  // One bit per player, counted from 0: a look_spring of 5 (binary 0101) is on for players 0 and
  // 2.
  if (const SharedSettingsWords* s = shared()) return (s->look_spring >> player & 1u) != 0;
  if (!general_options_added) return false;
  // Has to be static and come before the slots, which hold only views of these strings.
  static const std::array<std::string, 4> ids{look_spring_option_id(0), look_spring_option_id(1),
                                              look_spring_option_id(2), look_spring_option_id(3)};
  static std::array<LiveSlot, 4> slots{LiveSlot{"general", ids[0]}, LiveSlot{"general", ids[1]},
                                       LiveSlot{"general", ids[2]}, LiveSlot{"general", ids[3]}};
  return slots[player].read_bool();
}

bool menu_cursor_enabled() { return !general_options_added || menu_cursor_slot.read_bool(); }

// The results are the numbers in accessory_choices. Port 0 has an option of its own and the other
// ports share one. In a session the local choice is ignored: a port with a session pak gets 0
// (Controller Pak) and one without gets 2 (None).
std::uint32_t accessory(unsigned port) {
  if (session().is_active()) return session().has_session_pak(static_cast<int>(port)) ? 0 : 2;
  if (!general_options_added) return 2;
  return (port == 0 ? p1_accessory_slot : other_accessory_slot).read_enum();
}

// This is the stored setting. Between changing it and restarting, it differs from the mode the
// game is running in.
bool local_multiplayer() {
  static LiveSlot slot{"general", local_multiplayer_id};
  return general_options_added && slot.read_bool();
}
}  // namespace zvk::config

namespace zvk::hooks {
std::int32_t switch_option(std::int32_t index) { return zvk::config::option_enabled(index) ? 1 : 0; }
}  // namespace zvk::hooks
