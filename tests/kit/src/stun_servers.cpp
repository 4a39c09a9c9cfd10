/*
 * Provides UDP peers on loopback for STUN tests. StunDaemon starts an installed server program and
 * waits until it answers, while UdpResponder replies from a script on a thread of its own. Both
 * let the system choose a port by binding to port zero and reading the number back. Each
 * destructor waits for its process or thread to end, so a peer does not outlive its object.
 */
#include "kit/stun_servers.h"

#include <signal.h>
#include <sys/wait.h>

#include <array>
#include <cstdlib>

#include "platform/process.h"
#include "platform/time.h"

namespace kit {
namespace {
using platform::net::Socket;

// A bare Binding request; any answer at all means the daemon listens.
bool answers(std::uint16_t port) {
  Socket s = Socket::udp();
  s.bind(*platform::net::ipv4("127.0.0.1", 0));
  s.set_nonblocking();
  std::array<std::uint8_t, 20> request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const auto to = *platform::net::ipv4("127.0.0.1", port);
  // A datagram sent before the daemon has bound its port is lost, so the request is repeated: 50
  // sends with ten 10 ms pauses each, about five seconds before giving up.
  for (int attempt = 0; attempt < 50; ++attempt) {
    s.send_to(std::as_bytes(std::span(request)), to);
    for (int i = 0; i < 10; ++i) {
      std::array<std::byte, 600> buffer;
      platform::net::Address from;
      if (s.receive_from(buffer, from) >= 20) return true;
      platform::time::sleep_ms(10);
    }
  }
  return false;
}

// The first match in this order wins; an empty path means the program was not found, and the
// constructor below checks for that.
std::filesystem::path find_program(const char* name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    if (std::filesystem::exists(p)) return p;
  }
  return {};
}
}  // namespace

std::uint16_t port_of(const Socket& socket) {
  auto own = socket.local_address();
  const std::string t = own ? platform::net::text(*own) : std::string();
  // Parses what follows the last colon, so text ending in ":5000" gives 5000. A socket without a
  // local address gives 0.
  return t.empty() ? 0 : static_cast<std::uint16_t>(std::atoi(t.c_str() + t.rfind(':') + 1));
}

std::uint16_t free_udp_port() {
  Socket s = Socket::udp();
  s.bind(*platform::net::ipv4("127.0.0.1", 0));
  return port_of(s);
}

StunDaemon::StunDaemon(Kind kind, const std::filesystem::path& folder) {
  // stund also takes the next port on both addresses; pick a port whose
  // neighbour is free too.
  for (int tries = 0; tries < 20 && port_ == 0; ++tries) {
    const std::uint16_t p = free_udp_port();
    Socket probe = Socket::udp();
    // The upper limit keeps p + 1 a valid port. If all 20 tries fail, port_ stays 0 and nothing is
    // started.
    if (p && p < 65534 && probe.bind(*platform::net::ipv4("127.0.0.1", static_cast<std::uint16_t>(p + 1)))) port_ = p;
  }
  platform::process::SpawnRequest r;
  const std::string port = std::to_string(port_), alt = std::to_string(port_ + 1);
  if (kind == Kind::Stund) {
    r.program = find_program("stund");
    r.args = {"-h", "127.0.0.1", "-a", "127.0.0.2", "-p", port, "-o", alt};
  } else {
    r.program = find_program("turnserver");
    r.args = {"--stun-only", "-L", "127.0.0.1", "-p", port, "--alt-listening-port", alt, "--no-cli", "--no-tls",
              "--no-dtls", "--pidfile", (folder / "turnserver.pid").string(), "--log-file",
              (folder / "turnserver.log").string(), "--db", (folder / "turndb").string(), "--no-software-attribute"};
  }
  // Giving up raises no test failure; it leaves pid_ and ready_ at their initial values.
  if (r.program.empty() || port_ == 0) return;
  const auto started = platform::process::spawn(r);
  if (!started.ok) return;
  // Stored before the wait, so the destructor also ends a daemon that started but never answered.
  pid_ = started.pid;
  ready_ = answers(port_);
}

StunDaemon::~StunDaemon() {
  if (pid_ <= 0) return;
  kill(static_cast<pid_t>(pid_), SIGTERM);
  for (int i = 0; i < 200; ++i) {
    // Non-zero means the child was reaped or there is none to wait for. The loop allows about two
    // seconds (200 times 10 ms) before the kill.
    if (waitpid(static_cast<pid_t>(pid_), nullptr, WNOHANG) != 0) return;
    platform::time::sleep_ms(10);
  }
  kill(static_cast<pid_t>(pid_), SIGKILL);
  // SIGKILL cannot be ignored, so this blocking wait ends, and it keeps a zombie from staying
  // behind.
  waitpid(static_cast<pid_t>(pid_), nullptr, 0);
}

UdpResponder::UdpResponder(Script script, bool reply_from_elsewhere) {
  socket_ = Socket::udp();
  socket_.bind(*platform::net::ipv4("127.0.0.1", 0));
  // Receiving has to time out so the thread gets back to stop_; otherwise join() could wait for a
  // datagram that never comes.
  socket_.set_timeouts(std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
  port_ = port_of(socket_);
  if (reply_from_elsewhere) {
    other_ = Socket::udp();
    other_.bind(*platform::net::ipv4("127.0.0.1", 0));
  }
  // Started last, because the thread uses both sockets without a lock. It captures this, so the
  // object must stay where it is while the thread runs.
  thread_ = std::thread([this, script = std::move(script)] {
    while (!stop_) {
      std::array<std::byte, 2048> buffer;
      platform::net::Address from;
      const long n = socket_.receive_from(buffer, from);
      if (n <= 0) continue;
      // Counted before the script runs, so a request that gets no reply is included.
      ++received_;
      const auto* b = reinterpret_cast<const std::uint8_t*>(buffer.data());
      // The script may return several datagrams, or none to stay silent. With other_ open they
      // leave from a different port than the one asked.
      for (const auto& reply : script(std::vector<std::uint8_t>(b, b + n)))
        (other_.valid() ? other_ : socket_).send_to(std::as_bytes(std::span(reply)), from);
    }
  });
}

UdpResponder::~UdpResponder() {
  // Must come before join(), since the loop ends only once it sees this flag.
  stop_ = true;
  thread_.join();
}
}  // namespace kit
