// A third player for the whole-program netplay cases that plays by hand and
// floods: it joins a host as the program does, then sends its own inputs
// ahead of the host's and, with every round, other values over sweeps it
// has already sent and for sweeps far ahead of and behind the host's window.
// It runs no game and so sends no state hash; whatever the host stores of
// it, every other player must play the same. It ends at the host's Leave.
//
// Usage: zvk-flooding-peer PORT (the host on 127.0.0.1). Exit 0 after a
// Leave from the host in play, 1 on any other end.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/time.h"
#include "zvk/netplay/datagram.h"
#include "zvk/netplay/lobby.h"
#include "zvk/netplay/queries.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"
#include "zvk/program.h"

namespace np = zvk::netplay;

namespace {
constexpr std::int64_t kMs = 1'000'000;
// The host says nothing while its game boots, which on a loaded machine
// may take a minute or more.
constexpr std::int64_t kHostSilent = 240'000 * kMs, kLobbyLimit = 240'000 * kMs;

// Its own value of a sweep, and the other one it writes over it later.
np::InputEntry own(std::uint32_t sweep) { return {1, (sweep * 2654435761u) >> 16, 0.25f, -0.25f, 0, 0.0f, 0.0f}; }
np::InputEntry other(std::uint32_t sweep) {
  np::InputEntry e = own(sweep);
  e.buttons ^= 0xAAAA;
  e.stick_x = -e.stick_x;
  return e;
}

np::Datagram inputs(const np::Session& s, std::uint32_t first, bool honest) {
  np::Datagram d = np::make_datagram(s, np::MessageType::Input);
  d.param = first;
  d.count = np::kMaxInputEntries;
  for (std::uint32_t k = 0; k < d.count; ++k) np::write_input_entry(d, k, honest ? own(first + k) : other(first + k));
  return d;
}

bool join(np::Session& s, const char* port) {
  std::string error;
  if (!np::join_address(s, "127.0.0.1", static_cast<std::uint16_t>(std::atoi(port)), error)) {
    std::fprintf(stderr, "[PEER] can't join: %s\n", error.c_str());
    return false;
  }
  const std::int64_t began = platform::time::monotonic_ns();
  for (;;) {
    const np::LobbyState state = np::poll_lobby(s);
    if (state == np::LobbyState::Accepted) np::send_ready(s);
    if (state == np::LobbyState::Started) return true;
    if (state == np::LobbyState::Failed || platform::time::monotonic_ns() - began > kLobbyLimit) {
      std::fprintf(stderr, "[PEER] the lobby failed: %s\n", s.failure_text.c_str());
      return false;
    }
    platform::time::sleep_ms(5);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  np::Session s;
  np::identify(s, np::build_identity(zvk::version_text));
  np::set_nickname(s, "Flood");
  if (!join(s, argv[1])) return 1;
  const std::uint32_t delay = s.session_input_delay;
  std::fprintf(stderr, "[PEER] player %u of %d, input delay %u\n", s.local_index + 1,
               static_cast<int>(s.session_players.load()), delay);

  // The top of the host's inputs is its current sweep plus the delay; this
  // player's own reach as far again, within every window.
  std::uint32_t host_top = 0;
  std::int64_t last_heard = platform::time::monotonic_ns();
  long scribbles = 0, rounds = 0;
  std::array<std::byte, np::kDatagramBytes + 1> buffer;
  for (;;) {
    s.session_socket.wait_readable(std::chrono::milliseconds(4));
    platform::net::Address from;
    for (long got; (got = s.session_socket.receive_from(buffer, from)) >= 0;) {
      const auto d = np::decode(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), std::size_t(got)));
      if (!d || !platform::net::same_endpoint(from, s.peers[0].address) || d->build_hash != s.build_hash) continue;
      last_heard = platform::time::monotonic_ns();
      if (d->type == np::MessageType::Leave) {
        std::fprintf(stderr, "[PEER] the host left at its sweep %u; %ld datagrams written over others\n",
                     host_top > delay ? host_top - delay : 0, scribbles);
        return 0;
      }
      if (d->type == np::MessageType::Ping) np::send_datagram(s, np::pong_message(s, *d), s.peers[0].address);
      if (d->type == np::MessageType::Input && d->sender == 0 && d->count > 0 && d->count <= np::kMaxInputEntries) {
        if (d->gone_from_sweep[s.local_index] != -1) {
          std::fprintf(stderr, "[PEER] the host dropped this player\n");
          return 1;
        }
        host_top = std::max(host_top, d->param + d->count - 1);
      }
    }
    if (platform::time::monotonic_ns() - last_heard > kHostSilent) {
      std::fprintf(stderr, "[PEER] the host fell silent\n");
      return 1;
    }
    const std::uint32_t top = host_top + delay;
    const std::uint32_t first = top >= 15 ? top - 15 : 0;
    const platform::net::Address& host = s.peers[0].address;
    np::send_datagram(s, inputs(s, first, true), host);
    // 256 and 10,000 beyond the host's window either side of it, and every
    // fourth round over the sweeps just sent and those sent before (which
    // the host answers with relays to the other joiner).
    const std::uint32_t at = host_top > delay ? host_top - delay : 0;
    for (std::uint32_t over : {top + 256 + 16, at + 10'000, at - 256 - 16, at - 10'000})
      np::send_datagram(s, inputs(s, over, false), host);
    scribbles += 4;
    if (++rounds % 4 != 0) continue;
    for (std::uint32_t over : {first, first - 16, at - 16}) np::send_datagram(s, inputs(s, over, false), host);
    scribbles += 3;
  }
}
