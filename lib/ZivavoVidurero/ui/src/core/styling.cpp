/*
 * Builds the base style sheet for the menus and supplies the colour names used in it. init_styling
 * parses the built-in rules, merges a file's rules into them if the file can be read and parsed,
 * and leaves the result in a static pointer; a plugin then attaches it to documents as RmlUi loads
 * them. Alongside stand a colour parser, backed by a table of fixed keywords and theme colours,
 * and an inline element that takes its colour from an attribute name. The plugin, parser and
 * instancer are never freed, so the raw pointers RmlUi holds stay valid through shutdown.
 */
#include "ui/styling.h"

#include <RmlUi/Core.h>
#include <RmlUi/Core/ElementDocument.h>
#include <RmlUi/Core/StyleSheet.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "ui/element.h"
#include "ui/theme.h"
#include "ui/ui_state.h"

namespace ui {
namespace {

constexpr const char* kDefaultRcss = R"rcss(
*, *:before, *:after {
  box-sizing: border-box;
}

div, p, h1 { display: block; }

em { font-style: italic; }
strong { font-weight: bold; }
select { text-align: left; }

p { text-align: left; }

input.text,
input.password,
select,
textarea {
  height: auto;
}

input.radio {
  flex: 0;
  width: 0dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}

input.checkbox {
  width: 20dp;
  height: 20dp;
  nav-up: auto;
  nav-right: auto;
  nav-down: auto;
  nav-left: auto;
  tab-index: auto;
  focus: auto;
}

scrollbarvertical, scrollbarhorizontal {
  margin: 0;
  border: 0;
}
scrollbarvertical slidertrack, scrollbarhorizontal slidertrack {
  background: PrimaryL;
  opacity: 0.05;
}
scrollbarvertical sliderbar, scrollbarhorizontal sliderbar {
  border-radius: 5dp;
  background: PrimaryL;
  opacity: 0.1;
}
scrollbarvertical sliderbar:hover:not(:active), scrollbarhorizontal sliderbar:hover:not(:active) {
  opacity: 0.2;
}
scrollbarvertical sliderbar:active, scrollbarhorizontal sliderbar:active {
  opacity: 0.3;
}
scrollbarvertical sliderarrowdec, scrollbarvertical sliderarrowinc, scrollbarhorizontal sliderarrowdec, scrollbarhorizontal sliderarrowinc {
  width: 0;
  height: 0;
}

scrollbarvertical {
  width: 12dp;
}
scrollbarvertical slidertrack {
  width: 12dp;
}
scrollbarvertical sliderbar {
  width: 12dp;
}

scrollbarhorizontal {
  height: 12dp;
}
scrollbarhorizontal slidertrack {
  height: 12dp;
}
scrollbarhorizontal sliderbar {
  height: 12dp;
}
)rcss";

// Theme colours take the keyword's place: "white" and "transparent" follow
// the theme entries of those names.
Rml::UnorderedMap<Rml::String, Rml::Colourb>& keyword_table() {
  static auto* table = new Rml::UnorderedMap<Rml::String, Rml::Colourb>;
  return *table;
}

void fill_keyword_table() {
  auto& table = keyword_table();
  // Assigning the whole table drops earlier theme entries, so a repeated call picks up the current
  // theme colours. Properties parsed before that keep the colour they got.
  table = {
      {"black", {0, 0, 0, 255}},       {"silver", {192, 192, 192, 255}}, {"gray", {128, 128, 128, 255}},
      {"grey", {128, 128, 128, 255}},  {"white", {255, 255, 255, 255}},  {"maroon", {128, 0, 0, 255}},
      {"red", {255, 0, 0, 255}},       {"orange", {255, 165, 0, 255}},   {"purple", {128, 0, 128, 255}},
      {"fuchsia", {255, 0, 255, 255}}, {"green", {0, 128, 0, 255}},      {"lime", {0, 255, 0, 255}},
      {"olive", {128, 128, 0, 255}},   {"yellow", {255, 255, 0, 255}},   {"navy", {0, 0, 128, 255}},
      {"blue", {0, 0, 255, 255}},      {"teal", {0, 128, 128, 255}},     {"aqua", {0, 255, 255, 255}},
      {"transparent", {0, 0, 0, 0}},   {"whitesmoke", {245, 245, 245, 255}},
  };
  for (int index = 0; index < theme_color_count; ++index) {
    auto theme = static_cast<ThemeColor>(index);
    const Color& c = get_theme_color(theme);
    // Stored in lower case because ParseValue lowers its text before the lookup; a mixed-case key
    // would never match.
    table[Rml::StringUtilities::ToLower(get_theme_color_name(theme))] = Rml::Colourb(c.r, c.g, c.b, c.a);
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length includes the '#', which the caller has already checked. Short forms double each
// digit, d * 16 + d, so "#1a2" gives 17, 170, 34. Without an alpha part alpha is 255, and out is
// written only on success.
bool parse_hex(const Rml::String& text, Rml::Colourb& out) {
  const size_t length = text.size();
  if (length != 4 && length != 5 && length != 7 && length != 9) return false;
  const bool short_form = length <= 5;
  const size_t components = short_form ? length - 1 : (length - 1) / 2;
  int values[4] = {0, 0, 0, 255};
  for (size_t i = 0; i < components; ++i) {
    int high = hex_digit(text[1 + (short_form ? i : 2 * i)]);
    int low = short_form ? high : hex_digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return false;
    values[i] = high * 16 + low;
  }
  out = Rml::Colourb(Rml::byte(values[0]), Rml::byte(values[1]), Rml::byte(values[2]), Rml::byte(values[3]));
  return true;
}

// The whole piece must be the number: "12px" is no colour component.
bool parse_number(const Rml::String& text, double& out) {
  std::istringstream in(text);
  in >> out;
  // The stream skips leading blanks, but anything after the number, even a blank, makes the text
  // fail.
  return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

// Takes a wide integer so that large input is clamped before it is narrowed: 300 gives 255 and -5
// gives 0.
int clamp_byte(long long value) { return int(std::clamp<long long>(value, 0, 255)); }

// "50%" is half of 255 (single precision); the other forms are bytes, or 0-1 for alpha.
bool parse_component(const Rml::String& piece, bool alpha, int& out) {
  if (piece.empty()) return false;
  double number = 0;
  if (piece.back() == '%') {
    if (!parse_number(piece.substr(0, piece.size() - 1), number)) return false;
    // The fraction is cut off, not rounded: 50% is 127.5 and becomes 127. An alpha of 0.5 takes
    // the other branch below and also gives 127.
    out = clamp_byte((long long)(float(number) * 2.55f));
    return true;
  }
  if (!parse_number(piece, number)) return false;
  out = clamp_byte(alpha ? (long long)(number * 255.0) : (long long)number);
  return true;
}

bool parse_rgb(const Rml::String& text, Rml::Colourb& out) {
  const size_t open = text.find('(');
  if (open == Rml::String::npos) return false;
  const size_t close = text.rfind(')');
  // A missing closing bracket is tolerated; the components then run to the end of the text.
  const size_t end = (close == Rml::String::npos || close < open) ? text.size() : close;
  Rml::StringList pieces;
  Rml::StringUtilities::ExpandString(pieces, text.substr(open + 1, end - open - 1), ',');
  // The fourth character alone tells rgba from rgb, and the component count must match it exactly:
  // four with alpha, three without.
  const bool with_alpha = text.size() > 3 && text[3] == 'a';
  if (pieces.size() != (with_alpha ? 4u : 3u)) return false;
  // The added alpha is read as a plain byte, since the 0-1 scale applies only when the text itself
  // had an alpha.
  if (!with_alpha) pieces.push_back("255");
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool alpha = i == 3 && with_alpha;
    if (!parse_component(pieces[size_t(i)], alpha, values[i])) return false;
  }
  out = Rml::Colourb(Rml::byte(values[0]), Rml::byte(values[1]), Rml::byte(values[2]), Rml::byte(values[3]));
  return true;
}

class InitializeBaseRcssPlugin : public Rml::Plugin {
 public:
  // Asks RmlUi for document events only, so no other plugin callbacks arrive.
  int GetEventClasses() override { return EVT_DOCUMENT; }
  void OnDocumentLoad(Rml::ElementDocument* document) override;
};

// Held until exit: documents share it after the library shut down.
std::shared_ptr<Rml::StyleSheetContainer>& base_container() {
  static auto* container = new std::shared_ptr<Rml::StyleSheetContainer>;
  return *container;
}

InitializeBaseRcssPlugin& base_plugin() {
  static auto* plugin = new InitializeBaseRcssPlugin;
  return *plugin;
}

void InitializeBaseRcssPlugin::OnDocumentLoad(Rml::ElementDocument* document) {
  const auto& base = base_container();
  // Nothing to attach until init_styling has run; the document then keeps just its own sheet.
  if (!base) return;
  const auto& own = document->GetStyleSheetContainer();
  // Both branches produce a new container for the document, so the shared base is not modified by
  // one document's rules.
  document->SetStyleSheetContainer(own ? own->CombineStyleSheetContainer(*base)
                                       : std::make_shared<Rml::StyleSheetContainer>(*base));
}

Rml::ElementInstancerGeneric<ElementColor>& color_instancer() {
  static auto* instancer = new Rml::ElementInstancerGeneric<ElementColor>;
  return *instancer;
}

// The file's whole text; false when it cannot be read.
bool read_text(const std::filesystem::path& file, std::string& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  // Only a real read error counts as failure. An empty file is a valid, empty style sheet,
  // although inserting it sets the output stream's fail bit.
  if (in.bad()) return false;
  out = text.str();
  return true;
}

}  // namespace

const std::string& get_base_rcss() {
  // Built on the first call and kept, so the typography row and the primary font family must be in
  // place by then; later changes do not show up. Sizes are cut to whole dp: 17.6 would be written
  // as 17dp.
  static const std::string* text = [] {
    const TypographyEntry& row = get_typography(7);
    std::string body = "body {\n  width: 100%;\n  height: 100%;\n  color: Text;\n  font-size: ";
    body += std::to_string(int(row.font_size)) + "dp;\n  letter-spacing: ";
    body += std::to_string(int(row.letter_spacing)) + "dp;\n  line-height: ";
    body += std::to_string(int(row.line_height)) + "dp;\n  font-style: ";
    body += row.font_style != FontStyle::Normal ? "italic" : "normal";
    body += ";\n  font-weight: " + std::to_string(row.font_weight) + ";\n  font-family: \"";
    body += get_primary_font_family() + "\";\n}\n\n";
    return new std::string(body + kDefaultRcss);
  }();
  return *text;
}

// A file that is missing or does not parse is reported on stderr and otherwise ignored, so startup
// goes on with the base rules. Documents that are already loaded keep the sheet they were given.
void init_styling(const std::filesystem::path& rcss_file) {
  auto base = std::make_shared<Rml::StyleSheetContainer>();
  Rml::StreamMemory base_stream(get_base_rcss());
  base_stream.SetSourceURL("ui base styles");
  base->LoadStyleSheetContainer(&base_stream);

  std::string text;
  Rml::StyleSheetContainer file_sheet;
  const std::string name = rcss_file.filename().string();
  if (!read_text(rcss_file, text)) {
    std::fprintf(stderr, "[ZVK] the style sheet %s cannot be read; the menus use the base styles alone\n",
                 rcss_file.string().c_str());
  } else {
    // The stream reads from the text's own buffer, so text has to outlive it.
    Rml::StreamMemory file_stream(text);
    file_stream.SetSourceURL(name);
    if (file_sheet.LoadStyleSheetContainer(&file_stream)) {
      base->MergeStyleSheetContainer(file_sheet);
    } else {
      std::fprintf(stderr, "[ZVK] the style sheet %s does not parse; the menus use the base styles alone\n",
                   rcss_file.string().c_str());
    }
  }
  // Stored before the plugin is registered, so the first document event already finds a sheet.
  base_container() = std::move(base);
  // The library forgets its plugins at shutdown; a second start registers anew.
  Rml::UnregisterPlugin(&base_plugin());
  Rml::RegisterPlugin(&base_plugin());
}

void register_color_element() { Rml::Factory::RegisterElementInstancer("ui-color", &color_instancer()); }

void install_color_parser() {
  // The constructor fills the table only once, on the first call. The explicit fill below is what
  // refreshes the colours when this runs again after a theme change.
  static auto* parser = new PropertyParserColorHack;
  fill_keyword_table();
  Rml::StyleSheetSpecification::RegisterParser("color", parser);
}

// RmlUi has no default display for an unknown tag that would suit running text, so the element
// sets its own and flows within the line.
ElementColor::ElementColor(const Rml::String& tag) : Rml::Element(tag) {
  SetProperty(Rml::PropertyId::Display, Rml::Property(2, Rml::Unit::KEYWORD));  // inline
}
ElementColor::~ElementColor() = default;

void ElementColor::OnAttributeChange(const Rml::ElementAttributes& changed) {
  // The base class has to see the change first, since it handles the general attributes such as id
  // and class.
  Rml::Element::OnAttributeChange(changed);
  struct Named {
    const char* name;
    ThemeColor color;
  };
  static constexpr Named kNamed[] = {{"primary", ThemeColor::Primary},
                                     {"secondary", ThemeColor::Secondary},
                                     {"warning", ThemeColor::Warning},
                                     {"danger", ThemeColor::Danger},
                                     {"success", ThemeColor::Success}};
  for (const auto& [name, value] : changed) {
    for (const Named& n : kNamed) {
      // Only the attribute's name counts; its value is not read. If several of these names change
      // at once, the last one visited sets the colour.
      if (name != n.name) continue;
      // The temporary wrapper gives this RmlUi element the ui setters, so the colour goes through
      // the same theme lookup as elsewhere.
      ui::Element wrapper(no_resource, this);
      wrapper.set_color(n.color);
    }
  }
}

PropertyParserColorHack::PropertyParserColorHack() { fill_keyword_table(); }
PropertyParserColorHack::~PropertyParserColorHack() = default;

// The first characters choose the form: '#' for hex, "rgb" for the function forms, otherwise a
// table lookup that ignores case, so "RED" finds red. On failure the property is left untouched.
bool PropertyParserColorHack::ParseValue(Rml::Property& property, const Rml::String& value,
                                         const Rml::ParameterMap&) const {
  if (value.empty()) return false;
  Rml::Colourb colour;
  bool parsed = false;
  if (value[0] == '#') {
    parsed = parse_hex(value, colour);
  } else if (value.compare(0, 3, "rgb") == 0) {
    parsed = parse_rgb(value, colour);
  } else {
    auto it = keyword_table().find(Rml::StringUtilities::ToLower(value));
    if (it != keyword_table().end()) {
      colour = it->second;
      parsed = true;
    }
  }
  if (!parsed) return false;
  property.value = Rml::Variant(colour);
  property.unit = Rml::Unit::COLOUR;
  return true;
}

}  // namespace ui
