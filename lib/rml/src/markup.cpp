// Inner markup: the small XML subset that texts and widgets are written in.
#include "RmlUi/Core.h"
#include "core_state.h"
#include "elements.h"

namespace Rml {
namespace {

// Code points above 0x10FFFF add nothing to s. The lead byte carries the high bits and each later
// byte carries six more: 0xA0 becomes 0xC2 0xA0.
void AppendUtf8(String& s, char32_t cp) {
  if (cp < 0x80) s += char(cp);
  else if (cp < 0x800) { s += char(0xC0 | (cp >> 6)); s += char(0x80 | (cp & 0x3F)); }
  else if (cp < 0x10000) { s += char(0xE0 | (cp >> 12)); s += char(0x80 | ((cp >> 6) & 0x3F)); s += char(0x80 | (cp & 0x3F)); }
  else if (cp < 0x110000) { s += char(0xF0 | (cp >> 18)); s += char(0x80 | ((cp >> 12) & 0x3F)); s += char(0x80 | ((cp >> 6) & 0x3F)); s += char(0x80 | (cp & 0x3F)); }
}

// Anything that isn't a recognised entity keeps its '&' as plain text, and scanning goes on with
// the next character, so no input is lost or rejected.
String DecodeEntities(const String& in) {
  String out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '&') { out += in[i]; continue; }
    size_t semi = in.find(';', i);
    // A name has at most nine characters, so a bare '&' doesn't pair up with a distant semicolon.
    if (semi == String::npos || semi - i > 10) { out += '&'; continue; }
    String name = in.substr(i + 1, semi - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name == "nbsp") AppendUtf8(out, 0xA0);
    else if (name.size() > 1 && name[0] == '#') {
      char* end = nullptr;
      unsigned long cp = name[1] == 'x' || name[1] == 'X' ? std::strtoul(name.c_str() + 2, &end, 16) : std::strtoul(name.c_str() + 1, &end, 10);
      // Digits must fill the whole name: "&#65;" gives "A", while "&#6z;" stays as written.
      if (!end || *end || cp == 0 || cp > 0x10FFFF) { out += '&'; continue; }
      AppendUtf8(out, char32_t(cp));
    } else { out += '&'; continue; }
    // The loop's own increment then steps over the semicolon.
    i = semi;
  }
  return out;
}

// Apostrophes can stay as they are because Serialise puts attribute values in double quotes.
String Escape(const String& s) {
  String out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.'; }

// Recursive descent over one shared cursor i: a nested Children call leaves i just past what it
// consumed, and its caller resumes there. The source string is held by reference and must outlive
// the parser.
struct Parser {
  const String& s;
  size_t i = 0;
  ElementDocument* doc;
  int depth = 0;

  void Text(Element* parent, size_t from, size_t to) {
    if (to <= from) return;
    // Decoding comes after the split at tags, so "&lt;b&gt;" ends up as visible text and can't
    // open an element.
    String t = DecodeEntities(s.substr(from, to - from));
    auto* text = new ElementText;
    text->SetText(t);
    parent->AppendChild(ElementPtr(text));
  }

  // Parses children into parent until the closing tag of `tag` (or the end).
  void Children(Element* parent, const String& tag) {
    if (++depth > 64) {  // nesting this deep is never a real text
      --depth;
      // With the cursor at the end, all enclosing calls stop as well, so the rest of the input is
      // dropped.
      i = s.size();
      return;
    }
    // Start of the text run not yet emitted; it must move past each comment or tag handled, or
    // that markup would show up as text.
    size_t text_start = i;
    while (i < s.size()) {
      if (s[i] != '<') { ++i; continue; }
      if (s.compare(i, 4, "<!--") == 0) {
        Text(parent, text_start, i);
        // An unterminated comment swallows the rest of the input.
        size_t e = s.find("-->", i + 4);
        i = e == String::npos ? s.size() : e + 3;
        text_start = i;
        continue;
      }
      if (i + 1 < s.size() && s[i + 1] == '/') {
        Text(parent, text_start, i);
        size_t e = s.find('>', i);
        String name = StringUtilities::StripWhitespace(s.substr(i + 2, (e == String::npos ? s.size() : e) - i - 2));
        i = e == String::npos ? s.size() : e + 1;
        text_start = i;
        // Names must match exactly. In "<b><i>x</b>y</i>" the "</b>" is skipped inside i, so y
        // also lands in i, and b stays open until the end.
        if (name == tag) { --depth; return; }
        continue;  // stray closing tag
      }
      size_t j = i + 1;
      while (j < s.size() && NameChar(s[j])) ++j;
      if (j == i + 1) { ++i; continue; }  // a lone '<' is text
      Text(parent, text_start, i);
      String name = s.substr(i + 1, j - i - 1);
      XMLAttributes attrs;
      bool self_close = false;
      i = j;
      while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= s.size()) break;
        if (s[i] == '>') { ++i; break; }
        if (s[i] == '/') { self_close = true; ++i; continue; }
        size_t a = i;
        while (i < s.size() && NameChar(s[i])) ++i;
        // Skipping an unexpected character keeps the loop moving; without it the cursor would
        // stick here.
        if (i == a) { ++i; continue; }
        String an = s.substr(a, i - a);
        String av;
        while (i < s.size() && s[i] == ' ') ++i;
        if (i < s.size() && s[i] == '=') {
          ++i;
          while (i < s.size() && s[i] == ' ') ++i;
          if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
            char q = s[i++];
            size_t e = s.find(q, i);
            if (e == String::npos) e = s.size();
            av = DecodeEntities(s.substr(i, e - i));
            i = e < s.size() ? e + 1 : e;
          } else {
            // An unquoted value ends at whitespace, '>' or '/', so a value that contains a slash
            // needs quotes.
            size_t b = i;
            while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '>' && s[i] != '/') ++i;
            av = DecodeEntities(s.substr(b, i - b));
          }
        }
        // A repeated attribute keeps its last value, and one without '=' gets an empty string.
        attrs[an] = Variant(av);
      }
      ElementPtr el = Factory::InstanceElement(parent, name, attrs);
      Element* child = parent->AppendChild(std::move(el));
      if (child) {
        child->SetAttributes(attrs);
        // br and img never take content, so they need no closing tag; a "</br>" is dropped as
        // stray.
        if (!self_close && name != "br" && name != "img") Children(child, name);
      }
      text_start = i;
    }
    Text(parent, text_start, i);
    --depth;
  }
};

void Serialise(const Element* e, String& out) {
  for (int i = 0; i < e->GetNumChildren(); ++i) {
    const Element* c = e->GetChild(i);
    if (auto* t = dynamic_cast<const ElementText*>(c)) { out += Escape(t->GetText()); continue; }
    out += "<" + c->GetTagName();
    // Sorting by name makes the output independent of the order in which the attributes are
    // stored.
    std::map<String, String> sorted;
    for (auto& [k, v] : c->GetAttributes()) sorted[k] = v.Get<String>("");
    for (auto& [k, v] : sorted) out += " " + k + "=\"" + Escape(v) + "\"";
    if (c->GetNumChildren() == 0 && (c->GetTagName() == "br" || c->GetTagName() == "img")) { out += "/>"; continue; }
    out += ">";
    Serialise(c, out);
    out += "</" + c->GetTagName() + ">";
  }
}

}  // namespace

// The loop relies on DOM children coming first in children_ and on RemoveChild lowering
// num_dom_children_.
void Element::SetInnerRML(const String& rml) {
  // Only DOM children are replaced: widget parts stay.
  while (num_dom_children_ > 0) RemoveChild(children_[0].get());
  Parser p{rml, 0, GetOwnerDocument()};
  // This tag name matches no ordinary closing tag, so stray ones at the top level are ignored and
  // parsing runs to the end.
  p.Children(this, "\x01");
  DirtyLayout();
}

// The markup is appended; whatever out already holds stays in front.
void Element::GetInnerRML(String& out) const { Serialise(this, out); }

// A registered instancer takes precedence over the built-in elements, and a null result from it is
// returned as it is, with no fallback.
ElementPtr Factory::InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes) {
  if (ElementInstancer* inst = GetElementInstancer(tag)) {
    ElementPtr e = inst->InstanceElement(parent, tag, attributes);
    if (e) e->instancer_ = inst;
    return e;
  }
  return CreateBuiltinElement(tag);
}

}  // namespace Rml
