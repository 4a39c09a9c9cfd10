#pragma once
#include "RmlUi/Core/Element.h"

namespace Rml {

struct EventDispatcher {
  // Capture from the root down, target, then bubble up; the target's default
  // action runs after the target phase and may stop the bubble. Returns
  // whether the event is still propagating at the end. Listeners may delete
  // any element: the chain is collected first and checked before each call.
  static bool Dispatch(Element* target, EventId id, const String& type, const Dictionary& parameters, bool interruptible, bool bubbles);
  static bool Bubbles(EventId id);
  // An element dropped while an event is being dispatched on this thread is
  // detached at once and released only when the outermost dispatch returns:
  // the event's target and the chain stay valid for every listener, however
  // much of the tree a listener tears down. False when nothing dispatches.
  static bool Defer(Element* element);
  struct Link {
    Element* element;
    std::weak_ptr<bool> alive;
    ElementDocument* document;  // a link detached since the dispatch began is passed over
  };
  static void CallListeners(const Link& link, Event& ev, bool capture_phase_listeners, bool target_phase);
};

}  // namespace Rml
