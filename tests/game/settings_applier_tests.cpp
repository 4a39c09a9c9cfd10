#include <gtest/gtest.h>

#include "game_world.h"
#include "zvk/cli/cli.h"

using game_world::GameWorld;
using game_world::kMatchMode;
using game_world::kMenuOpen;
using game_world::kScreenWidth;
using game_world::kUnlockWord;

namespace {
constexpr std::uint32_t kHealth = 0x5E6;
constexpr std::uint32_t kFireState = 0x3F0, kFireState2 = 0x3F2, kAction = 0x62E;
constexpr std::uint16_t kL = 0x20, kZ = 0x2000;

struct ModeCase {
  std::uint32_t mode;
  bool match;
};
class Modes : public ::testing::TestWithParam<ModeCase> {};
}  // namespace

// The cheats act in a match only: every mode that is not one of the menus'.
TEST_P(Modes, CheatsActOnlyInAMatch) {
  GameWorld w;
  GameWorld::set("cheats", "infinite_health", true);
  kit::PlayerRecords players(w.memory);
  players.link({0});
  w.memory.set_u16(players[0] + kHealth, 100);
  w.frame(GetParam().mode);
  EXPECT_EQ(w.memory.u16(players[0] + kHealth), GetParam().match ? 25600 : 100);
}

INSTANTIATE_TEST_SUITE_P(Cases, Modes,
                         ::testing::Values(ModeCase{0, false}, ModeCase{4, false}, ModeCase{8, false},
                                           ModeCase{20, false}, ModeCase{5, true}, ModeCase{7, true},
                                           ModeCase{25, true}, ModeCase{0xFFFFFFFFu, true}));

TEST(Applier, UnlockBitsFollowTheirSwitchesBothWays) {
  GameWorld w;
  // The game had set all_characters itself; other bits are the game's own.
  w.memory.set_u32(kUnlockWord, (1u << 27) | 0x00000401u);
  w.frame(0);
  EXPECT_EQ(w.memory.u32(kUnlockWord), 0x00000401u);
  for (const char* id : {"all_characters", "all_weapons", "extra_modes"}) GameWorld::set("unlocks", id, true);
  GameWorld::set("cheats", "unlimited_ammo", true);
  w.frame(kMatchMode);
  EXPECT_EQ(w.memory.u32(kUnlockWord), 0x00000401u | 1u << 3 | 1u << 27 | 1u << 28 | 1u << 29);
}

TEST(Applier, PerRunSettingsReachTheUnlockWord) {
  GameWorld w;
  const char* argv[] = {"korvane", "--unlimited-ammo", "1", "--all-weapons", "1"};
  std::string error;
  ASSERT_TRUE(zvk::cli::parse(5, argv, error)) << error;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(zvk::cli::apply_settings(error)) << error;
  testing::internal::GetCapturedStderr();
  w.frame(0);
  EXPECT_EQ(w.memory.u32(kUnlockWord), 1u << 3 | 1u << 28);
  GameWorld::set("cheats", "unlimited_ammo", false);
  GameWorld::set("unlocks", "all_weapons", false);
  w.frame(0);
  EXPECT_EQ(w.memory.u32(kUnlockWord), 0u);
}

namespace {
struct ScreenCase {
  const char* name;
  bool menus_only;
  std::uint32_t mode, menu_open, width;
  std::uint32_t filter, bloom;
};
void PrintTo(const ScreenCase& c, std::ostream* os) { *os << c.name; }
class Screen : public ::testing::TestWithParam<ScreenCase> {};
}  // namespace

TEST_P(Screen, FilterAndBloomByWhatIsShown) {
  const ScreenCase& c = GetParam();
  GameWorld w;
  GameWorld::set("graphics", "screen_filter", std::uint32_t{3});
  GameWorld::set("graphics", "screen_filter_menus_only", c.menus_only);
  GameWorld::set("graphics", "bloom", std::uint32_t{2});
  w.memory.set_u32(kMenuOpen, c.menu_open);
  w.memory.set_u32(kScreenWidth, c.width);
  w.frame(c.mode);
  EXPECT_EQ(w.render.screen_filter_mode, c.filter);
  EXPECT_EQ(w.render.bloom_mode, c.bloom);
  EXPECT_EQ(w.render.calls, 2);
  EXPECT_EQ(w.menu_cursor.updates, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Screen,
    ::testing::Values(ScreenCase{"everywhere_in_play", false, kMatchMode, 0, 320, 3, 2},
                      ScreenCase{"menus_only_in_play", true, kMatchMode, 0, 320, 0, 2},
                      ScreenCase{"menus_only_in_a_menu", true, 20, 0, 284, 3, 0},
                      ScreenCase{"in_match_front_end_menu", true, kMatchMode, 1, 284, 3, 0},
                      ScreenCase{"in_match_pause_menu", true, kMatchMode, 1, 320, 0, 0}));

namespace {
class Cheats : public ::testing::Test {
 protected:
  GameWorld w;
  kit::PlayerRecords players{w.memory};
  std::uint16_t buttons[4] = {};

  void SetUp() override {
    players.link({0, 1, 2, 3});
    w.memory.set_u32(game_world::kGameMode, kMatchMode);
  }
  void cheat(std::uint16_t p0_buttons) {
    buttons[0] = p0_buttons;
    zvk::hooks::apply_cheats(w.rdram(), buttons);
  }
};
}  // namespace

TEST_F(Cheats, HealthIsRaisedToAHundredOnly) {
  GameWorld::set("cheats", "infinite_health", true);
  const std::uint16_t before[4] = {25599, 25601, 0, 100};
  for (int i = 0; i < 4; ++i) w.memory.set_u16(players[i] + kHealth, before[i]);
  // Player 2's record holds another index; player 3 is out of play.
  w.memory.set_u32(players[2] + 0x5D4, 1);
  w.memory.set_u32(players[3] + 0x5D0, 0);
  cheat(0);
  EXPECT_EQ(w.memory.u16(players[0] + kHealth), 25600);
  EXPECT_EQ(w.memory.u16(players[1] + kHealth), 25601);
  EXPECT_EQ(w.memory.u16(players[2] + kHealth), 0);
  EXPECT_EQ(w.memory.u16(players[3] + kHealth), 100);
}

TEST_F(Cheats, MoonJumpWhileLIsHeld) {
  GameWorld::set("cheats", "moon_jump", true);
  w.memory.set_f32(players[0] + 0x20, -3.0f);
  cheat(0);
  EXPECT_EQ(w.memory.f32(players[0] + 0x20), -3.0f);
  cheat(kL);
  EXPECT_EQ(w.memory.f32(players[0] + 0x20), 304.0f);
}

TEST_F(Cheats, NothingFollowsAnInvalidPlayerBase) {
  GameWorld::set("cheats", "infinite_health", true);
  w.memory.set_u16(players[0] + kHealth, 100);
  w.memory.set_u32(kit::PlayerRecords::kBaseWord, players[0] + 2);
  cheat(0);
  EXPECT_EQ(w.memory.u16(players[0] + kHealth), 100);
}

namespace {
// One frame of rapid fire: the game's fire state and ammunition as given,
// then the cheat; answers whether the weapon was re-armed.
struct FireFrame {
  std::uint16_t buttons;
  std::uint16_t fire_state;  // 0 idle, 1 and 3 firing
  std::int16_t bullets;
  bool rearmed;
};
struct RapidCase {
  const char* name;
  bool semi_auto;
  std::uint16_t action;
  std::vector<FireFrame> frames;
};
void PrintTo(const RapidCase& c, std::ostream* os) { *os << c.name; }
class RapidFire : public Cheats, public ::testing::WithParamInterface<RapidCase> {};

std::vector<FireFrame> held(int n, std::int16_t bullets = 50) { return std::vector<FireFrame>(n, {kZ, 1, bullets, false}); }
std::vector<FireFrame> operator+(std::vector<FireFrame> a, const std::vector<FireFrame>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
}  // namespace

TEST_P(RapidFire, RearmsTheHeldTrigger) {
  const RapidCase& c = GetParam();
  GameWorld::set("cheats", "rapid_fire", true);
  GameWorld::set("cheats", "rapid_fire_semi_auto", c.semi_auto);
  w.memory.set_u16(players[0] + kAction, c.action);
  int n = 0;
  for (const FireFrame& f : c.frames) {
    w.memory.set_u16(players[0] + kFireState, f.fire_state);
    w.memory.set_u16(players[0] + kFireState2, 7);
    players.ammo(0, 0, f.bullets);
    cheat(f.buttons);
    EXPECT_EQ(w.memory.u16(players[0] + kFireState2) == 2, f.rearmed) << "frame " << n;
    if (f.rearmed) {
      EXPECT_EQ(w.memory.u16(players[0] + kFireState), 2) << "frame " << n;
    }
    ++n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RapidFire,
    ::testing::Values(
        // Six counted frames, then the seventh re-arms; counting starts again.
        RapidCase{"after_six_frames", false, 0, held(6) + std::vector<FireFrame>{{kZ, 1, 50, true}} + held(6)},
        // A shot that spent ammunition re-arms at once.
        RapidCase{"spent_ammunition", false, 0, held(2) + std::vector<FireFrame>{{kZ, 1, 49, true}}},
        // Only the low byte of each count is summed: 0x100 reads as 0, 0xFF as more.
        RapidCase{"low_bytes_only", false, 0, held(1, 0x100) + std::vector<FireFrame>{{kZ, 1, 0xFF, false}}},
        RapidCase{"trigger_released", false, 0, held(6) + std::vector<FireFrame>{{0, 1, 50, false}}},
        RapidCase{"not_ready", false, 0, std::vector<FireFrame>(8, {kZ, 2, 50, false})},
        RapidCase{"excluded_action", false, 19, held(8)},
        // Semi-auto: once per press; a new press re-arms again.
        RapidCase{"semi_auto_once_per_press", true, 0,
                  held(6) + std::vector<FireFrame>{{kZ, 1, 50, true}} + held(7) +
                      std::vector<FireFrame>{{0, 0, 50, false}} + held(6) + std::vector<FireFrame>{{kZ, 1, 50, true}}},
        // Pressed while the weapon was not ready: that press is spent.
        RapidCase{"semi_auto_press_while_not_ready", true, 0,
                  std::vector<FireFrame>{{kZ, 0, 50, false}} + held(8)}));

TEST(Applier, InfiniteTimeHoldsTheClockAtItsHighest) {
  GameWorld w;
  GameWorld::set("cheats", "infinite_time", true);
  constexpr std::uint32_t kClock = 0x801407F4u;
  const struct {
    std::uint32_t mode;
    float clock, after;
  } frames[] = {
      {kMatchMode, 90.0f, 90.0f}, {kMatchMode, 89.5f, 90.0f},  // counted down: put back
      {kMatchMode, 95.0f, 95.0f}, {kMatchMode, 94.0f, 95.0f},  // a higher clock is the new hold
      {kMatchMode, 0.0f, 0.0f},   {kMatchMode, 30.0f, 30.0f},  // at 0 the hold is dropped
      {0, 20.0f, 20.0f},          {kMatchMode, 10.0f, 10.0f},  // so it is in a menu
  };
  for (const auto& f : frames) {
    w.memory.set_f32(kClock, f.clock);
    w.frame(f.mode);
    EXPECT_EQ(w.memory.f32(kClock), f.after) << f.clock;
  }
  GameWorld::set("cheats", "infinite_time", false);
  w.memory.set_f32(kClock, 5.0f);
  w.frame(kMatchMode);
  EXPECT_EQ(w.memory.f32(kClock), 5.0f);
}

TEST(Applier, LookSpringIsHeldOffAndGivenBack) {
  GameWorld w;
  kit::PlayerRecords players(w.memory);
  players.link({0, 1});
  constexpr std::uint32_t kSettings0 = 0x80210000u, kSettings1 = 0x80210100u;
  w.memory.set_u32(players[0] + 0x5D8, kSettings0);
  w.memory.set_u32(players[1] + 0x5D8, kSettings1 + 1);  // any address in game RAM will do
  w.memory.set_u8(kSettings0 + 0x7D, 1);
  w.memory.set_u8(kSettings1 + 1 + 0x7D, 1);
  GameWorld::set("general", "look_spring_override", true);
  GameWorld::set("general", "look_spring_override_p2", false);
  w.frame(kMatchMode);
  EXPECT_EQ(w.memory.u8(kSettings0 + 0x7D), 0);
  EXPECT_EQ(w.memory.u8(kSettings1 + 1 + 0x7D), 1);
  // The game turning it on again is overruled; the first value stays saved.
  w.memory.set_u8(kSettings0 + 0x7D, 4);
  w.frame(kMatchMode);
  EXPECT_EQ(w.memory.u8(kSettings0 + 0x7D), 0);
  GameWorld::set("general", "look_spring_override", false);
  w.frame(kMatchMode);
  EXPECT_EQ(w.memory.u8(kSettings0 + 0x7D), 1);
  // Given back once: from then on the game's own value stands.
  w.memory.set_u8(kSettings0 + 0x7D, 6);
  w.frame(kMatchMode);
  EXPECT_EQ(w.memory.u8(kSettings0 + 0x7D), 6);
}

namespace {
constexpr std::uint32_t kTrialRecordWord = 0x800DF2F0u;
constexpr std::uint32_t kRecord = 0x80220000u, kEntryA = 0x80230000u, kEntryB = 0x80230100u;
void trial_entry(kit::GameMemory& m, std::uint32_t entry, std::uint16_t kind, std::uint32_t flags) {
  m.set_u16(entry + 14, kind);
  m.set_u32(entry + 16, flags);
}
}  // namespace

TEST(Applier, TheTrialOnShowIsMarkedDoneWhileItShows) {
  GameWorld w;
  GameWorld::set("unlocks", "all_trials", true);
  trial_entry(w.memory, kEntryA, 1, 0x11);
  trial_entry(w.memory, kEntryB, 3, 0);
  w.memory.set_u32(kTrialRecordWord, kRecord);
  w.memory.set_u32(kRecord + 0xA48, kEntryA);
  w.frame(8);
  EXPECT_EQ(w.memory.u32(kEntryA + 16), 0x19u);
  w.memory.set_u32(kRecord + 0xA48, kEntryB);
  w.frame(8);
  EXPECT_EQ(w.memory.u32(kEntryA + 16), 0x11u);
  EXPECT_EQ(w.memory.u32(kEntryB + 16), 0x8u);
  // Leaving the trial menus forgets the mark without touching the entry.
  w.frame(kMatchMode);
  EXPECT_EQ(w.memory.u32(kEntryB + 16), 0x8u);
  // An entry the game marked itself, or of another kind, is left alone.
  trial_entry(w.memory, kEntryA, 2, 0);
  w.memory.set_u32(kRecord + 0xA48, kEntryA);
  w.frame(8);
  EXPECT_EQ(w.memory.u32(kEntryA + 16), 0u);
}

TEST(Applier, AStaleTrialRecordIsNotFollowed) {
  GameWorld w;
  GameWorld::set("unlocks", "all_trials", true);
  trial_entry(w.memory, kEntryA, 1, 0);
  // Outside game RAM or unaligned: the entry it names is not marked.
  for (std::uint32_t r : {0x80800000u, 0x80220002u}) {
    w.memory.set_u32(kTrialRecordWord, r);
    w.memory.set_u32(r + 0xA48, kEntryA);
    w.frame(8);
    EXPECT_EQ(w.memory.u32(kEntryA + 16), 0u) << std::hex << r;
  }
  // Below game RAM: following it would read unopened memory.
  w.memory.set_u32(kTrialRecordWord, 0x00001000u);
  w.frame(8);
}
