/*
 * Turns typed setters into entries of a map from RmlUi property ids to values. Every write goes
 * through set_property, mostly by way of set_length, set_keyword or set_theme_color_property,
 * which add the unit. Shorthand setters write several ids, and a later write to an id replaces the
 * earlier one whatever its unit was. Two parts read the map back before writing: hide, which has
 * to remember the display it replaces, and the transform setters, which rebuild the stored list of
 * primitives.
 */
#include "ui/style.h"

#include <RmlUi/Core/Transform.h>

#include "ui/element.h"

namespace ui {
namespace {
using Rml::PropertyId;

Rml::Unit map_unit(Unit unit) {
  switch (unit) {
    case Unit::Px: return Rml::Unit::PX;
    case Unit::Dp: return Rml::Unit::DP;
    case Unit::Percent: return Rml::Unit::PERCENT;
  }
  return Rml::Unit::UNKNOWN;  // a unit from outside the table carries none
}

Rml::Colourb to_colourb(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// Keyword index for values 1..last taken as they are, everything else 0.
int index_or_zero(std::uint32_t value, std::uint32_t last) { return value >= 1 && value <= last ? int(value) : 0; }
}  // namespace

// An alpha of -1 keeps the theme's own alpha. Any other value is cut to its low eight bits rather
// than clamped: 128 stays 128, but 256 becomes 0 and 300 becomes 44.
Color compose_theme_color(ThemeColor color, int alpha) {
  Color c = get_theme_color(color);
  if (alpha != -1) c.a = std::uint8_t(alpha & 0xFF);
  return c;
}

PropertyId nav_property(NavDirection direction) {
  switch (direction) {
    case NavDirection::Up: return PropertyId::NavUp;
    case NavDirection::Right: return PropertyId::NavRight;
    case NavDirection::Down: return PropertyId::NavDown;
    case NavDirection::Left: return PropertyId::NavLeft;
  }
  return PropertyId::Invalid;
}

Style::Style(ResourceId id) : resource_id(id) {}
Style::~Style() = default;

// Value and unit are replaced together, so no trace of the old entry is left for an id that is set
// twice.
void Style::set_property(PropertyId id, const Rml::Property& property) { properties[id] = property; }
void Style::remove_property(PropertyId id) { properties.erase(id); }

void Style::set_length(PropertyId id, float value, Unit unit) { set_property(id, Rml::Property(value, map_unit(unit))); }
void Style::set_keyword(PropertyId id, int index) { set_property(id, Rml::Property(index, Rml::Unit::KEYWORD)); }
// The theme colour is resolved now and stored as a plain colour. A later change of theme does not
// reach this entry until the setter is called again.
void Style::set_theme_color_property(PropertyId id, ThemeColor color, int alpha) {
  set_property(id, Rml::Property(to_colourb(compose_theme_color(color, alpha)), Rml::Unit::COLOUR));
}

void Style::set_left(float v, Unit u) { set_length(PropertyId::Left, v, u); }
void Style::set_top(float v, Unit u) { set_length(PropertyId::Top, v, u); }
void Style::set_right(float v, Unit u) { set_length(PropertyId::Right, v, u); }
void Style::set_bottom(float v, Unit u) { set_length(PropertyId::Bottom, v, u); }
void Style::set_inset(float v, Unit u) {
  set_top(v, u);
  set_left(v, u);
  set_right(v, u);
  set_bottom(v, u);
}
void Style::set_width(float v, Unit u) { set_length(PropertyId::Width, v, u); }
void Style::set_height(float v, Unit u) { set_length(PropertyId::Height, v, u); }
void Style::set_min_width(float v, Unit u) { set_length(PropertyId::MinWidth, v, u); }
void Style::set_min_height(float v, Unit u) { set_length(PropertyId::MinHeight, v, u); }
void Style::set_max_width(float v, Unit u) { set_length(PropertyId::MaxWidth, v, u); }
void Style::set_max_height(float v, Unit u) { set_length(PropertyId::MaxHeight, v, u); }
// Each side is its own entry, so order matters: set_padding_left after this call changes one side,
// while before it the value is overwritten. The margin, border and radius shorthands behave the
// same way.
void Style::set_padding(float v, Unit u) {
  for (PropertyId id : {PropertyId::PaddingLeft, PropertyId::PaddingTop, PropertyId::PaddingRight, PropertyId::PaddingBottom})
    set_length(id, v, u);
}
void Style::set_padding_left(float v, Unit u) { set_length(PropertyId::PaddingLeft, v, u); }
void Style::set_padding_top(float v, Unit u) { set_length(PropertyId::PaddingTop, v, u); }
void Style::set_padding_right(float v, Unit u) { set_length(PropertyId::PaddingRight, v, u); }
void Style::set_padding_bottom(float v, Unit u) { set_length(PropertyId::PaddingBottom, v, u); }
void Style::set_margin(float v, Unit u) {
  for (PropertyId id : {PropertyId::MarginLeft, PropertyId::MarginTop, PropertyId::MarginRight, PropertyId::MarginBottom})
    set_length(id, v, u);
}
void Style::set_margin_left(float v, Unit u) { set_length(PropertyId::MarginLeft, v, u); }
void Style::set_margin_top(float v, Unit u) { set_length(PropertyId::MarginTop, v, u); }
void Style::set_margin_right(float v, Unit u) { set_length(PropertyId::MarginRight, v, u); }
void Style::set_margin_bottom(float v, Unit u) { set_length(PropertyId::MarginBottom, v, u); }
void Style::set_border_width(float v, Unit u) {
  for (PropertyId id : {PropertyId::BorderTopWidth, PropertyId::BorderBottomWidth, PropertyId::BorderLeftWidth,
                        PropertyId::BorderRightWidth})
    set_length(id, v, u);
}
void Style::set_border_left_width(float v, Unit u) { set_length(PropertyId::BorderLeftWidth, v, u); }
void Style::set_border_top_width(float v, Unit u) { set_length(PropertyId::BorderTopWidth, v, u); }
void Style::set_border_bottom_width(float v, Unit u) { set_length(PropertyId::BorderBottomWidth, v, u); }
void Style::set_border_radius(float v, Unit u) {
  for (PropertyId id : {PropertyId::BorderTopLeftRadius, PropertyId::BorderTopRightRadius,
                        PropertyId::BorderBottomLeftRadius, PropertyId::BorderBottomRightRadius})
    set_length(id, v, u);
}
void Style::set_border_top_left_radius(float v, Unit u) { set_length(PropertyId::BorderTopLeftRadius, v, u); }
void Style::set_border_top_right_radius(float v, Unit u) { set_length(PropertyId::BorderTopRightRadius, v, u); }
void Style::set_border_bottom_left_radius(float v, Unit u) { set_length(PropertyId::BorderBottomLeftRadius, v, u); }
void Style::set_border_bottom_right_radius(float v, Unit u) { set_length(PropertyId::BorderBottomRightRadius, v, u); }
void Style::set_flex_basis(float v, Unit u) { set_length(PropertyId::FlexBasis, v, u); }
void Style::set_font_size(float v, Unit u) { set_length(PropertyId::FontSize, v, u); }
void Style::set_line_height(float v, Unit u) { set_length(PropertyId::LineHeight, v, u); }
// Rows and columns are stored apart, so either one can be changed afterwards on its own.
void Style::set_gap(float v, Unit u) {
  set_row_gap(v, u);
  set_column_gap(v, u);
}
void Style::set_row_gap(float v, Unit u) { set_length(PropertyId::RowGap, v, u); }
void Style::set_column_gap(float v, Unit u) { set_length(PropertyId::ColumnGap, v, u); }

// Auto is a keyword stored under the same id as a length, so this discards an earlier set_width,
// and a later set_width discards this.
void Style::set_width_auto() { set_keyword(PropertyId::Width, 0); }
void Style::set_height_auto() { set_keyword(PropertyId::Height, 0); }
void Style::set_margin_auto() {
  for (PropertyId id : {PropertyId::MarginLeft, PropertyId::MarginTop, PropertyId::MarginRight, PropertyId::MarginBottom})
    set_keyword(id, 0);
}
void Style::set_margin_left_auto() { set_keyword(PropertyId::MarginLeft, 0); }
void Style::set_margin_right_auto() { set_keyword(PropertyId::MarginRight, 0); }
void Style::set_flex_basis_auto() { set_keyword(PropertyId::FlexBasis, 0); }

void Style::set_opacity(float v) { set_property(PropertyId::Opacity, Rml::Property(v, Rml::Unit::NUMBER)); }
void Style::set_flex_grow(float v) { set_property(PropertyId::FlexGrow, Rml::Property(v, Rml::Unit::NUMBER)); }
void Style::set_flex_shrink(float v) { set_property(PropertyId::FlexShrink, Rml::Property(v, Rml::Unit::NUMBER)); }
// Also resets the basis to auto, so an earlier set_flex_basis is lost. Call that setter
// afterwards, or use set_flex_with_basis, to keep a fixed basis.
void Style::set_flex(float grow, float shrink) {
  set_flex_grow(grow);
  set_flex_shrink(shrink);
  set_flex_basis_auto();
}
void Style::set_flex_with_basis(float grow, float shrink, float basis, Unit unit) {
  set_flex_grow(grow);
  set_flex_shrink(shrink);
  set_flex_basis(basis, unit);
}

void Style::set_background_color(const Color& c) {
  set_property(PropertyId::BackgroundColor, Rml::Property(to_colourb(c), Rml::Unit::COLOUR));
}
void Style::set_background_color(ThemeColor c, int alpha) { set_theme_color_property(PropertyId::BackgroundColor, c, alpha); }
void Style::set_border_color(const Color& c) {
  for (PropertyId id : {PropertyId::BorderTopColor, PropertyId::BorderBottomColor, PropertyId::BorderLeftColor,
                        PropertyId::BorderRightColor})
    set_property(id, Rml::Property(to_colourb(c), Rml::Unit::COLOUR));
}
// Looks the theme colour up once and hands it to the plain colour overload, which writes it to all
// four sides.
void Style::set_border_color(ThemeColor c, int alpha) { set_border_color(compose_theme_color(c, alpha)); }
void Style::set_border_left_color(ThemeColor c, int alpha) { set_theme_color_property(PropertyId::BorderLeftColor, c, alpha); }
void Style::set_border_top_color(ThemeColor c, int alpha) { set_theme_color_property(PropertyId::BorderTopColor, c, alpha); }
void Style::set_border_bottom_color(ThemeColor c, int alpha) {
  set_theme_color_property(PropertyId::BorderBottomColor, c, alpha);
}
void Style::set_color(const Color& c) { set_property(PropertyId::Color, Rml::Property(to_colourb(c), Rml::Unit::COLOUR)); }
void Style::set_color(ThemeColor c, int alpha) { set_theme_color_property(PropertyId::Color, c, alpha); }
void Style::set_image_color(ThemeColor c, int alpha) { set_theme_color_property(PropertyId::ImageColor, c, alpha); }

// Keyword indices follow RmlUi's order, where 1 is relative and 2 absolute. A position other than
// these two writes nothing and leaves the earlier entry in place.
void Style::set_position(Position p) {
  if (p == Position::Absolute) set_keyword(PropertyId::Position, 2);
  else if (p == Position::Relative) set_keyword(PropertyId::Position, 1);
}
void Style::set_display(Display d) {
  std::uint32_t v = std::uint32_t(d);
  // The enum's values up to 13 serve as keyword indices directly; anything above falls back to 1,
  // which is block.
  set_keyword(PropertyId::Display, v <= 13 ? int(v) : 1);
  // Value 0 hides the element and is not remembered. After flex and then none, show() therefore
  // brings flex back.
  if (v != 0) remembered_display = d;
}
// Values 1 to 5 pass through as the keyword index and everything else becomes 0, so 6 is stored as
// 0. An out-of-range value here resets the property, while in set_flex_wrap it is ignored.
void Style::set_justify_content(JustifyContent v) { set_keyword(PropertyId::JustifyContent, index_or_zero(std::uint32_t(v), 5)); }
void Style::set_flex_direction(FlexDirection v) {
  // The enum and RmlUi order the directions differently: the two middle values swap, so 1 is
  // stored as keyword 2 and 2 as keyword 1. Adding a direction means extending this table and the
  // bound below together.
  static constexpr int kIndex[] = {0, 2, 1, 3};
  if (std::uint32_t(v) < 4) set_keyword(PropertyId::FlexDirection, kIndex[std::uint32_t(v)]);
}
void Style::set_flex_wrap(FlexWrap v) {
  // Values above 2 are dropped without a write, so the previous wrap mode stays in force.
  if (std::uint32_t(v) <= 2) set_keyword(PropertyId::FlexWrap, int(v));
}
void Style::set_align_items(AlignItems v) { set_keyword(PropertyId::AlignItems, index_or_zero(std::uint32_t(v), 4)); }
// Sets both axes to the same mode; a single axis can be changed afterwards with its own setter.
void Style::set_overflow(Overflow v) {
  set_overflow_x(v);
  set_overflow_y(v);
}
void Style::set_overflow_x(Overflow v) { set_keyword(PropertyId::OverflowX, index_or_zero(std::uint32_t(v), 3)); }
void Style::set_overflow_y(Overflow v) { set_keyword(PropertyId::OverflowY, index_or_zero(std::uint32_t(v), 3)); }
void Style::set_font_style(FontStyle v) {
  if (std::uint32_t(v) <= 1) set_keyword(PropertyId::FontStyle, int(v));
}
// The weight number itself is stored as the keyword value, so 700 stays 700. There is no range
// check as in the neighbouring setters.
void Style::set_font_weight(std::uint16_t weight) { set_keyword(PropertyId::FontWeight, weight); }
void Style::set_text_align(TextAlign v) { set_keyword(PropertyId::TextAlign, index_or_zero(std::uint32_t(v), 3)); }
void Style::set_white_space(WhiteSpace v) { set_keyword(PropertyId::WhiteSpace, index_or_zero(std::uint32_t(v), 4)); }
void Style::set_text_transform(TextTransform v) { set_keyword(PropertyId::TextTransform, index_or_zero(std::uint32_t(v), 3)); }
void Style::set_word_break(WordBreak v) { set_keyword(PropertyId::WordBreak, index_or_zero(std::uint32_t(v), 1)); }
void Style::set_drag(Drag v) { set_keyword(PropertyId::Drag, index_or_zero(std::uint32_t(v), 4)); }
// Only Auto gives 1; every other value is stored as 0, the same as set_tab_index_none.
void Style::set_tab_index(TabIndex v) { set_keyword(PropertyId::TabIndex, v == TabIndex::Auto ? 1 : 0); }
void Style::set_tab_index_auto() { set_keyword(PropertyId::TabIndex, 1); }
void Style::set_tab_index_none() { set_keyword(PropertyId::TabIndex, 0); }
// An element whose computed focus is none gets code 2 from Element::get_nav_focus_state and is
// left out of the arrow-key lists unless it holds the focus.
void Style::set_focusable(bool focusable) { set_keyword(PropertyId::Focus, focusable ? 1 : 0); }
void Style::set_pointer_events(PointerEvents v) {
  if (std::uint32_t(v) <= 1) set_keyword(PropertyId::PointerEvents, int(v));
}

// Only these two cursors are written; any other value leaves the property as it was.
void Style::set_cursor(Cursor cursor) {
  if (cursor == Cursor::Pointer) set_property(PropertyId::Cursor, Rml::Property(Rml::String("pointer"), Rml::Unit::STRING));
  else if (cursor == Cursor::None) set_property(PropertyId::Cursor, Rml::Property(Rml::String(), Rml::Unit::STRING));
}
// Unlike the other string setters the family carries no unit.
void Style::set_font_family(std::string_view family) {
  set_property(PropertyId::FontFamily, Rml::Property(Rml::String(family), Rml::Unit::UNKNOWN));
}

// Overwrites size, letter spacing, line height, weight and style in one go, so individual
// adjustments have to follow this call. The font family is not part of a row and stays as it is.
void Style::set_typography(Typography row) {
  const TypographyEntry& t = get_typography(row);
  set_length(PropertyId::FontSize, t.font_size, Unit::Dp);
  set_length(PropertyId::LetterSpacing, t.letter_spacing, Unit::Dp);
  set_length(PropertyId::LineHeight, t.line_height, Unit::Dp);
  set_font_weight(t.font_weight);
  set_font_style(t.font_style);
}

// Reads only what is stored in this map. Without an entry the answer is Block, even if a style
// sheet gives the element another display.
Display Style::get_display() const {
  auto it = properties.find(PropertyId::Display);
  if (it == properties.end()) return Display::Block;
  auto v = std::uint8_t(it->second.value.Get<int>(0));
  // Indices from 14 up have no enum value here and are reported as Block, matching the fallback in
  // set_display.
  return v >= 14 ? Display::Block : Display(v);
}
void Style::hide() {
  Display current = get_display();
  // A second hide() must stop here, or None would replace the remembered display and show() could
  // no longer bring the element back.
  if (current == Display::None) return;
  // Taken from the map rather than from the last set_display, because set_property can write the
  // display id directly.
  remembered_display = current;
  set_keyword(PropertyId::Display, 0);
}
// Going through set_display also stores the value as remembered again, so hide and show can
// alternate freely.
void Style::show() { set_display(remembered_display); }

// Null when no transform has been set, which apply_transform_primitive treats as an empty list.
Rml::TransformPtr Style::get_transform() const {
  auto it = properties.find(PropertyId::Transform);
  if (it == properties.end()) return {};
  return it->second.value.Get<Rml::TransformPtr>(nullptr);
}
// Keeps at most one primitive of each type passed through here. A known type is replaced in its
// old position and a new type goes to the end: translate, scale, then translate again gives the
// new translate followed by the scale.
void Style::apply_transform_primitive(const Rml::TransformPrimitive& primitive) {
  // A stored transform may be shared with the document's copy: always build a new one.
  auto next = std::make_shared<Rml::Transform>();
  bool placed = false;
  if (Rml::TransformPtr current = get_transform()) {
    for (const Rml::TransformPrimitive& p : current->GetPrimitives()) {
      // Position matters because transforms do not commute. Replacing in place means that the
      // order of the first calls decides the result, not the order of later updates.
      if (p.type == primitive.type) {
        next->AddPrimitive(primitive);
        placed = true;
      } else {
        next->AddPrimitive(p);
      }
    }
  }
  if (!placed) next->AddPrimitive(primitive);
  set_property(PropertyId::Transform, Rml::Property(next, Rml::Unit::TRANSFORM));
}
// Values replace the earlier translation and do not add to it: 10 followed by 5 leaves 5. Scale
// and rotation work the same way.
void Style::set_translate(float x, float y, Unit unit) {
  apply_transform_primitive(Rml::Transforms::Translate2D(x, y, map_unit(unit)));
}
void Style::set_scale(float x, float y) { apply_transform_primitive(Rml::Transforms::Scale2D(x, y)); }
void Style::set_rotation(float degrees) { apply_transform_primitive(Rml::Transforms::Rotate2D(degrees, Rml::Unit::DEG)); }

// Auto, none and an explicit target share one property per direction, so the last call for a
// direction wins.
void Style::set_nav_auto(NavDirection d) { set_keyword(nav_property(d), 1); }
void Style::set_nav_none(NavDirection d) { set_keyword(nav_property(d), 0); }
// The target must not be null. Its id is read now and stored as text, so a later change of that id
// is not followed.
void Style::set_nav_target(NavDirection d, Element* target) {
  set_property(nav_property(d), Rml::Property(Rml::String("#") + target->get_id(), Rml::Unit::STRING));
}
void Style::set_nav_target_id(NavDirection d, const std::string& id) {
  set_property(nav_property(d), Rml::Property(Rml::String(id), Rml::Unit::STRING));
}

}  // namespace ui
