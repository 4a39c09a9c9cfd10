#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <string>

#include <RmlUi/Core/CpuRenderInterface.h>

#include "rml_fixture.h"

namespace {
using rmltest::RmlFixture;

class LayoutTest : public RmlFixture {
 protected:
  struct Expect { const char* id; float x, y, w, h; };
  void Check(const std::vector<Expect>& table) {
    for (auto& e : table) {
      Rml::Element* el = Id(e.id);
      ASSERT_NE(el, nullptr) << e.id;
      Rml::Vector2f size = el->GetBox().GetSize(Rml::BoxArea::Border);
      EXPECT_NEAR(el->GetAbsoluteLeft(), e.x, 0.01) << e.id;
      EXPECT_NEAR(el->GetAbsoluteTop(), e.y, 0.01) << e.id;
      EXPECT_NEAR(size.x, e.w, 0.01) << e.id;
      EXPECT_NEAR(size.y, e.h, 0.01) << e.id;
    }
  }
  // `n` rows of class "item", with the ids i0, i1, ...
  static std::string Items(int n) {
    std::string rml;
    for (int i = 0; i < n; ++i) rml += "<div class='item' id='i" + std::to_string(i) + "'/>";
    return rml;
  }
  // The first child of `parent`, hidden ones counted, with the tag (null if none).
  static Rml::Element* ChildTagged(Rml::Element* parent, const char* tag) {
    if (!parent) return nullptr;
    for (int i = 0; i < parent->GetNumChildren(true); ++i)
      if (parent->GetChild(i)->GetTagName() == tag) return parent->GetChild(i);
    return nullptr;
  }
};

TEST_F(LayoutTest, FlexColumnOfButtons) {
  Sheet(R"(
    #col { display: flex; flex-direction: column; width: 200px; padding: 10px; box-sizing: border-box;
           row-gap: 5px; border: 2px #ffffff; }
    button { height: 30px; }
    #narrow { width: 50%; margin-left: auto; }
  )");
  doc->SetInnerRML("<div id='col'><button id='b0'>A</button><button id='b1'>B</button><button id='narrow'>C</button></div>");
  Show();
  Check({
      {"col", 0, 0, 200, 2 + 10 + 30 * 3 + 5 * 2 + 10 + 2},
      {"b0", 12, 12, 176, 30},
      {"b1", 12, 47, 176, 30},
      {"narrow", 12 + 176 - 88, 82, 88, 30},  // auto left margin pushes it right
  });
}

TEST_F(LayoutTest, WrappedRowGrowAndShrink) {
  Sheet(R"(
    div { display: flex; }
    #row { flex-wrap: wrap; width: 250px; column-gap: 10px; row-gap: 4px; }
    #row span { display: block; width: 80px; height: 20px; }
    #g { width: 300px; height: 10px; }
    #g1 { flex: 1; } #g2 { flex: 2; }
    #s { width: 100px; height: 10px; }
    #s1 { flex-basis: 100px; } #s2 { flex-basis: 200px; }
    #c { width: 300px; height: 40px; justify-content: space-between; align-items: center; }
    #c span { display: block; width: 50px; height: 10px; }
    #m { width: 300px; height: 10px; }
    #m p { flex: 1; } #m1 { max-width: 50px; }
  )");
  doc->SetInnerRML(
      "<div id='row'><span id='r0'/><span id='r1'/><span id='r2'/><span id='r3'/><span id='r4'/></div>"
      "<div id='g'><p id='g1'/><p id='g2'/></div>"
      "<div id='s'><p id='s1'/><p id='s2'/></div>"
      "<div id='c'><span id='c0'/><span id='c1'/><span id='c2'/></div>"
      "<div id='m'><p id='m1'/><p id='m2'/><p id='m3'/></div>");
  Show();
  const float g = 68;  // rows above #g: 3 lines of 20 with two 4 px gaps
  Check({
      {"row", 0, 0, 250, 68},
      {"r0", 0, 0, 80, 20}, {"r1", 90, 0, 80, 20}, {"r2", 0, 24, 80, 20}, {"r3", 90, 24, 80, 20}, {"r4", 0, 48, 80, 20},
      {"g1", 0, g, 100, 10}, {"g2", 100, g, 200, 10},
      // Shrinking is weighted by base size: 200 px too much, 1/3 from the first.
      {"s1", 0, g + 10, 100 - 200.f / 3, 10}, {"s2", 100 - 200.f / 3, g + 10, 200 - 400.f / 3, 10},
      {"c0", 0, g + 20 + 15, 50, 10}, {"c1", 125, g + 20 + 15, 50, 10}, {"c2", 250, g + 20 + 15, 50, 10},
      // A capped item gives its share to the others.
      {"m1", 0, g + 60, 50, 10}, {"m2", 50, g + 60, 125, 10}, {"m3", 175, g + 60, 125, 10},
  });
}

TEST_F(LayoutTest, AbsoluteOverlayAndInlineBlocks) {
  Sheet(R"(
    #host { display: block; position: relative; width: 400px; height: 300px; margin-left: 50px; }
    #ov { position: absolute; left: 10%; top: 20px; right: 40px; bottom: -10px; }
    #ctr { position: absolute; width: 100px; height: 50px; left: 0; right: 0; top: 0; bottom: 0; margin: auto; }
    #shift { display: block; position: relative; left: 25%; top: -5px; width: 10px; height: 10px; }
    #flow { display: block; width: 120px; }
    #flow div { display: inline-block; width: 50px; height: 20px; }
  )");
  doc->SetInnerRML(
      "<div id='host'><div id='ov'/><div id='ctr'/><div id='shift'/></div>"
      "<div id='flow'><div id='i0'/><div id='i1'/><div id='i2'/></div>");
  Show();
  Check({
      {"host", 50, 0, 400, 300},
      {"ov", 90, 20, 320, 290},
      {"ctr", 200, 125, 100, 50},
      {"shift", 150, -5, 10, 10},
      {"flow", 0, 300, 120, 40},
      {"i0", 0, 300, 50, 20}, {"i1", 50, 300, 50, 20}, {"i2", 0, 320, 50, 20},
  });
  // Positioned boxes are offset from their positioned parent, not the body.
  EXPECT_NEAR(Id("ov")->GetOffsetLeft(), 40, 0.01);
  EXPECT_EQ(Id("ov")->GetOffsetParent(), Id("host"));
}

TEST_F(LayoutTest, ScrollingList) {
  Sheet(R"(
    scrollbarvertical { width: 12dp; }
    scrollbarvertical sliderbar { width: 12dp; }
    #list { display: block; overflow-y: auto; height: 100px; width: 200px; }
    .item { display: block; height: 30px; }
  )");
  doc->SetInnerRML("<div id='list'>" + Items(10) + "</div>");
  Show();
  Rml::Element* list = Id("list");
  EXPECT_FLOAT_EQ(list->GetClientWidth(), 188);
  EXPECT_FLOAT_EQ(list->GetClientHeight(), 100);
  EXPECT_FLOAT_EQ(list->GetScrollHeight(), 300);
  Check({{"i0", 0, 0, 188, 30}, {"i3", 0, 90, 188, 30}});
  list->SetScrollTop(50);
  EXPECT_FLOAT_EQ(Id("i0")->GetAbsoluteTop(), -50);
  EXPECT_FLOAT_EQ(Id("i0")->GetOffsetTop(), 0);  // unaffected by scroll
  list->SetScrollTop(1000);
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 200);
  list->SetScrollTop(0);
  Id("i5")->ScrollIntoView(Rml::ScrollIntoViewOptions(Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest, Rml::ScrollBehavior::Smooth));
  EXPECT_FLOAT_EQ(list->GetScrollTop(), 80);
  // Wheel: three lines of the list's text per step.
  context->ProcessMouseMove(20, 20, 0);
  float before = list->GetScrollTop();
  context->ProcessMouseWheel(-1.f, 0);
  float line = list->GetComputedValues().line_height_;
  EXPECT_NEAR(list->GetScrollTop(), std::max(0.f, before - 3 * line), 0.01);
}

// A settings page's list: a scroll box held by a column that a row of flex
// items sizes, so every layout first measures it at its content height with
// no room to scroll, then places it at the page's height. Each way of
// scrolling must outlive the next layout.
TEST_F(LayoutTest, AListInsideAFlexPageKeepsItsScrollThroughLayouts) {
  Sheet(R"(
    scrollbarvertical { width: 12dp; }
    scrollbarvertical sliderbar { width: 12dp; }
    #page { display: flex; flex-direction: column; width: 300px; height: 200px; }
    #body { display: flex; flex-direction: row; flex-grow: 1; flex-shrink: 1; }
    #col { display: block; flex-grow: 1; flex-basis: 100%; height: 100%; max-height: 100%; overflow-y: auto; }
    #list { display: block; max-height: 100%; overflow-y: scroll; }
    .item { display: block; height: 30px; tab-index: auto; }
  )");
  doc->SetInnerRML("<div id='page'><div id='body'><div id='col'><div id='list'>" + Items(20) +
                   "</div></div></div></div>");
  Show();
  Rml::Element* list = Id("list");
  ASSERT_FLOAT_EQ(list->GetClientHeight(), 200);
  const float max = 20 * 30 - 200;
  auto settled = [&] {
    context->Update();
    return list->GetScrollTop();
  };

  list->SetScrollTop(100);
  EXPECT_FLOAT_EQ(settled(), 100);
  EXPECT_FLOAT_EQ(Id("i0")->GetAbsoluteTop(), -100);

  context->ProcessMouseMove(50, 50, 0);
  context->ProcessMouseWheel(1.f, 0);
  const float line = list->GetComputedValues().line_height_ > 0 ? list->GetComputedValues().line_height_
                                                                 : list->GetComputedValues().font_size_ * 1.2f;
  EXPECT_NEAR(settled(), 100 + 3 * line, 0.01);

  // The bar moves the list in proportion to the room it has to travel.
  list->SetScrollTop(0);
  settled();
  Rml::Element* bar = ChildTagged(ChildTagged(list, "scrollbarvertical"), "sliderbar");
  ASSERT_NE(bar, nullptr);
  const float bar_h = bar->GetBox().GetSize(Rml::BoxArea::Border).y;
  const int x = int(bar->GetAbsoluteLeft()) + 4, y = int(bar->GetAbsoluteTop()) + 4;
  context->ProcessMouseMove(x, y, 0);
  context->ProcessMouseButtonDown(0, 0);
  context->ProcessMouseMove(x, y + 20, 0);
  context->ProcessMouseButtonUp(0, 0);
  EXPECT_NEAR(settled(), 20 * max / (200 - bar_h), 0.01);

  // Focus moved onto a row out of sight brings it into view.
  Id("i19")->Focus();
  Id("i19")->ScrollIntoView(Rml::ScrollIntoViewOptions(Rml::ScrollAlignment::Nearest, Rml::ScrollAlignment::Nearest));
  EXPECT_FLOAT_EQ(settled(), max);
  EXPECT_FLOAT_EQ(Id("i19")->GetAbsoluteTop(), 170);
}

// The same page with a list that scrolls only when it must (a settings
// page's options): the measuring layout finds nothing to scroll and puts the
// bar away; the layout at the page's height must bring it back, drawn.
TEST_F(LayoutTest, AListThatOverflowsInsideAFlexPageShowsItsBarAfterEveryLayout) {
  Sheet(R"(
    scrollbarvertical { width: 12dp; }
    scrollbarvertical sliderbar { width: 12dp; }
    #page { display: flex; flex-direction: column; width: 300px; height: 200px; }
    #body { display: flex; flex-direction: row; flex-grow: 1; flex-shrink: 1; }
    #col { display: block; flex-grow: 1; flex-basis: 100%; height: 100%; }
    #list { display: block; min-height: 100%; max-height: 100%; overflow-y: auto; }
    .item { display: block; height: 30px; }
  )");
  doc->SetInnerRML("<div id='page'><div id='body'><div id='col'><div id='list'>" + Items(20) +
                   "</div></div></div></div>");
  Show();
  Rml::Element* list = Id("list");
  for (int layout = 0; layout < 3; ++layout) {
    SCOPED_TRACE(layout);
    context->SetDimensions({640, 480 + layout});
    context->Update();
    context->Render();
    Rml::Element* bar = ChildTagged(list, "scrollbarvertical");
    ASSERT_NE(bar, nullptr);
    EXPECT_FLOAT_EQ(bar->GetBox().GetSize(Rml::BoxArea::Border).x, 12);
    EXPECT_FLOAT_EQ(list->GetClientWidth(), 288);
    EXPECT_TRUE(bar->IsVisible(true));
  }
}

float FreeTypeWidth(const char* text, float px) {
  FT_Library lib;
  FT_Face face;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  EXPECT_EQ(FT_New_Face(lib, rmltest::kFont, 0, &face), 0);
  FT_Set_Char_Size(face, 0, FT_F26Dot6(px * 64), 72, 72);
  float w = 0;
  FT_UInt prev = 0;
  for (const char* c = text; *c; ++c) {
    FT_UInt idx = FT_Get_Char_Index(face, FT_ULong(static_cast<unsigned char>(*c)));
    if (prev) {
      FT_Vector k;
      FT_Get_Kerning(face, prev, idx, FT_KERNING_DEFAULT, &k);
      w += float(k.x) / 64.f;
    }
    FT_Load_Glyph(face, idx, FT_LOAD_DEFAULT);
    w += float(face->glyph->advance.x) / 64.f;
    prev = idx;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return w;
}

TEST_F(LayoutTest, TextWidthsAreFreeTypeAdvances) {
  context->SetDensityIndependentPixelRatio(0.5f);
  Sheet(R"(
    p { display: block; font-size: 40dp; line-height: 30dp; }
    #narrow { width: 70px; }
    #center { width: 300px; text-align: center; }
    #up { text-transform: uppercase; white-space: nowrap; width: 10px; }
  )");
  doc->SetInnerRML("<p id='one'>Hello World</p><p id='narrow'>Hello World</p><p id='center'>AVA</p><p id='up'>ab cd</p>");
  Show();
  Rml::Element* one = Id("one")->GetChild(0);
  float expect = FreeTypeWidth("Hello", 20) + FreeTypeWidth(" ", 20) + FreeTypeWidth("World", 20);
  EXPECT_NEAR(one->GetBox().GetSize().x, expect, 0.01);
  EXPECT_NEAR(Id("one")->GetBox().GetSize().y, 15, 0.01);  // line height as a length
  EXPECT_NEAR(Id("narrow")->GetBox().GetSize().y, 30, 0.01);  // wrapped to two lines
  Rml::Element* ava = Id("center")->GetChild(0);
  EXPECT_NEAR(ava->GetBox().GetSize().x, FreeTypeWidth("AVA", 20), 0.01);  // kerning applies
  EXPECT_NEAR(ava->GetAbsoluteLeft(), (300 - FreeTypeWidth("AVA", 20)) / 2, 0.01);
  Rml::Element* up = Id("up")->GetChild(0);
  EXPECT_NEAR(up->GetBox().GetSize().x, FreeTypeWidth("AB", 20) + FreeTypeWidth(" ", 20) + FreeTypeWidth("CD", 20), 0.01);
  EXPECT_NEAR(Id("up")->GetBox().GetSize().y, 15, 0.01);  // nowrap: one line
}

// A word too long for a line of its own (a path with no separator that
// fits) breaks between characters under word-break: break-word, each
// line as full as it fits; words that fit are never broken, and without
// the property the word runs out of its box on one line.
TEST_F(LayoutTest, BreakWordBreaksOnlyWordsThatFitNoLine) {
  Sheet(R"(
    p { display: block; width: 100px; font-size: 20px; line-height: 20px; }
    .anywhere { word-break: break-word; }
  )");
  const std::string word(40, 'x');
  doc->SetInnerRML("<p id='normal'>" + word + "</p><p id='broken' class='anywhere'>" + word +
                   "</p><p id='after' class='anywhere'>ab " + word + "</p><p id='fits' class='anywhere'>ab cd</p>"
                   "<p id='accents' class='anywhere'>" + std::string(30, 'y') + "\xC3\xA9\xC3\xA9</p>");
  Show();
  const float x = FreeTypeWidth("x", 20);
  const int per_line = int(100 / x);
  const int lines = (40 + per_line - 1) / per_line;
  struct Case {
    const char* id;
    float height;
    bool inside;
  } cases[] = {
      {"normal", 20, false},
      {"broken", 20.f * float(lines), true},
      {"after", 20.f * float(lines + 1), true},
      {"fits", 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_NEAR(Id(c.id)->GetBox().GetSize().y, c.height, 0.01);
    EXPECT_EQ(Id(c.id)->GetChild(0)->GetBox().GetSize().x <= 100.01f, c.inside);
  }
  EXPECT_GT(Id("accents")->GetBox().GetSize().y, 20);
  EXPECT_LE(Id("accents")->GetChild(0)->GetBox().GetSize().x, 100.01f);
}

TEST_F(LayoutTest, BodyFillsContextAndFollowsDpRatio) {
  Sheet("body { width: 100%; height: 100%; } #d { display: block; width: 100dp; height: 10dp; }");
  doc->SetInnerRML("<div id='d'/>");
  Show();
  EXPECT_FLOAT_EQ(doc->GetBox().GetSize().x, 800);
  EXPECT_FLOAT_EQ(doc->GetBox().GetSize().y, 600);
  context->SetDensityIndependentPixelRatio(600.f / 1080.f);
  context->Update();
  EXPECT_NEAR(Id("d")->GetBox().GetSize().x, 100 * 600.f / 1080.f, 0.01);
  context->SetDimensions({400, 300});
  context->Update();
  EXPECT_FLOAT_EQ(doc->GetBox().GetSize().y, 300);
}

// Pictures need a render interface for their sizes.
class PictureLayoutTest : public LayoutTest {
 protected:
  PictureLayoutTest() : cpu(800, 600) { render = cpu.GetAdaptedInterface(); }
  Rml::CpuRenderInterface cpu;
};

TEST_F(PictureLayoutTest, PictureWithAHeightKeepsItsShape) {
  // A 40x20 picture: given a height, its width is twice that.
  Sheet(R"(
    body { width: 100%; height: 100%; }
    div { display: flex; flex-direction: row; }
    img { height: 100%; flex-shrink: 0; }
    #row { height: 100px; }
    #strip { position: absolute; top: 0; left: 0; height: 50%; }
    #fixed { height: 30px; }
    #fixed img { height: 10px; }
    #loose img { height: 50%; }
  )");
  doc->SetInnerRML(
      "<div id='row'><img id='r' src='?pic'/></div>"
      "<div id='fixed'><img id='f' src='?pic'/></div>"
      "<div id='loose'><img id='l' src='?pic'/></div>"
      "<div id='strip'><img id='s0' src='?pic'/><img id='s1' src='?pic'/></div>");
  cpu.AddImage("?pic", std::vector<Rml::byte>(40 * 20 * 4, 255), {40, 20});
  Show();
  Check({
      {"r", 0, 0, 200, 100},
      {"f", 0, 100, 20, 10},
      {"l", 0, 130, 40, 20},  // a percentage of an indefinite height: the picture's own size
      // A strip sized by its pictures, as a scrolling backdrop is.
      {"s0", 0, 0, 600, 300},
      {"s1", 600, 0, 600, 300},
  });
}

}  // namespace
