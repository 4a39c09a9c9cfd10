#pragma once
#include "RmlUi/Core/Property.h"

namespace Rml {

class PropertyDefinition {
 public:
  PropertyId id = PropertyId::Invalid;
  String name;
  bool inherited = false;
  Property initial;
  // Tried in order; a parser is looked up by name at parse time so that a
  // replaced parser takes effect for every property at once.
  Vector<std::pair<String, ParameterMap>> parsers;
  bool Parse(Property& out, const String& value) const;
};

const PropertyDefinition* GetPropertyDefinition(PropertyId id);
bool IsInherited(PropertyId id);
// Splits on white space outside parentheses and quotes.
StringList SplitValueTokens(const String& value);
// Built-in colour syntax (#rgb[a], #rrggbb[aa], rgb(), rgba(), a few names).
bool ParseColourText(const String& text, Colourb& out);

}  // namespace Rml
