#pragma once
#include <atomic>
#include <mutex>

#include "Element.h"
#include "StyleSheet.h"

namespace Rml {

enum class ModalFlag { None, Modal, Keep };
enum class FocusFlag { None, Document, Keep, Auto };

struct DocumentHeader {
  String source;  // folder the document's relative sources resolve against
};

class ElementDocument : public Element {
 public:
  explicit ElementDocument(const String& tag);
  ~ElementDocument() override;

  Context* GetContext() const { return context_; }
  ElementPtr CreateElement(const String& tag);
  ElementPtr CreateTextNode(const String& text);
  void Show(ModalFlag modal = ModalFlag::None, FocusFlag focus = FocusFlag::Auto);
  void Hide();
  void Close();
  void PullToFront();
  void PushToBack();
  bool IsShown() const { return shown_; }
  bool IsModal() const { return modal_; }

  const SharedPtr<StyleSheetContainer>& GetStyleSheetContainer() const { return sheet_; }
  void SetStyleSheetContainer(SharedPtr<StyleSheetContainer> sheet);
  void ProcessHeader(const DocumentHeader* header);
  const String& GetSourceURL() const { return source_; }
  // Joins a relative path with the document's folder (up to the last '/' or '\').
  String ResolvePath(const String& path) const;

  void UpdateDocument();
  // The library's thread rule. A document's tree, styles and layout are
  // this lock's: any thread may build, change and measure in a document
  // while it holds the document's lock, beside threads doing the same in
  // other documents and the thread that updates and draws the context. The
  // library never holds it while listeners or plugins run. What documents
  // share keeps a lock of its own, taken inside this one: the font engine
  // one lock for its faces, glyphs and fallback faces; a style sheet the
  // order of its rules, so documents may share one; the event type names
  // theirs; the context its document list (made, unloaded, brought to the
  // front, walked by an update), held briefly, and no document's lock is
  // taken under it. A document is unloaded only while no other thread works
  // in it, and a style sheet is changed only while no document using it
  // styles.
  std::recursive_mutex& GetDocumentMutex() { return mutex_; }

 private:
  friend class Context;
  friend class Element;
  friend struct LayoutEngine;
  friend struct StyleEngine;
  friend struct RenderEngine;
  Context* context_ = nullptr;
  SharedPtr<StyleSheetContainer> sheet_;
  std::uint64_t sheet_version_ = 0;
  String source_;
  // Read by the context's walks, which hold no document lock.
  std::atomic<bool> shown_{false};
  bool modal_ = false;
  bool layout_dirty_ = true;
  float layout_dp_ = 0;
  Vector2i layout_size_{-1, -1};
  std::recursive_mutex mutex_;
};

}  // namespace Rml
