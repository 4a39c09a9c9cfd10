/*
 * Carries one event through its listeners: what happened (id, type name, parameters), where it
 * happened (target) and how far it has come (phase, current element, propagation flags). The
 * dispatching code sets the phase and current element, while listeners receive the event by
 * reference and ask it to stop. The stop calls only clear flags, so they take effect when the
 * dispatcher reads them.
 */
#pragma once
#include "Variant.h"

namespace Rml {

enum class EventPhase { None = 0, Capture = 1, Target = 2, Bubble = 4 };
// NumDefinedIds equals the number of entries before it, Invalid included, so a new name belongs
// ahead of it and shifts the values after it.
enum class EventId : std::uint16_t {
  Invalid, Mousedown, Mousescroll, Mouseover, Mouseout, Focus, Blur, Keydown, Keyup, Textinput,
  Mouseup, Click, Dblclick, Load, Unload, Show, Hide, Mousemove, Mousewheel, Resize, Scroll,
  Change, Dragstart, Drag, Dragend, Dragover, Dragout, Dragdrop, Handledrag,
  NumDefinedIds
};
// Name <-> id; unknown names get fresh ids.
EventId GetEventId(const String& type);
const String& GetEventType(EventId id);

class Event {
 public:
  Event(Element* target, EventId id, const String& type, Dictionary parameters, bool interruptible);
  virtual ~Event() = default;
  const String& GetType() const { return type_; }
  EventId GetId() const { return id_; }
  EventPhase GetPhase() const { return phase_; }
  void SetPhase(EventPhase p) { phase_ = p; }
  Element* GetTargetElement() const { return target_; }
  Element* GetCurrentElement() const { return current_; }
  void SetCurrentElement(Element* e) { current_ = e; }
  bool IsPropagating() const { return propagating_; }
  void StopPropagation() { if (interruptible_) propagating_ = false; }
  bool IsImmediatePropagating() const { return immediate_; }
  // Clears both flags together, so a stopped event can't still count as propagating; a
  // non-interruptible event keeps both.
  void StopImmediatePropagation() { if (interruptible_) { propagating_ = false; immediate_ = false; } }
  bool IsInterruptible() const { return interruptible_; }
  const Dictionary& GetParameters() const { return parameters_; }
  // The pointer refers into this event's own dictionary, so it must not outlive the event; null
  // means the name is absent.
  const Variant* GetParameter(const String& name) const {
    auto it = parameters_.find(name);
    return it == parameters_.end() ? nullptr : &it->second;
  }
  template <typename T> T GetParameter(const String& name, const T& def) const {
    const Variant* v = GetParameter(name);
    return v ? v->Get<T>(def) : def;
  }
  // A missing coordinate reads as 0, so an event without mouse parameters can't be told from one
  // at the origin.
  Vector2f GetUnprojectedMouseScreenPos() const { return {GetParameter<float>("mouse_x", 0), GetParameter<float>("mouse_y", 0)}; }

 private:
  Element* target_;
  Element* current_ = nullptr;
  EventId id_;
  String type_;
  Dictionary parameters_;
  EventPhase phase_ = EventPhase::None;
  bool interruptible_;
  bool propagating_ = true;
  bool immediate_ = true;
};

class EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void ProcessEvent(Event& event) = 0;
  virtual void OnAttach(Element* /*element*/) {}
  virtual void OnDetach(Element* /*element*/) {}
};

}  // namespace Rml
