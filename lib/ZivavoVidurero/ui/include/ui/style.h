#pragma once
// A set of style properties keyed by property id, with typed setters that
// turn the framework's units, enumerations and theme entries into document
// properties. Elements derive from it and apply each property at once; a
// plain style only records them until an element applies it.
#include <RmlUi/Core/Property.h>

#include <map>
#include <string_view>

#include "ui/event.h"
#include "ui/ids.h"
#include "ui/style_enums.h"
#include "ui/theme.h"

namespace ui {

class Element;

class Style {
 public:
  explicit Style(ResourceId id);
  Style(const Style&) = delete;
  Style& operator=(const Style&) = delete;

  virtual void set_property(Rml::PropertyId id, const Rml::Property& property);
  virtual void remove_property(Rml::PropertyId id);
  virtual ~Style();
  virtual void set_nav_auto(NavDirection direction);
  virtual void set_nav_none(NavDirection direction);
  virtual void set_nav_target(NavDirection direction, Element* target);
  virtual void set_nav_target_id(NavDirection direction, const std::string& id);
  virtual bool is_element() const { return false; }

  ResourceId get_resource_id() const { return resource_id; }
  const std::map<Rml::PropertyId, Rml::Property>& get_properties() const { return properties; }

  // Lengths.
  void set_left(float value, Unit unit = Unit::Dp);
  void set_top(float value, Unit unit = Unit::Dp);
  void set_right(float value, Unit unit = Unit::Dp);
  void set_bottom(float value, Unit unit = Unit::Dp);
  void set_inset(float value, Unit unit = Unit::Dp);
  void set_width(float value, Unit unit = Unit::Dp);
  void set_height(float value, Unit unit = Unit::Dp);
  void set_min_width(float value, Unit unit = Unit::Dp);
  void set_min_height(float value, Unit unit = Unit::Dp);
  void set_max_width(float value, Unit unit = Unit::Dp);
  void set_max_height(float value, Unit unit = Unit::Dp);
  void set_padding(float value, Unit unit = Unit::Dp);
  void set_padding_left(float value, Unit unit = Unit::Dp);
  void set_padding_top(float value, Unit unit = Unit::Dp);
  void set_padding_right(float value, Unit unit = Unit::Dp);
  void set_padding_bottom(float value, Unit unit = Unit::Dp);
  void set_margin(float value, Unit unit = Unit::Dp);
  void set_margin_left(float value, Unit unit = Unit::Dp);
  void set_margin_top(float value, Unit unit = Unit::Dp);
  void set_margin_right(float value, Unit unit = Unit::Dp);
  void set_margin_bottom(float value, Unit unit = Unit::Dp);
  void set_border_width(float value, Unit unit = Unit::Dp);
  void set_border_left_width(float value, Unit unit = Unit::Dp);
  void set_border_top_width(float value, Unit unit = Unit::Dp);
  void set_border_bottom_width(float value, Unit unit = Unit::Dp);
  void set_border_radius(float value, Unit unit = Unit::Dp);
  void set_border_top_left_radius(float value, Unit unit = Unit::Dp);
  void set_border_top_right_radius(float value, Unit unit = Unit::Dp);
  void set_border_bottom_left_radius(float value, Unit unit = Unit::Dp);
  void set_border_bottom_right_radius(float value, Unit unit = Unit::Dp);
  void set_flex_basis(float value, Unit unit = Unit::Dp);
  void set_font_size(float value, Unit unit = Unit::Dp);
  void set_line_height(float value, Unit unit = Unit::Dp);
  void set_gap(float value, Unit unit = Unit::Dp);
  void set_row_gap(float value, Unit unit = Unit::Dp);
  void set_column_gap(float value, Unit unit = Unit::Dp);

  // The keyword auto.
  void set_width_auto();
  void set_height_auto();
  void set_margin_auto();
  void set_margin_left_auto();
  void set_margin_right_auto();
  void set_flex_basis_auto();

  // Numbers.
  void set_opacity(float value);
  void set_flex_grow(float value);
  void set_flex_shrink(float value);
  void set_flex(float grow, float shrink);
  void set_flex_with_basis(float grow, float shrink, float basis, Unit unit = Unit::Dp);

  // Colours; alpha -1 keeps the palette entry's alpha.
  void set_background_color(const Color& color);
  void set_background_color(ThemeColor color, int alpha = -1);
  void set_border_color(const Color& color);
  void set_border_color(ThemeColor color, int alpha = -1);
  void set_border_left_color(ThemeColor color, int alpha = -1);
  void set_border_top_color(ThemeColor color, int alpha = -1);
  void set_border_bottom_color(ThemeColor color, int alpha = -1);
  void set_color(const Color& color);
  void set_color(ThemeColor color, int alpha = -1);
  void set_image_color(ThemeColor color, int alpha = -1);

  // Keywords.
  void set_position(Position position);
  void set_display(Display display);
  void set_justify_content(JustifyContent value);
  void set_flex_direction(FlexDirection value);
  void set_flex_wrap(FlexWrap value);
  void set_align_items(AlignItems value);
  void set_overflow(Overflow value);
  void set_overflow_x(Overflow value);
  void set_overflow_y(Overflow value);
  void set_font_style(FontStyle value);
  void set_font_weight(std::uint16_t weight);
  void set_text_align(TextAlign value);
  void set_white_space(WhiteSpace value);
  void set_text_transform(TextTransform value);
  // BreakWord: a word too long for a line of its own breaks between any two characters.
  void set_word_break(WordBreak value);
  void set_drag(Drag value);
  void set_tab_index(TabIndex value);
  void set_tab_index_auto();
  void set_tab_index_none();
  void set_focusable(bool focusable);
  void set_pointer_events(PointerEvents value);

  // Strings.
  void set_cursor(Cursor cursor);
  void set_font_family(std::string_view family);

  void set_typography(Typography row);

  // Display memory: hide() remembers the display it replaces, show() restores it.
  Display get_display() const;
  void hide();
  void show();

  // Transforms: each setter replaces its own kind of primitive and keeps the
  // others where they are, so the order of first use is the order of composition.
  Rml::TransformPtr get_transform() const;
  void apply_transform_primitive(const Rml::TransformPrimitive& primitive);
  void set_translate(float x, float y, Unit unit = Unit::Dp);
  void set_scale(float x, float y);
  void set_rotation(float degrees);

 protected:
  void set_resource_id(ResourceId id) { resource_id = id; }

 private:
  void set_length(Rml::PropertyId id, float value, Unit unit);
  void set_keyword(Rml::PropertyId id, int index);
  void set_theme_color_property(Rml::PropertyId id, ThemeColor color, int alpha);

  std::map<Rml::PropertyId, Rml::Property> properties;
  Display remembered_display = Display::Block;
  ResourceId resource_id;
};

// The theme entry with its alpha replaced unless alpha is -1.
Color compose_theme_color(ThemeColor color, int alpha);
// The property id of a navigation direction; Invalid outside 0-3.
Rml::PropertyId nav_property(NavDirection direction);

}  // namespace ui
