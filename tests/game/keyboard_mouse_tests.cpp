// The keyboard and mouse in the game's screens and the aiming, read by read:
// event counts and keys in, the keyboard player's buttons and stick out, and
// the views written into the player records.
#include <SDL2/SDL.h>

#include <cmath>
#include <string>
#include <vector>

#include "input_world.h"
#include "n64os/vi.h"
#include "kit/fake_clock.h"
#include "settings_fixture.h"

namespace {
using namespace input_world;
using zvk::input::PlayerInput;
using zvk::menu_cursor::MenuItem;
using zvk::menu_cursor::MenuSnapshot;

// The fake clock counts nanoseconds, so a millisecond is a million of them.
constexpr std::int64_t kMs = 1'000'000;
// The values are single bits, so a test may join them, as in START | B, to ask about either button
// in one mask.
constexpr std::uint16_t A = 0x8000, B = 0x4000, Z = 0x2000, START = 0x1000;
// Byte offsets into a player record; yaw() and pitch() add them to the record's address in the
// emulated RAM.
constexpr std::uint32_t kYaw = 0x6C, kPitch = 0x824;

// Puts a fake window, mouse and menu cursor on top of the fake keyboard. A test sets event counts,
// keys and memory words, makes reads with step(), and then looks at the pad or at the views in the
// records.
class KeyMouse : public InputWorld {
 protected:
  // The base goes first, so its resets are done before this fixture puts in its own port and seam.
  void SetUp() override {
    InputWorld::SetUp();
    zvk::config::load_settings();
    zvk::game::set_menu_cursor_port(&cursor);
    // The lambdas read the fixture's members at each call, so a test changes the window size,
    // relative mode or mouse movement by plain assignment, with nothing to install again.
    zvk::input::set_desktop_seam({[this](int& w, int& h) {
                                    w = window_w;
                                    h = window_h;
                                  },
                                  [this] { return relative; },
                                  [this](float& dx, float& dy) {
                                    dx = delta_x;
                                    dy = delta_y;
                                  }});
  }
  // The port and the seam point into this fixture, so they are taken out before its members are
  // destroyed. Deterministic time is switched off here because the tests that switch it on leave
  // it on.
  void TearDown() override {
    zvk::game::set_menu_cursor_port(nullptr);
    zvk::input::set_desktop_seam({});
    n64os::set_deterministic_time(false);
    InputWorld::TearDown();
  }
  static void option(const char* id, runtime::config::OptionValue value) {
    settings_fixture::World::cfg("general").set_value(id, std::move(value));
  }
  static zvk::input::EventInputs& events() { return zvk::input::event_inputs(); }
  // The keyboard player's read, one sweep a game frame apart.
  Pad step() {
    // The clock moves before the read, so code that measures time sees one frame of 33 ms pass.
    // The sweep still reads all four ports, though port 0 alone is returned.
    clock.advance(33 * kMs);
    return sweep()[0];
  }
  // The buttons of n reads as a string of 0 and 1 for one bit.
  std::string bits(int n, std::uint16_t bit) {
    // Each character is a real read that moves the clock and uses up pulses, so a second call
    // carries on where the first stopped. With several bits in the mask, a 1 means at least one of
    // them was down.
    std::string out;
    for (int i = 0; i < n; ++i) out += (step().buttons & bit) ? '1' : '0';
    return out;
  }
  // Sets the words and the view flag that tell the input layer which screen is up. It hands the
  // memory over again on each call, so loops can call it straight after reset_for_tests.
  void screen(std::uint32_t mode, bool menu_open = false, std::uint32_t width = 320, bool view = true) {
    know_memory();
    memory.set_u32(kGameMode, mode);
    memory.set_u32(kMenuOpen, menu_open ? 1 : 0);
    memory.set_u32(kScreenWidth, width);
    zvk::dl_patch::set_drew_player_for_tests(view);
  }
  // match() links the four records; screen() then closes a menu left open by an earlier step and
  // puts the width back to 320.
  void in_play() {
    match();
    screen(kMatchMode);
  }
  float yaw(int i) { return memory.f32(records[i] + kYaw); }
  float pitch(int i) { return memory.f32(records[i] + kPitch); }

  settings_fixture::World settings;
  kit::FakeClock clock;
  zvk::game::FakeMenuCursor cursor;
  int window_w = 1920, window_h = 1080;
  bool relative = false;
  float delta_x = 0.0f, delta_y = 0.0f;
};

// A press takes seven reads, four down and three up, so two Escapes fill the 14 reads exactly. The
// rest between them keeps the second press from merging with the first into one long hold.
TEST_F(KeyMouse, KeyPulsesLastFourReadsThenRestForThree) {
  screen(20);
  events().escape = 2;
  EXPECT_EQ(bits(14, B), "11110001111000");
  // A pulse started in one screen class stops when the class changes.
  events().escape = 1;
  EXPECT_EQ(bits(1, B), "1");
  screen(kMatchMode, true);  // paused in a match: Escape would press START
  // The stopped B pulse had three reads left, so checking both bits over four reads shows that it
  // neither runs on as B nor turns into START.
  EXPECT_EQ(bits(4, START | B), "0000");
  // Enter belongs to the chat line during play.
  in_play();
  events().enter = 1;
  EXPECT_EQ(bits(4, A | START), "0000");
}

// Without the wait, a click made in a menu would go on into the match as a held Z.
TEST_F(KeyMouse, AMouseButtonHeldIntoAMatchWaitsForANewPress) {
  screen(20);
  events().held_mask = 1;
  events().pressed_mask = 1;
  step();
  in_play();
  EXPECT_EQ(bits(3, Z), "000");
  // The release gets a read of its own before the button goes down again; the new press then gives
  // Z on the first read.
  events().held_mask = 0;
  EXPECT_EQ(bits(1, Z), "0");
  events().held_mask = 1;
  events().pressed_mask = 1;
  EXPECT_EQ(bits(2, Z), "11");
}

TEST_F(KeyMouse, EscapeInThePauseMenuStepsToItsTargetAndPressesA) {
  struct Case {
    // Where the highlight stands: 0 on the target, -1 above it (the stick goes down), 1 below it
    // (the stick goes up), 2 when there is no target.
    std::int32_t side;
    int a_reads, up_reads, down_reads, b_reads;
  };
  // Over 200 reads: on the target, A every 34 reads; above or below, 16
  // steps of two stick reads and then the end; no target: a plain B.
  const Case cases[] = {{0, 18, 0, 0, 0}, {-1, 0, 0, 32, 0}, {1, 0, 32, 0, 0}, {2, 0, 0, 0, 4}};
  for (const Case& c : cases) {
    zvk::input::reset_for_tests();
    screen(kMatchMode, true, 284);
    // The side stays fixed for the whole case, so the highlight never arrives. That is what makes
    // the stepping run into its limit of 16 instead of ending in an A.
    zvk::hooks::set_menu_focus_side_for_tests(c.side);
    events().escape = 1;
    int a = 0, up = 0, down = 0, b = 0;
    for (int i = 0; i < 200; ++i) {
      const Pad p = step();
      a += (p.buttons & A) ? 1 : 0;
      b += (p.buttons & B) ? 1 : 0;
      up += p.y > 0.5f ? 1 : 0;
      down += p.y < -0.5f ? 1 : 0;
    }
    EXPECT_EQ(a, c.a_reads) << c.side;
    EXPECT_EQ(up, c.up_reads) << c.side;
    EXPECT_EQ(down, c.down_reads) << c.side;
    EXPECT_EQ(b, c.b_reads) << c.side;
  }
}

// The item is made selectable; a kind of 1 makes a click push the stick sideways instead of
// pressing A.
MenuItem item(std::uint32_t id, float x0, float y0, float x1, float y1, std::uint8_t kind = 0) {
  MenuItem it;
  it.element = id;
  it.selectable = 1;
  it.second_flag = kind;
  it.left = x0;
  it.top = y0;
  it.right = x1;
  it.bottom = y1;
  return it;
}

TEST_F(KeyMouse, TheHitTestFindsTheNearestItemInsideTheGrownBox) {
  MenuSnapshot s;
  s.screen_width = 320;
  s.screen_height = 240;
  s.items[0] = item(1, 100, 100, 140, 120);
  s.items[1] = item(2, 100, 130, 140, 150);
  s.item_count = s.selectable_count = 2;
  events().window_width = 1920;  // 16:9: the 4:3 picture is 1440 wide from x 240
  events().window_height = 1080;
  events().cursor_active = true;
  struct Case {
    float canvas_x, canvas_y;
    std::int32_t index;
  };
  // The items leave a gap from y 120 to 130. A point at 124 is 4 units from the first and 6 from
  // the second, so the first wins; 126 is the reverse. Yet 153.5, just 3.5 below the last item,
  // misses: the limit fits a box round all the items, grown by about 3 units, and not one round
  // each item.
  const Case cases[] = {{120, 110, 0}, {120, 124, 0}, {120, 126, 1}, {97.5f, 110, 0}, {96.5f, 110, -1},
                        {120, 152.5f, 1}, {120, 153.5f, -1}};
  for (const Case& c : cases) {
    // Canvas to window: 1080 / 240 gives 4.5 pixels a unit, and the picture starts at x 240.
    // Canvas (120, 110) becomes window (780, 495).
    events().cursor_x = 240 + c.canvas_x * 4.5f;
    events().cursor_y = c.canvas_y * 4.5f;
    EXPECT_EQ(zvk::input::menu_item_at_cursor(s), c.index) << c.canvas_x << "," << c.canvas_y;
  }
  events().cursor_active = false;
  EXPECT_EQ(zvk::input::menu_item_at_cursor(s), -1);
}

// A menu that moves its highlight one item per stick press as the game does,
// and says which presses the test saw.
struct GameMenu {
  MenuSnapshot s;
  std::vector<std::string> presses;
  // Set to false to play a menu in which down is pressed but the highlight stays.
  bool down_moves = true;
  std::string last = "-";

  // Turns a pad into one word, A before the stick and vertical before horizontal, and acts on it
  // when it differs from the last read.
  void read(const Pad& p) {
    std::string now = (p.buttons & A) ? "A" : p.y < -0.5f ? "down" : p.y > 0.5f ? "up" : p.x > 0.5f ? "right"
                                                                     : p.x < -0.5f          ? "left"
                                                                                            : "-";
    // A direction held over several reads counts once. Two downs in a row need a neutral read
    // between them, which is how the test sees that the stick was let go.
    if (now != last && now != "-") {
      presses.push_back(now);
      if (now == "down" && down_moves) ++s.hovered;
      // With columns of three, one step right goes from item 0 to item 3.
      if (now == "right") s.hovered += 3;
    }
    last = now;
    // The number rises on every read, pressed or not, so each snapshot published afterwards can be
    // told from the one before.
    ++s.sequence;
  }
};

TEST_F(KeyMouse, AClickStepsTheHighlightOntoTheItemThenPressesIt) {
  screen(20);
  option("menu_cursor", true);
  GameMenu menu;
  menu.s.screen_width = 320;
  menu.s.screen_height = 240;
  // Two columns of three: 0-2 on the left, 3-5 on the right.
  for (int i = 0; i < 6; ++i) {
    const float x = i < 3 ? 40.0f : 200.0f, y = 40.0f + 40.0f * static_cast<float>(i % 3);
    menu.s.items[static_cast<std::size_t>(i)] = item(static_cast<std::uint32_t>(0x80200000u + 0x40 * i), x, y, x + 60, y + 20);
  }
  menu.s.item_count = menu.s.selectable_count = 6;
  menu.s.hovered = 0;
  menu.s.sequence = 1;
  step();  // the cursor comes on at the window's centre
  // Puts the cursor on the item's centre and makes one press. Item 2 has its centre at canvas (70,
  // 130), which is window (555, 585).
  const auto click = [&](int index) {
    const MenuItem& it = menu.s.items[static_cast<std::size_t>(index)];
    events().cursor_x = 240 + (it.left + it.right) / 2 * 4.5f;
    events().cursor_y = (it.top + it.bottom) / 2 * 4.5f;
    events().cursor_active = true;
    events().pressed_mask = 1;
    for (int i = 0; i < 60; ++i) {
      // The menu is published before each read and moved by its result, so the input layer sees
      // where its last press took the highlight before it chooses the next one.
      cursor.publish_menu(menu.s);
      menu.read(step());
    }
  };
  click(2);
  EXPECT_EQ(menu.presses, (std::vector<std::string>{"down", "down", "A"}));
  EXPECT_EQ(menu.s.hovered, 2);

  // Down no longer moves: that direction is not tried again from this item.
  menu.presses.clear();
  // The highlight goes back to item 1, one above the target, so down is the natural first try;
  // when it fails, right is tried.
  menu.s.hovered = 1;
  menu.down_moves = false;
  click(2);
  // An assertion that stops the test, since the next lines index the first two presses.
  ASSERT_GE(menu.presses.size(), 2u);
  EXPECT_EQ(menu.presses[0], "down");
  EXPECT_EQ(menu.presses[1], "right");
}

TEST_F(KeyMouse, AClickOutsideEveryItemPressesAAtOnce) {
  screen(20);
  MenuSnapshot s;
  s.items[0] = item(1, 100, 100, 140, 120);
  s.item_count = s.selectable_count = 1;
  s.sequence = 5;
  cursor.publish_menu(s);
  // The first read puts the cursor at the window's centre, so the test sets its own position after
  // it.
  step();
  // About canvas (2, 2) at 4.5 pixels a unit: inside the picture, but far from the item at 100 to
  // 140 by 100 to 120. With nothing to step to, A comes on the same read as the click.
  events().cursor_x = 250;
  events().cursor_y = 10;
  events().cursor_active = true;
  events().pressed_mask = 1;
  EXPECT_EQ(step().buttons & A, A);
}

TEST_F(KeyMouse, AClickOnASecondKindItemPushesTheStickBySide) {
  for (bool shift : {false, true}) {
    zvk::input::reset_for_tests();
    screen(20);
    MenuSnapshot s;
    s.screen_width = 320;
    s.screen_height = 240;
    s.items[0] = item(1, 100, 100, 140, 120, 1);
    s.item_count = s.selectable_count = 1;
    s.hovered = 0;
    s.sequence = 3;
    cursor.publish_menu(s);
    step();
    key(SDL_SCANCODE_LSHIFT, shift);
    events().cursor_x = 240 + 120 * 4.5f;
    events().cursor_y = 110 * 4.5f;
    events().cursor_active = true;
    events().pressed_mask = 1;
    // The direction comes from the Shift key at the time of the click: right without it, left with
    // it.
    EXPECT_FLOAT_EQ(step().x, shift ? -1.0f : 1.0f);
    key(SDL_SCANCODE_LSHIFT, false);
  }
}

TEST_F(KeyMouse, SlotKeysAndQDriveTheRadialMenu) {
  struct Case {
    const char* what;
    std::int32_t slot;  // a number key, -1 for Q
    std::uint16_t action;
    bool pointing;
    float x, y;
  };
  const Case cases[] = {{"key 1", 0, 0, true, 1.0f, 0.0f},
                        {"key 3", 2, 0, true, 0.0f, 1.0f},
                        {"Q without a usable slot", -1, 0, false, 0.0f, 0.0f},
                        {"key 1 while the weapon changes", 0, 0x10, false, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    zvk::input::reset_for_tests();
    in_play();
    memory.set_u32(records[0] + 0x62C, c.action);
    if (c.slot >= 0)
      events().number_slot = c.slot;
    else
      events().q = 1;
    std::string a;
    int pointing = 0, stray = 0;
    for (int i = 0; i < 14; ++i) {
      // The game opens its radial menu once A has been held for a read.
      if (i == 1) memory.set_u32(records[0] + 0x938, 1);
      const Pad p = step();
      a += (p.buttons & A) ? '1' : '0';
      // Splits deflected reads into those at the expected point and strays. The test for a
      // non-zero stick keeps a centred one from counting as pointing in the cases whose expected
      // point is (0, 0).
      if (std::fabs(p.x - c.x) < 1e-6f && std::fabs(p.y - c.y) < 1e-6f && (p.x != 0 || p.y != 0)) ++pointing;
      else if (p.x != 0 || p.y != 0) ++stray;
    }
    EXPECT_EQ(stray, 0) << c.what;
    if (c.pointing) {
      EXPECT_EQ(pointing, 6) << c.what;
      EXPECT_EQ(a, "11111111000000") << c.what;  // two opening reads, six pointing, then released
    } else if (c.action != 0) {
      EXPECT_EQ(a, "00000000000000") << c.what;
      // The key is used up though nothing was pressed, so it can't open the radial menu later,
      // when the weapon change is over.
      EXPECT_EQ(events().number_slot.load(), -1) << c.what;
    } else {
      EXPECT_EQ(pointing, 0) << c.what;
      // Q still makes the two opening reads of A, then lets go without pointing.
      EXPECT_EQ(a, "11000000000000") << c.what;
    }
  }
}

TEST_F(KeyMouse, ThePlayerInARadialSelectionIsThePlayerObject) {
  in_play();
  EXPECT_FALSE(zvk::hooks::is_player_object(records[0]));
  EXPECT_FALSE(zvk::hooks::is_player_object(0));
  events().number_slot = 0;
  step();
  memory.set_u32(records[0] + 0x938, 1);
  step();
  EXPECT_TRUE(zvk::hooks::is_player_object(records[0]));
  // The address has to match exactly; one inside the record is not enough.
  EXPECT_FALSE(zvk::hooks::is_player_object(records[0] + 4));
  // The players without a selection hold 0, which never matches.
  EXPECT_FALSE(zvk::hooks::is_player_object(0));
  // Twelve more reads outlast what is left of the eight-read hold of A, so the press is over
  // before the game closes its menu.
  for (int i = 0; i < 12; ++i) step();
  memory.set_u32(records[0] + 0x938, 0);  // the game closes its radial menu
  step();
  EXPECT_FALSE(zvk::hooks::is_player_object(records[0])) << "the selection has ended";
}

TEST_F(KeyMouse, MouseSteeringReachesTheGameOnlyPastHalfwayOut) {
  in_play();
  relative = true;
  memory.set_u32(records[0] + 0x11B4, 1);
  memory.set_u32(records[0] + 0xCC8, 0xFFFFFFFFu);
  delta_x = 10.0f;  // 0.2 of the stick a poll
  // The movement adds up to 0.2, 0.4, 0.6 and 0.8. The first two are held back as 0, and after
  // that the whole sum goes out, not just the part beyond half.
  for (float expected : {0.0f, 0.0f, 0.6f, 0.8f}) EXPECT_NEAR(step().x, expected, 1e-5f);
}

TEST_F(KeyMouse, MouseMotionTurnsByTheSensitivityCurve) {
  struct Case {
    double sensitivity;
    float radians;
  };
  // From 50, halving the setting divides the turn by the square root of 2, while doubling it
  // triples the turn; 0 stops it.
  const Case cases[] = {{0, 0.0f}, {50, 0.3335f}, {100, 1.0005f}, {25, 0.3335f / std::sqrt(2.0f)}};
  for (const Case& c : cases) {
    zvk::input::reset_for_tests();
    in_play();
    option("mouse_sensitivity", c.sensitivity);
    relative = true;
    // Names the record the mouse turns before the motion arrives.
    zvk::input::claim_mouse_target(records[0], true);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 100;
    motion.motion.yrel = 100;
    // The event is handed straight to the watch, so this test needs no SDL event queue.
    zvk::input::event_watch(nullptr, &motion);
    PlayerInput aim;
    zvk::input::mouse_aim_record(aim, 0);
    EXPECT_NEAR(aim.aim_x, c.radians, 1e-5f) << c.sensitivity;
    EXPECT_NEAR(aim.aim_y, -c.radians, 1e-5f) << c.sensitivity;  // moving down looks down
  }
}

TEST_F(KeyMouse, StickSensitivityAddsTurnAndLookSpringTakesTheVerticalStick) {
  in_play();
  struct Case {
    double sensitivity;
    float yaw_rate;
  };
  // The rate is only the difference from the game's own turn, 4 rad/s at full stick: 200 adds 4 *
  // (2 - 1) = 4, 50 takes off 4 * (1 - 0.5) = 2, and 100 adds nothing.
  for (const Case& c : {Case{100, 0.0f}, Case{200, 4.0f}, Case{50, -2.0f}}) {
    option("stick_sensitivity", c.sensitivity);
    // The rates start at 9 so that a result of 0 shows they were written, not left alone.
    float x = 1.0f, y = 0.0f, yaw = 9, pitch = 9;
    std::uint32_t flags = 0;
    zvk::input::stick_aim_rates(0, x, y, flags, yaw, pitch);
    EXPECT_FLOAT_EQ(yaw, c.yaw_rate) << c.sensitivity;
    EXPECT_EQ(pitch, 0.0f);
  }
  option("stick_sensitivity", 150.0);
  option("look_spring_override", true);
  float x = 0.0f, y = 1.0f, yaw = 0, pitch = 0;
  std::uint32_t flags = 0;
  zvk::input::stick_aim_rates(0, x, y, flags, yaw, pitch);
  EXPECT_EQ(y, 0.0f);  // the game no longer sees it
  // The vertical rate takes the full 1.5, not the 0.5 above normal, because the game's own share
  // is gone once y is zeroed.
  EXPECT_FLOAT_EQ(pitch, -1.5f * 2.4f);
  EXPECT_EQ(flags, zvk::input::AIM_LOOK_SPRING);
}

TEST_F(KeyMouse, TheLocalStickTurnStartsOnTheSecondFrameAndWrapsTheYaw) {
  in_play();
  option("stick_sensitivity", 200.0);
  memory.set_f32(records[0] + kYaw, 6.2f);
  key(SDL_SCANCODE_RIGHT);  // the stick fully right: 4 rad/s of extra turn
  step();
  // The first frame has no earlier one to measure from, so it turns nothing and just starts the
  // timing.
  zvk::input::frame_log();
  EXPECT_FLOAT_EQ(yaw(0), 6.2f);
  clock.advance(50 * kMs);
  zvk::input::frame_log();
  // 50 ms at 4 rad/s is 0.2, and 6.4 less a full turn is about 0.117.
  EXPECT_NEAR(yaw(0), 6.2f + 0.2f - 6.2831855f, 1e-5f);
}

TEST_F(KeyMouse, AimRecordsWrapTheYawAndClampThePitch) {
  in_play();
  n64os::set_deterministic_time(true);
  memory.set_f32(records[0] + kYaw, 6.2f);
  memory.set_f32(records[0] + kPitch, 1.5f);
  PlayerInput aim;
  aim.aim_x = 0.2f;
  aim.aim_y = 0.2f;
  // Applying a record adds to the player's sums; the frame_log call after it writes them into the
  // view.
  zvk::input::apply_aim_record(0, aim);
  zvk::input::frame_log();
  EXPECT_NEAR(yaw(0), 0.1168145f, 1e-6f);
  // 1.5 + 0.2 would be 1.7, so the pitch stops at a quarter turn.
  EXPECT_FLOAT_EQ(pitch(0), 1.570796f);
}

TEST_F(KeyMouse, APlayerWithoutARecordIsNotTurnedButItsSumsEmpty) {
  // Set up by hand because match() would link all four records, and player 3 has to be without
  // one.
  know_memory();
  memory.set_u32(kGameMode, kMatchMode);
  zvk::dl_patch::set_drew_player_for_tests(true);
  records.link({0});
  n64os::set_deterministic_time(true);
  PlayerInput aim;
  aim.aim_x = 0.5f;
  zvk::input::apply_aim_record(3, aim);
  zvk::input::frame_log();
  // The record appears after the sums were emptied. Had the 0.5 been kept, this frame would turn
  // the player by it.
  records.link({0, 3});
  zvk::input::frame_log();
  EXPECT_EQ(yaw(3), 0.0f);
}

TEST_F(KeyMouse, TheLookSpringHookKeepsThePlayersOwnPitch) {
  in_play();
  option("look_spring_override", true);
  float x = 0, y = 0, yaw = 0, pitch = 0;
  std::uint32_t flags = 0;
  zvk::input::stick_aim_rates(0, x, y, flags, yaw, pitch);  // the override names the record
  memory.set_f32(records[0] + kPitch, 0.8f);
  const std::uint32_t r = records[0];
  // The game pulls toward level: 0.5, then 0.45; the player's 0.8 moves by
  // the same 0.05 instead of jumping to 0.5.
  EXPECT_FLOAT_EQ(zvk::hooks::look_spring_pitch(memory.rdram(), r, 0.5f), 0.8f);
  // The first call had no earlier value to compare with, so it gave back the player's pitch. Now
  // the game's step from 0.5 to 0.45 is taken off 0.8.
  EXPECT_FLOAT_EQ(zvk::hooks::look_spring_pitch(memory.rdram(), r, 0.45f), 0.75f);
  option("look_spring_override", false);
  // With the override off, the game's value passes through unchanged.
  EXPECT_FLOAT_EQ(zvk::hooks::look_spring_pitch(memory.rdram(), r, 0.4f), 0.4f);
}

TEST_F(KeyMouse, PeersFedTheSameAimRecordsEndTheSame) {
  n64os::set_deterministic_time(true);
  std::vector<PlayerInput> feed;
  for (int i = 0; i < 20; ++i) {
    PlayerInput p;
    p.aim_flags = zvk::input::AIM_MOUSE_LOOK;
    // The two cycles have lengths 7 and 5, so the pairs differ over the 20 records, and both axes
    // turn in both directions.
    p.aim_x = 0.37f * static_cast<float>(i % 7) - 0.9f;
    p.aim_y = 0.11f * static_cast<float>(i % 5) - 0.2f;
    feed.push_back(p);
  }
  float results[2][2] = {};
  for (int machine = 0; machine < 2; ++machine) {
    zvk::input::reset_for_tests();
    in_play();
    // The emulated RAM outlives reset_for_tests, so the view is put back for each machine to start
    // from the same place.
    memory.set_f32(records[1] + kYaw, 1.0f);
    memory.set_f32(records[1] + kPitch, 0.0f);
    clock.advance(machine == 0 ? 5 * kMs : 777 * kMs);
    if (machine == 1) {
      // This machine's own mouse moved a lot; it must not reach player 1.
      relative = true;
      zvk::input::claim_mouse_target(records[1], true);
      SDL_Event motion{};
      motion.type = SDL_MOUSEMOTION;
      motion.motion.xrel = 900;
      zvk::input::event_watch(nullptr, &motion);
    }
    for (const PlayerInput& p : feed) {
      // The machines run at different frame times, 16 and 41 ms; a turn that depended on the local
      // clock would make them drift apart.
      clock.advance(machine == 0 ? 16 * kMs : 41 * kMs);
      zvk::input::apply_aim_record(1, p);
      zvk::input::frame_log();
    }
    results[machine][0] = yaw(1);
    results[machine][1] = pitch(1);
  }
  // Compared exactly, with no tolerance, since peers must agree to the last bit.
  EXPECT_EQ(results[0][0], results[1][0]);
  EXPECT_EQ(results[0][1], results[1][1]);
  // Guards against both machines agreeing merely because nothing turned.
  EXPECT_NE(results[0][0], 1.0f);
}

}  // namespace

namespace {
// SDL calls its event watches from inside SDL_PushEvent, so the press is counted at once, without
// pumping the queue.
void push_key(SDL_Scancode key) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = key;
  SDL_PushEvent(&e);
}

// SDL's own events through the program's event watch, under the dummy
// video driver: an Escape press in a menu and a slot key in play.
TEST_F(KeyMouse, SdlEventsThroughTheEventWatchCarryWholePresses) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  zvk::input::install_event_watch();
  screen(20);
  push_key(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(bits(6, B), "111100");
  in_play();
  records.loadout(0, 0, 1, 2);
  // Key 3 is slot 2, which points at (0, 1), as in the radial menu test above.
  push_key(SDL_SCANCODE_3);
  std::string a;
  int pointing = 0;
  for (int i = 0; i < 12; ++i) {
    if (i == 1) memory.set_u32(records[0] + 0x938, 1);
    const Pad p = step();
    a += (p.buttons & A) ? '1' : '0';
    if (std::fabs(p.x) < 1e-6f && std::fabs(p.y - 1.0f) < 1e-6f) ++pointing;
  }
  EXPECT_EQ(a, "111111110000");
  EXPECT_EQ(pointing, 6);
  // SDL finds a watch by its function and user pointer together, so both have to match those it
  // was added with.
  SDL_DelEventWatch(zvk::input::event_watch, nullptr);
  // The watch sees events but doesn't take them out, so the pushed keys are still queued and are
  // dropped here.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}
}  // namespace
