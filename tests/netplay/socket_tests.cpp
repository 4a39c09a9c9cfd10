/*
 * Runs session sockets over loopback UDP, covering hosting, joining, sending and receiving. Held
 * supplies a bound peer with its port as text, the form open_socket takes, and receive polls until
 * a datagram arrives. Tests that need a free or closed port bind one through Held and then close
 * it.
 */
#include <gtest/gtest.h>

#include "platform/net.h"
#include "zvk/netplay/datagram.h"
#include "zvk/netplay/names.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"

namespace np = zvk::netplay;
namespace net = platform::net;

namespace {
// A loopback socket on a port the system chose, and that port as text.
struct Held {
  net::Socket socket = net::Socket::udp();
  std::string port;
  Held() {
    // Port 0 lets the system pick a free port, so the real number has to be read back from the
    // bound address.
    EXPECT_TRUE(socket.bind(*net::ipv4("127.0.0.1", 0)));
    const std::string text = net::text(*socket.local_address());
    port = text.substr(text.rfind(':') + 1);
  }
};

long receive(net::Socket& s, np::Wire& into, net::Address& from) {
  long n = -1;
  // Polls at most 1000 times without sleeping, and returns -1 if nothing arrived by then.
  for (int tries = 0; tries < 1000 && n < 0; ++tries) n = s.receive_from(std::as_writable_bytes(std::span(into)), from);
  return n;
}
}  // namespace

TEST(SessionSocket, SecondHostOnABoundPortFails) {
  np::Session first, second;
  Held probe;
  const std::string port = probe.port;
  // The probe must release the port before the first host can bind it; first then holds it while
  // second tries.
  probe.socket.close();
  ASSERT_TRUE(np::open_socket(first, "host", "", port));
  EXPECT_FALSE(np::open_socket(second, "host", "", port));
  EXPECT_FALSE(second.session_socket.valid());
}

TEST(SessionSocket, JoinFillsTheHostSlot) {
  Held host;
  np::Session s;
  ASSERT_TRUE(np::open_socket(s, "join", "127.0.0.1", host.port));
  EXPECT_EQ(s.peers[0].in_use, 1);
  EXPECT_EQ(np::address_text(s.peers[0].address), "127.0.0.1:" + host.port);
  EXPECT_GT(s.peers[0].last_heard, 0);
  EXPECT_FALSE(np::open_socket(s, "join", "127.0.0.1", "no-such-port-name"));
}

TEST(SessionSocket, ReceiveIsNonBlockingAndSurvivesAClosedPort) {
  Held a;
  np::Session s;
  ASSERT_TRUE(np::open_socket(s, "join", "127.0.0.1", a.port));
  std::array<std::byte, 8> buffer{};
  net::Address from;
  EXPECT_EQ(s.session_socket.receive_from(buffer, from), -1);  // nothing there, at once

  Held closed;
  const net::Address gone = *closed.socket.local_address();
  closed.socket.close();
  // On some systems, a UDP send to a closed port makes a later receive on the same socket report
  // an error. Sending this first checks that the session still exchanges datagrams afterwards.
  np::send_datagram(s, np::make_datagram(s, np::MessageType::Leave), gone);
  np::send_datagram(s, np::make_datagram(s, np::MessageType::Ping), s.peers[0].address);
  np::Wire wire{};
  // This receive also fills from with the joiner's address, which the reply below is sent to.
  ASSERT_EQ(receive(a.socket, wire, from), 544);
  EXPECT_EQ(np::decode(wire)->type, np::MessageType::Ping);
  // The answer still reaches the joiner.
  a.socket.send_to(std::as_bytes(std::span(wire)), from);
  ASSERT_EQ(receive(s.session_socket, wire, from), 544);
}

TEST(SessionSocket, LocalAddressFollowsThePlatform) {
  net::set_local_ipv4_for_tests("10.9.8.7");
  EXPECT_EQ(np::local_address(), "10.9.8.7");
  // Clears the override so that later tests in the process don't see 10.9.8.7.
  net::set_local_ipv4_for_tests(std::nullopt);
}
