/*
 * Builds the text blocks, panels and rows of the online screens, each made under the given parent
 * with fixed spacing and returned for the caller to fill.
 */
#include "zvk/screens/online_elements.h"

namespace zvk::online_menu {

ui::Label* make_text_block(const ui::ContextId& context, ui::Element* parent, const std::string& text, float size,
                           std::uint32_t colour) {
  auto* label = context.make<ui::Label>(parent, std::string_view(), ui::Typography{7});
  label->set_font_size(size);
  // Follows the font size, so that texts of several lines keep their proportions: size 20 gives
  // 27.
  label->set_line_height(1.35f * size);
  label->set_color(ui::ThemeColor{colour});
  label->set_white_space(ui::WhiteSpace::PreLine);
  // Plain text: what peers and services send never becomes markup.
  if (!text.empty()) label->set_text(text);
  return label;
}

ui::Container* make_panel(const ui::ContextId& context, ui::Element* parent, const std::string& title) {
  auto* panel = context.make<ui::Container>(parent, ui::FlexDirection::Column, ui::JustifyContent::FlexStart, 0u);
  panel->set_padding(20);
  panel->set_gap(14);
  panel->set_border_radius(12);
  panel->set_background_color(ui::ThemeColor{1});
  panel->set_border_width(1.1f);
  panel->set_border_color(ui::ThemeColor{57});
  // Matches the column direction, as the horizontal setting in make_row matches its row.
  panel->set_as_navigation_container(ui::NavigationType::Vertical);
  // Without a title no label is made, so no empty line and gap stand above the first child.
  if (!title.empty()) {
    auto* label = context.make<ui::Label>(panel, std::string_view(), ui::Typography{2});
    label->set_text(title);
  }
  return panel;
}

ui::Container* make_row(const ui::ContextId& context, ui::Element* parent) {
  auto* row = context.make<ui::Container>(parent, ui::FlexDirection::Row, ui::JustifyContent::FlexStart, 0u);
  row->set_gap(16);
  row->set_align_items(ui::AlignItems::Center);
  row->set_as_navigation_container(ui::NavigationType::Horizontal);
  return row;
}

}  // namespace zvk::online_menu
