#pragma once
#include "RmlUi/Core/ElementDocument.h"

namespace Rml {
struct StyleEngine {
  // Recomputes the styles that changed; true when any computed value did.
  static bool Update(ElementDocument* doc, bool force_all);
  static bool Compute(Element* e, const StyleSheetContainer* sheet);
  static bool UpdateSubtree(Element* e, const StyleSheetContainer* sheet, bool force);
};
}  // namespace Rml
