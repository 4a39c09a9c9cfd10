#pragma once
// The lockstep at each controller read sweep: the local input goes out for
// the sweep `input delay` ahead, and the call returns once every player's
// input for the current sweep is in, or once waiting for it was given up.
// Game thread only; it blocks that thread while it waits.
#include <cstdint>

#include "zvk/netplay/datagram.h"

namespace zvk::netplay {
struct Session;

// The input of a player who sends none: present, nothing pressed.
inline constexpr InputEntry kDefaultInput{1, 0, 0.0f, 0.0f, 0, 0.0f, 0.0f};

// `out` receives players 0 to 3; players from session_players on are zero.
void sync_read_sweep(Session& session, const InputEntry& local_input, InputEntry (&out)[4]);
void sync_read_sweep(const InputEntry& local_input, InputEntry (&out)[4]);
}  // namespace zvk::netplay
