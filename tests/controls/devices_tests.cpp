/*
 * Tests how held keys, sticks, buttons and mouse motion become a player's pad state. Most tests
 * choose single player or assign devices, set inputs on virtual pads and the fake key array, call
 * poll_inputs and then compare what read_player_pad returns. The rest cover the helpers around
 * that path: the map of open controllers, input capture and services that throw. In the button
 * word, 0x8000 is A, 0x4000 is B and 0x1000 is START.
 */
#include <gtest/gtest.h>

#include "controls/binding_scan.h"
#include "controls/controls_file.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "controls_fixture.h"

using controls::InputField;
using controls::InputType;

namespace {

constexpr int axis_left_x = 0;
// SDL's own axis number; a binding to the same trigger uses id 5, one higher.
constexpr int axis_left_trigger = 4;
constexpr int scancode_a = 4, scancode_d = 7, scancode_space = 44, scancode_return = 40;

struct Pad {
  std::uint16_t buttons = 0;
  float x = 0, y = 0;
};

class Devices : public ctltest::ControlsTest {
 protected:
  void SetUp() override {
    // The base set-up resets the controls state, so it must run before the configuration is
    // loaded.
    ControlsTest::SetUp();
    // No file is expected at this path, so the tests start from the built-in bindings.
    controls::load_controls_config("/nonexistent/controls.json");
  }
  Pad read(int player) {
    Pad p;
    // Reading must succeed even for a player without devices, who gets an idle pad.
    EXPECT_TRUE(controls::read_player_pad(player, p.buttons, p.x, p.y));
    return p;
  }
  // An input of 1.0 would give 32768, one more than the type can hold, so callers pass 32767 for
  // full deflection. -1.0 fits as -32768.
  static std::int16_t raw(float v) { return static_cast<std::int16_t>(v * 32768.0f); }
};

TEST_F(Devices, DeadZoneIsSquareAndRescaled) {
  controls::set_single_player(true);
  ui.deadzone = 20;
  auto p = pad();
  p->plug();
  controls::poll_inputs();
  const struct {
    float in;
    float out;
  } cases[] = {{0.1f, 0.0f}, {0.2f, 0.0f}, {0.6f, 0.5f}, {-0.6f, -0.5f}, {1.0f, 1.0f}, {-1.0f, -1.0f}};
  for (const auto& c : cases) {
    // No new poll is needed in the loop, because a read sees the controller's current axis value.
    p->set_axis(axis_left_x, c.in >= 1.0f ? 32767 : raw(c.in));
    EXPECT_NEAR(read(0).x, c.out, 1e-3) << c.in;
  }
  // The keyboard part is added after the dead zone and gets none.
  p->set_axis(axis_left_x, raw(0.1f));
  press_key(scancode_d);
  EXPECT_FLOAT_EQ(read(0).x, 1.0f);

  // Starting at 9 proves that both outputs are written, even where the result is 0.
  float ox = 9, oy = 9;
  // Square means that each axis is judged alone. The stick's distance from the centre is about
  // 0.61, well outside the zone, yet x is zeroed because 0.1 by itself lies inside.
  controls::apply_joystick_deadzone(0.1f, -0.6f, ox, oy);
  EXPECT_FLOAT_EQ(ox, 0.0f);
  EXPECT_NEAR(oy, -0.5f, 1e-6);
}

TEST_F(Devices, SinglePlayerTakesTheLargerDeflectionAndAnyButton) {
  controls::set_single_player(true);
  auto [a, b] = two_plugged_pads();
  controls::poll_inputs();
  a->set_axis(axis_left_x, raw(0.3f));
  b->set_axis(axis_left_x, raw(0.7f));
  // The larger deflection wins and the two are not added, as 0.3 + 0.7 would give 1.0.
  EXPECT_NEAR(read(0).x, 0.7f, 1e-3);
  b->set_button(SDL_CONTROLLER_BUTTON_A, true);
  // In single player the player number makes no difference, even one as high as 100.
  for (int player : {0, 3, 100}) EXPECT_EQ(read(player).buttons & 0x8000, 0x8000) << player;
  EXPECT_NEAR(read(3).x, 0.7f, 1e-3);
}

TEST_F(Devices, KeyboardIsAddedToTheController) {
  controls::set_single_player(true);
  auto p = pad();
  p->plug();
  p->set_axis(axis_left_x, raw(0.5f));
  press_key(scancode_a);  // X_AXIS_NEG
  press_key(scancode_space);  // A
  controls::poll_inputs();
  Pad r = read(0);
  // The stick's 0.5 plus the key's -1 gives -0.5, so neither source overrides the other.
  EXPECT_NEAR(r.x, -0.5f, 1e-3);
  EXPECT_EQ(r.buttons, 0x8000);
  // Released first, because opposite keys held together would cancel and leave just the stick's
  // 0.5.
  press_key(scancode_a, false);
  press_key(scancode_d);
  EXPECT_FLOAT_EQ(read(0).x, 1.0f);  // 0.5 + 1 clamped
}

TEST_F(Devices, OpenMenuMakesEveryPadIdle) {
  controls::set_single_player(true);
  auto p = pad();
  p->plug();
  p->set_axis(axis_left_x, 32767);
  p->set_button(SDL_CONTROLLER_BUTTON_A, true);
  press_key(scancode_space);
  controls::poll_inputs();
  // is_menu_open gets its answer from this flag through the is_input_captured service.
  ui.captured = true;
  EXPECT_TRUE(controls::is_menu_open());
  for (int player : {0, 1}) {
    Pad r = read(player);
    EXPECT_EQ(r.buttons, 0);
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(r.y, 0.0f);
  }
  ui.captured = false;
  // Capture is checked at each read, so a button held throughout counts again as soon as the menu
  // closes, with no new press or poll.
  EXPECT_EQ(read(0).buttons, 0x8000);
}

TEST_F(Devices, AltReturnIsNeverHeld) {
  controls::set_single_player(true);
  press_key(scancode_return);  // START and, in the menus, Accept
  const InputField ret{InputType::Keyboard, scancode_return};
  // These are SDL's left and right Alt bits; either one alone must suppress the key.
  for (std::uint16_t alt : {std::uint16_t(0x0100), std::uint16_t(0x0200)}) {
    modifiers = alt;
    controls::poll_inputs();
    EXPECT_FALSE(controls::is_input_pressed(0, ret));
    EXPECT_EQ(controls::input_value(0, &ret, 1), 0.0f);
    EXPECT_EQ(read(0).buttons & 0x1000, 0);
  }
  modifiers = 0x0040;  // control does not matter
  controls::poll_inputs();
  EXPECT_TRUE(controls::is_input_pressed(0, ret));
  EXPECT_EQ(read(0).buttons & 0x1000, 0x1000);
  // The helper takes a scancode and a modifier mask. Both Alt bits together match, while another
  // key or Shift alone (0x0001) does not.
  EXPECT_TRUE(controls::is_alt_enter(40, 0x0300));
  EXPECT_FALSE(controls::is_alt_enter(41, 0x0100));
  EXPECT_FALSE(controls::is_alt_enter(40, 0x0001));
}

TEST_F(Devices, AxisCountsAsHeldFromHalfWay) {
  controls::set_single_player(true);
  const int sp = controls::default_controller_profile();
  // B and the stick direction share one trigger, so a single pull shows both rules: at 0.4 the
  // direction already moves by 0.4 while the button stays up, and at 0.55 the button is held too.
  controls::set_profile_binding(sp, controls::B, 0, {InputType::ControllerAxis, 5});
  controls::set_profile_binding(sp, controls::X_AXIS_POS, 0, {InputType::ControllerAxis, 5});
  auto p = pad();
  p->plug();
  p->set_trigger(axis_left_trigger, 0.4);
  controls::poll_inputs();
  // The expected value comes from SDL itself, because mapping the trigger range rounds the
  // requested 0.4 slightly.
  const float pulled = SDL_GameControllerGetAxis(p->handle(), SDL_CONTROLLER_AXIS_TRIGGERLEFT) / 32768.0f;
  ASSERT_NEAR(pulled, 0.4f, 0.01f);
  Pad r = read(0);
  EXPECT_EQ(r.buttons & 0x4000, 0);
  EXPECT_NEAR(r.x, pulled, 1e-4);
  p->set_trigger(axis_left_trigger, 0.55);
  EXPECT_EQ(read(0).buttons & 0x4000, 0x4000);
}

TEST_F(Devices, TwoHeldBindingsOfOneDirectionClampBeforeTheDifference) {
  controls::set_single_player(true);
  const int sp = controls::default_controller_profile();
  // Uses the second slot so that the stick binding in the first stays in force. Stick and button
  // together would reach almost 2.0.
  controls::set_profile_binding(sp, controls::X_AXIS_POS, 1, {InputType::ControllerButton, 15});
  auto p = pad();
  p->plug();
  p->set_axis(axis_left_x, 32767);
  p->set_button(15, true);
  controls::poll_inputs();
  EXPECT_FLOAT_EQ(read(0).x, 1.0f);
  // The negative direction now subtracts from the clamped 1.0, not from 2.0.
  controls::set_profile_binding(sp, controls::X_AXIS_NEG, 0, {InputType::ControllerButton, 16});
  p->set_button(16, true);
  // Clamping first gives 1 - 1 = 0; taking the difference first would leave almost 1.0.
  EXPECT_FLOAT_EQ(read(0).x, 0.0f);
}

TEST_F(Devices, BindingsThatAreNeverHeld) {
  controls::set_single_player(true);
  // Every key, button and axis is held, so a binding that reads as idle can only be so because of
  // its own type or id.
  keys.fill(1);
  auto p = pad();
  p->plug();
  for (int b = 0; b < 21; ++b) p->set_button(b, true);
  for (int a = 0; a < 6; ++a) p->set_axis(a, 32767);
  controls::poll_inputs();
  // The ids sit just outside each range: buttons run 0..20, axes 1..6 with either sign, and keys
  // 0..511. Axis 0 is invalid because it names no direction.
  const InputField never[] = {{InputType::None, 0},
                              {2u, 4},
                              {7u, 1},
                              {InputType::ControllerButton, 21},
                              {InputType::ControllerButton, -1},
                              {InputType::ControllerAxis, 0},
                              {InputType::ControllerAxis, 7},
                              {InputType::ControllerAxis, -7},
                              {InputType::Keyboard, 512},
                              {InputType::Keyboard, -1}};
  for (const auto& f : never) {
    EXPECT_FALSE(controls::is_input_pressed(0, f)) << f.type << " " << f.id;
    EXPECT_EQ(controls::input_value(0, &f, 1), 0.0f) << f.type << " " << f.id;
  }
  // Valid ids next to the rejected ones must still work, including 511, the last key in the array.
  EXPECT_TRUE(controls::is_input_pressed(0, {InputType::ControllerButton, 19}));
  EXPECT_TRUE(controls::is_input_pressed(0, {InputType::Keyboard, 511}));
  EXPECT_TRUE(controls::any_input_pressed(0, never, std::size(never)) == false);
}

TEST_F(Devices, MultiplayerReadsOnlyThePlayersOwnDevices) {
  auto [a, b] = two_plugged_pads();
  // The pads differ in vendor and product, so this GUID picks out the first pad only.
  const std::string ga = controls::controller_guid_text(a->handle());
  ASSERT_TRUE(controls::restore_player_assignment({"pad:" + ga + ":0", "keyboard"}));
  controls::set_player_profile(1, controls::default_controller_profile(), controls::Controller);
  controls::set_player_profile(0, controls::default_controller_profile(), controls::Controller);
  a->set_button(SDL_CONTROLLER_BUTTON_A, true);
  b->set_button(SDL_CONTROLLER_BUTTON_START, true);  // nobody's pad
  press_key(scancode_d);
  controls::poll_inputs();
  Pad p0 = read(0);
  // Compares the whole word, so START leaking in from the unassigned pad would fail the test.
  EXPECT_EQ(p0.buttons, 0x8000);
  EXPECT_FLOAT_EQ(p0.x, 0.0f);  // player 0 has no keyboard profile
  Pad p1 = read(1);
  EXPECT_EQ(p1.buttons, 0);  // a controller profile, but no controller in the slot
  EXPECT_FLOAT_EQ(p1.x, 1.0f);
  EXPECT_EQ(read(2).buttons, 0);  // unassigned
}

TEST_F(Devices, MouseMotionIsTakenAtThePollAndScaled) {
  ui.sensitivity = 50;
  controls::add_mouse_motion(6, -1);
  controls::add_mouse_motion(4, -3);
  controls::poll_inputs();
  float x = 0, y = 0;
  controls::mouse_delta(x, y);
  // Motion adds up between polls: 6 + 4 = 10 and -1 - 3 = -4, halved by the sensitivity of 50
  // percent.
  EXPECT_FLOAT_EQ(x, 5.0f);
  EXPECT_FLOAT_EQ(y, -2.0f);
  // Reading does not use the motion up; it stays the same until the next poll, which finds nothing
  // new and gives zero.
  controls::mouse_delta(x, y);
  EXPECT_FLOAT_EQ(x, 5.0f);
  controls::poll_inputs();
  controls::mouse_delta(x, y);
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, 0.0f);
}

TEST_F(Devices, OpenControllerMap) {
  auto p = pad();
  SDL_GameController* c = p->plug();
  EXPECT_EQ(controls::controller_from_instance_id(p->instance_id()), c);
  EXPECT_EQ(controls::controller_from_instance_id(p->instance_id() + 1000), nullptr);
  // plug() has already registered this pair. Adding it again must not create a second entry, so
  // one removal is enough to make the lookup return null.
  controls::add_open_controller(p->instance_id(), c);  // again: the same entry
  controls::remove_open_controller(p->instance_id());
  EXPECT_EQ(controls::controller_from_instance_id(p->instance_id()), nullptr);
  controls::remove_open_controller(p->instance_id());  // absent: nothing happens
}

TEST_F(Devices, CapturingWhileScanningOrShortOfPlayers) {
  EXPECT_FALSE(controls::is_capturing_input());
  controls::start_binding_scan(0, controls::A, 0, controls::Controller);
  EXPECT_TRUE(controls::is_capturing_input());
  controls::stop_binding_scan();
  // Assignment starts with no players and captures input until enough have joined; here the
  // keyboard alone is enough.
  controls::begin_player_assignment();
  EXPECT_TRUE(controls::is_capturing_input());
  controls::add_pending_keyboard();
  EXPECT_FALSE(controls::is_capturing_input());
}

TEST_F(Devices, ServicesThatThrowDoNotReachTheGameThread) {
  controls::Services s;
  s.joystick_deadzone = []() -> double { throw std::runtime_error("General config has not been created yet."); };
  s.mouse_sensitivity = []() -> double { throw std::runtime_error("no config"); };
  controls::set_services(s);
  controls::set_single_player(true);
  press_key(scancode_d);
  controls::poll_inputs();
  // A dead zone service that throws must not cost the player any input: the key still gives full
  // deflection.
  EXPECT_FLOAT_EQ(read(0).x, 1.0f);
  float x = 1, y = 1;
  // Only the absence of an exception is checked here, not the resulting motion.
  EXPECT_NO_THROW(controls::mouse_delta(x, y));
}

}  // namespace
