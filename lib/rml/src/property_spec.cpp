/*
 * Turns the text of style declarations into typed property values, using one process-wide table of
 * property definitions and named value parsers that is built on first use. A declaration enters
 * through ParsePropertyDeclaration, which looks up the name: a known property goes straight to its
 * definition, another name is tried as a shorthand and expanded into several single properties.
 * Each definition lists parser names in order of preference, and these are looked up at parse
 * time, so a parser registered later affects the declarations parsed after it. Values keep their
 * unit and are not resolved to pixels here.
 */
#include "property_spec.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "RmlUi/Core.h"

namespace Rml {
namespace {

String Lower(const String& s) { return StringUtilities::ToLower(StringUtilities::StripWhitespace(s)); }

// Number followed by a unit suffix; false when no number starts the text.
bool ParseNumberUnit(const String& text, float& value, String& unit) {
  const char* s = text.c_str();
  char* end = nullptr;
  value = std::strtof(s, &end);
  // strtof also reads "inf" and "nan" and returns infinity on overflow; the finite check turns all
  // of these away.
  if (end == s || !std::isfinite(value)) return false;
  // Everything after the number becomes the unit, trimmed and in lower case, so "10 PX" gives 10
  // and "px". Callers must compare the whole unit, which is how trailing junk gets rejected.
  unit = Lower(end);
  return true;
}

// Stores the number that the property's parameter map gives for the word. The text is lowered
// before the lookup, so map keys must be lower case.
class KeywordParser final : public PropertyParser {
 public:
  bool ParseValue(Property& p, const String& value, const ParameterMap& params) const override {
    auto it = params.find(Lower(value));
    if (it == params.end()) return false;
    p.value = Variant(it->second);
    p.unit = Unit::KEYWORD;
    return true;
  }
};

// A bare number counts as pixels. The dp, em and percent values are stored with their unit, and
// percent is refused unless the parser was built to take it.
class LengthParser final : public PropertyParser {
 public:
  explicit LengthParser(bool percent) : percent_(percent) {}
  bool ParseValue(Property& p, const String& value, const ParameterMap&) const override {
    float v;
    String u;
    if (!ParseNumberUnit(value, v, u)) return false;
    Unit unit;
    if (u.empty() || u == "px") unit = Unit::PX;
    else if (u == "dp") unit = Unit::DP;
    else if (u == "em") unit = Unit::EM;
    else if (u == "%" && percent_) unit = Unit::PERCENT;
    else return false;
    p.value = Variant(v);
    p.unit = unit;
    return true;
  }

 private:
  bool percent_;
};

class NumberParser final : public PropertyParser {
 public:
  bool ParseValue(Property& p, const String& value, const ParameterMap&) const override {
    float v;
    String u;
    // A unit makes the parse fail, which lets the flex shorthand tell a grow factor from a basis
    // such as "100px".
    if (!ParseNumberUnit(value, v, u) || !u.empty()) return false;
    p.value = Variant(v);
    p.unit = Unit::NUMBER;
    return true;
  }
};

// Accepts any text and keeps its case. One matching pair of outer quotes is removed, and the
// length check stops a lone quote character from counting as both ends.
class StringParser final : public PropertyParser {
 public:
  bool ParseValue(Property& p, const String& value, const ParameterMap&) const override {
    String s = StringUtilities::StripWhitespace(value);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
    p.value = Variant(s);
    p.unit = Unit::STRING;
    return true;
  }
};

// "#id" targets of nav-*.
class NavTargetParser final : public PropertyParser {
 public:
  bool ParseValue(Property& p, const String& value, const ParameterMap&) const override {
    String s = StringUtilities::StripWhitespace(value);
    // The '#' stays in the stored value, and the id after it must have at least one character.
    if (s.size() < 2 || s[0] != '#') return false;
    p.value = Variant(s);
    p.unit = Unit::STRING;
    return true;
  }
};

// The weight itself is stored under the KEYWORD unit, not an index into a word list: "bold" and
// "700" both give 700.
class FontWeightParser final : public PropertyParser {
 public:
  bool ParseValue(Property& p, const String& value, const ParameterMap&) const override {
    String s = Lower(value);
    int w;
    if (s == "normal") w = 400;
    else if (s == "bold") w = 700;
    else {
      char* end = nullptr;
      long l = std::strtol(s.c_str(), &end, 10);
      // The whole text must be a number from 1 to 1000. strtol clamps on overflow, so huge numbers
      // fail the range test too.
      if (end == s.c_str() || *end || l < 1 || l > 1000) return false;
      w = int(l);
    }
    p.value = Variant(w);
    p.unit = Unit::KEYWORD;
    return true;
  }
};

class ColourParser final : public PropertyParser {
 public:
  bool ParseValue(Property& p, const String& value, const ParameterMap&) const override {
    Colourb c;
    if (!ParseColourText(value, c)) return false;
    p.value = Variant(c);
    p.unit = Unit::COLOUR;
    return true;
  }
};

// The result is in degrees, also for a bare number; "1.5708rad" comes out as about 90.
bool ParseAngle(const String& t, float& deg) {
  float v;
  String u;
  if (!ParseNumberUnit(t, v, u)) return false;
  if (u == "deg" || u.empty()) deg = v;
  else if (u == "rad") deg = v * 180.f / 3.14159265f;
  else return false;
  return true;
}

// Reads a list of functions from left to right and adds one primitive for each, keeping their
// order. An unknown function or a wrong number of arguments fails the whole value.
class TransformParser final : public PropertyParser {
 public:
  bool ParseValue(Property& p, const String& value, const ParameterMap&) const override {
    String s = Lower(value);
    if (s == "none") {
      // A null pointer stands for no transform, the same as the property's initial value.
      p.value = Variant(TransformPtr());
      p.unit = Unit::TRANSFORM;
      return true;
    }
    auto t = MakeShared<Transform>();
    size_t pos = 0;
    while (pos < s.size()) {
      while (pos < s.size() && s[pos] == ' ') ++pos;
      if (pos >= s.size()) break;
      // The first ')' ends the function, so arguments can't contain parentheses of their own.
      size_t open = s.find('(', pos), close = s.find(')', pos);
      if (open == String::npos || close == String::npos || close < open) return false;
      String fn = StringUtilities::StripWhitespace(s.substr(pos, open - pos));
      StringList args;
      StringUtilities::ExpandString(args, s.substr(open + 1, close - open - 1), ',');
      pos = close + 1;
      // Unlike LengthParser, this takes no em unit. Percentages are kept as such in the primitive.
      auto length = [](const String& a, float& v, Unit& u) {
        String us;
        if (!ParseNumberUnit(a, v, us)) return false;
        if (us.empty() || us == "px") u = Unit::PX;
        else if (us == "dp") u = Unit::DP;
        else if (us == "%") u = Unit::PERCENT;
        else return false;
        return true;
      };
      if (fn == "translate" || fn == "translatex" || fn == "translatey") {
        // Both axes start at 0 px, so an axis without an argument adds no movement.
        TransformPrimitive tp = Transforms::Translate2D(0, 0, Unit::PX);
        if (args.empty() || args.size() > 2) return false;
        int first = fn == "translatey" ? 1 : 0;
        for (size_t i = 0; i < args.size(); ++i)
          if (!length(args[i], tp.values[first + i], tp.units[first + i]) || first + i > 1) return false;
        t->AddPrimitive(tp);
      } else if (fn == "scale" || fn == "scalex" || fn == "scaley") {
        if (args.empty() || args.size() > 2) return false;
        // One argument scales both axes. The single-axis forms then reset the other one to 1:
        // scalex(2) gives (2, 1) and scaley(2) gives (1, 2).
        float a = std::strtof(args[0].c_str(), nullptr), b = args.size() > 1 ? std::strtof(args[1].c_str(), nullptr) : a;
        if (fn == "scalex") b = 1;
        if (fn == "scaley") { b = a; a = 1; }
        t->AddPrimitive(Transforms::Scale2D(a, b));
      } else if (fn == "rotate" || fn == "rotatez") {
        float d;
        if (args.size() != 1 || !ParseAngle(args[0], d)) return false;
        t->AddPrimitive(Transforms::Rotate2D(d, Unit::DEG));
      } else {
        return false;
      }
    }
    p.value = Variant(TransformPtr(t));
    p.unit = Unit::TRANSFORM;
    return true;
  }
};

// Owns the tables behind all lookups. Definitions sit in an array indexed by PropertyId, and the
// ids map leads from a property name to that index.
struct Spec {
  UnorderedMap<String, PropertyParser*> parsers;
  // Built-in parsers that a registered one replaced: kept, still reachable.
  Vector<PropertyParser*> replaced;
  PropertyDefinition defs[size_t(PropertyId::NumDefinedIds)];
  UnorderedMap<String, PropertyId> ids;
  Spec();
  // The initial value points back at its own definition, which works because defs never moves once
  // the Spec exists. Names must be lower case, since GetPropertyId lowers its argument before the
  // lookup.
  void Add(PropertyId id, const char* name, bool inherited, Property initial, Vector<std::pair<String, ParameterMap>> parsers) {
    PropertyDefinition& d = defs[size_t(id)];
    d.id = id;
    d.name = name;
    d.inherited = inherited;
    d.initial = initial;
    d.initial.definition = &d;
    d.parsers = std::move(parsers);
    ids[name] = id;
  }
};

Spec& GetSpec() {
  // Never destroyed: the colour parser and property definitions are used by
  // objects that callers keep until process exit.
  static Spec* spec = new Spec;
  return *spec;
}

// Each word gets its position in the list as its value, so {"none", "block", "inline"} maps to 0,
// 1 and 2. Reordering a list or inserting in the middle changes the stored numbers, and with them
// the meaning of the initial values below.
ParameterMap Keys(std::initializer_list<const char*> names) {
  ParameterMap m;
  int i = 0;
  for (const char* n : names) m[n] = i++;
  return m;
}

// Runs during the first GetSpec() call, while the static is still being initialised. Code here
// must use the members directly, because calling GetSpec() again from inside would be undefined
// behaviour.
Spec::Spec() {
  parsers["keyword"] = new KeywordParser;
  parsers["length"] = new LengthParser(false);
  parsers["length_percent"] = new LengthParser(true);
  parsers["number"] = new NumberParser;
  parsers["string"] = new StringParser;
  parsers["nav_target"] = new NavTargetParser;
  parsers["font_weight"] = new FontWeightParser;
  parsers["color"] = new ColourParser;
  parsers["transform"] = new TransformParser;

  using P = PropertyId;
  // Despite its name, black has alpha 0, so backgrounds and borders start out fully transparent.
  const Property auto_kw(0, Unit::KEYWORD), zero_px(0.f, Unit::PX), black(Colourb(0, 0, 0, 0), Unit::COLOUR);
  // Keywords come before the length parser, and the unit of the result tells which one matched.
  auto lpa = [](std::initializer_list<const char*> kw) {
    return Vector<std::pair<String, ParameterMap>>{{"keyword", Keys(kw)}, {"length_percent", {}}};
  };
  auto kw = [](std::initializer_list<const char*> k) { return Vector<std::pair<String, ParameterMap>>{{"keyword", Keys(k)}}; };
  Vector<std::pair<String, ParameterMap>> lp{{"length_percent", {}}}, len{{"length", {}}}, num{{"number", {}}}, col{{"color", {}}};

  // Initial value 2 is "inline", the third word of the list.
  Add(P::Display, "display", false, Property(2, Unit::KEYWORD),
      kw({"none", "block", "inline", "inline-block", "flow-root", "flex", "inline-flex", "table", "inline-table", "table-row",
          "table-row-group", "table-column", "table-column-group", "table-cell"}));
  Add(P::Position, "position", false, Property(0, Unit::KEYWORD), kw({"static", "relative", "absolute", "fixed"}));
  const char* insets[] = {"top", "right", "bottom", "left"};
  // Adding i to the first id requires the four sides to be consecutive in PropertyId, in the order
  // of insets. The same holds for the padding, margin, border, corner and nav loops below.
  for (int i = 0; i < 4; ++i) Add(PropertyId(int(P::Top) + i), insets[i], false, auto_kw, lpa({"auto"}));
  Add(P::Width, "width", false, auto_kw, lpa({"auto"}));
  Add(P::Height, "height", false, auto_kw, lpa({"auto"}));
  Add(P::MinWidth, "min-width", false, zero_px, lp);
  // The initial 0 is the keyword "none", which differs from a length of zero by its unit.
  Add(P::MaxWidth, "max-width", false, Property(0, Unit::KEYWORD), lpa({"none"}));
  Add(P::MinHeight, "min-height", false, zero_px, lp);
  Add(P::MaxHeight, "max-height", false, Property(0, Unit::KEYWORD), lpa({"none"}));
  for (int i = 0; i < 4; ++i) {
    Add(PropertyId(int(P::PaddingTop) + i), (String("padding-") + insets[i]).c_str(), false, zero_px, lp);
    Add(PropertyId(int(P::MarginTop) + i), (String("margin-") + insets[i]).c_str(), false, zero_px, lpa({"auto"}));
    Add(PropertyId(int(P::BorderTopWidth) + i), (String("border-") + insets[i] + "-width").c_str(), false, zero_px, len);
    Add(PropertyId(int(P::BorderTopColor) + i), (String("border-") + insets[i] + "-color").c_str(), false, black, col);
  }
  const char* corners[] = {"border-top-left-radius", "border-top-right-radius", "border-bottom-right-radius", "border-bottom-left-radius"};
  for (int i = 0; i < 4; ++i) Add(PropertyId(int(P::BorderTopLeftRadius) + i), corners[i], false, zero_px, len);
  Add(P::BoxSizing, "box-sizing", false, Property(0, Unit::KEYWORD), kw({"content-box", "border-box"}));
  Add(P::OverflowX, "overflow-x", false, Property(0, Unit::KEYWORD), kw({"visible", "hidden", "auto", "scroll"}));
  Add(P::OverflowY, "overflow-y", false, Property(0, Unit::KEYWORD), kw({"visible", "hidden", "auto", "scroll"}));
  Add(P::FlexDirection, "flex-direction", false, Property(0, Unit::KEYWORD), kw({"row", "row-reverse", "column", "column-reverse"}));
  Add(P::FlexWrap, "flex-wrap", false, Property(0, Unit::KEYWORD), kw({"nowrap", "wrap", "wrap-reverse"}));
  Add(P::JustifyContent, "justify-content", false, Property(0, Unit::KEYWORD),
      kw({"flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"}));
  // Initial value 4 is "stretch".
  Add(P::AlignItems, "align-items", false, Property(4, Unit::KEYWORD), kw({"flex-start", "flex-end", "center", "baseline", "stretch"}));
  Add(P::FlexGrow, "flex-grow", false, Property(0.f, Unit::NUMBER), num);
  Add(P::FlexShrink, "flex-shrink", false, Property(1.f, Unit::NUMBER), num);
  Add(P::FlexBasis, "flex-basis", false, auto_kw, lpa({"auto"}));
  Add(P::RowGap, "row-gap", false, zero_px, len);
  Add(P::ColumnGap, "column-gap", false, zero_px, len);
  Add(P::Color, "color", true, Property(Colourb(255, 255, 255, 255), Unit::COLOUR), col);
  Add(P::BackgroundColor, "background-color", false, black, col);
  Add(P::ImageColor, "image-color", false, Property(Colourb(255, 255, 255, 255), Unit::COLOUR), col);
  Add(P::Opacity, "opacity", false, Property(1.f, Unit::NUMBER), num);
  Add(P::FontFamily, "font-family", true, Property(String(), Unit::STRING), {{"string", {}}});
  Add(P::FontSize, "font-size", true, Property(12.f, Unit::PX), lp);
  Add(P::FontWeight, "font-weight", true, Property(400, Unit::KEYWORD), {{"font_weight", {}}});
  Add(P::FontStyle, "font-style", true, Property(0, Unit::KEYWORD), kw({"normal", "italic"}));
  Add(P::LineHeight, "line-height", true, Property(1.2f, Unit::NUMBER), {{"length_percent", {}}, {"number", {}}});
  Add(P::LetterSpacing, "letter-spacing", true, Property(0, Unit::KEYWORD), {{"keyword", Keys({"normal"})}, {"length", {}}});
  Add(P::TextAlign, "text-align", true, Property(0, Unit::KEYWORD), kw({"left", "right", "center", "justify"}));
  Add(P::WhiteSpace, "white-space", true, Property(0, Unit::KEYWORD), kw({"normal", "pre", "nowrap", "pre-wrap", "pre-line"}));
  Add(P::TextTransform, "text-transform", true, Property(0, Unit::KEYWORD), kw({"none", "capitalize", "uppercase", "lowercase"}));
  Add(P::WordBreak, "word-break", true, Property(0, Unit::KEYWORD), kw({"normal", "break-word"}));
  Add(P::Transform, "transform", false, Property(TransformPtr(), Unit::TRANSFORM), {{"transform", {}}});
  // These numbers are more than labels: PropertyDefinition::Parse multiplies them by 50 to get a
  // percentage, so left, center and right must stay 0, 1 and 2.
  Add(P::TransformOriginX, "transform-origin-x", false, Property(50.f, Unit::PERCENT), {{"keyword", ParameterMap{{"left", 0}, {"center", 1}, {"right", 2}}}, {"length_percent", {}}});
  Add(P::TransformOriginY, "transform-origin-y", false, Property(50.f, Unit::PERCENT), {{"keyword", ParameterMap{{"top", 0}, {"center", 1}, {"bottom", 2}}}, {"length_percent", {}}});
  Add(P::Cursor, "cursor", true, Property(String(), Unit::STRING), {{"string", {}}});
  // Initial value 1 is "auto".
  Add(P::PointerEvents, "pointer-events", true, Property(1, Unit::KEYWORD), kw({"none", "auto"}));
  Add(P::Drag, "drag", false, Property(0, Unit::KEYWORD), kw({"none", "drag", "drag-drop", "block", "clone"}));
  Add(P::TabIndex, "tab-index", false, Property(0, Unit::KEYWORD), kw({"none", "auto"}));
  Add(P::Focus, "focus", true, Property(1, Unit::KEYWORD), kw({"none", "auto"}));
  const char* navs[] = {"nav-up", "nav-right", "nav-down", "nav-left"};
  // A value is either one of the two keywords or a "#id" string, and the unit says which.
  for (int i = 0; i < 4; ++i)
    Add(PropertyId(int(P::NavUp) + i), navs[i], false, Property(0, Unit::KEYWORD), {{"keyword", Keys({"none", "auto"})}, {"nav_target", {}}});
  Add(P::Visibility, "visibility", true, Property(0, Unit::KEYWORD), kw({"visible", "hidden"}));
  // "auto" and an explicit 0 both hold zero but differ in their unit.
  Add(P::ZIndex, "z-index", false, Property(0, Unit::KEYWORD), {{"keyword", Keys({"auto"})}, {"number", {}}});
}

using Out = std::vector<std::pair<PropertyId, Property>>;

// Appends one entry on success and nothing on failure. The id indexes the table directly, so it
// must be a defined one.
bool ParseOne(Out& out, PropertyId id, const String& v) {
  Property p;
  if (!GetSpec().defs[size_t(id)].Parse(p, v)) return false;
  out.emplace_back(id, p);
  return true;
}

// 1-4 values in top, right, bottom, left order.
bool ParseBox(Out& out, PropertyId first, const String& value) {
  StringList t = SplitValueTokens(value);
  if (t.empty() || t.size() > 4) return false;
  // The row is chosen by the number of tokens and the column by the side. For "1px 2px" row 1 is
  // {0, 1, 0, 1}: top and bottom take 1px, right and left take 2px. With three tokens, left copies
  // right.
  static const int pick[4][4] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 1, 2, 1}, {0, 1, 2, 3}};
  for (int i = 0; i < 4; ++i)
    if (!ParseOne(out, PropertyId(int(first) + i), t[size_t(pick[t.size() - 1][i])])) return false;
  return true;
}

// Expands into entries for the single properties. A failure midway can leave some entries in out,
// so callers must pass a scratch list and drop it when this returns false.
bool ParseShorthand(Out& out, const String& name, const String& value) {
  using P = PropertyId;
  if (name == "margin") return ParseBox(out, P::MarginTop, value);
  if (name == "padding") return ParseBox(out, P::PaddingTop, value);
  if (name == "border-width") return ParseBox(out, P::BorderTopWidth, value);
  if (name == "border-color") return ParseBox(out, P::BorderTopColor, value);
  if (name == "border-radius") return ParseBox(out, P::BorderTopLeftRadius, value);
  if (name == "overflow") {
    StringList t = SplitValueTokens(value);
    if (t.empty() || t.size() > 2) return false;
    // With one token, back() is that same token, so both axes get it.
    return ParseOne(out, P::OverflowX, t[0]) && ParseOne(out, P::OverflowY, t.back());
  }
  if (name == "gap") {
    StringList t = SplitValueTokens(value);
    if (t.empty() || t.size() > 2) return false;
    return ParseOne(out, P::RowGap, t[0]) && ParseOne(out, P::ColumnGap, t.back());
  }
  if (name == "background") return ParseOne(out, P::BackgroundColor, value);
  // Takes width and colour tokens in any order by trying each token as a width and then as a
  // colour. "solid" is accepted but yields no entry, and any other word fails. A part that isn't
  // given is not reset.
  auto border_side = [&](int side, const StringList& t) {
    for (const String& tok : t) {
      Out tmp;
      if (ParseOne(tmp, PropertyId(int(P::BorderTopWidth) + side), tok) || ParseOne(tmp, PropertyId(int(P::BorderTopColor) + side), tok))
        out.insert(out.end(), tmp.begin(), tmp.end());
      else if (StringUtilities::ToLower(tok) != "solid")
        return false;
    }
    return true;
  };
  if (name == "border") {
    StringList t = SplitValueTokens(value);
    if (t.empty()) return false;
    // Every side gets its own entries, so "1px solid red" expands to eight: four widths and four
    // colours.
    for (int s = 0; s < 4; ++s)
      if (!border_side(s, t)) return false;
    return true;
  }
  static const char* sides[] = {"border-top", "border-right", "border-bottom", "border-left"};
  for (int s = 0; s < 4; ++s)
    if (name == sides[s]) return border_side(s, SplitValueTokens(value));
  if (name == "flex") {
    StringList t = SplitValueTokens(StringUtilities::ToLower(value));
    if (t.empty() || t.size() > 3) return false;
    if (t.size() == 1 && t[0] == "none") return ParseOne(out, P::FlexGrow, "0") && ParseOne(out, P::FlexShrink, "0") && ParseOne(out, P::FlexBasis, "auto");
    if (t.size() == 1 && t[0] == "auto") return ParseOne(out, P::FlexGrow, "1") && ParseOne(out, P::FlexShrink, "1") && ParseOne(out, P::FlexBasis, "auto");
    // A lone number sets grow with shrink 1 and a zero basis, as in CSS.
    String grow = "1", shrink = "1", basis = "0%";
    size_t i = 0;
    // Only tests whether a token parses; the entries that count are produced by the last return.
    Out tmp;
    if (ParseOne(tmp, P::FlexGrow, t[0])) {
      grow = t[i++];
      // A second token that isn't a plain number is left for the basis: "1 100px" gives grow 1,
      // shrink 1 and basis 100px.
      if (i < t.size() && ParseOne(tmp, P::FlexShrink, t[i])) shrink = t[i++];
    }
    if (i < t.size()) basis = t[i++];
    // Leftover tokens mean the order was wrong, as in "100px 1", where the basis is taken first
    // and the 1 remains.
    if (i != t.size()) return false;
    return ParseOne(out, P::FlexGrow, grow) && ParseOne(out, P::FlexShrink, shrink) && ParseOne(out, P::FlexBasis, basis);
  }
  if (name == "transform-origin") {
    StringList t = SplitValueTokens(value);
    if (t.empty() || t.size() > 3) return false;
    // The horizontal value must come first, since "top" and "bottom" are not known to the X
    // property. A missing second value becomes "center", which is 50%.
    return ParseOne(out, P::TransformOriginX, t[0]) && ParseOne(out, P::TransformOriginY, t.size() > 1 ? t[1] : "center");
  }
  return false;
}

}  // namespace

// The first parser that accepts the text wins, so the order in the definition decides ambiguous
// values. On failure out is left untouched.
bool PropertyDefinition::Parse(Property& out, const String& value) const {
  for (size_t i = 0; i < parsers.size(); ++i) {
    // A name with no registered parser gives null and is skipped, so the next one still gets its
    // turn.
    PropertyParser* p = StyleSheetSpecification::GetParser(parsers[i].first);
    Property tmp;
    if (p && p->ParseValue(tmp, value, parsers[i].second)) {
      // Keyword origins resolve to percentages.
      if ((id == PropertyId::TransformOriginX || id == PropertyId::TransformOriginY) && tmp.unit == Unit::KEYWORD) {
        // For example "right" is stored as 2 and becomes 2 * 50 = 100 percent.
        tmp.value = Variant(float(tmp.value.Get<int>()) * 50.f);
        tmp.unit = Unit::PERCENT;
      }
      tmp.definition = this;
      // Records which entry of the list matched; origin keywords keep the keyword parser's index
      // even after their unit has changed.
      tmp.parser_index = int(i);
      out = tmp;
      return true;
    }
  }
  return false;
}

const PropertyDefinition* GetPropertyDefinition(PropertyId id) {
  if (id == PropertyId::Invalid || size_t(id) >= size_t(PropertyId::NumDefinedIds)) return nullptr;
  return &GetSpec().defs[size_t(id)];
}
// Has no range check, unlike GetPropertyDefinition, so the id must be a defined one.
bool IsInherited(PropertyId id) { return GetSpec().defs[size_t(id)].inherited; }

// Splits at whitespace outside quotes and parentheses, so "1px rgb(0, 0, 0)" yields two tokens.
// Quotes stay in the token for StringParser to strip, and an unclosed quote takes the rest of the
// text. Blank input gives an empty list, which callers must check before indexing.
StringList SplitValueTokens(const String& value) {
  StringList out;
  String cur;
  int depth = 0;
  char quote = 0;
  for (char ch : value) {
    if (quote) {
      cur += ch;
      if (ch == quote) quote = 0;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
      cur += ch;
    } else if (ch == '(') {
      ++depth;
      cur += ch;
    } else if (ch == ')') {
      --depth;
      cur += ch;
    } else if ((ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') && depth <= 0) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Understands hex notation, rgb() or rgba(), and a short list of names, all without regard to
// case. out is written only on success.
bool ParseColourText(const String& text, Colourb& out) {
  String s = Lower(text);
  if (s.empty()) return false;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (s[0] == '#') {
    String h = s.substr(1);
    for (char c : h) if (hex(c) < 0) return false;
    int v[8];
    for (size_t i = 0; i < h.size(); ++i) v[i] = hex(h[i]);
    if (h.size() == 3 || h.size() == 4) {
      // Multiplying by 17 doubles the digit: "#f80" gives 15 * 17 = 255, 8 * 17 = 136 and 0.
      // Without an alpha digit the colour is opaque.
      out = Colourb(byte(v[0] * 17), byte(v[1] * 17), byte(v[2] * 17), h.size() == 4 ? byte(v[3] * 17) : byte(255));
      return true;
    }
    if (h.size() == 6 || h.size() == 8) {
      out = Colourb(byte(v[0] * 16 + v[1]), byte(v[2] * 16 + v[3]), byte(v[4] * 16 + v[5]), h.size() == 8 ? byte(v[6] * 16 + v[7]) : byte(255));
      return true;
    }
    return false;
  }
  // The prefix test covers both "rgb(" and "rgba("; the number of parts, not the name, decides
  // whether there is an alpha.
  if (s.rfind("rgb", 0) == 0) {
    size_t open = s.find('('), close = s.rfind(')');
    if (open == String::npos || close == String::npos || close < open) return false;
    StringList parts;
    StringUtilities::ExpandString(parts, s.substr(open + 1, close - open - 1), ',');
    if (parts.size() != 3 && parts.size() != 4) return false;
    float c[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < parts.size(); ++i) {
      char* end = nullptr;
      float f = std::strtof(parts[i].c_str(), &end);
      if (end == parts[i].c_str() || !std::isfinite(f)) return false;
      // Percentages scale to 255, so "20%" is 51. An alpha of at most 1 written with a dot is a
      // fraction, so "0.5" gives 127.5 and rounds to 128. Without a dot it is on the 0 to 255
      // scale, which makes "1" almost transparent and "1.0" opaque.
      if (*end == '%') f = f * 2.55f;
      else if (i == 3 && f <= 1.f && parts[i].find('.') != String::npos) f *= 255.f;
      c[i] = std::fmin(255.f, std::fmax(0.f, f));
    }
    // The conversion to byte truncates, so adding a half rounds to nearest; the clamp above keeps
    // the sum below 256.
    out = Colourb(byte(c[0] + .5f), byte(c[1] + .5f), byte(c[2] + .5f), byte(c[3] + .5f));
    return true;
  }
  // Compared with the lowered text, so entries must be lower case.
  static const std::pair<const char*, Colourb> names[] = {
      {"transparent", {0, 0, 0, 0}},     {"black", {0, 0, 0, 255}},       {"white", {255, 255, 255, 255}},
      {"red", {255, 0, 0, 255}},         {"green", {0, 128, 0, 255}},     {"blue", {0, 0, 255, 255}},
      {"yellow", {255, 255, 0, 255}},    {"grey", {128, 128, 128, 255}},  {"gray", {128, 128, 128, 255}},
      {"lime", {0, 255, 0, 255}},        {"cyan", {0, 255, 255, 255}},    {"magenta", {255, 0, 255, 255}}};
  for (auto& [n, c] : names)
    if (s == n) { out = c; return true; }
  return false;
}

namespace StyleSheetSpecification {
PropertyParser* GetParser(const String& name) {
  auto& m = GetSpec().parsers;
  auto it = m.find(name);
  return it == m.end() ? nullptr : it->second;
}
// Stores the raw pointer, so the parser must stay alive as long as values are parsed. Null is
// refused. Registering the same parser twice changes nothing.
bool RegisterParser(const String& name, PropertyParser* parser) {
  if (!parser) return false;
  // A new name creates a null slot here, which is why the next line tests it before keeping the
  // old parser.
  PropertyParser*& slot = GetSpec().parsers[name];
  if (slot && slot != parser) GetSpec().replaced.push_back(slot);
  slot = parser;
  return true;
}
// Ignores case but doesn't trim whitespace; ParsePropertyDeclaration strips the name first.
PropertyId GetPropertyId(const String& name) {
  auto& m = GetSpec().ids;
  auto it = m.find(StringUtilities::ToLower(name));
  return it == m.end() ? PropertyId::Invalid : it->second;
}
// An unknown id yields a reference to a static empty string, so the result can be held safely.
const String& GetPropertyName(PropertyId id) {
  static const String empty;
  const PropertyDefinition* d = GetPropertyDefinition(id);
  return d ? d->name : empty;
}
bool ParsePropertyDeclaration(Out& out, const String& name_in, const String& value) {
  String name = StringUtilities::ToLower(StringUtilities::StripWhitespace(name_in));
  PropertyId id = GetPropertyId(name);
  // Collects the entries first, so a shorthand that fails on its third side adds nothing to the
  // caller's list.
  Out tmp;
  bool ok = id != PropertyId::Invalid ? ParseOne(tmp, id, value) : ParseShorthand(tmp, name, value);
  if (ok) out.insert(out.end(), tmp.begin(), tmp.end());
  return ok;
}
}  // namespace StyleSheetSpecification

}  // namespace Rml
