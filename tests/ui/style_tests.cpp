/*
 * Checks how a Style turns setter calls into library properties, and that an Element passes such
 * calls on to its library element. The tests on a bare Style use no_resource, call setters and
 * read the property map back, so they open no context. A table drives one loop over the keyword
 * enumerations, while display and transform have tests of their own because their result depends
 * on earlier calls. The last test works on an element in an open context and reads the library's
 * local properties instead of the map.
 */
#include <RmlUi/Core/Transform.h>

#include "ui_fixture.h"

namespace {
using uitest::UiFixture;
using namespace ui;
using Rml::PropertyId;

// Two different failures stay apart here: -1 means the property was not stored, -99 that it was
// stored with a value that does not convert to an int.
int keyword(const Style& s, PropertyId id) {
  auto it = s.get_properties().find(id);
  return it == s.get_properties().end() ? -1 : it->second.value.Get<int>(-99);
}

// One row per setter. The lambda casts a raw number to the enumeration, so a row can also pass a
// number that has no keyword of its own.
struct KeywordCase {
  const char* name;
  void (*set)(Style&, std::uint32_t);
  PropertyId id;
  // The position in the list is the enumeration value and the entry is the expected library index.
  // For position, {2, 1, -1} reads: value 0 gives index 2, value 1 gives index 1, value 2 stores
  // nothing.
  std::vector<int> indices;  // by value 0..n; -1: nothing set
};

// The last entry of each row is the fallback: either -1, or an index the row has already used. For
// display, value 14 falls back to 1, the index that value 1 gives. A new enumeration value
// therefore goes in before the last entry.
const KeywordCase kKeywords[] = {
    {"position", [](Style& s, std::uint32_t v) { s.set_position(Position(v)); }, PropertyId::Position, {2, 1, -1}},
    {"justify", [](Style& s, std::uint32_t v) { s.set_justify_content(JustifyContent(v)); }, PropertyId::JustifyContent,
     {0, 1, 2, 3, 4, 5, 0}},
    {"direction", [](Style& s, std::uint32_t v) { s.set_flex_direction(FlexDirection(v)); }, PropertyId::FlexDirection,
     {0, 2, 1, 3, -1}},
    {"wrap", [](Style& s, std::uint32_t v) { s.set_flex_wrap(FlexWrap(v)); }, PropertyId::FlexWrap, {0, 1, 2, -1}},
    {"align", [](Style& s, std::uint32_t v) { s.set_align_items(AlignItems(v)); }, PropertyId::AlignItems,
     {0, 1, 2, 3, 4, 0}},
    {"overflow", [](Style& s, std::uint32_t v) { s.set_overflow(Overflow(v)); }, PropertyId::OverflowY, {0, 1, 2, 3, 0}},
    {"font-style", [](Style& s, std::uint32_t v) { s.set_font_style(FontStyle(v)); }, PropertyId::FontStyle, {0, 1, -1}},
    {"text-align", [](Style& s, std::uint32_t v) { s.set_text_align(TextAlign(v)); }, PropertyId::TextAlign,
     {0, 1, 2, 3, 0}},
    {"white-space", [](Style& s, std::uint32_t v) { s.set_white_space(WhiteSpace(v)); }, PropertyId::WhiteSpace,
     {0, 1, 2, 3, 4, 0}},
    {"transform", [](Style& s, std::uint32_t v) { s.set_text_transform(TextTransform(v)); }, PropertyId::TextTransform,
     {0, 1, 2, 3, 0}},
    {"drag", [](Style& s, std::uint32_t v) { s.set_drag(Drag(v)); }, PropertyId::Drag, {0, 1, 2, 3, 4, 0}},
    {"tab-index", [](Style& s, std::uint32_t v) { s.set_tab_index(TabIndex(v)); }, PropertyId::TabIndex, {0, 1, 0}},
    {"pointer", [](Style& s, std::uint32_t v) { s.set_pointer_events(PointerEvents(v)); }, PropertyId::PointerEvents,
     {0, 1, -1}},
    {"display", [](Style& s, std::uint32_t v) { s.set_display(Display(v)); }, PropertyId::Display,
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1}},
};

TEST(StyleTest, KeywordIndicesOfEachEnumeration) {
  for (const KeywordCase& c : kKeywords)
    for (std::uint32_t v = 0; v < c.indices.size(); ++v) {
      // A fresh Style for each value, since a property left by the previous value would hide a
      // setter that stores nothing.
      Style s(no_resource);
      c.set(s, v);
      EXPECT_EQ(keyword(s, c.id), c.indices[v]) << c.name << " value " << v;
    }
}

TEST(StyleTest, UnitsAndSideOrder) {
  Style s(no_resource);
  // A unit number without a match is still stored, with the library's UNKNOWN unit; the property
  // is not dropped.
  s.set_width(3, Unit(3));
  EXPECT_EQ(s.get_properties().at(PropertyId::Width).unit, Rml::Unit::UNKNOWN);
  s.set_height(50, Unit::Percent);
  EXPECT_EQ(s.get_properties().at(PropertyId::Height).unit, Rml::Unit::PERCENT);
  // Unlike the width above, a cursor value of 2 leaves no entry in the map at all.
  s.set_cursor(Cursor(2));
  EXPECT_EQ(s.get_properties().count(PropertyId::Cursor), 0u);
  s.set_font_family("Exo 2");
  EXPECT_EQ(s.get_properties().at(PropertyId::FontFamily).unit, Rml::Unit::UNKNOWN);
  s.set_nav_auto(NavDirection(5));
  EXPECT_EQ(keyword(s, PropertyId::Invalid), 1) << "an unknown direction is recorded under Invalid";
}

// The last argument replaces the theme entry's alpha: -1 keeps the entry's own, 128 takes its
// place, and red, green and blue come from the theme both times.
TEST(StyleTest, ThemeColourAlphaOverride) {
  Style s(no_resource);
  s.set_background_color(ThemeColor::Primary, -1);
  Color p = get_theme_color(ThemeColor::Primary);
  EXPECT_EQ(s.get_properties().at(PropertyId::BackgroundColor).Get<Rml::Colourb>(), Rml::Colourb(p.r, p.g, p.b, p.a));
  s.set_background_color(ThemeColor::Primary, 128);
  EXPECT_EQ(s.get_properties().at(PropertyId::BackgroundColor).Get<Rml::Colourb>(), Rml::Colourb(p.r, p.g, p.b, 128));
}

TEST(StyleTest, DisplayMemoryThroughHideAndShow) {
  Style twenty(no_resource);
  twenty.set_display(Display(20));
  EXPECT_EQ(twenty.get_display(), Display::Block);
  twenty.hide();
  EXPECT_EQ(twenty.get_display(), Display::None);
  twenty.show();
  EXPECT_EQ(twenty.get_display(), Display::Block) << "20 remembered, shown as block";

  // Setting None goes through the same memory as hide(), so show() has Flex to return to. The
  // second hide() must not store the None that is then current, or show() would leave the element
  // hidden.
  Style flex(no_resource);
  flex.set_display(Display::Flex);
  flex.set_display(Display::None);
  flex.show();
  EXPECT_EQ(flex.get_display(), Display::Flex) << "set_display(0) keeps the remembered display";
  flex.hide();
  flex.hide();
  flex.show();
  EXPECT_EQ(flex.get_display(), Display::Flex) << "a second hide keeps what the first remembered";

  // No display was set before None, so there is nothing to remember and show() falls back to
  // Block.
  Style plain(no_resource);
  plain.set_display(Display::None);
  plain.show();
  EXPECT_EQ(plain.get_display(), Display::Block);
}

TEST(StyleTest, TransformPrimitivesKeepTheOrderOfFirstUse) {
  Style s(no_resource);
  EXPECT_EQ(s.get_transform(), nullptr);
  s.set_scale(2, 2);
  s.set_translate(1, 2, Unit::Dp);
  // Held across the next two setters to prove that they build a new transform instead of editing
  // the one already handed out.
  Rml::TransformPtr before = s.get_transform();
  s.set_rotation(45);
  // The second translate overwrites the first in its place, so the list stays scale, translate,
  // rotate with three entries. The order matters because transforms do not commute: moving the
  // translate to the end would change where the element is drawn.
  s.set_translate(7, 8, Unit::Percent);
  const auto& p = s.get_transform()->GetPrimitives();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].type, Rml::TransformPrimitive::SCALE2D);
  EXPECT_EQ(p[1].type, Rml::TransformPrimitive::TRANSLATE2D);
  EXPECT_EQ(p[1].values[0], 7.f);
  EXPECT_EQ(p[1].units[0], Rml::Unit::PERCENT);
  EXPECT_EQ(p[2].type, Rml::TransformPrimitive::ROTATE2D);
  ASSERT_EQ(before->GetPrimitives().size(), 2u) << "a transform handed out earlier is never changed";
  EXPECT_EQ(before->GetPrimitives()[1].values[0], 1.f);
}

class ElementStyleTest : public UiFixture {};

// No update pass runs between a setter and its check, so a setter that merely queued its change
// would fail here. The numbers are keyword indices: for display, 0 is none and 5 is flex, as in
// the keyword table.
TEST_F(ElementStyleTest, SettersReachTheLibraryElementAtOnce) {
  ContextId id = open_shown_context();
  Element* e = id.make_div(id.get_root_element());
  EXPECT_EQ(e->get_base()->GetLocalProperty(PropertyId::BoxSizing)->Get<int>(), 1);
  e->set_display(Display::Flex);
  e->hide();
  EXPECT_EQ(e->get_base()->GetLocalProperty(PropertyId::Display)->Get<int>(), 0);
  e->show();
  EXPECT_EQ(e->get_base()->GetLocalProperty(PropertyId::Display)->Get<int>(), 5);
  // The target is stored as a selector, "#" followed by the element's id, which is why a target
  // needs an id the library element also carries.
  e->set_nav_target(NavDirection::Up, e);
  EXPECT_EQ(e->get_base()->GetLocalProperty(PropertyId::NavUp)->Get<Rml::String>(), "#" + e->get_id());
  e->remove_property(PropertyId::NavUp);
  EXPECT_EQ(e->get_base()->GetLocalProperty(PropertyId::NavUp), nullptr);
  id.close();
}

}  // namespace
