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
  struct Link {
    Element* element;
    std::weak_ptr<bool> alive;
  };
  static void CallListeners(const Link& link, Event& ev, bool capture_phase_listeners, bool target_phase);
};

}  // namespace Rml
