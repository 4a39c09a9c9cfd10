/*
 * Checks how much reverb a voice gains when it is set up between begin_sound and end_sound. Each
 * case sets the options, may mark the coming sound as a weapon or as something else, starts it and
 * compares the adjusted level. The sound's id decides when there is no mark. Options and marks
 * outlive a single call, so every test ends with a reset.
 */
#include <gtest/gtest.h>

#include <functional>

#include "zvk/game/game_state.h"
#include "zvk/game/hooks.h"

namespace {
struct ReverbCase {
  const char* name;
  bool enabled;
  float amount;
  std::function<void()> before;  // marks set before the sound starts
  std::int32_t sound_id;
  std::int32_t level;
  std::int32_t expect;
};
// googletest finds this by its name and prints the case's name in a failure instead of raw bytes.
void PrintTo(const ReverbCase& c, std::ostream* os) { *os << c.name; }
class Reverb : public ::testing::TestWithParam<ReverbCase> {
 protected:
  void TearDown() override { zvk::reverb::reset_for_tests(); }
};
}  // namespace

TEST_P(Reverb, LevelOfAVoiceSetUpWhileTheSoundStarts) {
  const ReverbCase& c = GetParam();
  zvk::reverb::set_options(c.enabled, c.amount);
  // Cases without marks hold an empty function, and calling one would throw.
  if (c.before) c.before();
  zvk::reverb::begin_sound(c.sound_id);
  EXPECT_EQ(zvk::reverb::adjust_level(c.level), c.expect);
  zvk::reverb::end_sound();
  // After the start's exit no voice is changed.
  EXPECT_EQ(zvk::reverb::adjust_level(c.level), c.level);
}

// The gain is 38 times the amount, held to 0 to 1, and the sum stops at 127: half gives 10 + 19 =
// 29, while 120 + 38 = 158 becomes 127.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reverb,
    ::testing::Values(ReverbCase{"full_amount_is_38", true, 1.0f, nullptr, 900, 10, 48},
                      ReverbCase{"half_amount_is_19", true, 0.5f, nullptr, 900, 10, 29},
                      ReverbCase{"above_one_is_38", true, 2.0f, nullptr, 900, 10, 48},
                      ReverbCase{"negative_is_0", true, -1.0f, nullptr, 900, 10, 10},
                      ReverbCase{"capped_at_127", true, 1.0f, nullptr, 900, 120, 127},
                      ReverbCase{"id_3000_no_weapon", true, 1.0f, nullptr, 3000, 10, 10},
                      ReverbCase{"id_3100_weapon", true, 1.0f, nullptr, 3100, 10, 48},
                      ReverbCase{"id_3309_weapon", true, 1.0f, nullptr, 3309, 10, 48},
                      ReverbCase{"id_taken_as_16_bit", true, 1.0f, nullptr, 0x10000 + 900, 10, 48},
                      ReverbCase{"other_mark_wins", true, 1.0f, [] { zvk::reverb::mark_other_sound(); }, 900, 10, 10},
                      ReverbCase{"weapon_mark_any_id", true, 1.0f, [] { zvk::reverb::mark_weapon_sound(); }, 5, 10, 48},
                      ReverbCase{"both_marks_other_wins", true, 1.0f,
                                 [] {
                                   zvk::reverb::mark_weapon_sound();
                                   zvk::reverb::mark_other_sound();
                                 },
                                 900, 10, 10},
                      ReverbCase{"option_off", false, 1.0f, [] { zvk::reverb::mark_weapon_sound(); }, 900, 10, 10}));

TEST(ReverbMarks, AMarkLastsOnlyUntilTheNextSoundStart) {
  zvk::reverb::set_options(true, 1.0f);
  zvk::reverb::mark_weapon_sound();
  zvk::reverb::begin_sound(5);
  zvk::reverb::end_sound();
  // Id 5 is no weapon by itself. The first start used up the mark, so this one leaves the level at
  // 10.
  zvk::reverb::begin_sound(5);
  EXPECT_EQ(zvk::reverb::adjust_level(10), 10);
  zvk::reverb::end_sound();
  zvk::reverb::reset_for_tests();
}
