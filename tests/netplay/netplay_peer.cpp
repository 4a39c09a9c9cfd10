// One netplay peer as the program starts it from the environment
// (KORVANE_NETPLAY and its companions), without a game: the start-up lobby,
// then a line saying where it ended, then the program's exit path.
#include <cstdio>

#include "platform/time.h"
#include "zvk/netplay/lobby.h"
#include "zvk/netplay/pump.h"
#include "zvk/netplay/session.h"

namespace np = zvk::netplay;

int main() {
  np::Session& s = np::default_session();
  np::start(s, "1.0 peer0001");
  if (!s.session_active) {
    std::printf("[PEER] no session\n");
  } else if (s.local_index == 0) {
    // No lockstep runs here to repeat the start: a joiner that missed it
    // keeps sending Ready, which the pump answers with its Start again.
    for (int i = 0; i < 300; ++i) {
      np::pump(s);
      platform::time::sleep_ms(5);
    }
    std::printf("[PEER] host of %d players\n", static_cast<int>(s.session_players.load()));
  } else {
    std::printf("[PEER] player %u of %d\n", s.local_index.load() + 1, static_cast<int>(s.session_players.load()));
  }
  std::fflush(stdout);
  np::leave_at_exit();
  return 0;
}
