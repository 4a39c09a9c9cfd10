/*
 * Builds, bounds, publishes and describes the settings record that a session's machines share.
 * pack_settings reads the local options, host_settings adds what the host's session knows, and
 * clamp_received forces a record's values into range. apply_settings then mixes in the machine's
 * own bit 0 and publishes the result through ActiveSettings, where options_port() lets the option
 * getters find it. Readers take no lock, so a published record must never be changed in place.
 */
#include "zvk/netplay/settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "n64os/renderer.h"
#include "ui/config/tabs.h"
#include "zvk/config/getters.h"
#include "zvk/config/options.h"
#include "zvk/netplay/session.h"

namespace zvk::netplay {
namespace {
// Bits that travel from the host: the unlocks and cheats every machine must
// agree on. Bit 0 (menu scanlines) is each machine's own; the music and
// medal switches stay local too.
constexpr std::uint32_t kSharedBits = 0x1C7FE;  // bits 1-10, 14-16
// Cleared by both host_settings and clamp_received, whatever the local option says.
constexpr std::uint32_t kExtraModes = 1u << 5;
// Bits 1, 2, 3 and 6.
constexpr std::uint32_t kUnlockAll = 0x4E;  // all levels, characters, weapons and skins
// Must name the same bits as kSharedBits: one missing here is never packed, and one missing there
// is dropped by apply_settings.
constexpr std::array<int, 13> kPackedSwitches{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15, 16};

// Indexed by weapon_rule. Entry 0 means no restriction, and the array's size is the limit that
// clamp_received checks against.
constexpr std::array<const char*, 6> kWeaponRules{"All", "Hammers", "Bullet", "Energy", "Explosive", "Scorpion"};

struct Label {
  int bit;
  const char* text;
};
// The order here is the order of the lines in settings_text, not the order of the bits.
constexpr std::array<Label, 13> kSummary{{{1, "All Levels"},
                                          {2, "All Characters"},
                                          {3, "All Weapons"},
                                          {5, "Extra Modes"},
                                          {6, "All Skins"},
                                          {4, "Unlimited Ammo"},
                                          {7, "Infinite Health"},
                                          {8, "Moon Jump"},
                                          {9, "Rapid Fire"},
                                          {16, "Semi-Auto"},
                                          {10, "Infinite Time"},
                                          {14, "All Music"},
                                          {15, "Demo"}}};

config::SharedSettingsWords words_of(const SharedSettings& r) {
  return {r.shared_flags, r.weapon_rule, r.look_spring_bits, r.field_of_view};
}

bool widescreen_option() {
  // Before the graphics options are added, the answer is false and the config isn't queried.
  if (!config::graphics_options_added) return false;
  return std::get<std::uint32_t>(ui::config::get_config_by_id("graphics").value_of("ar_option")) == 1;
}

class OptionsPort final : public config::SessionPort {
 public:
  const config::SharedSettingsWords* active_settings() override {
    return default_session().active.option_words();
  }
  bool is_active() override { return netplay::is_active(); }
  // Sessions hand the Controller Pak layer four empty images, so no port
  // ever gets a session pak.
  bool has_session_pak(int) override { return false; }
};
}  // namespace

// Null until the first publish. The acquire load pairs with the release store in publish, so a
// reader that sees the pointer also sees the whole entry behind it.
const SharedSettings* ActiveSettings::record() const {
  const Entry* e = current_.load(std::memory_order_acquire);
  return e ? &e->record : nullptr;
}

const config::SharedSettingsWords* ActiveSettings::option_words() const {
  const Entry* e = current_.load(std::memory_order_acquire);
  return e ? &e->words : nullptr;
}

void ActiveSettings::publish(const SharedSettings& record) {
  // Serializes writers only; readers go through current_.
  std::lock_guard lock(mutex_);
  // A deque never moves what it holds, so earlier records stay where their
  // readers found them.
  entries_.push_back({record, words_of(record)});
  // Must come after the push, or a reader could follow the pointer to an unfinished entry.
  current_.store(&entries_.back(), std::memory_order_release);
}

void pack_settings(SharedSettings& out) {
  // The flags below are ORed in, so they must start from zero.
  out = SharedSettings{};
  for (int n : kPackedSwitches) out.shared_flags |= (config::option_enabled(n) ? 1u : 0u) << n;
  out.weapon_rule = config::weapon_rule();
  out.field_of_view = config::field_of_view();
  out.widescreen = widescreen_option() ? 1 : 0;
  for (unsigned n = 0; n < 4; ++n) out.look_spring_bits |= (config::look_spring_override(n) ? 1u : 0u) << n;
  out.load_profiles = 0;
}

SharedSettings host_settings(const Session& s) {
  SharedSettings r;
  pack_settings(r);
  return host_settings(s, r);
}

SharedSettings host_settings(const Session& s, SharedSettings r) {
  r.load_profiles = 0;
  if (s.unlock_all) r.shared_flags |= kUnlockAll;
  r.shared_flags &= ~kExtraModes;
  // Replaces the packed bits, which describe this machine's four controllers, with one bit per
  // player: the host's first controller, then each seated joiner's own choice. Host and seat 2 on
  // gives binary 101, or 5.
  r.look_spring_bits = config::look_spring_override(0) ? 1 : 0;
  for (std::size_t j = 1; j < 4; ++j) {
    if (s.peers[j].in_use && s.peers[j].look_spring) r.look_spring_bits |= 1u << j;
  }
  return r;
}

SharedSettings clamp_received(SharedSettings r) {
  r.shared_flags &= ~kExtraModes;
  if (r.weapon_rule >= kWeaponRules.size()) r.weapon_rule = 0;
  // Must run before the clamp, which would let a NaN through. Infinity also becomes 90, while a
  // finite 200 is clamped to 120.
  if (!std::isfinite(r.field_of_view)) r.field_of_view = 90.0f;
  r.field_of_view = std::clamp(r.field_of_view, 60.0f, 120.0f);
  r.load_profiles = r.load_profiles != 0 ? 1 : 0;
  return r;
}

void apply_settings(Session& s, const SharedSettings& record) {
  SharedSettings r = record;
  // Takes only shared bits from the record and bit 0 from this machine. With the local option off,
  // 0x20003 becomes 0x2: bit 17 isn't shared and bit 0 isn't the host's to set.
  r.shared_flags = (record.shared_flags & kSharedBits) | (config::option_enabled(0) ? 1u : 0u);
  s.active.publish(r);
  n64os::renderer::set_aspect_ratio_override(r.widescreen != 0 ? 1 : 0);
}
void apply_settings(const SharedSettings& record) { apply_settings(default_session(), record); }

const SharedSettings* active_settings(const Session& s) { return s.active.record(); }
const SharedSettings* active_settings() { return active_settings(default_session()); }

std::string settings_text(const SharedSettings& r) {
  std::string text;
  for (const Label& l : kSummary) {
    if (r.shared_flags >> l.bit & 1u) text += std::string(l.text) + "\n";
  }
  // Rule 0 gets no line, and the upper bound keeps the array index valid for a record that wasn't
  // clamped.
  if (r.weapon_rule >= 1 && r.weapon_rule < kWeaponRules.size())
    text += std::string("Loadout Restrictions: ") + kWeaponRules[r.weapon_rule] + "\n";
  text += r.widescreen != 0 ? "Aspect Ratio: Widescreen\n" : "Aspect Ratio: Original (4:3)\n";
  if (r.load_profiles != 0) text += "Load Profiles: On\n";
  if (r.field_of_view != 90.0f) {
    // The integer part of the value plus a half: whole degrees, rounded.
    // Printed from a double, so no value of the float can overflow a cast.
    char degrees[64];
    // 74.5 becomes 75 and 74.4 becomes 74. Even the largest float, at 39 digits, fits the buffer.
    std::snprintf(degrees, sizeof degrees, "%.0f", std::trunc(double(r.field_of_view) + 0.5));
    text += std::string("Field of View: ") + degrees + "\n";
  }
  return text;
}

config::SessionPort& options_port() {
  static OptionsPort port;
  return port;
}
}  // namespace zvk::netplay
