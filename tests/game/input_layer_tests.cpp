// Where each port's input comes from, what the layer holds back or holds
// still around an in-match menu, and the session sweep's rules over game
// memory.
#include <SDL2/SDL.h>

#include <cstdio>
#include <fstream>

#include "input_world.h"

namespace {
using input_world::InputWorld;
using input_world::Pad;
using namespace input_world;
using zvk::input::PlayerInput;
using zvk::input::ScreenClass;

constexpr std::uint32_t kMenuId = 0x80144E18u;
constexpr std::uint32_t kMenuStack = 0x80144E00u;

void write_replay(const std::filesystem::path& path, std::uint32_t port, std::uint32_t buttons) {
  std::ofstream out(path, std::ios::binary);
  std::uint32_t words[8] = {port, 1, buttons, 0, 0, 0, 0, 0};
  out.write(reinterpret_cast<const char*>(words), sizeof words);
}

TEST_F(InputWorld, TheSessionWinsOverTheReplayWhichWinsOverTheDevices) {
  struct Case {
    const char* what;
    bool session;
    bool replay;
    std::uint16_t port0;
  };
  const Case cases[] = {
      {"session and replay", true, true, 0x4000},
      {"replay", false, true, 0x2000},
      {"devices", false, false, 0x8000},
  };
  for (const Case& c : cases) {
    zvk::input::reset_for_tests();
    write_replay(folder / "play.bin", 0, 0x2000);
    kit::EnvOverride play("KORVANE_INPUTPLAY", c.replay ? std::optional<std::string>((folder / "play.bin").string())
                                                        : std::nullopt);
    net.active = c.session;
    net.local = 1;  // this machine plays player 1; player 0's input comes from the host
    net.peers[0].present = 1;
    net.peers[0].buttons = 0x4000;
    key(kKeyA);
    begin_pad_poll();
    EXPECT_EQ(read(0), (Pad{true, c.port0, 0, 0})) << c.what;
    EXPECT_EQ(zvk::input::player_buttons(0), c.port0) << c.what;
  }
  // The machine's own devices went to its own entry.
  ASSERT_FALSE(net.sent.empty());
  EXPECT_EQ(net.sent.front().buttons, 0x8000u);
}

TEST_F(InputWorld, APortAboveThreeInASessionReadsAbsentAndEmpty) {
  net.active = true;
  for (PlayerInput& p : net.peers) p = {1, 0xFFFF, 1.0f, 1.0f, 0, 0, 0};
  sweep();
  Pad p{true, 7, 0.5f, 0.5f};
  p.present = read_pad(4, &p.buttons, &p.x, &p.y);
  EXPECT_EQ(p, (Pad{false, 0, 0, 0}));
  EXPECT_EQ(zvk::input::player_buttons(4), 0);
}

TEST_F(InputWorld, AHeldWhenAnInMatchMenuClosesStaysHiddenUntilReleased) {
  match();
  memory.set_u32(kMenuOpen, 1);
  key(kKeyA);
  key(kKeyB);
  EXPECT_EQ(sweep()[0].buttons, 0xC000);  // the menu takes A
  memory.set_u32(kMenuOpen, 0);
  EXPECT_EQ(sweep()[0].buttons, 0x4000);
  EXPECT_EQ(sweep()[0].buttons, 0x4000);
  key(kKeyA, false);
  EXPECT_EQ(sweep()[0].buttons, 0x4000);
  key(kKeyA);
  EXPECT_EQ(sweep()[0].buttons, 0xC000);
}

TEST_F(InputWorld, ThePlayerBlockStaysAsTheMenuOpenedItUntilAIsLetGo) {
  kit::PlayerRecords& r = match();
  const std::uint32_t block = r[0] + 0x938, last = block + 892;
  memory.set_u32(block, 11);
  memory.set_u32(last, 12);
  memory.set_u32(kMenuOpen, 1);
  key(kKeyA);
  sweep();  // the block is taken
  memory.set_u32(block, 21);
  memory.set_u32(last + 4, 99);  // just past the block: never touched
  zvk::input::refresh_player_snapshot(memory.rdram());
  EXPECT_EQ(memory.u32(block), 11u);
  memory.set_u32(block, 22);
  memory.set_u32(kMenuOpen, 0);
  sweep();  // closed with A down: written back once more
  EXPECT_EQ(memory.u32(block), 11u);
  EXPECT_EQ(memory.u32(last), 12u);
  EXPECT_EQ(memory.u32(last + 4), 99u);
  memory.set_u32(block, 23);
  key(kKeyA, false);
  sweep();
  sweep();
  EXPECT_EQ(memory.u32(block), 23u);
}

TEST_F(InputWorld, TheScreenClassFollowsTheGameWords) {
  EXPECT_EQ(zvk::input::screen_class(), ScreenClass::Menu);  // no game memory yet
  know_memory();
  struct Step {
    std::uint32_t mode;
    bool panel, menu_open, view;
    std::uint32_t width;
    ScreenClass expected;
  };
  const Step steps[] = {
      {0, false, false, false, 320, ScreenClass::LowMode},
      {4, false, false, false, 320, ScreenClass::LowMode},
      {20, false, false, false, 320, ScreenClass::Menu},
      {kMatchMode, false, false, true, 320, ScreenClass::InPlay},
      {kMatchMode, false, false, false, 320, ScreenClass::MatchNoView},
      {kMatchMode, false, true, true, 284, ScreenClass::PauseMenuTarget},
      {kMatchMode, false, true, true, 320, ScreenClass::Paused},
      {8, true, false, false, 320, ScreenClass::StartPanel},
      {kMatchMode, false, false, true, 320, ScreenClass::StartPanel},  // remembered
      {8, false, false, false, 320, ScreenClass::Menu},                // forgotten
      {kMatchMode, false, false, true, 320, ScreenClass::InPlay},
  };
  int i = 0;
  for (const Step& s : steps) {
    memory.set_u32(kGameMode, s.mode);
    memory.set_u32(kMenuOpen, s.menu_open);
    memory.set_u32(kScreenWidth, s.width);
    zvk::hooks::set_menu_single_panel_for_tests(s.panel);
    zvk::dl_patch::set_drew_player_for_tests(s.view);
    EXPECT_EQ(zvk::input::screen_class(), s.expected) << "step " << i;
    ++i;
  }
}

TEST_F(InputWorld, ProfileNamesAreStoredInTitleCase) {
  kit::PlayerRecords& r = match();
  net.active = true;
  const std::uint32_t text = 0x80200000u;
  const char name[] = "THE LORD OF THE HILL";
  memory.write_bytes(text, {reinterpret_cast<const std::uint8_t*>(name), sizeof name});
  memory.set_u32(0x800D1FB4u + 4 * 5, text);
  memory.set_u32(r[2] + 0x5E0, 5);
  memory.set_u32(r[3] + 0x5E0, 17);  // past the table: kept empty
  sweep();
  EXPECT_EQ(zvk::input::profile_name(2), "The Lord of the Hill");
  EXPECT_EQ(zvk::input::profile_name(3), "");
  EXPECT_EQ(zvk::input::profile_name(9), "");
}

TEST_F(InputWorld, MenuAutomationAStepsDownThenAcceptsOnMenu29) {
  know_memory();
  net.active = true;
  memory.set_u32(kGameMode, 0);
  memory.set_u32(kMenuId, 29);
  for (int c = 0; c < 30; ++c) {
    Pad p = sweep()[0];
    int phase = c % 24;
    Pad expected{true, 0, 0.0f, 0.0f};
    if (phase < 4) expected = {true, 0x0400, 0.0f, -1.0f};
    if (phase >= 12 && phase < 16) expected.buttons = 0x8000;
    EXPECT_EQ(p, expected) << "sweep " << c;
  }
}

// A menu stack whose current entry (index 2) is menu 26, with the
// player-count item two levels down as the second of its siblings.
struct PlayerCountMenu {
  static constexpr std::uint32_t stack = 0x80210000u, entries = 0x80210100u, entry = entries + 2 * 28;
  static constexpr std::uint32_t l1 = 0x80211000u, l2 = 0x80211100u, first = 0x80211200u, item = 0x80211300u;
  static constexpr std::uint32_t t = 0x80212008u;
  explicit PlayerCountMenu(kit::GameMemory& m) {
    m.set_u32(kMenuId, 0xFFFFFFFFu);
    m.set_u32(kMenuStack, stack);
    m.set_u32(stack + 4, 2);
    m.set_u32(stack + 12, entries);
    m.set_u32(entry + 4, 26);
    m.set_u32(entry + 8, l1);
    m.set_u32(l1 + 8, l2);
    m.set_u32(l2 + 8, first);
    m.set_u16(first + 0x0E, 3);
    m.set_u32(first + 4, item);
    m.set_u16(item + 0x0E, 4);
    m.set_u32(item + 0x38, t);
    m.set_u32(t - 8, 2);
    m.set_u32(t + 12, 2);
    m.set_u8(t, '2');
  }
};

TEST_F(InputWorld, MenuAutomationBWritesTheSessionsPlayerCount) {
  know_memory();
  memory.set_u32(kGameMode, 1);
  net.active = true;
  net.players = 3;
  net.local = 1;
  net.peers[0] = {1, 0x8000 | 0x0200 | 0x0100 | 0x4000, 0.7f, 0.3f, 0, 0, 0};
  PlayerCountMenu menu(memory);
  for (int d = 0; d < 9; ++d) {
    Pad p = sweep()[0];
    EXPECT_EQ(p, (Pad{true, static_cast<std::uint16_t>(d % 8 == 7 ? 0xC000 : 0x4000), 0.0f, 0.3f})) << "sweep " << d;
  }
  EXPECT_EQ(memory.u32(menu.t - 8), 3u);
  EXPECT_EQ(memory.u32(menu.t + 12), 3u);
  EXPECT_EQ(memory.u8(menu.t), '3');
}

TEST_F(InputWorld, MenuAutomationBLeavesAnUnexpectedItemAlone) {
  know_memory();
  memory.set_u32(kGameMode, 1);
  net.active = true;
  net.players = 3;
  PlayerCountMenu menu(memory);
  memory.set_u32(menu.t - 8, 5);  // not a player count
  sweep();
  EXPECT_EQ(memory.u32(menu.t + 12), 2u);
  EXPECT_EQ(memory.u8(menu.t), '2');
  // An item text pointer at the top of RAM is not followed.
  memory.set_u32(menu.t - 8, 2);
  memory.set_u32(menu.item + 0x38, 0x807FF800u);
  sweep();
  EXPECT_EQ(memory.u32(menu.t + 12), 2u);
}

TEST_F(InputWorld, AHugeMenuStackIndexIsNotFollowed) {
  know_memory();
  memory.set_u32(kGameMode, 1);
  net.active = true;
  PlayerCountMenu menu(memory);
  // Wrapped to 32 bits, a + 28 i would land at 0x28100000, outside the
  // game's memory.
  memory.set_u32(menu.entries, 0x80100000u);
  memory.set_u32(menu.stack + 12, 0x80100000u);
  memory.set_u32(menu.stack + 4, 0x06000000u);
  net.peers[1] = {1, 0x8000, 0, 0, 0, 0, 0};
  EXPECT_EQ(sweep()[1], (Pad{true, 0, 0, 0}));  // no menu id: a joiner passes nothing in menus
}

TEST_F(InputWorld, JoinersPassOnlyWhatTheScreenAllows) {
  struct Case {
    const char* what;
    std::uint32_t mode;
    std::int32_t menu_id;
    bool menu_open;
    Pad joiner;
  };
  const Case cases[] = {
      {"menu 7", 1, 7, false, {true, 0x9000, 0.5f, -0.5f}},
      {"menu 8", 1, 8, false, {true, 0x9000, 0.5f, -0.5f}},
      {"another menu", 1, 5, false, {true, 0, 0, 0}},
      {"match, menu open", kMatchMode, 5, true, {true, 0, 0, 0}},
      {"match", kMatchMode, 5, false, {true, 0x8000, 0.5f, -0.5f}},
  };
  know_memory();
  net.active = true;
  for (const Case& c : cases) {
    memory.set_u32(kGameMode, c.mode);
    memory.set_u32(kMenuId, static_cast<std::uint32_t>(c.menu_id));
    memory.set_u32(kMenuOpen, c.menu_open);
    for (PlayerInput& p : net.peers) p = {1, 0x9000, 0.5f, -0.5f, 1, 0.1f, 0.2f};
    std::array<Pad, 4> pads = sweep();
    for (int j = 1; j < 4; ++j) EXPECT_EQ(pads[j], c.joiner) << c.what << " player " << j;
    EXPECT_EQ(zvk::input::session_input(2).aim_x, c.joiner.buttons ? 0.1f : 0.0f) << c.what;
  }
}

TEST_F(InputWorld, AJoinerTakesOverPlayerZeroWhenTheHostIsGone) {
  know_memory();
  net.active = true;
  net.local = 2;
  net.host_gone = true;
  key(kKeyA);
  key(kKeyUp);
  memory.set_u32(kMenuId, 7);
  memory.set_u32(kGameMode, 1);
  zvk::input::event_inputs().enter = 1;  // Return pressed: a START pulse
  EXPECT_EQ(sweep()[0], (Pad{true, 0x9000, 0.0f, 1.0f}));  // in menus: a copy of the joiner
  // A pulse ends when the screen changes: a fresh press for the match.
  zvk::input::reset_for_tests();
  know_memory();
  memory.set_u32(kGameMode, kMatchMode);
  zvk::input::event_inputs().enter = 1;
  EXPECT_EQ(sweep()[0], (Pad{true, 0x1000, 0.0f, 0.0f}));  // in a match: START alone
}

TEST_F(InputWorld, TheChatLineTakesTheLocalInput) {
  match();
  net.active = true;
  key(kKeyA);
  key(kKeyB);
  chat.chat_buttons = 0x4000;  // B shares a key with the chat input
  EXPECT_EQ(sweep()[0].buttons, 0x8000);
  EXPECT_EQ(chat.available, 2);
  chat.open = true;
  EXPECT_EQ(sweep()[0], (Pad{true, 0, 0, 0}));
  memory.set_u32(kGameMode, 20);
  sweep();
  EXPECT_EQ(chat.available, 1);
}

TEST_F(InputWorld, WithoutGameMemoryTheDeviceReadPassesThrough) {
  key(kKeyA);
  key(kKeyUp);
  EXPECT_EQ(sweep()[0], (Pad{true, 0x8000, 0.0f, 1.0f}));
}

// The SDL event watch, fed through SDL's own queue on the dummy video driver.
class EventWatch : public InputWorld {
 protected:
  void SetUp() override {
    InputWorld::SetUp();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("input", 0, 0, 200, 100, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    zvk::input::install_event_watch();
  }
  void TearDown() override {
    SDL_DelEventWatch(zvk::input::event_watch, nullptr);
    SDL_DestroyWindow(window);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    InputWorld::TearDown();
  }
  static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static void press(SDL_Scancode key, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = key;
    e.key.repeat = repeat ? 1 : 0;
    push(e);
  }
  void motion(int x, int y, int xrel, int yrel) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(window);
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = xrel;
    e.motion.yrel = yrel;
    push(e);
  }
  static void mouse_button(Uint32 type, Uint8 button) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    push(e);
  }
  static void wheel(int y, bool flipped) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    push(e);
  }
  SDL_Window* window = nullptr;
};

TEST_F(EventWatch, KeysButtonsAndTheWheelAreCounted) {
  zvk::input::EventInputs& in = zvk::input::event_inputs();
  press(SDL_SCANCODE_ESCAPE);
  press(SDL_SCANCODE_ESCAPE, true);  // a repeat counts for nothing
  press(SDL_SCANCODE_RETURN);
  press(SDL_SCANCODE_KP_ENTER);
  press(SDL_SCANCODE_SPACE);
  press(SDL_SCANCODE_Q);
  press(SDL_SCANCODE_3);
  press(SDL_SCANCODE_5);
  press(SDL_SCANCODE_9);  // not a slot
  mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
  mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT);
  mouse_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
  wheel(2, false);
  wheel(3, true);
  EXPECT_EQ(in.escape.load(), 1);
  EXPECT_EQ(in.enter.load(), 2);
  EXPECT_EQ(in.space.load(), 1);
  EXPECT_EQ(in.q.load(), 1);
  EXPECT_EQ(in.number_slot.load(), 4);
  EXPECT_EQ(in.held_mask.load(), 0b100u);
  EXPECT_EQ(in.pressed_mask.load(), 0b101u);
  EXPECT_EQ(in.wheel.load(), -1);
  EXPECT_EQ(chat.keys_seen, 14);
}

TEST_F(EventWatch, TheChatLineCanTakeAnEvent) {
  chat.takes_keys = true;
  press(SDL_SCANCODE_ESCAPE);
  EXPECT_EQ(zvk::input::event_inputs().escape.load(), 0);
}

TEST_F(EventWatch, TheCursorWakesAfterSixUnitsAndStaysInTheWindow) {
  zvk::input::EventInputs& in = zvk::input::event_inputs();
  in.cursor_mode = true;
  float x = 0, y = 0;
  motion(10, 10, 2, -3);
  EXPECT_FALSE(in.cursor_active.load());
  EXPECT_FALSE(zvk::input::menu_mouse_position(x, y));
  motion(11, 10, 1, 0);
  EXPECT_TRUE(in.cursor_active.load());
  EXPECT_TRUE(in.cursor_moved.load());
  motion(500, -40, 1, 0);
  EXPECT_EQ(in.cursor_x.load(), 199.0f);
  EXPECT_EQ(in.cursor_y.load(), 0.0f);
  ASSERT_TRUE(zvk::input::menu_mouse_position(x, y));
  EXPECT_FLOAT_EQ(x, 199.0f / 200.0f);
  EXPECT_EQ(in.window_width.load(), 200);
  EXPECT_EQ(in.window_height.load(), 100);
}
}  // namespace

namespace {
TEST_F(InputWorld, TheKeyboardPlayerFollowsTheSessionTheModeAndTheAssignment) {
  EXPECT_EQ(zvk::input::keyboard_player(), 0);  // single-player
  controls::set_single_player(false);
  EXPECT_EQ(zvk::input::keyboard_player(), -1);  // nobody took the keyboard
  controls::begin_player_assignment();
  controls::add_pending_keyboard();
  EXPECT_EQ(zvk::input::keyboard_player(), -1);  // pending is not committed
  controls::commit_player_assignment();
  EXPECT_EQ(zvk::input::keyboard_player(), 0);
  net.active = true;
  net.local = 2;
  EXPECT_EQ(zvk::input::keyboard_player(), 2);
}
}  // namespace
