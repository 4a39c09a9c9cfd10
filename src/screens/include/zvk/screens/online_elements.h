#pragma once
// The few element shapes the netplay screens are built from, made in the
// given context under a parent.
#include <string>

#include "ui/basic_elements.h"
#include "ui/ui_context.h"

namespace zvk::online_menu {
// A label of body text: `size` dp, colour entry `colour`, line feeds kept.
ui::Label* make_text_block(const ui::ContextId& context, ui::Element* parent, const std::string& text, float size,
                           std::uint32_t colour);
// A rounded box; a non-empty title is its first line.
ui::Container* make_panel(const ui::ContextId& context, ui::Element* parent, const std::string& title);
ui::Container* make_row(const ui::ContextId& context, ui::Element* parent);
}  // namespace zvk::online_menu
