#include "elements.h"

#include "RmlUi/Core.h"

namespace Rml {
ElementPtr CreateBuiltinElement(const String& tag) { return ElementPtr(new Element(tag)); }
}  // namespace Rml
