#include <gtest/gtest.h>

#include "game_world.h"

using game_world::GameWorld;
using game_world::kMatchMode;

namespace {
// Refresh rate "Display" runs the game at the high rate, "Original" at its own.
void high_frame_rate(bool on) { GameWorld::set("graphics", "rr_option", std::uint32_t{on ? 1u : 0u}); }
}  // namespace

TEST(FrameTiming, HalfRateKeysAlternateAndForgetWhenTheRateDrops) {
  GameWorld w;
  high_frame_rate(true);
  w.frame(kMatchMode);
  EXPECT_EQ(zvk::hooks::frame_count_scale(), 2);
  EXPECT_EQ(zvk::hooks::half_rate_gate(0x80400000u), 0);
  EXPECT_EQ(zvk::hooks::half_rate_gate(0x80400000u), 1);
  EXPECT_EQ(zvk::hooks::half_rate_gate(0x80400000u), 0);
  EXPECT_EQ(zvk::hooks::half_rate_gate(0x80400100u), 0);  // each object on its own
  // A menu drops the flag: every update runs and the map is cleared.
  w.frame(0);
  EXPECT_EQ(zvk::hooks::frame_count_scale(), 1);
  EXPECT_EQ(zvk::hooks::half_rate_gate(0x80400000u), 1);
  w.frame(kMatchMode);
  EXPECT_EQ(zvk::hooks::half_rate_gate(0x80400100u), 0);
}

TEST(FrameTiming, StepFollowsTheRetracesOfTheLastFrames) {
  GameWorld w;
  w.memory.set_u32(0x801408A8u, 2);
  const std::uint32_t counts[4] = {2, 5, 2, 2};
  const std::uint32_t addresses[4] = {0x80140C34u, 0x80140CA4u, 0x801199F8u, 0x801408ACu};
  for (int i = 0; i < 4; ++i) w.memory.set_u32(addresses[i], counts[i]);
  w.memory.set_f32(0x80140C3Cu, 15.0f);  // the step's divisor

  high_frame_rate(false);
  w.frame(kMatchMode);
  EXPECT_EQ(zvk::hooks::frame_time_step(w.rdram(), 0.25f), 0.25f);  // at the game's own rate
  EXPECT_EQ(w.memory.u32(0x801408A8u), 2u);
  high_frame_rate(true);
  w.frame(kMatchMode);
  // The largest count is dropped: 2 + 2 + 2 = 6, (6 + 2) / 3 = 2 steps of 15.
  EXPECT_EQ(zvk::hooks::frame_time_step(w.rdram(), 0.25f), 2.0f);
  EXPECT_EQ(w.memory.u32(0x801408A8u), 1u);
}

TEST(FrameTiming, FieldOfView) {
  GameWorld w;
  EXPECT_EQ(zvk::hooks::scale_fov(w.rdram(), 70.0f), 70.0f);  // 90 passes the game's value
  GameWorld::set("graphics", "field_of_view", 120.0);
  EXPECT_NEAR(zvk::hooks::scale_fov(w.rdram(), 90.0f), 120.0f, 1e-4);
  GameWorld::set("graphics", "field_of_view", 60.0);
  EXPECT_NEAR(zvk::hooks::scale_fov(w.rdram(), 90.0f), 60.0f, 1e-4);
}

namespace {
struct SkinCase {
  const char* name;
  bool all_skins;
  std::int32_t offset, value, expect;
};
void PrintTo(const SkinCase& c, std::ostream* os) { *os << c.name; }
class Skins : public ::testing::TestWithParam<SkinCase> {};
}  // namespace

TEST_P(Skins, AnswerAtLeastTheUnlockedLevel) {
  const SkinCase& c = GetParam();
  GameWorld w;
  GameWorld::set("unlocks", "all_skins", c.all_skins);
  w.memory.set_u8(0x800FCB57u + static_cast<std::uint32_t>(c.offset), 0x55);  // never read
  EXPECT_EQ(zvk::hooks::unlocked_skin_byte(w.rdram(), c.offset, c.value), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, Skins,
                         ::testing::Values(SkinCase{"first_skin_of_block_0", true, 0, 0, 3},
                                           SkinCase{"block_1_skin_0", true, 400, 0, 3},
                                           SkinCase{"skin_6_is_level_2", true, 6, 1, 2},
                                           SkinCase{"higher_value_kept", true, 6, 3, 3},
                                           SkinCase{"skin_11_stays_locked", true, 11, 0, 0},
                                           SkinCase{"skin_18", true, 1218, 0, 3},
                                           SkinCase{"offset_19_past_the_skins", true, 19, 1, 1},
                                           SkinCase{"before_the_first_block", true, -88, 0, 0},
                                           SkinCase{"past_the_last_block", true, 1600, 0, 0},
                                           SkinCase{"switch_off", false, 400, 0, 0}));

namespace {
constexpr std::uint32_t kProfiles = 0x800FCB00u, kTrialRecordWord = 0x800DF2F0u, kTrialRecord = 0x80200000u;
// The bit index that makes the game's test read byte address.
std::int32_t bit_of(std::uint32_t byte_address, std::uint32_t base) {
  return static_cast<std::int32_t>((byte_address - base) * 8 + 5);
}
}  // namespace

TEST(TrialFlags, ReadAsSetOnlyWithinTheTrialBytes) {
  GameWorld w;
  GameWorld::set("unlocks", "all_trials", true);
  w.memory.set_u32(kTrialRecordWord, kTrialRecord);
  w.frame(kMatchMode);
  const std::uint32_t base = 0x800FC000u;
  struct Case {
    std::uint32_t byte;
    std::int32_t expect;
  } cases[] = {
      {kProfiles + 124, 1},          {kProfiles + 147, 1},         {kProfiles + 123, 0},
      {kProfiles + 148, 0},          {kProfiles + 3 * 400 + 130, 1}, {kProfiles + 1600, 0},
      {kTrialRecord + 0xA74, 1},     {kTrialRecord + 0xA78, 1},    {kTrialRecord + 0xA79, 0},
      {kTrialRecord + 0xA73, 0},     {kProfiles - 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zvk::hooks::trial_flag_forced(w.rdram(), base, bit_of(c.byte, base)), c.expect) << std::hex << c.byte;
  EXPECT_EQ(zvk::hooks::trial_flag_forced(w.rdram(), kProfiles + 124, -1), 0);
  // While the game writes its own flags the override keeps out.
  zvk::hooks::suspend_trial_override(1);
  EXPECT_EQ(zvk::hooks::trial_flag_forced(w.rdram(), kProfiles + 124, 0), 0);
  zvk::hooks::suspend_trial_override(0);
  EXPECT_EQ(zvk::hooks::trial_flag_forced(w.rdram(), kProfiles + 124, 0), 1);
  // The switch is sampled by the applier.
  GameWorld::set("unlocks", "all_trials", false);
  EXPECT_EQ(zvk::hooks::trial_flag_forced(w.rdram(), kProfiles + 124, 0), 1);
  w.frame(kMatchMode);
  EXPECT_EQ(zvk::hooks::trial_flag_forced(w.rdram(), kProfiles + 124, 0), 0);
}
