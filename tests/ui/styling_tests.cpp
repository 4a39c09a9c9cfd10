/*
 * Checks the path from theme colours and style text to what the library computes. A custom colour
 * parser is first tested alone on short texts; StylingTest then installs it in the library with
 * the colour element and reads computed values back. The last tests load the program's base sheet,
 * once merged with a file and once applied to real scrollbars. The base sheet text is process-wide
 * state, so tests that need it go through base_rcss(), which registers the font family first.
 * Computed values are read after library->Update(), which resolves the styles.
 */
#include <gtest/gtest.h>

#include <RmlUi/Core.h>
#include <RmlUi/Core/StyleSheet.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "kit/build_path.h"
#include "kit/temp_folder.h"
#include "ui/styling.h"
#include "ui/theme.h"
#include "ui/ui_state.h"
#include "ui_fixture.h"

namespace {
using namespace ui;

// Opened in binary so that line ends are compared as they are stored. A file that cannot be opened
// gives an empty string, which then shows up as a failed comparison, not as an error here.
std::string read_golden(const char* name) {
  std::ifstream in(kit::build_path(UI_TEST_SOURCE_DIR) / "golden" / name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text is built once per process: every test that builds it names the
// family the program registers.
const std::string& base_rcss() {
  register_primary_font("Exo2.ttf", "Exo 2");
  return get_base_rcss();
}

TEST(BaseStyleSheet, EqualsTheGoldenTextAndIsBuiltOnce) {
  const std::string& first = base_rcss();
  EXPECT_EQ(first, read_golden("base_rcss.txt"));
  register_primary_font("Other.ttf", "Other");
  // Compares addresses: the same string object must come back. The text is then checked against
  // the golden file again, because comparing it with first would compare the string with itself.
  EXPECT_EQ(&get_base_rcss(), &first);
  EXPECT_EQ(get_base_rcss(), read_golden("base_rcss.txt")) << "a later family changes nothing";
  // A plain TEST has no fixture tear-down, so the family registered above is followed by the reset
  // that StylingTest makes in its TearDown.
  reset_ui_state_for_tests();
}

// Runs one text through the parser and gives the colour, or nullopt if it is refused. The property
// starts as the number 7, a marker that shows whether the parser touched its unit: a refusal must
// leave NUMBER, a success must set COLOUR.
std::optional<Rml::Colourb> parse(const std::string& text) {
  static PropertyParserColorHack parser;
  Rml::Property property(7, Rml::Unit::NUMBER);
  if (!parser.ParseValue(property, text, {})) {
    EXPECT_EQ(property.unit, Rml::Unit::NUMBER) << text << ": a refused text leaves the property";
    return std::nullopt;
  }
  EXPECT_EQ(property.unit, Rml::Unit::COLOUR) << text;
  return property.value.Get<Rml::Colourb>();
}

// Converts a theme entry to the library's colour type, so that expected values come from the theme
// table and follow it when an entry changes.
Rml::Colourb theme(ThemeColor c) {
  const Color& t = get_theme_color(c);
  return {t.r, t.g, t.b, t.a};
}

TEST(ColourParser, AcceptsTheTableOfForms) {
  struct Case {
    const char* text;
    Rml::Colourb colour;
  };
  // Channels are clamped and fractions cut off: 300 becomes 255, -5 becomes 0, and 50% is 127.5
  // and gives 127. Alpha in rgba() is a fraction of one, so 0.5 gives 127, while 2 and 255 both
  // clamp to 255. The closing bracket may be absent. Short hex digits are doubled, so #abc is
  // #aabbcc.
  const Case cases[] = {
      {"#abc", {0xaa, 0xbb, 0xcc, 255}},
      {"#abcd", {0xaa, 0xbb, 0xcc, 0xdd}},
      {"#AABBCC", {0xaa, 0xbb, 0xcc, 255}},
      {"#aabbcc80", {0xaa, 0xbb, 0xcc, 0x80}},
      {"rgb(255, 0, 0)", {255, 0, 0, 255}},
      {"rgb(300, -5, 0)", {255, 0, 0, 255}},
      {"rgb(50%, 0, 0)", {127, 0, 0, 255}},
      {"rgb(100%, 0, 0)", {255, 0, 0, 255}},
      {"rgb(1,2,3", {1, 2, 3, 255}},
      {"rgba(0, 0, 0, 0.5)", {0, 0, 0, 127}},
      {"rgba(0, 0, 0, 50%)", {0, 0, 0, 127}},
      {"rgba(0, 0, 0, 2)", {0, 0, 0, 255}},
      {"rgba(0, 0, 0, 255)", {0, 0, 0, 255}},
      {"rgba(10, 20, 30, 0)", {10, 20, 30, 0}},
      {"whitesmoke", {245, 245, 245, 255}},
      {"navy", {0, 0, 128, 255}},
      {"grey", {128, 128, 128, 255}},
      {"gray", {128, 128, 128, 255}},
  };
  for (const Case& c : cases) {
    std::optional<Rml::Colourb> got = parse(c.text);
    // ASSERT, not EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.colour) << c.text << " gave " << int(got->red) << "," << int(got->green) << ","
                              << int(got->blue) << "," << int(got->alpha);
  }
}

// Hex forms need 3, 4, 6 or 8 digits, rgb() exactly three values and rgba() four. The function
// names are case-sensitive, unlike the theme names in the next test, and a theme name may not be
// split by a space.
TEST(ColourParser, RefusesWhatIsNoColour) {
  for (const char* text : {"", "#", "#abcde", "#abz", "#aabbccd", "rgb(1, 2)", "rgba(1, 2, 3)", "rgb 1, 2, 3",
                           "RGB(1, 2, 3)", "rgb(1, 2, 3, 4)", "rgb(1px, 2, 3)", "notacolour", "Primary L"})
    EXPECT_FALSE(parse(text).has_value()) << text;
}

// An optional without a value is unequal to any colour, so a refused name fails these comparisons
// too.
TEST(ColourParser, ThemeNamesInAnyCaseTakeTheThemeEntries) {
  for (const char* text : {"PrimaryL", "primaryl", "PRIMARYL"}) EXPECT_EQ(parse(text), theme(ThemeColor::PrimaryL)) << text;
  EXPECT_EQ(parse("Text"), theme(ThemeColor::Text));
  EXPECT_EQ(parse("white"), theme(ThemeColor::White)) << "the theme entry wins over the keyword";
  EXPECT_EQ(parse("Transparent"), theme(ThemeColor::Transparent));
  EXPECT_EQ(parse("player8"), theme(ThemeColor::Player8));
}

class StylingTest : public uitest::UiFixture {
 protected:
  // The base fixture is set up first because the two registrations are made on top of it. TearDown
  // ends the base fixture before it resets the UI state.
  void SetUp() override {
    UiFixture::SetUp();
    register_color_element();
    install_color_parser();
  }
  void TearDown() override {
    UiFixture::TearDown();
    reset_ui_state_for_tests();
  }
  // Returns what act writes to standard error. A fatal assertion inside act leaves only the
  // lambda, so the capture is still ended; an exception would skip that step.
  std::string captured_stderr(const std::function<void()>& act) {
    ::testing::internal::CaptureStderr();
    act();
    return ::testing::internal::GetCapturedStderr();
  }
};

TEST_F(StylingTest, StyleSheetsAndInlineStylesTakeThemeNames) {
  Rml::ElementDocument* document = library->CreateDocument("body");
  Rml::ElementPtr owned = document->CreateElement("div");
  // The document takes ownership of the element here, and the raw pointer is valid as long as the
  // document keeps it.
  Rml::Element* div = document->AppendChild(std::move(owned));
  ASSERT_TRUE(div->SetProperty("color", "DangerL"));
  ASSERT_TRUE(div->SetProperty("background-color", "rgba(1, 2, 3, 50%)"));
  // A refused value must not disturb the one already set: the computed colour below is still
  // DangerL.
  EXPECT_FALSE(div->SetProperty("color", "RGB(1, 2, 3)"));
  library->Update();
  EXPECT_EQ(div->GetComputedValues().color(), theme(ThemeColor::DangerL));
}

// The whole attribute name has to match: "danger" picks the Danger entry, while "dangerous", which
// merely starts with it, picks none and keeps the document's colour.
TEST_F(StylingTest, ColourElementTakesTheNamedThemeColourAndIsInline) {
  Rml::ElementDocument* document = library->CreateDocument("body");
  ASSERT_TRUE(document->SetProperty("color", "Text"));
  Rml::Element* danger = document->AppendChild(document->CreateElement("ui-color"));
  Rml::Element* dangerous = document->AppendChild(document->CreateElement("ui-color"));
  danger->SetAttribute("danger", "");
  dangerous->SetAttribute("dangerous", "");
  library->Update();
  EXPECT_EQ(danger->GetComputedValues().color(), theme(ThemeColor::Danger));
  EXPECT_EQ(dangerous->GetComputedValues().color(), theme(ThemeColor::Text)) << "the inherited colour stays";
  EXPECT_EQ(danger->GetComputedValues().display(), Rml::Style::Display::Inline);
}

TEST_F(StylingTest, DocumentsStartFromTheBaseSheetMergedWithTheFile) {
  // Called for its side effect: the family has to be registered before the first get_base_rcss()
  // in the process, and the line below calls that directly.
  base_rcss();
  kit::TempFolder folder;
  // The base sheet on its own gives the rule count to measure against, so the test does not depend
  // on how many rules the sheet has.
  Rml::StyleSheetContainer base_alone;
  ASSERT_TRUE(base_alone.LoadStyleSheetFromText(get_base_rcss()));

  // Exactly one rule, so a merge must give the base count plus one; a file that replaced the base
  // sheet would give 1.
  kit::write_file(folder / "ui.rcss", ".probe { width: 33px; }\n");
  EXPECT_EQ(captured_stderr([&] { init_styling(folder / "ui.rcss"); }), "");
  Rml::ElementDocument* document = library->CreateDocument("body");
  ASSERT_NE(document->GetStyleSheetContainer(), nullptr);
  EXPECT_EQ(document->GetStyleSheetContainer()->GetNumRules(), base_alone.GetNumRules() + 1);
  Rml::Element* probe = document->AppendChild(document->CreateElement("div"));
  probe->SetClass("probe", true);
  library->Update();
  EXPECT_EQ(probe->GetComputedValues().color(), theme(ThemeColor::Text)) << "the body rule of the base sheet";

  // A missing file is reported in a single line that names it, and documents created afterwards
  // still get the base rules.
  std::string line = captured_stderr([&] { init_styling(folder / "missing.rcss"); });
  EXPECT_NE(line.find("missing.rcss"), std::string::npos) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  Rml::ElementDocument* plain = library->CreateDocument("body");
  ASSERT_NE(plain->GetStyleSheetContainer(), nullptr);
  EXPECT_EQ(plain->GetStyleSheetContainer()->GetNumRules(), base_alone.GetNumRules()) << "the base sheet alone";
}

// The program's own base sheet, as documents get it, through the library's
// scrollbar elements: theme names in the bar's colours, the hover and drag
// opacities, and a bar that the mouse and the wheel move.
TEST_F(StylingTest, BaseSheetStylesScrollbars) {
  auto sheet = std::make_shared<Rml::StyleSheetContainer>();
  Rml::StreamMemory stream(base_rcss());
  ASSERT_TRUE(sheet->LoadStyleSheetContainer(&stream));
  Rml::ElementDocument* doc = library->CreateDocument("body");
  doc->SetStyleSheetContainer(sheet);
  doc->SetInnerRML("<div id='list' style='overflow-y: auto; height: 100px; width: 100px;'><div style='height: 400px;'/></div>");
  doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
  library->Update();
  Rml::Element* list = doc->GetElementById("list");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetComputedValues().box_sizing_, Rml::Style::BoxSizing::BorderBox);  // the selector list still applies
  // The box is 100 wide and the vertical bar takes 12 of it, leaving 88 for the content.
  EXPECT_FLOAT_EQ(list->GetClientWidth(), 88);
  Rml::Element* bar = nullptr;
  // The true argument includes the children the library adds itself, such as scrollbars, which the
  // normal count leaves out.
  for (int i = 0; i < list->GetNumChildren(true); ++i)
    if (list->GetChild(i)->GetTagName() == "scrollbarvertical") bar = list->GetChild(i)->GetChild(1);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetTagName(), "sliderbar");
  EXPECT_EQ(bar->GetComputedValues().background_color_, theme(ThemeColor::PrimaryL));
  EXPECT_FLOAT_EQ(bar->GetComputedValues().opacity(), 0.1f);
  EXPECT_NEAR(bar->GetBox().GetSize().y, 25, 0.01);  // a quarter of the track: 100 of 400 shown
  // Taken while the list is at the top. The later mouse positions are measured from this point, so
  // the list is scrolled back to 0 and updated before each new gesture.
  Rml::Vector2f p = bar->GetAbsoluteOffset(Rml::BoxArea::Border);
  library->ProcessMouseMove(int(p.x) + 3, int(p.y) + 3, 0);
  library->Update();
  EXPECT_FLOAT_EQ(bar->GetComputedValues().opacity(), 0.2f);
  library->ProcessMouseButtonDown(0, 0);
  library->Update();
  EXPECT_FLOAT_EQ(bar->GetComputedValues().opacity(), 0.3f);
  // The bar can travel 75 (track 100 less bar 25) while the content can scroll 300 (400 less 100).
  // Moving by 25 is a third of the way, hence a scroll of 100.
  library->ProcessMouseMove(int(p.x) + 3, int(p.y) + 3 + 25, 0);  // drag the bar by its own length
  EXPECT_NEAR(list->GetScrollTop(), 100, 0.01);
  library->ProcessMouseButtonUp(0, 0);
  list->SetScrollTop(0);
  library->Update();
  // The bar covers the first 25 of the track, so 60 lies below it. One press there scrolls by 100,
  // the height of the list.
  library->ProcessMouseMove(int(p.x) + 3, int(p.y) + 60, 0);  // the track below the bar pages down
  library->ProcessMouseButtonDown(0, 0);
  library->ProcessMouseButtonUp(0, 0);
  EXPECT_NEAR(list->GetScrollTop(), 100, 0.01);
  list->SetScrollTop(0);
  library->Update();
  // The wheel over the list scrolls it, and the bar follows.
  library->ProcessMouseMove(20, 20, 0);
  library->ProcessMouseWheel(1.f, 0);
  library->Update();
  EXPECT_GT(list->GetScrollTop(), 0);
  EXPECT_GT(bar->GetAbsoluteTop(), p.y);
}

}  // namespace
