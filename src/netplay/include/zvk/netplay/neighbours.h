#pragma once
// What netplay calls in the online menu: its notice banner, which the
// program links (the online menu's library); test programs without the menu
// link a fake that keeps what it was handed. The chat line is
// zvk/netplay/chat.h. The Controller Paks are the game's own (zvk/pak/pak.h).
#include <cstdint>
#include <string>

#include "zvk/netplay/chat.h"

namespace zvk::online_menu {
// Shows the netplay banner for `seconds` (0 or less: until replaced); an
// empty text takes it down. Callable from the game thread.
void show_notice(std::string text, int seconds);
// Takes down a banner whose time has run out.
void expire_notice();
}
