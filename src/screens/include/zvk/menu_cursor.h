#pragma once
// The mouse over the game's own menus: the latest snapshot of the menu the
// game shows, published by the game's menu hook and read by the pad read,
// and an arrow drawn over the game wherever the mouse is.
#include <cstdint>
#include <vector>

#include "zvk/game/menu_snapshot.h"

namespace zvk::menu_cursor {
// Any thread; copies under one lock, no allocation. Within 8 ms of the
// previous publish a snapshot replaces the kept one only when it has more
// selectable items (the game draws one menu in several passes in a frame),
// and then keeps its sequence number.
void publish_menu(const MenuSnapshot& snapshot);
// The latest snapshot when one exists and is at most 250 ms old.
bool latest_menu(MenuSnapshot& out);

// The game's per-frame hook: makes the pointer overlay on its first call.
void update();

// The arrow, 64 x 96 RGBA8, its tip 4 pixels in from the top left corner.
inline constexpr int kPointerWidth = 64, kPointerHeight = 96;
std::vector<std::uint8_t> draw_pointer_picture();

void reset_for_tests();
}  // namespace zvk::menu_cursor
