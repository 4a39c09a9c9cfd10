/*
 * Turns the host's mouse, wheel, key and text input into events on elements, and updates and draws
 * the documents of one context. Mouse input goes through UpdateHover, whose hit test picks hover_
 * as the target, while key and text input goes to GetFocusElement. The raw pointers focus_,
 * hover_, active_, drag_ and last_click_ are shared by these paths, and OnElementDetach clears
 * those that point into a removed subtree. Listeners may unload documents or destroy elements
 * during a dispatch, so longer walks use a copy of the document list and check alive_ flags.
 */
#include <algorithm>
#include <cmath>

#include "RmlUi/Core.h"
#include "controls.h"
#include "core_state.h"
#include "event_dispatcher.h"
#include "render_engine.h"

namespace Rml {

namespace {
Dictionary MouseParams(Vector2i m, int button = -1) {
  // Coordinates are stored as floats, while the button is an int and is left out when negative, so
  // a plain move carries no "button" key.
  Dictionary d{{"mouse_x", Variant(float(m.x))}, {"mouse_y", Variant(float(m.y))}};
  if (button >= 0) d["button"] = Variant(button);
  return d;
}
void AddModifiers(Dictionary& d, int mods) {
  // Modifiers are stored as the ints 0 and 1, so a listener finds type INT here, not BOOL.
  d["ctrl_key"] = Variant(int((mods & Input::KM_CTRL) != 0));
  d["shift_key"] = Variant(int((mods & Input::KM_SHIFT) != 0));
  d["alt_key"] = Variant(int((mods & Input::KM_ALT) != 0));
  d["meta_key"] = Variant(int((mods & Input::KM_META) != 0));
}
}  // namespace

Context::Context(const String& name, RenderInterface* ri) : name_(name), render_interface_(ri), root_(new Element("#root")) {
  root_->computed_.display_ = Style::Display::Block;
  // The root gets its line height directly from its font size: a size of 10 gives 12.
  root_->computed_.line_height_ = root_->computed_.font_size_ * 1.2f;
}

Context::~Context() {
  // Must come first: unloading still needs root_ to detach each document and the focus and hover
  // pointers to move away from it.
  UnloadAllDocuments();
  focus_ = hover_ = active_ = drag_ = last_click_ = nullptr;
  root_.reset();
}

// The root element owns the document through its ElementPtr, while documents_ keeps a raw pointer
// beside it. Both change under one lock so the two stay in step. An empty tag becomes "body".
ElementDocument* Context::CreateDocument(const String& tag) {
  auto* doc = new ElementDocument(tag.empty() ? "body" : tag);
  doc->context_ = this;
  ElementPtr ptr(doc);
  {
    std::lock_guard lock(mutex_);
    root_->AppendChild(std::move(ptr));
    doc->SetOwnerDocumentRecursive(doc);
    documents_.push_back(doc);
  }
  // Plugins are told after the lock is released, so they can call back into the context without it
  // being held around them.
  NotifyPlugins(Plugin::EVT_DOCUMENT, [&](Plugin* p) { p->OnDocumentOpen(this, ""); });
  NotifyPlugins(Plugin::EVT_DOCUMENT, [&](Plugin* p) { p->OnDocumentLoad(doc); });
  return doc;
}

// Hands out a copy, so a caller can loop over it while listeners open or unload documents.
Vector<ElementDocument*> Context::Documents() {
  std::lock_guard lock(mutex_);
  return documents_;
}

// The pointer is compared and not dereferenced, which lets Update and UnloadDocument ask about a
// document that may already be gone.
bool Context::HasDocument(ElementDocument* doc) {
  std::lock_guard lock(mutex_);
  return std::find(documents_.begin(), documents_.end(), doc) != documents_.end();
}

int Context::GetNumDocuments() {
  std::lock_guard lock(mutex_);
  return int(documents_.size());
}

void Context::UnloadDocument(ElementDocument* doc) {
  if (!HasDocument(doc)) return;
  // Cleared before DocumentHidden, which looks for another shown document to take the focus and
  // repeats the hit test. Both would otherwise still find this one.
  doc->shown_ = false;
  DocumentHidden(doc);
  NotifyPlugins(Plugin::EVT_DOCUMENT, [&](Plugin* p) { p->OnDocumentUnload(doc); });
  // Declared outside the locked block so that the document is destroyed after mutex_ is released,
  // not while it is held.
  ElementPtr owned;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(documents_.begin(), documents_.end(), doc);
    if (it == documents_.end()) return;  // a listener unloaded it already
    documents_.erase(it);
    owned = root_->RemoveChild(doc);
  }
  // The detached document keeps its context pointer until it is gone.
  owned.reset();
}

void Context::UnloadAllDocuments() {
  // The list is fetched again after each unload, because a listener may have closed further
  // documents or opened new ones. Both cases are covered, as the loop ends once the list is empty.
  for (Vector<ElementDocument*> docs = Documents(); !docs.empty(); docs = Documents()) UnloadDocument(docs.back());
}

ElementDocument* Context::GetDocument(int index) {
  std::lock_guard lock(mutex_);
  return index >= 0 && size_t(index) < documents_.size() ? documents_[size_t(index)] : nullptr;
}
ElementDocument* Context::GetDocument(const String& id) {
  // Goes in opening order, so with duplicate ids the oldest document wins.
  for (auto* d : Documents())
    if (d->GetId() == id) return d;
  return nullptr;
}

void Context::SetDimensions(Vector2i d) {
  // Setting the same size again returns here and leaves the layouts valid.
  if (d == GetDimensions()) return;
  dimensions_ = d;
  for (auto* doc : Documents()) {
    std::lock_guard lock(doc->GetDocumentMutex());
    doc->layout_dirty_ = true;
  }
}
void Context::SetDensityIndependentPixelRatio(float r) {
  // Written as !(r > 0) so that NaN is turned away along with zero and negative ratios.
  if (!(r > 0) || r == dp_ratio_) return;  // every frame: only a change costs anything
  dp_ratio_ = r;
  for (auto* doc : Documents()) {
    std::lock_guard lock(doc->GetDocumentMutex());
    doc->DirtyStyle(true);
    doc->layout_dirty_ = true;
    // A std::function is used because the lambda calls itself by name. A parent is told before its
    // children.
    std::function<void(Element*)> tell = [&](Element* e) {
      e->OnDpRatioChange();
      for (auto& c : e->children_) tell(c.get());
    };
    tell(doc);
  }
}

void Context::UpdateLayoutAll() {
  for (auto* doc : Documents()) doc->UpdateDocument();
}

bool Context::Update() {
  for (auto* doc : Documents()) {
    // A listener of an earlier document may have unloaded this one.
    if (!HasDocument(doc)) continue;
    std::function<void(Element*)> upd = [&](Element* e) {
      e->OnUpdate();
      // Indexes and re-reads the size each time, since OnUpdate may add or remove children and
      // would invalidate an iterator.
      for (size_t i = 0; i < e->children_.size(); ++i) upd(e->children_[i].get());
    };
    {
      // The document's mutex covers the OnUpdate walk and is released before UpdateDocument is
      // called.
      std::lock_guard lock(doc->GetDocumentMutex());
      if (doc->shown_) upd(doc);
    }
    doc->UpdateDocument();
  }
  // Content may have moved beneath a resting pointer, so hover is worked out again without any
  // mouse input.
  if (mouse_in_) UpdateHover();
  Debugger::RefreshOverlay(this);
  return true;
}

bool Context::Render() {
  // The context's own renderer takes precedence over the global one. With neither set, nothing is
  // drawn and the result is false.
  RenderInterface* ri = render_interface_ ? render_interface_ : Core().render;
  if (!ri) return false;
  UpdateLayoutAll();
  RenderEngine engine(*ri, GetDimensions());
  // Drawn in list order, so later documents cover earlier ones. HitTest walks the same list
  // backwards to agree with this.
  for (auto* doc : Documents())
    if (doc->shown_) engine.RenderDocument(doc);
  engine.Finish();
  return true;
}

// Without an explicit focus the topmost shown document receives the input, then the last document
// even if hidden. Null means there are no documents.
Element* Context::GetFocusElement() {
  if (focus_) return focus_;
  std::lock_guard lock(mutex_);
  for (size_t i = documents_.size(); i-- > 0;)
    if (documents_[i]->shown_) return documents_[i];
  return documents_.empty() ? nullptr : documents_.back();
}
Element* Context::GetHoverElement() { return hover_; }

void Context::OnElementDetach(Element* e) {
  auto inside = [&](Element* x) { return x && e->Contains(x); };
  if (inside(focus_)) {
    // Walks from the focused element up to and including e. The class is erased directly from the
    // set and no blur event is sent, as the subtree is on its way out.
    for (Element* x = focus_; x && x != e->parent_; x = x->parent_) x->pseudo_.erase("focus");
    focus_ = nullptr;
  }
  if (inside(hover_)) hover_ = nullptr;
  if (inside(active_)) active_ = nullptr;
  // The started flag is reset together with the pointer.
  if (inside(drag_)) { drag_ = nullptr; drag_started_ = false; }
  if (inside(last_click_)) last_click_ = nullptr;
}

// Compares the ancestor chains of the old and new focus and touches just the difference. Moving
// from A > B > C to A > D makes C and B leave and D enter, while A keeps its class and gets no
// event. A null element clears the focus.
void Context::SetFocus(Element* element, bool focus_visible) {
  if (element == focus_) return;
  Vector<Element*> old_chain, new_chain;
  for (Element* e = focus_; e && e != root_.get(); e = e->parent_) old_chain.push_back(e);
  for (Element* e = element; e && e != root_.get(); e = e->parent_) new_chain.push_back(e);
  // The weak alive_ flags are taken before any event goes out, because a listener may delete
  // elements that are still waiting in these lists.
  Vector<std::pair<Element*, std::weak_ptr<bool>>> leaving, entering;
  for (Element* e : old_chain)
    if (std::find(new_chain.begin(), new_chain.end(), e) == new_chain.end()) leaving.emplace_back(e, e->alive_);
  for (Element* e : new_chain)
    if (std::find(old_chain.begin(), old_chain.end(), e) == old_chain.end()) entering.emplace_back(e, e->alive_);
  Element* old = focus_;
  // Set before classes and events, so a listener asking for the focus already gets the new one.
  focus_ = element;
  for (auto& [e, w] : leaving) {
    e->SetPseudoClass("focus", false);
    e->SetPseudoClass("focus-visible", false);
  }
  for (auto& [e, w] : entering) e->SetPseudoClass("focus", true);
  // Marks the focused element itself, unlike "focus", which its ancestors carry too.
  if (element && focus_visible) element->SetPseudoClass("focus-visible", true);
  (void)old;
  // Chain events: every element leaving or entering the focus chain is a target.
  for (auto& [e, w] : leaving) {
    auto a = w.lock();
    if (a && *a) EventDispatcher::Dispatch(e, EventId::Blur, "blur", {}, false, false);
  }
  for (auto& [e, w] : entering) {
    auto a = w.lock();
    // Comparing with focus_ stops the remaining focus events once a listener has moved the focus
    // elsewhere.
    if (a && *a && focus_ == element) EventDispatcher::Dispatch(e, EventId::Focus, "focus", {}, false, false);
  }
}

// Expects shown_ to be cleared already. Focus passes to the topmost other shown document, or to
// nothing if none is left.
void Context::DocumentHidden(ElementDocument* doc) {
  if (focus_ && doc->Contains(focus_)) {
    ElementDocument* next = nullptr;
    const Vector<ElementDocument*> docs = Documents();
    for (size_t i = docs.size(); i-- > 0;)
      if (docs[i] != doc && docs[i]->shown_) { next = docs[i]; break; }
    SetFocus(next, false);
  }
  if (hover_ && doc->Contains(hover_)) UpdateHover();
}

// The topmost element drawn under the point: the paint order walked from the
// top, each box tested in its own (untransformed) space and inside the
// scissor its ancestors impose.
Element* Context::HitTest(Vector2f p) {
  // Boxes must be current before they are tested, so pending layout is done first.
  UpdateLayoutAll();
  Vector<RenderEngine::PaintItem> items;
  const Vector<ElementDocument*> docs = Documents();
  for (size_t i = docs.size(); i-- > 0;) {
    ElementDocument* d = docs[i];
    if (!d->shown_) continue;
    items.clear();
    RenderEngine::PaintOrder(d, items);
    for (size_t k = items.size(); k-- > 0;) {
      Element* e = items[k].element;
      const auto& cv = e->computed_;
      // Text nodes are passed over, so a point on text lands on an element with a box behind it.
      if (e->tag_ == "#text" || cv.pointer_events_ == Style::PointerEvents::None || cv.visibility_ != Style::Visibility::Visible) continue;
      // The clip is tested with the untouched point, before the transform is undone below.
      if (!items[k].clip.Contains(p)) continue;
      Vector2f local = p;
      if (e->has_full_transform_) {
        Matrix4f inv;
        // A matrix without an inverse, such as a scale to zero, has no area to hit.
        if (!e->full_transform_.Inverse2D(inv)) continue;
        local = inv.Apply(p);
      }
      Vector2f origin = e->AbsoluteBorderOrigin();
      Vector2f size = e->box_.GetSize(BoxArea::Border);
      // The far edges are exclusive: a box at 10 with width 20 takes x from 10 up to but not
      // including 30, so two touching boxes do not both claim the border.
      if (local.x >= origin.x && local.y >= origin.y && local.x < origin.x + size.x && local.y < origin.y + size.y) return e;
    }
  }
  return nullptr;
}

Element* Context::GetElementAtPoint(Vector2f point, const Element*) { return HitTest(point); }

// Follows the same chain comparison as SetFocus, applied to the element under the pointer. When
// the pointer has left the context the new chain is empty, so everything hovered gets its
// mouseout.
void Context::UpdateHover() {
  Element* h = mouse_in_ ? HitTest(MousePos()) : nullptr;
  if (h == hover_) return;
  Vector<Element*> old_chain, new_chain;
  for (Element* e = hover_; e && e != root_.get(); e = e->parent_) old_chain.push_back(e);
  for (Element* e = h; e && e != root_.get(); e = e->parent_) new_chain.push_back(e);
  Vector<std::pair<Element*, std::weak_ptr<bool>>> leaving, entering;
  for (Element* e : old_chain)
    if (std::find(new_chain.begin(), new_chain.end(), e) == new_chain.end()) leaving.emplace_back(e, e->alive_);
  for (Element* e : new_chain)
    if (std::find(old_chain.begin(), old_chain.end(), e) == old_chain.end()) entering.emplace_back(e, e->alive_);
  // Stored before the events, and classes change before them too, so listeners see the finished
  // state.
  hover_ = h;
  for (auto& [e, w] : leaving) e->SetPseudoClass("hover", false);
  for (auto& [e, w] : entering) e->SetPseudoClass("hover", true);
  Dictionary params = MouseParams(mouse_);
  for (auto& [e, w] : leaving) {
    auto a = w.lock();
    if (a && *a) EventDispatcher::Dispatch(e, EventId::Mouseout, "mouseout", params, true, true);
  }
  for (auto& [e, w] : entering) {
    auto a = w.lock();
    if (a && *a) EventDispatcher::Dispatch(e, EventId::Mouseover, "mouseover", params, true, true);
  }
  String cursor = hover_ ? hover_->computed_.cursor_ : String();
  // cursor_ remembers the last request, so the system interface is called on a change and not on
  // every move.
  if (cursor != cursor_) {
    cursor_ = cursor;
    System().SetMouseCursor(cursor);
  }
}

bool Context::IsMouseInteracting() const { return hover_ != nullptr; }

// Like the other mouse handlers, returns true when no element is under the pointer, which tells
// the host that the input is free for its own use. The position is stored first because
// UpdateHover reads it.
bool Context::ProcessMouseMove(int x, int y, int mods) {
  mouse_ = {x, y};
  mouse_in_ = true;
  UpdateHover();
  if (hover_) {
    Dictionary p = MouseParams(mouse_);
    AddModifiers(p, mods);
    EventDispatcher::Dispatch(hover_, EventId::Mousemove, "mousemove", p, true, true);
  }
  // Bit 0 is button 0. The bar's parent is the scrollbar, and that one's parent is the scrolled
  // box.
  if ((buttons_down_ & 1) && active_ && active_->tag_ == "sliderbar" && active_->parent_ && active_->parent_->parent_) {
    // Dragging a scrollbar's bar scrolls its box in proportion.
    Element* box = active_->parent_->parent_;
    float track = active_->parent_->box_.GetSize().y, bar = active_->box_.GetSize().y;
    float client = box->box_.GetSize(BoxArea::Padding).y - box->hscroll_height_;
    float range = std::max(0.f, box->scroll_size_.y - client);
    // Pointer travel is scaled by hidden content over free track. With a track of 100, a bar of 20
    // and a range of 400, one pixel scrolls by 5. The test also prevents a division by zero when
    // the bar fills the track.
    if (track > bar) box->SetScrollTop(box->scroll_.y + float(y - bar_drag_y_) * range / (track - bar));
    // Keeps the latest position, since the next move is measured from here and not from the press.
    bar_drag_y_ = y;
    return false;
  }
  if ((buttons_down_ & 1) && active_) {
    // A press in a text field drags out a selection instead of the element.
    if (auto* input = dynamic_cast<ElementFormControlInput*>(active_); input && !drag_ && !input->IsDisabled()) {
      input->SelectTo({float(x), float(y)});
      // Marks the press as used, so the search for a draggable ancestor below does not run for it.
      drag_started_ = true;
      return !IsMouseInteracting();
    }
    // Runs once per press, on its first move. The nearest ancestor with a drag setting decides,
    // and Block ends the search without a drag.
    if (!drag_started_) {
      drag_started_ = true;
      Element* d = active_;
      while (d && d->computed_.drag_ == Style::Drag::None) d = d->parent_;
      if (d && d->computed_.drag_ != Style::Drag::Block) {
        drag_ = d;
        EventDispatcher::Dispatch(d, EventId::Dragstart, "dragstart", MouseParams(mouse_, 0), true, true);
      }
    }
    // Tested again because a dragstart listener may have detached the element. The first move
    // therefore sends dragstart and then drag.
    if (drag_) EventDispatcher::Dispatch(drag_, EventId::Drag, "drag", MouseParams(mouse_, 0), true, true);
  }
  return !IsMouseInteracting();
}

bool Context::ProcessMouseButtonDown(int button, int mods) {
  // The button number is a bit index: button 0 sets 1, button 2 sets 4.
  buttons_down_ |= 1 << button;
  UpdateHover();
  Dictionary p = MouseParams(mouse_, button);
  AddModifiers(p, mods);
  if (button == 0) {
    // Remembered until release: a click needs the same element at both ends, and dragging starts
    // from it.
    active_ = hover_;
    drag_started_ = false;
    drag_ = nullptr;
    // Focus goes to the nearest ancestor that accepts it. If the walk ends at the root or runs
    // out, the focus stays where it was.
    if (hover_) {
      Element* f = hover_;
      while (f && (f->computed_.focus_ == Style::Focus::None || f->tag_ == "#text")) f = f->parent_;
      if (f && f != root_.get()) f->Focus();
    }
    // The class goes on the whole chain up to the root, and ProcessMouseButtonUp removes it along
    // the same path.
    for (Element* e = active_; e && e != root_.get(); e = e->parent_) e->SetPseudoClass("active", true);
    // Starting point for the first scrollbar drag step in ProcessMouseMove.
    bar_drag_y_ = mouse_.y;
    if (hover_ && hover_->tag_ == "slidertrack" && hover_->parent_ && hover_->parent_->parent_) {
      // A click on the track pages towards the pointer.
      Element* box = hover_->parent_->parent_;
      Element* bar = nullptr;
      for (auto& c : hover_->parent_->children_)
        if (c->tag_ == "sliderbar") bar = c.get();
      // One page is the visible height without the horizontal scrollbar. A press above the bar
      // goes back by that much, any other press goes forward.
      float page = box->box_.GetSize(BoxArea::Padding).y - box->hscroll_height_;
      if (bar) box->SetScrollTop(box->scroll_.y + (float(mouse_.y) < bar->AbsoluteBorderOrigin().y ? -page : page));
    }
  }
  // hover_ is tested anew, as focus listeners ran in between and may have removed the element.
  if (hover_) EventDispatcher::Dispatch(hover_, EventId::Mousedown, "mousedown", p, true, true);
  return !IsMouseInteracting();
}

bool Context::ProcessMouseButtonUp(int button, int mods) {
  buttons_down_ &= ~(1 << button);
  UpdateHover();
  Dictionary p = MouseParams(mouse_, button);
  AddModifiers(p, mods);
  // Taken before mouseup is sent, so the click test below can tell whether the element outlived
  // its listeners.
  std::weak_ptr<bool> hover_alive = hover_ ? std::weak_ptr<bool>(hover_->alive_) : std::weak_ptr<bool>();
  if (hover_) EventDispatcher::Dispatch(hover_, EventId::Mouseup, "mouseup", p, true, true);
  if (button == 0) {
    for (Element* e = active_; e && e != root_.get(); e = e->parent_) e->SetPseudoClass("active", false);
    auto a = hover_alive.lock();
    // A click needs press and release on the same element. Releasing over another one sends
    // mouseup alone.
    if (hover_ && a && *a && hover_ == active_) {
      Element* target = hover_;
      double now = ElapsedTime();
      // Two clicks on one element less than half a second apart make a double click. Clicks at
      // 10.0 and 10.3 qualify, and clearing last_click_ afterwards makes a third at 10.5 begin a
      // new pair.
      bool dbl = last_click_ == target && now - last_click_time_ < 0.5;
      std::weak_ptr<bool> tw = target->alive_;
      EventDispatcher::Dispatch(target, EventId::Click, "click", p, true, true);
      auto t = tw.lock();
      if (dbl && t && *t) {
        EventDispatcher::Dispatch(target, EventId::Dblclick, "dblclick", p, true, true);
        last_click_ = nullptr;
      } else {
        // Keeps the pointer only if the target survived its own click listeners.
        last_click_ = t && *t ? target : nullptr;
        last_click_time_ = now;
      }
    }
    // Comes after the click, and the press state is cleared last so that these listeners still
    // find it in place.
    if (drag_) EventDispatcher::Dispatch(drag_, EventId::Dragend, "dragend", MouseParams(mouse_, 0), true, true);
    drag_ = nullptr;
    drag_started_ = false;
    active_ = nullptr;
  }
  return !IsMouseInteracting();
}

// A single number means vertical scrolling.
bool Context::ProcessMouseWheel(float delta, int mods) { return ProcessMouseWheel(Vector2f(0, delta), mods); }
bool Context::ProcessMouseWheel(Vector2f delta, int mods) {
  UpdateHover();
  // A pointer gone from the context (hidden while keys or a pad move the
  // focus) points at nothing: the wheel then scrolls around the focus, which
  // is where the player is looking.
  Element* target = hover_ != nullptr ? hover_ : mouse_in_ ? nullptr : GetFocusElement();
  if (!target) return true;
  std::weak_ptr<bool> target_alive = target->alive_;
  Dictionary p = MouseParams(mouse_);
  p["wheel_delta_x"] = Variant(delta.x);
  p["wheel_delta_y"] = Variant(delta.y);
  AddModifiers(p, mods);
  const bool propagating = EventDispatcher::Dispatch(target, EventId::Mousescroll, "mousescroll", p, true, true);
  const auto alive = target_alive.lock();
  // Scrolling is the default action: a listener that stops the event prevents it, and a deleted
  // target leaves no chain to walk.
  if (propagating && alive && *alive) {
    // The innermost ancestor that can still scroll that way takes it; a
    // wheel step is three lines of the container's text.
    for (Element* e = target; e; e = e->parent_) {
      auto ov = e->computed_.overflow_y_;
      if (ov != Style::Overflow::Auto && ov != Style::Overflow::Scroll) continue;
      // Largest offset is content height minus visible height, so 500 of content in a view of 200
      // gives 300.
      float max = e->scroll_size_.y - (e->box_.GetSize(BoxArea::Padding).y - e->hscroll_height_);
      if (max <= 0) continue;
      // A box already at its limit in this direction is passed over, which hands the wheel to an
      // outer one.
      if ((delta.y < 0 && e->scroll_.y <= 0) || (delta.y > 0 && e->scroll_.y >= max)) continue;
      float line = e->computed_.line_height_ > 0 ? e->computed_.line_height_ : e->computed_.font_size_ * 1.2f;
      // A delta of 1 with a line height of 20 scrolls by 60.
      e->SetScrollTop(e->scroll_.y + delta.y * 3 * line);
      // The content has moved under a pointer that has not, so hover is found again.
      UpdateHover();
      break;
    }
  }
  return !IsMouseInteracting();
}

bool Context::ProcessMouseLeave() {
  // With this off, UpdateHover clears the hover chain and a later wheel step falls back to the
  // focused element.
  mouse_in_ = false;
  UpdateHover();
  return true;
}

namespace {
bool Focusable(Element* e) {
  const auto& cv = e->GetComputedValues();
  return cv.tab_index() == Style::TabIndex::Auto && cv.focus() != Style::Focus::None && e->IsVisible(true) && !e->HasAttribute("disabled");
}
// Collects in document order, which becomes the tab order. Display none cuts off the whole
// subtree, while an element that merely fails Focusable still has its children visited.
void CollectTabbable(Element* e, Vector<Element*>& out) {
  if (e->GetComputedValues().display() == Style::Display::None) return;
  if (Focusable(e)) out.push_back(e);
  for (int i = 0; i < e->GetNumChildren(); ++i) CollectTabbable(e->GetChild(i), out);
}
}  // namespace

bool Context::ProcessKeyDown(Input::KeyIdentifier key, int mods) {
  Element* target = GetFocusElement();
  if (!target) return true;
  Dictionary p{{"key_identifier", Variant(int(key))}};
  AddModifiers(p, mods);
  ElementDocument* doc = target->GetOwnerDocument();
  // Guards the document itself, because a keydown listener may unload it and the code below keeps
  // using doc.
  std::weak_ptr<bool> doc_alive = doc ? std::weak_ptr<bool>(doc->alive_) : std::weak_ptr<bool>();
  bool propagating = EventDispatcher::Dispatch(target, EventId::Keydown, "keydown", p, true, true);
  auto da = doc_alive.lock();
  // A stopped event or a vanished document ends here, before any built-in key handling.
  if (!propagating || !da || !*da) return false;
  // Listeners may have changed styles or content, and the steps below depend on current visibility
  // and geometry.
  doc->UpdateDocument();
  // Read again since a listener may have moved the focus. One in another document counts as none.
  Element* focus = focus_ && doc->Contains(focus_) ? focus_ : nullptr;
  if (key == Input::KI_TAB) {
    Vector<Element*> list;
    CollectTabbable(doc, list);
    if (list.empty()) return false;
    bool back = mods & Input::KM_SHIFT;
    // The list wraps at both ends: with A, B, C and focus on C, Tab goes to A, and Shift+Tab from
    // A goes to C. Without a listed focus it starts at the first or last entry.
    auto it = focus ? std::find(list.begin(), list.end(), focus) : list.end();
    Element* next;
    if (it == list.end()) next = back ? list.back() : list.front();
    else if (back) next = it == list.begin() ? list.back() : *(it - 1);
    else next = it + 1 == list.end() ? list.front() : *(it + 1);
    next->Focus(true);
    return false;
  }
  if ((key == Input::KI_RETURN || key == Input::KI_NUMPADENTER) && focus) {
    // Enter acts as a click on elements in the tab order. For others the key is reported as
    // unused.
    if (focus->computed_.tab_index_ == Style::TabIndex::Auto) {
      EventDispatcher::Dispatch(focus, EventId::Click, "click", {{"button", Variant(0)}}, true, true);
      return false;
    }
    return true;
  }
  // The numbers index nav_: up 0, right 1, down 2, left 3.
  int dir = key == Input::KI_UP ? 0 : key == Input::KI_RIGHT ? 1 : key == Input::KI_DOWN ? 2 : key == Input::KI_LEFT ? 3 : -1;
  if (dir >= 0 && focus) {
    const Style::Nav& nav = focus->computed_.nav_[dir];
    if (nav.type == Style::Nav::None) return true;
    if (nav.type == Style::Nav::Id) {
      // The key counts as handled even if no element has this id.
      if (Element* t = doc->GetElementById(nav.id)) t->Focus(true);
      return false;
    }
    // Nearest focusable box in that direction, measured between centres with
    // the sideways distance weighted double.
    Vector<Element*> list;
    CollectTabbable(doc, list);
    Vector2f c0 = focus->AbsoluteBorderOrigin() + focus->box_.GetSize() * 0.5f;
    Element* best = nullptr;
    float best_score = 1e30f;
    for (Element* e : list) {
      if (e == focus) continue;
      Vector2f c = e->AbsoluteBorderOrigin() + e->box_.GetSize() * 0.5f;
      float dx = c.x - c0.x, dy = c.y - c0.y;
      // Distance along the wanted direction, positive when the candidate lies that way. Since y
      // grows downwards, up is -dy.
      float primary = dir == 0 ? -dy : dir == 2 ? dy : dir == 1 ? dx : -dx;
      float side = dir == 0 || dir == 2 ? std::fabs(dx) : std::fabs(dy);
      // Needs more than half a pixel of progress, which rules out boxes level with or behind the
      // focus.
      if (primary <= 0.5f) continue;
      // Going right, a box 100 ahead and 10 aside scores 120 and beats one 60 ahead and 40 aside,
      // which scores 140. On a tie the earlier box in document order stays.
      float score = primary + 2 * side;
      if (score < best_score) { best_score = score; best = e; }
    }
    if (best) best->Focus(true);
    return false;
  }
  return true;
}

bool Context::ProcessKeyUp(Input::KeyIdentifier key, int mods) {
  Element* target = GetFocusElement();
  if (!target) return true;
  Dictionary p{{"key_identifier", Variant(int(key))}};
  AddModifiers(p, mods);
  return EventDispatcher::Dispatch(target, EventId::Keyup, "keyup", p, true, true);
}

// The text is delivered purely as an event to the focus target. The result is false once a
// listener stops it.
bool Context::ProcessTextInput(const String& text) {
  Element* target = GetFocusElement();
  if (!target) return true;
  return EventDispatcher::Dispatch(target, EventId::Textinput, "textinput", {{"text", Variant(text)}}, true, true);
}

// Encodes one code point as UTF-8 in one to four bytes and passes it to the string overload.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
bool Context::ProcessTextInput(Character c) {
  char32_t cp = char32_t(c);
  String s;
  if (cp < 0x80) s += char(cp);
  else if (cp < 0x800) { s += char(0xC0 | (cp >> 6)); s += char(0x80 | (cp & 0x3F)); }
  else if (cp < 0x10000) { s += char(0xE0 | (cp >> 12)); s += char(0x80 | ((cp >> 6) & 0x3F)); s += char(0x80 | (cp & 0x3F)); }
  else { s += char(0xF0 | (cp >> 18)); s += char(0x80 | ((cp >> 12) & 0x3F)); s += char(0x80 | ((cp >> 6) & 0x3F)); s += char(0x80 | (cp & 0x3F)); }
  return ProcessTextInput(s);
}

}  // namespace Rml
