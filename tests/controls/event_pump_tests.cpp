/*
 * Feeds synthetic SDL events through the event pump and checks which ones reach the UI, which are
 * swallowed, and what state changes they cause. The fixture swaps the services the pump calls for
 * lambdas that write into one record, so a test pushes events, runs the pump, then reads that
 * record along with the bindings, profiles and player slots. SDL's queue, the start state and the
 * controls state outlive a single test, so setup resets or flushes them before anything is pushed.
 * A few tests bypass the queue and call the handler, the mouse mode query or the scan functions
 * directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "controls/binding_scan.h"
#include "controls/controls_file.h"
#include "controls/default_bindings.h"
#include "controls/event_pump.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "controls_fixture.h"
#include "runtime/game_start.h"
#include "runtime/run_state.h"

using controls::InputField;
using controls::InputType;

namespace {

// SDL scancodes name physical key places, so these hold whatever the keyboard layout. The tests
// also use scancode_a + 1, that is 5, as a second ordinary key.
constexpr int scancode_a = 4, scancode_return = 40, scancode_escape = 41, scancode_f11 = 68, scancode_left = 80;

// Records what the pump asks of the UI and the menus.
struct Recorded {
  // Events in the order the pump handed them to the UI; an event missing here was swallowed.
  std::vector<SDL_Event> queued;
  int quit_prompts = 0, mouse_switches = 0, toggles = 0, mod_menu_updates = 0;
  // One inner list per call, so the outer size tells whether files came in one batch or one by
  // one.
  std::vector<std::vector<std::filesystem::path>> drops;
  bool mouse_active = true;
};

class Pump : public ctltest::ControlsTest {
 protected:
  void SetUp() override {
    // SDL reads this hint while the video subsystem starts, so it has to be set before the next
    // line. The dummy driver needs no display, which lets the tests run on a machine without one.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ControlsTest::SetUp();
    runtime::reset_game_start_for_tests();
    controls::load_controls_config("/nonexistent/controls.json");
    controls::set_single_player(true);
    controls::Services s = fake_services();
    // These lambdas hold the fixture's address, so they are good only while this test object
    // lives; each test's setup installs its own set.
    s.queue_event = [this](const SDL_Event& e) { rec.queued.push_back(e); };
    s.is_mouse_active = [this] { return rec.mouse_active; };
    s.switch_to_mouse_input = [this] { ++rec.mouse_switches; };
    s.open_quit_game_prompt = [this] { ++rec.quit_prompts; };
    s.drop_files = [this](const std::vector<std::filesystem::path>& files) { rec.drops.push_back(files); };
    s.toggle_window_mode = [this] { ++rec.toggles; };
    s.queue_mod_menu_update = [this] { ++rec.mod_menu_updates; };
    controls::set_services(std::move(s));
    // The SDL queue belongs to the whole process. Anything an earlier test or the setup above left
    // in it would be pumped along with a test's own events and upset the counts.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    ControlsTest::TearDown();
    // The start state is global, so a test that started the game would otherwise leave it started
    // for whatever runs next.
    runtime::reset_game_start_for_tests();
  }

  // SDL_PushEvent copies the event, so the address of the parameter is enough. It returns 1 when
  // queued, 0 when a filter dropped it and a negative number on error, hence the test for exactly
  // 1.
  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static SDL_Event of(Uint32 type) {
    // Zeroing the union first makes each field a test does not set read as 0.
    SDL_Event e{};
    e.type = type;
    return e;
  }
  static SDL_Event key(int scancode, std::uint16_t mod = 0, bool repeat = false) {
    SDL_Event e = of(SDL_KEYDOWN);
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    return e;
  }
  static SDL_Event button(int which, int b, bool down = true) {
    SDL_Event e = of(down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP);
    // For button and axis events this is the joystick's instance id, not its device index; the
    // device-added event further down uses the index instead.
    e.cbutton.which = which;
    e.cbutton.button = static_cast<Uint8>(b);
    return e;
  }
  static SDL_Event axis(int which, int a, std::int16_t value) {
    SDL_Event e = of(SDL_CONTROLLERAXISMOTION);
    e.caxis.which = which;
    e.caxis.axis = static_cast<Uint8>(a);
    e.caxis.value = value;
    return e;
  }
  static SDL_Event motion(int dx, int dy) {
    SDL_Event e = of(SDL_MOUSEMOTION);
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    return e;
  }
  std::vector<Uint32> queued_types() const {
    // SDL_Event is a union without an equality operator, so the tests compare the types alone and
    // look into single fields where they matter.
    std::vector<Uint32> out;
    for (const SDL_Event& e : rec.queued) out.push_back(e.type);
    return out;
  }
  static void start_game() { runtime::start_state().store(1); }
  static InputField bound(const char* profile_key, int input, int slot) {
    return controls::profile_binding(controls::find_profile(profile_key), input, slot).get();
  }
  // Multiplayer with a on player 1 and b on player 2, each with its own
  // controller profile ("p1", "p2") holding the default bindings.
  PadPair two_players() {
    PadPair pads = two_plugged_pads();
    // Plugging the pads queued their arrival events. Dropping them keeps a test's first pump from
    // handling those arrivals as well.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    controls::set_single_player(false);
    controls::begin_player_assignment();
    // The order of the two presses decides the seats: the first pad to press becomes player 1, the
    // next player 2. The commit after them is what makes the seats count.
    controls::handle_assignment_event(button(pads.a->instance_id(), 0));
    controls::handle_assignment_event(button(pads.b->instance_id(), 0));
    controls::commit_player_assignment();
    for (int p = 0; p < 2; ++p) {
      // Players are indexed from 0 but the profile keys count from 1, so index 0 gets "p1" and
      // index 1 gets "p2".
      const std::string k = "p" + std::to_string(p + 1);
      const int profile = controls::get_or_add_profile(k, k, controls::Controller, true);
      controls::reset_profile_bindings(profile, controls::Controller);
      controls::set_player_profile(p, profile, controls::Controller);
    }
    return pads;
  }

  Recorded rec;
};

// The cancelled assignment serves as a probe. Its modal closes on the next assignment step, so a
// close count of 0 proves the pump returned before that step; the following test sees the count
// reach 1 when the step does run.
TEST_F(Pump, QuitBeforeTheStartEndsPollingAndSkipsTheAssignmentStep) {
  controls::begin_player_assignment();
  controls::cancel_player_assignment();  // the next assignment step would close the modal
  push(of(SDL_QUIT));
  push(key(scancode_a));
  sdl_event_pump();
  EXPECT_TRUE(runtime::exit_requested());
  EXPECT_EQ(ui.closes, 0) << "the assignment step saw the quit";
  sdl_event_pump();  // stopped: the key is never read
  // Peeking with a null buffer counts the waiting events without removing them. The quit was taken
  // and the key was not, which leaves 1.
  EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1);
  EXPECT_TRUE(rec.queued.empty());
  EXPECT_EQ(rec.quit_prompts, 0);

  runtime::reset_game_start_for_tests();
  SDL_Event quit = of(SDL_QUIT);
  // Called directly, the handler reports through its result whether polling must stop: 1 for a
  // quit before the start, 0 for one after it.
  EXPECT_EQ(sdl_event_handler(nullptr, &quit), 1);
  EXPECT_TRUE(runtime::exit_requested());
}

TEST_F(Pump, QuitAfterTheStartOpensThePromptAndPollingGoesOn) {
  start_game();
  controls::begin_player_assignment();
  controls::cancel_player_assignment();
  push(of(SDL_QUIT));
  push(key(scancode_a));
  sdl_event_pump();
  EXPECT_FALSE(runtime::exit_requested());
  EXPECT_EQ(rec.quit_prompts, 1);
  EXPECT_EQ(rec.mouse_switches, 1);
  // This close comes from the cancelled assignment, whose step runs now that the quit no longer
  // ends the pump early.
  EXPECT_EQ(ui.closes, 1);
  EXPECT_EQ(queued_types(), std::vector<Uint32>{SDL_KEYDOWN});  // not the quit itself
  SDL_Event quit = of(SDL_QUIT);
  EXPECT_EQ(sdl_event_handler(nullptr, &quit), 0);
}

// Three rules meet here. Outside menus a key repeat is dropped, while in a menu it is forwarded.
// F11 toggles the window mode and is still forwarded, but Alt+Return toggles and is swallowed,
// even as a repeat in a menu. Only a fresh press toggles, so holding either does not flip the
// window back and forth.
TEST_F(Pump, KeyRepeatsAndTheWindowModeKeys) {
  struct Case {
    const char* what;
    bool menu;
    SDL_Event event;
    bool queued;
    int toggles;
  } cases[] = {
      {"a key outside menus", false, key(scancode_a), true, 0},
      {"its repeat outside menus", false, key(scancode_a, 0, true), false, 0},
      {"its repeat in a menu", true, key(scancode_a, 0, true), true, 0},
      {"Alt+Return", false, key(scancode_return, KMOD_LALT), false, 1},
      {"right Alt+Return in a menu", true, key(scancode_return, KMOD_RALT), false, 1},
      {"Return", false, key(scancode_return), true, 0},
      {"F11", false, key(scancode_f11), true, 1},
      {"F11 repeated outside menus", false, key(scancode_f11, 0, true), false, 0},
      {"F11 repeated in a menu", true, key(scancode_f11, 0, true), true, 0},
      {"Alt+Return repeated in a menu", true, key(scancode_return, KMOD_LALT, true), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row is judged on its own event alone, so the counts start from 0 again.
    rec = {};
    ui.captured = c.menu;
    push(c.event);
    sdl_event_pump();
    EXPECT_EQ(rec.queued.size(), c.queued ? 1u : 0u);
    EXPECT_EQ(rec.toggles, c.toggles);
  }
}

TEST_F(Pump, WhileInputIsCapturedOnlyButtonReleasesReachTheUi) {
  auto p = pad();
  p->plug();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  const int id = p->instance_id();
  controls::begin_player_assignment();  // short of players: capturing
  // Arrows claim no slot; the press comes last, as it claims one.
  for (const SDL_Event& e : {key(scancode_left), motion(3, 4), of(SDL_MOUSEWHEEL), button(id, 1), button(id, 1, false)})
    push(e);
  sdl_event_pump();
  // Of the five events only the release gets through, so a button the UI saw go down before the
  // capture can still come up there.
  EXPECT_EQ(queued_types(), std::vector<Uint32>{SDL_CONTROLLERBUTTONUP});
  controls::cancel_player_assignment();

  // The key that ends a scan and the rest of that pump stay away from the UI;
  // the next pump forwards again.
  rec = {};
  controls::start_binding_scan(0, controls::A, 0, controls::Keyboard);
  push(key(scancode_a));
  push(key(scancode_a + 1));
  push(button(id, 2, false));
  sdl_event_pump();
  EXPECT_EQ(bound("keyboard_sp", controls::A, 0), InputField(InputType::Keyboard, scancode_a));
  // The second key is swallowed although the scan had already ended when its turn came: the block
  // lasts until the pump returns. The release passes, as it does during any capture here.
  EXPECT_EQ(queued_types(), std::vector<Uint32>{SDL_CONTROLLERBUTTONUP});
  // The pump clears this flag before it returns, which is why the next pump forwards keys again.
  EXPECT_FALSE(controls::scan_just_finished());
  push(key(scancode_a + 1));
  sdl_event_pump();
  // The record was not reset, so this is the release from the previous pump plus the new key: 1 +
  // 1.
  EXPECT_EQ(rec.queued.size(), 2u);
}

// The key that started a scan from the menus, held, must not bind itself:
// only a fresh press binds, and the held Escape's repeats cancel nothing.
TEST_F(Pump, AHeldKeysRepeatsNeitherBindNorCancelAScan) {
  // In a menu repeats are normally forwarded, so the empty queue checked below is the scan's doing
  // and not the ordinary dropping of repeats.
  ui.captured = true;
  const InputField before = bound("keyboard_sp", controls::B, 1);
  controls::start_binding_scan(0, controls::B, 1, controls::Keyboard);
  push(key(scancode_return, 0, true));
  push(key(scancode_escape, 0, true));
  sdl_event_pump();
  EXPECT_TRUE(controls::is_scanning_binding());
  EXPECT_EQ(bound("keyboard_sp", controls::B, 1), before);
  EXPECT_TRUE(rec.queued.empty()) << "nor do they reach the menus while the scan waits";
  push(key(scancode_a));
  sdl_event_pump();
  EXPECT_EQ(bound("keyboard_sp", controls::B, 1), InputField(InputType::Keyboard, scancode_a));
}

// A scan takes input only from its own kind of device, with Escape on the keyboard as the one
// exception: it cancels a controller scan too. Both the ignored events and the cancelling key stay
// away from the UI, and a cancel leaves the old binding in place.
TEST_F(Pump, EscapeCancelsEitherScanAndAKeyboardScanIgnoresPads) {
  auto p = pad();
  p->plug();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  const InputField before = bound("keyboard_sp", controls::B, 1);
  controls::start_binding_scan(0, controls::B, 1, controls::Keyboard);
  push(button(p->instance_id(), 0));
  push(axis(p->instance_id(), 0, 30000));
  sdl_event_pump();
  EXPECT_TRUE(controls::is_scanning_binding());
  EXPECT_TRUE(rec.queued.empty());
  push(key(scancode_escape));
  sdl_event_pump();
  EXPECT_FALSE(controls::is_scanning_binding());
  EXPECT_EQ(bound("keyboard_sp", controls::B, 1), before);  // not bound to escape

  const InputField pad_before = bound("controller_sp", controls::B, 0);
  controls::start_binding_scan(0, controls::B, 0, controls::Controller);
  push(key(scancode_a));  // a controller scan ignores other keys
  sdl_event_pump();
  EXPECT_TRUE(controls::is_scanning_binding());
  push(key(scancode_escape));
  sdl_event_pump();
  EXPECT_FALSE(controls::is_scanning_binding());
  EXPECT_EQ(bound("controller_sp", controls::B, 0), pad_before);
  EXPECT_TRUE(rec.queued.empty());
}

TEST_F(Pump, ControllerScansByStickAndButton) {
  auto p = pad();
  p->plug();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  const int id = p->instance_id();
  // A keyboard field can't result from a controller scan, so finding it afterwards proves the slot
  // was not written.
  const InputField untouched{InputType::Keyboard, 999};
  // An axis is stored as its index plus one, with the sign giving the direction, since index 0
  // could carry no sign. The right stick's X axis is 2, so a push left is stored as -3; axis 1
  // pushed negative is -2 and the right trigger, axis 5, is 6. Buttons keep SDL's own number, A
  // being 0. The push must go past half of 32768: 16384 is exactly half and is ignored, -16500
  // counts.
  struct Case {
    const char* what;
    int input;
    SDL_Event event;
    bool ends;
    InputField binding;  // stored in slot 0 when the scan ends
  } cases[] = {
      {"right stick left past half for C_LEFT", controls::C_LEFT, axis(id, SDL_CONTROLLER_AXIS_RIGHTX, -16500), true,
       {InputType::ControllerAxis, -3}},
      {"-0.6 on axis 1", controls::Z, axis(id, 1, -19661), true, {InputType::ControllerAxis, -2}},
      {"a trigger", controls::R, axis(id, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767), true,
       {InputType::ControllerAxis, 6}},
      {"half way is not past half", controls::Z, axis(id, 1, 16384), false, untouched},
      {"a push for Accept (Menu)", controls::ACCEPT_MENU, axis(id, SDL_CONTROLLER_AXIS_RIGHTX, -30000), false,
       untouched},
      {"a push for Apply (Menu)", controls::APPLY_MENU, axis(id, 1, -30000), false, untouched},
      {"D-pad up for Accept (Menu)", controls::ACCEPT_MENU, button(id, SDL_CONTROLLER_BUTTON_DPAD_UP), false,
       untouched},
      {"D-pad right for Apply (Menu)", controls::APPLY_MENU, button(id, SDL_CONTROLLER_BUTTON_DPAD_RIGHT), false,
       untouched},
      {"D-pad up for Back (Menu)", controls::BACK_MENU, button(id, SDL_CONTROLLER_BUTTON_DPAD_UP), true,
       {InputType::ControllerButton, 11}},
      {"A for Accept (Menu)", controls::ACCEPT_MENU, button(id, SDL_CONTROLLER_BUTTON_A), true,
       {InputType::ControllerButton, 0}},
      {"the Toggle Menu button cancels", controls::A, button(id, SDL_CONTROLLER_BUTTON_BACK), true, untouched},
  };
  const int profile = controls::find_profile("controller_sp");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec = {};
    // Put back before each row, because several rows share an input and a binding from an earlier
    // row could otherwise pass for this one's result.
    controls::set_profile_binding(profile, c.input, 0, untouched);
    controls::start_binding_scan(0, c.input, 0, controls::Controller);
    push(c.event);
    sdl_event_pump();
    EXPECT_EQ(controls::is_scanning_binding(), !c.ends);
    EXPECT_EQ(bound("controller_sp", c.input, 0), c.binding);
    if (c.binding.type == static_cast<std::uint32_t>(InputType::ControllerAxis)) {
      // The menus learn which axis was bound; nothing else reaches them.
      ASSERT_EQ(queued_types(), std::vector<Uint32>{0x8000});
      // The event carries SDL's plain axis index, without the shift and sign of the stored
      // binding: for the first row the code is 2 while the binding is -3.
      EXPECT_EQ(rec.queued[0].user.code, c.event.caxis.axis);
      EXPECT_EQ(rec.queued[0].user.data1, nullptr);
    } else {
      EXPECT_TRUE(rec.queued.empty());
    }
    // Rows whose event is ignored leave the scan running, so it is ended here before the next row
    // starts its own.
    controls::stop_binding_scan();
  }
}

TEST_F(Pump, MultiplayerScansListenToThePlayersOwnPadAndItsToggleMenuButton) {
  auto pads = two_players();
  const int p2 = controls::find_profile("p2");
  // Start goes into the second slot of player 2's own profile, so the cancel below shows that the
  // scan consults that profile and not just its first slot.
  controls::set_profile_binding(p2, controls::TOGGLE_MENU, 1, {InputType::ControllerButton, SDL_CONTROLLER_BUTTON_START});
  // Player numbers are indexes, so 1 is player 2, whose pad is b.
  controls::start_binding_scan(1, controls::A, 0, controls::Controller);
  push(button(pads.a->instance_id(), SDL_CONTROLLER_BUTTON_X));  // player 1's pad
  push(axis(pads.a->instance_id(), 0, 30000));
  sdl_event_pump();
  EXPECT_TRUE(controls::is_scanning_binding());
  EXPECT_TRUE(rec.queued.empty());
  push(button(pads.b->instance_id(), SDL_CONTROLLER_BUTTON_START));
  sdl_event_pump();
  EXPECT_FALSE(controls::is_scanning_binding());
  EXPECT_NE(bound("p2", controls::A, 0), InputField(InputType::ControllerButton, SDL_CONTROLLER_BUTTON_START));

  // The keyboard profile's scancodes stand for no button: a Toggle Menu key
  // whose scancode equals a button's number does not cancel.
  controls::set_profile_binding(0, controls::TOGGLE_MENU, 1, {InputType::Keyboard, SDL_CONTROLLER_BUTTON_LEFTSTICK});
  controls::start_binding_scan(1, controls::A, 0, controls::Controller);
  push(button(pads.b->instance_id(), SDL_CONTROLLER_BUTTON_LEFTSTICK));
  sdl_event_pump();
  // The left stick button is 7 in SDL, and the keyboard profile's Toggle Menu key was just given
  // scancode 7. The press binds, so the number alone is not taken for a match.
  EXPECT_EQ(bound("p2", controls::A, 0), InputField(InputType::ControllerButton, SDL_CONTROLLER_BUTTON_LEFTSTICK));
}

// A start with an argument out of range must leave no scan running and write a single prefixed
// line to stderr. Input 25 is one past the last, since inputs run from 0 to 24, and slot 2 is one
// past the two slots.
TEST_F(Pump, ScansThatCannotBindEndWithOneLine) {
  struct Case {
    const char* what;
    int player, input, slot, device;
  } refused[] = {
      {"player", 128, controls::A, 0, controls::Keyboard},  {"negative player", -1, controls::A, 0, controls::Keyboard},
      {"input", 0, 25, 0, controls::Keyboard},              {"slot", 0, controls::A, 2, controls::Keyboard},
      {"device", 0, controls::A, 0, controls::no_device},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    controls::start_binding_scan(c.player, c.input, c.slot, c.device);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(controls::is_scanning_binding());
    // A reverse search from position 0 can match only at the very start, so this checks the
    // prefix.
    EXPECT_EQ(err.rfind("[ZVK] ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  // Player 6 has no keyboard profile: the key ends the scan, binding nothing.
  controls::set_player_profile(5, -1, controls::Keyboard);
  controls::start_binding_scan(5, controls::A, 0, controls::Keyboard);
  push(key(scancode_a));
  testing::internal::CaptureStderr();
  sdl_event_pump();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(controls::is_scanning_binding());
  // The scan was started with index 5, while the message counts players from 1.
  EXPECT_EQ(err, "[ZVK] Binding scan for player 6 ended without a binding: the player has no keyboard profile\n");
}

// Both motions are forwarded to the UI, but only the one made outside the menu adds to the aim.
// Had the menu's motion counted too, the delta would read 105 and 98.
TEST_F(Pump, MouseMotionAimsOutsideMenusAndReachesTheUiInside) {
  push(motion(5, -2));
  sdl_event_pump();
  ui.captured = true;
  push(motion(100, 100));
  sdl_event_pump();
  // The delta is read after a poll, which takes in the motion the pump has gathered so far.
  controls::poll_inputs();
  float x = 0, y = 0;
  controls::mouse_delta(x, y);
  EXPECT_FLOAT_EQ(x, 5.0f);
  EXPECT_FLOAT_EQ(y, -2.0f);
  EXPECT_EQ(queued_types(), std::vector<Uint32>({SDL_MOUSEMOTION, SDL_MOUSEMOTION}));
}

// Relative mode needs all of these: the game started, no menu capturing, no inspector, a
// sensitivity option, and a sensitivity other than 0. NaN compares unequal to 0, so it passes that
// last test. The cursor shows over the inspector regardless, and otherwise only when the mouse is
// the active input and relative mode is off.
TEST_F(Pump, RelativeMouseAndCursor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    bool has_option;
    double sensitivity;
    bool menu, started, mouse_active, inspector;
    bool relative, cursor;
  } cases[] = {
      {"playing", true, 50, false, true, true, false, true, false},
      {"no number counts as not 0", true, nan, false, true, false, false, true, false},
      {"sensitivity 0", true, 0, false, true, true, false, false, true},
      {"sensitivity 0, keyboard in the UI", true, 0, false, true, false, false, false, false},
      {"no sensitivity option", false, 50, false, true, true, false, false, true},
      {"a menu captures input", true, 50, true, true, true, false, false, true},
      {"before the start", true, 50, false, false, true, false, false, true},
      {"before the start, keyboard in the UI", true, 50, false, false, false, false, false, false},
      // The developer points at the inspector's windows over the game,
      // whichever input the UI last had.
      {"the inspector over the game", true, 50, false, true, true, true, false, true},
      {"the inspector, keyboard in the UI", true, 50, false, true, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lambdas refer to this round's row, so they must be replaced before the mouse mode is
    // asked again; the next round does that, and so does the block after the loop.
    controls::Services s = fake_services();
    s.has_mouse_sensitivity_option = [&] { return c.has_option; };
    s.mouse_sensitivity = [&] { return c.sensitivity; };
    s.is_mouse_active = [&] { return c.mouse_active; };
    s.is_inspector_shown = [&] { return c.inspector; };
    controls::set_services(std::move(s));
    ui.captured = c.menu;
    runtime::start_state().store(c.started ? 1 : 0);
    const controls::MouseMode m = controls::mouse_mode();
    EXPECT_EQ(m.relative, c.relative);
    EXPECT_EQ(m.show_cursor, c.cursor);
  }
  // Before the general settings exist the option getters throw: no relative mode.
  controls::Services s = fake_services();
  s.has_mouse_sensitivity_option = []() -> bool { throw std::runtime_error("General config has not been created"); };
  controls::set_services(std::move(s));
  // The exception must not escape the query, which treats it as having no sensitivity option.
  EXPECT_FALSE(controls::mouse_mode().relative);
}

// In multiplayer an arriving pad gets a profile filled with the default bindings and is
// remembered. In single player its identity is only put on a list of pads without a profile, and
// the profile is made once multiplayer is on.
TEST_F(Pump, HotPlugInMultiplayerMakesAProfileAndInSinglePlayerOnlyRecords) {
  controls::set_single_player(false);
  auto p = pad("Hot Pad", 0x4321, 0x8765);  // attached: SDL queues its arrival
  // SDL numbers attached devices from 0, so the pad just attached has the last index. The log
  // prints this index first and the lasting instance id after it.
  const int index = SDL_NumJoysticks() - 1;
  testing::internal::CaptureStdout();
  sdl_event_pump();
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  SDL_GameController* c = controls::controller_from_instance_id(p->instance_id());
  ASSERT_NE(c, nullptr);
  const char* path = SDL_JoystickPath(SDL_GameControllerGetJoystick(c));
  EXPECT_EQ(out, "Controller added: " + std::to_string(index) + "\n  Instance ID: " +
                     std::to_string(p->instance_id()) + "\n  Path: " + (path ? path : "(null)") + "\n");
  const controls::ControllerIdentity id = controls::controller_identity(c);
  const int profile = controls::find_profile(controls::controller_identity_key(id));
  ASSERT_GE(profile, 0);
  EXPECT_EQ(controls::profile_name(profile), "Controller");
  EXPECT_EQ(controls::profile_device(profile), controls::Controller);
  EXPECT_FALSE(controls::profile_custom(profile));
  for (int input = 0; input < controls::game_input_count; ++input)
    for (int slot = 0; slot < 2; ++slot) {
      const auto& defaults = controls::default_mapping(controls::Controller, input);
      // An input may have fewer than two defaults. With one, slot 0 holds it and slot 1 must be
      // empty rather than left unset.
      const InputField expected = slot < static_cast<int>(defaults.size()) ? defaults[slot] : InputField{};
      EXPECT_EQ(controls::profile_binding(profile, input, slot).get(), expected) << input << "/" << slot;
    }
  ASSERT_EQ(controls::remembered_controllers().size(), 1u);
  EXPECT_EQ(controls::remembered_controllers()[0].profile, profile);

  controls::set_single_player(true);
  const int profiles = controls::profile_count();
  auto q = pad("Other Pad", 0x1111, 0x2222);
  testing::internal::CaptureStdout();
  sdl_event_pump();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(controls::profile_count(), profiles);
  ASSERT_EQ(controls::unprofiled_controllers().size(), 1u);
  EXPECT_EQ(controls::unprofiled_controllers()[0],
            controls::controller_identity(controls::controller_from_instance_id(q->instance_id())));

  // A device that does not open is no controller: nothing is made for it.
  SDL_Event bad = of(SDL_CONTROLLERDEVICEADDED);
  // For an arrival this field is a device index, and no device has this one, so opening it fails.
  // Only the first log line appears, as there is no instance id or path to print.
  bad.cdevice.which = 4242;
  push(bad);
  // Leaving single player lets the next pump make a profile for the pad that was only recorded,
  // taking the remembered pads from 1 to 2.
  controls::set_single_player(false);
  testing::internal::CaptureStdout();
  sdl_event_pump();
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Controller added: 4242\n");
  EXPECT_EQ(controls::remembered_controllers().size(), 2u);  // the single-player pad got its own, nothing else
}

TEST_F(Pump, ReplugThroughThePumpKeepsThePlayersPad) {
  auto pads = two_players();
  // Read before the detach, since SDL gives a reattached pad a new instance id and the old one is
  // needed for the log line and the last check.
  const int old_id = pads.b->instance_id();
  pads.b->detach();
  testing::internal::CaptureStdout();
  sdl_event_pump();
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Controller removed: " + std::to_string(old_id) + "\n"),
            std::string::npos);
  auto again = pad("Pad B", 2, 2);
  testing::internal::CaptureStdout();
  sdl_event_pump();
  testing::internal::GetCapturedStdout();
  SDL_GameController* fresh = controls::controller_from_instance_id(again->instance_id());
  ASSERT_NE(fresh, nullptr);
  // The returning pad takes player 2's seat back without a new assignment step, and player 1's
  // handle is left as it was.
  EXPECT_EQ(controls::player_slot(1, false).controller, fresh);
  EXPECT_EQ(controls::player_slot(0, false).controller, pads.a->handle());
  EXPECT_EQ(SDL_GameControllerFromInstanceID(old_id), nullptr);  // the old handle was let go
}

TEST_F(Pump, DroppedFilesArriveTogetherAndTheModMenuUpdatesOnceAfterTheStart) {
  auto drop = [](const char* name) {
    SDL_Event e = of(SDL_DROPFILE);
    // SDL hands the name to whoever receives the event, to be released with SDL_free, so it must
    // come from SDL's allocator and not be a literal.
    e.drop.file = SDL_strdup(name);
    return e;
  };
  push(of(SDL_DROPBEGIN));
  push(drop("/mods/first.zip"));
  push(drop("/mods/d\xC3\xA9j\xC3\xA0 vu.zip"));
  push(of(SDL_DROPCOMPLETE));
  sdl_event_pump();
  // The two names are gathered between the begin and complete events and delivered in a single
  // call, in the order they were dropped.
  ASSERT_EQ(rec.drops.size(), 1u);
  EXPECT_EQ(rec.drops[0], std::vector<std::filesystem::path>(
                              {"/mods/first.zip", std::filesystem::u8path("/mods/d\xC3\xA9j\xC3\xA0 vu.zip")}));
  // The drop alone queues no update while the game has not started. The first pump after the start
  // queues one and the second adds none.
  EXPECT_EQ(rec.mod_menu_updates, 0);
  start_game();
  sdl_event_pump();
  sdl_event_pump();
  EXPECT_EQ(rec.mod_menu_updates, 1);
}

// A start on the UI thread is seen whole by the pump: the fields and the
// flag of one start, never a mix of two.
TEST_F(Pump, AScanIsPublishedWhole) {
  std::atomic<bool> done{false};
  std::thread ui_thread([&] {
    // The arguments are tied together so that a mix of two starts shows: slot and device are both
    // k % 2, and the player's parity equals them. For k = 27 they are player 3, input 2, slot 1
    // and device 1.
    for (int k = 0; k < 20000; ++k) controls::start_binding_scan(k % 4, k % 25, k % 2, k % 2);
    done = true;
  });
  int seen = 0;
  while (!done) {
    const controls::ScanState s = controls::scan_state();
    // Before the first start there is no scan, and the idle values, such as input 25, would fail
    // the checks below.
    if (!s.scanning) continue;
    ++seen;
    ASSERT_EQ(s.slot, s.device);
    ASSERT_EQ(s.player % 2, s.slot);
    ASSERT_TRUE(s.input >= 0 && s.input < 25);
  }
  ui_thread.join();
  // Nothing ended the last start, k = 19999, so its scan is still running.
  EXPECT_TRUE(controls::is_scanning_binding());
  controls::stop_binding_scan();
  // No pump has run since the stop, so the flag is still up.
  EXPECT_TRUE(controls::scan_just_finished());
  // With no scan running the input reads 25, one past the last valid index, so it can't be taken
  // for a real input.
  EXPECT_EQ(controls::scan_input(), 25);
  EXPECT_EQ(controls::scan_device(), controls::no_device);
  (void)seen;
}

}  // namespace
