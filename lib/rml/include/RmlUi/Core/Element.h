#pragma once
#include <set>

#include "Box.h"
#include "Event.h"
#include "Property.h"

namespace Rml {

class ElementInstancer;
class StyleSheetContainer;
struct LayoutEngine;
struct StyleEngine;
struct RenderEngine;
struct EventDispatcher;
struct DocumentState;
class FontFaceHandleImpl;

enum class ScrollAlignment { Start, Center, End, Nearest };
enum class ScrollBehavior { Auto, Smooth, Instant };
struct ScrollIntoViewOptions {
  ScrollIntoViewOptions(ScrollAlignment v = ScrollAlignment::Start, ScrollAlignment h = ScrollAlignment::Nearest,
                        ScrollBehavior b = ScrollBehavior::Instant)
      : vertical(v), horizontal(h), behavior(b) {}
  ScrollAlignment vertical;
  ScrollAlignment horizontal;
  ScrollBehavior behavior;
};

// One laid-out line of a text node, relative to the node's border box.
struct TextLine {
  String text;
  Vector2f position;  // left end of the baseline
  float width = 0;
};

class Element {
 public:
  explicit Element(const String& tag);
  virtual ~Element();
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  // Tree.
  const String& GetTagName() const { return tag_; }
  const String& GetId() const { return id_; }
  void SetId(const String& id);
  ElementDocument* GetOwnerDocument() const;
  Context* GetContext() const;
  Element* GetParentNode() const { return parent_; }
  Element* AppendChild(ElementPtr element, bool dom_element = true);
  Element* InsertBefore(ElementPtr element, Element* adjacent);
  ElementPtr RemoveChild(Element* element);
  bool HasChildNodes() const { return num_dom_children_ > 0; }
  int GetNumChildren(bool include_non_dom_elements = false) const;
  Element* GetChild(int index) const;
  Element* GetFirstChild() const { return GetChild(0); }
  Element* GetElementById(const String& id);
  void GetElementsByTagName(Vector<Element*>& out, const String& tag);
  bool Contains(const Element* e) const;

  // Markup.
  virtual void SetInnerRML(const String& rml);
  void GetInnerRML(String& out) const;
  String GetInnerRML() const { String s; GetInnerRML(s); return s; }

  // Attributes.
  void SetAttribute(const String& name, const String& value) { SetAttributeVariant(name, Variant(value)); }
  void SetAttribute(const String& name, const char* value) { SetAttributeVariant(name, Variant(String(value))); }
  void SetAttribute(const String& name, bool value) { SetAttributeVariant(name, Variant(value)); }
  void SetAttribute(const String& name, int value) { SetAttributeVariant(name, Variant(value)); }
  void SetAttribute(const String& name, float value) { SetAttributeVariant(name, Variant(value)); }
  void SetAttributes(const ElementAttributes& attrs);
  void RemoveAttribute(const String& name);
  bool HasAttribute(const String& name) const { return attributes_.count(name) != 0; }
  Variant* GetAttribute(const String& name);
  const Variant* GetAttribute(const String& name) const;
  template <typename T> T GetAttribute(const String& name, const T& def) const {
    const Variant* v = GetAttribute(name);
    return v ? v->Get<T>(def) : def;
  }
  const ElementAttributes& GetAttributes() const { return attributes_; }

  // Classes and pseudo-classes.
  void SetClass(const String& name, bool activate);
  bool IsClassSet(const String& name) const;
  void SetClassNames(const String& names);
  String GetClassNames() const;
  void SetPseudoClass(const String& name, bool activate);
  bool IsPseudoClassSet(const String& name) const;

  // Inline style. Stored as given; an equal value changes nothing.
  bool SetProperty(PropertyId id, const Property& property);
  bool SetProperty(const String& name, const String& value);
  void RemoveProperty(PropertyId id);
  void RemoveProperty(const String& name);
  const Property* GetLocalProperty(PropertyId id) const;
  // Winning declaration (inline or from the sheets), null when none.
  const Property* GetProperty(PropertyId id);
  const Style::ComputedValues& GetComputedValues() const { return computed_; }

  // Events.
  void AddEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
  void AddEventListener(EventId id, EventListener* listener, bool in_capture_phase = false);
  void RemoveEventListener(const String& event, EventListener* listener, bool in_capture_phase = false);
  bool DispatchEvent(const String& type, const Dictionary& parameters, bool interruptible = true);
  bool DispatchEvent(EventId id, const Dictionary& parameters);

  // Focus, visibility, interaction.
  bool Focus(bool focus_visible = false);
  void Blur();
  void Click();
  bool IsVisible(bool include_ancestors = false) const;
  float GetZIndex() const { return float(computed_.z_index_); }

  // Scrolling.
  void ScrollIntoView(const ScrollIntoViewOptions& options);
  void ScrollIntoView(bool align_with_top = true);
  float GetScrollLeft();
  float GetScrollTop();
  void SetScrollLeft(float v);
  void SetScrollTop(float v);
  float GetScrollWidth();
  float GetScrollHeight();

  // Geometry in pixels (brings layout up to date first).
  float GetAbsoluteLeft();
  float GetAbsoluteTop();
  Vector2f GetAbsoluteOffset(BoxArea area = BoxArea::Content);
  Vector2f GetRelativeOffset(BoxArea area = BoxArea::Content);
  float GetOffsetLeft();
  float GetOffsetTop();
  float GetOffsetWidth();
  float GetOffsetHeight();
  Element* GetOffsetParent();
  float GetClientLeft();
  float GetClientTop();
  float GetClientWidth();
  float GetClientHeight();
  const Box& GetBox();
  // The element's transform in pixel space (ancestors included); identity when none.
  const Matrix4f& GetFullTransform() { UpdateLayout(); return full_transform_; }
  bool HasTransform() const { return has_full_transform_; }

  float ResolveLength(const Style::LengthPercentageAuto& l, float base) const;
  float GetDensityIndependentPixelRatio() const;

 protected:
  // Called with the attributes that changed; overrides call this first.
  virtual void OnAttributeChange(const ElementAttributes& changed);
  // Replaced elements (img, svg, input) report their natural size; false: not replaced.
  virtual bool GetIntrinsicDimensions(Vector2f& dimensions, float& ratio);
  // Runs after all listeners of an event that reached this element as target.
  virtual void ProcessDefaultAction(Event& event);
  virtual void OnUpdate() {}
  virtual void OnRender() {}
  virtual void OnLayout() {}
  virtual void OnResize() {}
  virtual void OnChildAdd(Element*) {}
  virtual void OnChildRemove(Element*) {}
  virtual void OnDpRatioChange() {}
  // Draws the own content (text, image, control) after background and border.
  virtual void RenderContent(RenderEngine& engine);

  void DirtyLayout();
  void DirtyStyle(bool subtree = false);
  void UpdateLayout();

 private:
  friend class Context;
  friend class ElementDocument;
  friend class ElementText;
  friend struct LayoutEngine;
  friend struct StyleEngine;
  friend struct RenderEngine;
  friend struct EventDispatcher;
  friend struct ElementDeleter;
  friend class Factory;
  friend class ElementFormControlInput;
  friend class ElementFormControlSelect;
  friend class ElementImage;
  friend class ElementSvg;

  void SetAttributeVariant(const String& name, Variant value);
  void DirtyChildStyleUpToDocument();
  void SetOwnerDocumentRecursive(ElementDocument* doc);
  void DetachListeners();
  Element* FindById(const String& id);
  Vector2f AbsoluteBorderOrigin();

  String tag_;
  String id_;
  Vector<String> classes_;
  std::set<String> pseudo_;
  ElementAttributes attributes_;
  std::map<PropertyId, Property> inline_;
  Style::ComputedValues computed_;

  Element* parent_ = nullptr;
  Vector<ElementPtr> children_;  // DOM children first, then non-DOM
  int num_dom_children_ = 0;
  ElementDocument* owner_document_ = nullptr;
  std::weak_ptr<bool> owner_alive_;
  ElementInstancer* instancer_ = nullptr;
  SharedPtr<bool> alive_ = MakeShared<bool>(true);

  struct Listener { EventId id; EventListener* listener; bool capture; };
  Vector<Listener> listeners_;

  bool style_dirty_ = true;
  bool child_style_dirty_ = true;
  const Property* decl_cache_[size_t(PropertyId::NumDefinedIds)]{};

 protected:
  // Layout results; offset is the border-box top-left relative to the parent's
  // border box before the parent's scroll.
  Box box_;
  Vector2f offset_;
  Vector2f scroll_{0, 0};
  // Where the box was last scrolled to. A layout clamps scroll_ from it: the
  // passes that measure a box at its content height have no room to scroll
  // and must not lose the position for the pass that places it.
  Vector2f scroll_wanted_{0, 0};
  Vector2f scroll_size_{0, 0};  // overflow extent of the padding box content
  float vscroll_width_ = 0, hscroll_height_ = 0;
  bool scrolls_with_parent_ = true;  // false for scrollbars and open list boxes
  bool laid_out_ = false;
  bool in_inline_run_ = false;
  Vector<TextLine> lines_;  // text nodes
  Matrix4f full_transform_;
  bool has_full_transform_ = false;
  int paint_layer_ = 0;  // -1 hidden part, 0 in flow, 1 positioned, 2 top (open select boxes)
  Vector2f relative_shift_;
  bool top_layer_ = false;  // drawn above the document, unclipped (open list boxes)
};

// A run of text; made by the markup parser.
class ElementText : public Element {
 public:
  ElementText() : Element("#text") {}
  const String& GetText() const { return text_; }
  void SetText(const String& text);

 protected:
  void RenderContent(RenderEngine& engine) override;

 private:
  friend struct LayoutEngine;
  String text_;
  // Words and spaces measured for one font and style; rebuilt when either changes.
  struct Piece {
    String text;
    float width;
    unsigned char kind;  // 0 word, 1 space, 2 forced break
  };
  Vector<Piece> pieces_;
  const void* cache_font_ = nullptr;
  float cache_spacing_ = -1;
  int cache_mode_ = -1;
  bool cache_leading_space_ = false;
};

class ElementInstancer {
 public:
  virtual ~ElementInstancer() = default;
  virtual ElementPtr InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes) = 0;
  virtual void ReleaseElement(Element* element) = 0;
};

template <typename T> class ElementInstancerGeneric : public ElementInstancer {
 public:
  ElementPtr InstanceElement(Element*, const String& tag, const XMLAttributes&) override { return ElementPtr(new T(tag)); }
  void ReleaseElement(Element* element) override { delete element; }
};

class Factory {
 public:
  // Not owned; the tag is matched case-sensitively.
  static void RegisterElementInstancer(const String& name, ElementInstancer* instancer);
  static ElementInstancer* GetElementInstancer(const String& tag);
  static ElementPtr InstanceElement(Element* parent, const String& tag, const XMLAttributes& attributes);
};

}  // namespace Rml
