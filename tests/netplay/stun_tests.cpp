/*
 * Asks STUN servers for a socket's public address and checks which answers discover_public_address
 * accepts and what it returns when none will do. Two tests use servers of their own making on the
 * loopback address: real daemons in one, scripted responders in the others, which build their
 * answers from the request received. KORVANE_STUN names the server and has to be set before the
 * call. The helpers build answers byte by byte, so that a single field can be made wrong while the
 * rest stays valid.
 */
#include "zvk/netplay/stun.h"

#include <gtest/gtest.h>

#include "kit/fake_clock.h"
#include "kit/stun_servers.h"
#include "kit/temp_folder.h"

namespace np = zvk::netplay;
using Bytes = std::vector<std::uint8_t>;

namespace {
// Bound before use so that its port is known, and nonblocking so that a read with nothing to fetch
// returns at once.
platform::net::Socket session_like_socket() {
  platform::net::Socket s = platform::net::Socket::udp();
  EXPECT_TRUE(s.bind(*platform::net::ipv4("127.0.0.1", 0)));
  s.set_nonblocking();
  return s;
}

// A Binding success answer to `request` with the given attributes.
Bytes answer_to(const Bytes& request, const Bytes& attributes, int length_field = -1) {
  // The request must hold at least the 20-byte STUN header. Copying it keeps the magic cookie and
  // the transaction id, by which an answer is matched to its request; only type and length are
  // rewritten.
  Bytes a(request.begin(), request.begin() + 20);
  a[0] = 0x01;
  a[1] = 0x01;
  // A length_field of zero or more lets a case claim a message length that differs from the
  // attributes actually attached.
  const int length = length_field >= 0 ? length_field : static_cast<int>(attributes.size());
  a[2] = static_cast<std::uint8_t>(length >> 8);
  a[3] = static_cast<std::uint8_t>(length);
  a.insert(a.end(), attributes.begin(), attributes.end());
  return a;
}

// A MAPPED-ADDRESS (or XOR-MAPPED-ADDRESS) attribute, for 203.0.113.7:40000
// unless said otherwise.
Bytes address_attribute(bool xored, std::uint8_t family = 0x01, std::uint16_t length = 8, std::uint32_t ip = 0xCB007107,
                        std::uint16_t port = 40000) {
  // The port is combined with the upper half of the magic cookie and the address with all of it.
  // Port 40000 is 0x9C40 and goes out as 0xBD52.
  if (xored) {
    port ^= 0x2112;
    ip ^= 0x2112A442;
  }
  Bytes a{0x00, static_cast<std::uint8_t>(xored ? 0x20 : 0x01), static_cast<std::uint8_t>(length >> 8),
          static_cast<std::uint8_t>(length), 0x00, family, static_cast<std::uint8_t>(port >> 8),
          static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
          static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)};
  // Values are padded to a multiple of four. Lengths 6 and 8 both end up as 12 bytes in total, so
  // the 6-byte case is wrong in its length field alone and still carries a full address.
  a.resize(4 + ((length + 3) & ~3), 0);
  return a;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
}  // namespace

TEST(Stun, RealServersSeeTheSocketItself) {
  kit::TempFolder folder;
  for (auto kind : {kit::StunDaemon::Kind::Stund, kit::StunDaemon::Kind::Coturn}) {
    SCOPED_TRACE(kind == kit::StunDaemon::Kind::Stund ? "stund" : "turnserver");
    kit::StunDaemon daemon(kind, folder.path());
    // GTEST_SKIP leaves the whole test, so if the first daemon doesn't start, the second isn't
    // tried.
    if (!daemon.ready()) GTEST_SKIP() << "the STUN daemon did not start (tools/deps installs it)";
    kit::EnvOverride stun("KORVANE_STUN", daemon.host_port());
    platform::net::Socket socket = session_like_socket();
    // No address translation lies between two loopback sockets, so the server must report the
    // socket's own address and port.
    EXPECT_EQ(np::discover_public_address(socket), "127.0.0.1:" + std::to_string(kit::port_of(socket)));
  }
}

TEST(Stun, ServerListFromTheEnvironmentNeedsAColon) {
  {
    // The split is at the first colon; whatever follows, further colons included, becomes the port
    // text.
    kit::EnvOverride stun("KORVANE_STUN", "stun.example:3478:x");
    auto list = np::stun_servers();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].host, "stun.example");
    EXPECT_EQ(list[0].port, "3478:x");
  }
  // The built-in list is read with the variable unset, then compared with what a value without a
  // colon gives.
  kit::EnvOverride unset("KORVANE_STUN", std::nullopt);
  const auto defaults = np::stun_servers();
  kit::EnvOverride stun("KORVANE_STUN", "127.0.0.1");
  const auto fallback = np::stun_servers();
  ASSERT_EQ(fallback.size(), defaults.size());
  for (std::size_t i = 0; i < defaults.size(); ++i) EXPECT_EQ(fallback[i].host, defaults[i].host);
}

TEST(Stun, MalformedAnswersYieldNothingAndTheWaitGoesOn) {
  struct Case {
    const char* what;
    // Takes the request because an answer needs its transaction id; without that, each case would
    // fail for the same reason.
    std::function<Bytes(const Bytes&)> bad;
  } cases[] = {
      {"IPv6 family", [](const Bytes& r) { return answer_to(r, address_attribute(true, 0x02)); }},
      {"6-byte attribute", [](const Bytes& r) { return answer_to(r, address_attribute(false, 0x01, 6)); }},
      {"other transaction",
       [](const Bytes& r) {
         Bytes a = answer_to(r, address_attribute(true));
         // Byte 19 is the last of the transaction id, so the address in this answer is fine and
         // only the match is broken.
         a[19] ^= 0xFF;
         return a;
       }},
      {"attribute past the end",
       [](const Bytes& r) {
         Bytes attr = address_attribute(false);
         // The low byte of the attribute's length: 40 bytes claimed, 8 present.
         attr[3] = 40;  // claims more than the datagram holds
         return answer_to(r, attr);
       }},
      {"unknown attribute, then past the message",
       [](const Bytes& r) { return answer_to(r, cat(Bytes{0x80, 0x22, 0, 4, 'z', 'v', 'k', 0}, address_attribute(true)), 4); }},
  };
  // In the last case the header gives a message length of 4, while the unknown attribute alone
  // takes 8 bytes. The address after it is in the datagram but outside the message, so it must not
  // be used.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bad answer carries one address, the good one behind it another:
    // only the good one may come out.
    kit::UdpResponder responder([&](const Bytes& r) {
      return std::vector<Bytes>{c.bad(r), answer_to(r, address_attribute(true, 0x01, 8, 0xC6336409, 5000))};
    });
    kit::EnvOverride stun("KORVANE_STUN", responder.host_port());
    platform::net::Socket socket = session_like_socket();
    EXPECT_EQ(np::discover_public_address(socket), "198.51.100.9:5000");
  }
}

TEST(Stun, GoodAnswerAfterBadOnesAndFirstAddressWins) {
  kit::UdpResponder responder([](const Bytes& r) {
    // The unknown attribute has a length of 3 plus one padding byte; a reader that skips only 3
    // bytes loses its place. Behind it come a plain and an XORed address that differ, and the
    // plain one wins because it is first.
    return std::vector<Bytes>{answer_to(r, address_attribute(true, 0x02)),
                              answer_to(r, cat(Bytes{0x80, 0x22, 0, 3, 'z', 'v', 'k', 0},
                                               cat(address_attribute(false), address_attribute(true, 0x01, 8, 0xC6336409, 5000))))};
  });
  kit::EnvOverride stun("KORVANE_STUN", responder.host_port());
  platform::net::Socket socket = session_like_socket();
  EXPECT_EQ(np::discover_public_address(socket), "203.0.113.7:40000");
}

TEST(Stun, AnswersFromAnEndpointNotAskedAreIgnored) {
  kit::UdpResponder responder([](const Bytes& r) { return std::vector<Bytes>{answer_to(r, address_attribute(true))}; },
                              true);
  kit::EnvOverride stun("KORVANE_STUN", responder.host_port());
  // The dash comes only after the full wait, which the fake clock takes over.
  kit::FakeClock clock;
  platform::net::Socket socket = session_like_socket();
  EXPECT_EQ(np::discover_public_address(socket), "-");
}

TEST(Stun, SilentOrUnresolvableServersGiveADashAfterTheWholeWait) {
  // Names under .invalid are reserved never to resolve, so this covers a failed lookup beside a
  // port where nothing answers.
  for (std::string server : {"127.0.0.1:" + std::to_string(kit::free_udp_port()), std::string("no-such-host.invalid:3478")}) {
    SCOPED_TRACE(server);
    kit::EnvOverride stun("KORVANE_STUN", server);
    kit::FakeClock clock;
    platform::net::Socket socket = session_like_socket();
    const std::int64_t start = clock.now_ns();
    EXPECT_EQ(np::discover_public_address(socket), "-");
    // A failed lookup takes the same 1.5 seconds as a silent server; it doesn't end the wait
    // early.
    EXPECT_GE(clock.now_ns() - start, 1'500'000'000);
    EXPECT_LT(clock.now_ns() - start, 1'600'000'000);
  }
}
