#pragma once
// What makes every document of the UI look and parse alike: the base style
// sheet, the "ui-color" element and colour values that accept theme colour
// names ("color: Text", "background: PrimaryL").
#include <RmlUi/Core/Element.h>
#include <RmlUi/Core/Property.h>

#include <filesystem>
#include <string>

namespace ui {

// Built once from typography row 7 and the registered primary font family,
// followed by the fixed defaults; later calls return the same text.
const std::string& get_base_rcss();

// Base sheet merged with the file, attached to every document the library
// makes from then on. A file that cannot be read or parsed is reported in
// one line and the documents get the base sheet alone.
void init_styling(const std::filesystem::path& rcss_file);

// Both after the library's start-up, before the first sheet is parsed.
void register_color_element();
void install_color_parser();

// Colours its content with the theme colour its attribute names: "primary",
// "secondary", "warning", "danger" or "success".
class ElementColor : public Rml::Element {
 public:
  explicit ElementColor(const Rml::String& tag);
  ~ElementColor() override;
  void OnAttributeChange(const Rml::ElementAttributes& changed) override;
};

// Hex (#rgb, #rgba, #rrggbb, #rrggbbaa), rgb() and rgba(), the CSS colour
// keywords and the theme colour names in any letter case.
class PropertyParserColorHack : public Rml::PropertyParser {
 public:
  PropertyParserColorHack();
  ~PropertyParserColorHack() override;
  bool ParseValue(Rml::Property& property, const Rml::String& value, const Rml::ParameterMap& parameters) const override;
};

}  // namespace ui
