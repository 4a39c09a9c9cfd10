/*
 * Gives each test a freshly initialised RmlUi library with one context and an empty document.
 * SetUp builds them; a test then loads a sheet, fills the document and calls Show, which also runs
 * the update that computed values and boxes depend on. TearDown ends the library, and context and
 * doc with it.
 */
#pragma once
#include <gtest/gtest.h>

#include <RmlUi/Core.h>

namespace rmltest {

inline const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* kFontBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// A fresh library with one context and one shown document per test.
class RmlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A derived fixture that wants its own render or size must set it before this runs, because
    // SetUp uses both.
    if (render) Rml::SetRenderInterface(render);
    Rml::Initialise();
    ASSERT_TRUE(Rml::LoadFontFace(kFont));
    context = Rml::CreateContext("main", size);
    ASSERT_NE(context, nullptr);
    doc = context->CreateDocument("body");
    sheet = std::make_shared<Rml::StyleSheetContainer>();
  }
  void TearDown() override {
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
  }
  void Sheet(const std::string& text) {
    sheet = std::make_shared<Rml::StyleSheetContainer>();
    Rml::StreamMemory s(reinterpret_cast<const Rml::byte*>(text.data()), text.size());
    ASSERT_TRUE(sheet->LoadStyleSheetContainer(&s));
    doc->SetStyleSheetContainer(sheet);
  }
  void Show() {
    doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    context->Update();
  }
  Rml::Element* Id(const char* id) { return doc->GetElementById(id); }

  Rml::RenderInterface* render = nullptr;
  Rml::Vector2i size{800, 600};
  Rml::Context* context = nullptr;
  Rml::ElementDocument* doc = nullptr;
  std::shared_ptr<Rml::StyleSheetContainer> sheet;
};

}  // namespace rmltest
