/*
 * Checks how RmlUi turns style text into computed values: which rule wins, what is inherited, how
 * units resolve, how shorthands expand and when layout runs again. Most tests load a sheet, set
 * the inner RML, call Show and read computed values or boxes. A pseudo-class or property changed
 * after Show needs another context update before its effect can be read.
 */
#include "rml_fixture.h"

namespace {
using rmltest::RmlFixture;
using Rml::Colourb;

class StyleTest : public RmlFixture {};

Colourb Color(Rml::Element* e) { return e->GetComputedValues().color(); }

TEST_F(StyleTest, SelectorsAndSpecificity) {
  // Each rule has its own grey level, so the number in an element's colour tells which rule won.
  Sheet(R"(
    * { color: #010101; }
    *:before, p { color: #020202; }
    .a { color: #030303; }
    p.a { color: #040404; }
    #x { color: #050505; }
    div span { color: #060606; }
    div > em { color: #070707; }
    em:hover { color: #080808; }
    strong:not(.b) { color: #090909; }
    [mouse-active] { color: #0a0a0a; }
    .late { color: #0b0b0b; }
    .late { color: #0c0c0c; }
    b:focus { color: #0d0d0d; }
  )");
  doc->SetInnerRML(
      "<p id='p1'>t</p><p id='p2' class='a'>t</p><span id='s1' class='a'>t</span>"
      "<p id='x' class='a'>t</p><div><span id='s2'>t</span><em id='e1'>t</em><b><em id='e2'>t</em></b></div>"
      "<strong id='st1'>t</strong><strong id='st2' class='b'>t</strong><h1 id='h' mouse-active>t</h1>"
      "<h1 id='l' class='late'>t</h1><i id='plain'>t</i>");
  Show();
  // In e2 the em is a child of b, so "div > em" misses it and the universal rule gives 1; st2 is
  // shut out by :not(.b) and falls back to 1 as well. Both .late rules are equally specific, so
  // the later one gives 12.
  struct Case { const char* id; int expect; } cases[] = {
      {"p1", 2}, {"p2", 4}, {"s1", 3}, {"x", 5}, {"s2", 6}, {"e1", 7}, {"e2", 1},
      {"st1", 9}, {"st2", 1}, {"h", 10}, {"l", 12}, {"plain", 1},
  };
  for (auto& c : cases) {
    Rml::Element* e = Id(c.id);
    ASSERT_NE(e, nullptr) << c.id;
    EXPECT_EQ(Color(e), Colourb(Rml::byte(c.expect), Rml::byte(c.expect), Rml::byte(c.expect), 255)) << c.id;
  }
  // Pseudo-classes restyle when they change.
  Id("e1")->SetPseudoClass("hover", true);
  context->Update();
  EXPECT_EQ(Color(Id("e1")), Colourb(8, 8, 8, 255));
  // Inline style beats every rule.
  Id("x")->SetProperty(Rml::PropertyId::Color, Rml::Property(Colourb(1, 2, 3, 4), Rml::Unit::COLOUR));
  context->Update();
  EXPECT_EQ(Color(Id("x")), Colourb(1, 2, 3, 4));
}

TEST_F(StyleTest, InheritanceAndUnits) {
  // At ratio 2 a dp is two pixels: the 10dp font becomes 20 px, the 2em width 40 px and the 1dp
  // padding 2 px, while the 2px padding stays 2.
  context->SetDensityIndependentPixelRatio(2.0f);
  Sheet(R"(
    body { color: #102030; font-size: 10dp; width: 50%; }
    div { display: block; width: 2em; padding: 1dp 2px 3% 0; }
    .pct { font-size: 150%; }
  )");
  doc->SetInnerRML("<div id='d'><span id='s' class='pct'>x</span></div>");
  Show();
  Rml::Element* d = Id("d");
  Rml::Element* s = Id("s");
  EXPECT_EQ(Color(s), Colourb(0x10, 0x20, 0x30, 255));  // inherited
  EXPECT_FLOAT_EQ(d->GetComputedValues().font_size(), 20.f);
  // The 150% applies to the inherited 20 px, not to a default size.
  EXPECT_FLOAT_EQ(s->GetComputedValues().font_size(), 30.f);
  EXPECT_EQ(s->GetComputedValues().width_.type, Rml::Style::LengthPercentageAuto::Auto);  // not inherited
  EXPECT_FLOAT_EQ(d->GetBox().GetSize(Rml::BoxArea::Content).x, 40.f);
  EXPECT_FLOAT_EQ(d->GetBox().GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Top), 2.f);
  EXPECT_FLOAT_EQ(d->GetBox().GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Right), 2.f);
  EXPECT_FLOAT_EQ(d->GetBox().GetEdge(Rml::BoxArea::Padding, Rml::BoxEdge::Bottom), 12.f);  // 3% of the 400 px body
}

TEST_F(StyleTest, ShorthandsAndBadInput) {
  // px holds the number as written, in the declaration's own unit: 5dp is expected as 5 and 300%
  // as 300, since nothing is resolved against an element here. Rows with ok false use neither id
  // nor px.
  struct Case { const char* name; const char* value; Rml::PropertyId id; float px; bool ok; } cases[] = {
      {"margin", "1px", Rml::PropertyId::MarginLeft, 1, true},
      {"margin", "1px 2px", Rml::PropertyId::MarginLeft, 2, true},
      {"margin", "1px 2px 3px", Rml::PropertyId::MarginBottom, 3, true},
      {"margin", "0dp 8dp 20dp 4dp", Rml::PropertyId::MarginLeft, 4, true},
      {"padding", "5", Rml::PropertyId::PaddingTop, 5, true},  // no unit: pixels, no crash
      {"border", "0", Rml::PropertyId::BorderLeftWidth, 0, true},
      {"border-radius", "5dp", Rml::PropertyId::BorderBottomLeftRadius, 5, true},
      {"flex", "0", Rml::PropertyId::FlexGrow, 0, true},
      {"flex", "2 1 300%", Rml::PropertyId::FlexBasis, 300, true},
      {"margin", "1px 2px 3px 4px 5px", Rml::PropertyId::MarginLeft, 0, false},
      {"width", "12qq", Rml::PropertyId::Width, 0, false},
      {"no-such-thing", "1px", Rml::PropertyId::Invalid, 0, false},
  };
  for (auto& c : cases) {
    std::vector<std::pair<Rml::PropertyId, Rml::Property>> out;
    bool ok = Rml::StyleSheetSpecification::ParsePropertyDeclaration(out, c.name, c.value);
    EXPECT_EQ(ok, c.ok) << c.name << ": " << c.value;
    if (!ok) continue;
    bool found = false;
    // A shorthand yields several properties, so the row's one is searched for; found catches an
    // expansion that succeeds but leaves it out.
    for (auto& [id, p] : out)
      if (id == c.id) { found = true; EXPECT_FLOAT_EQ(p.Get<float>(), c.px) << c.name << ": " << c.value; }
    EXPECT_TRUE(found) << c.name;
  }
  // A sheet with garbage keeps its good rules.
  Sheet("@media x { p { color: red; } }\n p { color: #ff0000; bogus: 1; width: ; }\n {{{ \n");
  doc->SetInnerRML("<p id='p'>t</p>");
  Show();
  // The color has to survive although its own block also holds an unknown property and an empty
  // width.
  EXPECT_EQ(Color(Id("p")), Colourb(255, 0, 0, 255));
}

// A parser for theme names, registered instead of the built-in colours.
class ThemeColours : public Rml::PropertyParser {
 public:
  // Accepts the exact word Text and nothing else, so even an ordinary hex colour fails while this
  // parser is registered.
  bool ParseValue(Rml::Property& p, const Rml::String& value, const Rml::ParameterMap&) const override {
    if (value != "Text") return false;
    p.value = Rml::Variant(Colourb(9, 8, 7, 255));
    p.unit = Rml::Unit::COLOUR;
    return true;
  }
};

TEST_F(StyleTest, ReplacedColourParserReachesShorthands) {
  // Registration takes a plain pointer, so the parser has to outlive its time in the registry.
  static ThemeColours theme;
  Rml::PropertyParser* builtin = Rml::StyleSheetSpecification::GetParser("color");
  ASSERT_NE(builtin, nullptr);
  ASSERT_TRUE(Rml::StyleSheetSpecification::RegisterParser("color", &theme));
  Sheet("div { color: Text; background: Text; border: 2px Text; }");
  // The sheet is parsed by now, so the built-in parser can return; the colours checked below come
  // from what parsing stored.
  Rml::StyleSheetSpecification::RegisterParser("color", builtin);
  doc->SetInnerRML("<div id='d'>x</div>");
  Show();
  const auto& cv = Id("d")->GetComputedValues();
  EXPECT_EQ(cv.color(), Colourb(9, 8, 7, 255));
  EXPECT_EQ(cv.background_color_, Colourb(9, 8, 7, 255));
  // This edge gets its colour from the border shorthand alone, so that shorthand has used the
  // replaced parser too.
  EXPECT_EQ(cv.border_color_[2], Colourb(9, 8, 7, 255));
}

TEST_F(StyleTest, MergedContainersLaterWins) {
  Rml::StyleSheetContainer base, asset;
  base.LoadStyleSheetFromText("p { color: #010101; } .k { color: #020202; }");
  asset.LoadStyleSheetFromText("p { color: #030303; }");
  // The argument's rules count as later ones. The two p rules are equally specific, so element a
  // takes 3 from asset.
  auto combined = base.CombineStyleSheetContainer(asset);
  EXPECT_EQ(base.GetNumRules(), 2u);  // combining leaves the source alone
  doc->SetStyleSheetContainer(combined);
  doc->SetInnerRML("<p id='a'>t</p><p id='b' class='k'>t</p>");
  Show();
  EXPECT_EQ(Color(Id("a")), Colourb(3, 3, 3, 255));
  EXPECT_EQ(Color(Id("b")), Colourb(2, 2, 2, 255));  // higher specificity still wins
}

// Counts its OnLayout calls, which shows whether an update laid the element out again.
class CountingLayout : public Rml::Element {
 public:
  using Rml::Element::Element;
  int layouts = 0;

 protected:
  void OnLayout() override { ++layouts; }
};

TEST_F(StyleTest, UnchangedPropertyCostsNothing) {
  auto* e = new CountingLayout("div");
  // Ownership passes to the document here; e stays usable because the element remains attached.
  doc->AppendChild(Rml::ElementPtr(e));
  e->SetProperty(Rml::PropertyId::Display, Rml::Property(1, Rml::Unit::KEYWORD));
  Show();
  Rml::Property w(10.f, Rml::Unit::DP);
  e->SetProperty(Rml::PropertyId::Width, w);
  context->Update();
  // Taken after the first width has been laid out, so the loop can demand no further layout at
  // all.
  int after_first = e->layouts;
  for (int i = 0; i < 100; ++i) {
    // Setting an equal value still returns true: the result says the property was accepted, not
    // that it changed.
    EXPECT_TRUE(e->SetProperty(Rml::PropertyId::Width, w));
    context->SetDensityIndependentPixelRatio(1.0f);
    context->Update();
  }
  EXPECT_EQ(e->layouts, after_first);
  ASSERT_NE(e->GetLocalProperty(Rml::PropertyId::Width), nullptr);
  EXPECT_TRUE(*e->GetLocalProperty(Rml::PropertyId::Width) == w);
  EXPECT_FALSE(e->SetProperty(Rml::PropertyId::Invalid, w));
  e->SetProperty(Rml::PropertyId::Width, Rml::Property(11.f, Rml::Unit::DP));
  context->Update();
  // A different width must still cause a layout; without this check, a counter that never moved
  // would pass the loop above.
  EXPECT_GT(e->layouts, after_first);
}

}  // namespace
