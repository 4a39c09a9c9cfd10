#pragma once
// STUN servers for tests on loopback: the two real daemons from Debian,
// started on free ports with their files in a temporary folder, and a
// scripted UDP responder for answers no real server sends.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace kit {
class StunDaemon {
 public:
  // stund answers MAPPED-ADDRESS first, coturn XOR-MAPPED-ADDRESS first.
  enum class Kind { Stund, Coturn };
  StunDaemon(Kind kind, const std::filesystem::path& folder);
  ~StunDaemon();
  StunDaemon(const StunDaemon&) = delete;
  StunDaemon& operator=(const StunDaemon&) = delete;
  // Answering a Binding request; false when the program is missing or died.
  bool ready() const { return ready_; }
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::int64_t pid_ = 0;
  std::uint16_t port_ = 0;
  bool ready_ = false;
};

// Answers each datagram on 127.0.0.1 with what the script makes of it
// (nothing when it returns an empty list); can answer from a second socket
// so that the reply comes from an endpoint nobody asked.
class UdpResponder {
 public:
  using Script = std::function<std::vector<std::vector<std::uint8_t>>(const std::vector<std::uint8_t>& request)>;
  explicit UdpResponder(Script script, bool reply_from_elsewhere = false);
  ~UdpResponder();
  UdpResponder(const UdpResponder&) = delete;
  UdpResponder& operator=(const UdpResponder&) = delete;
  std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }
  int received() const { return received_.load(); }

 private:
  platform::net::Socket socket_, other_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

// A port the system just handed out and took back on 127.0.0.1.
std::uint16_t free_udp_port();
std::uint16_t port_of(const platform::net::Socket& socket);
}  // namespace kit
