/*
 * Implements the element tree: child ownership, attributes, classes, inline properties, listeners,
 * focus, geometry and scrolling. Attribute changes pass through OnAttributeChange, which derives
 * the id, the class list and the inline properties from them. Tree and style changes take the
 * owner document's lock and set dirty flags, and the geometry getters call UpdateLayout first, so
 * the document resolves pending changes before a value is read. The link to that document is a raw
 * pointer guarded by a shared alive flag, so go through GetOwnerDocument before using it.
 */
#include <algorithm>

#include "RmlUi/Core.h"
#include "core_state.h"
#include "event_dispatcher.h"
#include "property_spec.h"

namespace Rml {
namespace {
// Holds the owner document's mutex for the length of a scope; an element without a living document
// locks nothing. The mutex has to be recursive because locked methods call each other, as
// OnAttributeChange does with SetPseudoClass.
struct DocLock {
  std::unique_lock<std::recursive_mutex> lock;
  explicit DocLock(const Element* e) {
    if (ElementDocument* d = e->GetOwnerDocument()) lock = std::unique_lock<std::recursive_mutex>(d->GetDocumentMutex());
  }
};
}  // namespace

void ElementDeleter::operator()(Element* e) const {
  if (!e) return;
  // When the dispatcher accepts the element, it must not be freed here.
  if (EventDispatcher::Defer(e)) return;
  // An element that came from an instancer goes back to it rather than to plain delete.
  if (e->instancer_) e->instancer_->ReleaseElement(e);
  else delete e;
}

Element::Element(const String& tag) : tag_(tag) {
  NotifyPlugins(Plugin::EVT_ELEMENT, [&](Plugin* p) { p->OnElementCreate(this); });
}

Element::~Element() {
  *alive_ = false;
  // Children first, so their listeners hear of it while the parent still exists.
  while (!children_.empty()) {
    ElementPtr c = std::move(children_.back());
    children_.pop_back();
    c->parent_ = nullptr;
  }
  if (Context* ctx = GetContext()) ctx->OnElementDetach(this);
  DetachListeners();
  NotifyPlugins(Plugin::EVT_ELEMENT, [&](Plugin* p) { p->OnElementDestroy(this); });
}

void Element::DetachListeners() {
  Vector<Listener> ls;
  // The list is swapped out first, so an OnDetach that adds or removes listeners cannot disturb
  // this loop. The listeners themselves are not deleted.
  ls.swap(listeners_);
  for (auto& l : ls) l.listener->OnDetach(this);
}

ElementDocument* Element::GetOwnerDocument() const {
  // A detached element may outlive its document (held until process exit).
  auto alive = owner_alive_.lock();
  return alive && *alive ? owner_document_ : nullptr;
}
Context* Element::GetContext() const {
  ElementDocument* d = GetOwnerDocument();
  return d ? d->context_ : nullptr;
}

// Going through the attribute keeps id_ and the attribute map in step, since OnAttributeChange
// sets id_.
void Element::SetId(const String& id) { SetAttribute("id", id); }

void Element::SetOwnerDocumentRecursive(ElementDocument* doc) {
  // A document met on the way down stays the owner of itself and its own subtree.
  if (auto* self = dynamic_cast<ElementDocument*>(this)) doc = self;
  owner_document_ = doc;
  owner_alive_ = doc ? std::weak_ptr<bool>(doc->alive_) : std::weak_ptr<bool>();
  style_dirty_ = child_style_dirty_ = true;
  for (auto& c : children_) c->SetOwnerDocumentRecursive(doc);
}

Element* Element::AppendChild(ElementPtr element, bool dom_element) {
  DocLock lock(this);
  if (!element) return nullptr;
  // Taken before the move, which leaves the smart pointer null.
  Element* e = element.get();
  e->parent_ = this;
  if (dom_element) {
    // DOM children fill the first num_dom_children_ slots and the others follow. With two DOM
    // children and one other, a new DOM child goes to index 2 and the other moves to 3.
    children_.insert(children_.begin() + num_dom_children_, std::move(element));
    ++num_dom_children_;
  } else {
    children_.push_back(std::move(element));
  }
  e->SetOwnerDocumentRecursive(GetOwnerDocument());
  DirtyStyle();
  DirtyChildStyleUpToDocument();
  DirtyLayout();
  OnChildAdd(e);
  return e;
}

Element* Element::InsertBefore(ElementPtr element, Element* adjacent) {
  DocLock lock(this);
  // The search covers DOM children alone. An adjacent element that is null or not among them makes
  // this an append.
  auto it = std::find_if(children_.begin(), children_.begin() + num_dom_children_, [&](const ElementPtr& c) { return c.get() == adjacent; });
  if (it == children_.begin() + num_dom_children_) return AppendChild(std::move(element));
  Element* e = element.get();
  e->parent_ = this;
  children_.insert(it, std::move(element));
  ++num_dom_children_;
  e->SetOwnerDocumentRecursive(GetOwnerDocument());
  DirtyChildStyleUpToDocument();
  DirtyLayout();
  OnChildAdd(e);
  return e;
}

ElementPtr Element::RemoveChild(Element* element) {
  DocLock lock(this);
  for (size_t i = 0; i < children_.size(); ++i) {
    if (children_[i].get() != element) continue;
    if (Context* ctx = GetContext()) {
      // Focus, hover and drag must not point into a detached subtree.
      ctx->OnElementDetach(element);
    }
    // Called while the element is still in the list and has its parent and document.
    OnChildRemove(element);
    ElementPtr out = std::move(children_[i]);
    children_.erase(children_.begin() + long(i));
    // The index shows which group the child was in: with two DOM children, removing index 2 leaves
    // the count alone.
    if (int(i) < num_dom_children_) --num_dom_children_;
    out->parent_ = nullptr;
    // Without an owner the detached subtree finds no context. The caller now owns it, and dropping
    // the returned pointer destroys it.
    out->SetOwnerDocumentRecursive(nullptr);
    DirtyLayout();
    return out;
  }
  return nullptr;
}

int Element::GetNumChildren(bool include_non_dom) const { return include_non_dom ? int(children_.size()) : num_dom_children_; }
// The index runs over non-DOM children too, after the DOM ones; out of range gives null.
Element* Element::GetChild(int index) const { return index >= 0 && size_t(index) < children_.size() ? children_[size_t(index)].get() : nullptr; }

Element* Element::FindById(const String& id) {
  // The element itself is tested before its DOM descendants, depth first, so with duplicate ids
  // the first in tree order is returned.
  if (id_ == id) return this;
  for (int i = 0; i < num_dom_children_; ++i)
    if (Element* e = children_[size_t(i)]->FindById(id)) return e;
  return nullptr;
}
Element* Element::GetElementById(const String& id) {
  if (id.empty()) return nullptr;
  // Searches the whole document from wherever it is called; a detached element searches its own
  // subtree.
  Element* root = GetOwnerDocument() ? GetOwnerDocument() : this;
  return root->FindById(id);
}
// Appends matching DOM descendants in tree order. The element itself is not tested and out is not
// cleared.
void Element::GetElementsByTagName(Vector<Element*>& out, const String& tag) {
  for (int i = 0; i < num_dom_children_; ++i) {
    Element* c = children_[size_t(i)].get();
    if (c->tag_ == tag) out.push_back(c);
    c->GetElementsByTagName(out, tag);
  }
}
bool Element::Contains(const Element* e) const {
  // An element contains itself, and null is contained nowhere.
  for (; e; e = e->parent_)
    if (e == this) return true;
  return false;
}

// Attributes.
void Element::SetAttributeVariant(const String& name, Variant value) {
  {
    DocLock lock(this);
    auto it = attributes_.find(name);
    // Setting an equal value ends here, without a notification or a restyle.
    if (it != attributes_.end() && it->second == value) return;
    attributes_[name] = value;
  }
  ElementAttributes changed{{name, value}};
  OnAttributeChange(changed);
}
void Element::SetAttributes(const ElementAttributes& attrs) {
  if (attrs.empty()) return;
  {
    DocLock lock(this);
    // Unlike the single setter this does not compare values, so setting equal ones still restyles.
    for (auto& [k, v] : attrs) attributes_[k] = v;
  }
  OnAttributeChange(attrs);
}
void Element::RemoveAttribute(const String& name) {
  {
    DocLock lock(this);
    if (!attributes_.erase(name)) return;
  }
  // A removed attribute is reported with an empty value, which makes OnAttributeChange fall back
  // to an empty id, class list or style.
  ElementAttributes changed{{name, Variant()}};
  OnAttributeChange(changed);
}
Variant* Element::GetAttribute(const String& name) {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? nullptr : &it->second;
}
const Variant* Element::GetAttribute(const String& name) const {
  auto it = attributes_.find(name);
  return it == attributes_.end() ? nullptr : &it->second;
}

void Element::OnAttributeChange(const ElementAttributes& changed) {
  DocLock lock(this);
  bool restyle = false;
  for (auto& [name, value] : changed) {
    restyle = true;  // attribute selectors may change
    if (name == "id") {
      id_ = value.Get<String>("");
    } else if (name == "class") {
      classes_.clear();
      StringList names;
      StringUtilities::ExpandString(names, value.Get<String>(""), ' ');
      classes_ = names;
    } else if (name == "style") {
      // The attribute replaces the whole inline style, including properties set through
      // SetProperty.
      inline_.clear();
      StringList decls;
      StringUtilities::ExpandString(decls, value.Get<String>(""), ';');
      for (const String& d : decls) {
        // The first colon splits name from value, so later colons stay in the value. A piece
        // without one is skipped silently.
        size_t colon = d.find(':');
        if (colon == String::npos) continue;
        std::vector<std::pair<PropertyId, Property>> out;
        if (StyleSheetSpecification::ParsePropertyDeclaration(out, d.substr(0, colon), d.substr(colon + 1)))
          for (auto& [id, p] : out) inline_[id] = p;
        else
          Log::Message(Log::LT_WARNING, "inline style '%s' skipped on <%s>", d.c_str(), tag_.c_str());
      }
    } else if (name == "disabled") {
      // Presence counts, not the value, so disabled="false" also disables. On removal the
      // attribute is already gone from the map.
      SetPseudoClass("disabled", HasAttribute("disabled"));
    }
  }
  if (restyle) DirtyStyle(true);
}

// Classes and pseudo-classes.
void Element::SetClass(const String& name, bool activate) {
  DocLock lock(this);
  auto it = std::find(classes_.begin(), classes_.end(), name);
  // Nothing to do when the class is already in the wanted state. Past this point, the iterator is
  // valid whenever the class is to be erased.
  if (activate == (it != classes_.end())) return;
  if (activate) classes_.push_back(name);
  else classes_.erase(it);
  String joined = GetClassNames();
  // Written straight to the map, so that OnAttributeChange does not parse the list it was just
  // built from.
  attributes_["class"] = Variant(joined);
  DirtyStyle(true);
}
bool Element::IsClassSet(const String& name) const { return std::find(classes_.begin(), classes_.end(), name) != classes_.end(); }
void Element::SetClassNames(const String& names) { SetAttribute("class", names); }
String Element::GetClassNames() const {
  String s;
  for (auto& c : classes_) s += (s.empty() ? "" : " ") + c;
  return s;
}
void Element::SetPseudoClass(const String& name, bool activate) {
  DocLock lock(this);
  // Insert and erase report whether the set really changed, and only then is the subtree restyled.
  if (activate ? !pseudo_.insert(name).second : !pseudo_.erase(name)) return;
  DirtyStyle(true);
}
bool Element::IsPseudoClassSet(const String& name) const { return pseudo_.count(name) != 0; }

// Inline style.
bool Element::SetProperty(PropertyId id, const Property& property) {
  DocLock lock(this);
  if (id == PropertyId::Invalid || size_t(id) >= size_t(PropertyId::NumDefinedIds)) return false;
  auto it = inline_.find(id);
  if (it != inline_.end() && it->second == property) return true;  // unchanged: no restyle, no relayout
  inline_[id] = property;
  // Descendants need new styles only if the property is inherited.
  DirtyStyle(IsInherited(id));
  return true;
}
bool Element::SetProperty(const String& name, const String& value) {
  std::vector<std::pair<PropertyId, Property>> out;
  if (!StyleSheetSpecification::ParsePropertyDeclaration(out, name, value)) return false;
  // One declaration can expand to several properties. If parsing fails, none is set.
  for (auto& [id, p] : out) SetProperty(id, p);
  return true;
}
void Element::RemoveProperty(PropertyId id) {
  DocLock lock(this);
  // The range is checked before IsInherited is asked, and removing a property that was not set
  // dirties nothing.
  if (inline_.erase(id)) DirtyStyle(id != PropertyId::Invalid && size_t(id) < size_t(PropertyId::NumDefinedIds) && IsInherited(id));
}
void Element::RemoveProperty(const String& name) {
  std::vector<std::pair<PropertyId, Property>> out;
  PropertyId id = StyleSheetSpecification::GetPropertyId(name);
  if (id != PropertyId::Invalid) RemoveProperty(id);
}
const Property* Element::GetLocalProperty(PropertyId id) const {
  auto it = inline_.find(id);
  return it == inline_.end() ? nullptr : &it->second;
}
const Property* Element::GetProperty(PropertyId id) {
  // The id indexes decl_cache_ below, so it has to be in range.
  if (id == PropertyId::Invalid || size_t(id) >= size_t(PropertyId::NumDefinedIds)) return nullptr;
  UpdateLayout();
  return decl_cache_[size_t(id)];
}

void Element::DirtyStyle(bool subtree) {
  style_dirty_ = true;
  if (subtree) {
    for (auto& c : children_) c->DirtyStyle(true);
  }
  DirtyChildStyleUpToDocument();
}

// The walk ends at the document: above it lies the context's root, which all
// documents share and which threads changing different documents would
// otherwise write at once. Style updates start from each document.
void Element::DirtyChildStyleUpToDocument() {
  for (Element* p = this; p; p = p->parent_) {
    p->child_style_dirty_ = true;
    if (p->owner_document_ == p) break;
  }
}
void Element::DirtyLayout() {
  // Without a living document there is nothing to mark; attaching the element marks the new
  // document's layout.
  if (GetOwnerDocument()) GetOwnerDocument()->layout_dirty_ = true;
}
void Element::UpdateLayout() {
  if (GetOwnerDocument()) GetOwnerDocument()->UpdateDocument();
}

// Events.
void Element::AddEventListener(const String& event, EventListener* listener, bool capture) { AddEventListener(GetEventId(event), listener, capture); }
void Element::AddEventListener(EventId id, EventListener* listener, bool capture) {
  if (!listener) return;
  for (auto& l : listeners_)
    if (l.id == id && l.listener == listener && l.capture == capture) return;
  listeners_.push_back({id, listener, capture});
  listener->OnAttach(this);
}
void Element::RemoveEventListener(const String& event, EventListener* listener, bool capture) {
  EventId id = GetEventId(event);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
    if (it->id == id && it->listener == listener && it->capture == capture) {
      // Erased before OnDetach, so the list no longer refers to the listener if that call deletes
      // it. The return matters because the erase invalidates the iterator.
      listeners_.erase(it);
      listener->OnDetach(this);
      return;
    }
}
bool Element::DispatchEvent(const String& type, const Dictionary& parameters, bool interruptible) {
  EventId id = GetEventId(type);
  return EventDispatcher::Dispatch(this, id, type, parameters, interruptible, EventDispatcher::Bubbles(id));
}
bool Element::DispatchEvent(EventId id, const Dictionary& parameters) {
  return EventDispatcher::Dispatch(this, id, GetEventType(id), parameters, true, EventDispatcher::Bubbles(id));
}

void Element::ProcessDefaultAction(Event&) {}
bool Element::GetIntrinsicDimensions(Vector2f&, float&) { return false; }

bool Element::Focus(bool focus_visible) {
  Context* ctx = GetContext();
  if (!ctx) return false;
  UpdateLayout();  // brings the computed focus property up to date
  if (computed_.focus_ == Style::Focus::None) return false;
  // The disabled attribute blocks focus for these three tags alone.
  if (HasAttribute("disabled") && (tag_ == "input" || tag_ == "select" || tag_ == "textarea")) return false;
  ctx->SetFocus(this, focus_visible);
  return true;
}
void Element::Blur() {
  Context* ctx = GetContext();
  // Acts only if the focus lies in this subtree. It passes to the owner document, or to nothing
  // when the document itself is blurred.
  if (ctx && ctx->focus_ && Contains(ctx->focus_)) ctx->SetFocus(GetOwnerDocument() && GetOwnerDocument() != this ? GetOwnerDocument() : nullptr, false);
}
void Element::Click() { DispatchEvent(EventId::Click, Dictionary{}); }

bool Element::IsVisible(bool include_ancestors) const {
  // Reads the computed styles as they stand, without an update first. A document that is not shown
  // hides its contents, but only while it has a context.
  for (const Element* e = this; e; e = include_ancestors ? e->parent_ : nullptr) {
    if (e->computed_.display_ == Style::Display::None || e->computed_.visibility_ == Style::Visibility::Hidden) return false;
    if (auto* d = dynamic_cast<const ElementDocument*>(e); d && !d->IsShown() && d->context_) return false;
    if (!include_ancestors) break;
  }
  return true;
}

float Element::GetDensityIndependentPixelRatio() const {
  Context* ctx = GetContext();
  return ctx ? ctx->GetDensityIndependentPixelRatio() : 1.f;
}

float Element::ResolveLength(const Style::LengthPercentageAuto& l, float base) const {
  switch (l.type) {
    case Style::LengthPercentageAuto::Length: return l.value;
    // A percentage is taken of base, so 25 of 200 gives 50. Auto resolves to 0, and a caller that
    // treats it differently must test for it.
    case Style::LengthPercentageAuto::Percentage: return base * l.value / 100.f;
    default: return 0;
  }
}

// Geometry.
Vector2f Element::AbsoluteBorderOrigin() {
  // Sums offsets up to the root, taking off an ancestor's scroll where the child scrolls with it.
  // An offset of (10, 20) in a parent at (100, 50) scrolled by (0, 30) gives (110, 40). It runs no
  // layout, so callers update first.
  Vector2f p = offset_;
  const Element* child = this;
  for (Element* a = parent_; a; child = a, a = a->parent_) {
    if (child->scrolls_with_parent_) p -= a->scroll_;
    p += a->offset_;
  }
  return p;
}
float Element::GetAbsoluteLeft() { UpdateLayout(); return AbsoluteBorderOrigin().x; }
float Element::GetAbsoluteTop() { UpdateLayout(); return AbsoluteBorderOrigin().y; }
Vector2f Element::GetAbsoluteOffset(BoxArea area) { UpdateLayout(); return AbsoluteBorderOrigin() + box_.GetPosition(area); }
Vector2f Element::GetRelativeOffset(BoxArea area) { UpdateLayout(); return offset_ + box_.GetPosition(area); }
Element* Element::GetOffsetParent() {
  // Finds the nearest positioned ancestor or document, and falls back to the direct parent.
  for (Element* p = parent_; p; p = p->parent_)
    if (p->computed_.position_ != Style::Position::Static || dynamic_cast<ElementDocument*>(p)) return p;
  return parent_;
}
float Element::GetOffsetLeft() {
  UpdateLayout();
  float x = offset_.x;
  Element* op = GetOffsetParent();
  // Adds the offsets of the ancestors below the offset parent and ignores scrolling: 5 inside a
  // static parent at 10 gives 15.
  for (Element* p = parent_; p && p != op; p = p->parent_) x += p->offset_.x;
  return x;
}
float Element::GetOffsetTop() {
  UpdateLayout();
  float y = offset_.y;
  Element* op = GetOffsetParent();
  for (Element* p = parent_; p && p != op; p = p->parent_) y += p->offset_.y;
  return y;
}
float Element::GetOffsetWidth() { UpdateLayout(); return box_.GetSize(BoxArea::Border).x; }
float Element::GetOffsetHeight() { UpdateLayout(); return box_.GetSize(BoxArea::Border).y; }
float Element::GetClientLeft() { UpdateLayout(); return box_.GetEdge(BoxArea::Border, BoxEdge::Left); }
float Element::GetClientTop() { UpdateLayout(); return box_.GetEdge(BoxArea::Border, BoxEdge::Top); }
// The padding box less the vertical scrollbar, which takes its width from the content's space.
float Element::GetClientWidth() { UpdateLayout(); return box_.GetSize(BoxArea::Padding).x - vscroll_width_; }
float Element::GetClientHeight() { UpdateLayout(); return box_.GetSize(BoxArea::Padding).y - hscroll_height_; }
const Box& Element::GetBox() { UpdateLayout(); return box_; }

float Element::GetScrollLeft() { UpdateLayout(); return scroll_.x; }
float Element::GetScrollTop() { UpdateLayout(); return scroll_.y; }
// Content smaller than the view still reports the view's size.
float Element::GetScrollWidth() { UpdateLayout(); return std::max(scroll_size_.x, GetClientWidth()); }
float Element::GetScrollHeight() { UpdateLayout(); return std::max(scroll_size_.y, GetClientHeight()); }
void Element::SetScrollLeft(float v) {
  UpdateLayout();
  // Content 500 wide in a padding box of 200 with a 10 wide scrollbar can scroll by 310. The outer
  // max keeps the range valid for clamp when the content fits.
  float max = std::max(0.f, scroll_size_.x - (box_.GetSize(BoxArea::Padding).x - vscroll_width_));
  scroll_.x = std::clamp(v, 0.f, max);
  scroll_wanted_.x = scroll_.x;
}
void Element::SetScrollTop(float v) {
  UpdateLayout();
  float max = std::max(0.f, scroll_size_.y - (box_.GetSize(BoxArea::Padding).y - hscroll_height_));
  float nv = std::clamp(v, 0.f, max);
  // The wanted position is stored even when the actual one does not change.
  scroll_wanted_.y = nv;
  if (nv != scroll_.y) {
    scroll_.y = nv;
    if (GetOwnerDocument()) GetOwnerDocument()->layout_dirty_ = true;  // scrollbar position
  }
}

void Element::ScrollIntoView(bool align_with_top) {
  // The argument governs the vertical axis; horizontally the view moves only as far as it must.
  ScrollIntoView(ScrollIntoViewOptions(align_with_top ? ScrollAlignment::Start : ScrollAlignment::End, ScrollAlignment::Nearest));
}
void Element::ScrollIntoView(const ScrollIntoViewOptions& options) {
  UpdateLayout();
  // Smooth scrolling is applied at once: callers only rely on the end position.
  for (Element* a = parent_; a; a = a->parent_) {
    bool sy = a->computed_.overflow_y_ != Style::Overflow::Visible, sx = a->computed_.overflow_x_ != Style::Overflow::Visible;
    if (!sx && !sy) continue;
    // Measured anew for each scrolling ancestor, because scrolling an inner one has moved the
    // element.
    Vector2f me = AbsoluteBorderOrigin(), size = box_.GetSize(BoxArea::Border);
    Vector2f view = a->AbsoluteBorderOrigin() + a->box_.GetPosition(BoxArea::Padding);
    float vw = a->box_.GetSize(BoxArea::Padding).x - a->vscroll_width_, vh = a->box_.GetSize(BoxArea::Padding).y - a->hscroll_height_;
    auto delta = [](ScrollAlignment al, float pos, float len, float vpos, float vlen) {
      switch (al) {
        case ScrollAlignment::Start: return pos - vpos;
        case ScrollAlignment::End: return pos + len - (vpos + vlen);
        case ScrollAlignment::Center: return pos + len / 2 - (vpos + vlen / 2);
        default:
          if (pos < vpos) return pos - vpos;
          // For a view from 0 to 100, an element at 120 with length 30 needs 50 to bring its end
          // in. With length 150 the smaller value, 120, shows its start instead of its end.
          if (pos + len > vpos + vlen) return std::min(pos - vpos, pos + len - (vpos + vlen));
          return 0.f;
      }
    };
    // The setters clamp the result, so a delta past the end of the content stops at the limit.
    if (sy) a->SetScrollTop(a->scroll_.y + delta(options.vertical, me.y, size.y, view.y, vh));
    if (sx) a->SetScrollLeft(a->scroll_.x + delta(options.horizontal, me.x, size.x, view.x, vw));
  }
}

void ElementText::SetText(const String& text) {
  DocLock lock(this);
  if (text == text_) return;
  text_ = text;
  // Drops the font cached for the old text. The layout is marked too, since new text can take up a
  // different size.
  cache_font_ = nullptr;
  DirtyLayout();
}

}  // namespace Rml
