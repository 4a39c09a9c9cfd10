#pragma once
// The name a screen gives one of its elements, so that the document
// debugger and tests can find it ("ConfigPageControls", "KeepPlayersButton").
#include <string>

#include "ui/element.h"

namespace ui {
inline void set_name_text(Element& element, const std::string& name) { element.set_attribute("name", name); }
inline std::string get_name_text(const Element& element) {
  return element.get_base()->GetAttribute<Rml::String>("name", "");
}
}  // namespace ui
