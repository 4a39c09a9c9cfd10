#pragma once
#include "RmlUi/Core/Element.h"
namespace Rml {
// Tags with behaviour (img, svg, input, select) get their own classes.
ElementPtr CreateBuiltinElement(const String& tag);
}
