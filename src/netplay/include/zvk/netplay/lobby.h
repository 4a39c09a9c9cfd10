#pragma once
// The lobby and the start of play, as the start-up lobby drives them.
#include "zvk/netplay/session.h"

namespace zvk::netplay {
// Receives, sends the periodic messages, watches the limits; the state after.
LobbyState poll_lobby(Session& session);
// The joiner's Ready.
void send_ready(Session& session);
// Leaves or closes the lobby; nothing once play has begun.
void leave(Session& session);
// The environment host's test-and-start: true once every wanted player is in.
bool all_players_in(Session& session);
// Begins play on a peer that started from the menu, or the environment joiner.
void begin_match(Session& session);
}  // namespace zvk::netplay
