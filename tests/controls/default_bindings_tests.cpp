/*
 * Checks the built-in binding lists, the rule that they can be changed only before their first
 * read, and how a profile reset copies them. Device 0 stands for the controller and 1 for the
 * keyboard in default_mapping. The lists and their frozen state outlive a single test, so the
 * fixture resets them on both sides of each one.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "controls/controls_file.h"
#include "controls/default_bindings.h"
#include "controls/profiles.h"
#include "controls/testing.h"
#include "controls_fixture.h"

using controls::InputField;
using controls::InputType;

namespace {

class DefaultBindings : public ::testing::Test {
 protected:
  void SetUp() override { controls::testing::reset_all(); }
  void TearDown() override { controls::testing::reset_all(); }
};

TEST_F(DefaultBindings, BuiltInLists) {
  using V = std::vector<InputField>;
  EXPECT_EQ(controls::default_mapping(1, controls::Y_AXIS_POS), V({{InputType::Keyboard, 26}}));
  EXPECT_EQ(controls::default_mapping(1, controls::BACK_MENU), V({{InputType::Keyboard, 106}}));
  // Axis ids carry the direction in their sign and count from one, since zero has no sign: -2 is
  // SDL axis 1 pushed negative, and 6 is axis 5 positive. Button ids count from zero.
  EXPECT_EQ(controls::default_mapping(0, controls::Y_AXIS_POS), V({{InputType::ControllerAxis, -2}}));
  EXPECT_EQ(controls::default_mapping(0, controls::R), V({{InputType::ControllerAxis, 6}}));
  EXPECT_EQ(controls::default_mapping(0, controls::C_LEFT),
            V({{InputType::ControllerAxis, -3}, {InputType::ControllerButton, 3}}));
  EXPECT_EQ(controls::default_mapping(0, controls::APPLY_MENU),
            V({{InputType::ControllerButton, 3}, {InputType::ControllerButton, 6}}));
  EXPECT_TRUE(controls::default_mapping(0, controls::OPEN_CHAT).empty());
  EXPECT_TRUE(controls::default_mapping(1, controls::OPEN_CHAT).empty());
  // An unknown device number yields an empty list, the same answer as an action without a default.
  EXPECT_TRUE(controls::default_mapping(5, controls::A).empty());
}

// The order matters: both setters run first, a read then freezes the keyboard and controller lists
// together, and every later setter call must throw.
TEST_F(DefaultBindings, SettersWorkUntilTheFirstReadThenThrow) {
  controls::set_default_keyboard_mapping(controls::OPEN_CHAT, {{InputType::Keyboard, 23}});
  controls::set_default_controller_mapping(controls::A, {});
  // Even a read of an unknown device freezes the lists.
  (void)controls::default_mapping(5, 0);
  try {
    controls::set_default_keyboard_mapping(controls::A, {{InputType::Keyboard, 5}});
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot set default mapping after it has been used.");
  }
  EXPECT_THROW(controls::set_default_controller_mapping(controls::A, {}), std::runtime_error);
  // The value set before the freeze survives, and the refused call has left the keyboard's A at
  // its built-in key.
  EXPECT_EQ(controls::default_mapping(1, controls::OPEN_CHAT).size(), 1u);
  EXPECT_EQ(controls::default_mapping(1, controls::A), std::vector<InputField>({{InputType::Keyboard, 44}}));
  EXPECT_TRUE(controls::default_mapping(0, controls::A).empty());
}

// A profile has two slots per action, so buttons 1 and 2 are copied and button 3 is dropped,
// though the default list itself keeps all three.
TEST_F(DefaultBindings, ProfilesTakeTheFirstTwoOfALongerList) {
  const std::vector<InputField> three = {
      {InputType::ControllerButton, 1}, {InputType::ControllerButton, 2}, {InputType::ControllerButton, 3}};
  controls::set_default_controller_mapping(controls::B, three);
  controls::set_default_controller_mapping(controls::Z, {});
  EXPECT_EQ(controls::default_mapping(0, controls::B), three);
  const int p = controls::get_or_add_profile("p", "P", controls::Controller, false);
  // Gives the reset something to remove. Z has an empty default list, so both of its slots must
  // end up as an empty field.
  controls::set_profile_binding(p, controls::Z, 0, {InputType::ControllerButton, 7});
  controls::reset_profile_bindings(p, controls::Controller);
  EXPECT_EQ(controls::profile_binding(p, controls::B, 0).get(), three[0]);
  EXPECT_EQ(controls::profile_binding(p, controls::B, 1).get(), three[1]);
  EXPECT_EQ(controls::profile_binding(p, controls::Z, 0).get(), InputField{});
  EXPECT_EQ(controls::profile_binding(p, controls::Z, 1).get(), InputField{});
}

}  // namespace
