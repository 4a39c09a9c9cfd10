/*
 * Defines how style values are represented, from declaration text to the figures layout and
 * drawing read. ParsePropertyDeclaration turns a name and its text into longhand pairs of
 * PropertyId and Property, with registered PropertyParser objects reading the values. A Property
 * keeps the value as written together with its unit, while Style::ComputedValues holds one typed
 * field set per element, with font-relative and dp lengths already in pixels. Percentages and auto
 * survive into the computed values because they need a box that is known only at layout.
 */
#pragma once
#include "Transform.h"
#include "Variant.h"

namespace Rml {

// Each unit is a separate bit, so several can be combined in one mask and tested together, once
// cast to the underlying integer.
enum class Unit : std::uint16_t {
  UNKNOWN = 0,
  KEYWORD = 1 << 0,
  STRING = 1 << 1,
  COLOUR = 1 << 2,
  NUMBER = 1 << 3,
  PERCENT = 1 << 4,
  PX = 1 << 5,
  DP = 1 << 6,
  EM = 1 << 7,
  DEG = 1 << 8,
  RAD = 1 << 9,
  TRANSFORM = 1 << 10,
};

// Stable 8-bit ids; callers key ordered maps by them.
enum class PropertyId : std::uint8_t {
  // The order of these entries is also the iteration order of maps keyed by them, so moving one
  // reorders such maps. The 8-bit type leaves room for values up to 255, NumDefinedIds included.
  Invalid,
  Display, Position, Top, Right, Bottom, Left,
  Width, Height, MinWidth, MaxWidth, MinHeight, MaxHeight,
  PaddingTop, PaddingRight, PaddingBottom, PaddingLeft,
  MarginTop, MarginRight, MarginBottom, MarginLeft,
  BorderTopWidth, BorderRightWidth, BorderBottomWidth, BorderLeftWidth,
  BorderTopColor, BorderRightColor, BorderBottomColor, BorderLeftColor,
  BorderTopLeftRadius, BorderTopRightRadius, BorderBottomRightRadius, BorderBottomLeftRadius,
  BoxSizing, OverflowX, OverflowY,
  FlexDirection, FlexWrap, JustifyContent, AlignItems, FlexGrow, FlexShrink, FlexBasis,
  RowGap, ColumnGap,
  Color, BackgroundColor, ImageColor, Opacity,
  FontFamily, FontSize, FontWeight, FontStyle, LineHeight, LetterSpacing,
  TextAlign, WhiteSpace, TextTransform, WordBreak,
  Transform, TransformOriginX, TransformOriginY,
  Cursor, PointerEvents, Drag, TabIndex, Focus,
  NavUp, NavRight, NavDown, NavLeft,
  Visibility, ZIndex,
  NumDefinedIds
};

// Property stores only a pointer to this type, so a forward declaration is enough here.
class PropertyDefinition;

// One parsed value plus where it came from. The value has meaning only together with its unit: a 4
// in DP and a 4 in PX are different lengths.
struct Property {
  Property() = default;
  template <typename T>
  Property(T v, Unit u, int spec = -1) : value(Variant(v)), unit(u), specificity(spec) {}
  template <typename T> T Get() const { return value.Get<T>(); }
  // Compares unit and value only. Specificity, definition, parser index and source are left out,
  // so the same value declared by two different rules counts as equal.
  bool operator==(const Property& o) const { return unit == o.unit && value == o.value; }
  bool operator!=(const Property& o) const { return !(*this == o); }
  String ToString() const;

  Variant value;
  Unit unit = Unit::UNKNOWN;
  int specificity = -1;
  // A plain pointer that Property neither owns nor deletes; it is null until something sets it.
  const PropertyDefinition* definition = nullptr;
  int parser_index = -1;
  const void* source = nullptr;
};

using ParameterMap = UnorderedMap<String, int>;

class PropertyParser {
 public:
  virtual ~PropertyParser() = default;
  // Fills the property from the text; false leaves it unchanged.
  virtual bool ParseValue(Property& property, const String& value, const ParameterMap& parameters) const = 0;
};

namespace StyleSheetSpecification {
// The parser registered under a name ("color", "keyword", "length", "number",
// "string", "transform", "length_percent" ...); null when unknown.
PropertyParser* GetParser(const String& name);
// Makes every property and shorthand that parses with the named parser use
// this one instead (not owned; must outlive its use).
bool RegisterParser(const String& name, PropertyParser* parser);
PropertyId GetPropertyId(const String& name);
const String& GetPropertyName(PropertyId id);
// Parses one declaration ("margin", "0 4dp") into longhands; false on a bad
// value or an unknown name.
bool ParsePropertyDeclaration(std::vector<std::pair<PropertyId, Property>>& out, const String& name, const String& value);
}  // namespace StyleSheetSpecification

namespace Style {
// The enumerators carry the usual CSS numeric weights, so a cast gives the number that the integer
// font_weight_ field uses; Bold becomes 700.
enum class FontWeight : std::uint16_t { Auto = 0, Normal = 400, Bold = 700 };
enum class FontStyle : std::uint8_t { Normal, Italic };
enum class Display : std::uint8_t { None, Block, Inline, InlineBlock, FlowRoot, Flex, InlineFlex, Table, InlineTable, TableRow, TableRowGroup, TableColumn, TableColumnGroup, TableCell };
enum class Position : std::uint8_t { Static, Relative, Absolute, Fixed };
enum class BoxSizing : std::uint8_t { ContentBox, BorderBox };
enum class Overflow : std::uint8_t { Visible, Hidden, Auto, Scroll };
enum class FlexDirection : std::uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class FlexWrap : std::uint8_t { Nowrap, Wrap, WrapReverse };
enum class JustifyContent : std::uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : std::uint8_t { FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class TextAlign : std::uint8_t { Left, Right, Center, Justify };
enum class WhiteSpace : std::uint8_t { Normal, Pre, Nowrap, Prewrap, Preline };
enum class TextTransform : std::uint8_t { None, Capitalize, Uppercase, Lowercase };
enum class WordBreak : std::uint8_t { Normal, BreakWord };
enum class PointerEvents : std::uint8_t { None, Auto };
enum class Drag : std::uint8_t { None, Drag, DragDrop, Block, Clone };
enum class TabIndex : std::uint8_t { None, Auto };
enum class Focus : std::uint8_t { None, Auto };
enum class Visibility : std::uint8_t { Visible, Hidden };

// A length as written; resolved against a base at layout time.
struct LengthPercentageAuto {
  // Equality compares the number as well as the type, even for Auto, where the number carries no
  // length. Keep value at 0 with Auto, or two autos would compare as different.
  enum Type : std::uint8_t { Auto, Length, Percentage };
  Type type = Auto;
  float value = 0;
  bool operator==(const LengthPercentageAuto&) const = default;
};
using LengthPercentage = LengthPercentageAuto;

// The id matters for type Id, but equality looks at it for the other types too, so a leftover id
// makes two None entries unequal.
struct Nav {
  enum Type : std::uint8_t { None, Auto, Id };
  Type type = None;
  String id;  // without the '#'
  bool operator==(const Nav&) const = default;
};

// Computed values of an element: lengths in pixels (dp and em already
// applied), percentages kept for layout.
struct ComputedValues {
  // The initializers are the values an element has before any rule applies, and they largely
  // follow the CSS initial values, such as inline display and static position.
  Display display_ = Display::Inline;
  Position position_ = Position::Static;
  LengthPercentageAuto top_, right_, bottom_, left_;
  LengthPercentageAuto width_, height_;
  // A minimum starts as a real length of 0 while a maximum starts as Auto, so an unset maximum
  // stays distinct from a maximum of 0 pixels.
  LengthPercentageAuto min_width_{LengthPercentageAuto::Length, 0}, max_width_{LengthPercentageAuto::Auto, 0};
  LengthPercentageAuto min_height_{LengthPercentageAuto::Length, 0}, max_height_{LengthPercentageAuto::Auto, 0};
  LengthPercentageAuto padding_[4]{{LengthPercentageAuto::Length, 0}, {LengthPercentageAuto::Length, 0}, {LengthPercentageAuto::Length, 0}, {LengthPercentageAuto::Length, 0}};
  LengthPercentageAuto margin_[4]{{LengthPercentageAuto::Length, 0}, {LengthPercentageAuto::Length, 0}, {LengthPercentageAuto::Length, 0}, {LengthPercentageAuto::Length, 0}};
  float border_width_[4]{0, 0, 0, 0};
  // Value-initialized, so each side starts with all four channels at 0, alpha included; a border
  // width alone therefore gives a fully transparent border.
  Colourb border_color_[4]{};
  float border_radius_[4]{0, 0, 0, 0};  // top-left, top-right, bottom-right, bottom-left
  BoxSizing box_sizing_ = BoxSizing::ContentBox;
  Overflow overflow_x_ = Overflow::Visible, overflow_y_ = Overflow::Visible;
  FlexDirection flex_direction_ = FlexDirection::Row;
  FlexWrap flex_wrap_ = FlexWrap::Nowrap;
  JustifyContent justify_content_ = JustifyContent::FlexStart;
  AlignItems align_items_ = AlignItems::Stretch;
  float flex_grow_ = 0, flex_shrink_ = 1;
  LengthPercentageAuto flex_basis_;
  float row_gap_ = 0, column_gap_ = 0;
  Colourb color_{255, 255, 255, 255};
  Colourb background_color_{0, 0, 0, 0};
  Colourb image_color_{255, 255, 255, 255};
  float opacity_ = 1;
  String font_family_;
  float font_size_ = 12;
  // Held as an integer rather than Style::FontWeight, so weights between the named ones, such as
  // 500, fit.
  int font_weight_ = 400;
  FontStyle font_style_ = FontStyle::Normal;
  float line_height_ = 0;  // 0: from the font
  float letter_spacing_ = 0;
  TextAlign text_align_ = TextAlign::Left;
  WhiteSpace white_space_ = WhiteSpace::Normal;
  TextTransform text_transform_ = TextTransform::None;
  WordBreak word_break_ = WordBreak::Normal;
  // Being a shared pointer, this is compared by address in the defaulted operator== below, not by
  // its list of primitives. Two separately made but identical transforms make their ComputedValues
  // unequal.
  TransformPtr transform_;
  // 50 percent on each axis puts the default origin in the middle of the box.
  LengthPercentage transform_origin_x_{LengthPercentageAuto::Percentage, 50}, transform_origin_y_{LengthPercentageAuto::Percentage, 50};
  String cursor_;
  PointerEvents pointer_events_ = PointerEvents::Auto;
  Drag drag_ = Drag::None;
  TabIndex tab_index_ = TabIndex::None;
  Focus focus_ = Focus::Auto;
  Nav nav_[4];  // up, right, down, left
  Visibility visibility_ = Visibility::Visible;
  int z_index_ = 0;
  // Keeps auto apart from an explicit z-index of 0, since z_index_ is 0 in both cases; code that
  // sets z_index_ must clear this too.
  bool z_index_auto_ = true;
  // Memberwise over every field, so a newly added field takes part without further work, provided
  // its type has an equality operator.
  bool operator==(const ComputedValues&) const = default;

  Display display() const { return display_; }
  Position position() const { return position_; }
  Focus focus() const { return focus_; }
  TabIndex tab_index() const { return tab_index_; }
  Drag drag() const { return drag_; }
  Visibility visibility() const { return visibility_; }
  PointerEvents pointer_events() const { return pointer_events_; }
  const Colourb& color() const { return color_; }
  float opacity() const { return opacity_; }
  float font_size() const { return font_size_; }
  Overflow overflow_x() const { return overflow_x_; }
  Overflow overflow_y() const { return overflow_y_; }
  // The accessors below fix the meaning of the nav_ indices; code that fills the array must use
  // the same order, 0 for up through 3 for left.
  const Nav& nav_up() const { return nav_[0]; }
  const Nav& nav_right() const { return nav_[1]; }
  const Nav& nav_down() const { return nav_[2]; }
  const Nav& nav_left() const { return nav_[3]; }
  const String& cursor() const { return cursor_; }
};
}  // namespace Style

}  // namespace Rml
