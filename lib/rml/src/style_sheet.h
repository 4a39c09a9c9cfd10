#pragma once
#include "RmlUi/Core/Element.h"
#include "RmlUi/Core/StyleSheet.h"

namespace Rml {

struct SimpleSelector {
  String tag;  // empty: any
  String id;
  Vector<String> classes;
  Vector<String> pseudo;
  Vector<String> attributes;  // [name] presence
  Vector<SimpleSelector> nots;
  bool never = false;  // names a pseudo-element or class this library never sets
  bool Matches(const Element* e) const;
};

struct ComplexSelector {
  enum Combinator { Descendant, Child };
  // Rightmost compound last; combinators[i] joins parts[i] to parts[i + 1].
  Vector<SimpleSelector> parts;
  Vector<Combinator> combinators;
  int specificity = 0;
  bool Matches(const Element* e) const;
};

struct StyleRule {
  ComplexSelector selector;
  Vector<std::pair<PropertyId, Property>> properties;
  int order = 0;
};

// Parses "a, b.c > d:hover" into selectors; false on a syntax error.
bool ParseSelectorList(const String& text, Vector<ComplexSelector>& out);

}  // namespace Rml
