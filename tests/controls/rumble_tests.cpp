/*
 * Checks the strengths sent to the motors of virtual pads, which record each request. set_rumble
 * switches a player's request on or off, and each update_rumble call moves that player's envelope
 * one step and sends the result. In single player the first player's envelope drives every pad;
 * otherwise each player drives the assigned pad.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "controls/controls_file.h"
#include "controls/player_assignment.h"
#include "controls/rumble.h"
#include "controls_fixture.h"

namespace {

class Rumble : public ctltest::ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    controls::load_controls_config("/nonexistent/controls.json");
  }
  // The pads must be plugged in already, because the GUID is read from the open handle.
  void assign(std::vector<ctltest::VirtualPad*> pads, bool keyboard_last = false) {
    std::vector<std::string> texts;
    for (auto* p : pads) {
      // Each pad here is its own model, so its count is 0.
      texts.push_back("pad:" + controls::controller_guid_text(p->handle()) + ":0");
    }
    if (keyboard_last) texts.emplace_back("keyboard");
    ASSERT_TRUE(controls::restore_player_assignment(texts));
  }
  static void steps(int n) {
    for (int i = 0; i < n; ++i) controls::update_rumble();
  }
};

TEST_F(Rumble, EnvelopeRisesInSixStepsAndFallsInTwentySeven) {
  auto p = pad();
  p->plug();
  assign({p.get()});
  controls::set_rumble(0, true);
  // The level rises by 0.17 a step up to 1: 0.85 after five steps and 1 after six. The curve (3 -
  // 2s)s² turns the first 0.17 into 0.0769.
  steps(6);
  controls::set_rumble(0, false);
  steps(40);
  const double on[] = {0.0769, 0.2682, 0.5150, 0.7583, 0.9393, 1.0};
  const double off[] = {0.9772, 0.9207, 0.8449};
  ASSERT_EQ(p->high_motor.size(), 6u + 27u);  // SDL drops repeated equal requests
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(p->high_motor[i] / 65535.0, on[i], 1e-4) << "step " << i;
  EXPECT_EQ(p->high_motor[5], 65535);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(p->high_motor[6 + i] / 65535.0, off[i], 1e-4) << "release " << i;
  // Zero may appear only as the last value, so the release lasts exactly 27 steps.
  for (std::size_t i = 6; i + 1 < p->high_motor.size(); ++i) EXPECT_GT(p->high_motor[i], 0) << i;
  EXPECT_EQ(p->high_motor.back(), 0);
}

TEST_F(Rumble, StrengthSettingScalesTheAmplitude) {
  auto p = pad();
  p->plug();
  assign({p.get()});
  ui.rumble = 50;
  controls::set_rumble(0, true);
  steps(3);
  ASSERT_EQ(p->high_motor.size(), 3u);
  float s = 0;
  for (int i = 0; i < 3; ++i) {
    s = std::min(s + 0.17f, 1.0f);
    const float intensity = (3.0f - 2.0f * s) * s * s;
    // At strength 50 the first step is 32767.5 × 0.076874 = 2518.97, cut to 2518.
    EXPECT_EQ(p->high_motor[i], static_cast<std::uint16_t>(50.0 * 65535.0 / 100.0 * intensity));
  }
  ui.rumble = 0;
  steps(1);
  EXPECT_EQ(p->high_motor.back(), 0);  // the motor stops whatever the game asks
  ui.rumble = 250;                     // out of range: held to full
  steps(1);
  // The level is at most 0.85 here, yet the motor runs at full: the limit applies to the product,
  // 2.5 × 0.939, and not to the setting.
  EXPECT_EQ(p->high_motor.back(), 65535);
}

TEST_F(Rumble, SinglePlayerDrivesEveryController) {
  controls::set_single_player(true);
  auto [a, b] = two_plugged_pads();
  controls::poll_inputs();
  controls::set_rumble(1, true);  // only player 1's envelope is stepped
  steps(2);
  EXPECT_TRUE(a->high_motor.empty());
  controls::set_rumble(0, true);
  steps(1);
  EXPECT_EQ(a->high_motor.size(), 1u);
  EXPECT_EQ(b->high_motor, a->high_motor);
}

TEST_F(Rumble, MultiplayerDrivesOnlyEachPlayersController) {
  auto [a, b] = two_plugged_pads();
  assign({a.get(), b.get()}, true);
  controls::set_rumble(1, true);
  controls::set_rumble(2, true);  // the keyboard player: nothing to drive
  steps(2);
  EXPECT_TRUE(a->high_motor.empty());
  EXPECT_EQ(b->high_motor.size(), 2u);
}

TEST_F(Rumble, NothingBeforeAnyPlayerOrWithoutTheOption) {
  auto p = pad();
  p->plug();
  controls::poll_inputs();
  controls::set_rumble(0, true);
  controls::set_rumble(-1, true);
  // Player numbers outside the range are ignored.
  controls::set_rumble(128, true);
  steps(3);
  EXPECT_TRUE(p->high_motor.empty());
  assign({p.get()});
  ui.has_rumble = false;
  steps(3);
  EXPECT_TRUE(p->high_motor.empty());
  ui.has_rumble = true;
  steps(1);
  EXPECT_EQ(p->high_motor.size(), 1u);
}

TEST_F(Rumble, ControllerThatCannotRumbleIsAskedOnce) {
  auto p = pad("Mute", 3, 3, false);
  p->plug();
  assign({p.get()});
  controls::set_rumble(0, true);
  steps(5);
  // The five steps ask for five different strengths, so SDL's dropping of repeats cannot explain a
  // single request: the first failure stops the asking.
  EXPECT_EQ(p->high_motor.size(), 1u);
  // Plugged in again it is a new controller and is asked again.
  p->unplug();
  auto again = pad("Mute", 3, 3, false);
  again->plug();
  steps(2);
  EXPECT_EQ(again->high_motor.size(), 1u);
}

}  // namespace
