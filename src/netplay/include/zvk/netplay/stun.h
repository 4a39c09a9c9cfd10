#pragma once
// The public address under which a UDP socket is seen from the internet,
// learnt with one STUN Binding request sent to every configured server.
#include <string>
#include <vector>

#include "platform/net.h"

namespace zvk::netplay {
struct StunServer {
  std::string host, port;  // the port is a service text for the resolver
};

// KORVANE_STUN when it holds a colon (host before the first, port after),
// else the built-in list.
std::vector<StunServer> stun_servers();

// Asks from `socket` itself (non-blocking), so the answer is the mapping
// the router made for this very socket. "a.b.c.d:port", or "-" when no
// usable answer came within 1.5 s of the requests. Every other datagram
// that arrives meanwhile is read and lost.
std::string discover_public_address(platform::net::Socket& socket);
}  // namespace zvk::netplay
