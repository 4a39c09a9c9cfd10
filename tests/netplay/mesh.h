#pragma once
// Sessions already in play, host and joiners on 127.0.0.1, for the lockstep
// and Controller Pak tests: the seating the lobby would have done, written
// straight into each session.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "peers.h"
#include "zvk/netplay/socket.h"

namespace netplay_test {
inline std::uint64_t nonce_of(std::uint32_t player) { return 0x1000 + player; }

// A session in play; joiners are seated by the host as `players` come in.
inline void begin_play(np::Session& s, std::uint32_t index, std::int32_t players, std::uint32_t delay) {
  identify(s);
  s.local_index = index;
  s.session_players = players;
  s.session_input_delay = delay;
  s.session_active = true;
  s.lobby_state = np::LobbyState::Idle;
  if (index != 0) s.local_nonce = nonce_of(index);
}

// The host's slot for a joiner at `where`.
inline void seat(np::Session& host, std::uint32_t i, const net::Address& where) {
  np::Peer& p = host.peers[i];
  p.in_use = 1;
  p.nonce = nonce_of(i);
  p.address = where;
  p.last_heard = platform::time::monotonic_ns();
}

// Drops `percent` of a session's sends, from a seed of its own, while `lossy`
// answers true.
inline void lose_sends(np::Session& s, unsigned seed, int percent, std::function<bool()> lossy = nullptr) {
  auto rng = std::make_shared<std::mt19937>(seed);
  s.drop_send = [rng, percent, lossy](const np::Datagram&, const net::Address&) {
    const bool drop = static_cast<int>((*rng)() % 100) < percent;
    return drop && (!lossy || lossy());
  };
}

// A host and `players - 1` joiners in play, each with its own socket.
struct Mesh {
  std::vector<std::unique_ptr<np::Session>> peers;
  Mesh(std::int32_t players, std::uint32_t delay) {
    for (std::int32_t i = 0; i < players; ++i) peers.push_back(std::make_unique<np::Session>());
    np::Session& host = *peers[0];
    begin_play(host, 0, players, delay);
    EXPECT_TRUE(np::open_socket(host, "host", {}, "0"));
    const std::string port = std::to_string(port_of(*host.session_socket.local_address()));
    for (std::int32_t i = 1; i < players; ++i) {
      np::Session& j = *peers[i];
      begin_play(j, static_cast<std::uint32_t>(i), players, delay);
      EXPECT_TRUE(np::open_socket(j, "join", "127.0.0.1", port));
      // Nowhere yet: the host learns each joiner's address from its first datagram.
      seat(host, static_cast<std::uint32_t>(i), loopback(9));
    }
  }
};
}  // namespace netplay_test
