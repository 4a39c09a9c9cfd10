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
  // The most one paste adds, in bytes; a longer one is cut between
  // characters. The longest path a system takes (4 KiB) fits many times
  // over: past it a clipboard holds no line meant for a one-line field.
  // The attribute "maxlength" bounds the characters typing and pasting
  // leave in the field; a value set by the program is kept whole.
  static constexpr size_t kPasteLimit = size_t{64} << 10;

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
  void Insert(const String& text, bool pasted);
  bool DeleteSelection();
  // The shown text laid out once per change of the text, its type or its
  // font: drawing, the caret and the pointer then look positions up.
  void Layout();
  float XOf(size_t byte_index);
  size_t IndexAt(Vector2f mouse);
  void SelectWord(size_t at);
  // What a typed or pasted text may add: all of it but what the maximum
  // length or the paste bound leaves no room for, cut between characters.
  String Fitting(const String& text, bool pasted);
  String value_;
  String type_ = "text";
  size_t caret_ = 0, anchor_ = 0;
  int max_length_ = -1;  // characters; -1: none
  // The layout: per caret stop (a byte offset into the value, in order),
  // the caret's x and the pen's x where the stop's character is drawn
  // (past the letter spacing and the kerning with the character before).
  Vector<size_t> stops_;
  Vector<float> caret_x_, pen_x_;
  bool ascending_ = true;  // caret_x_ never falls (no negative spacing beyond a letter)
  bool laid_out_text_ = false;
  FontFaceHandleImpl* laid_font_ = nullptr;
  float laid_spacing_ = 0;
  float scroll_x_ = 0;
  bool internal_ = false;
  double last_press_time_ = -1;
  Vector2f last_press_{0, 0};
};

}  // namespace Rml
