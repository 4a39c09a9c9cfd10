#pragma once
// The layout of the game menu on screen, copied by the menu hook for the
// menu mouse cursor: which elements can be pointed at, where, and which one
// the game highlights.
#include <array>
#include <cstdint>

namespace zvk::menu_cursor {
struct MenuItem {
  std::uint32_t element = 0;  // game address
  std::uint16_t type = 0;
  std::uint8_t selectable = 0;
  std::uint8_t second_flag = 0;
  float left = 0, top = 0, right = 0, bottom = 0;  // pixels of the game's screen
};

struct MenuSnapshot {
  static constexpr int kMaxItems = 48;
  std::int32_t item_count = 0;
  std::int32_t selectable_count = 0;
  std::int32_t hovered = -1;  // index into items, -1 none
  float screen_width = 284.0f, screen_height = 222.0f;
  std::uint32_t sequence = 0;  // numbered by the publisher
  std::array<MenuItem, kMaxItems> items{};
};
}  // namespace zvk::menu_cursor
