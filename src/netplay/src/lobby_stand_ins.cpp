// Until the lobby lands (receive pump, joining, session start): no datagram
// is handled, so no joiner is ever taken in and no host ever answers. What
// runs here keeps the lobby's time limits and closes what was opened, so
// an environment start behaves as one that nobody answers.
#include "platform/time.h"
#include "zvk/netplay/lobby.h"
#include "zvk/netplay/socket.h"

namespace zvk::netplay {
namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
}

LobbyState poll_lobby(Session& s) {
  if (s.lobby_state != LobbyState::Lobby && s.lobby_state != LobbyState::Accepted) return s.lobby_state;
  if (s.local_index == 0 || s.lobby_state != LobbyState::Lobby) return s.lobby_state;
  const std::int64_t now = platform::time::monotonic_ns();
  if (s.ready_sent) {
    if (now - s.peers[0].last_heard > 20 * kSecond) {
      s.lobby_state = LobbyState::Failed;
      s.failure_text = "The host stopped answering.";
    }
  } else if (now - s.lobby_start_time > 30 * kSecond) {
    s.lobby_state = LobbyState::Failed;
    s.failure_text =
        "No answer from the host. Check the address and port, that the host is waiting, and that the port is let "
        "through their firewall (and forwarded on their router, over the internet).";
  }
  return s.lobby_state;
}

void send_ready(Session& s) {
  s.ready_sent = true;
  s.last_keep_alive = platform::time::monotonic_ns();
  s.lobby_state = LobbyState::Lobby;
  const Datagram ready = make_datagram(s, MessageType::Ready);
  for (int i = 0; i < 3; ++i) send_datagram(s, ready, s.peers[0].address);
}

void leave(Session& s) {
  if (s.session_active) return;
  if (s.session_socket.valid() && s.lobby_state != LobbyState::Idle) {
    const Datagram bye = make_datagram(s, MessageType::Leave);
    if (s.local_index != 0) {
      if (s.peers[0].in_use) send_datagram(s, bye, s.peers[0].address);
    } else {
      for (std::size_t i = 1; i < 4; ++i)
        if (s.peers[i].in_use) send_datagram(s, bye, s.peers[i].address);
    }
  }
  s.session_socket.close();
  s.lobby_state = LobbyState::Idle;
  s.failure_text.clear();
  s.refused_text.clear();
  s.joined_by_address = s.ready_sent = s.host_answered = s.start_received = false;
  s.asked_input_delay = 0;
  s.pak_records = {};
  std::lock_guard lock(s.peer_mutex);
  for (Peer& p : s.peers) reset_peer(p);
}

bool all_players_in(Session&) { return false; }

void begin_match(Session&) {}
}  // namespace zvk::netplay
