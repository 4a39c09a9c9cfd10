/*
 * Checks IPv4 address parsing, name resolution and UDP sockets against the system's own network
 * stack, with the datagrams kept on loopback. The socket tests take a port chosen by the system
 * and ask local_address() for it, so they need no fixed port to be free. Receives don't block: -1
 * stands for nothing received, and the tests poll until a datagram's byte count comes back.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "platform/net.h"
#include "platform/time.h"

namespace net = platform::net;

namespace {
// A 4-byte datagram whose first byte tells it apart from others; the rest is fixed.
std::array<std::byte, 4> word(std::uint8_t v) { return {std::byte{v}, std::byte{1}, std::byte{2}, std::byte{3}}; }

// A non-blocking UDP socket on 127.0.0.1 with a port the system chose.
net::Socket loopback_socket() {
  net::Socket s = net::Socket::udp();
  EXPECT_TRUE(s.valid());
  EXPECT_TRUE(s.bind(*net::ipv4("127.0.0.1", 0)));
  EXPECT_TRUE(s.set_nonblocking());
  EXPECT_TRUE(s.ignore_unreachable());
  return s;
}
}  // namespace

// ipv4() wants all four numbers and refuses a name instead of resolving it. Endpoints are the same
// only if address and port both match.
TEST(Net, AddressTexts) {
  auto a = net::ipv4("192.168.1.20", 47000);
  ASSERT_TRUE(a);
  EXPECT_EQ(net::text(*a), "192.168.1.20:47000");
  EXPECT_FALSE(net::ipv4("192.168.1", 1));
  EXPECT_FALSE(net::ipv4("localhost", 1));
  EXPECT_EQ(net::text(net::Address{}), "");
  EXPECT_TRUE(net::same_endpoint(*a, *net::ipv4("192.168.1.20", 47000)));
  EXPECT_FALSE(net::same_endpoint(*a, *net::ipv4("192.168.1.20", 47001)));
  EXPECT_FALSE(net::same_endpoint(*a, *net::ipv4("192.168.1.21", 47000)));
}

TEST(Net, ResolveGivesIpv4OrNothing) {
  auto dotted = net::resolve("127.0.0.1", "47000", net::Type::Datagram, false);
  ASSERT_FALSE(dotted.empty());
  EXPECT_EQ(net::text(dotted.front()), "127.0.0.1:47000");
  // An empty host with the last argument true gives the wildcard address, for a socket that is to
  // receive on every interface.
  auto wildcard = net::resolve("", "47000", net::Type::Datagram, true);
  ASSERT_FALSE(wildcard.empty());
  EXPECT_EQ(net::text(wildcard.front()), "0.0.0.0:47000");
  // A dotted address as the port text, as a malformed join variable gives.
  EXPECT_TRUE(net::resolve("127.0.0.1", "10.0.0.5", net::Type::Datagram, false).empty());
}

TEST(Net, LocalAddressFollowsTheTestOverride) {
  net::set_local_ipv4_for_tests("10.1.2.3");
  EXPECT_EQ(net::local_ipv4(), "10.1.2.3");
  net::set_local_ipv4_for_tests(std::nullopt);
  // Without a route to the internet the answer is empty; with one it is a
  // dotted address. Nothing is sent either way.
  const std::string real = net::local_ipv4();
  // Parsing the text again with ipv4() is the check that it is a dotted address; the port plays no
  // part.
  EXPECT_TRUE(real.empty() || net::ipv4(real, 0)) << real;
}

TEST(Net, RandomWordsVary) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 8; ++i) seen.insert(net::random_u32());
  // Two different values among eight are enough: a uniform generator would give eight equal ones
  // with a chance of 1 in 2^224.
  EXPECT_GT(seen.size(), 1u);
}

TEST(Net, DatagramsOnLoopback) {
  net::Socket a = loopback_socket(), b = loopback_socket();
  auto a_address = a.local_address();
  ASSERT_TRUE(a_address);
  std::array<std::byte, 16> buffer{};
  net::Address from;
  // Nothing waiting: at once, no blocking.
  EXPECT_EQ(a.receive_from(buffer, from), -1);

  EXPECT_EQ(b.send_to(word(7), *a_address), 4);
  long n = -1;
  // Tries up to 1000 times and stops at the first result that isn't negative, since the datagram
  // may not have arrived at the first call.
  for (int tries = 0; tries < 1000 && n < 0; ++tries) n = a.receive_from(buffer, from);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(buffer[0], std::byte{7});
  EXPECT_TRUE(net::same_endpoint(from, *b.local_address()));
}

TEST(Net, SecondBindOnAPortFails) {
  // This socket has to stay open through the test, because it is what keeps the port taken.
  net::Socket a = loopback_socket();
  net::Socket b = net::Socket::udp();
  EXPECT_FALSE(b.bind(*a.local_address()));
}

TEST(Net, SendToAClosedPortDoesNotSpoilTheNextReceive) {
  net::Socket closed = loopback_socket();
  // The address is read before close(), as a closed socket has none to give.
  const net::Address gone = *closed.local_address();
  closed.close();
  net::Socket a = loopback_socket(), b = loopback_socket();
  // UDP reports the 4 bytes as sent even though nobody holds the port; the refusal can only come
  // back later.
  EXPECT_EQ(a.send_to(word(1), gone), 4);
  platform::time::sleep_ms(5);  // time for the port-unreachable report
  EXPECT_EQ(b.send_to(word(9), *a.local_address()), 4);
  std::array<std::byte, 16> buffer{};
  net::Address from;
  long n = -1;
  for (int tries = 0; tries < 1000 && n < 0; ++tries) n = a.receive_from(buffer, from);
  ASSERT_EQ(n, 4);
  // The value 9 shows that this is the datagram from b, received on the same socket that sent to
  // the closed port.
  EXPECT_EQ(buffer[0], std::byte{9});
}

// A default-constructed Socket has nothing open, and each call reports that through its ordinary
// failure value: -1, an empty address or false.
TEST(Net, ClosedSocketRefusesEverything) {
  net::Socket s;
  EXPECT_FALSE(s.valid());
  std::array<std::byte, 4> buffer{};
  net::Address from;
  EXPECT_EQ(s.send_to(buffer, *net::ipv4("127.0.0.1", 9)), -1);
  EXPECT_EQ(s.receive_from(buffer, from), -1);
  EXPECT_FALSE(s.local_address());
  EXPECT_FALSE(s.set_nonblocking());
}
