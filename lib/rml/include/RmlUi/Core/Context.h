#pragma once
#include <atomic>
#include <mutex>

#include "ElementDocument.h"
#include "Input.h"

namespace Rml {

class RenderInterface;

class Context {
 public:
  Context(const String& name, RenderInterface* render_interface);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  const String& GetName() const { return name_; }
  ElementDocument* CreateDocument(const String& instancer_name = "body");
  void UnloadDocument(ElementDocument* document);
  void UnloadAllDocuments();
  int GetNumDocuments();
  ElementDocument* GetDocument(int index);
  ElementDocument* GetDocument(const String& id);

  void SetDimensions(Vector2i dimensions);
  Vector2i GetDimensions() const { return dimensions_.load(std::memory_order_relaxed); }
  void SetDensityIndependentPixelRatio(float ratio);
  float GetDensityIndependentPixelRatio() const { return dp_ratio_.load(std::memory_order_relaxed); }

  bool Update();
  bool Render();

  // The focused leaf; the top document when nothing inside one is focused.
  Element* GetFocusElement();
  Element* GetHoverElement();
  Element* GetRootElement() { return root_.get(); }
  Element* GetElementAtPoint(Vector2f point, const Element* ignore = nullptr);

  // True when the input was not consumed by the documents.
  bool ProcessMouseMove(int x, int y, int key_modifier_state);
  bool ProcessMouseButtonDown(int button_index, int key_modifier_state);
  bool ProcessMouseButtonUp(int button_index, int key_modifier_state);
  bool ProcessMouseWheel(float wheel_delta, int key_modifier_state);
  bool ProcessMouseWheel(Vector2f wheel_delta, int key_modifier_state);
  bool ProcessMouseLeave();
  bool ProcessKeyDown(Input::KeyIdentifier key, int key_modifier_state);
  bool ProcessKeyUp(Input::KeyIdentifier key, int key_modifier_state);
  bool ProcessTextInput(const String& text);
  bool ProcessTextInput(Character character);
  bool IsMouseInteracting() const;

  // The document list; held briefly, never while listeners or plugins run
  // (the thread rule is at ElementDocument::GetDocumentMutex).
  std::recursive_mutex& GetMutex() { return mutex_; }

 private:
  friend class Element;
  friend class ElementDocument;
  friend struct EventDispatcher;
  friend struct RenderEngine;
  friend class ElementFormControlSelect;
  friend class ElementFormControlInput;

  void OnElementDetach(Element* element);
  void SetFocus(Element* element, bool focus_visible);
  void UpdateHover();
  void UpdateLayoutAll();
  Element* HitTest(Vector2f point);
  void DocumentHidden(ElementDocument* doc);
  Vector2f MousePos() const { return {float(mouse_.x), float(mouse_.y)}; }
  // The document list as it stands, copied under the lock: walks of it call
  // into documents, which take their own locks.
  Vector<ElementDocument*> Documents();
  bool HasDocument(ElementDocument* doc);

  String name_;
  RenderInterface* render_interface_;
  // Read by layout on any thread that measures in a document.
  std::atomic<Vector2i> dimensions_{Vector2i{0, 0}};
  std::atomic<float> dp_ratio_{1};
  std::unique_ptr<Element, ElementDeleter> root_;
  Vector<ElementDocument*> documents_;  // z-order, back to front; owned by root_; under mutex_
  Element* focus_ = nullptr;
  Element* hover_ = nullptr;
  Element* active_ = nullptr;
  Element* drag_ = nullptr;
  bool drag_started_ = false;
  Vector2i mouse_{-1000000, -1000000};
  bool mouse_in_ = false;
  int buttons_down_ = 0;
  int bar_drag_y_ = 0;
  double last_click_time_ = -10;
  Element* last_click_ = nullptr;
  String cursor_;
  std::recursive_mutex mutex_;
};

}  // namespace Rml
