/*
 * Manages a document's life in its context: owning its elements, being shown, hidden and
 * reordered, and bringing style and layout up to date. Changes mostly just set dirty flags, and
 * UpdateDocument later resolves them, style before layout, under the document's mutex. Without a
 * context that update does nothing and the flags wait. Stacking is the order of the context's
 * document list, guarded by the context's mutex, with the front document last.
 */
#include "RmlUi/Core.h"
#include "core_state.h"
#include "layout_engine.h"
#include "style_engine.h"

namespace Rml {

ElementDocument::ElementDocument(const String& tag) : Element(tag) {
  // A document is its own owner. Its elements hold a weak reference to the same alive_ flag, which
  // tells them whether the owner pointer may still be used.
  owner_document_ = this;
  owner_alive_ = alive_;
  computed_.display_ = Style::Display::Block;
}
ElementDocument::~ElementDocument() {
  // Focus and hover leave the subtree while it is still whole.
  if (context_) context_->OnElementDetach(this);
  // Detached elements of this document see it gone from here on.
  *alive_ = false;
  // Each child is unlinked before it is destroyed, and with the flag already false it no longer
  // reaches the context through this document.
  while (!children_.empty()) {
    ElementPtr c = std::move(children_.back());
    children_.pop_back();
    c->parent_ = nullptr;
  }
  num_dom_children_ = 0;
  owner_document_ = nullptr;
}

ElementPtr ElementDocument::CreateElement(const String& tag) {
  ElementPtr e = Factory::InstanceElement(nullptr, tag, {});
  if (e) e->SetOwnerDocumentRecursive(this);
  return e;
}

ElementPtr ElementDocument::CreateTextNode(const String& text) {
  auto* t = new ElementText;
  t->SetText(text);
  ElementPtr e(t);
  e->SetOwnerDocumentRecursive(this);
  return e;
}

void ElementDocument::SetStyleSheetContainer(SharedPtr<StyleSheetContainer> sheet) {
  sheet_ = std::move(sheet);
  sheet_version_ = 0;
  DirtyStyle(true);
  layout_dirty_ = true;
}

void ElementDocument::ProcessHeader(const DocumentHeader* header) {
  if (header) source_ = header->source;
}

String ElementDocument::ResolvePath(const String& path) const {
  String out;
  System().JoinPath(out, source_, path);
  return out;
}

void ElementDocument::Show(ModalFlag modal, FocusFlag focus) {
  shown_ = true;
  modal_ = modal == ModalFlag::Modal;
  if (auto* d = dynamic_cast<ElementDocument*>(this)) (void)d;
  PullToFront();
  DirtyStyle(true);
  layout_dirty_ = true;
  if (!context_) return;
  if (focus == FocusFlag::Auto || focus == FocusFlag::Document) {
    Element* target = this;
    if (focus == FocusFlag::Auto) {
      // Depth first in tree order, so the first element with autofocus wins.
      std::function<Element*(Element*)> find = [&](Element* e) -> Element* {
        if (e->HasAttribute("autofocus")) return e;
        for (int i = 0; i < e->GetNumChildren(); ++i)
          if (Element* f = find(e->GetChild(i))) return f;
        return nullptr;
      };
      if (Element* f = find(this)) target = f;
    }
    UpdateDocument();
    // The update above computes the styles that Focus checks. If the target refuses, the document
    // takes the focus directly, without those checks.
    if (!target->Focus()) context_->SetFocus(this, false);
  }
}

void ElementDocument::Hide() {
  if (!shown_) return;
  shown_ = false;
  if (context_) context_->DocumentHidden(this);
}

void ElementDocument::Close() {
  if (context_) context_->UnloadDocument(this);
}

void ElementDocument::PullToFront() {
  if (!context_) return;
  std::lock_guard lock(context_->mutex_);
  auto& docs = context_->documents_;
  for (size_t i = 0; i < docs.size(); ++i)
    if (docs[i] == this) {
      docs.erase(docs.begin() + long(i));
      docs.push_back(this);
      return;
    }
}
void ElementDocument::PushToBack() {
  if (!context_) return;
  std::lock_guard lock(context_->mutex_);
  auto& docs = context_->documents_;
  for (size_t i = 0; i < docs.size(); ++i)
    if (docs[i] == this) {
      docs.erase(docs.begin() + long(i));
      docs.insert(docs.begin(), this);
      return;
    }
}

void ElementDocument::UpdateDocument() {
  if (!context_) return;
  std::lock_guard lock(mutex_);
  float dp = context_->GetDensityIndependentPixelRatio();
  Vector2i size = context_->GetDimensions();
  bool dp_changed = dp != layout_dp_;
  if (StyleEngine::Update(this, dp_changed)) layout_dirty_ = true;
  if (dp_changed || size != layout_size_) layout_dirty_ = true;
  if (!layout_dirty_) return;
  layout_dp_ = dp;
  layout_size_ = size;
  // Cleared before the layout runs, so a getter that re-enters UpdateDocument meanwhile does not
  // start another layout unless styles have changed.
  layout_dirty_ = false;
  LayoutEngine::LayoutDocument(this, Vector2f(float(size.x), float(size.y)));
  // Layout may add scrollbar elements that need their own style.
  if (StyleEngine::Update(this, false)) {
    layout_dirty_ = false;
    LayoutEngine::LayoutDocument(this, Vector2f(float(size.x), float(size.y)));
  }
  // Marks set during layout are dropped here, which limits one update to two layout passes.
  layout_dirty_ = false;
}

}  // namespace Rml
