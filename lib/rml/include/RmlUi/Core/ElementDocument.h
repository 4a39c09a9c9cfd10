#pragma once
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
  // Guards this document's tree and styles between the thread that updates
  // and draws and threads that change its elements; never held while
  // listeners or plugins run.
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
  bool shown_ = false;
  bool modal_ = false;
  bool layout_dirty_ = true;
  float layout_dp_ = 0;
  Vector2i layout_size_{-1, -1};
  std::recursive_mutex mutex_;
};

}  // namespace Rml
