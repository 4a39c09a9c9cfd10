#pragma once
// The session's one UDP socket.
#include <string>
#include <string_view>

#include "platform/net.h"

namespace zvk::netplay {
struct Session;
struct Datagram;

// Room in the socket for datagrams that come while nobody reads (a flood
// of strangers' ones among them), so that a real peer's are not lost.
inline constexpr int kReceiveBuffer = 1 << 20;

// "host": bound to the port on every local address. Any other mode joins:
// the address and port are resolved and become peer slot 0, and the system
// picks the local port at the first send. Non-blocking either way.
bool open_socket(Session& session, std::string_view mode, std::string_view address, std::string_view port);
bool open_socket(std::string_view mode, std::string_view address, std::string_view port);
// All 544 bytes in one send; fire and forget, as every netplay send is.
void send_datagram(Session& session, const Datagram& d, const platform::net::Address& to);
// The local IPv4 address as dotted text, empty on any failure.
std::string local_address();
}  // namespace zvk::netplay
