// The weapon rule: one weapon class per match. The rule is captured when a
// match starts and holds until the game returns to its menus; every frame it
// rewrites the players' loadouts and current weapons, and the game asks it
// about weapon choices, minimum ammunition and pickups.
#include <atomic>

#include "game_words.h"
#include "zvk/config/getters.h"
#include "zvk/game/hooks.h"

namespace zvk::game {
namespace {
// Rules by the weapon_rule option's values.
enum Rule : std::int32_t { kAll = 0, kHammers = 1, kBullet = 2, kEnergy = 3, kExplosive = 4, kScorpion = 5 };
constexpr std::int32_t kLastRule = kScorpion;
constexpr std::uint32_t kLastRuledWeapon = 15;  // 16-21 and above are left alone
constexpr int kLoadoutEntries = 22;
constexpr int kSlots = 8;
constexpr std::uint8_t kNoSlot = 0xFF;
constexpr std::uint32_t kPickupKindFirst = 3012, kPickupKindLast = 3017;
constexpr std::uint32_t kMaxPickups = 4096;

struct RuleRow {
  std::uint32_t weapon;      // what a disallowed weapon becomes; also a combatant's weapon
  std::int32_t ammo_type;    // 0 bullet, 1 energy, 2 explosive; -1 none
  std::uint32_t pickup_kind; // the pair (kind, kind + 1); 0 none
  std::int16_t minimum_ammo; // of ammo_type; 0 none
};
// Rule 1 hands out a hammer by the record's flags instead (see replacement).
constexpr RuleRow kRules[kLastRule + 1] = {
    {0, -1, 0, 0}, {0, -1, 0, 0}, {3, 0, 3014, 0}, {2, 1, 3012, 100}, {10, 2, 3016, 10}, {11, 2, 3016, 10},
};

bool allowed(std::int32_t rule, std::uint32_t weapon) {
  switch (rule) {
    case kAll: return true;
    case kHammers: return false;
    case kBullet: return weapon >= 3 && weapon <= 6;
    case kEnergy: return weapon <= 2 || (weapon >= 7 && weapon <= 9) || weapon >= 13;
    case kExplosive: return weapon >= 10 && weapon <= 12;
    case kScorpion: return weapon == 11;
    default: return false;
  }
}

struct WeaponRule {
  bool match_started = false;
  std::int32_t captured = 0;
  std::int32_t active = 0;  // 0: none this frame
  std::atomic<bool> in_effect{false};
  std::uint32_t last_pickup_list = 0;
};
WeaponRule& weapon_rule() {
  static WeaponRule w;
  return w;
}

bool rule_blocked(const std::uint8_t* rdram) { return runtime::load_u8(rdram, kRuleBlocked) != 0; }

std::uint32_t replacement(const std::uint8_t* rdram, std::int32_t rule, std::uint32_t record) {
  if (rule != kHammers) return kRules[rule].weapon;
  if (runtime::load_u8(rdram, record + record::kWeapon16Flag) != 0) return 16;
  if (runtime::load_u8(rdram, record + record::kWeapon17Flag) != 0) return 17;
  return 0;
}

// A further combatant (records 4-7) without a weapon gets the rule's own one
// while it has ammunition of the rule's type.
bool combatant_gets_weapon(const std::uint8_t* rdram, std::int32_t rule, std::uint32_t record) {
  if (rule < kBullet) return false;
  const std::uint32_t d = record - runtime::load_u32(rdram, kPlayerBase);
  if (d % kRecordStride != 0 || d / kRecordStride < 4 || d / kRecordStride >= kRecordCount) return false;
  const std::uint32_t ammo = record + record::kAmmo + 2 * static_cast<std::uint32_t>(kRules[rule].ammo_type);
  return load_s16(rdram, ammo) > 0;
}

void rewrite_pickups(std::uint8_t* rdram, std::int32_t rule) {
  WeaponRule& w = weapon_rule();
  const std::uint32_t list = runtime::load_u32(rdram, kPickupList);
  if (!valid_pointer(list) || list == w.last_pickup_list) return;
  const std::uint32_t count = runtime::load_u32(rdram, list + 4);
  if (count < 1 || count > kMaxPickups) return;
  const std::uint32_t kind = kRules[rule].pickup_kind;
  bool has_even = false, has_odd = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t k = runtime::load_u16(rdram, list + 8 + 2 * i);
    has_even |= k == kind;
    has_odd |= k == kind + 1;
  }
  w.last_pickup_list = list;
  if (!has_even && !has_odd) return;
  // Every ammunition pickup becomes the rule's kind, keeping the pair member
  // the level placed where it can.
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t a = list + 8 + 2 * i;
    const std::uint32_t k = runtime::load_u16(rdram, a);
    if (k < kPickupKindFirst || k > kPickupKindLast) continue;
    const bool even = (k - kPickupKindFirst) % 2 == 0;
    const std::uint32_t to = even ? (has_even ? kind : kind + 1) : (has_odd ? kind + 1 : kind);
    runtime::store_u16(rdram, a, static_cast<std::uint16_t>(to));
  }
}

void rewrite_loadout(std::uint8_t* rdram, std::int32_t rule, std::uint32_t record) {
  auto flag_at = [&](int j) { return record + record::kLoadout + 2 * static_cast<std::uint32_t>(j); };
  bool taken[kSlots] = {};
  bool claimed[kLoadoutEntries] = {};
  auto claim = [&](int j) {
    const std::uint8_t slot = runtime::load_u8(rdram, flag_at(j) + 1);
    const bool ruled = j >= 1 && j <= static_cast<int>(kLastRuledWeapon);
    if (runtime::load_u8(rdram, flag_at(j)) == 0 || slot >= kSlots || taken[slot]) return;
    if (ruled && !allowed(rule, static_cast<std::uint32_t>(j))) return;
    taken[slot] = true;
    claimed[j] = true;
  };
  // The special weapons keep their slots first.
  for (int j = 18; j < kLoadoutEntries; ++j) claim(j);
  for (int j = 0; j < 18; ++j) claim(j);
  for (int j = 1; j <= static_cast<int>(kLastRuledWeapon); ++j) {
    if (claimed[j]) continue;
    int slot = -1;
    if (allowed(rule, static_cast<std::uint32_t>(j)))
      for (int s = 0; s < kSlots && slot < 0; ++s)
        if (!taken[s]) slot = s;
    if (slot >= 0) taken[slot] = true;
    runtime::store_u8(rdram, flag_at(j), slot >= 0 ? 1 : 0);
    runtime::store_u8(rdram, flag_at(j) + 1, slot >= 0 ? static_cast<std::uint8_t>(slot) : kNoSlot);
  }
}

void rewrite_current_weapon(std::uint8_t* rdram, std::int32_t rule, std::uint32_t record) {
  const std::uint32_t at = record + record::kWeapon;
  const std::uint32_t weapon = runtime::load_u16(rdram, at);
  if (weapon > kLastRuledWeapon) return;
  if (weapon == 0) {
    if (combatant_gets_weapon(rdram, rule, record))
      runtime::store_u16(rdram, at, static_cast<std::uint16_t>(kRules[rule].weapon));
  } else if (!allowed(rule, weapon)) {
    runtime::store_u16(rdram, at, static_cast<std::uint16_t>(replacement(rdram, rule, record)));
  }
}
}  // namespace

void reset_weapon_rule() {
  WeaponRule& w = weapon_rule();
  w.match_started = false;
  w.captured = w.active = 0;
  w.in_effect.store(false);
  w.last_pickup_list = 0;
}
}  // namespace zvk::game

namespace zvk::hooks {
using namespace zvk::game;

void apply_weapon_rule(std::uint8_t* rdram, bool in_match) {
  WeaponRule& w = weapon_rule();
  const std::uint32_t mode = game_mode(rdram);
  const bool out_of_match = mode < 5 || mode == kTrialMenuMode;
  if (out_of_match) {
    w.last_pickup_list = 0;
    w.match_started = false;
  } else if (!w.match_started) {
    // A host's settings word can carry any value; one beyond the table is
    // no rule rather than a read past it.
    const std::uint32_t rule = zvk::config::weapon_rule();
    w.captured = rule <= static_cast<std::uint32_t>(kLastRule) ? static_cast<std::int32_t>(rule) : kAll;
    w.match_started = true;
  }
  const bool blocked = rule_blocked(rdram);
  if (!blocked && w.captured >= kBullet && !out_of_match) rewrite_pickups(rdram, w.captured);
  w.in_effect.store(!blocked && w.match_started);
  w.active = w.match_started && !blocked && in_match ? w.captured : kAll;
  if (w.active == kAll) return;
  for (int i = 0; i < kRecordCount; ++i) {
    const std::uint32_t record = player_record(rdram, i);
    if (!player_in_list(rdram, record) || runtime::load_u32(rdram, record + record::kInPlay) == 0) continue;
    if (i < 4) rewrite_loadout(rdram, w.active, record);
    rewrite_current_weapon(rdram, w.active, record);
  }
}

bool weapon_rule_in_effect() { return weapon_rule().in_effect.load(); }

std::uint32_t rule_weapon_choice(std::uint8_t* rdram, std::uint32_t record, std::uint32_t weapon) {
  const std::int32_t rule = weapon_rule().active;
  if (rule == kAll || weapon > kLastRuledWeapon) return weapon;
  std::uint32_t choice = weapon;
  if (weapon == 0) {
    if (!combatant_gets_weapon(rdram, rule, record)) return 0;
    choice = kRules[rule].weapon;
  } else if (allowed(rule, weapon)) {
    return weapon;
  } else {
    choice = replacement(rdram, rule, record);
  }
  runtime::store_u16(rdram, record + record::kWeapon, static_cast<std::uint16_t>(choice));
  return choice;
}

void rule_minimum_ammo(std::uint8_t* rdram, std::uint32_t record) {
  const WeaponRule& w = weapon_rule();
  if (!w.match_started || rule_blocked(rdram) || !valid_pointer(record)) return;
  const RuleRow& row = kRules[w.captured];
  if (row.minimum_ammo == 0) return;
  const std::uint32_t at = record + record::kAmmo + 2 * static_cast<std::uint32_t>(row.ammo_type);
  if (load_s16(rdram, at) < row.minimum_ammo) runtime::store_u16(rdram, at, static_cast<std::uint16_t>(row.minimum_ammo));
}

std::int32_t rule_allows_pickup(std::int32_t ammo_type) {
  const std::int32_t rule = weapon_rule().active;
  if (rule == kAll) return 1;
  return rule <= kLastRule && kRules[rule].ammo_type >= 0 && kRules[rule].ammo_type == ammo_type ? 1 : 0;
}
}  // namespace zvk::hooks
