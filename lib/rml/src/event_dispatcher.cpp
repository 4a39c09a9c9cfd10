#include "event_dispatcher.h"

#include "RmlUi/Core.h"

namespace Rml {

bool EventDispatcher::Bubbles(EventId id) {
  switch (id) {
    case EventId::Focus:
    case EventId::Blur:
    case EventId::Load:
    case EventId::Unload:
    case EventId::Show:
    case EventId::Hide:
    case EventId::Resize:
      return false;
    default:
      return true;
  }
}

namespace {
using Link = EventDispatcher::Link;
bool Alive(const Link& l) {
  auto p = l.alive.lock();
  return p && *p && l.element->GetOwnerDocument() == l.document;
}

struct Deferred {
  int depth = 0;
  Vector<ElementPtr> released;
};
thread_local Deferred deferred;

// Counts the dispatches under way; the outermost releases what they dropped.
struct DispatchScope {
  DispatchScope() { ++deferred.depth; }
  ~DispatchScope() {
    if (--deferred.depth != 0) return;
    // Releasing may drop more (a parent's children); those go at once now.
    Vector<ElementPtr> released = std::move(deferred.released);
    deferred.released.clear();
    released.clear();
  }
  DispatchScope(const DispatchScope&) = delete;
  DispatchScope& operator=(const DispatchScope&) = delete;
};

}  // namespace

bool EventDispatcher::Defer(Element* element) {
  if (deferred.depth == 0) return false;
  // Out of the tree now, as if removed: focus and hover leave it, and later
  // links of the dispatch see it detached.
  if (Context* ctx = element->GetContext()) ctx->OnElementDetach(element);
  element->parent_ = nullptr;
  element->SetOwnerDocumentRecursive(nullptr);
  deferred.released.emplace_back(element);
  return true;
}

void EventDispatcher::CallListeners(const Link& link, Event& ev, bool capture_phase_listeners, bool target_phase) {
  Element* e = link.element;
  // Copy: listeners may add or remove listeners, or delete the element.
  struct Call { EventListener* l; bool capture; };
  Vector<Call> calls;
  for (auto& l : e->listeners_)
    if (l.id == ev.GetId() && (target_phase || l.capture == capture_phase_listeners)) calls.push_back({l.listener, l.capture});
  ev.SetCurrentElement(e);
  for (auto& c : calls) {
    if (!Alive(link) || !ev.IsImmediatePropagating()) return;
    bool still = false;
    for (auto& l : e->listeners_)
      if (l.listener == c.l && l.id == ev.GetId() && l.capture == c.capture) still = true;
    if (still) c.l->ProcessEvent(ev);
  }
}

bool EventDispatcher::Dispatch(Element* target, EventId id, const String& type, const Dictionary& parameters, bool interruptible, bool bubbles) {
  if (!target) return false;
  DispatchScope scope;
  Vector<Link> chain;
  for (Element* e = target; e; e = e->parent_) chain.push_back({e, e->alive_, e->GetOwnerDocument()});
  Event ev(target, id, type, parameters, interruptible);

  ev.SetPhase(EventPhase::Capture);
  for (size_t i = chain.size(); i-- > 1;) {
    if (!ev.IsPropagating()) break;
    if (Alive(chain[i])) CallListeners(chain[i], ev, true, false);
  }
  if (ev.IsPropagating() && Alive(chain[0])) {
    ev.SetPhase(EventPhase::Target);
    CallListeners(chain[0], ev, false, true);
    if (Alive(chain[0])) {
      ev.SetCurrentElement(target);
      target->ProcessDefaultAction(ev);
    }
  }
  if (bubbles) {
    ev.SetPhase(EventPhase::Bubble);
    for (size_t i = 1; i < chain.size(); ++i) {
      if (!ev.IsPropagating()) break;
      if (Alive(chain[i])) CallListeners(chain[i], ev, false, false);
      // Widgets act on events from their parts (a select on a click of its option).
      if (ev.IsPropagating() && Alive(chain[i])) {
        ev.SetCurrentElement(chain[i].element);
        chain[i].element->ProcessDefaultAction(ev);
      }
    }
  }
  return ev.IsPropagating();
}

}  // namespace Rml
