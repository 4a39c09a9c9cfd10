#pragma once
#include "Element.h"

namespace Rml {

class ElementFormControl : public Element {
 public:
  explicit ElementFormControl(const String& tag) : Element(tag) {}
  String GetName() const { return GetAttribute<String>("name", ""); }
  virtual String GetValue() const { return GetAttribute<String>("value", ""); }
  // Programmatic value: no events.
  virtual void SetValue(const String& value) { SetAttribute("value", value); }
  bool IsDisabled() const { return HasAttribute("disabled"); }
  void SetDisabled(bool disable) { if (disable) SetAttribute("disabled", true); else RemoveAttribute("disabled"); }
};

}  // namespace Rml
