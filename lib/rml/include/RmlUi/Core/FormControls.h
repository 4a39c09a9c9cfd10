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

// A one-line text or password field.
class ElementFormControlInput : public ElementFormControl {
 public:
  explicit ElementFormControlInput(const String& tag);
  String GetValue() const override { return value_; }
  void SetValue(const String& value) override;
  size_t GetCaret() const { return caret_; }
  // Byte offsets into the value, start <= end; the text is empty for passwords.
  void GetSelection(int* selection_start, int* selection_end, String* selected_text) const;
  void SetSelectionRange(int selection_start, int selection_end);

 protected:
  void OnAttributeChange(const ElementAttributes& changed) override;
  bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio) override;
  void ProcessDefaultAction(Event& event) override;
  void RenderContent(RenderEngine& engine) override;

 private:
  friend class Context;
  // Moves the caret under the pointer, keeping the anchor (mouse drag).
  void SelectTo(Vector2f mouse);
  void Edit(const String& value, size_t caret);
  void Insert(const String& text);
  bool DeleteSelection();
  String Shown() const;
  float XOf(size_t byte_index);
  size_t IndexAt(Vector2f mouse);
  void SelectWord(size_t at);
  String value_;
  String type_ = "text";
  size_t caret_ = 0, anchor_ = 0;
  float scroll_x_ = 0;
  bool internal_ = false;
  double last_press_time_ = -1;
  Vector2f last_press_{0, 0};
};

}  // namespace Rml
