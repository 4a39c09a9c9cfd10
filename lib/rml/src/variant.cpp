/*
 * Converts the value held in a Variant to whichever type a caller asks for, builds 2D transform
 * primitives, prints a Property as text with its unit, and maps event type names to numeric ids
 * and back. The conversions branch on the index of the stored alternative and hand back the
 * caller's default when nothing sensible can be made. Property::ToString builds on the String
 * conversion. The event functions share one process-wide table guarded by a mutex, which starts
 * with the built-in names and grows as unknown ones are asked for.
 */
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "RmlUi/Core/Event.h"
#include "RmlUi/Core/Property.h"
#include "RmlUi/Core/Element.h"

namespace Rml {

Variant::Type Variant::GetType() const {
  switch (v_.index()) {
    case 1: return BOOL;
    case 2: return INT;
    case 3: return FLOAT;
    case 4: return STRING;
    case 5: return COLOURB;
    case 6: return TRANSFORMPTR;
    default: return NONE;
  }
}

template <> float Variant::Get<float>(float def) const {
  switch (v_.index()) {
    case 1: return std::get<bool>(v_) ? 1.f : 0.f;
    case 2: return float(std::get<int>(v_));
    case 3: return std::get<float>(v_);
    case 4: {
      const String& s = std::get<String>(v_);
      char* end = nullptr;
      float f = std::strtof(s.c_str(), &end);
      // strtof leaves end at the start only when it read no number, so "12px" gives 12 while "px"
      // gives def.
      return end != s.c_str() ? f : def;
    }
    default: return def;
  }
}
// Values pass through float and carry its precision; the NONE test lets an empty variant return
// def without that rounding.
template <> double Variant::Get<double>(double def) const { return GetType() == NONE ? def : double(Get<float>(float(def))); }
template <> int Variant::Get<int>(int def) const {
  switch (v_.index()) {
    case 1: return std::get<bool>(v_) ? 1 : 0;
    case 2: return std::get<int>(v_);
    // The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
    case 3: return int(std::get<float>(v_));
    case 4: {
      const String& s = std::get<String>(v_);
      char* end = nullptr;
      long l = std::strtol(s.c_str(), &end, 10);
      return end != s.c_str() ? int(l) : def;
    }
    default: return def;
  }
}
// Goes through int, so a stored -1 wraps to the largest unsigned value.
template <> unsigned Variant::Get<unsigned>(unsigned def) const { return unsigned(Get<int>(int(def))); }
template <> bool Variant::Get<bool>(bool def) const {
  switch (v_.index()) {
    case 1: return std::get<bool>(v_);
    case 2: return std::get<int>(v_) != 0;
    case 3: return std::get<float>(v_) != 0;
    case 4: {
      const String& s = std::get<String>(v_);
      // Only these four exact spellings count; "TRUE" or "2" gives def, although an int 2 reads as
      // true.
      if (s == "true" || s == "1") return true;
      if (s == "false" || s == "0") return false;
      return def;
    }
    default: return def;
  }
}
template <> String Variant::Get<String>(String def) const {
  char buf[64];
  switch (v_.index()) {
    case 1: return std::get<bool>(v_) ? "1" : "0";
    case 2: return std::to_string(std::get<int>(v_));
    // %g keeps six significant digits and drops trailing zeros: 1.5 prints as "1.5", 1234567 as
    // "1.23457e+06".
    case 3: std::snprintf(buf, sizeof buf, "%g", double(std::get<float>(v_))); return buf;
    case 4: return std::get<String>(v_);
    case 5: {
      Colourb c = std::get<Colourb>(v_);
      std::snprintf(buf, sizeof buf, "%d, %d, %d, %d", c.red, c.green, c.blue, c.alpha);
      return buf;
    }
    default: return def;
  }
}
template <> Colourb Variant::Get<Colourb>(Colourb def) const { return v_.index() == 5 ? std::get<Colourb>(v_) : def; }
template <> TransformPtr Variant::Get<TransformPtr>(TransformPtr def) const { return v_.index() == 6 ? std::get<TransformPtr>(v_) : def; }

// Floats are compared exactly and both slots count, whatever the type, so a builder has to fill
// unused slots consistently for equal transforms to match.
bool TransformPrimitive::operator==(const TransformPrimitive& o) const {
  return type == o.type && values[0] == o.values[0] && values[1] == o.values[1] && units[0] == o.units[0] && units[1] == o.units[1];
}

namespace Transforms {
TransformPrimitive Translate2D(float x, float y, Unit units) {
  TransformPrimitive p;
  p.type = TransformPrimitive::TRANSLATE2D;
  p.values[0] = x; p.values[1] = y;
  p.units[0] = p.units[1] = units;
  return p;
}
TransformPrimitive Scale2D(float x, float y) {
  TransformPrimitive p;
  p.type = TransformPrimitive::SCALE2D;
  p.values[0] = x; p.values[1] = y;
  p.units[0] = p.units[1] = Unit::NUMBER;
  return p;
}
TransformPrimitive Rotate2D(float angle, Unit unit) {
  TransformPrimitive p;
  p.type = TransformPrimitive::ROTATE2D;
  p.values[0] = angle;
  p.units[0] = p.units[1] = unit;
  return p;
}
}  // namespace Transforms

// A number 12 with unit PX gives "12px"; units not listed, as well as plain values, get no suffix.
String Property::ToString() const {
  String s = value.Get<String>("");
  switch (unit) {
    case Unit::PX: return s + "px";
    case Unit::DP: return s + "dp";
    case Unit::EM: return s + "em";
    case Unit::PERCENT: return s + "%";
    case Unit::DEG: return s + "deg";
    default: return s;
  }
}

// Indexed by EventId, so the order must follow that enum; the assertion below checks only the
// count. Entry 0 is the empty name returned for ids out of range.
static const char* const kEventNames[] = {
    "", "mousedown", "mousescroll", "mouseover", "mouseout", "focus", "blur", "keydown", "keyup", "textinput",
    "mouseup", "click", "dblclick", "load", "unload", "show", "hide", "mousemove", "mousewheel", "resize", "scroll",
    "change", "dragstart", "drag", "dragend", "dragover", "dragout", "dragdrop", "handledrag"};
static_assert(sizeof(kEventNames) / sizeof(kEventNames[0]) == size_t(EventId::NumDefinedIds));

namespace {
// Every thread that names an event type of its own adds to one table; the
// names live in a deque so a name handed out stays put as others are added.
struct EventNames {
  std::mutex mutex;
  UnorderedMap<String, EventId> ids;
  std::deque<String> names;
  EventNames() {
    for (size_t i = 0; i < size_t(EventId::NumDefinedIds); ++i) {
      names.push_back(kEventNames[i]);
      // Entry 0 stays out of the lookup map but still takes a slot in names, which keeps index and
      // id equal.
      if (i) ids[kEventNames[i]] = EventId(i);
    }
  }
};
EventNames& Names() {
  // Allocated once and never freed, so names already handed out stay valid even while static
  // objects are destroyed at exit.
  static EventNames* n = new EventNames;
  return *n;
}
}  // namespace

EventId GetEventId(const String& type) {
  EventNames& n = Names();
  std::lock_guard lock(n.mutex);
  auto it = n.ids.find(type);
  if (it != n.ids.end()) return it->second;
  // The next id is the current length, so the first added name gets NumDefinedIds. Search and
  // insertion share one lock, otherwise two threads could give the same name two ids.
  EventId id = EventId(n.names.size());
  n.names.push_back(type);
  n.ids[type] = id;
  return id;
}
// The reference outlives the lock; that holds because entries are never changed or removed and
// push_back on a deque does not move existing ones.
const String& GetEventType(EventId id) {
  EventNames& n = Names();
  std::lock_guard lock(n.mutex);
  return size_t(id) < n.names.size() ? n.names[size_t(id)] : n.names[0];
}

Event::Event(Element* target, EventId id, const String& type, Dictionary parameters, bool interruptible)
    : target_(target), id_(id), type_(type), parameters_(std::move(parameters)), interruptible_(interruptible) {}

}  // namespace Rml
