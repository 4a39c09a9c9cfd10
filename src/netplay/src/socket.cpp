#include "zvk/netplay/socket.h"

#include "platform/time.h"
#include "zvk/netplay/session.h"

namespace zvk::netplay {
namespace {
bool network_started(Session& s) {
  if (!s.network_ready) s.network_ready = platform::net::startup();
  return s.network_ready;
}

// What the host sends a seat carries that seat's nonce, whatever the
// message: a joiner reads nothing from its host's address without its own,
// so a stranger who cannot read the joiner's datagrams can end nothing there.
Datagram addressed(const Session& s, const Datagram& d, const platform::net::Address& to) {
  Datagram out = d;
  if (s.local_index != 0 || out.nonce != 0) return out;
  for (std::size_t i = 1; i < 4; ++i) {
    const Peer& p = s.peers[i];
    if (p.in_use && platform::net::same_endpoint(p.address, to)) {
      out.nonce = p.nonce;
      break;
    }
  }
  return out;
}
}  // namespace

bool open_socket(Session& s, std::string_view mode, std::string_view address, std::string_view port) {
  using platform::net::Socket;
  using platform::net::Type;
  if (!network_started(s)) return false;
  s.session_socket.close();
  if (mode == "host") {
    const auto found = platform::net::resolve({}, port, Type::Datagram, true);
    if (found.empty()) return false;
    Socket socket = Socket::udp();
    if (!socket.valid() || !socket.bind(found.front())) return false;  // the socket closes itself
    s.session_socket = std::move(socket);
  } else {
    const auto found = platform::net::resolve(address, port, Type::Datagram, false);
    if (found.empty()) return false;
    Socket socket = Socket::udp();
    if (!socket.valid()) return false;
    s.session_socket = std::move(socket);
    Peer& host = s.peers[0];
    reset_peer(host);
    host.in_use = 1;
    host.address = found.front();
    host.last_heard = platform::time::monotonic_ns();
  }
  // No ICMP report may make a later receive fail: a datagram to a peer that
  // went away must not stop the others' datagrams.
  s.session_socket.set_nonblocking();
  s.session_socket.ignore_unreachable();
  s.session_socket.set_receive_buffer(kReceiveBuffer);
  return true;
}

bool open_socket(std::string_view mode, std::string_view address, std::string_view port) {
  return open_socket(default_session(), mode, address, port);
}

void send_datagram(Session& s, const Datagram& d, const platform::net::Address& to) {
  const Datagram sent = addressed(s, d, to);
  if (s.drop_send && s.drop_send(sent, to)) return;
  const Wire wire = encode(sent);
  s.session_socket.send_to(std::as_bytes(std::span(wire)), to);
}

std::string local_address() {
  if (!network_started(default_session())) return {};
  return platform::net::local_ipv4();
}
}  // namespace zvk::netplay
