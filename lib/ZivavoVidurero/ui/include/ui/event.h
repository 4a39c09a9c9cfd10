#pragma once
// What elements receive: the framework's own events, made from the document
// library's events (or from a context's update pass).
#include <cstdint>
#include <string>
#include <variant>

namespace ui {

// An element's events mask has bit n set for each type of value n it wants.
enum class EventType : std::uint32_t {
  Click = 1,
  Focus = 2,
  Hover = 3,
  Enable = 4,
  Drag = 5,
  Text = 6,
  Update = 7,
  Navigate = 8,
  MouseButton = 9,
  MenuAction = 10,
};
constexpr std::uint32_t events_mask_bit(EventType type) { return 1u << static_cast<std::uint32_t>(type); }
template <typename... T>
constexpr std::uint32_t events_mask(T... types) {
  return (0u | ... | events_mask_bit(types));
}

enum class DragPhase : std::uint32_t { Start = 1, Move = 2, End = 3 };
enum class NavDirection : std::uint32_t { Up = 0, Right = 1, Down = 2, Left = 3 };
enum class MenuAction : std::uint32_t { None = 0, Accept = 1, Apply = 2, Back = 3, Close = 4, TabLeft = 5, TabRight = 6 };

struct EventClick {
  float x, y;
};
struct EventFocus {
  bool active;
};
struct EventHover {
  bool active;
};
struct EventEnable {
  bool active;
};
struct EventDrag {
  float x, y;
  DragPhase phase;
};
struct EventText {
  std::string text;
};
struct EventNavigate {
  NavDirection direction;
};
struct EventMouseButton {
  float x, y;
  std::int32_t button;  // 0 left, 1 right, 2 middle
  bool pressed;
};
struct EventMenuAction {
  MenuAction action;
};

struct Event {
  EventType type;
  std::variant<EventClick, EventFocus, EventHover, EventEnable, EventDrag, EventText, EventNavigate,
               EventMouseButton, EventMenuAction, std::monostate>
      data;
};

}  // namespace ui
