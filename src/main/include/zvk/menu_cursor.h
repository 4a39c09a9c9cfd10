#pragma once
// The game menu's snapshot as the menu mouse cursor will read it. Until the
// cursor lands, this keeper holds the latest one under the cursor's rules.
#include "zvk/game/menu_snapshot.h"

namespace zvk::menu_cursor {
// Any thread. Within 8 ms of the previous publish a snapshot replaces the
// kept one only when it has more selectable items (the game may draw one
// menu in several passes in a frame), and then keeps its sequence number.
void publish_menu(const MenuSnapshot& snapshot);
// The latest snapshot when one exists and is at most 250 ms old.
bool latest_menu(MenuSnapshot& out);
void reset_for_tests();
}  // namespace zvk::menu_cursor
