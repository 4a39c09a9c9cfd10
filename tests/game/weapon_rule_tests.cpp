/*
 * Runs the weapon rule against player records, loadouts and pickup lists built in emulated memory.
 * A rule is captured by the first match frame after a menu frame. Match frames then rewrite held
 * weapons, loadouts and pickup lists, while the hooks answer single questions about a weapon
 * choice, a pickup or ammunition. Records that the capturing frame should change must therefore be
 * written before start_match. The last test covers the player list walk, which needs no rule.
 */
#include <gtest/gtest.h>

#include "game_world.h"

using game_world::GameWorld;
using game_world::kMatchMode;

namespace {
// While this byte is set, a captured rule has no effect.
constexpr std::uint32_t kRuleBlocked = 0x80140215u;
constexpr std::uint32_t kPickupListWord = 0x80119E5Cu;
enum Ammo { kBullet = 0, kEnergy = 1, kExplosive = 2 };

class WeaponRule : public ::testing::Test {
 protected:
  GameWorld w;
  kit::PlayerRecords players{w.memory};

  void SetUp() override { players.link({0, 1, 2, 3, 4, 5, 6, 7}); }
  // A match under the rule: the first match frame captures it.
  void start_match(std::uint32_t rule) {
    GameWorld::set("enhancements", "weapon_rule", rule);
    // The menu frame ends any match still running. Without it a second start_match in the same
    // test would keep the rule captured first.
    w.frame(0);
    w.frame(kMatchMode);
  }
  std::uint32_t choice(int player, std::uint32_t weapon) {
    return zvk::hooks::rule_weapon_choice(w.rdram(), players[player], weapon);
  }
  // Builds a list as the game keeps it: the count at +4, then 16-bit kinds from +8, with the
  // list's address in the pickup word.
  void pickups(std::uint32_t list, std::vector<std::uint16_t> kinds) {
    w.memory.set_u32(kPickupListWord, list);
    w.memory.set_u32(list + 4, static_cast<std::uint32_t>(kinds.size()));
    for (std::size_t i = 0; i < kinds.size(); ++i) w.memory.set_u16(list + 8 + 2 * static_cast<std::uint32_t>(i), kinds[i]);
  }
  std::vector<std::uint16_t> kinds(std::uint32_t list, std::size_t n) const {
    std::vector<std::uint16_t> out;
    for (std::uint32_t i = 0; i < n; ++i) out.push_back(w.memory.u16(list + 8 + 2 * i));
    return out;
  }
};
}  // namespace

TEST_F(WeaponRule, EnergyRuleAnswersAllowedWeaponsAndReplacesOthers) {
  start_match(3);
  players.weapon(0, 13);
  EXPECT_EQ(choice(0, 7), 7u);
  EXPECT_EQ(players.weapon(0), 13);  // an allowed weapon is not stored
  // Weapon 4 is not an energy weapon, so the answer is 2, and the hook also stores it in the
  // record.
  EXPECT_EQ(choice(0, 4), 2u);
  EXPECT_EQ(players.weapon(0), 2);
  EXPECT_EQ(choice(0, 16), 16u);  // the special weapons are the game's
  EXPECT_EQ(choice(0, 40), 40u);
}

TEST_F(WeaponRule, HammersRuleReplacesByTheRecordsFlags) {
  start_match(1);
  struct Case {
    std::uint8_t flag16, flag17;
    std::uint16_t expect;
  } cases[] = {{0, 0, 0}, {1, 0, 16}, {0, 1, 17}, {1, 1, 16}};
  for (const Case& c : cases) {
    // These are the enabled bytes of loadout entries 16 and 17: 0x602 + 2 * 16 = 0x622. Entry 16
    // wins when both are set, and weapon 0 remains when neither is.
    w.memory.set_u8(players[1] + 0x622, c.flag16);
    w.memory.set_u8(players[1] + 0x624, c.flag17);
    // The previous round's frame replaced the weapon, so each round needs a disallowed one again.
    players.weapon(1, 5);
    w.frame(kMatchMode);
    EXPECT_EQ(players.weapon(1), c.expect) << int(c.flag16) << int(c.flag17);
  }
  players.weapon(1, 18);
  w.frame(kMatchMode);
  EXPECT_EQ(players.weapon(1), 18);
}

TEST_F(WeaponRule, LoadoutKeepsClaimedSlotsAndFillsTheRest) {
  // Player 0: the special entry 18 takes slot 0 first, so entry 3 (also
  // slot 0) loses it; entry 7 is not a bullet weapon.
  players.loadout(0, 18, 1, 0).loadout(0, 3, 1, 0).loadout(0, 5, 1, 2).loadout(0, 7, 1, 3);
  players.loadout(0, 0, 1, 1).loadout(0, 16, 0, 0x42);
  // 0xFF in the slot byte means that the entry has no slot.
  for (int j : {1, 2, 4, 6, 8, 9, 10, 11, 12, 13, 14, 15}) players.loadout(0, j, 0, 0xFF);
  // Player 1: the special entries and entry 0 leave three slots for four weapons.
  for (int j = 18; j < 22; ++j) players.loadout(1, j, 1, static_cast<std::uint8_t>(j - 18));
  players.loadout(1, 0, 1, 4);
  for (int j = 1; j <= 15; ++j) players.loadout(1, j, 0, 0xFF);
  start_match(2);

  // Bullet weapons 3 to 6 without a slot take the lowest free ones in order. Player 0 keeps 18, 0
  // and 5 in slots 0, 1 and 2, and dropping 7 frees slot 3, so 3, 4 and 6 get 3, 4 and 5. Player 1
  // has only slots 5 to 7 free; 3, 4 and 5 fill them and 6 is disabled.
  struct Entry {
    int player, entry;
    std::uint8_t enabled, slot;
  } expect[] = {
      {0, 18, 1, 0}, {0, 0, 1, 1},    {0, 5, 1, 2},    {0, 3, 1, 3},    {0, 4, 1, 4},
      {0, 6, 1, 5},  {0, 1, 0, 0xFF}, {0, 7, 0, 0xFF}, {0, 15, 0, 0xFF}, {0, 16, 0, 0x42},
      {1, 3, 1, 5},  {1, 4, 1, 6},    {1, 5, 1, 7},    {1, 6, 0, 0xFF}, {1, 21, 1, 3},
  };
  for (const Entry& e : expect) {
    EXPECT_EQ(players.loadout_enabled(e.player, e.entry), e.enabled) << e.player << ":" << e.entry;
    EXPECT_EQ(players.loadout_slot(e.player, e.entry), e.slot) << e.player << ":" << e.entry;
  }
}

TEST_F(WeaponRule, CombatantsWithoutAWeaponGetTheRulesOne) {
  players.weapon(4, 0).ammo(4, kEnergy, 5);
  // With no energy ammunition the rule's weapon would be useless, so this combatant stays at
  // weapon 0.
  players.weapon(5, 0).ammo(5, kEnergy, 0);
  players.weapon(0, 0).ammo(0, kEnergy, 5);
  start_match(3);
  EXPECT_EQ(players.weapon(4), 2);
  EXPECT_EQ(players.weapon(5), 0);
  EXPECT_EQ(players.weapon(0), 0);  // the players choose their own
  players.weapon(6, 0).ammo(6, kEnergy, 1);
  // The hook gives the weapon at once, with no frame between, and a single round is enough.
  EXPECT_EQ(choice(6, 0), 2u);
  EXPECT_EQ(players.weapon(6), 2);
  EXPECT_EQ(choice(0, 0), 0u);
}

TEST_F(WeaponRule, PickupListsAreRewrittenOncePerList) {
  constexpr std::uint32_t kFirst = 0x80250000u, kSecond = 0x80251000u, kThird = 0x80252000u;
  pickups(kFirst, {3012, 3016, 100});
  start_match(2);  // bullet: kinds 3014 and 3015
  // Neither kind of the pair: left as it is, yet processed.
  EXPECT_EQ(kinds(kFirst, 3), (std::vector<std::uint16_t>{3012, 3016, 100}));
  // Placing 3014 now would turn 3012 and 3016 into it if the list were processed again. Nothing
  // changes, because a list is handled once.
  w.memory.set_u16(kFirst + 8 + 4, 3014);
  w.frame(kMatchMode);
  EXPECT_EQ(kinds(kFirst, 3), (std::vector<std::uint16_t>{3012, 3016, 3014}));
  // Only the odd member placed: every ammunition pickup becomes it.
  pickups(kSecond, {3012, 3015, 3017, 100, 3016});
  w.frame(kMatchMode);
  // 3012, 3016 and 3017 all become 3015, while 100 is no ammunition kind and stays.
  EXPECT_EQ(kinds(kSecond, 5), (std::vector<std::uint16_t>{3015, 3015, 3015, 100, 3015}));
  // Both placed: each keeps its parity.
  pickups(kThird, {3012, 3013, 3014, 3015, 3017});
  w.frame(kMatchMode);
  EXPECT_EQ(kinds(kThird, 5), (std::vector<std::uint16_t>{3014, 3015, 3014, 3015, 3015}));
}

TEST_F(WeaponRule, MinimumAmmunitionAndPickupsFollowTheRule) {
  struct Case {
    std::uint32_t rule;
    std::int16_t energy, explosive;  // before
    std::int16_t energy_after, explosive_after;
    std::int32_t allows[3];  // bullet, energy, explosive pickups
  } cases[] = {
      {0, 5, 3, 5, 3, {1, 1, 1}},      {1, 5, 3, 5, 3, {0, 0, 0}},     {2, 5, 3, 5, 3, {1, 0, 0}},
      {3, 50, 3, 100, 3, {0, 1, 0}},   {3, 150, 3, 150, 3, {0, 1, 0}}, {4, 5, 3, 5, 10, {0, 0, 1}},
      {5, 5, -4, 5, 10, {0, 0, 1}},
  };
  // Rule 3 lifts energy to at least 100 and rules 4 and 5 lift explosive to at least 10, even from
  // -4. Larger amounts are kept, and so is the other type.
  for (const Case& c : cases) {
    start_match(c.rule);
    players.ammo(0, kEnergy, c.energy).ammo(0, kExplosive, c.explosive);
    zvk::hooks::rule_minimum_ammo(w.rdram(), players[0]);
    EXPECT_EQ(players.ammo(0, kEnergy), c.energy_after) << c.rule;
    EXPECT_EQ(players.ammo(0, kExplosive), c.explosive_after) << c.rule;
    for (int t = 0; t < 3; ++t) EXPECT_EQ(zvk::hooks::rule_allows_pickup(t), c.allows[t]) << c.rule << " " << t;
  }
}

TEST_F(WeaponRule, CapturedAtMatchStartAndHeldUntilTheMenus) {
  start_match(3);
  EXPECT_TRUE(zvk::hooks::weapon_rule_in_effect());
  // Changing the setting during a match has no effect: the next choice still follows rule 3.
  GameWorld::set("enhancements", "weapon_rule", std::uint32_t{0});
  w.frame(kMatchMode);
  EXPECT_EQ(choice(0, 4), 2u);
  // The trial menus end the match as the menus do.
  w.frame(8);
  EXPECT_FALSE(zvk::hooks::weapon_rule_in_effect());
  EXPECT_EQ(choice(0, 4), 4u);
  // This new match captures the setting as it now stands, 0, so weapon 4 is left alone.
  w.frame(kMatchMode);
  EXPECT_EQ(choice(0, 4), 4u);
}

TEST_F(WeaponRule, TheGamesBlockByteSuspendsIt) {
  start_match(3);
  // Set after the capture, so this shows a running rule being suspended, not one that never
  // started.
  w.memory.set_u8(kRuleBlocked, 1);
  players.weapon(0, 4).ammo(0, kEnergy, 5);
  w.frame(kMatchMode);
  EXPECT_FALSE(zvk::hooks::weapon_rule_in_effect());
  EXPECT_EQ(players.weapon(0), 4);
  EXPECT_EQ(zvk::hooks::rule_allows_pickup(kBullet), 1);
  zvk::hooks::rule_minimum_ammo(w.rdram(), players[0]);
  // Rule 3 would have raised this 5 to 100.
  EXPECT_EQ(players.ammo(0, kEnergy), 5);
}

TEST_F(WeaponRule, AnOutOfRangeRuleFromTheHostIsNoRule) {
  // A host's settings word can carry any value.
  w.settings.session.settings_applied = true;
  // The rule comes from the session's words here, so the test runs the two frames itself instead
  // of calling start_match, which writes the local setting.
  w.settings.session.words.weapon_rule = 7;
  players.weapon(0, 4);
  w.frame(0);
  w.frame(kMatchMode);
  EXPECT_EQ(players.weapon(0), 4);
  EXPECT_EQ(choice(0, 4), 4u);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(zvk::hooks::rule_allows_pickup(t), 1);
  // Nothing is compared after this call; it only has to return with a rule outside the known
  // range.
  zvk::hooks::rule_minimum_ammo(w.rdram(), players[0]);
}

TEST_F(WeaponRule, ThePlayerListIsWalkedAtMostEightDeep) {
  // Record 7 is the eighth in the list, the deepest the walk goes.
  EXPECT_EQ(zvk::hooks::player_in_list(w.rdram(), players[7]), 1);
  EXPECT_EQ(zvk::hooks::player_in_list(w.rdram(), players[0] + 4), 0);
  // A loop through record 1 never reaches record 2.
  w.memory.set_u32(players[1] + kit::PlayerRecords::kNext, players[0]);
  // The walk goes 0, 1, 0, 1 and gives up after eight steps; without that limit it would never
  // return.
  EXPECT_EQ(zvk::hooks::player_in_list(w.rdram(), players[2]), 0);
  // An unaligned link ends the walk.
  players.link({0, 1});
  w.memory.set_u32(players[0] + kit::PlayerRecords::kNext, players[1] + 2);
  // The address asked for is exactly the one in the link, yet it isn't found: alignment is checked
  // before the comparison.
  EXPECT_EQ(zvk::hooks::player_in_list(w.rdram(), players[1] + 2), 0);
}
