#pragma once
#include <deque>
#include <functional>

#include "RmlUi/Core/ElementDocument.h"

namespace Rml {
class FontFaceHandleImpl;

struct LayoutEngine {
  static void LayoutDocument(ElementDocument* doc, Vector2f viewport);
  // Lays out a box in a containing block of cb_w x cb_h (cb_h < 0: indefinite).
  // forced_w/forced_h impose a border-box size (flex items); shrink: auto
  // width shrinks to fit its content.
  static void LayoutBox(Element* e, float cb_w, float cb_h, float forced_w, float forced_h, bool shrink);
  // cb_h: the containing block's height, < 0 when indefinite.
  static float MaxContentWidth(Element* e, float cb_w, float cb_h = -1);
  static FontFaceHandleImpl* Font(const Element* e);
  static float LineHeight(const Element* e);

  struct InlineResult { float width = 0, height = 0; };
  static InlineResult LayoutInline(Element* container, const Vector<Element*>& items, float avail, bool measure);
  static float LayoutFlow(Element* e, float cw, float ch);
  static float LayoutFlex(Element* e, float cw, float ch, float* used_main);
  static void LayoutAbsolutes(Element* cb);
  static void LayoutScrollbars(Element* e);
  static void UpdateTransforms(Element* e, const Matrix4f& parent, bool parent_has);
  static void SetEdges(Element* e, float cb_w);
  static bool IsInlineLevel(const Element* e);
  static void BuildPieces(ElementText* t, FontFaceHandleImpl* font);
  static void BreakWord(ElementText* t, const String& word, float avail, std::deque<String>& store,
                        const std::function<void(const String&, float)>& add);
  static Vector<Element*> FlowChildren(Element* e);
  static float BorderSize(const Element* e, const Style::LengthPercentageAuto& l, float base, int axis);
  static float Clamp(const Element* e, float v, int axis, float base);
  static void EnsureScrollbar(Element* e, bool vertical, bool needed);
  static Element* FindBar(Element* e, const char* tag);
};
}  // namespace Rml
