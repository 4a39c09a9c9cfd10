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
      {{InputType::Keyboard, 100}, "Key 100"},           // a place SDL leaves unnamed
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

// Every key SDL can report gets a cap: a glyph or a name, never the unknown text.
TEST(GameInputs, EveryKeySdlReportsHasAPromptTextAndItsGlyphsOnlyGoToThePromptFont) {
  for (int scancode = 1; scancode < 512; ++scancode) {
    const std::string text = InputField(InputType::Keyboard, scancode).to_string();
    EXPECT_NE(text, "UNKNOWN") << scancode;
    EXPECT_FALSE(text.empty()) << scancode;
    if (controls::key_names().count(scancode) == 1) {
      EXPECT_TRUE(controls::drawn_in_prompt_font(text)) << scancode;
    }
  }
  for (const char* words : {"L Ctrl", "Num 0", ";", "Key 100", "\xC3\xA9"})
    EXPECT_FALSE(controls::drawn_in_prompt_font(words)) << words;
  for (int button = 0; button <= 20; ++button)
    EXPECT_TRUE(controls::drawn_in_prompt_font(InputField(InputType::ControllerButton, button).to_string())) << button;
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
