/*
 * Checks the store of binding profiles and the table that remembers which profile a controller
 * uses. A profile is found by its key text and then used by index; each game input in it has two
 * binding slots. Controllers are matched by an identity hash made from vendor, product, version
 * and CRC, which leads to a remembered entry and from there to a profile index. The tests begin
 * with two built-in profiles, keyboard at 0 and controller at 1, so an added profile gets a higher
 * index. The last test reads bindings on one thread while another rewrites them and adds profiles.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "controls/controls_file.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "controls_fixture.h"

using controls::InputField;
using controls::InputType;

namespace {

class Profiles : public ctltest::ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    // No file: the single-player profiles with their defaults.
    controls::load_controls_config("/nonexistent/controls.json");
  }
};

// The key alone decides. When it exists, the name, device and custom flag passed in are ignored,
// so asking for "keyboard_sp" as a custom controller profile changes nothing and the count stays
// at 2.
TEST_F(Profiles, ExistingKeyIsReturnedUnchanged) {
  const int kb = controls::find_profile("keyboard_sp");
  ASSERT_EQ(kb, 0);
  EXPECT_EQ(controls::find_profile("controller_sp"), 1);
  EXPECT_EQ(controls::get_or_add_profile("keyboard_sp", "Other", controls::Controller, true), kb);
  EXPECT_EQ(controls::profile_name(kb), "Keyboard (SP)");
  EXPECT_EQ(controls::profile_device(kb), controls::Keyboard);
  EXPECT_FALSE(controls::profile_custom(kb));
  EXPECT_TRUE(controls::profiles_for_device(controls::Controller).empty());
  EXPECT_EQ(controls::profile_count(), 2);
}

TEST_F(Profiles, OnlyCustomProfilesAreListedPerDevice) {
  const int custom_pad = controls::get_or_add_profile("mine", "Mine", controls::Controller, true);
  const int custom_keys = controls::get_or_add_profile("keys", "Keys", controls::Keyboard, true);
  // Device 7 is neither the controller nor the keyboard, so this profile must turn up in neither
  // list even though it is custom.
  controls::get_or_add_profile("odd", "Odd", 7, true);
  // A profile made for a controller's identity is not a custom one, which keeps it out of the
  // controller list below.
  controls::get_or_create_controller_profile(controls::make_identity("", 1, 2, 3, 4));
  EXPECT_EQ(controls::profiles_for_device(controls::Controller), std::vector<int>({custom_pad}));
  EXPECT_EQ(controls::profiles_for_device(controls::Keyboard), std::vector<int>({custom_keys}));
  EXPECT_TRUE(controls::profiles_for_device(2).empty());
}

TEST_F(Profiles, MultiplayerKeyboardProfileIsCreatedEmptyOnce) {
  const int p = controls::player_keyboard_profile(0);
  // The key counts players from 0 while the displayed name counts from 1.
  EXPECT_EQ(controls::profile_key(p), "keyboard_mp_player_0");
  EXPECT_EQ(controls::profile_name(p), "Keyboard (Player 1)");
  EXPECT_EQ(controls::profile_device(p), controls::Keyboard);
  for (int i = 0; i < controls::game_input_count; ++i)
    for (int s = 0; s < 2; ++s) EXPECT_EQ(controls::profile_binding(p, i, s).get(), InputField{});
  // The second call finds the profile by its key. The count of 3 is the two built-in profiles and
  // this one.
  EXPECT_EQ(controls::player_keyboard_profile(0), p);
  EXPECT_EQ(controls::profile_count(), 3);
}

// What a reset does to a player's keyboard profile depends on the committed assignment. With one
// player, index 1 is unassigned and its profile gets the default keys; with two players the same
// call empties it.
TEST_F(Profiles, ResetOfAnAssignedPlayersKeyboardProfileEmptiesIt) {
  const int p1 = controls::player_keyboard_profile(1);
  ASSERT_TRUE(controls::restore_player_assignment({"keyboard"}));
  controls::reset_profile_bindings(p1, controls::Keyboard);  // player 1 not assigned: defaults
  EXPECT_EQ(controls::profile_binding(p1, controls::A, 0).get(), InputField(InputType::Keyboard, 44));

  ASSERT_TRUE(controls::restore_player_assignment({"keyboard", "keyboard"}));
  controls::reset_profile_bindings(p1, controls::Keyboard);
  EXPECT_EQ(controls::profile_binding(p1, controls::A, 0).get(), InputField{});
  EXPECT_EQ(controls::profile_binding(p1, controls::START, 0).get(), InputField{});
}

TEST_F(Profiles, ResetAndClearOfOneInput) {
  const int pad = controls::default_controller_profile();
  // Slot 1 is filled first so that the reset has something to remove. Input A has one default,
  // controller button 0, and the reset must leave its second slot empty.
  controls::set_profile_binding(pad, controls::A, 1, {InputType::ControllerButton, 5});
  controls::reset_input_bindings(pad, controls::Controller, controls::A);  // one default binding
  EXPECT_EQ(controls::profile_binding(pad, controls::A, 0).get(), InputField(InputType::ControllerButton, 0));
  EXPECT_EQ(controls::profile_binding(pad, controls::A, 1).get(), InputField{});

  controls::clear_input_bindings(pad, controls::C_UP);
  EXPECT_EQ(controls::profile_binding(pad, controls::C_UP, 0).get(), InputField{});
  EXPECT_EQ(controls::profile_binding(pad, controls::C_UP, 1).get(), InputField{});
  controls::reset_profile_bindings(pad, controls::Controller);
  // C_UP has a default in slot 1 as well, so this shows that a full reset restores both slots and
  // not just the first.
  EXPECT_EQ(controls::profile_binding(pad, controls::C_UP, 1).get(), InputField(InputType::ControllerButton, 8));

  // Index 25 is the first one past the inputs. All four calls throw on a bad input index, unlike a
  // bad slot number, which the next test shows is tolerated.
  EXPECT_THROW(controls::clear_input_bindings(pad, 25), std::out_of_range);
  EXPECT_THROW(controls::reset_input_bindings(pad, 0, 25), std::out_of_range);
  EXPECT_THROW(controls::set_profile_binding(pad, 25, 0, {}), std::out_of_range);
  EXPECT_THROW(controls::profile_binding(pad, 30, 0), std::out_of_range);
}

TEST_F(Profiles, SlotTwoIsASpareThatNoProfileUses) {
  const int pad = controls::default_controller_profile();
  // A slot number past 1 gives a reference to one shared spare binding, whatever the profile,
  // input or slot. The value written here is therefore read back through profile 1, input B, slot
  // 5, while the real slots of A keep theirs.
  auto spare = controls::profile_binding(pad, controls::A, 2);
  spare = InputField(InputType::Keyboard, 9);
  EXPECT_EQ(controls::profile_binding(1, controls::B, 5).get(), InputField(InputType::Keyboard, 9));
  EXPECT_EQ(controls::profile_binding(pad, controls::A, 0).get(), InputField(InputType::ControllerButton, 0));
  EXPECT_EQ(controls::profile_binding(pad, controls::A, 1).get(), InputField{});
  controls::set_profile_binding(pad, controls::A, 2, {InputType::Keyboard, 1});  // ignored
  EXPECT_EQ(controls::profile_binding(pad, controls::A, 0).get(), InputField(InputType::ControllerButton, 0));

  // With a valid slot the returned object refers to the profile itself, so assigning to it changes
  // the stored binding.
  auto slot0 = controls::profile_binding(pad, controls::A, 0);
  slot0 = InputField(InputType::ControllerButton, 12);
  EXPECT_EQ(controls::profile_binding(pad, controls::A, 0).get(), InputField(InputType::ControllerButton, 12));
}

// Two controllers of one model share an entry whatever their serials. Remembering b after a
// therefore updates entry 0 to the second profile instead of adding another, while a version of
// 0x115 instead of 0x114 is enough to make a different identity.
TEST_F(Profiles, IdentityHashIgnoresTheSerial) {
  const auto a = controls::make_identity("AAA111", 0x45e, 0x28e, 0x114, 0x1234);
  const auto b = controls::make_identity("BBB222", 0x45e, 0x28e, 0x114, 0x1234);
  const auto other = controls::make_identity("AAA111", 0x45e, 0x28e, 0x115, 0x1234);
  EXPECT_NE(a.hash, 0u);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_NE(a.hash, other.hash);
  const int p1 = controls::get_or_add_profile("one", "One", controls::Controller, true);
  const int p2 = controls::get_or_add_profile("two", "Two", controls::Controller, true);
  EXPECT_EQ(controls::remember_controller_profile(a, p1), 0);
  EXPECT_EQ(controls::remember_controller_profile(b, p2), 0);
  ASSERT_EQ(controls::remembered_controllers().size(), 1u);
  EXPECT_EQ(controls::remembered_controllers()[0].profile, p2);
  EXPECT_EQ(controls::find_controller_entry(other), -1);
}

// The numbers are written in decimal, and an empty serial leaves two underscores in a row. The
// text is also a profile key, so changing its form would stop existing profiles from being found.
TEST_F(Profiles, IdentityKeyText) {
  EXPECT_EQ(controls::controller_identity_key(controls::make_identity("", 1234, 5678, 256, 0)),
            "SERIAL__VID_1234_PID_5678_VERSION_256_CRC16_0");
  EXPECT_EQ(controls::controller_identity_key(controls::make_identity("X9", 1, 2, 3, 4)),
            "SERIAL_X9_VID_1_PID_2_VERSION_3_CRC16_4");
}

TEST_F(Profiles, ZeroGuidStillHasAHashAndCanBeRemembered) {
  // Hash 0 is what a null controller gets. An identity whose fields are all zero must hash to
  // something else, or it could not be told apart from having no controller.
  const auto zero = controls::make_identity("", 0, 0, 0, 0);
  EXPECT_NE(zero.hash, 0u);
  EXPECT_EQ(controls::remember_controller_profile(zero, 1), 0);
  EXPECT_EQ(controls::find_controller_entry(zero), 0);
  EXPECT_EQ(controls::controller_profile(nullptr), -1);
  EXPECT_EQ(controls::controller_identity(nullptr).hash, 0u);
}

TEST_F(Profiles, IdentityOfAnOpenController) {
  auto p = pad("Test Pad", 0x1234, 0x5678);
  SDL_GameController* c = p->plug();
  const auto id = controls::controller_identity(c);
  EXPECT_EQ(id.vendor, 0x1234u);
  EXPECT_EQ(id.product, 0x5678u);
  EXPECT_EQ(id.serial, "");
  EXPECT_EQ(id.hash, controls::identity_hash(id.vendor, id.product, id.version, id.crc16));
  // An open controller has no profile until its identity is remembered; after that the lookup goes
  // from handle to identity to entry.
  EXPECT_EQ(controls::controller_profile(c), -1);
  controls::remember_controller_profile(id, 1);
  EXPECT_EQ(controls::controller_profile(c), 1);
}

TEST_F(Profiles, NewControllerProfileGetsTheControllerDefaults) {
  const auto id = controls::make_identity("", 7, 8, 9, 10);
  const int p = controls::get_or_create_controller_profile(id);
  EXPECT_EQ(controls::profile_key(p), controls::controller_identity_key(id));
  EXPECT_EQ(controls::profile_name(p), "Controller");
  EXPECT_EQ(controls::profile_binding(p, controls::C_RIGHT, 1).get(), InputField(InputType::ControllerButton, 1));
  EXPECT_EQ(controls::get_or_create_controller_profile(id), p);
}

// The UI thread rebinds and adds profiles while the game thread reads pads:
// every binding read must be one of the values written, never a mix.
TEST_F(Profiles, BindingsAreNeverTornWhileTheStoreGrows) {
  const int pad = controls::default_controller_profile();
  // The two values differ in both type and number, so a read that took half of each would equal
  // neither.
  const InputField first{InputType::ControllerButton, 3};
  const InputField second{InputType::ControllerAxis, -6};
  // Written before the reader starts; otherwise the default binding of A could be read and counted
  // as bad.
  controls::set_profile_binding(pad, controls::A, 0, first);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop.load()) {
      // Both ways of reading are tried: the copy of a whole profile, which must also report
      // success, and the single binding.
      InputField m[controls::game_input_count][2];
      if (!controls::copy_profile_bindings(pad, m)) ++bad;
      const InputField f = m[controls::A][0];
      if (!(f == first) && !(f == second)) ++bad;
      const InputField g = controls::profile_binding(pad, controls::A, 0);
      if (!(g == first) && !(g == second)) ++bad;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    controls::set_profile_binding(pad, controls::A, 0, (i & 1) ? first : second);
    // Every tenth of the 2000 rounds adds a profile, 200 in all, so the store grows while the
    // reader is using it. The built-in keyboard profile is not custom and does not add to the 200
    // checked below.
    if (i % 10 == 0) controls::get_or_add_profile("grow" + std::to_string(i), "Grow", controls::Keyboard, true);
  }
  stop.store(true);
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(controls::profiles_for_device(controls::Keyboard).size(), 200u);
}

}  // namespace
