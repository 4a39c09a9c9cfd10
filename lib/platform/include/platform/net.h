#pragma once
// Sockets for netplay, STUN and UPnP: IPv4, non-blocking UDP whose receives
// no ICMP error ever breaks, and the random words netplay draws its nonces
// from.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::net {
// A socket address as the system fills it (IPv4 in practice); `length`
// bytes of `storage` are in use.
struct Address {
  std::array<std::byte, 128> storage{};
  std::uint32_t length = 0;
};
enum class Type { Datagram, Stream };

// IPv4 addresses for a host name or dotted address and a port text; a
// passive look-up with an empty host gives the wildcard address to bind.
// Empty when the name does not resolve.
std::vector<Address> resolve(std::string_view host, std::string_view service, Type type, bool passive);
// A dotted IPv4 address and a port; empty when the text is no such address.
std::optional<Address> ipv4(std::string_view dotted, std::uint16_t port);
// "a.b.c.d:port"; empty when the address is not IPv4.
std::string text(const Address& address);
// Same family, IPv4 address and port.
bool same_endpoint(const Address& a, const Address& b);

// The IPv4 address the route to the internet leaves by, as dotted text;
// empty on any failure. Nothing is sent. Tests fix the answer.
std::string local_ipv4();
void set_local_ipv4_for_tests(std::optional<std::string> dotted);

// The socket library's start; nothing to start here.
bool startup();
// A word from the system's nondeterministic source.
std::uint32_t random_u32();

// One socket, closed when destroyed; move-only.
class Socket {
 public:
  static Socket udp();
  static Socket tcp();
  Socket() = default;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  bool valid() const { return fd_ >= 0; }
  bool bind(const Address& address);
  bool set_nonblocking();
  // Unconnected UDP sockets here never report ICMP port-unreachable errors
  // on receive, so there is nothing to switch off.
  bool ignore_unreachable();
  // Waits until a datagram is waiting or the time is up; false on time-out.
  bool wait_readable(std::chrono::milliseconds timeout) const;
  // Room for datagrams that arrive while nobody reads, in bytes (the system
  // may cap it).
  bool set_receive_buffer(int bytes);
  bool set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send);
  bool set_multicast_interface(std::string_view dotted);
  bool connect(const Address& address);
  // Stream sockets that serve (test servers on loopback). accept() honours
  // the receive time-out and gives an invalid socket when none came.
  bool listen(int backlog = 16);
  Socket accept();
  // Bytes sent, or -1.
  long send_to(std::span<const std::byte> bytes, const Address& to);
  long send(std::span<const std::byte> bytes);
  // Bytes received; -1 when nothing is waiting (or on an error), 0 when a
  // stream was closed by its peer.
  long receive_from(std::span<std::byte> bytes, Address& from);
  long receive(std::span<std::byte> bytes);
  std::optional<Address> local_address() const;
  // A second handle on the same socket, open until both are closed, for a
  // thread that borrows the socket while its owner may close its own.
  Socket duplicate() const;
  void close();

 private:
  explicit Socket(int fd) : fd_(fd) {}
  int fd_ = -1;
};
}  // namespace platform::net
