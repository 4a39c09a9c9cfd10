#pragma once
// The UI context registry: every piece of UI lives in a context (one library
// document, the styles and elements made in it, deferred texts and updates).
// A context is opened on the calling thread before any of its elements is
// created, changed or destroyed, and closed afterwards; one per thread at a
// time. Misuse ends the process ("Fatal error in mod - ...", status 1).
//
// Lock order, for every thread and every piece of UI:
//   1. the UI state lock (ui_state_mutex, recursive; the frame holds it
//      throughout),
//   2. one context's mutex (open to close; one per thread),
//   3. the locks of single pieces of UI (the prompt's, a menu's own),
//   4. the registry lock (recursive, taken briefly) and the input layer's.
// A thread never waits for a lock above one it holds. A thread with a
// context open reaches the UI state through StateLock (ui_state.h), which
// takes the state lock at once when it is free or already this thread's
// and otherwise closes the context while it waits and reopens it after.
#include <RmlUi/Core/ElementDocument.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/document.h"
#include "ui/element.h"
#include "ui/slot_map.h"

namespace ui {

struct TextChange {
  std::string text;
  ResourceId element;
};

struct ResourceIdHash {
  std::size_t operator()(ResourceId id) const { return std::hash<std::uint32_t>()(id.value); }
};

// Bits 0-11 slot, 12-19 page, 20-29 generation; all ones for no context.
struct ContextId {
  std::uint32_t id = 0xFFFFFFFFu;
  bool operator==(const ContextId&) const = default;
  bool is_none() const { return id == 0xFFFFFFFFu; }

  void open() const;
  void close() const;
  // False when this id is already open on this thread.
  bool open_unless_current() const;

  ResourceId reserve_resource(bool is_element) const;
  Style* add_resource(ResourceId id, std::unique_ptr<Style> resource) const;
  void add_loose_element(Element* element) const;
  void destroy_resource(ResourceId resource) const;
  void destroy_resource(Style* resource) const;
  void queue_element_update(ResourceId resource) const;
  void queue_set_text(Element* element, std::string text) const;
  void process_updates() const;
  Element* get_focused_element() const;

  // Registry operations: need no open context.
  Document* get_root_element() const;
  Rml::ElementDocument* get_document() const;
  Element* get_autofocus_element() const;
  void set_autofocus_element(Element* element) const;
  Element* get_last_focused_element() const;
  bool captures_input() const;
  bool captures_mouse() const;
  void set_captures_input(bool captures) const;
  void set_captures_mouse(bool captures) const;

  // Element factories: the only way elements are made.
  template <typename T, typename... Args>
  T* make(Element* parent, Args&&... args) const {
    ResourceId rid = reserve_resource(true);
    auto owned = std::make_unique<T>(rid, parent, std::forward<Args>(args)...);
    T* element = owned.get();
    add_resource(rid, std::move(owned));
    element->follow_parent_enabled();
    return element;
  }
  Element* make_element(Element* parent, std::string_view tag, std::uint32_t events_mask, bool text_settable) const {
    return make<Element>(parent, events_mask, tag, text_settable);
  }
  Element* make_div(Element* parent) const { return make<Element>(parent, 0u, std::string_view("div"), false); }
};
inline constexpr ContextId no_context{};

// The per-context record; built in place in its registry slot, never moved.
struct Context {
  explicit Context(Rml::ElementDocument* document);
  ~Context();

  std::mutex mutex;
  SlotMap<std::unique_ptr<Style>> resources;
  Rml::ElementDocument* document;
  Document root;
  Element* autofocus_element = nullptr;
  std::list<Element*> loose_elements;
  std::unordered_set<ResourceId, ResourceIdHash> pending_updates;
  std::list<TextChange> pending_texts;
  // Destroyed while an event was handled: detached, destroyed after it.
  std::vector<std::unique_ptr<Style>> doomed;
  bool captures_input = true;
  bool captures_mouse = true;
  ContextId self;  // this record's own id, for its teardown
};

ContextId create_context();
ContextId create_context_for_document(Rml::ElementDocument* document);
// Closes this thread's open context and returns it (none: no_context).
ContextId close_current_context();
ContextId get_current_context();
// Closes this thread's open context for its lifetime and reopens it after:
// what a caller does before it waits for the UI state lock.
class ContextSuspension {
 public:
  ContextSuspension() : remembered(close_current_context()) {}
  ~ContextSuspension() {
    if (!remembered.is_none()) remembered.open();
  }
  ContextSuspension(const ContextSuspension&) = delete;
  ContextSuspension& operator=(const ContextSuspension&) = delete;

 private:
  ContextId remembered;
};
ContextId get_context_from_document(Rml::ElementDocument* document);
// Destroys every context; nothing may be open on the calling thread.
void destroy_all_contexts();
[[noreturn]] void context_error(std::uint32_t error);

}  // namespace ui
