// The prompt font the build draws has a glyph for every prompt text the input
// mapping can give: each text is laid out in that font alone, so any
// character it lacks is reported by the document library as a missing glyph.
#include <gtest/gtest.h>

#include <RmlUi/Core.h>

#include <string>
#include <vector>

#include "controls/game_input.h"
#include "kit/build_path.h"

namespace {

std::vector<std::string> every_prompt_text() {
  using controls::InputField;
  using controls::InputType;
  std::vector<std::string> texts;
  for (const auto& [scancode, name] : controls::key_names()) texts.push_back(name);
  // Keys named in words whose words the prompt font draws too ("L GUI").
  for (int scancode = 1; scancode < 512; ++scancode) {
    const std::string text = InputField(InputType::Keyboard, scancode).to_string();
    if (controls::key_names().count(scancode) == 0 && controls::drawn_in_prompt_font(text)) texts.push_back(text);
  }
  for (int button = 0; button <= 20; ++button) texts.push_back(InputField(InputType::ControllerButton, button).to_string());
  for (int axis = 1; axis <= 6; ++axis) {
    texts.push_back(InputField(InputType::ControllerAxis, axis).to_string());
    texts.push_back(InputField(InputType::ControllerAxis, -axis).to_string());
  }
  texts.push_back(InputField(InputType::Keyboard, 0x7FFF).to_string());  // "UNKNOWN"
  return texts;
}

TEST(PromptFont, HasAGlyphForEveryPromptTextOfTheInputMapping) {
  ASSERT_TRUE(Rml::Initialise());
  const std::string font = kit::build_path(ZVK_PROMPT_FONT).string();
  ASSERT_TRUE(Rml::LoadFontFace(font)) << font;
  Rml::Context* context = Rml::CreateContext("main", {1280, 720});
  ASSERT_NE(context, nullptr);
  Rml::ElementDocument* document = context->CreateDocument("body");
  std::string markup;
  const std::vector<std::string> texts = every_prompt_text();
  ASSERT_GT(texts.size(), 100u);
  for (const std::string& text : texts) markup += "<div style='font-family: promptfont; font-size: 20px;'>" + text + "</div>";
  document->SetInnerRML(markup);
  document->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
  context->Update();
  context->Render();
  EXPECT_EQ(Rml::GetMissingGlyphs(), std::vector<char32_t>{}) << "drawn as boxes";
  Rml::Shutdown();
}

}  // namespace
