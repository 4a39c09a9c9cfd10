/*
 * Learns how a UDP socket's address looks from outside by sending a STUN Binding request to each
 * configured server and reading the first usable answer. It uses the caller's own socket, because
 * the mapping belongs to that socket's port. While it waits, it consumes every datagram that
 * arrives, including those from other senders.
 */
#include "zvk/netplay/stun.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/time.h"
#include "zvk/netplay/names.h"

#ifndef ZVK_STUN_SERVERS
#define ZVK_STUN_SERVERS ""
#endif

namespace zvk::netplay {
namespace {
constexpr std::uint32_t kCookie = 0x2112A442;
// 1.5 s in nanoseconds, the unit of monotonic_ns.
constexpr std::int64_t kWait = 1'500'000'000;
using Request = std::array<std::uint8_t, 20>;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// "host:port" at the first colon; false without one.
bool split_server(std::string_view text, StunServer& out) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  out = {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
  return true;
}

Request binding_request() {
  Request r{};
  r[1] = 0x01;  // Binding request, no attributes
  // Written high byte first: 0x21, 0x12, 0xA4, 0x42. The twelve random bytes after it identify
  // this request.
  for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<std::uint8_t>(kCookie >> (24 - 8 * i));
  for (int i = 8; i < 20; ++i) r[i] = static_cast<std::uint8_t>(platform::net::random_u32());
  return r;
}

// The mapped address of a Binding success answer to `request`, or "".
std::string mapped_address(const std::uint8_t* d, std::size_t size, const Request& request) {
  // 24 bytes are the 20-byte header plus one attribute header, so the loop's first reads stay
  // inside. Comparing the cookie and the random bytes rejects answers to other requests.
  if (size < 24 || d[0] != 0x01 || d[1] != 0x01 || std::memcmp(d + 4, request.data() + 4, 16) != 0) return {};
  const std::size_t length = be16(d + 2);
  if (length < 4) return {};
  std::size_t p = 20;
  for (;;) {
    const std::size_t type = be16(d + p), l = be16(d + p + 2);
    // The value must fit as well; with l at least 8, the port and address reads below then stay
    // inside the message.
    if (p + 4 + l > size) return {};
    if (l >= 8 && (type == 0x0020 || type == 0x0001) && d[p + 5] == 0x01) {
      std::uint16_t port = be16(d + p + 6);
      std::uint32_t ip = be32(d + p + 8);
      if (type == 0x0020) {
        // The XOR form hides the port with the cookie's upper half: 0xA147 ^ 0x2112 = 0x8055, port
        // 32853.
        port ^= 0x2112;
        ip ^= kCookie;
      }
      char dotted[16];
      std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", ip >> 24, ip >> 16 & 255, ip >> 8 & 255, ip & 255);
      auto a = platform::net::ipv4(dotted, port);
      return a ? address_text(*a) : std::string();
    }
    // Skips the header and the value, padded to four bytes: a length of 5 advances by 12, as does
    // 8.
    p += (4 + l + 3) & ~std::size_t{3};
    // No whole attribute header fits inside the message any more.
    if (p > length + 16 || p + 4 > size) return {};
  }
}
}  // namespace

std::vector<StunServer> stun_servers() {
  StunServer one;
  // A value that parses replaces the built-in list; one without a colon is ignored.
  if (const char* v = std::getenv("KORVANE_STUN"); v && split_server(v, one)) return {one};
  std::vector<StunServer> list;
  std::string_view built_in = ZVK_STUN_SERVERS;  // "host:port,host:port"
  while (!built_in.empty()) {
    const std::size_t comma = built_in.find(',');
    if (StunServer s; split_server(built_in.substr(0, comma), s)) list.push_back(std::move(s));
    built_in = comma == std::string_view::npos ? std::string_view() : built_in.substr(comma + 1);
  }
  return list;
}

std::string discover_public_address(platform::net::Socket& socket) {
  // All servers get the same request, so one comparison fits whichever answers first.
  const Request request = binding_request();
  std::vector<platform::net::Address> asked;
  for (const StunServer& s : stun_servers()) {
    auto found = platform::net::resolve(s.host, s.port, platform::net::Type::Datagram, false);
    if (found.empty()) continue;
    socket.send_to(std::as_bytes(std::span(request)), found.front());
    asked.push_back(found.front());
  }
  // Counted from after the last send, so slow name lookups don't shorten the wait for answers.
  const std::int64_t deadline = platform::time::monotonic_ns() + kWait;
  std::array<std::uint8_t, 600> buffer;
  while (platform::time::monotonic_ns() < deadline) {
    platform::net::Address from;
    const long n = socket.receive_from(std::as_writable_bytes(std::span(buffer)), from);
    // Covers an empty socket, a failed receive and datagrams shorter than a STUN header.
    if (n < 20) {
      platform::time::sleep_ms(10);
      continue;
    }
    bool known = false;
    for (const auto& a : asked) known = known || platform::net::same_endpoint(a, from);
    if (!known) continue;
    std::string result = mapped_address(buffer.data(), static_cast<std::size_t>(n), request);
    if (!result.empty()) return result;
  }
  return "-";
}
}  // namespace zvk::netplay
