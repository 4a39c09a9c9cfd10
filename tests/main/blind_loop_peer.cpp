// A stranger for the whole-program netplay cases that never reads what the
// host sends it: from a loopback address of its own it asks to join every
// 20 ms, and every 0.9 s leaves and asks again with a new nonce, as a
// spoofed source would, for as long as it runs (a safety net ends it after
// five minutes). It speaks the program's own build, so the host takes its
// requests for a join.
//
// Usage: zvk-blind-loop-peer PORT (the host on 127.0.0.1). It says on
// standard error when it has left and asked again the first time, and runs
// until it is ended; exit 1 when it cannot take its address.
#include <cstdio>
#include <cstdlib>

#include "platform/net.h"
#include "platform/time.h"
#include "zvk/netplay/datagram.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"
#include "zvk/program.h"

namespace np = zvk::netplay;

namespace {
constexpr std::int64_t kMs = 1'000'000;
constexpr std::uint32_t kEveryMs = 20;
constexpr std::int64_t kLoop = 900 * kMs, kSafetyNet = 300'000 * kMs;
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  np::Session s;
  np::identify(s, np::build_identity(zvk::version_text));
  s.local_index = 1;
  s.local_nonce = 0x5B00F;
  s.session_socket = platform::net::Socket::udp();
  const auto own = platform::net::ipv4("127.3.0.1", 0);
  const auto host = platform::net::ipv4("127.0.0.1", static_cast<std::uint16_t>(std::atoi(argv[1])));
  if (!own || !host || !s.session_socket.bind(*own)) {
    std::fprintf(stderr, "[LOOP] can't use 127.3.0.1\n");
    return 1;
  }
  const std::int64_t began = platform::time::monotonic_ns();
  std::int64_t last_loop = began;
  long loops = 0;
  while (platform::time::monotonic_ns() - began < kSafetyNet) {
    const std::int64_t now = platform::time::monotonic_ns();
    if (now - last_loop >= kLoop) {
      np::send_datagram(s, np::make_datagram(s, np::MessageType::Leave), *host);
      ++s.local_nonce;
      last_loop = now;
      if (++loops == 1) std::fprintf(stderr, "[LOOP] left and asked again\n");
    }
    np::send_datagram(s, np::join_request_message(s, false), *host);
    platform::time::sleep_ms(kEveryMs);
  }
  return 0;
}
