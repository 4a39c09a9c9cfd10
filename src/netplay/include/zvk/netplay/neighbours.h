#pragma once
// What netplay calls in subsystems that land with other work: the online
// menu's notice banner. Until it does, the definitions in
// neighbour_stand_ins.cpp keep what they were handed, so that the lobby and
// pump can be watched from tests. The chat line is zvk/netplay/chat.h. The Controller Paks are the game's
// own (zvk/pak/pak.h).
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
namespace zvk::netplay::stand_ins {
// What the stand-ins were last handed, for tests.
std::string last_notice();
// How many times `text` was shown since the program began.
std::uint32_t times_shown(const std::string& text);
}  // namespace zvk::netplay::stand_ins
