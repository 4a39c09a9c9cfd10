// SDL events and keycodes as a document context sees them, and the system
// interface's cursors and clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <RmlUi/Core.h>

#include "ui/sdl_system_interface.h"
#include "x11_video_test.h"

namespace {

// SetUp asserts that this font loads, so the document tests fail at once on a machine without it.
const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// An event copied into plain values. A key or button of -1 means the event carried none, while a
// modifier of 0 can mean either not held or not given.
struct Recorded {
  std::string type;
  int key = -1;
  int button = -1;
  int ctrl = 0, shift = 0, alt = 0;
  float wheel = 0;
  std::string text;
};

class Recorder : public Rml::EventListener {
 public:
  // The values are copied out because the event is valid just for the length of this call. One
  // listener hears all types, so seen keeps the order in which they arrived, across types.
  void ProcessEvent(Rml::Event& event) override {
    Recorded r;
    r.type = event.GetType();
    r.key = event.GetParameter<int>("key_identifier", -1);
    r.button = event.GetParameter<int>("button", -1);
    r.ctrl = event.GetParameter<int>("ctrl_key", 0);
    r.shift = event.GetParameter<int>("shift_key", 0);
    r.alt = event.GetParameter<int>("alt_key", 0);
    r.wheel = event.GetParameter<float>("wheel_delta_y", 0);
    const Rml::Variant* text = event.GetParameter("text");
    // Events without text have no such parameter and give null here; their text stays empty.
    if (text != nullptr) r.text = text->Get<Rml::String>("");
    seen.push_back(r);
  }
  std::vector<Recorded> seen;
};

// One focused, hovered element filling the context, with a listener for
// every event the translation can cause.
class SdlInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Rml::Initialise();
    ASSERT_TRUE(Rml::LoadFontFace(kFont));
    context = Rml::CreateContext("main", {200, 100});
    ASSERT_NE(context, nullptr);
    doc = context->CreateDocument("body");
    doc->SetInnerRML("<div id='pad' style='display: block; width: 200px; height: 100px;'/>");
    pad = doc->GetElementById("pad");
    for (const char* type : {"keydown", "keyup", "textinput", "mousedown", "mouseup", "mousescroll", "mouseout",
                             "mousemove"})
      pad->AddEventListener(type, &recorder);
    doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    // The layout must exist before the pointer moves, or there is no box for it to hit. Hovering
    // then directs mouse events to the pad, and focus directs keys and text there.
    context->Update();
    // SDL keeps the modifier state for the whole process, so it is cleared before and after each
    // test.
    SDL_SetModState(KMOD_NONE);
    send_motion(50, 50);
    ASSERT_TRUE(pad->Focus());
    // Drops what the set-up itself caused, such as the mouse move, so tests can count from zero.
    recorder.seen.clear();
  }
  void TearDown() override {
    SDL_SetModState(KMOD_NONE);
    // Destroys the context and its elements while the recorder they point to is still alive; the
    // fixture's members go later.
    Rml::Shutdown();
  }
  // Passes on the translation's own answer, which the tests of ignored and window events check.
  bool send(const SDL_Event& event) { return ui::translate_sdl_event(context, event); }
  void send_motion(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    send(e);
    context->Update();
  }
  void send_button(Uint32 type, Uint8 button) {
    SDL_Event e{};
    e.type = type;
    e.button.button = button;
    send(e);
  }
  // The event is zeroed first, so a key sent this way carries no modifiers of its own, whatever
  // SDL_SetModState last set.
  void send_key(Uint32 type, SDL_Keycode key) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = key;
    send(e);
  }
  std::vector<Recorded> of_type(const std::string& type) const {
    std::vector<Recorded> out;
    for (const Recorded& r : recorder.seen)
      if (r.type == type) out.push_back(r);
    return out;
  }

  Recorder recorder;
  Rml::Context* context = nullptr;
  Rml::ElementDocument* doc = nullptr;
  Rml::Element* pad = nullptr;
};

TEST(ConvertSdlKey, Table) {
  using namespace Rml::Input;
  // An expected 0 means the key has no counterpart: F15 still maps while F16 does not. The last
  // two rows are keycodes that belong to no key, and they must answer 0 as well instead of some
  // neighbour's value.
  const struct {
    SDL_Keycode key;
    int expected;
  } cases[] = {
      {SDLK_a, KI_A}, {SDLK_f, KI_F}, {SDLK_z, KI_Z}, {SDLK_0, KI_0}, {SDLK_9, KI_9},
      {SDLK_F1, KI_F1}, {SDLK_F12, KI_F12}, {SDLK_F13, KI_F13}, {SDLK_F14, KI_F14}, {SDLK_F15, KI_F15},
      {SDLK_F16, 0}, {SDLK_F24, 0}, {SDLK_QUOTE, 0}, {SDLK_EQUALS, 0},
      {SDLK_KP_0, KI_NUMPAD0}, {SDLK_KP_1, KI_NUMPAD1}, {SDLK_KP_9, KI_NUMPAD9}, {SDLK_KP_ENTER, KI_NUMPADENTER},
      {SDLK_KP_PERIOD, KI_DECIMAL}, {SDLK_KP_EQUALS, KI_OEM_NEC_EQUAL}, {SDLK_KP_DIVIDE, KI_DIVIDE},
      {SDLK_KP_MULTIPLY, KI_MULTIPLY}, {SDLK_KP_MINUS, KI_SUBTRACT}, {SDLK_KP_PLUS, KI_ADD},
      {SDLK_BACKSPACE, KI_BACK}, {SDLK_TAB, KI_TAB}, {SDLK_RETURN, KI_RETURN}, {SDLK_ESCAPE, KI_ESCAPE},
      {SDLK_SPACE, KI_SPACE}, {SDLK_QUOTEDBL, KI_OEM_7}, {SDLK_PLUS, KI_OEM_PLUS}, {SDLK_SEMICOLON, KI_OEM_1},
      {SDLK_BACKQUOTE, KI_OEM_3}, {SDLK_BACKSLASH, KI_OEM_5}, {SDLK_DELETE, KI_DELETE}, {SDLK_PAGEUP, KI_PRIOR},
      {SDLK_PAGEDOWN, KI_NEXT}, {SDLK_UP, KI_UP}, {SDLK_LEFT, KI_LEFT}, {SDLK_NUMLOCKCLEAR, KI_NUMLOCK},
      {SDLK_SCROLLLOCK, KI_SCROLL}, {SDLK_CLEAR, KI_CLEAR}, {SDLK_HELP, KI_HELP},
      {SDLK_LCTRL, KI_LCONTROL}, {SDLK_RSHIFT, KI_RSHIFT}, {SDLK_LALT, KI_LMENU}, {SDLK_LGUI, KI_LMETA},
      {SDLK_RGUI, KI_RMETA}, {0x40000000, 0}, {-1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(int(ui::convert_sdl_key(c.key)), c.expected) << "keycode 0x" << std::hex << c.key;
}

TEST(ConvertSdlModifiers, Table) {
  // The expected values are sums of bits: 1 for Ctrl, 2 for Shift, 4 for Alt, 16 for Caps Lock and
  // 32 for Num Lock. Left Shift with right Ctrl is 2 + 1 = 3, so the side makes no difference, and
  // the GUI and mode keys add nothing.
  const struct {
    int state;
    int expected;
  } cases[] = {
      {KMOD_NONE, 0}, {KMOD_LCTRL, 1}, {KMOD_RCTRL, 1}, {KMOD_LSHIFT | KMOD_RCTRL, 3}, {KMOD_RALT, 4},
      {KMOD_CAPS, 16}, {KMOD_NUM, 32}, {KMOD_LGUI | KMOD_RGUI, 0}, {KMOD_MODE, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::convert_sdl_modifiers(SDL_Keymod(c.state)), c.expected) << c.state;
}

TEST_F(SdlInputTest, ButtonsMapAndModifiersTravel) {
  // SDL's mouse button events have no modifier field, so for them the translation has to read the
  // keyboard state set here. Keys differ, as the next test shows.
  SDL_SetModState(SDL_Keymod(KMOD_LSHIFT | KMOD_RCTRL));
  for (Uint8 b : {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT, SDL_BUTTON_X1, SDL_BUTTON_X2}) {
    send_button(SDL_MOUSEBUTTONDOWN, b);
    send_button(SDL_MOUSEBUTTONUP, b);
  }
  const std::vector<Recorded> downs = of_type("mousedown");
  ASSERT_EQ(downs.size(), 5u);
  // In the order sent: left 0, middle 2, right 1, and both extra buttons share 3. The size is
  // asserted first because the loop indexes this array by it.
  const int expected[] = {0, 2, 1, 3, 3};
  for (size_t i = 0; i < downs.size(); i++) {
    EXPECT_EQ(downs[i].button, expected[i]) << i;
    EXPECT_EQ(downs[i].ctrl, 1);
    EXPECT_EQ(downs[i].shift, 1);
    EXPECT_EQ(downs[i].alt, 0);
  }
  EXPECT_EQ(of_type("mouseup").size(), 5u);
}

// The UI hears a key after the main thread has read later ones: a key
// carries the modifiers of its own press, whatever the keyboard holds by the
// time it is heard.
TEST_F(SdlInputTest, KeysCarryTheirOwnModifiers) {
  // In every row the state held now disagrees with the one at the press. In the last, reading the
  // live keyboard would report Ctrl without Shift, exactly the reverse of what is expected.
  const struct {
    const char* what;
    int held_now, pressed_with;
    int ctrl, shift;
  } cases[] = {
      {"Ctrl let go since the press", KMOD_NONE, KMOD_LCTRL, 1, 0},
      {"Shift pressed since", KMOD_LSHIFT, KMOD_NONE, 0, 0},
      {"both, one of each", KMOD_LCTRL, KMOD_RSHIFT, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case, so the count of two below is this case's key down and key up.
    recorder.seen.clear();
    SDL_SetModState(SDL_Keymod(c.held_now));
    for (Uint32 type : {Uint32(SDL_KEYDOWN), Uint32(SDL_KEYUP)}) {
      SDL_Event e{};
      e.type = type;
      e.key.keysym.sym = SDLK_c;
      e.key.keysym.mod = Uint16(c.pressed_with);
      send(e);
    }
    ASSERT_EQ(recorder.seen.size(), 2u);
    for (const Recorded& r : recorder.seen) {
      EXPECT_EQ(r.ctrl, c.ctrl) << r.type;
      EXPECT_EQ(r.shift, c.shift) << r.type;
    }
  }
}

TEST_F(SdlInputTest, WheelIsNegated) {
  // SDL counts turning the wheel up as positive, while the document scrolls down on a positive
  // delta, so the sign flips and the size stays: 2 becomes -2 and -1 becomes 1.
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = 2;
  send(e);
  e.wheel.y = -1;
  send(e);
  const std::vector<Recorded> scrolls = of_type("mousescroll");
  ASSERT_EQ(scrolls.size(), 2u);
  EXPECT_FLOAT_EQ(scrolls[0].wheel, -2.0f);
  EXPECT_FLOAT_EQ(scrolls[1].wheel, 1.0f);
}

TEST_F(SdlInputTest, ReturnAlsoTypesALineFeed) {
  for (SDL_Keycode key : {SDLK_RETURN, SDLK_KP_ENTER, SDLK_a}) send_key(SDL_KEYDOWN, key);
  send_key(SDL_KEYUP, SDLK_a);
  // Return and keypad Enter give two events each, the letter one on the way down and one on the
  // way up: 2 + 2 + 1 + 1 = 6. The line feed follows its key down, and the order is checked by
  // index.
  ASSERT_EQ(recorder.seen.size(), 6u);
  EXPECT_EQ(recorder.seen[0].type, "keydown");
  EXPECT_EQ(recorder.seen[0].key, Rml::Input::KI_RETURN);
  EXPECT_EQ(recorder.seen[1].type, "textinput");
  EXPECT_EQ(recorder.seen[1].text, "\n");
  EXPECT_EQ(recorder.seen[2].key, Rml::Input::KI_NUMPADENTER);
  EXPECT_EQ(recorder.seen[3].text, "\n");
  EXPECT_EQ(recorder.seen[4].type, "keydown");  // a plain key types nothing
  EXPECT_EQ(recorder.seen[4].key, Rml::Input::KI_A);
  EXPECT_EQ(recorder.seen[5].type, "keyup");
  EXPECT_EQ(recorder.seen[5].key, Rml::Input::KI_A);
}

TEST_F(SdlInputTest, TextInputCarriesItsUtf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // Three characters in five bytes, the accented ones taking two each, so a translation that cut
  // the text into single bytes would not match.
  std::snprintf(e.text.text, sizeof(e.text.text), "%s", "\xc3\xa9t\xc3\xa9");
  send(e);
  ASSERT_EQ(of_type("textinput").size(), 1u);
  EXPECT_EQ(of_type("textinput")[0].text, "\xc3\xa9t\xc3\xa9");
}

TEST_F(SdlInputTest, WindowSizeAndLeave) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
  e.window.data1 = 640;
  e.window.data2 = 360;
  EXPECT_TRUE(send(e));
  EXPECT_EQ(context->GetDimensions(), Rml::Vector2i(640, 360));
  // The data fields get new values that would resize the context to 1 x 2 if a move were taken for
  // a size change.
  e.window.event = SDL_WINDOWEVENT_MOVED;  // ignored
  e.window.data1 = 1;
  e.window.data2 = 2;
  EXPECT_TRUE(send(e));
  EXPECT_EQ(context->GetDimensions(), Rml::Vector2i(640, 360));
  EXPECT_TRUE(of_type("mouseout").empty());
  // SetUp left the pointer over the pad, so leaving the window has something to leave and causes
  // exactly one mouseout.
  e.window.event = SDL_WINDOWEVENT_LEAVE;
  EXPECT_TRUE(send(e));
  EXPECT_EQ(of_type("mouseout").size(), 1u);
}

TEST_F(SdlInputTest, IgnoredEventsAnswerTrue) {
  SDL_Event e{};
  e.type = SDL_JOYAXISMOTION;
  EXPECT_TRUE(send(e));
  // With no context at all the answer is still true, and nothing may be called through the null
  // pointer.
  EXPECT_TRUE(ui::translate_sdl_event(nullptr, e));
  EXPECT_TRUE(recorder.seen.empty());
}

// Real cursors need a video driver that has them: the X server of the test run.
using SystemInterfaceTest = X11VideoTest;

TEST_F(SystemInterfaceTest, CursorNames) {
  ui::SystemInterface_SDL system;
  ASSERT_NE(system.cursor_default, nullptr);
  const struct {
    const char* name;
    SDL_Cursor* expected;
  } cases[] = {
      {"", system.cursor_default}, {"arrow", system.cursor_default}, {"move", system.cursor_move},
      {"pointer", system.cursor_pointer}, {"resize", system.cursor_resize}, {"cross", system.cursor_cross},
      {"text", system.cursor_text}, {"unavailable", system.cursor_unavailable},
      {"rmlui-scroll", system.cursor_move}, {"rmlui-scroll-up", system.cursor_move},
  };
  for (const auto& c : cases) {
    // Each round starts from the text cursor, so a name that changed nothing would be caught,
    // except in the row for "text" itself.
    system.SetMouseCursor("text");
    system.SetMouseCursor(c.name);
    EXPECT_EQ(SDL_GetCursor(), c.expected) << c.name;
  }
  // An unknown name keeps the cursor that was set before it. The names are near misses: wrong
  // case, a cut-off scroll prefix and a leading space, so matching has to be exact.
  system.SetMouseCursor("pointer");
  for (const char* unknown : {"Pointer", "hand", "rmlui-scrol", " arrow"}) {
    system.SetMouseCursor(unknown);
    EXPECT_EQ(SDL_GetCursor(), system.cursor_pointer) << unknown;
  }
}

TEST_F(SystemInterfaceTest, ClipboardAndClock) {
  ui::SystemInterface_SDL system;
  system.SetClipboardText("copied \xe2\x9c\x93");
  // Starts with other text, to show that the call replaces it and does not append.
  Rml::String text = "old";
  system.GetClipboardText(text);
  EXPECT_EQ(text, "copied \xe2\x9c\x93");
  const double first = system.GetElapsedTime();
  SDL_Delay(20);
  const double later = system.GetElapsedTime();
  EXPECT_GE(first, 0.0);
  // The bound sits below the 20 ms slept to allow for a coarse clock. The upper bound catches a
  // wrong unit: in milliseconds the difference would read about 20, well over 5.
  EXPECT_GT(later - first, 0.015);
  EXPECT_LT(later - first, 5.0);
}

}  // namespace
