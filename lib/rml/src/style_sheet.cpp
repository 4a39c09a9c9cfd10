/*
 * Parses style sheet text into rules and matches their selectors against elements. Loading strips
 * comments, cuts the text into blocks and makes one rule for each valid selector, with its
 * specificity and a running order number. Bad parts are logged and skipped while the rest is kept.
 * GetSortedRules hands the rules out in rising priority, and Matches tests a selector from its
 * last part upwards through the ancestors. Loading, merging or assigning gives a container a new
 * version and drops its sorted list.
 */
#include "style_sheet.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "RmlUi/Core.h"

namespace Rml {
namespace {
// One counter serves all containers, so no two share a version and swapping one sheet for another
// is noticed too. It starts at 1, which leaves 0 for having no sheet.
std::atomic<std::uint64_t> g_sheet_version{1};

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; }

const char* const kKnownPseudo[] = {"hover", "active", "focus", "checked", "disabled", "focus-visible", "selected"};
bool KnownPseudo(const String& p) {
  for (const char* k : kKnownPseudo)
    if (p == k) return true;
  return false;
}

// Reads one compound at i and moves i past it; false means malformed or nothing read. Weights are
// 1 for a tag, 10 for a class, attribute or pseudo-class and 100 for an id, so div.a#b gives 111.
// They are plain sums: eleven classes outrank an id.
bool ParseCompound(const String& s, size_t& i, SimpleSelector& out, int& spec) {
  size_t start = i;
  if (i < s.size() && s[i] == '*') ++i;
  else {
    size_t b = i;
    while (i < s.size() && IsNameChar(s[i])) ++i;
    out.tag = StringUtilities::ToLower(s.substr(b, i - b));
    if (!out.tag.empty()) spec += 1;
  }
  while (i < s.size()) {
    char c = s[i];
    if (c == '.' || c == '#') {
      size_t b = ++i;
      while (i < s.size() && IsNameChar(s[i])) ++i;
      if (i == b) return false;
      if (c == '.') { out.classes.push_back(s.substr(b, i - b)); spec += 10; }
      else { out.id = s.substr(b, i - b); spec += 100; }
    } else if (c == '[') {
      size_t e = s.find(']', i);
      if (e == String::npos) return false;
      String a = StringUtilities::StripWhitespace(s.substr(i + 1, e - i - 1));
      if (a.empty() || a.find('=') != String::npos) out.never = true;  // value matches are not used
      out.attributes.push_back(a);
      spec += 10;
      i = e + 1;
    } else if (c == ':') {
      ++i;
      if (i < s.size() && s[i] == ':') ++i;
      size_t b = i;
      while (i < s.size() && IsNameChar(s[i])) ++i;
      String name = StringUtilities::ToLower(s.substr(b, i - b));
      if (name.empty()) return false;
      if (name == "not") {
        if (i >= s.size() || s[i] != '(') return false;
        size_t e = s.find(')', i);
        if (e == String::npos) return false;
        String inner = s.substr(i + 1, e - i - 1);
        size_t j = 0;
        SimpleSelector n;
        int nspec = 0;
        inner = StringUtilities::StripWhitespace(inner);
        // The brackets must hold exactly one compound, as j has to reach the end; .a .b is
        // refused. Its specificity is added to the outer one, so p:not(.a) gives 11.
        if (!ParseCompound(inner, j, n, nspec) || j != inner.size()) return false;
        out.nots.push_back(n);
        spec += nspec;
        i = e + 1;
      } else {
        // An unknown name does not make the selector malformed; it parses, and Matches then
        // returns false for this compound.
        if (!KnownPseudo(name)) out.never = true;
        out.pseudo.push_back(name);
        spec += 10;
      }
    } else {
      break;
    }
  }
  return i > start;
}

// For ul > li .a the parts are ul, li and .a, the combinators Child and Descendant, and the
// specificity 12. combinators[k] joins parts k and k + 1.
bool ParseComplex(const String& text, ComplexSelector& out) {
  String s = StringUtilities::StripWhitespace(text);
  size_t i = 0;
  out = ComplexSelector{};
  while (i < s.size()) {
    SimpleSelector simple;
    if (!ParseCompound(s, i, simple, out.specificity)) return false;
    out.parts.push_back(simple);
    bool space = false;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) { ++i; space = true; }
    if (i >= s.size()) break;
    if (s[i] == '>') {
      ++i;
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      out.combinators.push_back(ComplexSelector::Child);
    } else if (space) {
      out.combinators.push_back(ComplexSelector::Descendant);
    } else {
      return false;
    }
  }
  // A trailing > leaves as many combinators as parts and is refused here.
  return !out.parts.empty() && out.combinators.size() + 1 == out.parts.size();
}

bool MatchFrom(const ComplexSelector& sel, int idx, const Element* e) {
  if (!sel.parts[size_t(idx)].Matches(e)) return false;
  if (idx == 0) return true;
  if (sel.combinators[size_t(idx - 1)] == ComplexSelector::Child) {
    const Element* p = e->GetParentNode();
    return p && MatchFrom(sel, idx - 1, p);
  }
  // Further ancestors are tried when the nearest match fails: for .x > .y .z the closest .y may
  // lack an .x parent while one higher up has it.
  for (const Element* p = e->GetParentNode(); p; p = p->GetParentNode())
    if (MatchFrom(sel, idx - 1, p)) return true;
  return false;
}

String StripComments(const String& in) {
  String out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      size_t e = in.find("*/", i + 2);
      if (e == String::npos) break;
      // Lands on the closing slash, which the loop's own step then passes.
      i = e + 1;
      continue;
    }
    out += in[i];
  }
  return out;
}
}  // namespace

bool SimpleSelector::Matches(const Element* e) const {
  if (never) return false;
  if (!tag.empty() && tag != e->GetTagName()) return false;
  if (!id.empty() && id != e->GetId()) return false;
  for (const String& c : classes)
    if (!e->IsClassSet(c)) return false;
  for (const String& p : pseudo)
    if (!e->IsPseudoClassSet(p)) return false;
  for (const String& a : attributes)
    if (!e->HasAttribute(a)) return false;
  for (const SimpleSelector& n : nots)
    if (n.Matches(e)) return false;
  return true;
}

bool ComplexSelector::Matches(const Element* e) const { return !parts.empty() && MatchFrom(*this, int(parts.size()) - 1, e); }

bool ParseSelectorList(const String& text, Vector<ComplexSelector>& out) {
  StringList pieces;
  StringUtilities::ExpandString(pieces, text, ',');
  bool ok = !pieces.empty();
  for (const String& p : pieces) {
    ComplexSelector c;
    // Good selectors are kept even when the list as a whole reports false.
    if (ParseComplex(p, c)) out.push_back(std::move(c));
    else ok = false;
  }
  return ok;
}

String Stream::ReadAll() {
  String out;
  char buf[4096];
  size_t n;
  while ((n = Read(buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

size_t StreamMemory::Read(void* buffer, size_t bytes) {
  // At the end of the data n is 0, which is what stops ReadAll.
  size_t n = std::min(bytes, data_.size() - pos_);
  if (n) std::memcpy(buffer, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

StyleSheetContainer::StyleSheetContainer() : version_(g_sheet_version++) {}
// The rules are shared with o, but the sorted list is not copied and the version is new.
StyleSheetContainer::StyleSheetContainer(const StyleSheetContainer& o)
    : rules_(o.rules_), version_(g_sheet_version++), next_order_(o.next_order_) {}
StyleSheetContainer& StyleSheetContainer::operator=(const StyleSheetContainer& o) {
  rules_ = o.rules_;
  next_order_ = o.next_order_;
  sorted_valid_ = false;
  version_ = g_sheet_version++;
  return *this;
}
StyleSheetContainer::~StyleSheetContainer() = default;

bool StyleSheetContainer::LoadStyleSheetContainer(Stream* stream, int) {
  if (!stream) return false;
  return LoadStyleSheetFromText(stream->ReadAll());
}

// Adds to the rules already present, and returns true even if parts were skipped.
bool StyleSheetContainer::LoadStyleSheetFromText(const String& raw) {
  String text = StripComments(raw);
  const String& url = "sheet";
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('{', i);
    if (open == String::npos) {
      if (!StringUtilities::StripWhitespace(text.substr(i)).empty()) Log::Message(Log::LT_WARNING, "%s: text after the last rule ignored", url.c_str());
      break;
    }
    String prelude = StringUtilities::StripWhitespace(text.substr(i, open - i));
    // Find the matching close, allowing nested blocks of at-rules.
    int depth = 1;
    size_t j = open + 1;
    for (; j < text.size() && depth; ++j) {
      if (text[j] == '{') ++depth;
      else if (text[j] == '}') --depth;
    }
    if (depth) {
      Log::Message(Log::LT_WARNING, "%s: unclosed block after '%s'", url.c_str(), prelude.c_str());
      break;
    }
    // j is one past the closing brace: in p{a:b} open is 1 and j is 6, so the body has 6 - 1 - 2 =
    // 3 characters.
    String body = text.substr(open + 1, j - open - 2);
    i = j;
    if (!prelude.empty() && prelude[0] == '@') {
      Log::Message(Log::LT_INFO, "%s: at-rule '%s' skipped", url.c_str(), prelude.c_str());
      continue;
    }
    Vector<ComplexSelector> selectors;
    if (!ParseSelectorList(prelude, selectors))
      Log::Message(Log::LT_WARNING, "%s: bad selector in '%s'", url.c_str(), prelude.c_str());
    Vector<std::pair<PropertyId, Property>> props;
    StringList decls;
    StringUtilities::ExpandString(decls, body, ';');
    for (const String& d : decls) {
      size_t colon = d.find(':');
      if (colon == String::npos) {
        Log::Message(Log::LT_WARNING, "%s: declaration '%s' has no value", url.c_str(), d.c_str());
        continue;
      }
      String name = StringUtilities::StripWhitespace(d.substr(0, colon));
      String value = StringUtilities::StripWhitespace(d.substr(colon + 1));
      // The mark is removed before the value is parsed; it gives the declaration no extra
      // priority.
      if (value.size() > 10 && StringUtilities::ToLower(value.substr(value.size() - 10)) == "!important")
        value = StringUtilities::StripWhitespace(value.substr(0, value.size() - 10));
      if (!StyleSheetSpecification::ParsePropertyDeclaration(props, name, value))
        Log::Message(Log::LT_WARNING, "%s: property '%s: %s' skipped", url.c_str(), name.c_str(), value.c_str());
    }
    // Each selector needs a rule of its own, since specificity differs within a list: h1, .a gives
    // 1 and 10.
    for (ComplexSelector& sel : selectors) {
      auto rule = MakeShared<StyleRule>();
      rule->selector = sel;
      rule->properties = props;
      for (auto& [id, p] : rule->properties) p.specificity = sel.specificity;
      rule->order = next_order_++;
      rules_.push_back(rule);
    }
  }
  sorted_valid_ = false;
  version_ = g_sheet_version++;
  return true;
}

void StyleSheetContainer::MergeStyleSheetContainer(const StyleSheetContainer& other) {
  // Rules are shared (immutable once parsed); merged ones follow ours in order.
  for (const auto& r : other.rules_) {
    // A copy is made because order is rewritten, and the other container must keep its own
    // numbering.
    auto copy = MakeShared<StyleRule>(*r);
    copy->order = next_order_++;
    rules_.push_back(copy);
  }
  sorted_valid_ = false;
  version_ = g_sheet_version++;
}

// Works on a copy, so both inputs stay as they are.
SharedPtr<StyleSheetContainer> StyleSheetContainer::CombineStyleSheetContainer(const StyleSheetContainer& other) const {
  auto out = MakeShared<StyleSheetContainer>(*this);
  out->MergeStyleSheetContainer(other);
  return out;
}

const Vector<const StyleRule*>& StyleSheetContainer::GetSortedRules() const {
  // Sorted on first use after a change; the lock keeps two readers from building the list at once.
  // The returned reference and the pointers in it hold until the rules change.
  std::lock_guard lock(sorted_mutex_);
  if (!sorted_valid_) {
    sorted_.clear();
    for (const auto& r : rules_) sorted_.push_back(r.get());
    // Lowest priority first, since StyleEngine::Compute lets later rules overwrite earlier ones.
    // Equal specificity falls back to the order of loading.
    std::stable_sort(sorted_.begin(), sorted_.end(), [](const StyleRule* a, const StyleRule* b) {
      if (a->selector.specificity != b->selector.specificity) return a->selector.specificity < b->selector.specificity;
      return a->order < b->order;
    });
    sorted_valid_ = true;
  }
  return sorted_;
}

}  // namespace Rml
