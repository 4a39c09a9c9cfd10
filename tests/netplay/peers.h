#pragma once
// Peers on 127.0.0.1 for the lobby and pump tests: sessions with their
// build identity, and raw sockets that play a host or joiner by sending
// crafted datagrams and counting what comes back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/time.h"
#include "zvk/netplay/datagram.h"
#include "zvk/netplay/session.h"

namespace netplay_test {
namespace net = platform::net;
namespace np = zvk::netplay;

inline constexpr std::uint32_t kBuild = 0x5eed1234;
inline constexpr const char* kVersion = "1.0 (abc1234)";

inline void identify(np::Session& s) {
  s.build_hash = kBuild;
  s.version_text = kVersion;
}

inline std::uint16_t port_of(const net::Address& a) {
  const std::string t = net::text(a);
  return static_cast<std::uint16_t>(std::stoi(t.substr(t.rfind(':') + 1)));
}

// A loopback socket that sends raw bytes and collects the datagrams sent to it.
struct RawPeer {
  net::Socket socket = net::Socket::udp();
  net::Address address;
  net::Address last_from;  // the source of the last datagram drained
  RawPeer() {
    EXPECT_TRUE(socket.bind(*net::ipv4("127.0.0.1", 0)));
    socket.set_nonblocking();
    address = *socket.local_address();
  }
  std::uint16_t port() const { return port_of(address); }
  void send_bytes(const std::vector<std::uint8_t>& bytes, const net::Address& to) {
    socket.send_to(std::as_bytes(std::span(bytes)), to);
  }
  void send(const np::Datagram& d, const net::Address& to) {
    const np::Wire w = np::encode(d);
    send_bytes(std::vector<std::uint8_t>(w.begin(), w.end()), to);
  }
  // Everything waiting now.
  std::vector<np::Datagram> drain() {
    std::vector<np::Datagram> out;
    std::array<std::byte, 2048> buffer;
    net::Address from;
    for (long n; (n = socket.receive_from(buffer, from)) >= 0;) {
      last_from = from;
      if (auto d = np::decode(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), std::size_t(n))))
        out.push_back(*d);
    }
    return out;
  }
  int count(const std::vector<np::Datagram>& ds, np::MessageType type) {
    int n = 0;
    for (const auto& d : ds) n += d.type == type ? 1 : 0;
    return n;
  }
};

// A datagram as a peer of this build would send it.
inline np::Datagram message(np::MessageType type, std::uint32_t sender, std::uint64_t nonce) {
  np::Datagram d;
  d.type = type;
  d.build_hash = kBuild;
  d.sender = sender;
  d.hash_sweep = np::kNoHashSweep;
  d.gone_from_sweep = {-1, -1, -1, -1};
  d.nonce = nonce;
  return d;
}

inline net::Address loopback(std::uint16_t port) { return *net::ipv4("127.0.0.1", port); }

// The address a session's socket is bound to, on loopback.
inline net::Address address_of(const np::Session& s) { return loopback(port_of(*s.session_socket.local_address())); }
}  // namespace netplay_test
