/*
 * Checks how environment variables turn into a netplay session, how start-up waits for a host or
 * gives up, and how version texts, build hashes, nonces and input delays are derived. The
 * environment tests set variables, pass a new Session to read_environment or start, then look at
 * its fields and at what went to stderr. The order matters: variables come before the read,
 * because a session takes them in once. Waits are measured on a fake clock, so a thirty-second
 * timeout can be checked by the time slept. The remaining tests call the parsing and identity
 * functions directly.
 */
#include <gtest/gtest.h>

#include "environment.h"
#include "kit/fake_clock.h"
#include "platform/net.h"
#include "zvk/netplay/environment.h"
#include "zvk/netplay/lobby.h"
#include "zvk/netplay/session.h"

namespace np = zvk::netplay;
using Kind = np::NetplayRequest::Kind;

TEST(NetplayVariable, ParsedWithoutASocket) {
  struct Case {
    const char* value;
    Kind kind;
    const char* address;
    const char* port;
  } cases[] = {
      {nullptr, Kind::Off, "", ""},
      {"", Kind::Off, "", ""},
      {"HOST:47000", Kind::Malformed, "", ""},
      {"hostx:1", Kind::Malformed, "", ""},
      {"play", Kind::Malformed, "", ""},
      {"host:47000", Kind::Host, "", "47000"},
      {"join:10.0.0.5:47000", Kind::Join, "10.0.0.5", "47000"},
      // Without a second colon the rest is both address and port text.
      {"join:10.0.0.5", Kind::Join, "10.0.0.5", "10.0.0.5"},
  };
  for (const Case& c : cases) {
    const np::NetplayRequest r = np::parse_netplay(c.value);
    // A std::string can't be built from a null pointer, so the unset case gets a label of its own
    // for failure messages.
    const std::string what = c.value ? c.value : "(unset)";
    EXPECT_EQ(r.kind, c.kind) << what;
    EXPECT_EQ(r.address, c.address) << what;
    EXPECT_EQ(r.port, c.port) << what;
  }
}

TEST(NetplayVariable, PlayersUnlockAndDelayValues) {
  // The player count is held between 2 and 4: "1" rises to 2, "9" falls to 4, and an unset
  // variable gives 2.
  EXPECT_EQ(np::players_from("1"), 2u);
  EXPECT_EQ(np::players_from("3"), 3u);
  EXPECT_EQ(np::players_from("9"), 4u);
  EXPECT_EQ(np::players_from(nullptr), 2u);
  // "0" turns unlocking off even over a true default. The empty text and "no" both turn it on over
  // a false one, so this isn't a yes/no parser.
  EXPECT_FALSE(np::unlock_all_from("0", true));
  EXPECT_TRUE(np::unlock_all_from("", false));
  EXPECT_TRUE(np::unlock_all_from("1", false));
  EXPECT_TRUE(np::unlock_all_from("no", false));
  EXPECT_TRUE(np::unlock_all_from(nullptr, true));
  EXPECT_EQ(np::delay_from("99999999999999999999"), 0xFFFFFFFFu);  // saturates, no overflow
}

TEST(NetplayVariable, RefusedRequestsLogOneLineAndStayOff) {
  struct Case {
    const char* value;
    const char* log;
  } cases[] = {
      {"play", "[NET] KORVANE_NETPLAY: host:<port> or join:<address>:<port>\n"},
      // The address serves as the port text too, which names no port.
      {"join:127.0.0.1", "[NET] can't open the UDP socket (join:127.0.0.1)\n"},
  };
  for (const Case& c : cases) {
    // A new environment and a new session per case: a session that has been read once ignores
    // later reads.
    netplay_test::Environment env;
    env.set("KORVANE_NETPLAY", c.value);
    np::Session s;
    testing::internal::CaptureStderr();
    np::read_environment(s);
    // The whole of stderr is compared, so an extra line fails the test as much as a wrong one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    EXPECT_FALSE(s.session_active) << c.value;
    EXPECT_FALSE(s.session_socket.valid()) << c.value;
    EXPECT_EQ(s.lobby_state, np::LobbyState::Idle) << c.value;
  }
}

TEST(NetplayVariable, DelayAndUnlockThroughTheEnvironment) {
  struct Case {
    // nullopt leaves the variable unset while "" sets it to nothing; both must end at the default
    // delay of 3.
    std::optional<std::string> delay;
    std::uint32_t expected;
    // True where the value is lowered and the log has to say so. Raising "0" or "-4" to 1 happens
    // without that message.
    bool cut;
  } cases[] = {{"0", 1, false}, {"-4", 1, false}, {"5", 5, false}, {"45", 30, true}, {std::nullopt, 3, false},
               {"", 3, false}};
  for (const Case& c : cases) {
    netplay_test::Environment env;
    // A joiner: its socket is not bound and nothing is sent while reading.
    env.set("KORVANE_NETPLAY", "join:127.0.0.1:47000");
    env.set("KORVANE_NETDELAY", c.delay);
    env.set("KORVANE_UNLOCK_ALL", "0");
    env.set("KORVANE_NICKNAME", "Ann Lee!!");
    np::Session s;
    testing::internal::CaptureStderr();
    np::read_environment(s);
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string what = c.delay.value_or("(unset)");
    EXPECT_EQ(s.session_input_delay, c.expected) << what;
    EXPECT_EQ(s.menu_input_delay, c.expected) << what;
    // find() == 0 asks for the message at the very start of the log. Comparing it with cut checks
    // both directions: 45 must produce it, the other values must not.
    EXPECT_EQ(log.find("[NET] KORVANE_NETDELAY 45 is more than") == 0, c.cut) << log;
    EXPECT_NE(log.find("[NET] joining, input delay set by the host\n"), std::string::npos) << log;
    EXPECT_FALSE(s.unlock_all);
    // The blank is dropped and the exclamation marks stay.
    EXPECT_EQ(s.nickname, "AnnLee!!");
    EXPECT_EQ(s.local_index, 1u);
    EXPECT_EQ(s.lobby_state, np::LobbyState::Lobby);
    EXPECT_FALSE(s.session_active);  // a joiner's play has not begun
    // A joiner has drawn its nonce by now, and draw_nonce keeps values below 16 out. A host's
    // stays 0, as the hosting test shows.
    EXPECT_GE(s.local_nonce, 16u);
    // The lobby's thread may step before anything else runs: its wait for
    // the host's answer has begun, not run out.
    EXPECT_EQ(np::poll_lobby(s), np::LobbyState::Lobby) << s.failure_text;
  }
}

TEST(NetplayVariable, ReadOncePerSession) {
  netplay_test::Environment env;
  np::Session s;
  np::read_environment(s);
  env.set("KORVANE_NETPLAY", "join:127.0.0.1:47000");
  // If this second read took effect, the session would be in the Lobby state with local index 1,
  // like the joiner in the test before.
  np::read_environment(s);
  EXPECT_EQ(s.lobby_state, np::LobbyState::Idle);
  EXPECT_EQ(s.local_index, 0u);
}

TEST(NetplayVariable, HostOpensItsPortAndIsActiveAtOnce) {
  netplay_test::Environment env;
  platform::net::Socket probe = platform::net::Socket::udp();
  // Port 0 lets the system choose a free port, which the session then has to bind by number.
  ASSERT_TRUE(probe.bind(*platform::net::ipv4("127.0.0.1", 0)));
  const std::string port = platform::net::text(*probe.local_address()).substr(10);
  probe.close();  // a port that was free a moment ago
  env.set("KORVANE_NETPLAY", "host:" + port);
  env.set("KORVANE_NETPLAYERS", "3");
  np::Session s;
  testing::internal::CaptureStderr();
  np::read_environment(s);
  // The delay of 3 is the default, since this test sets no KORVANE_NETDELAY.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[NET] hosting for 3 players, input delay 3\n");
  EXPECT_TRUE(s.session_active);
  EXPECT_EQ(s.wanted_players, 3u);
  EXPECT_EQ(s.session_players, 3);
  EXPECT_EQ(s.local_index, 0u);
  EXPECT_EQ(s.lobby_state, np::LobbyState::Lobby);
  EXPECT_EQ(s.local_nonce, 0u);
}

TEST(StartUp, JoinerNobodyAnswersFailsAfterThirtySecondsAndLeaves) {
  netplay_test::Environment env;
  env.set("KORVANE_NETPLAY", "join:127.0.0.1:9");
  // Created before start(), so that the wait for the host is counted in slept_ns instead of
  // holding up the test run.
  kit::FakeClock clock;
  np::Session s;
  testing::internal::CaptureStderr();
  np::start(s, "1.4.2 3fa9c01d77e2");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("\n[NET] No answer from the host."), std::string::npos) << log;
  // The wait must pass thirty seconds but overshoot by less than a tenth of a second, which bounds
  // how long a single polling sleep may be.
  EXPECT_GT(clock.slept_ns(), 30'000'000'000);
  EXPECT_LT(clock.slept_ns(), 30'100'000'000);
  // Giving up puts the session back to Idle with its socket closed, while the version text and
  // build hash set by start() remain.
  EXPECT_EQ(s.lobby_state, np::LobbyState::Idle);
  EXPECT_FALSE(s.session_socket.valid());
  EXPECT_FALSE(s.session_active);
  EXPECT_EQ(s.version_text, "1.4.2 (3fa9c01)");
  EXPECT_EQ(s.build_hash, np::build_hash_of("1.4.2 3fa9c01d77e2"));
}

TEST(StartUp, WithoutNetplayReturnsAtOnce) {
  netplay_test::Environment env;
  kit::FakeClock clock;
  np::Session s;
  np::start(s, "0.1.9 5d0e3a91c47b");
  // No sleep at all: without a request, start() must not enter the lobby wait.
  EXPECT_EQ(clock.slept_ns(), 0);
  EXPECT_FALSE(s.session_active);
  EXPECT_EQ(s.local_index, 0u);
  EXPECT_EQ(s.session_players, 2);
}

TEST(BuildIdentity, VersionTexts) {
  // The part after the first blank is cut to seven characters before unwanted ones are removed.
  // For "v1 <b>x</b>" the cut leaves "<b>x</b", and cleaning that gives "bxb". The forty-digit
  // text shows the limit on the whole, 31 characters. A text with nothing left after cleaning is
  // replaced by a fixed phrase.
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"1.4.2 3fa9c01d77e2", "1.4.2 (3fa9c01)"},
      {"1.4.2 unknown", "1.4.2"},
      {"1.4.2 unknownish", "1.4.2"},  // only its first seven characters count
      {"1.4.2", "1.4.2"},
      {"1.4.2 ", "1.4.2"},
      {"2.0 abcdefghijk", "2.0 (abcdefg)"},
      {"#$%&*", "an unknown version"},
      {"#$% &*", " ()"},  // blanks and brackets are kept
      {"v1 <b>x</b>", "v1 (bxb)"},
      {"1234567890123456789012345678901234567890", "1234567890123456789012345678901"},
  };
  for (const Case& c : cases) EXPECT_EQ(np::version_text_of(c.text), c.expected) << c.text;
  // The explicit length carries the zero byte into the view. The text must end there, giving "ab"
  // and not "abcd".
  EXPECT_EQ(np::clean_version_text(std::string_view("ab\0cd", 5)), "ab");
}

// The protocol is part of what other players see and of the hash: the same
// version of another protocol is another build, and says so.
TEST(BuildIdentity, TheProtocolNumberShowsAndSetsBuildsApart) {
  // The second argument replaces the current protocol number, so the two identities differ in that
  // number alone.
  const std::string now = np::build_identity("0.1.9"), before = np::build_identity("0.1.9", np::kProtocol - 1);
  // Since seven characters are shown in the brackets, "net" leaves room for a protocol number of
  // up to four digits.
  EXPECT_EQ(np::version_text_of(now), "0.1.9 (net" + std::to_string(np::kProtocol) + ")");
  EXPECT_NE(np::version_text_of(now), np::version_text_of(before));
  EXPECT_NE(np::build_hash_of(now), np::build_hash_of(before));
  // Nor does it meet the identity builds had before they carried one.
  EXPECT_NE(np::build_hash_of(now), np::build_hash_of("0.1.9 5d0e3a91c47b"));
}

TEST(BuildIdentity, HashStartsFromZero) {
  EXPECT_EQ(np::build_hash_of(""), 0u);
  // A fixed value catches a change to the hash function itself, which comparing two computed
  // hashes would miss.
  EXPECT_EQ(np::build_hash_of("abc"), 0xA6B4DA20u);
}

TEST(BuildIdentity, NonceNeverBelowSixteen) {
  // Starting at zero keeps the clock's share out of the nonce, so the loop sees the drawn words
  // alone.
  kit::FakeClock clock(0);
  np::Session s;
  for (std::uint64_t drawn : {5ull, 16ull, 0x123456789ull}) {
    // The high word is drawn first: 0x123456789 is handed out as 0x1, then 0x23456789.
    std::vector<std::uint32_t> words{static_cast<std::uint32_t>(drawn >> 32), static_cast<std::uint32_t>(drawn)};
    std::size_t next = 0;
    // The lambda refers to this turn's words and next, so it must not be called once the turn is
    // over; the next assignment replaces it. A third draw within a turn would read past the two
    // words.
    s.random_source = [&] { return words[next++]; };
    // 5 is under the limit and comes out 16 higher, as 21; 16 itself already passes unchanged.
    const std::uint64_t expected = drawn == 5 ? 21 : drawn;
    EXPECT_EQ(np::draw_nonce(s), expected);
    EXPECT_EQ(s.local_nonce, expected);
  }
  // The clock is part of it.
  clock.advance(0x40);
  // With zero random words the nonce is the clock's 0x40, which is above 16 and so isn't raised.
  s.random_source = [] { return 0u; };
  EXPECT_EQ(np::draw_nonce(s), 0x40u);
}

TEST(SessionValues, InputDelayFromTheMenu) {
  np::Session s;
  np::set_input_delay(s, 12);
  // The menu's limit is 8, lower than the 30 allowed through the environment.
  EXPECT_EQ(s.menu_input_delay, 8u);
  EXPECT_EQ(s.session_input_delay, 8u);
  np::set_input_delay(s, 0);
  EXPECT_EQ(s.menu_input_delay, 0u);
  // Setting 0 changes the menu's value but leaves the session's delay at 8, so the two can differ
  // after this call.
  EXPECT_EQ(s.session_input_delay, 8u);
}

TEST(SessionValues, FreshSession) {
  np::Session s;
  EXPECT_EQ(s.session_players, 2);
  EXPECT_EQ(s.session_input_delay, 3u);
  EXPECT_TRUE(s.unlock_all);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.gone_from_sweep[i], -1);
  EXPECT_FLOAT_EQ(s.host_settings.field_of_view, 90.0f);
  EXPECT_EQ(s.peers[1].last_hash.sweep, np::kNoHashSweep);
  // This is 1000/30 as a float; EXPECT_FLOAT_EQ allows four units in the last place.
  EXPECT_FLOAT_EQ(np::ms_per_read_sweep(), 33.333332f);
}
