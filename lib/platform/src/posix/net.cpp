/*
 * Wraps IPv4 stream and datagram sockets, with the name lookup and address helpers they need.
 * Addresses travel as raw sockaddr bytes with a length: from_sockaddr packs what the system
 * returns, raw hands the bytes back to system calls, and as_ipv4 checks length and family before a
 * field is read. A Socket owns one descriptor, with -1 for none, and closes it when destroyed.
 * Failure shows as false, -1, an empty result or an invalid Socket.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace platform::net {
namespace {
// Any public address serves: a connect on a datagram socket only picks the
// route and sends nothing.
constexpr const char* kRouteProbe = "192.0.2.1";

struct LocalOverride {
  std::mutex mutex;
  std::optional<std::string> dotted;
};
LocalOverride& local_override() {
  static LocalOverride* o = new LocalOverride;  // outlives every thread that asks
  return *o;
}

Address from_sockaddr(const sockaddr* sa, socklen_t length) {
  Address a;
  // A longer address is cut to the storage, so the copy can't run past it.
  a.length = std::min<std::uint32_t>(length, a.storage.size());
  std::memcpy(a.storage.data(), sa, a.length);
  return a;
}

// The IPv4 view of an address, when it is one.
std::optional<sockaddr_in> as_ipv4(const Address& a) {
  if (a.length < sizeof(sockaddr_in)) return std::nullopt;
  sockaddr_in in{};
  // Copied out rather than cast, since byte storage need not be aligned for a sockaddr_in.
  std::memcpy(&in, a.storage.data(), sizeof in);
  if (in.sin_family != AF_INET) return std::nullopt;
  return in;
}

const sockaddr* raw(const Address& a) { return reinterpret_cast<const sockaddr*>(a.storage.data()); }

}  // namespace

// Returns IPv4 results only, in the resolver's order, and an empty list on any failure. An empty
// host becomes null, which getaddrinfo reads as the wildcard address when passive (for bind) and
// as loopback otherwise.
std::vector<Address> resolve(std::string_view host, std::string_view service, Type type, bool passive) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = type == Type::Datagram ? SOCK_DGRAM : SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  const std::string h(host), s(service);
  addrinfo* results = nullptr;
  if (getaddrinfo(h.empty() ? nullptr : h.c_str(), s.c_str(), &hints, &results) != 0) return {};
  std::vector<Address> out;
  for (addrinfo* r = results; r; r = r->ai_next) out.push_back(from_sockaddr(r->ai_addr, r->ai_addrlen));
  freeaddrinfo(results);
  return out;
}

// inet_pton takes only the full four-part form, so "10.1" or a host name gives nullopt. The port
// goes to network order here and comes back in text().
std::optional<Address> ipv4(std::string_view dotted, std::uint16_t port) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  if (inet_pton(AF_INET, std::string(dotted).c_str(), &in.sin_addr) != 1) return std::nullopt;
  return from_sockaddr(reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

std::string text(const Address& address) {
  auto in = as_ipv4(address);
  if (!in) return {};
  char buffer[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) return {};
  return std::string(buffer) + ":" + std::to_string(ntohs(in->sin_port));
}

// Two addresses that aren't IPv4 never match, even with equal bytes. Both sides stay in network
// order, which is enough to test equality.
bool same_endpoint(const Address& a, const Address& b) {
  auto x = as_ipv4(a), y = as_ipv4(b);
  return x && y && x->sin_addr.s_addr == y->sin_addr.s_addr && x->sin_port == y->sin_port;
}

// Connecting the probe socket makes the system choose a source address for that route, and
// local_address reads it back. With no route the result is empty. An override set for tests wins,
// and is copied while the lock is held.
std::string local_ipv4() {
  {
    LocalOverride& o = local_override();
    std::lock_guard lock(o.mutex);
    if (o.dotted) return *o.dotted;
  }
  auto probe = ipv4(kRouteProbe, 53);
  Socket s = Socket::udp();
  if (!probe || !s.valid() || !s.connect(*probe)) return {};
  auto own = s.local_address();
  if (!own) return {};
  auto in = as_ipv4(*own);
  char buffer[INET_ADDRSTRLEN] = {};
  if (!in || !inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer)) return {};
  return buffer;
}

void set_local_ipv4_for_tests(std::optional<std::string> dotted) {
  LocalOverride& o = local_override();
  std::lock_guard lock(o.mutex);
  o.dotted = std::move(dotted);
}

bool startup() { return true; }

std::uint32_t random_u32() {
  std::uint32_t value = 0;
  auto* p = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    // getrandom may fill fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t n = getrandom(p + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // no entropy source at all: what was filled stays
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

Socket Socket::udp() { return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }
Socket Socket::tcp() { return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

Socket::Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
// The descriptor held before is closed first, or it would leak. The source is left at -1, so its
// destructor closes nothing.
Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}
Socket::~Socket() { close(); }

bool Socket::bind(const Address& address) {
  return valid() && ::bind(fd_, raw(address), static_cast<socklen_t>(address.length)) == 0;
}

bool Socket::set_nonblocking() {
  if (!valid()) return false;
  // The flags are read first because F_SETFL replaces the whole set.
  int flags = fcntl(fd_, F_GETFL, 0);
  return flags >= 0 && fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Nothing to set here: receive_from steps over such errors itself.
bool Socket::ignore_unreachable() { return valid(); }

// True means a read won't block, which also covers an error or a hang-up, not just data. Zero only
// looks, and a negative timeout waits without end.
bool Socket::wait_readable(std::chrono::milliseconds timeout) const {
  if (!valid()) return false;
  pollfd p{fd_, POLLIN, 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

bool Socket::set_receive_buffer(int bytes) {
  return valid() && setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

bool Socket::set_timeouts(std::chrono::milliseconds receive, std::chrono::milliseconds send) {
  if (!valid()) return false;
  // Splits into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us. A zero timeout
  // means the socket waits without limit.
  auto tv = [](std::chrono::milliseconds ms) {
    timeval t{};
    t.tv_sec = static_cast<time_t>(ms.count() / 1000);
    t.tv_usec = static_cast<suseconds_t>(ms.count() % 1000 * 1000);
    return t;
  };
  timeval r = tv(receive), s = tv(send);
  return setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) == 0 &&
         setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) == 0;
}

// The interface is named by its own IPv4 address; this steers outgoing multicast only and joins no
// group.
bool Socket::set_multicast_interface(std::string_view dotted) {
  in_addr interface{};
  if (!valid() || inet_pton(AF_INET, std::string(dotted).c_str(), &interface) != 1) return false;
  return setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) == 0;
}

bool Socket::connect(const Address& address) {
  if (!valid()) return false;
  int r;
  do {
    r = ::connect(fd_, raw(address), static_cast<socklen_t>(address.length));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool Socket::listen(int backlog) { return valid() && ::listen(fd_, backlog) == 0; }

// On Linux the new socket doesn't take over O_NONBLOCK from the listening one; a caller that needs
// it sets it again.
Socket Socket::accept() {
  if (!valid()) return Socket();
  int fd;
  do {
    fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return Socket(fd);
}

long Socket::send_to(std::span<const std::byte> bytes, const Address& to) {
  if (!valid()) return -1;
  ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, raw(to), static_cast<socklen_t>(to.length));
  return n < 0 ? -1 : static_cast<long>(n);
}

long Socket::send(std::span<const std::byte> bytes) {
  if (!valid()) return -1;
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end the
  // program. A stream may take fewer bytes than given, and the count says how many.
  ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return n < 0 ? -1 : static_cast<long>(n);
}

long Socket::receive_from(std::span<std::byte> bytes, Address& from) {
  if (!valid()) return -1;
  for (;;) {
    sockaddr_storage sa{};
    socklen_t length = sizeof sa;
    ssize_t n = ::recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), &length);
    if (n >= 0) {
      from = from_sockaddr(reinterpret_cast<const sockaddr*>(&sa), length);
      return static_cast<long>(n);
    }
    // A pending ICMP error (left by a connected use of the socket) is
    // consumed by this call; the next datagram may be right behind it.
    if (errno == ECONNREFUSED || errno == EINTR) continue;
    return -1;  // EAGAIN: nothing waiting
  }
}

long Socket::receive(std::span<std::byte> bytes) {
  if (!valid()) return -1;
  for (;;) {
    // On a stream, 0 for a non-empty buffer means that the peer has finished sending; -1 also
    // covers nothing waiting on a nonblocking socket.
    ssize_t n = ::recv(fd_, bytes.data(), bytes.size(), 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    return -1;
  }
}

std::optional<Address> Socket::local_address() const {
  if (!valid()) return std::nullopt;
  sockaddr_storage sa{};
  socklen_t length = sizeof sa;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0) return std::nullopt;
  return from_sockaddr(reinterpret_cast<const sockaddr*>(&sa), length);
}

// Both descriptors share one open socket, so O_NONBLOCK and socket options changed through one
// apply to the other, yet each is closed on its own.
Socket Socket::duplicate() const { return Socket(valid() ? fcntl(fd_, F_DUPFD_CLOEXEC, 0) : -1); }

// Resetting to -1 makes a second close harmless; otherwise it could close a descriptor reused
// elsewhere.
void Socket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
}  // namespace platform::net
