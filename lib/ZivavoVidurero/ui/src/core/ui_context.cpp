#include "ui/ui_context.h"

#include <RmlUi/Core/Context.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "context_internal.h"
#include "n64os/errors.h"
#include "ui/program_folders.h"
#include "ui/ui_state.h"

namespace ui {

// The element internals that registration, delivery and teardown touch.
struct ContextAccess {
  static void set_loose(Element* e, bool loose) { e->loose = loose; }
  static void register_id(Element* e, ResourceId id) {
    e->id = std::string(e->get_type_name()) + "-" + std::to_string(id.value);
    e->base->SetId(e->id);
  }
  static void deliver(Element* e, const Event& event) { e->deliver(event); }
  static Rml::Element* base(Element* e) { return e->base; }
  static void detach(Element* e) { e->detach_until_destroyed(); }
};

namespace {

constexpr const char* kErrorMessages[] = {
    "Attempted to open a UI context without closing another UI context",
    "Attempted to open an invalid UI context",
    "Attempted to close a UI context without one being open",
    "Attempted to close a different UI context than the one that's open",
    "Attempted to destroy an invalid UI element",
    "Attempted to get the current UI context with no UI context open",
    "Attempted to create a UI resource with no open UI context",
    "Attempted to create a UI resource in a different UI context than the one that's open",
    "Attempted to update a UI element with no open UI context",
    "Attempted to update a UI element in a different UI context than the one that's open",
    "Attempted to set the text of a UI element with no open UI context",
    "Attempted to set the text of a UI element in a different UI context than the one that's open",
    "Attempted to get a UI resource with no open UI context",
    "Failed to get a UI resource from the current open UI context",
    "Attempted to destroy a UI resource with no open UI context",
    "Attempted to destroy a UI resource in a different UI context than the one that's open",
    "Attempted to destroy a UI resource that doesn't exist in the current context",
    "Attempted to get the document of an invalid UI context",
    "Attempted to get the autofocus element of an invalid UI context",
    "Attempted to set the autofocus element of an invalid UI context",
    "Internal error in UI context",
};

struct Registry {
  std::recursive_mutex lock;
  SlotMap<Context> contexts;
  std::unordered_map<Rml::ElementDocument*, ContextId> documents;
  std::unique_ptr<Rml::ElementDocument> placeholder;

  // Contexts still alive here were not destroyed by the UI shutdown; each
  // record tears itself down as the open context of this thread, so a normal
  // exit never ends in a context error.
  ~Registry() {
    std::lock_guard guard(lock);
    contexts.clear();
    documents.clear();
    placeholder.reset();
  }
};

Registry& registry() {
  static Registry r;
  return r;
}

thread_local Context* held_context = nullptr;
thread_local ContextId current_id;

// Makes a record the open context of this thread for the length of a scope,
// without its mutex (the caller has it, or no other thread can reach it).
class HoldAsCurrent {
 public:
  HoldAsCurrent(Context* record, ContextId id) : saved_record(held_context), saved_id(current_id) {
    held_context = record;
    current_id = id;
  }
  ~HoldAsCurrent() {
    held_context = saved_record;
    current_id = saved_id;
  }
  HoldAsCurrent(const HoldAsCurrent&) = delete;
  HoldAsCurrent& operator=(const HoldAsCurrent&) = delete;

 private:
  Context* saved_record;
  ContextId saved_id;
};

// Checks for the operations that need this id open: error `none` when
// nothing is open, `other` when another context is.
Context* require_open(ContextId id, std::uint32_t none, std::uint32_t other) {
  if (current_id.is_none() || !held_context) context_error(none);
  if (current_id != id) context_error(other);
  return held_context;
}

Context* lookup_locked(ContextId id) { return registry().contexts.get(id.id); }

// The library events being handled on this thread, and the contexts whose
// elements were destroyed meanwhile.
struct Handling {
  int depth = 0;
  std::vector<ContextId> with_doomed;
};
thread_local Handling handling;

// Takes an element out of its slot and destroys it, the slot freed first.
// While an event is handled it only leaves the trees: the handler that
// asked, and the ones after it in the same dispatch, may still be running
// code of it or of its children.
void destroy_owned(Context* record, ResourceId resource, std::uint32_t missing_error) {
  std::unique_ptr<Style>* slot = record->resources.get(resource.value);
  if (!slot) context_error(missing_error);
  std::unique_ptr<Style> owned = std::move(*slot);
  record->resources.free(resource.value);
  if (handling.depth > 0 && owned && owned->is_element()) {
    ContextAccess::detach(static_cast<Element*>(owned.get()));
    if (record->doomed.empty()) handling.with_doomed.push_back(record->self);
    record->doomed.push_back(std::move(owned));
    return;
  }
  owned.reset();
}

// Each doomed element's destruction may doom more (its children, while
// the thread still counts as handling): until none is left.
void destroy_doomed(Context* record) {
  while (!record->doomed.empty()) {
    std::vector<std::unique_ptr<Style>> doomed = std::move(record->doomed);
    record->doomed.clear();
    doomed.clear();
  }
}

// Children of the root and the loose elements, with the record held.
void clear_elements(Context* record) {
  record->root.clear_children();
  while (!record->loose_elements.empty()) {
    Element* element = record->loose_elements.front();
    record->loose_elements.pop_front();
    ContextAccess::set_loose(element, false);
    destroy_owned(record, element->get_resource_id(), 16);
  }
}

}  // namespace

[[noreturn]] void slot_table_full(std::uint32_t slots) {
  std::fprintf(stderr, "[ZVK] UI slot table is full: all %u slots are in use\n", slots);
  context_error(20);
}

namespace detail {
Context* held_record() { return held_context; }

void begin_handling() { ++handling.depth; }

void end_handling() {
  if (--handling.depth != 0) return;
  while (!handling.with_doomed.empty()) {
    const ContextId id = handling.with_doomed.back();
    handling.with_doomed.pop_back();
    {
      std::lock_guard guard(registry().lock);
      // A context destroyed meanwhile took its doomed elements with it.
      if (!lookup_locked(id)) continue;
    }
    id.open();
    destroy_doomed(held_context);
    id.close();
  }
}
}  // namespace detail

void context_error(std::uint32_t error) {
  std::string text = "Fatal error in mod - ";
  text += error < std::size(kErrorMessages) ? kErrorMessages[error] : "Unknown UI context error";
  text += ".";
  message_box(text.c_str());
  n64os::exit_with_status("lib\\ZivavoVidurero\\ui\\src\\core\\ui_context", __LINE__, "context_error", 1);
}

Context::Context(Rml::ElementDocument* doc) : document(doc), root(ResourceId{0}, doc) {}

Context::~Context() {
  // Element destructors find their context as this thread's open one.
  HoldAsCurrent hold(this, self);
  pending_texts.clear();
  pending_updates.clear();
  destroy_doomed(this);
  clear_elements(this);
  destroy_doomed(this);
  // The resource table in slot order; an object is destroyed after its slot is free.
  for (std::uint32_t index = 0; index < resources.handed_out(); ++index) {
    if (resources.is_free_index(index)) continue;
    std::uint32_t rid = resources.id_at_index(index);
    std::unique_ptr<Style> owned = std::move(*resources.get(rid));
    resources.free(rid);
    owned.reset();
  }
}

ContextId create_context() {
  if (!current_id.is_none()) context_error(0);
  Rml::ElementDocument* document = create_empty_document();
  ContextId id = create_context_for_document(document);
  id.open();
  Rml::DocumentHeader header;
  header.source = get_asset_path("").string();
  document->ProcessHeader(&header);
  id.close();
  document->Hide();
  return id;
}

ContextId create_context_for_document(Rml::ElementDocument* document) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  bool placeholder = document == nullptr;
  if (placeholder) {
    if (!r.placeholder) r.placeholder = std::make_unique<Rml::ElementDocument>("");
    document = r.placeholder.get();
  }
  ContextId id{r.contexts.take(document)};
  Context* record = r.contexts.get(id.id);
  record->self = id;
  // Slot 0: a plain element over the document; its id is the root's too.
  ResourceId root_id{record->resources.take(nullptr)};
  *record->resources.get(root_id.value) = std::make_unique<Element>(root_id, static_cast<Rml::Element*>(document));
  record->root.set_root_resource_id(root_id);
  if (!placeholder) r.documents[document] = id;
  return id;
}

void ContextId::open() const {
  if (!current_id.is_none()) context_error(0);
  Context* record;
  {
    std::unique_lock guard(registry().lock);
    record = lookup_locked(*this);
    if (!record) {
      guard.unlock();
      context_error(1);
    }
  }
  record->mutex.lock();
  held_context = record;
  current_id = *this;
}

void ContextId::close() const {
  if (current_id.is_none()) context_error(2);
  if (current_id != *this) context_error(3);
  Context* record = held_context;
  held_context = nullptr;
  current_id = no_context;
  record->mutex.unlock();
}

bool ContextId::open_unless_current() const {
  if (current_id == *this) return false;
  open();
  return true;
}

ContextId close_current_context() {
  if (current_id.is_none()) return no_context;
  ContextId id = current_id;
  id.close();
  return id;
}

ContextId get_current_context() {
  if (current_id.is_none()) context_error(5);
  return current_id;
}

ResourceId ContextId::reserve_resource(bool is_element) const {
  Context* record = require_open(*this, 6, 7);
  std::uint32_t id = record->resources.take(nullptr);
  if (is_element) id |= 0x40000000u;
  return ResourceId{id};
}

Style* ContextId::add_resource(ResourceId id, std::unique_ptr<Style> resource) const {
  Context* record = require_open(*this, 6, 7);
  std::unique_ptr<Style>* slot = record->resources.at_index(id.value);
  if (!slot) context_error(20);
  bool element = resource->is_element();
  Style* stored = resource.get();
  std::unique_ptr<Style> previous = std::move(*slot);
  *slot = std::move(resource);
  previous.reset();
  if (element) {
    ContextAccess::register_id(static_cast<Element*>(stored), id);
    record->pending_updates.insert(id);
  }
  return stored;
}

void ContextId::add_loose_element(Element* element) const {
  Context* record = require_open(*this, 6, 7);
  record->loose_elements.push_back(element);
  ContextAccess::set_loose(element, true);
}

void ContextId::destroy_resource(ResourceId resource) const {
  Context* record = require_open(*this, 14, 15);
  destroy_owned(record, resource, 16);
}

void ContextId::destroy_resource(Style* resource) const {
  get_root_element()->forget_element(resource);
  destroy_resource(resource->get_resource_id());
}

void ContextId::queue_element_update(ResourceId resource) const {
  Context* record = require_open(*this, 8, 9);
  if (!record->resources.get(resource.value) && resource != record->root.get_resource_id()) context_error(9);
  record->pending_updates.insert(resource);
}

void ContextId::queue_set_text(Element* element, std::string text) const {
  Context* record = require_open(*this, 10, 11);
  record->pending_texts.push_back({std::move(text), element->get_resource_id()});
}

void ContextId::process_updates() const {
  if (current_id.is_none() || current_id != *this || !held_context) context_error(20);
  Context* record = held_context;
  auto updates = std::move(record->pending_updates);
  record->pending_updates.clear();
  const Event update{EventType::Update, std::monostate{}};
  for (ResourceId id : updates) {
    if (id == record->root.get_resource_id()) {
      ContextAccess::deliver(&record->root, update);
    } else if (id.is_element()) {
      std::unique_ptr<Style>* slot = record->resources.get(id.value);
      if (slot && *slot) ContextAccess::deliver(static_cast<Element*>(slot->get()), update);
    }
  }
  auto texts = std::move(record->pending_texts);
  record->pending_texts.clear();
  for (TextChange& change : texts) {
    std::unique_ptr<Style>* slot = record->resources.get(change.element.value);
    if (!slot || !*slot || !(*slot)->is_element()) continue;
    // The new markup replaces the library children: the ui children over
    // them go first.
    auto* element = static_cast<Element*>(slot->get());
    element->clear_children();
    ContextAccess::base(element)->SetInnerRML(change.text);
  }
}

Element* ContextId::get_focused_element() const {
  Context* record = require_open(*this, 6, 7);
  Rml::Context* library_context = record->document ? record->document->GetContext() : nullptr;
  Rml::Element* focused = library_context ? library_context->GetFocusElement() : nullptr;
  // The library's focus is one per library context: an element of another
  // document may carry the same id text as one of ours.
  if (!focused || focused->GetOwnerDocument() != record->document) return nullptr;
  const std::string& wanted = focused->GetId();
  for (std::uint32_t index = 0; index <= record->resources.highest_index() && index < record->resources.handed_out(); ++index) {
    if (record->resources.is_free_index(index)) continue;
    std::unique_ptr<Style>* slot = record->resources.at_index(index);
    if (!*slot || !(*slot)->is_element()) continue;
    auto* element = static_cast<Element*>(slot->get());
    if (element->get_id() == wanted) return element;
  }
  return nullptr;
}

Document* ContextId::get_root_element() const {
  std::lock_guard guard(registry().lock);
  Context* record = lookup_locked(*this);
  if (!record) context_error(17);
  return &record->root;
}

Rml::ElementDocument* ContextId::get_document() const {
  std::lock_guard guard(registry().lock);
  Context* record = lookup_locked(*this);
  if (!record) context_error(17);
  return record->document;
}

Element* ContextId::get_autofocus_element() const {
  std::lock_guard guard(registry().lock);
  Context* record = lookup_locked(*this);
  if (!record) context_error(18);
  return record->autofocus_element;
}

void ContextId::set_autofocus_element(Element* element) const {
  std::lock_guard guard(registry().lock);
  Context* record = lookup_locked(*this);
  if (!record) context_error(19);
  record->autofocus_element = element;
}

Element* ContextId::get_last_focused_element() const {
  Document* root = get_root_element();
  std::lock_guard guard(registry().lock);
  return root->get_last_focused_element();
}

bool ContextId::captures_input() const {
  std::lock_guard guard(registry().lock);
  Context* record = lookup_locked(*this);
  return record && record->captures_input;
}
bool ContextId::captures_mouse() const {
  std::lock_guard guard(registry().lock);
  Context* record = lookup_locked(*this);
  return record && record->captures_mouse;
}
void ContextId::set_captures_input(bool captures) const {
  std::lock_guard guard(registry().lock);
  if (Context* record = lookup_locked(*this)) record->captures_input = captures;
}
void ContextId::set_captures_mouse(bool captures) const {
  std::lock_guard guard(registry().lock);
  if (Context* record = lookup_locked(*this)) record->captures_mouse = captures;
}

ContextId get_context_from_document(Rml::ElementDocument* document) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  auto it = r.documents.find(document);
  return it == r.documents.end() ? no_context : it->second;
}

void destroy_all_contexts() {
  // It opens every context in turn, so it may not run inside one.
  if (!current_id.is_none()) context_error(0);
  hide_all_contexts();
  Registry& r = registry();
  // Each context's mutex is taken without the registry lock: a thread that
  // has a context open may ask the registry something (capture flags, the
  // root) before it closes, and must be able to finish.
  std::vector<ContextId> ids;
  {
    std::lock_guard guard(r.lock);
    for (std::uint32_t index = 0; index < r.contexts.handed_out(); ++index) ids.push_back({r.contexts.id_at_index(index)});
  }
  for (ContextId id : ids) {
    Context* record;
    {
      std::lock_guard guard(r.lock);
      record = lookup_locked(id);
    }
    if (!record) continue;
    std::lock_guard context_lock(record->mutex);
    HoldAsCurrent hold(record, id);
    clear_elements(record);
  }
  std::lock_guard guard(r.lock);
  r.contexts.clear();
  r.documents.clear();
}

}  // namespace ui
