#include "zvk/pak/pak.h"
#include "zvk/netplay/lobby.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "kit/fake_clock.h"
#include "kit/http_server.h"
#include "kit/join_code_service.h"
#include "kit/stun_servers.h"
#include "kit/temp_folder.h"
#include "n64os/vi.h"
#include "peers.h"
#include "zvk/netplay/join_code.h"
#include "zvk/netplay/names.h"
#include "zvk/netplay/neighbours.h"
#include "zvk/netplay/pump.h"
#include "zvk/netplay/queries.h"
#include "zvk/netplay/socket.h"
#include "zvk/netplay/upnp.h"

using namespace netplay_test;
using MT = np::MessageType;
using LS = np::LobbyState;

namespace {
constexpr std::int64_t kMs = 1'000'000;

std::uint16_t host_on_free_port(np::Session& h) {
  identify(h);
  std::string error;
  const std::uint16_t port = kit::free_udp_port();
  EXPECT_TRUE(np::host(h, port, error)) << error;
  return port;
}
void join(np::Session& j, std::uint16_t port, const char* name) {
  identify(j);
  np::set_nickname(j, name);
  std::string error;
  EXPECT_TRUE(np::join_address(j, "127.0.0.1", port, error)) << error;
}

// A host and a joiner each answer what the other sent, twice over.
void two_rounds(np::Session& h, np::Session& j) {
  for (int k = 0; k < 2; ++k) {
    np::poll_lobby(h);
    np::poll_lobby(j);
  }
}

// No router is asked and no join-code service named: lobbies by address only.
struct ByAddress {
  kit::EnvOverride upnp{"KORVANE_UPNP", std::nullopt};
  kit::EnvOverride matchmaker{"KORVANE_MATCHMAKER", std::nullopt};
  ByAddress() { net::set_local_ipv4_for_tests(""); }
  ~ByAddress() { net::set_local_ipv4_for_tests(std::nullopt); }
};
struct LobbyTest : testing::Test, ByAddress {};

// A host and a joiner on a clock that moves only when told.
struct ClockedPair : ByAddress {
  kit::FakeClock clock;
  np::Session h, j;
  std::uint16_t port = 0;
  ClockedPair() {
    port = host_on_free_port(h);
    join(j, port, "Ann");
  }
  void both() {
    np::poll_lobby(j);
    np::poll_lobby(h);
    np::poll_lobby(j);
  }
};

TEST_F(LobbyTest, HostSeatsTheReadyJoinerAndSendsTheOthersAway) {
  // Each step below is one poll. A poll stops reading at its time budget, so
  // on the real clock a loaded machine could leave a datagram for the next
  // poll; on this clock the budget never runs out.
  kit::FakeClock clock;
  np::Session h, j[3];
  const std::uint16_t port = host_on_free_port(h);
  np::set_nickname(h, "Hostess");
  const char* names[] = {"Ann", "Bob", "Cy"};
  for (int k = 0; k < 3; ++k) {
    join(j[k], port, names[k]);
    EXPECT_EQ(np::poll_lobby(j[k]), LS::Lobby);
    EXPECT_EQ(np::poll_lobby(h), LS::Lobby);
    EXPECT_EQ(np::poll_lobby(j[k]), LS::Accepted) << k;
    EXPECT_EQ(j[k].local_index, std::uint32_t(k + 1));
  }
  np::send_ready(j[1]);
  np::poll_lobby(h);
  const auto rows = np::lobby_players(h);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ((std::vector<bool>{rows[0].ready, rows[1].ready, rows[2].ready}), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(rows[1].name, "Bob");
  EXPECT_TRUE(np::lobby_players(j[1]).empty());
  // Slots 1 and 3 press Ready too late: the host starts before it hears them.
  np::send_ready(j[0]);
  np::send_ready(j[2]);
  np::set_input_delay(h, 4);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(np::start_session(h));
  const std::string start_log = testing::internal::GetCapturedStderr();
  EXPECT_NE(start_log.find("[NET] starting with 2 players, input delay 4 (the host's)\n"), std::string::npos);
  EXPECT_EQ(h.session_players, 2);
  EXPECT_EQ(h.peers[1].nonce, j[1].local_nonce);
  EXPECT_FALSE(h.peers[2].in_use);
  EXPECT_EQ(h.player_names[1], "Bob");
  for (int k : {0, 2}) {
    EXPECT_EQ(np::poll_lobby(j[k]), LS::Failed);
    EXPECT_EQ(j[k].failure_text, "The host started without you, or stopped hosting.");
  }
  EXPECT_EQ(np::poll_lobby(j[1]), LS::Started);
  EXPECT_EQ(j[1].local_index, 1u);
  EXPECT_EQ(j[1].session_players, 2);
  EXPECT_EQ(j[1].session_input_delay, 4u);
  EXPECT_EQ(np::player_name(j[1], 0), "Hostess");

  n64os::set_deterministic_time(false);
  zvk::pak::reset_for_tests();
  testing::internal::CaptureStderr();
  np::begin_match(h);
  np::begin_match(j[1]);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(n64os::deterministic_time_enabled());
  for (np::Session* s : {&h, &j[1]}) {
    EXPECT_TRUE(s->session_active);
    EXPECT_EQ(s->lobby_state, LS::Idle);
    EXPECT_NE(np::active_settings(*s), nullptr);
    EXPECT_TRUE(s->current_code.empty());
  }
  EXPECT_TRUE(zvk::pak::in_session());  // the session's paks went to the pak layer
  for (const char* line : {"[NET] Controller Paks by player: no no\n", "[NET] player 1 of 2, input delay 4\n",
                           "[NET] player 2 of 2, input delay 4\n",
                           "[NET] joined; the host's settings for this session:\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  // Play has begun: leaving changes nothing.
  np::leave(j[1]);
  EXPECT_TRUE(j[1].session_socket.valid());
  EXPECT_TRUE(j[1].peers[0].in_use);
  const auto cards = np::player_cards(j[1]);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].status, "Connected");
  EXPECT_EQ(cards[0].shown_address, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(cards[1].status, "This computer");
  n64os::set_deterministic_time(false);
}

// Each peer drives its own lobby on its own thread, as separate programs would.
TEST_F(LobbyTest, PeersOnTheirOwnThreadsAllBeginPlay) {
  np::Session h, j[2];
  const std::uint16_t port = host_on_free_port(h);
  for (auto& s : j) join(s, port, "Pat");
  std::atomic<bool> host_done{false};
  std::atomic<int> joiners_started{0};
  std::thread host_thread([&] {
    for (int i = 0; i < 4000 && !host_done; ++i) {
      np::poll_lobby(h);
      if (np::lobby_players(h).size() == 2 && np::lobby_players(h)[0].ready && np::lobby_players(h)[1].ready) {
        host_done = np::start_session(h);
        np::begin_match(h);
      }
      platform::time::sleep_ms(1);
    }
  });
  std::vector<std::thread> joiner_threads;
  for (auto& s : j) {
    joiner_threads.emplace_back([&s, &joiners_started] {
      for (int i = 0; i < 4000; ++i) {
        const LS state = np::poll_lobby(s);
        if (state == LS::Accepted) np::send_ready(s);
        if (state == LS::Started) {
          np::begin_match(s);
          ++joiners_started;
          return;
        }
        if (state == LS::Failed) return;
        platform::time::sleep_ms(1);
      }
    });
  }
  host_thread.join();
  for (auto& t : joiner_threads) t.join();
  EXPECT_TRUE(host_done);
  EXPECT_EQ(joiners_started, 2);
  EXPECT_EQ(h.session_players, 3);
  EXPECT_EQ(std::set<std::uint32_t>({j[0].local_index, j[1].local_index}), (std::set<std::uint32_t>{1, 2}));
  n64os::set_deterministic_time(false);
}

// A host lobby with joiners whose pings are given, no socket needed.
struct Seated {
  np::Session s;
  explicit Seated(const std::vector<std::vector<std::int64_t>>& pings_ms) {
    s.lobby_state = LS::Lobby;
    for (std::size_t i = 0; i < pings_ms.size(); ++i) {
      np::Peer& p = s.peers[i + 1];
      p.in_use = 1;
      p.confirmed = 1;
      p.ready = 1;
      for (std::int64_t ms : pings_ms[i]) p.ping_samples.push_back(ms * 1000);
    }
    s.session_players = static_cast<std::int32_t>(pings_ms.size() + 1);
  }
};

TEST(AutoDelay, FromTheJoinersPings) {
  struct Case {
    std::vector<std::vector<std::int64_t>> pings;
    std::uint32_t delay;
  } cases[] = {
      {{{20, 22, 24, 30, 200}}, 6},
      {{{40, 40, 40}, {100, 100, 100}}, 3},
      {{{2, 2, 2, 2}}, 1},
      {{{2, 2}, {}}, 3},  // one joiner without samples
      {{{1000, 1000, 1000}}, 8},
  };
  for (const Case& c : cases) {
    Seated seated(c.pings);
    EXPECT_EQ(np::auto_input_delay(seated.s), c.delay) << c.pings.size() << " joiners";
  }
}

TEST(AutoDelay, StartLogNamesWhoChose) {
  struct Case {
    std::uint32_t menu;
    const char* line;
  } cases[] = {
      {0, "[NET] starting with 2 players, input delay 6 (Auto)\n"},
      {4, "[NET] starting with 2 players, input delay 4 (the host's)\n"},
  };
  for (const Case& c : cases) {
    Seated seated({{20, 22, 24, 30, 200}});
    np::set_input_delay(seated.s, c.menu);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(np::start_session(seated.s));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[NET] player 2: ping 24 ms over 5\n"), std::string::npos) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
  Seated nobody_ready(std::vector<std::vector<std::int64_t>>(1));
  nobody_ready.s.peers[1].ready = 0;
  EXPECT_FALSE(np::start_session(nobody_ready.s));
  EXPECT_TRUE(nobody_ready.s.peers[1].in_use);
}

TEST(PlayerCards, StatusesAndRoundedPings) {
  Seated seated(std::vector<std::vector<std::int64_t>>(3));
  np::Session& s = seated.s;
  EXPECT_TRUE(np::player_cards(s).empty());  // before play
  s.session_active = true;
  s.peers[1].ping_samples = {1499, 1500};
  s.peers[2].gone = 1;
  s.peers[2].left = 1;
  s.gone_from_sweep[2] = 10;
  s.gone_from_sweep[3] = 12;
  s.peers[1].name = "Ann";
  s.player_names[1] = "Ann";
  const auto cards = np::player_cards(s);
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].status, "This computer");
  EXPECT_TRUE(cards[0].is_host && cards[0].this_computer);
  EXPECT_EQ(cards[1].status, "Connected");
  EXPECT_EQ(cards[1].ping_ms, 2);
  EXPECT_EQ(cards[1].name, "Ann");
  EXPECT_EQ(cards[2].status, "Left the game");
  EXPECT_EQ(cards[3].status, "Gone");
  EXPECT_EQ(cards[3].name, "Player 4");
  EXPECT_EQ(cards[3].ping_ms, -1);
  s.peers[1].ping_samples = {1499};
  EXPECT_EQ(np::rounded_median_ms(s, s.peers[1]), 1);
  s.peers[3].ping_samples = {57'000};
  EXPECT_EQ(np::median_ping_ms(s), 57);
  EXPECT_EQ(np::lobby_players(s).size(), 3u);
}

TEST(PlayerCards, JoinerWhoseHostLeft) {
  np::Session s;
  s.local_index = 2;
  s.session_players = 3;
  s.session_active = true;
  s.joined_by_address = true;
  s.peers[0].in_use = 1;
  s.peers[0].address = loopback(47000);
  s.peers[0].ping_samples = {30'000};
  auto cards = np::player_cards(s);
  EXPECT_EQ(cards[0].shown_address, "127.0.0.1:47000");
  EXPECT_EQ(cards[0].ping_ms, 30);
  EXPECT_EQ(cards[1].ping_ms, -1);  // no link between joiners
  np::host_gone(s, true);
  cards = np::player_cards(s);
  EXPECT_EQ(cards[0].status, "Left the game");
  EXPECT_EQ(cards[1].status, "Gone");
  EXPECT_EQ(cards[2].status, "This computer");
  for (const auto& c : cards) EXPECT_EQ(c.ping_ms, -1);
  EXPECT_EQ(cards[0].shown_address, "");
  EXPECT_FALSE(np::queue_chat(s, "hello"));
}

// The lobby's time limits.
struct Limits : testing::Test, ClockedPair {};

TEST_F(Limits, NoAnswerForThirtySeconds) {
  RawPeer silent;
  np::Session lone;
  join(lone, silent.port(), "Ann");
  int requests = 0;
  for (int step = 0; step <= 300; ++step) {
    EXPECT_EQ(np::poll_lobby(lone), LS::Lobby) << step;
    requests += silent.count(silent.drain(), MT::JoinRequest);
    clock.advance(100 * kMs);
  }
  EXPECT_EQ(requests, 301);  // the first at once, then one every 100 ms
  clock.advance(1);
  EXPECT_EQ(np::poll_lobby(lone), LS::Failed);
  EXPECT_EQ(lone.failure_text.substr(0, 24), "No answer from the host.");
}

TEST_F(Limits, HostSilentTwentySecondsAfterReady) {
  both();
  ASSERT_EQ(j.lobby_state, LS::Accepted);
  np::send_ready(j);
  np::poll_lobby(h);
  np::poll_lobby(j);  // the host's last words
  clock.advance(20'000 * kMs);
  EXPECT_EQ(np::poll_lobby(j), LS::Lobby);
  clock.advance(1);
  EXPECT_EQ(np::poll_lobby(j), LS::Failed);
  EXPECT_EQ(j.failure_text, "The host stopped answering.");
}

TEST_F(Limits, JoinerSilentTenSecondsIsDroppedWithALogLine) {
  both();
  np::poll_lobby(h);  // the joiner's last words
  ASSERT_TRUE(h.peers[1].in_use);
  clock.advance(10'000 * kMs);
  np::poll_lobby(h);
  EXPECT_TRUE(h.peers[1].in_use);
  clock.advance(1);
  testing::internal::CaptureStderr();
  np::poll_lobby(h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[NET] player 2 stopped answering\n");
  EXPECT_FALSE(h.peers[1].in_use);
  EXPECT_TRUE(np::lobby_players(h).empty());
}

TEST_F(Limits, AcceptedJoinerIsNeverFailedByItsOwnPoll) {
  both();
  ASSERT_EQ(j.lobby_state, LS::Accepted);
  // The player sits at the join prompt; the host answers its pings.
  for (int step = 0; step < 120; ++step) {
    clock.advance(1000 * kMs);
    both();
    EXPECT_EQ(j.lobby_state, LS::Accepted) << step;
  }
}

// Every wait of a joiner ends: it holds for its limit and fails with its
// line one tick past it.
TEST(LobbyWaits, EveryJoinerWaitEndsWithItsLine) {
  struct Case {
    const char* what;
    std::function<void(ClockedPair&)> bring;  // into the wait, the host silent from here on
    std::int64_t limit;
    const char* line;
  } cases[] = {
      {"at the join prompt", [](ClockedPair&) {}, 20'000 * kMs, "The host stopped answering."},
      {"for a Controller Pak the Start names",
       [](ClockedPair& t) {
         np::send_ready(t.j);
         np::poll_lobby(t.h);
         // The host's own pak is in the Start's table, and never sent.
         t.h.session_players = 2;
         t.h.pak_records[0] = {true, 0, 0x1234};
         np::send_control(t.h, MT::Start, t.h.peers[1].address, 1);
         np::poll_lobby(t.j);
         ASSERT_TRUE(t.j.start_received);
       },
       30'000 * kMs, "The host's game didn't send the other players' Controller Paks. Try joining again."},
  };
  for (const Case& c : cases) {
    ClockedPair t;
    t.both();
    ASSERT_EQ(t.j.lobby_state, LS::Accepted) << c.what;
    c.bring(t);
    const LS waiting = t.j.lobby_state;
    t.clock.advance(c.limit);
    EXPECT_EQ(np::poll_lobby(t.j), waiting) << c.what;
    t.clock.advance(1);
    EXPECT_EQ(np::poll_lobby(t.j), LS::Failed) << c.what;
    EXPECT_EQ(t.j.failure_text, c.line) << c.what;
  }
}

// A join that never answers the host's pings holds its slot only briefly,
// shows nowhere, and waits before it may try again.
TEST_F(Limits, UnconfirmedJoinIsDroppedAndWaitsBeforeItAsksAgain) {
  RawPeer stranger;
  const net::Address to = loopback(port);
  auto request = [&](std::uint64_t nonce) {
    stranger.send(message(MT::JoinRequest, 1, nonce), to);
    np::poll_lobby(h);
    return stranger.count(stranger.drain(), MT::JoinAnswer);
  };
  EXPECT_EQ(request(0x51), 1);
  ASSERT_TRUE(h.peers[1].in_use);
  EXPECT_TRUE(np::lobby_players(h).empty());
  clock.advance(3000 * kMs);
  np::poll_lobby(h);
  EXPECT_TRUE(h.peers[1].in_use);
  clock.advance(1);
  np::poll_lobby(h);
  EXPECT_FALSE(h.peers[1].in_use);
  // It is told its seat went, with its own nonce to show it is meant.
  const auto told = stranger.drain();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].player_index, 0u);
  EXPECT_EQ(told[0].param, std::uint32_t(np::Refusal::SeatWent));
  EXPECT_EQ(told[0].nonce, 0x51u);
  EXPECT_EQ(request(0x51), 0);  // barred: not even a refusal
  EXPECT_FALSE(h.peers[1].in_use);
  clock.advance(5000 * kMs);
  EXPECT_EQ(request(0x51), 1);
  EXPECT_TRUE(h.peers[1].in_use);
  // Meanwhile a real joiner comes in beside it and shows.
  both();
  np::poll_lobby(h);
  EXPECT_EQ(j.lobby_state, LS::Accepted);
  ASSERT_EQ(np::lobby_players(h).size(), 1u);
  EXPECT_EQ(np::lobby_players(h)[0].name, "Ann");
}

// Strangers that ask to join every 100 ms with the right build, each from a
// source of its own, and never answer a ping. They reach the host as if
// through its socket; what it sends them goes nowhere.
struct SilentSources {
  std::vector<net::Address> from;
  std::uint64_t first_nonce;
  SilentSources(std::size_t n, std::uint32_t block, std::uint64_t first_nonce) : first_nonce(first_nonce) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::string ip = "127." + std::to_string(block) + "." + std::to_string(k / 250) + "." +
                             std::to_string(k % 250 + 1);
      from.push_back(*net::ipv4(ip, static_cast<std::uint16_t>(40'000 + k % 7)));
    }
  }
  void ask(np::Session& h) const {
    for (std::size_t k = 0; k < from.size(); ++k) {
      np::Datagram d = message(MT::JoinRequest, 1, first_nonce + k);
      np::handle_datagram(h, d, from[k]);
    }
  }
};

// Only the joiner's socket is really sent to.
void send_only_to(np::Session& h, const net::Address& to) {
  h.drop_send = [to](const np::Datagram&, const net::Address& a) { return !net::same_endpoint(a, to); };
}

// 3 or 1,000 silent sources beside a real joiner, at hosts of 2 and 4
// players, the joiner starting at points all through the seats' turns among
// the strangers: it gets a seat every time, and shows in the host's lobby.
TEST(SilentJoins, NeverKeepARealJoinerOut) {
  struct Case {
    std::size_t sources;
    std::uint32_t players;
  } cases[] = {{3, 2}, {3, 4}, {1000, 2}, {1000, 4}};
  for (const Case& c : cases) {
    for (int start_step : {0, 15, 29, 31, 44}) {
      const std::string what = std::to_string(c.sources) + " sources, " + std::to_string(c.players) +
                               " players, joiner from step " + std::to_string(start_step);
      ByAddress by_address;
      kit::FakeClock clock;
      np::Session h, j;
      const std::uint16_t port = host_on_free_port(h);
      h.wanted_players = c.players;
      h.drop_send = [](const np::Datagram&, const net::Address&) { return true; };
      const SilentSources silent(c.sources, 0, 0x7000);
      int step = 0;
      for (; step < start_step; ++step) {
        silent.ask(h);
        np::poll_lobby(h);
        clock.advance(100 * kMs);
      }
      join(j, port, "Ann");
      np::poll_lobby(j);  // the socket is bound at the first send
      send_only_to(h, address_of(j));
      for (; step < start_step + 100 && j.lobby_state == LS::Lobby; ++step) {
        silent.ask(h);
        two_rounds(h, j);
        clock.advance(100 * kMs);
      }
      ASSERT_EQ(j.lobby_state, LS::Accepted) << what << ": " << j.failure_text;
      np::poll_lobby(h);
      np::poll_lobby(j);
      np::poll_lobby(h);
      const auto rows = np::lobby_players(h);
      ASSERT_EQ(rows.size(), 1u) << what;
      EXPECT_EQ(rows[0].name, "Ann") << what;
      EXPECT_EQ(h.peers[j.local_index].nonce, j.local_nonce) << what;
    }
  }
}

// A source whose seat went unconfirmed stays barred for its five seconds
// while 100,000 other sources ask over ten, and the host's memory of them
// stays within its bound all the while.
TEST(SilentJoins, TheHostsMemoryIsBoundedAndKeepsItsBars) {
  ByAddress by_address;
  kit::FakeClock clock;
  np::Session h;
  host_on_free_port(h);
  h.wanted_players = 2;
  h.drop_send = [](const np::Datagram&, const net::Address&) { return true; };
  const SilentSources first(1, 0, 0x100);
  first.ask(h);
  ASSERT_TRUE(h.peers[1].in_use);
  clock.advance(3001 * kMs);
  np::poll_lobby(h);
  ASSERT_FALSE(h.peers[1].in_use);  // its hold is over: barred from here
  const std::int64_t bar_ends = clock.now_ns() + 5000 * kMs;
  std::size_t most = 0;
  for (std::uint32_t step = 0; step < 100; ++step) {
    // It asks first, so that a free seat would be its own.
    if (clock.now_ns() < bar_ends) {
      first.ask(h);
      for (std::size_t i = 1; i < 4; ++i)
        ASSERT_FALSE(h.peers[i].in_use && net::same_endpoint(h.peers[i].address, first.from[0])) << step;
    }
    // A thousand sources never seen before, each step.
    SilentSources(1000, 1 + step, 0x10'0000 + step * 1000).ask(h);
    np::poll_lobby(h);
    most = std::max(most, h.join_gates.size());
    clock.advance(100 * kMs);
  }
  EXPECT_EQ(most, np::JoinGates::kCapacity);
  EXPECT_LT(most, 100'000u);
}

// How a source that never reads what the host sends it may guess the value
// a pong must return: the host's clock (what a ping once carried), another
// clock, or a value the host sent to an address the attacker does read, as
// it came or moved on by the time since.
enum class Guess { HostClock, OtherClock, Learned, LearnedMovedOn };

// Blind sources: each asks to join, says it is ready, pings and returns a
// guessed pong every step, from an address of its own. The host's sends are
// watched: no datagram from one of them may bring it more than one answer.
struct BlindSources {
  std::vector<net::Address> from;
  std::set<std::string> named;  // the same, as text
  std::uint64_t first_nonce;
  int answers = 0;  // what the host sent any of them
  int most_per_datagram = 0;
  BlindSources(std::size_t n, std::uint64_t first_nonce) : first_nonce(first_nonce) {
    for (std::size_t k = 0; k < n; ++k) {
      from.push_back(*net::ipv4("127.77." + std::to_string(k / 250) + "." + std::to_string(k % 250 + 1),
                                static_cast<std::uint16_t>(41'000 + k % 5)));
      named.insert(net::text(from.back()));
    }
  }
  void step(np::Session& h, std::uint64_t pong_tag) {
    for (std::size_t k = 0; k < from.size(); ++k) {
      for (MT type : {MT::JoinRequest, MT::Ready, MT::Ping, MT::Pong}) {
        np::Datagram d = message(type, 1, first_nonce + k);
        if (type == MT::Pong) d.tag = pong_tag;
        const int before = answers;
        np::handle_datagram(h, d, from[k]);
        most_per_datagram = std::max(most_per_datagram, answers - before);
      }
    }
  }
  bool is_one(const net::Address& a) const { return named.count(net::text(a)) != 0; }
};

// 3 or 1,000 blind sources at hosts of 2 and 4 players, with every way of
// guessing a pong: none of their seats is ever confirmed, none of them ever
// proves an address, none gets two answers for one datagram, and a real
// joiner beside them is seated every time and is the only one the lobby shows.
TEST(BlindJoins, NeverConfirmASeatAndNeverKeepARealJoinerOut) {
  struct Case {
    std::size_t sources;
    std::uint32_t players;
    Guess guess;
  } cases[] = {{3, 2, Guess::HostClock},          {3, 4, Guess::HostClock},     {3, 2, Guess::OtherClock},
               {3, 2, Guess::Learned},            {3, 4, Guess::Learned},       {3, 2, Guess::LearnedMovedOn},
               {3, 4, Guess::LearnedMovedOn},     {1000, 2, Guess::HostClock},  {1000, 4, Guess::OtherClock},
               {1000, 2, Guess::Learned},         {1000, 4, Guess::Learned},    {1000, 2, Guess::LearnedMovedOn},
               {1000, 4, Guess::LearnedMovedOn}};
  for (const Case& c : cases) {
    for (int start : {7, 20, 37}) {  // the joiner comes at points all through the seats' turns
      const std::string what = std::to_string(c.sources) + " sources, " + std::to_string(c.players) +
                               " players, guess " + std::to_string(static_cast<int>(c.guess)) + ", from step " +
                               std::to_string(start);
      ByAddress by_address;
      kit::FakeClock clock;
      np::Session h, j;
      const std::uint16_t port = host_on_free_port(h);
      h.wanted_players = c.players;
      BlindSources blind(c.sources, 0x9000);
      // The attacker's own address, which reads: it asks to join too, and
      // learns every value the host sends there.
      const net::Address listener = *net::ipv4("127.78.0.1", 42'000);
      std::uint64_t learned = 0;
      std::int64_t learned_at = 0;
      net::Address joiner_at = loopback(9);
      h.drop_send = [&](const np::Datagram& d, const net::Address& to) {
        if (net::same_endpoint(to, listener) && d.tag != 0) {
          learned = d.tag;
          learned_at = clock.now_ns();
        }
        if (blind.is_one(to)) ++blind.answers;
        return !net::same_endpoint(to, joiner_at);
      };
      const auto guess = [&]() -> std::uint64_t {
        const auto now_us = static_cast<std::uint64_t>(clock.now_ns() / 1000);
        switch (c.guess) {
          case Guess::HostClock: return now_us - 300;
          case Guess::OtherClock: return now_us + 7'000'000'000;
          case Guess::Learned: return learned;
          case Guess::LearnedMovedOn: return learned + static_cast<std::uint64_t>((clock.now_ns() - learned_at) / 1000);
        }
        return 0;
      };
      const auto no_blind_confirmed = [&](int step) {
        for (std::size_t i = 1; i < 4; ++i) {
          const np::Peer& p = h.peers[i];
          if (!p.in_use || !blind.is_one(p.address)) continue;
          ASSERT_FALSE(p.confirmed) << what << ", step " << step;
        }
      };
      int step = 0;
      for (; step < start; ++step) {
        blind.step(h, guess());
        np::handle_datagram(h, message(MT::JoinRequest, 1, 0x8888), listener);
        np::poll_lobby(h);
        no_blind_confirmed(step);
        clock.advance(100 * kMs);
      }
      ASSERT_NE(learned, 0u) << what;
      join(j, port, "Ann");
      np::poll_lobby(j);  // the socket is bound at the first send
      joiner_at = address_of(j);
      for (; step < start + 100 && j.lobby_state == LS::Lobby; ++step) {
        blind.step(h, guess());
        np::handle_datagram(h, message(MT::JoinRequest, 1, 0x8888), listener);
        two_rounds(h, j);
        no_blind_confirmed(step);
        clock.advance(100 * kMs);
      }
      ASSERT_EQ(j.lobby_state, LS::Accepted) << what << ": " << j.failure_text;
      np::poll_lobby(h);
      const auto rows = np::lobby_players(h);
      ASSERT_EQ(rows.size(), 1u) << what;
      EXPECT_EQ(rows[0].name, "Ann") << what;
      EXPECT_EQ(h.peers[j.local_index].nonce, j.local_nonce) << what;
      for (const net::Address& a : blind.from) {
        const np::JoinGate* gate = h.join_gates.find(net::text(a));
        EXPECT_TRUE(gate == nullptr || gate->proven_nonce == 0) << what << ": " << net::text(a);
      }
      EXPECT_LE(blind.most_per_datagram, 1) << what;
    }
  }
}

// A host for two and a first joiner in its seat, whose pongs are lost while
// `slow` holds, so that the seat stays unconfirmed; a second joiner to come.
struct SlowFirst {
  ByAddress by_address;
  kit::FakeClock clock;
  np::Session h, first, second;
  std::uint16_t port = 0;
  bool slow = true;
  SlowFirst() {
    port = host_on_free_port(h);
    h.wanted_players = 2;
    join(first, port, "Ann");
    first.drop_send = [this](const np::Datagram& d, const net::Address&) { return slow && d.type == MT::Pong; };
    np::poll_lobby(first);
    np::poll_lobby(h);
    np::poll_lobby(first);
  }
};

// Two friends join one free seat. The first one's pongs are lost for a
// while, so its seat is not yet confirmed when the second proves its address
// and takes it: the first is told at once and asks again, and gets a seat
// that comes free, or ends saying its seat went (never that the host stopped
// answering while it answers).
TEST(DisplacedJoiner, IsToldAndSeatedWhenASeatFrees) {
  struct Case {
    const char* what;
    std::function<void(np::Session& h, np::Session& second)> then;
    LS end;
    const char* text;
  } cases[] = {
      {"the other leaves", [](np::Session&, np::Session& second) { np::leave(second); }, LS::Accepted, ""},
      {"the other stays", [](np::Session&, np::Session&) {}, LS::Failed, np::kSeatWentText},
      {"the game starts",
       [](np::Session& h, np::Session& second) {
         np::send_ready(second);
         np::poll_lobby(h);
         ASSERT_TRUE(np::start_session(h));
         h.lobby_state = LS::Idle;  // as the start of play leaves it
         h.session_active = true;
       },
       LS::Failed, np::kSeatWentText},
  };
  for (const Case& c : cases) {
    SlowFirst t;
    [[maybe_unused]] auto& [by_address, clock, h, first, second, port, slow] = t;
    ASSERT_EQ(first.lobby_state, LS::Accepted) << c.what;
    np::send_ready(first);
    np::poll_lobby(h);
    np::poll_lobby(first);
    ASSERT_FALSE(h.peers[1].confirmed) << c.what;
    clock.advance(1000 * kMs);  // the first comer's hold is over
    join(second, port, "Bea");
    for (int step = 0; step < 2; ++step) {
      np::poll_lobby(second);
      np::poll_lobby(h);
      np::poll_lobby(second);
      np::poll_lobby(h);
      clock.advance(100 * kMs);
    }
    ASSERT_EQ(second.lobby_state, LS::Accepted) << c.what;
    ASSERT_EQ(h.peers[1].nonce, second.local_nonce) << c.what;
    ASSERT_TRUE(h.peers[1].confirmed) << c.what;
    slow = false;
    // Told at once: it asks again, from the start.
    EXPECT_EQ(np::poll_lobby(first), LS::Lobby) << c.what;
    EXPECT_FALSE(first.host_answered) << c.what;
    EXPECT_FALSE(first.ready_sent) << c.what;
    c.then(h, second);
    for (int step = 0; step < 80 && first.lobby_state == LS::Lobby; ++step) {
      clock.advance(100 * kMs);
      for (int k = 0; k < 2; ++k) {
        if (h.lobby_state == LS::Idle)
          np::pump(h);
        else
          np::poll_lobby(h);
        np::poll_lobby(first);
      }
    }
    ASSERT_EQ(first.lobby_state, c.end) << c.what;
    if (c.end == LS::Failed) {
      EXPECT_EQ(first.failure_text, c.text) << c.what;
      continue;
    }
    np::poll_lobby(h);
    const auto rows = np::lobby_players(h);
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0].name, "Ann") << c.what;
  }
}

// A joiner the host dropped for its silence (a laptop that slept at the
// join prompt, long past the joining time) is told when it speaks again, and
// asks for a seat anew rather than fail.
TEST(DisplacedJoiner, DroppedForSilenceIsToldAndJoinsAgain) {
  ClockedPair t;
  t.both();
  np::poll_lobby(t.h);
  ASSERT_EQ(t.j.lobby_state, LS::Accepted);
  ASSERT_TRUE(t.h.peers[1].confirmed);
  t.clock.advance(40'000 * kMs);
  np::poll_lobby(t.h);
  ASSERT_FALSE(t.h.peers[1].in_use);
  for (int step = 0; step < 5; ++step) {
    t.both();
    np::poll_lobby(t.h);
    t.clock.advance(100 * kMs);
  }
  EXPECT_EQ(t.j.lobby_state, LS::Accepted) << t.j.failure_text;
  EXPECT_TRUE(t.h.peers[1].confirmed);
  EXPECT_EQ(t.h.peers[1].nonce, t.j.local_nonce);
}

// The first comer keeps its seat for a second however quickly another
// proves an address: a friend on a slow link, whose answer takes most of
// that second, is not pushed out by one on a fast link.
TEST(DisplacedJoiner, NotWithinTheFirstComersSecond) {
  SlowFirst t;
  [[maybe_unused]] auto& [by_address, clock, h, first, second, port, slow] = t;
  ASSERT_EQ(first.lobby_state, LS::Accepted);
  join(second, port, "Bea");
  for (int step = 0; step < 9; ++step) {  // 900 ms of the second proving and asking
    clock.advance(100 * kMs);
    np::poll_lobby(second);
    np::poll_lobby(h);
    np::poll_lobby(second);
    np::poll_lobby(h);
    np::poll_lobby(first);
    ASSERT_EQ(h.peers[1].nonce, first.local_nonce) << step;
    ASSERT_EQ(first.lobby_state, LS::Accepted) << step;
  }
  slow = false;  // the first one's answer gets through at last
  clock.advance(50 * kMs);
  np::poll_lobby(first);
  np::poll_lobby(h);
  np::poll_lobby(first);
  np::poll_lobby(h);
  EXPECT_TRUE(h.peers[1].confirmed);
  EXPECT_EQ(h.peers[1].nonce, first.local_nonce);
  EXPECT_EQ(second.lobby_state, LS::Lobby);
  EXPECT_NE(second.asking_since, 0);
}

// Griefers that take every seat and leave at once, again and again, for a
// while without pause and then now and then. A real joiner that first meets
// a full game asks on, and takes a seat that is free at one of its next
// requests.
// A host for `players` on the fake clock, and Ann on her way to it.
struct HostAndAnn {
  ByAddress by_address;
  kit::FakeClock clock;
  np::Session h, j;
  std::uint16_t port = 0;
  explicit HostAndAnn(std::uint32_t players) {
    port = host_on_free_port(h);
    h.wanted_players = players;
    join(j, port, "Ann");
  }
};

// The host's lobby shows Ann alone.
void expect_only_ann(np::Session& h, const std::string& what) {
  np::poll_lobby(h);
  const auto rows = np::lobby_players(h);
  ASSERT_EQ(rows.size(), 1u) << what;
  EXPECT_EQ(rows[0].name, "Ann") << what;
}

TEST(Griefers, ThatJoinAndLeaveAtOnceNeverTurnARealJoinerAway) {
  struct Case {
    std::uint32_t players;
    int unbroken;  // steps of 100 ms with griefers in every seat at the joiner's request
    int then_every;
  } cases[] = {{2, 1, 2}, {4, 1, 3}, {2, 20, 2}, {4, 25, 3}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.players) + " players, " + std::to_string(c.unbroken) + " steps";
    HostAndAnn t(c.players);
    auto& [by_address, clock, h, j, port] = t;
    int refusals = 0;
    for (int step = 0; step < 60 && j.lobby_state == LS::Lobby; ++step) {
      std::vector<std::unique_ptr<np::Session>> griefers;
      if (step < c.unbroken || step % c.then_every == 0) {
        for (std::uint32_t k = 1; k < c.players; ++k) {
          griefers.push_back(std::make_unique<np::Session>());
          join(*griefers.back(), port, "Grief");
          np::poll_lobby(*griefers.back());
        }
        np::poll_lobby(h);
        for (auto& g : griefers) EXPECT_EQ(np::poll_lobby(*g), LS::Accepted) << what << ", step " << step;
        np::poll_lobby(h);
        EXPECT_EQ(np::lobby_players(h).size(), c.players - 1) << what << ", step " << step;
      }
      np::poll_lobby(j);
      np::poll_lobby(h);
      const bool answered = j.asking_since != 0;
      np::poll_lobby(j);
      refusals += j.asking_since != 0 && !answered ? 1 : 0;
      for (auto& g : griefers) np::leave(*g);
      np::poll_lobby(h);
      clock.advance(100 * kMs);
    }
    EXPECT_EQ(refusals, 1) << what;  // it met a full game first
    ASSERT_EQ(j.lobby_state, LS::Accepted) << what << ": " << j.failure_text;
    expect_only_ann(h, what);
  }
}

// A joiner on the fake clock whose host is a raw socket, its first request
// in and drained.
struct JoinerOfARawHost {
  ByAddress by_address;
  kit::FakeClock clock;
  RawPeer fake_host;
  np::Session j;
  JoinerOfARawHost() {
    join(j, fake_host.port(), "Ann");
    np::poll_lobby(j);
    fake_host.drain();
  }
};

// A source that never reads what the host sends it asks to join every
// 20 ms, and every 0.9 s leaves and asks again, with a new nonce or the
// same one, or from a new source each time. A real joiner beside it, coming
// at any point of the loop, is seated within a couple of its tries and is
// the only one the lobby shows.
TEST(BlindLoops, AJoinAndLeaveLoopNeverKeepsARealJoinerOut) {
  struct Case {
    std::uint32_t players;
    bool new_nonce, new_source;
  } cases[] = {{2, true, false}, {2, false, false}, {4, true, false}, {4, false, false}, {2, true, true}};
  for (const Case& c : cases) {
    for (std::int64_t start_ms : {0, 440, 880, 2660, 6000}) {
      const std::string what = std::to_string(c.players) + " players, " + (c.new_nonce ? "new" : "same") +
                               " nonce, " + (c.new_source ? "new" : "one") + " source, joiner at " +
                               std::to_string(start_ms) + " ms";
      ByAddress by_address;
      kit::FakeClock clock;
      np::Session h, j;
      const std::uint16_t port = host_on_free_port(h);
      h.wanted_players = c.players;
      net::Address spoofed = *net::ipv4("127.3.0.1", 40'000);
      net::Address joiner_at = loopback(9);
      h.drop_send = [&](const np::Datagram&, const net::Address& to) { return !net::same_endpoint(to, joiner_at); };
      std::uint64_t nonce = 0x3000;
      std::int64_t t = 0;  // ms
      const auto loop_step = [&] {
        if (t > 0 && t % 900 == 0) {
          np::handle_datagram(h, message(MT::Leave, 1, nonce), spoofed);
          if (c.new_nonce) ++nonce;
          if (c.new_source) spoofed = *net::ipv4("127.3.0." + std::to_string(t / 900 + 1), 40'000);
        }
        np::handle_datagram(h, message(MT::JoinRequest, 1, nonce), spoofed);
      };
      for (; t < start_ms; t += 20) {
        loop_step();
        np::poll_lobby(h);
        clock.advance(20 * kMs);
      }
      join(j, port, "Ann");
      np::poll_lobby(j);  // the socket is bound at the first send
      joiner_at = address_of(j);
      const std::int64_t began = t;
      for (; t < began + 10'000 && j.lobby_state == LS::Lobby; t += 20) {
        loop_step();
        two_rounds(h, j);
        clock.advance(20 * kMs);
      }
      ASSERT_EQ(j.lobby_state, LS::Accepted) << what << ": " << j.failure_text;
      // The first comer's second and a request of the joiner's at most.
      EXPECT_LE(t - began, 1200) << what;
      expect_only_ann(h, what);
    }
  }
}

// A stranger that never reads writes the joiner's own address as its
// source: a join with a fresh nonce and at once its Leave, every 4 ms, or
// every 20 ms, or over every port of the joiner's address, 6,500 datagrams
// a second, passing the joiner's port before the host reads its request. What such joins did
// costs only them: the joiner is seated within a second and a half, and is
// the only one the lobby shows.
TEST(SpoofedJoiner, AJoinAndLeaveFromItsOwnAddressNeverBarsIt) {
  struct Case {
    const char* what;
    std::uint32_t players;
    std::int64_t every_ms;  // a step of the loop
    int pairs;              // joins and Leaves a step
    bool sweep;             // each from the next port, else from the joiner's
  } cases[] = {
      {"every 4 ms", 2, 4, 1, false},
      {"every 4 ms, four players", 4, 4, 1, false},
      {"every 20 ms", 2, 20, 1, false},
      {"a sweep of its ports", 2, 4, 13, true},
      {"a sweep of its ports, four players", 4, 4, 13, true},
  };
  for (const Case& c : cases) {
    HostAndAnn fixture(c.players);
    auto& [by_address, clock, h, j, port] = fixture;
    np::poll_lobby(j);  // the socket is bound at the first send
    const net::Address joiner_at = address_of(j);
    // What the host answers the other ports goes nowhere.
    h.drop_send = [&](const np::Datagram&, const net::Address& to) { return !net::same_endpoint(to, joiner_at); };
    std::uint64_t nonce = 0x7000;
    std::uint32_t swept = (port_of(joiner_at) + 65'535 - 8) % 65'535 + 1;  // reaches the joiner's at once
    std::int64_t t = 0;  // ms
    for (; t < 10'000 && j.lobby_state == LS::Lobby; t += c.every_ms) {
      for (int k = 0; k < c.pairs; ++k) {
        const net::Address from = c.sweep ? loopback(static_cast<std::uint16_t>(swept)) : joiner_at;
        swept = swept % 65'535 + 1;
        np::handle_datagram(h, message(MT::JoinRequest, 1, ++nonce), from);
        np::handle_datagram(h, message(MT::Leave, 1, nonce), from);
      }
      two_rounds(h, j);
      clock.advance(c.every_ms * kMs);
    }
    EXPECT_EQ(j.lobby_state, LS::Accepted) << c.what << ": " << j.failure_text;
    EXPECT_LE(t, 1500) << c.what;
    if (j.lobby_state == LS::Accepted) expect_only_ann(h, c.what);
  }
}

// A stranger that never reads asks to join from the joiner's own address
// every 4 ms, each time with a fresh nonce and nothing else, alone or with
// one request a step from the next port of a sweep over that address. The
// joiner may also miss the host's first answers (its first 600 ms), so that
// only the refusals rationed to its address reach it. A seat held there by
// a join that proved nothing keeps out no joiner that proves it hears
// there: it is seated within a second and a half, is the only one the lobby
// shows, and its address heard at most a refusal a second in the stranger's
// names all the while.
TEST(SpoofedJoiner, FreshJoinRequestsFromItsOwnAddressNeverKeepItOut) {
  struct Case {
    const char* what;
    std::uint32_t players;
    bool sweep;
    std::int64_t deaf_ms;
  } cases[] = {
      {"its own address", 2, false, 0},
      {"its own address, four players", 4, false, 0},
      {"its own address, first answers lost", 2, false, 600},
      {"its own address, first answers lost, four players", 4, false, 600},
      {"and a sweep of its ports", 2, true, 0},
      {"and a sweep of its ports, four players", 4, true, 0},
      {"and a sweep of its ports, first answers lost, four players", 4, true, 600},
  };
  for (const Case& c : cases) {
    HostAndAnn fixture(c.players);
    auto& [by_address, clock, h, j, port] = fixture;
    np::poll_lobby(j);  // the socket is bound at the first send
    const net::Address joiner_at = address_of(j);
    std::int64_t t = 0;  // ms
    int refusals = 0;
    h.drop_send = [&](const np::Datagram& d, const net::Address& to) {
      if (!net::same_endpoint(to, joiner_at)) return true;  // the other ports read nothing
      const bool rationed = d.player_index == 0 && d.param != std::uint32_t(np::Refusal::SeatWent);
      if (d.type == MT::JoinAnswer && rationed && d.nonce != j.local_nonce) ++refusals;
      return t < c.deaf_ms;
    };
    std::uint64_t nonce = 0x7000;
    std::uint32_t swept = (port_of(joiner_at) + 65'535 - 8) % 65'535 + 1;  // passes the joiner's port at once
    for (; t < 10'000 && j.lobby_state == LS::Lobby; t += 4) {
      np::handle_datagram(h, message(MT::JoinRequest, 1, ++nonce), joiner_at);
      if (c.sweep) {
        np::handle_datagram(h, message(MT::JoinRequest, 1, ++nonce), loopback(static_cast<std::uint16_t>(swept)));
        swept = swept % 65'535 + 1;
      }
      two_rounds(h, j);
      clock.advance(4 * kMs);
    }
    EXPECT_EQ(j.lobby_state, LS::Accepted) << c.what << ": " << j.failure_text;
    EXPECT_LE(t, 1500) << c.what;
    EXPECT_LE(refusals, 1 + t / 1000) << c.what;
    if (j.lobby_state == LS::Accepted) expect_only_ann(h, c.what);
  }
}

// While the host is not heard (its answers lost for four seconds, so that
// it also lets the joiner's first seat go and has it wait), one answer of
// an older build naming no joiner comes from the host's address, as an
// older build writes it or as this build writes its refusals of another:
// the join goes on and the joiner is seated once its host is heard.
TEST(SpoofedHost, AnotherBuildsAnswerNamingNoJoinerNeverEndsAJoinUnderWay) {
  for (bool older_form : {true, false}) {
    ClockedPair t;
    np::Session older;
    np::identify(older, np::build_identity("0.1.8", np::kProtocol - 1));
    np::Datagram forged = older_form ? np::join_answer_message(older, {}, 0, 0)
                                     : np::refusal_message(older, false, 0, np::Refusal::Full);
    ASSERT_EQ(forged.nonce, 0u);
    const net::Address host_at = t.j.peers[0].address;
    bool lost = true;
    t.h.drop_send = [&](const np::Datagram&, const net::Address&) { return lost; };
    for (int step = 0; step < 150 && t.j.lobby_state == LS::Lobby; ++step) {
      if (step == 1) np::handle_datagram(t.j, forged, host_at);
      lost = step < 40;
      t.both();
      np::poll_lobby(t.h);
      t.clock.advance(100 * kMs);
    }
    EXPECT_EQ(t.j.lobby_state, LS::Accepted) << older_form << ": " << t.j.failure_text;
    EXPECT_EQ(t.j.failure_text, "") << older_form;
  }
}

// Datagrams a stranger writes with the host's address as their source, to
// a joiner on its way in and to one seated: none names the joiner, so none
// ends its lobby, and it is seated, or stays seated, as if they never came.
TEST(SpoofedHost, NothingThatDoesNotNameTheJoinerEndsItsLobby) {
  const auto refusal = [](np::Refusal why, std::uint64_t nonce, std::uint64_t tag) {
    np::Datagram d = message(MT::JoinAnswer, 0, nonce);
    d.param = static_cast<std::uint32_t>(why);
    d.tag = tag;
    return d;
  };
  struct Case {
    const char* what;
    bool seated;
    std::function<np::Datagram(std::uint64_t joiners_nonce)> make;
  } cases[] = {
      {"a Closed refusal with another nonce", false,
       [&](std::uint64_t n) { return refusal(np::Refusal::Closed, n ^ 1, n); }},
      {"a Full refusal naming no one", false, [&](std::uint64_t) { return refusal(np::Refusal::Full, 0, 0); }},
      {"a Leave", false, [](std::uint64_t) { return message(MT::Leave, 0, 0); }},
      {"another build's answer without a version", false,
       [](std::uint64_t) {
         np::Datagram d = message(MT::JoinAnswer, 0, 0);
         d.build_hash = 0;
         return d;
       }},
      {"a Leave once seated", true, [](std::uint64_t n) { return message(MT::Leave, 0, n + 1); }},
      {"a Closed refusal once seated", true, [&](std::uint64_t) { return refusal(np::Refusal::Closed, 0, 0); }},
      {"a seat-went refusal once seated", true,
       [&](std::uint64_t n) { return refusal(np::Refusal::SeatWent, 0, n); }},
  };
  for (const Case& c : cases) {
    ClockedPair t;
    const net::Address host_at = t.j.peers[0].address;
    np::poll_lobby(t.j);  // the first request goes out
    if (c.seated) {
      t.both();
      np::poll_lobby(t.h);
      ASSERT_EQ(t.j.lobby_state, LS::Accepted) << c.what;
      np::send_ready(t.j);
    }
    for (int k = 0; k < 3; ++k) np::handle_datagram(t.j, c.make(t.j.local_nonce), host_at);
    ASSERT_NE(t.j.lobby_state, LS::Failed) << c.what << ": " << t.j.failure_text;
    for (int step = 0; step < 40; ++step) {  // past every wait a refusal could start
      t.both();
      np::poll_lobby(t.h);
      t.clock.advance(100 * kMs);
    }
    EXPECT_EQ(t.j.lobby_state, c.seated ? LS::Lobby : LS::Accepted) << c.what << ": " << t.j.failure_text;
    EXPECT_EQ(t.j.failure_text, "") << c.what;
    EXPECT_TRUE(t.h.peers[t.j.local_index].confirmed) << c.what;
    EXPECT_EQ(t.h.peers[t.j.local_index].ready, c.seated ? 1 : 0) << c.what;
  }
}

// Builds of another netplay protocol meet, the newer one hosting or
// joining: the joiner is told in plain words which version the host runs,
// the host notes that someone of another version tried, and no seat is given.
TEST(OtherProtocol, IsRefusedWithTheVersionLineBothWays) {
  for (bool host_newer : {true, false}) {
    ByAddress by_address;
    kit::FakeClock clock;
    np::Session h, j;
    const std::string newer = np::build_identity("0.1.9"), older = np::build_identity("0.1.9", np::kProtocol - 1);
    np::identify(h, host_newer ? newer : older);
    np::identify(j, host_newer ? older : newer);
    ASSERT_NE(h.build_hash, j.build_hash);
    std::string error;
    const std::uint16_t port = kit::free_udp_port();
    ASSERT_TRUE(np::host(h, port, error)) << error;
    ASSERT_TRUE(np::join_address(j, "127.0.0.1", port, error)) << error;
    testing::internal::CaptureStderr();
    for (int step = 0; step < 10 && j.lobby_state == LS::Lobby; ++step) {
      np::poll_lobby(j);
      np::poll_lobby(h);
      np::poll_lobby(j);
      clock.advance(100 * kMs);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(j.lobby_state, LS::Failed) << host_newer;
    EXPECT_EQ(j.failure_text, np::version_mismatch_text(j, h.version_text)) << host_newer;
    EXPECT_NE(j.failure_text.find("The host has Korvane " + h.version_text + "; you have " + j.version_text),
              std::string::npos)
        << j.failure_text;
    EXPECT_EQ(h.refused_text, "A player with another build of Korvane 0.1.9 tried to join; you have " +
                                  h.version_text + ". Everyone needs the same version.")
        << host_newer;
    for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(h.peers[i].in_use) << host_newer;
    EXPECT_NE(log.find("different build"), std::string::npos) << log;
  }
}

// A host of an older build puts no nonce in its refusal of another build,
// and a stranger can write one from the host's address: such an answer
// ends nothing while the join goes on, and is believed only when the join
// ends with no answer of this build.
TEST(OtherProtocol, AnAnswerNamingNoJoinerIsBelievedOnlyWhenTheJoinEndsUnanswered) {
  for (bool host_of_this_build : {false, true}) {
    JoinerOfARawHost t;
    auto& [by_address, clock, fake_host, j] = t;
    np::Datagram older = message(MT::JoinAnswer, 0, 0);
    older.build_hash = 0;
    std::memcpy(older.body.data() + 16, "0.1.9 (5d0e3a9)", 15);
    fake_host.send(older, fake_host.last_from);
    int steps = 0;
    for (; steps < 400 && np::poll_lobby(j) == LS::Lobby; ++steps) {
      if (host_of_this_build) fake_host.send(np::refusal_message(j, true, j.local_nonce), fake_host.last_from);
      fake_host.drain();
      clock.advance(100 * kMs);
    }
    if (host_of_this_build) {
      // Told the game is full by its host, it gives up as such, later.
      EXPECT_EQ(j.failure_text, np::kHostFullText);
      continue;
    }
    EXPECT_EQ(steps, 301);  // the whole time a join asks
    EXPECT_EQ(j.failure_text, np::version_mismatch_text(j, "0.1.9 (5d0e3a9)"));
  }
}

// Told there is no seat for it, a joiner asks on for as long as the reason
// says a seat may still come: three seconds when the game is full, five
// when seats are only held by joins not yet confirmed (it returns the
// challenge too); told the game has started, it gives up at once.
TEST(SilentJoins, AJoinerToldThereIsNoSeatAsksOnForAsLongAsOneMayCome) {
  struct Case {
    np::Refusal why;
    int requests;  // before it gives up, one every 100 ms
    int challenges_returned;
  } cases[] = {{np::Refusal::SeatsHeld, 50, 1}, {np::Refusal::Full, 30, 0}, {np::Refusal::Closed, 0, 0}};
  for (const Case& c : cases) {
    const int why = static_cast<int>(c.why);
    JoinerOfARawHost t;
    auto& [by_address, clock, fake_host, j] = t;
    np::Datagram refusal = message(MT::JoinAnswer, 0, j.local_nonce);
    refusal.param = static_cast<std::uint32_t>(c.why);
    refusal.tag = 0x600D;
    fake_host.send(refusal, fake_host.last_from);
    EXPECT_EQ(np::poll_lobby(j), c.requests != 0 ? LS::Lobby : LS::Failed) << why;
    int requests = 0, returned = 0;
    for (int step = 0; step < c.requests; ++step) {
      for (const np::Datagram& d : fake_host.drain()) {
        requests += d.type == MT::JoinRequest ? 1 : 0;
        returned += d.type == MT::Pong && d.tag == 0x600D && d.nonce == j.local_nonce ? 1 : 0;
      }
      clock.advance(100 * kMs);
      EXPECT_EQ(np::poll_lobby(j), LS::Lobby) << why << " " << step;
    }
    requests += fake_host.count(fake_host.drain(), MT::JoinRequest);
    EXPECT_EQ(requests, c.requests) << why;
    EXPECT_EQ(returned, c.challenges_returned) << why;
    clock.advance(1);
    EXPECT_EQ(np::poll_lobby(j), LS::Failed) << why;
    EXPECT_EQ(j.failure_text, "The host's game is full, or has already started.") << why;
  }
}

// With threads of their own the lobbies need nobody's frames: a UI that
// stalls past the host's ten seconds loses no joiner.
TEST_F(LobbyTest, LobbyThreadsKeepAJoinerThroughAStalledFrame) {
  np::Session h, j;
  h.lobby_thread = j.lobby_thread = true;
  const std::uint16_t port = host_on_free_port(h);
  join(j, port, "Ann");
  auto rows = [&] {
    std::lock_guard lock(h.lobby_mutex);
    return np::lobby_players(h);
  };
  for (int i = 0; i < 2000 && (np::poll_lobby(j) != LS::Accepted || rows().empty()); ++i) platform::time::sleep_ms(10);
  ASSERT_EQ(np::poll_lobby(j), LS::Accepted);
  ASSERT_EQ(rows().size(), 1u);
  platform::time::sleep_ms(12'000);  // the frame that never comes, on both sides
  // The frames come back: whatever they drive sees a lobby that went on.
  EXPECT_EQ(np::poll_lobby(h), LS::Lobby);
  EXPECT_EQ(np::poll_lobby(j), LS::Accepted);
  ASSERT_EQ(rows().size(), 1u);
  np::send_ready(j);
  for (int i = 0; i < 2000 && !rows()[0].ready; ++i) platform::time::sleep_ms(10);
  ASSERT_TRUE(np::start_session(h));
  np::begin_match(h);
  for (int i = 0; i < 2000 && np::poll_lobby(j) != LS::Started; ++i) platform::time::sleep_ms(10);
  ASSERT_EQ(np::poll_lobby(j), LS::Started);
  np::begin_match(j);
  EXPECT_EQ(j.session_players, 2);
  np::stop_lobby_thread(h);
  np::stop_lobby_thread(j);
  n64os::set_deterministic_time(false);
}

TEST_F(LobbyTest, LeaveWaitsForStunAndLeaveAtExitTellsThePeersStillIn) {
  np::Session h;
  host_on_free_port(h);
  auto getting = std::make_shared<np::Getting>();
  h.getting_request = getting;
  std::atomic<bool> finished{false};
  std::thread stun([&] {
    platform::time::sleep_ms(150);
    finished = true;
    std::lock_guard lock(getting->mutex);
    getting->stun_finished = true;
  });
  EXPECT_EQ(np::poll_lobby(h), LS::Lobby);  // nothing is received while STUN runs
  np::leave(h);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(h.session_socket.valid());
  EXPECT_EQ(h.lobby_state, LS::Idle);
  stun.join();

  // Without a session nothing goes out at exit.
  RawPeer a, b, gone;
  np::Session s;
  identify(s);
  ASSERT_TRUE(np::open_socket(s, "host", {}, "0"));
  RawPeer* receivers[] = {&a, &b, &gone};
  for (int i = 0; i < 3; ++i) {
    s.peers[i + 1].in_use = 1;
    s.peers[i + 1].address = receivers[i]->address;
  }
  s.peers[3].gone = 1;
  np::leave_at_exit(s);
  EXPECT_TRUE(a.drain().empty());
  s.session_active = true;
  np::leave_at_exit(s);
  EXPECT_EQ(a.count(a.drain(), MT::Leave) + b.count(b.drain(), MT::Leave), 6);
  EXPECT_TRUE(gone.drain().empty());
}

TEST(RegistrationAnswer, OnlyACodeAndATokenAreTaken) {
  const std::string token33(33, 't');
  struct Case {
    bool ok;
    std::string answer, error, code, token;
  } cases[] = {
      {true, "AB12CD tok3n\r\n", "", "AB12CD", "tok3n"},
      {true, "AB12CD", "", "", ""},
      {true, "123456 tok", "", "", ""},
      {true, "ABC1234 tok", "", "", ""},
      {true, "AB12CD " + token33, "", "", ""},
      {true, "AB12CD to-k", "", "", ""},
      {false, "", "That game is full.", "", ""},
  };
  for (const Case& c : cases) {
    np::Session s;
    s.lobby_state = LS::Lobby;
    auto g = std::make_shared<np::Getting>();
    g->stun_finished = g->done = true;
    g->ok = c.ok;
    g->answer = c.answer;
    g->error_text = c.error;
    s.getting_request = g;
    testing::internal::CaptureStderr();
    np::poll_lobby(s);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.current_code, c.code) << c.answer;
    EXPECT_EQ(s.code_token, c.token) << c.answer;
    EXPECT_EQ(s.lobby_state, LS::Lobby);
    if (c.code.empty()) {
      const std::string first = c.error.empty() ? "The join code service gave an answer that isn't a code." : c.error;
      EXPECT_EQ(s.code_status, first + " Players can still join by address.") << c.answer;
    }
    s.current_code.clear();  // nothing to close
  }
}

TEST(CandidateAddresses, ParsedInOrderWithoutRepeatsAndBounded) {
  auto texts = [](const std::vector<net::Address>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(net::text(a));
    return out;
  };
  EXPECT_EQ(texts(np::parse_addresses("203.0.113.7:47000 198.51.100.2:5000\n203.0.113.7:47000 host.example:1 "
                                      "10.0.0.1:0 10.0.0.2\r\n 10.0.0.3:-4 10.0.0.4:70000 10.0.0.5:123x")),
            (std::vector<std::string>{"203.0.113.7:47000", "198.51.100.2:5000", "10.0.0.5:123"}));
  EXPECT_EQ(texts(np::parse_addresses("0.0.0.0:1 224.0.0.251:5353 239.1.1.1:9 255.255.255.255:9 10.1.1.1:9")),
            (std::vector<std::string>{"10.1.1.1:9"}));
  std::string many;
  for (int i = 1; i <= 2000; ++i) many += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":7 ";
  const auto kept = np::parse_addresses(many);
  ASSERT_EQ(kept.size(), np::kMaxCandidates);
  EXPECT_EQ(net::text(kept[0]), "10.0.0.1:7");
}
}  // namespace

namespace {
// A host with a join code punches towards the joiners the service names.
TEST(JoinCodePoll, WaitingKeepsThePunchListAndANewListReplacesIt) {
  kit::EnvOverride no_proxy{"no_proxy", "127.0.0.1"};
  kit::HttpServer service;
  service.reply_with({200, "waiting"});
  kit::EnvOverride matchmaker{"KORVANE_MATCHMAKER", service.base_url()};
  kit::FakeClock clock;
  np::Session h;
  identify(h);
  ASSERT_TRUE(np::open_socket(h, "host", {}, "0"));
  h.lobby_state = LS::Lobby;
  h.current_code = "AB12CD";
  h.code_token = "t/1";
  RawPeer first, second;
  h.host_addresses = {first.address};
  auto answered = [](std::string answer) {
    auto a = std::make_shared<np::Asking>();
    a->done = a->ok = true;
    a->answer = std::move(answer);
    return a;
  };
  h.poll_request = answered("waiting");
  np::poll_lobby(h);
  ASSERT_EQ(h.host_addresses.size(), 1u);
  EXPECT_EQ(first.count(first.drain(), MT::HolePunch), 1);
  ASSERT_TRUE(service.wait_for_requests(1, std::chrono::seconds(10)));
  EXPECT_EQ(service.requests()[0].target, "/poll?code=AB12CD&token=t%2F1&players=1");

  h.poll_request = answered("127.0.0.1:" + std::to_string(second.port()) + "\n");
  clock.advance(100 * kMs);
  np::poll_lobby(h);
  ASSERT_EQ(h.host_addresses.size(), 1u);
  EXPECT_TRUE(net::same_endpoint(h.host_addresses[0], second.address));
  EXPECT_EQ(second.count(second.drain(), MT::HolePunch), 1);
  EXPECT_TRUE(first.drain().empty());
  h.current_code.clear();
}

TEST_F(LobbyTest, JoinByCodeReachesTheHostAtAListedAddress) {
  kit::TempFolder folder;
  kit::StunDaemon daemon(kit::StunDaemon::Kind::Stund, folder.path());
  if (!daemon.ready()) GTEST_SKIP() << "the STUN daemon did not start (tools/deps installs it)";
  kit::EnvOverride stun{"KORVANE_STUN", daemon.host_port()};
  kit::EnvOverride no_proxy{"no_proxy", "127.0.0.1"};
  kit::JoinCodeService service;
  kit::EnvOverride url{"KORVANE_MATCHMAKER", service.base_url()};
  net::set_local_ipv4_for_tests("127.0.0.1");  // the address the service lists beside the public one
  // With a local address the router search would run for seconds past the
  // test; a description URL that nobody serves ends the attempt at once.
  kit::EnvOverride router{"KORVANE_UPNP", "http://127.0.0.1:" + std::to_string(kit::free_udp_port()) + "/root.xml"};

  np::Session h, j;
  const std::uint16_t port = host_on_free_port(h);
  EXPECT_EQ(h.code_status, "Getting a join code...");
  for (int i = 0; i < 1000 && h.current_code.empty(); ++i) {
    np::poll_lobby(h);
    platform::time::sleep_ms(10);
  }
  ASSERT_EQ(h.current_code.size(), 6u) << h.code_status;
  EXPECT_TRUE(h.code_status.empty());

  identify(j);
  std::string error, lower = h.current_code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(np::join(j, lower, error)) << error;
  for (int i = 0; i < 1000 && j.lobby_state == LS::Lobby; ++i) {
    np::poll_lobby(j);
    np::poll_lobby(h);
    platform::time::sleep_ms(10);
  }
  ASSERT_EQ(j.lobby_state, LS::Accepted) << j.failure_text;
  EXPECT_EQ(net::text(j.peers[0].address), "127.0.0.1:" + std::to_string(port));
  EXPECT_FALSE(j.joined_by_address);
  bool looked_up = false;
  for (const auto& r : service.server().requests())
    looked_up = looked_up || r.target.rfind("/join?code=" + h.current_code + "&", 0) == 0;
  EXPECT_TRUE(looked_up);

  np::send_ready(j);
  auto ready = [&] {
    const auto rows = np::lobby_players(h);
    return !rows.empty() && rows[0].ready;
  };
  // Polled until the host has the ready mark; the bound is only a safety net
  // for a loaded machine, where the mark can take seconds.
  for (int i = 0; i < 1000 && !ready(); ++i) {
    np::poll_lobby(h);
    platform::time::sleep_ms(10);
  }
  ASSERT_TRUE(ready());
  const std::string code = h.current_code;
  ASSERT_TRUE(np::start_session(h));
  np::begin_match(h);
  EXPECT_TRUE(h.current_code.empty());
  for (int i = 0; i < 500 && service.has_code(code); ++i) platform::time::sleep_ms(10);
  EXPECT_FALSE(service.has_code(code));
  // The joiner never shows the host's address on its card after a join by code.
  for (int i = 0; i < 1000 && np::poll_lobby(j) != LS::Started; ++i) platform::time::sleep_ms(10);
  np::begin_match(j);
  EXPECT_EQ(np::player_cards(j)[0].shown_address, "");
  n64os::set_deterministic_time(false);
  for (int i = 0; i < 500 && zvk::upnp::status_text().empty(); ++i) platform::time::sleep_ms(10);
}
}  // namespace
