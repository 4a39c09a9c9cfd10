// A stranger for the whole-program netplay cases that never reads what the
// host sends it, in one of two ways, for as long as it runs (a safety net
// ends it after five minutes). It speaks the program's own build, so the
// host takes its requests for a join.
//
// zvk-blind-loop-peer PORT: from a loopback address of its own it asks to
// join every 20 ms, and every 0.9 s leaves and asks again with a new nonce,
// as a spoofed source would. It says on standard error when it has left and
// asked again the first time.
//
// zvk-blind-loop-peer --in-front PORT: it stands between a joiner and the
// host as the joiner's NAT does, passing every datagram on either way, and
// from the very port the host sees the joiner at it asks to join every 4 ms
// with a fresh nonce and at once leaves with it: a stranger writing the
// joiner's own address and port. It says on standard error which port the
// joiner is to join, then when it has joined and left the first time.
//
// zvk-blind-loop-peer --in-front-asking PORT: the same, but it only asks,
// with a fresh nonce every 4 ms, and never leaves. It says so when it has
// asked the first time.
//
// The host is on 127.0.0.1. It runs until it is ended; exit 1 when it
// cannot take its addresses.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/net.h"
#include "platform/time.h"
#include "zvk/netplay/datagram.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"
#include "zvk/program.h"

namespace np = zvk::netplay;
namespace net = platform::net;

namespace {
constexpr std::int64_t kMs = 1'000'000;
constexpr std::uint32_t kEveryMs = 20;
constexpr std::int64_t kLoop = 900 * kMs, kInFrontEvery = 4 * kMs, kSafetyNet = 300'000 * kMs;

std::int64_t now_ns() { return platform::time::monotonic_ns(); }

void loop_from_own_address(np::Session& s, const net::Address& host) {
  const std::int64_t began = now_ns();
  std::int64_t last_loop = began;
  long loops = 0;
  while (now_ns() - began < kSafetyNet) {
    const std::int64_t now = now_ns();
    if (now - last_loop >= kLoop) {
      np::send_datagram(s, np::make_datagram(s, np::MessageType::Leave), host);
      ++s.local_nonce;
      last_loop = now;
      if (++loops == 1) std::fprintf(stderr, "[LOOP] left and asked again\n");
    }
    np::send_datagram(s, np::join_request_message(s, false), host);
    platform::time::sleep_ms(kEveryMs);
  }
}

// Everything waiting on `from`, sent on through `out` to `to` (nowhere
// while there is none); whether anything came, and from where last.
bool pass_on(net::Socket& from, net::Socket& out, const net::Address* to, net::Address& source) {
  std::array<std::byte, 2048> buffer;
  bool any = false;
  for (long n; (n = from.receive_from(buffer, source)) >= 0; any = true)
    if (to != nullptr) out.send_to(std::span(buffer.data(), static_cast<std::size_t>(n)), *to);
  return any;
}

int in_front(np::Session& s, const net::Address& host, bool leaves) {
  net::Socket front = net::Socket::udp();
  if (!front.bind(*net::ipv4("127.0.0.1", 0))) {
    std::fprintf(stderr, "[LOOP] can't take a port for the joiner\n");
    return 1;
  }
  front.set_nonblocking();
  front.ignore_unreachable();
  s.session_socket.ignore_unreachable();
  const std::string own = net::text(*front.local_address());
  std::fprintf(stderr, "[LOOP] join port %s\n", own.substr(own.rfind(':') + 1).c_str());
  net::Address joiner, from;
  bool joiner_known = false;
  const std::int64_t began = now_ns();
  std::int64_t last_pair = began - kInFrontEvery;
  long pairs = 0;
  while (now_ns() - began < kSafetyNet) {
    if (pass_on(front, s.session_socket, &host, from)) {
      joiner = from;
      joiner_known = true;
    }
    pass_on(s.session_socket, front, joiner_known ? &joiner : nullptr, from);
    if (now_ns() - last_pair >= kInFrontEvery) {
      ++s.local_nonce;
      np::send_datagram(s, np::join_request_message(s, false), host);
      if (leaves) np::send_datagram(s, np::make_datagram(s, np::MessageType::Leave), host);
      last_pair = now_ns();
      if (++pairs == 1)
        std::fprintf(stderr, leaves ? "[LOOP] joined and left from the joiner's port\n"
                                    : "[LOOP] asked from the joiner's port\n");
    }
    platform::time::sleep_us(250);
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const bool asking = argc == 3 && std::strcmp(argv[1], "--in-front-asking") == 0;
  const bool front = asking || (argc == 3 && std::strcmp(argv[1], "--in-front") == 0);
  if (argc != 2 && !front) {
    std::fprintf(stderr, "usage: %s [--in-front | --in-front-asking] PORT\n", argv[0]);
    return 2;
  }
  np::Session s;
  np::identify(s, np::build_identity(zvk::version_text));
  s.local_index = 1;
  s.local_nonce = 0x5B00F;
  s.session_socket = net::Socket::udp();
  const auto own = net::ipv4(front ? "127.0.0.1" : "127.3.0.1", 0);
  const auto host = net::ipv4("127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[argc - 1])));
  if (!own || !host || !s.session_socket.bind(*own)) {
    std::fprintf(stderr, "[LOOP] can't use %s\n", front ? "127.0.0.1" : "127.3.0.1");
    return 1;
  }
  if (!front) {
    loop_from_own_address(s, *host);
    return 0;
  }
  s.session_socket.set_nonblocking();
  return in_front(s, *host, !asking);
}
