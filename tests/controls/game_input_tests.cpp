#include <SDL2/SDL_keyboard.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "controls/game_input.h"

using controls::InputField;
using controls::InputType;

namespace {

struct PromptCase {
  InputField field;
  const char* text;
};

TEST(GameInputs, PromptTextOfEachKindOfBinding) {
  const PromptCase cases[] = {
      {{InputType::None, 0}, ""},
      {{2u, 5}, "UNKNOWN"},                              // reserved kind
      {{9u, 1}, "UNKNOWN"},                              // unknown kind
      {{InputType::Keyboard, 4}, "\xEF\xBC\xA1"},        // A: U+FF21
      {{InputType::Keyboard, 29}, "\xEF\xBC\xBA"},       // Z: U+FF3A
      {{InputType::Keyboard, 39}, "\xEF\xBC\x90"},       // 0: U+FF10
      {{InputType::Keyboard, 30}, "\xEF\xBC\x91"},       // 1: U+FF11
      {{InputType::Keyboard, 58}, "\xE2\x91\xA0"},       // F1: U+2460
      {{InputType::Keyboard, 69}, "\xE2\x91\xAB"},       // F12: U+246B
      {{InputType::Keyboard, 104}, "F13"},
      {{InputType::Keyboard, 115}, "F24"},
      // Keys without a glyph are named in words, from SDL's names of their places.
      {{InputType::Keyboard, 98}, "Num 0"},              // keypad 0
      {{InputType::Keyboard, 88}, "Num Enter"},
      {{InputType::Keyboard, 226}, "L Alt"},             // left alt
      {{InputType::Keyboard, 224}, "L Ctrl"},            // left ctrl
      {{InputType::Keyboard, 228}, "R Ctrl"},
      {{InputType::Keyboard, 51}, ";"},
      {{InputType::Keyboard, 54}, ","},
      {{InputType::Keyboard, 127}, "Mute"},
      {{InputType::Keyboard, 100}, "<>"},                // the ISO key, which SDL leaves unnamed
      {{InputType::Keyboard, 137}, "Yen"},               // a Japanese key, likewise
      {{InputType::Keyboard, 165}, "Key 165"},           // a place nobody names
      {{InputType::Keyboard, -1}, "UNKNOWN"},            // no key SDL reports
      {{InputType::Keyboard, 0}, "UNKNOWN"},
      {{InputType::Keyboard, 512}, "UNKNOWN"},
      {{InputType::Keyboard, 44}, "\xE2\x90\xBA"},       // space: U+243A
      {{InputType::Keyboard, 225}, "L\xE2\x90\xA9"},     // left shift
      {{InputType::Keyboard, 229}, "R\xE2\x90\xA9"},     // right shift
      {{InputType::Keyboard, 83}, "\xE2\x90\xB3"},       // num lock: U+2433
      {{InputType::ControllerButton, 0}, "\xE2\x86\xA7"},   // A: U+21A7
      {{InputType::ControllerButton, 20}, "\xE2\x87\xA7"},  // touchpad: U+21E7
      {{InputType::ControllerButton, 16}, "\xE2\x89\xB6"},  // paddle 1: U+2276
      {{InputType::ControllerButton, 21}, "UNKNOWN"},
      {{InputType::ControllerButton, -1}, "UNKNOWN"},
      {{InputType::ControllerAxis, 3}, "\xE2\x87\x81"},     // right x +: U+21C1
      {{InputType::ControllerAxis, -3}, "\xE2\x86\xBD"},    // right x -: U+21BD
      {{InputType::ControllerAxis, 1}, "\xE2\x87\x80"},     // left x +: U+21C0
      {{InputType::ControllerAxis, -6}, "\xE2\x87\x9D"},    // right trigger -: U+21DD
      {{InputType::ControllerAxis, 0}, "UNKNOWN"},
      {{InputType::ControllerAxis, 7}, "UNKNOWN"},
      {{InputType::ControllerAxis, -7}, "UNKNOWN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.field.to_string(), c.text) << "type " << c.field.type << " id " << c.field.id;
}

// Every key SDL can report gets a cap: a glyph or a name, never the unknown
// text. Glyphs go to the prompt font, names in words (plain capitals
// among them, which the prompt font would draw at a glyph's size) to the
// text font, so every cap has one size.
TEST(GameInputs, EveryKeySdlReportsHasAPromptTextAndItsGlyphsOnlyGoToThePromptFont) {
  for (int scancode = 1; scancode < 512; ++scancode) {
    const std::string text = InputField(InputType::Keyboard, scancode).to_string();
    EXPECT_NE(text, "UNKNOWN") << scancode;
    EXPECT_FALSE(text.empty()) << scancode;
    const auto named = controls::key_names().find(scancode);
    if (named != controls::key_names().end() && static_cast<unsigned char>(named->second.back()) >= 0x80) {
      EXPECT_TRUE(controls::drawn_in_prompt_font(text)) << scancode;
    }
  }
  for (const char* words : {"L Ctrl", "Num 0", ";", "Key 100", "\xC3\xA9", "F13", "F15", "L GUI", "WWW", "<>", ""})
    EXPECT_FALSE(controls::drawn_in_prompt_font(words)) << words;
  for (const char* glyphs : {"\xEF\xBC\xA1", "L\xE2\x90\xA9", "\xE2\x91\xA0"})
    EXPECT_TRUE(controls::drawn_in_prompt_font(glyphs)) << glyphs;
  for (int button = 0; button <= 20; ++button)
    EXPECT_TRUE(controls::drawn_in_prompt_font(InputField(InputType::ControllerButton, button).to_string())) << button;
}

// A key's cap is what the player's layout prints at its place, whatever
// place the US layout gives that character.
TEST(GameInputs, KeyCapsNameWhatTheLayoutPrints) {
  struct Cap {
    const char* what;
    int scancode;
    std::int32_t keycode;
    const char* text;
  } caps[] = {
      {"German Y, at the US Z", SDL_SCANCODE_Z, 'y', "\xEF\xBC\xB9"},
      {"German Z, at the US Y", SDL_SCANCODE_Y, 'z', "\xEF\xBC\xBA"},
      {"German \xC3\x96, at the US ;", SDL_SCANCODE_SEMICOLON, 0xF6, "\xC3\x96"},
      {"German \xC3\x84, at the US '", SDL_SCANCODE_APOSTROPHE, 0xE4, "\xC3\x84"},
      {"German \xC3\x9C, at the US [", SDL_SCANCODE_LEFTBRACKET, 0xFC, "\xC3\x9C"},
      {"German \xC3\x9F, at the US -: no capital", SDL_SCANCODE_MINUS, 0xDF, "\xC3\x9F"},
      {"German <, the ISO key", SDL_SCANCODE_NONUSBACKSLASH, '<', "<"},
      {"French A, at the US Q", SDL_SCANCODE_Q, 'a', "\xEF\xBC\xA1"},
      {"Russian \xD0\xAF, at the US Z", SDL_SCANCODE_Z, 0x44F, "\xD0\xAF"},
      {"a digit", SDL_SCANCODE_7, '7', "\xEF\xBC\x97"},
      {"a layout's key with no character", SDL_SCANCODE_NONUSBACKSLASH, 0, "<>"},
      {"Return, which does something", SDL_SCANCODE_RETURN, SDLK_RETURN, "\xE2\x90\xAE"},
      {"Space likewise", SDL_SCANCODE_SPACE, SDLK_SPACE, "\xE2\x90\xBA"},
      {"Delete likewise", SDL_SCANCODE_DELETE, SDLK_DELETE, "\xE2\x90\xB7"},
      {"F13, named in words", SDL_SCANCODE_F13, SDLK_F13, "F13"},
      {"a keypad key", SDL_SCANCODE_KP_0, SDLK_KP_0, "Num 0"},
      {"no key", 0, 'a', "UNKNOWN"},
  };
  for (const Cap& c : caps) EXPECT_EQ(controls::key_cap_text(c.scancode, c.keycode), c.text) << c.what;
}

// SDL gives a dead key, or a key that types nothing, the key code of no
// character; what the layout says of it is its cap, never the US key of
// its place. What SDL's key code prints comes first.
TEST(GameInputs, KeyCapsOfDeadAndNamedKeysComeFromTheLayout) {
  using Label = platform::keyboard::KeyLabel;
  const std::int32_t none = SDLK_SCANCODE_MASK;  // SDL's key code for a key it cannot name
  struct Cap {
    const char* what;
    int scancode;
    std::int32_t keycode;
    Label label;
    const char* text;
  } caps[] = {
      {"German acute, at the US =", SDL_SCANCODE_EQUALS, none, {Label::Kind::Dead, 0x00B4, ""}, "\xC2\xB4"},
      {"German circumflex, at the US `", SDL_SCANCODE_GRAVE, none, {Label::Kind::Dead, U'^', ""}, "^"},
      {"French circumflex, at the US [", SDL_SCANCODE_LEFTBRACKET, none, {Label::Kind::Dead, U'^', ""}, "^"},
      {"Zenkaku/Hankaku, at the US `", SDL_SCANCODE_GRAVE, none, {Label::Kind::Named, 0, "Zenkaku/Hankaku"},
       "Zenkaku/Hankaku"},
      {"a key the layout says nothing of", SDL_SCANCODE_EQUALS, none, {}, "="},
      {"a character SDL names", SDL_SCANCODE_SEMICOLON, 0xF6, {Label::Kind::Dead, 0x00B4, ""}, "\xC3\x96"},
  };
  for (const Cap& c : caps) EXPECT_EQ(controls::key_cap_text(c.scancode, c.keycode, c.label), c.text) << c.what;
}

TEST(GameInputs, KeyNameMapHasItsEntriesAndNoOthers) {
  EXPECT_EQ(controls::key_names().size(), 82u);
  for (int sc : {84, 85, 86, 87, 88, 89, 98, 45, 224, 226, 228, 230}) EXPECT_EQ(controls::key_names().count(sc), 0u) << sc;
}

TEST(GameInputs, NamesKeysAndKinds) {
  struct Row {
    int input;
    const char* key;
    const char* name;
    bool clearable;
    bool menu;
  };
  const Row rows[] = {
      {0, "Y_AXIS_POS", "Up", true, false},           {3, "X_AXIS_POS", "Right", true, false},
      {4, "A", "A", true, false},                     {9, "START", "Start", true, false},
      {13, "C_RIGHT", "C Right", true, false},        {14, "DPAD_UP", "D-Pad Up", true, false},
      {18, "TOGGLE_MENU", "Toggle Menu", false, true}, {19, "ACCEPT_MENU", "Accept (Menu)", false, true},
      {20, "BACK_MENU", "Back (Menu)", true, true},   {23, "TAB_RIGHT_MENU", "Tab Right (Menu)", true, true},
      {24, "OPEN_CHAT", "Chat", true, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(controls::input_json_key(r.input), r.key);
    EXPECT_EQ(controls::input_display_name(r.input), r.name);
    EXPECT_EQ(controls::is_clearable_input(r.input), r.clearable) << r.input;
    EXPECT_EQ(controls::is_menu_input(r.input), r.menu) << r.input;
    EXPECT_FALSE(controls::is_input_disabled(r.input));
  }
  EXPECT_TRUE(controls::is_clearable_input(99));
  EXPECT_FALSE(controls::is_menu_input(-1));
}

TEST(GameInputs, DescriptionsStartAsGivenAndCanBeReplaced) {
  EXPECT_EQ(controls::input_description(18), "Open or close this configuration menu from in game.");
  EXPECT_EQ(controls::input_description(0), "");
  const std::string old = controls::input_description(24);
  controls::set_input_description(24, "Opens the chat line.");
  EXPECT_EQ(controls::input_description(24), "Opens the chat line.");
  controls::set_input_description(24, old);
}

TEST(GameInputs, IndexOf25OrMoreIsOutOfRange) {
  EXPECT_THROW(controls::input_display_name(25), std::out_of_range);
  EXPECT_THROW(controls::input_json_key(25), std::out_of_range);
  EXPECT_THROW(controls::input_description(-1), std::out_of_range);
  EXPECT_THROW(controls::set_input_description(25, "x"), std::out_of_range);
}

}  // namespace
