/*
 * Checks how pads and the keyboard are handed to players, and what becomes of a pad that is
 * unplugged. Restored texts go straight into the committed assignment, while SDL events fill a
 * pending one that takes effect at the commit. The flag passed to the slot queries picks between
 * the two: false reads the committed slots, true the pending ones. Each test starts from the
 * defaults, because the fixture loads a config path that does not exist. The last test polls pads
 * and drives rumble on a second thread while the main thread replugs the pad in use.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "controls/controls_file.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "controls/rumble.h"
#include "controls_fixture.h"
#include "kit/fake_clock.h"

namespace {

// SDL scancodes name key positions, not letters, so these tests do not depend on the keyboard
// layout.
constexpr int scancode_escape = 41, scancode_left = 80, scancode_q = 20, scancode_w = 26;

class Assignment : public ctltest::ControlsTest {
 protected:
  void SetUp() override {
    ControlsTest::SetUp();
    controls::load_controls_config("/nonexistent/controls.json");
  }
  // The event carries the pad's instance id, which SDL gives to each newly connected device, and
  // not a device index. A pad that is plugged in again therefore sends a different id.
  static SDL_Event button_down(int instance_id) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.which = instance_id;
    e.cbutton.button = SDL_CONTROLLER_BUTTON_A;
    return e;
  }
  static SDL_Event key_down(int scancode) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    return e;
  }
  // Pads of one model: only their count tells them apart.
  std::unique_ptr<ctltest::VirtualPad> twin() { return pad("Twin", 0x0e6f, 0x0100); }
  // Gives one entry per committed player, in player order, with nullptr for a keyboard player.
  // Comparing the whole vector therefore checks the player count as well as the handles.
  std::vector<SDL_GameController*> committed() {
    std::vector<SDL_GameController*> out;
    for (std::uint64_t i = 0; i < controls::assigned_player_count(); ++i)
      out.push_back(controls::player_slot(static_cast<int>(i), false).controller);
    return out;
  }
  // Time moves only through advance(), which is why the tests can compare slot ages exactly.
  kit::FakeClock clock;
};

// A pad's text is its GUID and a count that numbers the open pads sharing that GUID, in the order
// they were plugged in. Here twin_a is 0 and twin_b is 1; the other model plugged between them has
// its own count and is also 0.
TEST_F(Assignment, DescribeAndRestoreRoundTrip) {
  auto twin_a = twin();
  auto other = pad("Other", 0x054c, 0x09cc);
  auto twin_b = twin();
  twin_a->plug();
  other->plug();
  twin_b->plug();
  const std::string twin = controls::controller_guid_text(twin_a->handle());
  ASSERT_EQ(twin.size(), 32u);
  ASSERT_EQ(twin, controls::controller_guid_text(twin_b->handle()));
  const std::string oth = controls::controller_guid_text(other->handle());

  // The twins are named in reverse plug order, so a restore that ignored the count would put
  // twin_a at player index 0 and fail the comparison below.
  const std::vector<std::string> texts = {"pad:" + twin + ":1", "keyboard", "pad:" + oth + ":0", "pad:" + twin + ":0"};
  ASSERT_TRUE(controls::restore_player_assignment(texts));
  EXPECT_EQ(committed(), std::vector<SDL_GameController*>({twin_b->handle(), nullptr, other->handle(), twin_a->handle()}));
  EXPECT_TRUE(controls::player_slot(1, false).keyboard);
  EXPECT_EQ(controls::player_device_kind(0, false), controls::Controller);
  EXPECT_EQ(controls::player_device_kind(1, false), controls::Keyboard);
  EXPECT_EQ(controls::player_device_kind(4, false), controls::no_device);
  EXPECT_EQ(controls::describe_player_assignment(), texts);
}

// The count is worked out over the pads open at the time of the restore. No player held twin_a, so
// unplugging it closes it, twin_b becomes number 0, and count 1 no longer matches any pad.
TEST_F(Assignment, FirstOfTwinsGoneTheCountZeroTextFindsTheSecond) {
  auto [twin_a, twin_b] = plug_both({twin(), twin()});
  const std::string g = controls::controller_guid_text(twin_a->handle());
  twin_a->unplug();
  ASSERT_TRUE(controls::restore_player_assignment({"pad:" + g + ":0"}));
  EXPECT_EQ(committed(), std::vector<SDL_GameController*>({twin_b->handle()}));
  EXPECT_FALSE(controls::restore_player_assignment({"pad:" + g + ":1"}));
}

// A restore takes effect as a whole or not at all. Some refused lists begin with a valid entry,
// such as "keyboard" followed by an empty text, so the old two-player assignment is compared after
// each refusal to catch a partial write.
TEST_F(Assignment, RestoreRefusalsLeaveTheAssignmentAlone) {
  auto p = pad();
  p->plug();
  const std::string g = controls::controller_guid_text(p->handle());
  ASSERT_TRUE(controls::restore_player_assignment({"keyboard", "pad:" + g + ":0"}));
  // Five keyboards are refused because there are at most four players; the keyboard itself may be
  // repeated.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"keyboard", "keyboard", "keyboard", "keyboard", "keyboard"},
      {""},
      {"keyboard", ""},
      {"pad::0"},                   // empty GUID
      {"pad:" + g},                 // no count and no colon before it
      {"joy:" + g + ":0"},          // another prefix
      {"Keyboard"},
      {"pad:" + g + ":1"},          // only one such pad is open
      {"pad:00000000000000000000000000000000:0"},
      {"pad:" + g + ":99999999999999999999999"},
  };
  for (const auto& texts : refused) {
    EXPECT_FALSE(controls::restore_player_assignment(texts)) << (texts.empty() ? "(empty)" : texts.back());
    EXPECT_EQ(committed(), std::vector<SDL_GameController*>({nullptr, p->handle()}));
  }
  // Digits after the last colon, then anything: the digits count.
  EXPECT_TRUE(controls::restore_player_assignment({"pad:" + g + ":0x"}));
  EXPECT_TRUE(controls::restore_player_assignment({"pad:" + g + ":x1"}));  // no digits: 0
  // Restoring accepts the keyboard for two players, unlike the event path, where a second key
  // press only refreshes the slot that already has it.
  EXPECT_TRUE(controls::restore_player_assignment({"keyboard", "keyboard"}));
  EXPECT_EQ(controls::assigned_player_count(), 2u);
  EXPECT_TRUE(controls::player_slot(1, false).keyboard);
}

TEST_F(Assignment, EventsFillThePendingAssignment) {
  auto [a, b] = two_plugged_pads();
  controls::handle_assignment_event(button_down(a->instance_id()));  // not assigning: nothing
  controls::begin_player_assignment();
  EXPECT_TRUE(controls::pending_assignment_short());
  EXPECT_TRUE(controls::is_capturing_input());
  EXPECT_TRUE(controls::is_next_pending_slot(0));

  controls::handle_assignment_event(key_down(scancode_left));  // arrows navigate
  EXPECT_FALSE(controls::pending_has_keyboard());
  controls::handle_assignment_event(button_down(a->instance_id()));
  // One device is enough for the pending assignment to be complete; the other slots may stay
  // empty.
  EXPECT_FALSE(controls::pending_assignment_short());
  EXPECT_TRUE(controls::pending_assignment_complete());
  clock.advance(250'000'000);
  EXPECT_EQ(controls::pending_slot_age(0), 250'000'000u);
  // A press from a device that already has a slot restarts that slot's age, here from 250,000,000
  // back to 0, and claims no further slot.
  controls::handle_assignment_event(button_down(a->instance_id()));  // same pad: bounce
  EXPECT_EQ(controls::pending_slot_age(0), 0u);
  controls::handle_assignment_event(button_down(9999));  // unknown id claims nothing
  controls::handle_assignment_event(key_down(scancode_q));
  // Moving the clock gives the keyboard slot an age above 0, so the zero read below can come only
  // from the second key press.
  clock.advance(5);
  controls::handle_assignment_event(key_down(scancode_w));  // keyboard bounces, no new slot
  EXPECT_EQ(controls::pending_slot_age(1), 0u);
  // Pad b landing in slot 2 shows that the unknown id and the second key used up no slot in
  // between.
  controls::handle_assignment_event(button_down(b->instance_id()));
  EXPECT_EQ(controls::player_device_kind(0, true), controls::Controller);
  EXPECT_EQ(controls::player_device_kind(1, true), controls::Keyboard);
  EXPECT_EQ(controls::player_slot(2, true).controller, b->handle());
  EXPECT_FALSE(controls::is_player_assigned(3, true));
  EXPECT_EQ(controls::pending_slot_age(3), 0u);
  EXPECT_EQ(controls::assigned_player_count(), 0u);  // nothing committed yet
}

// Escape ends the assigning at once and leaves the window alone. Cancel and commit leave a close
// waiting, which the next event handled carries out; that event is consumed and claims no slot.
TEST_F(Assignment, EscapeStopsWithoutClosingCancelAndCommitCloseOnTheNextEvent) {
  controls::begin_player_assignment();
  controls::handle_assignment_event(key_down(scancode_escape));
  EXPECT_FALSE(controls::is_assigning_players());
  controls::handle_assignment_event(key_down(scancode_q));
  EXPECT_EQ(ui.closes, 0);
  EXPECT_FALSE(controls::pending_has_keyboard());

  controls::begin_player_assignment();
  controls::cancel_player_assignment();
  controls::handle_assignment_event(key_down(scancode_q));
  EXPECT_EQ(ui.closes, 1);
  EXPECT_EQ(ui.rerenders, 1);
  EXPECT_FALSE(controls::pending_has_keyboard());  // the closing event did nothing else

  int changed = 0;
  controls::set_players_changed_callback([&] { ++changed; });
  controls::begin_player_assignment();
  controls::add_pending_keyboard();
  controls::commit_player_assignment();
  // The callback has run by the time the commit returns, before any further event is handled. The
  // window still closes only on the key press below.
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(controls::assigned_player_count(), 1u);
  EXPECT_TRUE(controls::enough_players_assigned());
  controls::handle_assignment_event(key_down(scancode_q));
  EXPECT_EQ(ui.closes, 2);
}

TEST_F(Assignment, CommitSetsEachPlayersProfiles) {
  auto known = pad("Known", 7, 7);
  auto unknown = pad("Unknown", 8, 8);
  known->plug();
  unknown->plug();
  const int mine = controls::get_or_add_profile("mine", "Mine", controls::Controller, true);
  controls::remember_controller_profile(controls::controller_identity(known->handle()), mine);
  const int kb = controls::default_keyboard_profile();
  // These values show what the commit overwrites. The pad at index 1 has no remembered profile, so
  // controller profile 1 stays, but its keyboard profile 5 becomes -1. The pad at index 2 has one,
  // so 3 is replaced by it.
  controls::set_player_profile(1, 1, controls::Controller);
  controls::set_player_profile(1, 5, controls::Keyboard);
  controls::set_player_profile(2, 3, controls::Controller);

  controls::begin_player_assignment();
  controls::handle_assignment_event(key_down(scancode_q));
  controls::handle_assignment_event(button_down(unknown->instance_id()));
  controls::handle_assignment_event(button_down(known->instance_id()));
  controls::commit_player_assignment();
  EXPECT_EQ(controls::player_profile(0, controls::Keyboard), kb);
  EXPECT_EQ(controls::player_profile(1, controls::Controller), 1);  // nothing remembered: kept
  EXPECT_EQ(controls::player_profile(1, controls::Keyboard), -1);
  EXPECT_EQ(controls::player_profile(2, controls::Controller), mine);
  EXPECT_EQ(controls::player_profile(2, controls::Keyboard), -1);
}

TEST_F(Assignment, LeavingSinglePlayerGivesRecordedControllersProfiles) {
  controls::set_single_player(true);
  EXPECT_EQ(controls::max_player_count(), 1u);
  const auto id = controls::make_identity("", 3, 4, 5, 6);
  controls::add_unprofiled_controller(id);
  // The same identity is recorded twice on purpose: leaving single player must still produce one
  // remembered controller. The new profile is found by the identity's key text, and the recorded
  // list is empty afterwards.
  controls::add_unprofiled_controller(id);
  controls::set_single_player(false);
  EXPECT_EQ(controls::max_player_count(), 4u);
  const int p = controls::find_profile(controls::controller_identity_key(id));
  ASSERT_GE(p, 0);
  EXPECT_EQ(controls::remembered_controllers().size(), 1u);
  EXPECT_EQ(controls::remembered_controllers()[0].profile, p);
  EXPECT_TRUE(controls::unprofiled_controllers().empty());
}

// A pad unplugged and plugged in again comes back to the player who had it;
// its old handle is closed.
TEST_F(Assignment, ReplugFindsThePlayerAgain) {
  auto [twin_a, twin_b] = plug_both({twin(), twin()});
  const std::string g = controls::controller_guid_text(twin_a->handle());
  ASSERT_TRUE(controls::restore_player_assignment({"pad:" + g + ":0", "pad:" + g + ":1"}));
  const int old_id = twin_b->instance_id();
  SDL_GameController* old_handle = twin_b->handle();

  twin_b->unplug();
  EXPECT_EQ(controls::player_slot(1, false).controller, old_handle);  // held until it returns
  EXPECT_EQ(SDL_GameControllerFromInstanceID(old_id), old_handle);
  // The absent twin still counts while its player holds it, so an assignment described in the
  // meantime keeps both texts and loses no player.
  EXPECT_EQ(controls::describe_player_assignment(),
            std::vector<std::string>({"pad:" + g + ":0", "pad:" + g + ":1"}));

  // This is a new device with a new instance id. It finds its player through the GUID it shares
  // with the lost pad, and taking the place closes the old handle.
  auto again = twin();
  again->plug();
  EXPECT_EQ(committed(), std::vector<SDL_GameController*>({twin_a->handle(), again->handle()}));
  EXPECT_EQ(SDL_GameControllerFromInstanceID(old_id), nullptr);  // closed

  // And the returned pad drives player 2 again.
  controls::set_player_profile(1, controls::default_controller_profile(), controls::Controller);
  // The button has to be set before the poll, since the read reports what the last poll saw.
  again->set_button(SDL_CONTROLLER_BUTTON_A, true);
  controls::poll_inputs();
  std::uint16_t buttons = 0;
  float x = 0, y = 0;
  controls::read_player_pad(1, buttons, x, y);
  EXPECT_EQ(buttons, 0x8000);
}

TEST_F(Assignment, BothTwinsGoneTheFirstToReturnTakesPlayerOne) {
  auto [twin_a, twin_b] = plug_both({twin(), twin()});
  const std::string g = controls::controller_guid_text(twin_a->handle());
  // Player index 0 holds twin_b and index 1 holds twin_a. When both are lost, the places are
  // refilled in the order the lost pads were plugged in, not in player order: twin_a came first,
  // so the first pad to return goes to index 1 and the second to index 0.
  ASSERT_TRUE(controls::restore_player_assignment({"pad:" + g + ":1", "pad:" + g + ":0"}));
  twin_a->unplug();
  twin_b->unplug();
  auto first = twin();
  first->plug();
  // Player 2 held the pad that came first among the twins.
  EXPECT_EQ(controls::player_slot(1, false).controller, first->handle());
  auto second = twin();
  second->plug();
  EXPECT_EQ(committed(), std::vector<SDL_GameController*>({second->handle(), first->handle()}));
}

// No player holds this pad, so nothing keeps its handle open until a return, and SDL no longer
// finds the id.
TEST_F(Assignment, UnassignedPadIsClosedWhenUnplugged) {
  auto p = pad();
  p->plug();
  const int id = p->instance_id();
  p->unplug();
  EXPECT_EQ(SDL_GameControllerFromInstanceID(id), nullptr);
}

}  // namespace

namespace {

// The game and VI threads read pads and drive motors while the main thread
// unplugs and replugs the pad they use: no read may touch a closed handle.
TEST_F(Assignment, ReadsAndRumbleSurviveReplugOnAnotherThread) {
  auto first = twin();
  first->plug();
  const std::string g = controls::controller_guid_text(first->handle());
  ASSERT_TRUE(controls::restore_player_assignment({"pad:" + g + ":0"}));
  // With the motor requested on, the other thread uses the handle for output as well as for
  // reading.
  controls::set_rumble(0, true);
  std::atomic<bool> stop{false};
  std::thread game([&] {
    std::uint16_t buttons = 0;
    float x = 0, y = 0;
    while (!stop.load()) {
      controls::poll_inputs();
      controls::read_player_pad(0, buttons, x, y);
      controls::update_rumble();
    }
    // SDL keeps an error buffer per thread it has seen; this one is not an
    // SDL thread, so its storage is released by hand.
    SDL_TLSCleanup();
  });
  std::unique_ptr<ctltest::VirtualPad> current = std::move(first);
  for (int i = 0; i < 20; ++i) {
    current->unplug();
    // Each round leaves the old handle held after the unplug, then closes it and swaps in the new
    // one at the plug, while the other thread may be in the middle of a poll or a motor update.
    current = twin();
    current->plug();
    (void)controls::describe_player_assignment();
  }
  // The thread uses the stop flag by reference, so it must be joined before this function returns.
  stop.store(true);
  game.join();
  EXPECT_EQ(controls::player_slot(0, false).controller, current->handle());
}

}  // namespace
