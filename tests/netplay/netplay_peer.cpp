// One netplay peer as the program starts it from the environment
// (KORVANE_NETPLAY and its companions), with a stand-in for the game: the
// start-up lobby, then 1,800 read sweeps of made-up pad input through the
// lockstep, a digest of every input it was given, and the exit path.
#include <cstdio>

#include "platform/time.h"
#include "zvk/netplay/lobby.h"
#include "zvk/netplay/lockstep.h"
#include "zvk/netplay/pump.h"
#include "zvk/netplay/session.h"

namespace np = zvk::netplay;

namespace {
constexpr std::uint32_t kSweeps = 1800;

np::InputEntry pad(std::uint32_t player, std::uint32_t sweep) {
  std::uint64_t x = (std::uint64_t(player) << 32 | sweep) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 31;
  np::InputEntry e;
  e.present = 1;
  e.buttons = static_cast<std::uint32_t>(x & 0xFFFF);
  e.stick_x = static_cast<float>(static_cast<int>(x >> 16 & 0xFF) - 128) / 128.0f;
  e.aim_y = static_cast<float>(x >> 24 & 0x3F) / 64.0f;
  return e;
}
}  // namespace

int main() {
  np::Session& s = np::default_session();
  np::start(s, "1.0 peer0001");
  if (!s.session_active) {
    std::printf("[PEER] no session\n");
    std::fflush(stdout);
    np::leave_at_exit();
    return 0;
  }
  if (s.local_index == 0)
    std::printf("[PEER] host of %d players\n", static_cast<int>(s.session_players.load()));
  else
    std::printf("[PEER] player %u of %d\n", s.local_index.load() + 1, static_cast<int>(s.session_players.load()));
  std::uint64_t digest = 14695981039346656037ull;
  std::uint64_t game = 0;
  s.game.hash_game_memory = [&game] { return game; };
  while (s.current_sweep < kSweeps) {
    np::InputEntry out[4];
    np::sync_read_sweep(s, pad(s.local_index, s.current_sweep), out);
    const auto* p = reinterpret_cast<const std::uint8_t*>(out);
    for (std::size_t k = 0; k < sizeof out; ++k) digest = (digest ^ p[k]) * 1099511628211ull;
    game = digest;
  }
  std::printf("[PEER] digest %016llx\n", static_cast<unsigned long long>(digest));
  std::fflush(stdout);
  // Someone may still be a few sweeps behind: go on answering for a moment,
  // so that the Leave below finds everyone done.
  for (int i = 0; i < 300; ++i) {
    np::pump(s);
    platform::time::sleep_ms(5);
  }
  np::leave_at_exit();
  return 0;
}
