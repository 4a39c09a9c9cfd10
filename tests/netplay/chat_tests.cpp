// The chat line driven by pushed SDL events on the fake clock.
#include <SDL.h>
#include <gtest/gtest.h>

#include <RmlUi/Core.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controls/controls_file.h"
#include "controls/devices.h"
#include "controls/player_assignment.h"
#include "controls/profiles.h"
#include "controls/services.h"
#include "controls/testing.h"
#include "kit/fake_clock.h"
#include "kit/temp_folder.h"
#include "platform/shell.h"
#include "ui/basic_elements.h"
#include "ui/ui_context.h"
#include "ui/ui_state.h"
#include "zvk/netplay/chat.h"
#include "zvk/netplay/session.h"

namespace chat = zvk::chat;
namespace np = zvk::netplay;
using controls::InputField;
using controls::InputType;

namespace {
// In nanoseconds, the unit that clock.advance() takes.
constexpr std::int64_t kSecond = 1'000'000'000;
// Stands in for a menu that takes the input: the is_input_captured service set in SetUp reads it.
std::atomic<bool> g_menu_open{false};

// Fills in scancode, modifiers and repeat flag and leaves the rest zero. Modifiers travel in the
// event itself, so a test can send Ctrl+V without touching SDL's keyboard state.
SDL_Event key(SDL_Scancode code, bool down = true, std::uint16_t mod = 0, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.keysym.scancode = code;
  e.key.keysym.mod = mod;
  e.key.repeat = repeat ? 1 : 0;
  return e;
}
// SDL's text field holds 32 bytes with the terminator and strlcpy cuts off what does not fit, so
// longer input has to be sent as several events.
SDL_Event text(const std::string& t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  SDL_strlcpy(e.text.text, t.c_str(), sizeof(e.text.text));
  return e;
}
SDL_Event button(int b) {
  SDL_Event e{};
  e.type = SDL_CONTROLLERBUTTONDOWN;
  e.cbutton.button = static_cast<std::uint8_t>(b);
  return e;
}

// Gives each test an active session in which the local player has index 1, an empty outgoing
// queue, no player names and a fake clock. Events go straight into chat::handle_key, whose result
// says whether the chat took the event.
class Chat : public ::testing::Test {
 protected:
  // The paste test uses SDL's clipboard, which needs the video subsystem.
  static void SetUpTestSuite() { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError(); }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    controls::testing::reset_all();
    controls::Services services;
    services.is_input_captured = [] { return g_menu_open.load(); };
    controls::set_services(services);
    g_menu_open = false;
    chat::testing::reset();
    chat::register_chat_input();
    testing::internal::CaptureStderr();  // the missing file's line
    controls::load_controls_config(folder / "controls.json");
    testing::internal::GetCapturedStderr();
    controls::set_single_player(true);
    np::Session& s = np::default_session();
    s.environment_read = true;
    s.session_active = true;
    // Index 1 with no name set is shown as "Player 2".
    s.local_index = 1;
    s.host_gone = false;
    for (auto& n : s.player_names) n.clear();
    {
      // The outgoing queue is guarded by this mutex, here as in queued().
      std::lock_guard lock(s.outgoing_chat_mutex);
      s.chat_queue.clear();
    }
    chat::set_chat_available(2);
  }
  void TearDown() override {
    // The default session is shared by the whole process, so an active one would carry over into
    // later tests.
    np::default_session().session_active = false;
    chat::testing::reset();
    controls::testing::reset_all();
  }
  bool press(SDL_Scancode code, std::uint16_t mod = 0) { return chat::handle_key(key(code, true, mod)); }
  void type(const std::string& t) {
    // One text event per character, as typing produces them.
    for (char c : t) chat::handle_key(text(std::string(1, c)));
  }
  // Opens with T and lets its own letter and release pass.
  void open() {
    // A failed ASSERT leaves only this helper, and the calling test goes on. The text event after
    // it is the letter of the opening press, which the chat swallows.
    ASSERT_TRUE(press(SDL_SCANCODE_T));
    chat::handle_key(text("t"));
    chat::handle_key(key(SDL_SCANCODE_T, false));
    ASSERT_TRUE(chat::is_chat_open());
  }
  std::size_t queued() {
    np::Session& s = np::default_session();
    std::lock_guard lock(s.outgoing_chat_mutex);
    return s.chat_queue.size();
  }
  // The result of Return is not checked here; a refused line stays open, so callers check the
  // state themselves.
  void send(const std::string& t) {
    open();
    type(t);
    press(SDL_SCANCODE_RETURN);
  }

  kit::FakeClock clock;
  kit::TempFolder folder;
};

// Availability 0 opens with no key, 1 with T but neither Return nor keypad Enter, and 2 with T and
// Return. Y is bound to nothing here and opens nothing.
TEST_F(Chat, OpeningKeysFollowTheAvailability) {
  struct Case {
    int availability;
    SDL_Scancode code;
    bool opens;
  } cases[] = {
      {1, SDL_SCANCODE_T, true},      {1, SDL_SCANCODE_RETURN, false}, {1, SDL_SCANCODE_KP_ENTER, false},
      {2, SDL_SCANCODE_RETURN, true}, {2, SDL_SCANCODE_T, true},       {0, SDL_SCANCODE_T, false},
      {2, SDL_SCANCODE_Y, false},
  };
  for (const Case& c : cases) {
    chat::testing::reset();
    chat::set_chat_available(c.availability);
    EXPECT_EQ(press(c.code), c.opens) << c.availability << " " << c.code;
    EXPECT_EQ(chat::is_chat_open(), c.opens) << c.availability << " " << c.code;
  }
}

// SDL reports one press of T as a key event and a text event. The chat takes the first text event
// without adding it, so the line would not start with a stray "t"; the second one is typed text.
TEST_F(Chat, TheOpeningLetterIsSwallowedAndASecondOneLands) {
  ASSERT_TRUE(press(SDL_SCANCODE_T));
  EXPECT_TRUE(chat::handle_key(text("t")));
  EXPECT_TRUE(chat::handle_key(text("t")));
  EXPECT_EQ(chat::testing::line(), "t");
  EXPECT_TRUE(chat::handle_key(key(SDL_SCANCODE_T, false)));
}

TEST_F(Chat, NoSessionNoChatAndRepeatsOrMenusDoNotOpen) {
  // A key that was already held down must not open the line, so a repeated press is passed on.
  EXPECT_FALSE(chat::handle_key(key(SDL_SCANCODE_T, true, 0, true)));
  g_menu_open = true;
  EXPECT_FALSE(press(SDL_SCANCODE_T));
  g_menu_open = false;
  open();
  np::default_session().session_active = false;
  // With the session gone the next event closes the line and is passed on, not taken.
  EXPECT_FALSE(chat::handle_key(text("x")));
  EXPECT_FALSE(chat::is_chat_open());
}

TEST_F(Chat, AvailabilityZeroClosesTheLineAndTakesOnlyThatPress) {
  open();
  type("kept");
  chat::set_chat_available(0);
  // Unlike a lost session, availability 0 still takes the event that finds the line open. Later
  // presses and releases pass through, and the draft survives until the line opens again.
  EXPECT_TRUE(chat::handle_key(text("x")));
  EXPECT_FALSE(chat::is_chat_open());
  EXPECT_FALSE(press(SDL_SCANCODE_T));
  EXPECT_FALSE(chat::handle_key(key(SDL_SCANCODE_T, false)));
  chat::set_chat_available(2);
  open();
  EXPECT_EQ(chat::testing::line(), "kept");
}

// The first press empties the line and leaves it open, the second closes it. Both ways back must
// behave alike, and neither sends the text.
TEST_F(Chat, EscapeAndButtonBClearThenClose) {
  for (bool by_button : {false, true}) {
    open();
    type("hello");
    auto back = [&] { return by_button ? chat::handle_key(button(SDL_CONTROLLER_BUTTON_B)) : press(SDL_SCANCODE_ESCAPE); };
    EXPECT_TRUE(back());
    EXPECT_TRUE(chat::is_chat_open());
    EXPECT_EQ(chat::testing::line(), "");
    EXPECT_TRUE(back());
    EXPECT_FALSE(chat::is_chat_open());
  }
  EXPECT_EQ(queued(), 0u);
}

TEST_F(Chat, BackspaceRemovesAndRepeats) {
  open();
  type("abc");
  press(SDL_SCANCODE_BACKSPACE);
  // A held Backspace goes on deleting: the press removes "c" and the repeat "b".
  chat::handle_key(key(SDL_SCANCODE_BACKSPACE, true, 0, true));
  EXPECT_EQ(chat::testing::line(), "a");
}

TEST_F(Chat, TypingStopsAt255) {
  open();
  chat::handle_key(text(std::string(30, 'a')));
  // 30 letters and seven texts of 30 make 240. The eighth fits only in part, its first 15 letters,
  // so the line ends at exactly 255 and not at 240.
  for (int i = 0; i < 9; ++i) chat::handle_key(text(std::string(30, 'b')));
  EXPECT_EQ(chat::testing::line().size(), 255u);
  const std::string full = chat::testing::line();
  type("z");
  EXPECT_EQ(chat::testing::line(), full);
}

TEST_F(Chat, PasteTurnsTabsAndLineFeedsIntoSpacesAndKeepsOnlyAscii) {
  struct Case {
    const char* clipboard;
    const char* line;
  } cases[] = {{"a\tb\nc", "a b c"}, {"gr\xC3\xBC\xC3\x9F dich", "gr dich"}, {"", ""}};
  // In the second case both letters outside ASCII are two bytes long, and all four bytes are
  // dropped. An empty clipboard adds nothing and leaves the line open.
  for (const Case& c : cases) {
    chat::testing::reset();
    chat::set_chat_available(2);
    open();
    SDL_SetClipboardText(c.clipboard);
    EXPECT_TRUE(press(SDL_SCANCODE_V, KMOD_LCTRL));
    EXPECT_EQ(chat::testing::line(), c.line) << c.clipboard;
    EXPECT_TRUE(chat::is_chat_open());
  }
}

// Trimming leaves nothing to send. Return is still taken and closes the line, but neither the
// queue nor the history gets an entry.
TEST_F(Chat, ALineOfSpacesIsNotSentAndCloses) {
  open();
  type("   ");
  EXPECT_TRUE(press(SDL_SCANCODE_RETURN));
  EXPECT_FALSE(chat::is_chat_open());
  EXPECT_EQ(queued(), 0u);
  EXPECT_TRUE(chat::testing::history().empty());
}

TEST_F(Chat, AMenuClosesTheLineAndItsTextComesBack) {
  open();
  type("wait");
  g_menu_open = true;
  // The press belongs to the menu, so it is passed on and its letter does not reach the draft. The
  // draft itself waits for the next opening.
  EXPECT_FALSE(press(SDL_SCANCODE_A));
  EXPECT_FALSE(chat::is_chat_open());
  g_menu_open = false;
  open();
  EXPECT_EQ(chat::testing::line(), "wait");
}

TEST_F(Chat, SendingQueuesTheTextAndRecordsItAsTheLocalPlayers) {
  // The spaces at both ends are trimmed before the line is recorded.
  send("  hi there ");
  EXPECT_FALSE(chat::is_chat_open());
  EXPECT_EQ(queued(), 1u);
  const auto h = chat::testing::history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h.back().sender, 1);
  EXPECT_EQ(h.back().name, "Player 2");
  EXPECT_EQ(h.back().text, "hi there");
}

// The bound button does both jobs: it opens a closed line and sends an open one.
TEST_F(Chat, ControllerChatKeyOpensAndSends) {
  const int pad = controls::find_profile("controller_sp");
  controls::set_profile_binding(pad, controls::OPEN_CHAT, 0, {InputType::ControllerButton, SDL_CONTROLLER_BUTTON_X});
  EXPECT_TRUE(chat::handle_key(button(SDL_CONTROLLER_BUTTON_X)));
  EXPECT_TRUE(chat::is_chat_open());
  type("gg");
  EXPECT_TRUE(chat::handle_key(button(SDL_CONTROLLER_BUTTON_X)));
  EXPECT_EQ(queued(), 1u);
}

// Opens the line three times: by button off the Deck, by button on it, and by keyboard on it. Only
// the second may ask for the keyboard, so exactly one address is expected.
TEST_F(Chat, OnASteamDeckAControllerOpeningAsksForTheOnScreenKeyboard) {
  const int pad = controls::find_profile("controller_sp");
  controls::set_profile_binding(pad, controls::OPEN_CHAT, 0, {InputType::ControllerButton, SDL_CONTROLLER_BUTTON_X});
  std::vector<std::string> opened;
  // The sink receives the addresses that would be opened, so the test can look at them.
  platform::shell::set_test_sink([&](std::string_view url) { opened.emplace_back(url); });
  chat::handle_key(button(SDL_CONTROLLER_BUTTON_X));  // not on a Deck
  chat::testing::reset();
  chat::set_chat_available(2);
  {
    kit::EnvOverride deck("SteamDeck", "1");
    chat::handle_key(button(SDL_CONTROLLER_BUTTON_X));
    chat::testing::reset();
    chat::set_chat_available(2);
    open();  // a keyboard opening needs none
  }
  // The sink holds a reference to the local vector, so it is removed before the vector dies, and
  // ahead of the ASSERT, which could leave the test early.
  platform::shell::set_test_sink(nullptr);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].rfind("steam://", 0), 0u) << opened[0];
}

TEST_F(Chat, TheEleventhLineIn30SecondsWaits) {
  // Lines go out at seconds 0 to 9 and the clock then stands at 10. That uses up the ten lines
  // allowed within 30 seconds.
  for (int i = 0; i < 10; ++i) {
    send("line " + std::to_string(i));
    clock.advance(kSecond);
  }
  // The oldest is 10 s old: 20 s to go, plus the started second.
  open();
  type("one more");
  for (int refusal = 0; refusal < 2; ++refusal) {
    EXPECT_TRUE(press(SDL_SCANCODE_RETURN));
    EXPECT_TRUE(chat::is_chat_open());
    EXPECT_EQ(chat::testing::line(), "one more");
  }
  auto h = chat::testing::history();
  ASSERT_EQ(h.size(), 11u);  // ten lines and one notice, not two
  EXPECT_EQ(h.back().sender, -1);
  EXPECT_EQ(h.back().text, "Too many messages. Wait 21 seconds.");
  EXPECT_EQ(queued(), 10u);
  // One nanosecond remains until the oldest line is 30 s old. Whole seconds left plus one gives 0
  // + 1, hence the singular "1 second".
  clock.advance(20 * kSecond - 1);
  press(SDL_SCANCODE_RETURN);
  EXPECT_EQ(chat::testing::history().back().text, "Too many messages. Wait 1 second.");
  // At an age of exactly 30 s the oldest line no longer counts, and the waiting text goes out
  // unchanged.
  clock.advance(1);
  press(SDL_SCANCODE_RETURN);
  EXPECT_FALSE(chat::is_chat_open());
  EXPECT_EQ(queued(), 11u);
  EXPECT_EQ(chat::testing::history().back().text, "one more");
}

TEST_F(Chat, NobodyToSendToClosesAndCountsNothing) {
  np::default_session().host_gone = true;
  // Twelve tries are more than the limit of ten. That "back" still goes out afterwards shows they
  // were not counted, and its text shows that no draft was left behind.
  for (int i = 0; i < 12; ++i) send("anyone?");
  EXPECT_FALSE(chat::is_chat_open());
  const auto h = chat::testing::history();
  // The same notice twelve times in a row makes a single entry.
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h.back().text, "Nobody to send it to.");
  np::default_session().host_gone = false;
  send("back");
  EXPECT_EQ(chat::testing::history().back().text, "back");
}

TEST_F(Chat, ReceivedTextIsKeptAsTextAndNamedWithItsProfile) {
  // Control characters are dropped, which leaves an empty line, and an empty line makes no entry.
  // Sender 5 is refused for its index.
  chat::receive_line(2, "\x01\x02\x1b\x7f");
  chat::receive_line(5, "out of range");
  EXPECT_TRUE(chat::testing::history().empty());
  np::default_session().player_names[0] = "Ann";
  // A profile name is put in brackets after the player's name; an empty one adds nothing, as
  // "Player 4" shows.
  chat::set_profile_name_source([](std::uint32_t p) { return p == 0 ? std::string("Sniper") : std::string(); });
  chat::receive_line(0, "<b>x</b> & y");
  chat::receive_line(3, "  hey\n");
  const auto h = chat::testing::history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].name, "Ann (Sniper)");
  EXPECT_EQ(h[0].text, "<b>x</b> & y");
  EXPECT_EQ(h[1].name, "Player 4");
  EXPECT_EQ(h[1].text, "hey");
}

TEST_F(Chat, TheOverlayWaitsForTheUi) {
  chat::receive_line(1, "early");
  chat::draw_overlay();  // no UI yet: nothing is made, nothing thrown
  // This id means that no context exists yet.
  EXPECT_EQ(chat::testing::overlay_context_id(), 0xFFFFFFFFu);
}

TEST_F(Chat, HistoryKeepsTheLast50) {
  // The 51 lines are m0 to m50, so only m0 has to go.
  for (int i = 0; i < 51; ++i) chat::receive_line(0, "m" + std::to_string(i));
  const auto h = chat::testing::history();
  ASSERT_EQ(h.size(), 50u);
  EXPECT_EQ(h.front().text, "m1");
  EXPECT_EQ(h.back().text, "m50");
}

TEST_F(Chat, SanitizingKeepsPrintableAsciiUpTo255Trimmed) {
  EXPECT_EQ(chat::sanitize_text(" a\xC3\xA9z "), "az");
  EXPECT_EQ(chat::sanitize_text(std::string(300, 'q')).size(), 255u);
  // The text is cut to 255 characters first and trimmed after that: 254 spaces and "a" remain,
  // then "a". Trimming first would give "ab".
  EXPECT_EQ(chat::sanitize_text(std::string(254, ' ') + "ab"), "a");
}

TEST_F(Chat, ChatKeysComeFromTheModesProfiles) {
  const InputField t{InputType::Keyboard, SDL_SCANCODE_T};
  EXPECT_TRUE(chat::is_chat_key(t));
  EXPECT_FALSE(chat::is_chat_key({}));
  EXPECT_FALSE(chat::is_chat_key({InputType::Keyboard, SDL_SCANCODE_Y}));
  const int kb = controls::get_or_add_profile("mine", "Mine", controls::Keyboard, true);
  controls::set_profile_binding(kb, controls::OPEN_CHAT, 0, {InputType::Keyboard, SDL_SCANCODE_Y});
  controls::set_profile_binding(kb, controls::OPEN_CHAT, 1, {});
  // The new profile goes to player 0 and has Y as its one chat key. It has no effect until
  // single-player mode is switched off.
  controls::set_player_profile(0, kb, controls::Keyboard);
  EXPECT_TRUE(chat::is_chat_key(t));  // single-player mode reads its own profiles
  controls::set_single_player(false);
  EXPECT_FALSE(chat::is_chat_key(t));
  EXPECT_TRUE(chat::is_chat_key({InputType::Keyboard, SDL_SCANCODE_Y}));
}

TEST_F(Chat, AHeldChatKeyBoundToAButtonDoesNotPressIt) {
  const int kb = controls::find_profile("keyboard_sp");
  // T now has two meanings, chat key and A button. buttons_on_chat_keys() returns the mask of
  // buttons that are held through such keys: 0x8000 for A, 0x1000 for Start.
  controls::set_profile_binding(kb, controls::A, 1, {InputType::Keyboard, SDL_SCANCODE_T});
  // Static, so that the lambda can reach the array without capturing it. The keys set must be
  // cleared again, since the array keeps its contents after the test.
  static std::uint8_t keys[SDL_NUM_SCANCODES] = {};
  controls::set_keyboard_source([] { return controls::KeyboardState{keys, SDL_NUM_SCANCODES, 0}; });
  controls::poll_inputs();
  EXPECT_EQ(chat::buttons_on_chat_keys(), 0);
  keys[SDL_SCANCODE_T] = 1;
  // A changed key state shows up only after a poll.
  controls::poll_inputs();
  EXPECT_EQ(chat::buttons_on_chat_keys(), 0x8000);
  keys[SDL_SCANCODE_T] = 0;
  keys[SDL_SCANCODE_RETURN] = 1;  // Return is also Start on the keyboard
  controls::poll_inputs();
  EXPECT_EQ(chat::buttons_on_chat_keys(), 0x1000);
  keys[SDL_SCANCODE_RETURN] = 0;
  controls::set_keyboard_source(nullptr);
}

TEST_F(Chat, RegistrationDescribesTheInput) {
  EXPECT_EQ(controls::input_description(controls::OPEN_CHAT),
            "Netplay: opens the chat line. Enter sends, Escape clears it and then closes it.");
  const int kb = controls::find_profile("keyboard_sp");
  // 40 is SDL's scancode for Return and 23 the one for T.
  EXPECT_EQ(controls::profile_binding(kb, controls::OPEN_CHAT, 0).get(), InputField(InputType::Keyboard, 40));
  EXPECT_EQ(controls::profile_binding(kb, controls::OPEN_CHAT, 1).get(), InputField(InputType::Keyboard, 23));
}

}  // namespace

namespace {
// A controls file of older versions' chat keys, written through the library.
class ChatKeyMigration : public ::testing::Test {
 protected:
  // Starts without a file, gives four profiles the old chat keys, saves them and loads them back,
  // so that each test begins like a program start with an old file. Scancode 28 is Y. The user's
  // own keyboard profile has the same two keys as the built-in one, in reverse order.
  void SetUp() override {
    std::filesystem::create_directories(data);
    fresh();
    keyboard = controls::find_profile("keyboard_sp");
    pad = controls::find_profile("controller_sp");
    set_chat(keyboard, {InputType::Keyboard, 40}, {InputType::Keyboard, 28});
    set_chat(pad, {InputType::ControllerButton, SDL_CONTROLLER_BUTTON_Y}, {});
    own_keys = controls::get_or_add_profile("own_keys", "Own", controls::Keyboard, true);
    set_chat(own_keys, {InputType::Keyboard, 28}, {InputType::Keyboard, 40});
    own_pad = controls::get_or_add_profile("own_pad", "Own pad", controls::Controller, true);
    set_chat(own_pad, {InputType::ControllerButton, SDL_CONTROLLER_BUTTON_Y},
             {InputType::ControllerButton, SDL_CONTROLLER_BUTTON_X});
    ASSERT_TRUE(controls::save_controls_config(data / "controls.json"));
    fresh();
  }
  void TearDown() override { controls::testing::reset_all(); }
  // Acts as a restart: drops the state in memory, registers the chat input and reads the file. The
  // captured output is thrown away, since the first call finds no file.
  void fresh() {
    controls::testing::reset_all();
    chat::register_chat_input();
    testing::internal::CaptureStderr();
    controls::load_controls_config(data / "controls.json");
    testing::internal::GetCapturedStderr();
  }
  static void set_chat(int p, InputField a, InputField b) {
    controls::set_profile_binding(p, controls::OPEN_CHAT, 0, a);
    controls::set_profile_binding(p, controls::OPEN_CHAT, 1, b);
  }
  // Looks the profile up by its key on each call, because fresh() builds the profiles anew.
  static std::pair<InputField, InputField> chat_of(const char* key) {
    const int p = controls::find_profile(key);
    return {controls::profile_binding(p, controls::OPEN_CHAT, 0), controls::profile_binding(p, controls::OPEN_CHAT, 1)};
  }
  // Returns what the migration wrote to stderr; an empty string means it had nothing to report.
  // googletest allows one stderr capture at a time, so this must not be called inside another.
  std::string migrate() {
    testing::internal::CaptureStderr();
    chat::migrate_chat_keys(data);
    return testing::internal::GetCapturedStderr();
  }

  // Must be declared before data, whose initial value is built from it.
  kit::TempFolder folder;
  std::filesystem::path data = folder / "D\xC3\xA4ten";  // a UTF-8 folder name
  int keyboard = -1, pad = -1, own_keys = -1, own_pad = -1;
};

TEST_F(ChatKeyMigration, OldKeysMoveOnceAndTheFileIsSaved) {
  EXPECT_EQ(migrate(), "");
  using P = std::pair<InputField, InputField>;
  const P moved_keys{{InputType::Keyboard, 40}, {InputType::Keyboard, 23}};
  // The built-in keyboard profile gets Return and T, and the built-in controller profile loses its
  // chat button. The user's reversed pair and the X button stay.
  for (int pass = 0; pass < 2; ++pass) {  // in memory, then read back from the file
    EXPECT_EQ(chat_of("keyboard_sp"), moved_keys) << pass;
    EXPECT_EQ(chat_of("controller_sp"), P{}) << pass;
    EXPECT_EQ(chat_of("own_keys"), P({InputType::Keyboard, 28}, {InputType::Keyboard, 40})) << pass;
    EXPECT_EQ(chat_of("own_pad").second, InputField(InputType::ControllerButton, SDL_CONTROLLER_BUTTON_X)) << pass;
    fresh();
  }
  std::ifstream marker(data / "chat_keys_v2");
  std::stringstream text;
  text << marker.rdbuf();
  EXPECT_EQ(text.str(), "Chat keys moved to Enter and T, none on controllers.\n");

  // The user picks Return and Y again: with the marker there it stays.
  set_chat(controls::find_profile("keyboard_sp"), {InputType::Keyboard, 40}, {InputType::Keyboard, 28});
  ASSERT_TRUE(controls::save_controls_config(data / "controls.json"));
  // Two more starts, each with a call to the migration: the marker must hold it back each time,
  // not just the first.
  for (int start = 0; start < 2; ++start) {
    fresh();
    EXPECT_EQ(migrate(), "");
    EXPECT_EQ(chat_of("keyboard_sp"), P({InputType::Keyboard, 40}, {InputType::Keyboard, 28}));
  }
}

TEST_F(ChatKeyMigration, AMarkerThatCannotBeWrittenIsReported) {
  // A directory of this name takes the place of the temporary file through which the marker is
  // written.
  std::filesystem::create_directories(data / "chat_keys_v2.temp");  // blocks the write
  const std::string err = migrate();
  EXPECT_EQ(err.rfind("[ZVK] ", 0), 0u) << err;
  // One line break means one message. The keys are still moved in memory although the marker
  // failed.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(std::filesystem::exists(data / "chat_keys_v2"));
  EXPECT_EQ(chat_of("keyboard_sp").second, InputField(InputType::Keyboard, 23));
}
}  // namespace

namespace {
// The overlay drawn into the real UI framework's contexts.
class ChatOverlay : public Chat {
 protected:
  // The font needs an initialised library, and the overlay needs the context and the state
  // pointer. If the font is not at this path, the ASSERT fails and the test body does not run.
  void SetUp() override {
    Chat::SetUp();
    Rml::Initialise();
    ASSERT_TRUE(Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    state.context = Rml::CreateContext("main", {1280, 720});
    ui::ui_state = &state;
  }
  void TearDown() override {
    // ui_state points at a member of this fixture, so it is cleared before the fixture goes. The
    // contexts are destroyed while the library still runs, and the base class comes last, in
    // reverse order of SetUp.
    ui::ui_state = nullptr;
    ui::reset_ui_state_for_tests();
    ui::close_current_context();
    ui::destroy_all_contexts();
    Rml::Shutdown();
    Chat::TearDown();
  }
  // Before the first line has been drawn this is the empty id, and panel() must not be called on
  // it.
  ui::ContextId context() const { return ui::ContextId{chat::testing::overlay_context_id()}; }
  ui::Element* panel() const { return context().get_root_element()->get_children().at(0); }
  // The texts of the shown labels, the input label last.
  std::vector<std::string> shown() const {
    // Pending changes are processed before the labels are read, and the context has to be open for
    // that. Labels that are not displayed are skipped, so the result has just what a player would
    // see.
    context().open();
    context().process_updates();
    std::vector<std::string> out;
    for (ui::Element* label : panel()->get_children()) {
      if (label->get_display() == ui::Display::None) continue;
      std::string text;
      Rml::Element* base = label->get_base();
      for (int i = 0; i < base->GetNumChildren(); ++i)
        if (auto* run = dynamic_cast<Rml::ElementText*>(base->GetChild(i))) text += run->GetText();
      out.push_back(text);
    }
    context().close();
    return out;
  }

  ui::UIState state;
};

TEST_F(ChatOverlay, NothingIsMadeBeforeTheFirstLineAndPeersTextStaysText) {
  // With no lines and a closed chat, drawing makes no context at all.
  chat::draw_overlay();
  EXPECT_TRUE(context().is_none());
  np::default_session().player_names[0] = "<i>Ann</i>";
  chat::receive_line(0, "<b>x</b> & y");
  chat::draw_overlay();
  ASSERT_FALSE(context().is_none());
  EXPECT_TRUE(ui::is_context_shown(context()));
  EXPECT_FALSE(context().captures_input());
  // The tags are part of the label's text. Had name or message been parsed as markup, they would
  // be missing here.
  EXPECT_EQ(shown(), std::vector<std::string>{"<i>Ann</i>: <b>x</b> & y"});
}

TEST_F(ChatOverlay, SixLinesClosedTenOpenAndTheCounterFrom225) {
  for (int i = 0; i < 12; ++i) chat::receive_line(1, "m" + std::to_string(i));
  chat::draw_overlay();
  std::vector<std::string> expect;
  // Of m0 to m11 the closed overlay shows the last six, m6 to m11. The open one shows ten, from
  // m2, and the input label as the eleventh.
  for (int i = 6; i < 12; ++i) expect.push_back("Player 2: m" + std::to_string(i));
  EXPECT_EQ(shown(), expect);
  open();
  // 23 texts of ten letters make 230, which is past the 225 where the counter appears. Six
  // Backspaces bring it to 224 and the counter goes away.
  for (int i = 0; i < 23; ++i) chat::handle_key(text(std::string(10, 'a')));
  chat::draw_overlay();
  const auto lines = shown();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "Player 2: m2");
  EXPECT_EQ(lines[10], "Say: " + std::string(230, 'a') + "_  (230/255)");
  press(SDL_SCANCODE_BACKSPACE);
  for (int i = 0; i < 5; ++i) press(SDL_SCANCODE_BACKSPACE);
  chat::draw_overlay();
  EXPECT_EQ(shown().back(), "Say: " + std::string(224, 'a') + "_");
}

TEST_F(ChatOverlay, LinesFadeAfter12SecondsAndThePanelHides) {
  chat::receive_line(1, "old");
  // "old" comes at 0 s and "new" at 6 s. At 12 s "old" is exactly 12 s old and gone; at 18 s the
  // same holds for "new", and the empty panel hides.
  clock.advance(6 * kSecond);
  chat::receive_line(2, "new");
  chat::draw_overlay();
  EXPECT_EQ(shown().size(), 2u);
  clock.advance(6 * kSecond);
  chat::draw_overlay();
  EXPECT_EQ(shown(), std::vector<std::string>{"Player 3: new"});
  clock.advance(6 * kSecond);
  chat::draw_overlay();
  EXPECT_EQ(panel()->get_display(), ui::Display::None);
  open();  // the open overlay shows them again
  chat::draw_overlay();
  // The two faded lines and the input label.
  EXPECT_EQ(shown().size(), 3u);
}

TEST_F(ChatOverlay, AnUnchangedDrawTouchesNothing) {
  chat::receive_line(1, "hello");
  chat::draw_overlay();
  context().open();
  // Changing an element needs the context open, as in shown(). The panel stays hidden through a
  // draw without news, and a new line makes the next draw set it to Flex again.
  panel()->set_display(ui::Display::None);  // a mark the next draw would undo
  context().close();
  chat::draw_overlay();
  EXPECT_EQ(panel()->get_display(), ui::Display::None);
  chat::receive_line(1, "again");
  chat::draw_overlay();
  EXPECT_EQ(panel()->get_display(), ui::Display::Flex);
}

TEST_F(ChatOverlay, AMenuTakingInputClosesTheLine) {
  open();
  chat::draw_overlay();
  EXPECT_EQ(shown(), std::vector<std::string>{"Say: _"});
  g_menu_open = true;
  // No key event is needed here: drawing itself notices the menu and closes the line. With no
  // lines to show, the panel hides too.
  chat::draw_overlay();
  EXPECT_FALSE(chat::is_chat_open());
  EXPECT_EQ(panel()->get_display(), ui::Display::None);
}
}  // namespace
