#pragma once
// Features the hooks call that are not built yet. Each keeps the name its
// feature will give it and does nothing visible until that feature replaces
// it (see stand_ins.cpp for who does).
#include <cstdint>

namespace zvk::input {
void refresh_player_snapshot(std::uint8_t* rdram);  // a player's drawing begins
std::uint16_t player_buttons(std::uint32_t port);  // the buttons last handed out
void frame_log();                                  // once per game frame
}
