#include "zvk/netplay/pump.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "fake_banner.h"
#include "kit/fake_clock.h"
#include "peers.h"
#include "zvk/netplay/join_code.h"
#include "zvk/netplay/lockstep.h"
#include "zvk/netplay/neighbours.h"
#include "zvk/netplay/queries.h"
#include "zvk/netplay/socket.h"

using namespace netplay_test;
using MT = np::MessageType;

namespace {
constexpr std::uint64_t kNonce = 0xABCDEF01;

// A host in its lobby, and a raw socket that plays its joiners.
struct HostSide : testing::Test {
  np::Session host;
  RawPeer joiner;
  net::Address to;
  HostSide() {
    identify(host);
    EXPECT_TRUE(np::open_socket(host, "host", {}, "0"));
    host.lobby_state = np::LobbyState::Lobby;
    to = address_of(host);
  }
  np::Datagram join_request(std::uint64_t nonce, const char* name = "Ann") {
    np::Datagram d = message(MT::JoinRequest, 1, nonce);
    std::memcpy(d.body.data(), name, std::strlen(name));
    std::memcpy(d.body.data() + 16, "1.0 (abc1234)", 13);
    return d;
  }
  // Sends, pumps once, and gives what came back.
  std::vector<np::Datagram> exchange(const np::Datagram& d, RawPeer* from = nullptr) {
    (from ? *from : joiner).send(d, to);
    np::pump(host);
    return (from ? *from : joiner).drain();
  }
  // Slot 1 taken by the raw joiner (or `from`), in play with two players.
  void seat(bool active, RawPeer* from = nullptr) {
    exchange(join_request(kNonce), from);
    ASSERT_TRUE(host.peers[1].in_use);
    if (active) {
      host.session_active = true;
      host.lobby_state = np::LobbyState::Idle;
    }
  }
};

TEST_F(HostSide, ForeignAndMalformedDatagramsAreDroppedSilently) {
  const np::Wire w = np::encode(join_request(kNonce));
  std::vector<std::uint8_t> good(w.begin(), w.end());
  std::vector<std::uint8_t> short_one(good.begin(), good.end() - 1), long_one = good, wrong_magic = good;
  long_one.push_back(0);
  wrong_magic[0] ^= 0x20;
  np::Datagram punch = join_request(kNonce);
  punch.type = MT::HolePunch;
  const np::Wire p = np::encode(punch);
  np::Datagram no_nonce = join_request(0);
  const np::Wire z = np::encode(no_nonce);
  for (const auto& bytes : {short_one, long_one, wrong_magic, std::vector<std::uint8_t>(p.begin(), p.end()),
                            std::vector<std::uint8_t>(z.begin(), z.end())}) {
    joiner.send_bytes(bytes, to);
    np::pump(host);
    EXPECT_TRUE(joiner.drain().empty()) << bytes.size();
    EXPECT_FALSE(host.peers[1].in_use);
  }
  // The same request, well formed, is taken at once.
  joiner.send_bytes(good, to);
  np::pump(host);
  const auto answers = joiner.drain();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].player_index, 1u);
}

TEST_F(HostSide, AnotherBuildIsRefusedWithoutTheBuildAndLoggedOnce) {
  np::Datagram other = join_request(kNonce);
  other.build_hash = kBuild + 1;
  std::memset(other.body.data() + 16, 0, 32);
  std::memcpy(other.body.data() + 16, "2.0 <b>(x9)", 11);
  testing::internal::CaptureStderr();
  const auto first = exchange(other);
  const auto second = exchange(other);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].type, MT::JoinAnswer);
  EXPECT_EQ(first[0].player_index, 0u);
  // Nothing a stranger could join with: no build identity, no settings.
  EXPECT_EQ(first[0].build_hash, 0u);
  EXPECT_EQ(first[0].settings, np::Datagram{}.settings);
  EXPECT_EQ(np::body_text(first[0], np::kVersionOffset, np::kVersionField), kVersion);
  EXPECT_TRUE(second.empty());  // one refusal a second per source
  // Of the stranger's own text only the version number reaches the screen.
  EXPECT_EQ(host.refused_text,
            "A player with Korvane 2.0 tried to join; you have 1.0 (abc1234). Everyone needs the same version.");
  EXPECT_EQ(log, "[NET] a player has a different build of the game: not playing with them\n");
  EXPECT_FALSE(host.peers[1].in_use);
  // Another build's other messages get nothing at all.
  other.type = MT::Ping;
  RawPeer elsewhere;
  EXPECT_TRUE(exchange(other, &elsewhere).empty());
}

TEST_F(HostSide, OneSourceTakesOneSlotAndTheRealJoinerStillJoins) {
  // One stranger socket with the right build and three nonces.
  std::vector<np::Datagram> back;
  for (std::uint64_t n = 0; n < 3; ++n)
    for (const auto& d : exchange(join_request(kNonce + n))) back.push_back(d);
  int slots = 0;
  for (std::size_t i = 1; i < 4; ++i) slots += host.peers[i].in_use ? 1 : 0;
  EXPECT_EQ(slots, 1);
  ASSERT_EQ(back.size(), 2u);  // its answer, then a single refusal
  EXPECT_EQ(back[0].player_index, 1u);
  EXPECT_EQ(back[1].player_index, 0u);
  EXPECT_TRUE(np::lobby_players(host).empty());  // it never answered a ping
  RawPeer real;
  const auto answer = exchange(join_request(kNonce + 9, "Bea"), &real);
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].player_index, 2u);
  np::Datagram pong = message(MT::Pong, 2, kNonce + 9);
  pong.tag = answer[0].tag;  // the answer's challenge, returned
  testing::internal::CaptureStderr();
  exchange(pong, &real);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[NET] player 3 connected\n");
  const auto rows = np::lobby_players(host);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].player, 2);
  EXPECT_EQ(rows[0].name, "Bea");
}

// A stranger's join holds the seat of a host for two from a joiner's own
// socket, and a second nonce from there is refused with a challenge. That
// challenge, or the one the seat's answer carried, returned from there in
// the second join's name within five seconds proves that join hears there:
// its next request takes the seat from the first, which proved nothing, and
// shows at once. Returned from elsewhere, never sent, or late, it proves
// nothing, and the socket hears a refusal a second at most.
TEST_F(HostSide, WhoeverReadsAtASourceProvesItForItsOwnJoin) {
  struct Case {
    const char* what;
    bool seats_challenge;  // else the refusal's
    std::int64_t after_ms;
  } cases[] = {{"the refusal's", false, 0}, {"the seat's", true, 0}, {"the refusal's, late", false, 5001}};
  for (const Case& c : cases) {
    kit::FakeClock clock;
    np::Session h;
    identify(h);
    ASSERT_TRUE(np::open_socket(h, "host", {}, "0"));
    h.lobby_state = np::LobbyState::Lobby;
    h.wanted_players = 2;
    to = address_of(h);
    const auto exchange_with_h = [&](const np::Datagram& d, RawPeer& from) {
      from.send(d, to);
      np::pump(h);
      return from.drain();
    };
    const auto seat = exchange_with_h(join_request(kNonce), joiner);
    ASSERT_EQ(seat.size(), 1u) << c.what;
    const auto held = exchange_with_h(join_request(kNonce + 1, "Bea"), joiner);
    ASSERT_EQ(held.size(), 1u) << c.what;
    EXPECT_EQ(held[0].param, std::uint32_t(np::Refusal::SeatsHeld)) << c.what;
    EXPECT_NE(held[0].tag, 0u) << c.what;
    EXPECT_TRUE(exchange_with_h(join_request(kNonce + 2), joiner).empty()) << c.what;  // a refusal a second
    np::Datagram pong = message(MT::Pong, 1, kNonce + 1);
    pong.tag = c.seats_challenge ? seat[0].tag : held[0].tag;
    RawPeer elsewhere;
    exchange_with_h(pong, elsewhere);
    np::Datagram guessed = pong;
    guessed.tag ^= 1;
    exchange_with_h(guessed, joiner);
    EXPECT_TRUE(exchange_with_h(join_request(kNonce + 1, "Bea"), joiner).empty()) << c.what;
    EXPECT_EQ(h.peers[1].nonce, kNonce) << c.what;
    clock.advance(c.after_ms * 1'000'000);
    exchange_with_h(pong, joiner);
    const auto then = exchange_with_h(join_request(kNonce + 1, "Bea"), joiner);
    if (c.after_ms > 0) {
      ASSERT_EQ(then.size(), 1u) << c.what;
      EXPECT_EQ(then[0].param, std::uint32_t(np::Refusal::SeatsHeld)) << c.what;
      EXPECT_EQ(h.peers[1].nonce, kNonce) << c.what;
      continue;
    }
    ASSERT_EQ(then.size(), 2u) << c.what;
    EXPECT_EQ(then[0].param, std::uint32_t(np::Refusal::SeatWent)) << c.what;  // told, in its own name
    EXPECT_EQ(then[0].nonce, kNonce) << c.what;
    EXPECT_EQ(then[1].player_index, 1u) << c.what;
    EXPECT_EQ(then[1].nonce, kNonce + 1) << c.what;
    const auto rows = np::lobby_players(h);
    ASSERT_EQ(rows.size(), 1u) << c.what;
    EXPECT_EQ(rows[0].name, "Bea") << c.what;
  }
}

// However a joiner's Ready and the pong that confirms it overtake each
// other, the host says once that the player is ready.
TEST_F(HostSide, ReadyIsLoggedWhicheverOfReadyAndPongComesFirst) {
  RawPeer second;
  RawPeer* from[] = {&joiner, &second};
  std::uint64_t challenge[2];
  for (std::uint32_t k = 0; k < 2; ++k) challenge[k] = exchange(join_request(kNonce + k), from[k]).at(0).tag;
  for (std::uint32_t k = 0; k < 2; ++k) {
    const bool ready_first = k == 0;
    np::Datagram pong = message(MT::Pong, k + 1, kNonce + k);
    pong.tag = challenge[k];
    const np::Datagram ready = message(MT::Ready, k + 1, kNonce + k);
    testing::internal::CaptureStderr();
    exchange(ready_first ? ready : pong, from[k]);
    exchange(ready_first ? pong : ready, from[k]);
    exchange(ready, from[k]);  // a keep-alive
    const std::string player = "[NET] player " + std::to_string(k + 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), player + " connected\n" + player + " is ready\n")
        << ready_first;
  }
}

TEST_F(HostSide, SeatedJoinerIsAnsweredAgainAndFollowedToANewAddress) {
  kit::FakeClock clock;
  seat(false);
  EXPECT_EQ(host.peers[1].name, "Ann");
  const auto again = exchange(join_request(kNonce));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].player_index, 1u);
  // The joiner's NAT mapping moved, and its old address fell silent: the
  // host challenges the new source, in the seat's name, and the seat stays
  // where it was until the challenge comes back from there.
  clock.advance(1001 * 1'000'000);
  RawPeer moved;
  const auto challenge = exchange(message(MT::Ping, 1, kNonce), &moved);
  ASSERT_EQ(challenge.size(), 1u);
  EXPECT_EQ(challenge[0].type, MT::Ping);
  EXPECT_EQ(challenge[0].nonce, kNonce);
  EXPECT_TRUE(net::same_endpoint(host.peers[1].address, joiner.address));
  // A full lobby refuses a new nonce. While its seat is held by a join not
  // yet confirmed it says so, in the one datagram that also challenges it.
  host.wanted_players = 2;
  RawPeer newcomer;
  const auto held = exchange(join_request(kNonce + 1), &newcomer);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].type, MT::JoinAnswer);
  EXPECT_EQ(held[0].player_index, 0u);
  EXPECT_EQ(held[0].param, std::uint32_t(np::Refusal::SeatsHeld));
  EXPECT_EQ(held[0].nonce, kNonce + 1);
  EXPECT_NE(held[0].tag, 0u);
  np::Datagram confirming = message(MT::Pong, 1, kNonce);
  confirming.tag = challenge[0].tag;
  exchange(confirming, &moved);
  ASSERT_TRUE(host.peers[1].confirmed);
  EXPECT_TRUE(net::same_endpoint(host.peers[1].address, moved.address));
  RawPeer late;
  const auto refused = exchange(join_request(kNonce + 2), &late);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].player_index, 0u);
  EXPECT_EQ(refused[0].param, 0u);
  EXPECT_FALSE(host.peers[2].in_use);
}

TEST_F(HostSide, InputsAreCleanedBoundedAndRelayed) {
  seat(false);
  RawPeer other;  // a second joiner in slot 2, where the relay goes
  exchange(join_request(kNonce + 1), &other);
  host.session_active = true;
  host.lobby_state = np::LobbyState::Idle;
  host.session_players = 3;
  host.current_sweep = 100;
  np::Datagram in = message(MT::Input, 1, kNonce);
  in.param = 90;
  in.count = 40;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (std::uint32_t i = 0; i < 16; ++i) np::write_input_entry(in, i, {7, 0x8000u + i, 3.0f, nan, 5, -9.0f, 2.5f});
  exchange(in);
  const auto& got = host.remote_inputs[1];
  // Entries 90..105 arrived: those before sweep 100 were already played.
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got.begin()->first, 100u);
  const np::InputEntry e = got.at(100);
  EXPECT_EQ(e, (np::InputEntry{1, 0x8000u + 10, 1.0f, 0.0f, 5, -6.3f, 2.5f}));
  EXPECT_EQ(host.highest_input_sweep[1], 106u);
  // The other joiner gets what the host stored, cleaned, not what came.
  const auto relayed = other.drain();
  ASSERT_EQ(relayed.size(), 1u);
  EXPECT_EQ(relayed[0].sender, 1u);
  EXPECT_EQ(relayed[0].nonce, kNonce + 1);  // the recipient's own, never the sender's
  EXPECT_EQ(relayed[0].param, 100u);
  ASSERT_EQ(relayed[0].count, 6u);
  for (std::uint32_t k = 0; k < 6; ++k) EXPECT_EQ(np::read_input_entry(relayed[0], k), got.at(100 + k)) << k;
  // 256 or more sweeps ahead is nothing a peer may send.
  in.param = 350;
  in.count = 16;
  exchange(in);
  EXPECT_EQ(host.remote_inputs[1].rbegin()->first, 355u);
  EXPECT_EQ(host.highest_input_sweep[1], 356u);
  // An input naming another sender than its slot is dropped.
  in.sender = 2;
  in.param = 120;
  exchange(in);
  EXPECT_EQ(host.remote_inputs[1].count(120), 0u);
  EXPECT_EQ(host.remote_inputs[2].size(), 0u);
}

// A joiner that writes what it likes: far ahead, far behind, and again over
// sweeps it already sent. The other joiner only ever gets the host's record.
TEST_F(HostSide, TheOthersGetOnlyWhatTheHostHolds) {
  seat(false);
  RawPeer other;
  exchange(join_request(kNonce + 1), &other);
  host.session_active = true;
  host.lobby_state = np::LobbyState::Idle;
  host.session_players = 3;
  host.current_sweep = 20'000;
  const auto sent = [&](std::uint32_t first, std::uint32_t buttons) {
    np::Datagram in = message(MT::Input, 1, kNonce);
    in.param = first;
    in.count = 16;
    for (std::uint32_t k = 0; k < 16; ++k) np::write_input_entry(in, k, {1, buttons + k, 0, 0, 0, 0, 0});
    exchange(in);
  };
  sent(20'000, 0x5500);  // the first copy, which the host keeps
  struct Case {
    const char* what;
    std::uint32_t first;
  } cases[] = {{"written again", 20'000},        {"overlapping", 20'008},         {"256 ahead", 20'256},
               {"10,000 ahead", 30'000},          {"256 behind", 19'744},          {"10,000 behind", 10'000},
               {"just played", 19'990},           {"at the end of the window", 20'250}};
  other.drain();
  std::map<std::uint32_t, np::InputEntry> reached;
  for (const Case& c : cases) {
    sent(c.first, 0xAA00);
    for (const np::Datagram& d : other.drain()) {
      EXPECT_EQ(d.sender, 1u) << c.what;
      for (std::uint32_t k = 0; k < d.count; ++k) reached[d.param + k] = np::read_input_entry(d, k);
    }
  }
  // Every sweep that reached the other joiner is one the host holds, with
  // the host's value; the host holds nothing outside its window.
  const auto& held = host.remote_inputs[1];
  EXPECT_EQ(held.begin()->first, 20'000u);
  EXPECT_LT(held.rbegin()->first, 20'256u);
  for (const auto& [sweep, entry] : reached) {
    ASSERT_EQ(held.count(sweep), 1u) << sweep;
    EXPECT_EQ(entry, held.at(sweep)) << sweep;
  }
  for (std::uint32_t s = 20'000; s < 20'016; ++s) EXPECT_EQ(reached.at(s).buttons, 0x5500u + (s - 20'000)) << s;
  EXPECT_EQ(reached.count(20'250), 1u);
  EXPECT_EQ(reached.count(20'256), 0u);
}

TEST(InputCleaning, ValuesOutsideTheGamesRange) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    np::InputEntry in, out;
  } cases[] = {
      {{7, 1, 3.0f, -3.0f, 2, -9.0f, 9.0f}, {1, 1, 1.0f, -1.0f, 2, -6.3f, 6.3f}},
      {{0, 0, std::nanf(""), inf, 0, -inf, std::nanf("")}, {0, 0, 0, 0, 0, 0, 0}},
      {{-1, 0xFFFFFFFF, 0.5f, -0.25f, 3, 6.2f, -1.0f}, {1, 0xFFFFFFFF, 0.5f, -0.25f, 3, 6.2f, -1.0f}},
  };
  for (const Case& c : cases) EXPECT_EQ(np::clean_input(c.in), c.out);
}

TEST_F(HostSide, ChatFromAJoinerIsAcknowledgedOnceShownAndBounded) {
  seat(true);
  host.session_players = 2;
  zvk::chat::testing::reset();
  np::Datagram chat = message(MT::Chat, 1, kNonce);
  chat.param = 1;
  chat.count = 2;
  chat.body[0] = 'h';
  chat.body[1] = 'i';
  EXPECT_EQ(joiner.count(exchange(chat), MT::ChatAck), 1);
  EXPECT_EQ(joiner.count(exchange(chat), MT::ChatAck), 1);  // a repeat: acknowledged, shown once
  ASSERT_EQ(zvk::chat::testing::history().size(), 1u);
  EXPECT_EQ(zvk::chat::testing::history().back().text, "hi");
  EXPECT_EQ(zvk::chat::testing::history().back().sender, 1);
  np::Datagram too_long = chat;
  too_long.param = 2;
  too_long.count = 300;
  np::Datagram forged = chat;  // a joiner may send only its own texts
  forged.param = 3;
  forged.sender = 2;
  for (const auto& d : {too_long, forged}) EXPECT_TRUE(exchange(d).empty());
  EXPECT_EQ(zvk::chat::testing::history().size(), 1u);
}

// A pong counts once, and only for a ping the host sent to where it comes
// from, within five seconds; its round trip is taken from that ping.
TEST_F(HostSide, PongsCountOnlyForAPingSentThereWithinFiveSeconds) {
  kit::FakeClock clock(100'000'000'000);
  seat(false);
  RawPeer elsewhere;
  struct Case {
    const char* what;
    std::int64_t after_us;
    std::function<void(np::Datagram&)> change;  // to the pong, from the returned ping
    RawPeer* from;                               // nullptr: where the ping went
    bool kept;
  } cases[] = {
      {"at once", 1499, nullptr, nullptr, true},
      {"just in time", 4'999'999, nullptr, nullptr, true},
      {"too late", 5'000'000, nullptr, nullptr, false},
      {"another value", 10, [](np::Datagram& d) { d.tag += 1; }, nullptr, false},
      {"the host's clock", 10,
       [](np::Datagram& d) { d.tag = static_cast<std::uint64_t>(platform::time::monotonic_ns() / 1000 - 10); },
       nullptr, false},
      {"no value", 10, [](np::Datagram& d) { d.tag = 0; }, nullptr, false},
      // Last, once the joiner has been silent a while: it is challenged there.
      {"from elsewhere", 1'000'001, nullptr, &elsewhere, false},
  };
  std::vector<np::Datagram> challenge;  // what went back to elsewhere
  for (const Case& c : cases) {
    joiner.drain();
    np::send_ping(host, host.peers[1]);
    const auto pings = joiner.drain();
    ASSERT_EQ(pings.size(), 1u) << c.what;
    np::Datagram pong = message(MT::Pong, 1, kNonce);
    pong.tag = pings[0].tag;
    if (c.change) c.change(pong);
    clock.advance(c.after_us * 1000);
    const std::size_t before = host.peers[1].ping_samples.size();
    const auto back = exchange(pong, c.from);
    if (c.from == &elsewhere) challenge = back;
    ASSERT_EQ(host.peers[1].ping_samples.size(), before + (c.kept ? 1 : 0)) << c.what;
    if (!c.kept) continue;
    EXPECT_EQ(host.peers[1].ping_samples.back(), c.after_us) << c.what;
    exchange(pong);  // the same pong again
    EXPECT_EQ(host.peers[1].ping_samples.size(), before + 1) << c.what;
  }
  // The seat follows the new address once the challenge comes back from it.
  ASSERT_EQ(challenge.size(), 1u);
  ASSERT_EQ(challenge[0].type, MT::Ping);
  EXPECT_TRUE(net::same_endpoint(host.peers[1].address, joiner.address));
  np::Datagram proof = message(MT::Pong, 1, kNonce);
  proof.tag = challenge[0].tag;
  exchange(proof, &elsewhere);
  ASSERT_TRUE(net::same_endpoint(host.peers[1].address, elsewhere.address));
  // Two pings of one value never go out: the host draws each afresh.
  std::set<std::uint64_t> values;
  for (int i = 0; i < 200; ++i) {
    np::send_ping(host, host.peers[1]);
    for (const auto& d : elsewhere.drain()) values.insert(d.tag);
  }
  EXPECT_EQ(values.size(), 200u);
  // The 25th sample pushes out the first.
  for (int i = 0; i < 30; ++i) {
    np::send_ping(host, host.peers[1]);
    np::Datagram pong = message(MT::Pong, 1, kNonce);
    pong.tag = elsewhere.drain().at(0).tag;
    clock.advance((1000 + i) * 1000);
    exchange(pong, &elsewhere);
  }
  EXPECT_EQ(host.peers[1].ping_samples.size(), 24u);
  EXPECT_EQ(host.peers[1].ping_samples.back(), 1029);
}
// A clock that moves a millisecond each time it is read.
struct TickingClock final : platform::time::TestClock {
  std::atomic<std::int64_t> now{1'000'000'000};
  TickingClock() { platform::time::set_test_clock(this); }
  ~TickingClock() override { platform::time::set_test_clock(nullptr); }
  std::int64_t now_ns() override { return now.fetch_add(1'000'000); }
  void sleep_ns(std::int64_t ns) override { now.fetch_add(ns); }
};

TEST_F(HostSide, OneCallReadsForItsTimeBudgetAndTheNextGoesOn) {
  seat(true);
  for (int i = 0; i < 40; ++i) joiner.send(message(MT::Ping, 1, kNonce), to);  // loopback queues them at once
  int first = 0;
  {
    TickingClock clock;
    np::pump(host, 8'000'000);
    first = joiner.count(joiner.drain(), MT::Pong);
  }
  EXPECT_GT(first, 0);
  EXPECT_LT(first, 40);  // the budget ended the call, not the socket
  np::pump(host, 60'000'000'000);  // with time to spare a call reads all that waits
  EXPECT_EQ(first + joiner.count(joiner.drain(), MT::Pong), 40);
}

TEST_F(HostSide, PakRequestsNamingNoPlayerAreIgnored) {
  seat(true);
  host.session_players = 2;
  for (std::uint64_t tag : {2ull, 3ull, 4ull, 1ull << 40, ~0ull}) {
    np::Datagram r = message(MT::PakRequest, 1, kNonce);
    r.tag = tag;
    r.count = 16;
    EXPECT_TRUE(exchange(r).empty()) << tag;
  }
}

TEST_F(HostSide, LeaveFreesTheSlotInTheLobbyAndMarksThePlayerGoneInPlay) {
  seat(false);
  exchange(message(MT::Leave, 1, kNonce));
  EXPECT_FALSE(host.peers[1].in_use);
  // It left before it proved its address: that join waits a while, and
  // that join only, for anyone can write any source.
  EXPECT_TRUE(exchange(join_request(kNonce)).empty());
  EXPECT_FALSE(host.peers[1].in_use);
  EXPECT_EQ(joiner.count(exchange(join_request(kNonce + 9)), MT::JoinAnswer), 1);
  EXPECT_TRUE(host.peers[1].in_use);
  exchange(message(MT::Leave, 1, kNonce + 9));
  EXPECT_FALSE(host.peers[1].in_use);
  // A host started from the environment is in its session while its lobby
  // still waits: a joiner leaving that lobby was never in play, and its slot
  // must take the next joiner, or the host waits for ever.
  RawPeer second, third;
  seat(false, &second);
  host.session_active = true;
  exchange(message(MT::Leave, 1, kNonce), &second);
  EXPECT_FALSE(host.peers[1].in_use);
  EXPECT_FALSE(host.peers[1].gone);
  EXPECT_EQ(host.gone_from_sweep[1], -1);
  host.session_active = false;
  seat(true, &third);
  host.current_sweep = 40;
  for (std::uint32_t s = 40; s < 44; ++s) host.remote_inputs[1][s] = np::kDefaultInput;
  host.highest_input_sweep[1] = 44;
  exchange(message(MT::Leave, 1, kNonce), &third);
  EXPECT_TRUE(host.peers[1].gone);
  EXPECT_TRUE(host.peers[1].left);
  EXPECT_EQ(host.gone_from_sweep[1], 44);
  EXPECT_EQ(np::stand_ins::last_notice(), "Player 2 left the game.\nThe others play on.");
}

// Three Leaves with a player's nonce, sniffed, from another address, in
// play, while the player goes on sending: nobody is dropped, the seat stays
// where it was, and the sender gets nothing to return, even when it reads
// its own address and returns whatever it gets there.
TEST_F(HostSide, ASniffedNonceFromElsewhereEndsAndMovesNothing) {
  kit::FakeClock clock;
  seat(true);
  host.current_sweep = 150;
  RawPeer sniffer;
  int answers = 0;
  for (int k = 0; k < 3; ++k) {
    exchange(message(MT::Input, 1, kNonce));  // the player, heard every quarter second
    clock.advance(250 * 1'000'000);
    for (const np::Datagram& got : exchange(message(MT::Leave, 1, kNonce), &sniffer)) {
      ++answers;
      np::Datagram back = message(MT::Pong, 1, kNonce);
      back.tag = got.tag;
      exchange(back, &sniffer);
    }
  }
  EXPECT_EQ(answers, 0);
  EXPECT_FALSE(host.peers[1].gone);
  EXPECT_EQ(host.gone_from_sweep[1], -1);
  EXPECT_TRUE(net::same_endpoint(host.peers[1].address, joiner.address));
  // The player's own Leave still counts.
  exchange(message(MT::Leave, 1, kNonce));
  EXPECT_TRUE(host.peers[1].gone);
}

// A seat moves in play to an address that returned its challenge while the
// player's own address was silent: from there it plays, but neither a Leave
// nor a chat acknowledgement counts, and the moment the player's own
// address speaks the seat is back. Only once that address has been silent
// as long as a player is waited for is the new one the player's, Leave and all.
TEST_F(HostSide, AMovedSeatIsOnTrialUntilItsOwnAddressHasBeenSilentLongEnough) {
  kit::FakeClock clock;
  const auto answer = exchange(join_request(kNonce));
  ASSERT_EQ(answer.size(), 1u);
  np::Datagram proof = message(MT::Pong, 1, kNonce);
  proof.tag = answer[0].tag;
  exchange(proof);
  ASSERT_TRUE(host.peers[1].confirmed);
  host.session_active = true;
  host.lobby_state = np::LobbyState::Idle;
  RawPeer elsewhere;
  const auto move_there = [&] {
    clock.advance(1001 * 1'000'000);
    const auto challenge = exchange(message(MT::Ping, 1, kNonce), &elsewhere);
    ASSERT_EQ(challenge.size(), 1u);
    np::Datagram back = message(MT::Pong, 1, kNonce);
    back.tag = challenge[0].tag;
    exchange(back, &elsewhere);
    ASSERT_TRUE(net::same_endpoint(host.peers[1].address, elsewhere.address));
  };
  const auto chat_ack = [] {
    np::Datagram d = message(MT::ChatAck, 0, kNonce);
    d.param = 7;
    return d;
  };
  host.pending_chats.push_back({1, 0, 7, "hi", 0, 0});
  move_there();
  for (int k = 0; k < 3; ++k) exchange(message(MT::Leave, 1, kNonce), &elsewhere);
  exchange(chat_ack(), &elsewhere);
  EXPECT_FALSE(host.peers[1].gone);
  EXPECT_EQ(host.pending_chats.size(), 1u);
  exchange(message(MT::Input, 1, kNonce));
  EXPECT_TRUE(net::same_endpoint(host.peers[1].address, joiner.address));
  exchange(chat_ack());
  EXPECT_TRUE(host.pending_chats.empty());
  // Moved again, and this time the player's own address never comes back.
  move_there();
  clock.advance(std::int64_t{20'000 - 1001} * 1'000'000);  // the player's own silent 20 s
  exchange(message(MT::Leave, 1, kNonce), &elsewhere);
  EXPECT_FALSE(host.peers[1].gone);
  clock.advance(1'000'000);
  exchange(message(MT::Leave, 1, kNonce), &elsewhere);
  EXPECT_TRUE(host.peers[1].gone);
  EXPECT_TRUE(host.peers[1].left);
}

// A joiner talking to a raw socket that plays its host.
struct JoinerSide : testing::Test {
  RawPeer fake_host;
  np::Session joiner;
  net::Address to;  // the joiner's own address, once it has sent
  JoinerSide() {
    identify(joiner);
    EXPECT_TRUE(np::open_socket(joiner, "join", "127.0.0.1", std::to_string(fake_host.port())));
    joiner.local_index = 1;
    joiner.lobby_state = np::LobbyState::Lobby;
    np::draw_nonce(joiner);
    np::send_datagram(joiner, np::make_datagram(joiner, MT::Ready), joiner.peers[0].address);
    fake_host.drain();
    to = fake_host.last_from;
  }
  void deliver(const np::Datagram& d, RawPeer* from = nullptr) {
    (from ? *from : fake_host).send(d, to);
    np::pump(joiner);
  }
  // What the host sends this joiner: it names the joiner.
  np::Datagram from_host(MT type) { return message(type, 0, joiner.local_nonce); }
  np::Datagram answer(std::uint32_t index) {
    np::Datagram a = from_host(MT::JoinAnswer);
    a.player_index = index;
    a.param = 4;
    std::memcpy(a.body.data() + 16, "1.0 (abc1234)", 13);
    return a;
  }
  np::Datagram start(std::uint32_t index, std::uint32_t count, std::uint32_t delay) {
    np::Datagram d = from_host(MT::Start);
    d.player_index = index;
    d.player_count = count;
    d.param = delay;
    std::memcpy(d.body.data() + 80, "Host", 4);
    return d;
  }
  void accepted_and_ready() {
    deliver(answer(2));
    ASSERT_EQ(joiner.lobby_state, np::LobbyState::Accepted);
    joiner.ready_sent = true;
    joiner.lobby_state = np::LobbyState::Lobby;
  }
};

TEST_F(JoinerSide, AnswersFromElsewhereOrWithoutASlotChangeNothing) {
  RawPeer stranger;
  deliver(answer(2), &stranger);
  deliver(answer(4));
  EXPECT_EQ(joiner.lobby_state, np::LobbyState::Lobby);
  EXPECT_FALSE(joiner.host_answered);
  EXPECT_EQ(joiner.local_index, 1u);
  deliver(answer(2));
  EXPECT_EQ(joiner.lobby_state, np::LobbyState::Accepted);
  EXPECT_EQ(joiner.local_index, 2u);
  EXPECT_EQ(joiner.asked_input_delay, 4);
  deliver(answer(0));  // a late refusal no longer counts
  EXPECT_EQ(joiner.lobby_state, np::LobbyState::Accepted);
}

// A host whose seats are all held pings a newcomer before it answers; a
// joiner by code, which knows the host only as the service's addresses,
// answers from there alone and takes nothing else from it yet.
TEST_F(JoinerSide, AJoinerByCodeAnswersAListedHostsPingBeforeItsAnswer) {
  np::reset_peer(joiner.peers[0]);
  joiner.host_addresses = {fake_host.address};
  np::Datagram ping = message(MT::Ping, 0, 0);
  ping.tag = 1234;
  RawPeer stranger;
  deliver(ping, &stranger);
  EXPECT_TRUE(stranger.drain().empty());
  deliver(ping);
  const auto back = fake_host.drain();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].type, MT::Pong);
  EXPECT_EQ(back[0].tag, 1234u);
  EXPECT_EQ(back[0].nonce, joiner.local_nonce);
  EXPECT_FALSE(joiner.peers[0].in_use);
  EXPECT_FALSE(joiner.host_answered);
  EXPECT_EQ(joiner.lobby_state, np::LobbyState::Lobby);
}

// Challenges from the host's address in another join's name, as a
// stranger's join from this joiner's own address brings them or as anyone
// may forge them: while its own join is under way the joiner returns each
// once to the host, in its own name, and nothing else changes. From
// elsewhere, without a challenge, or once it has its seat, nothing goes out.
TEST_F(JoinerSide, AChallengeInAnotherJoinsNameIsReturnedOnceInItsOwn) {
  const std::uint64_t other = joiner.local_nonce + 1;
  np::Datagram seat = message(MT::JoinAnswer, 0, other);
  seat.player_index = 2;
  seat.tag = 11;
  np::Datagram held = message(MT::JoinAnswer, 0, other);
  held.param = std::uint32_t(np::Refusal::SeatsHeld);
  held.tag = 12;
  np::Datagram ping = message(MT::Ping, 0, other);
  ping.tag = 13;
  for (const np::Datagram* d : {&seat, &held, &ping}) {
    deliver(*d);
    const auto back = fake_host.drain();
    ASSERT_EQ(back.size(), 1u) << d->tag;
    EXPECT_EQ(back[0].type, MT::Pong) << d->tag;
    EXPECT_EQ(back[0].tag, d->tag);
    EXPECT_EQ(back[0].nonce, joiner.local_nonce) << d->tag;
  }
  EXPECT_EQ(joiner.lobby_state, np::LobbyState::Lobby);
  EXPECT_FALSE(joiner.host_answered);
  EXPECT_EQ(joiner.asking_since, 0);
  EXPECT_EQ(joiner.local_index, 1u);
  np::Datagram full = held, went = held, bare = seat;
  full.param = std::uint32_t(np::Refusal::Full);
  went.param = std::uint32_t(np::Refusal::SeatWent);
  bare.tag = 0;
  RawPeer stranger;
  for (const np::Datagram* d : {&full, &went, &bare}) deliver(*d);
  deliver(seat, &stranger);
  EXPECT_TRUE(fake_host.drain().empty());
  EXPECT_TRUE(stranger.drain().empty());
  deliver(answer(2));
  fake_host.drain();
  deliver(seat);
  EXPECT_TRUE(fake_host.drain().empty());
  EXPECT_EQ(joiner.local_index, 2u);
}

TEST_F(JoinerSide, NothingFromAStrangerIsRead) {
  RawPeer stranger;
  np::Datagram evil = answer(0);
  evil.build_hash = kBuild ^ 0x77;
  std::memset(evil.body.data() + 16, 0, 32);
  std::memcpy(evil.body.data() + 16, "9.9 (evil1)", 11);
  np::Datagram leave = message(MT::Leave, 0, 0);
  np::Datagram taken = answer(2);
  testing::internal::CaptureStderr();
  for (const np::Datagram* d : {&evil, &leave, &taken}) {
    deliver(*d, &stranger);
    EXPECT_EQ(joiner.lobby_state, np::LobbyState::Lobby) << int(d->type);
    EXPECT_EQ(joiner.failure_text, "");
    EXPECT_FALSE(joiner.host_answered);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(joiner.local_index, 1u);
}

TEST_F(JoinerSide, RefusalAndAnotherBuildFailTheLobby) {
  np::Datagram closed = answer(0);
  closed.param = static_cast<std::uint32_t>(np::Refusal::Closed);
  deliver(closed);
  EXPECT_EQ(joiner.lobby_state, np::LobbyState::Failed);
  EXPECT_EQ(joiner.failure_text, "The host's game is full, or has already started.");
  joiner.lobby_state = np::LobbyState::Lobby;
  np::Datagram other = answer(1);
  other.build_hash = kBuild ^ 1;
  std::memset(other.body.data() + 16, 0, 32);
  std::memcpy(other.body.data() + 16, "2.0", 3);
  deliver(other);
  EXPECT_EQ(joiner.lobby_state, np::LobbyState::Failed);
  EXPECT_EQ(joiner.failure_text, np::version_mismatch_text(joiner, "2.0"));
}

TEST_F(JoinerSide, StartsOutOfRangeAreIgnoredAndTheDelayIsBounded) {
  accepted_and_ready();
  struct Bad {
    std::uint32_t index, count;
  } bad[] = {{1, 5}, {2, 2}, {0, 3}, {3, 3}, {1, 1}};
  for (const Bad& b : bad) {
    deliver(start(b.index, b.count, 3));
    EXPECT_FALSE(joiner.start_received) << b.index << " of " << b.count;
  }
  struct Delay {
    std::uint32_t sent, kept;
  } delays[] = {{0, 1}, {45, 30}, {7, 7}};
  for (const Delay& d : delays) {
    joiner.start_received = false;
    deliver(start(1, 3, d.sent));
    ASSERT_TRUE(joiner.start_received);
    EXPECT_EQ(joiner.session_input_delay, d.kept);
    EXPECT_EQ(joiner.local_index, 1u);
    EXPECT_EQ(joiner.session_players, 3);
    EXPECT_EQ(joiner.player_names[0], "Host");
    EXPECT_EQ(joiner.pak_records[1].key, joiner.local_nonce);
  }
}

TEST_F(JoinerSide, ChangedSettingsOrAHeldPakForThisPlayerFail) {
  accepted_and_ready();
  np::Datagram changed = start(1, 2, 3);
  changed.settings.weapon_rule = 2;
  deliver(changed);
  EXPECT_EQ(joiner.lobby_state, np::LobbyState::Failed);
  EXPECT_EQ(joiner.failure_text, "The host's settings changed after you joined. Join again to see the new ones.");
  joiner.lobby_state = np::LobbyState::Lobby;
  np::Datagram held = start(1, 2, 3);
  held.body[112 - 48 + 4] = 1;  // the host claims to hold player 1's pak
  deliver(held);
  EXPECT_EQ(joiner.failure_text, "The host's game didn't get this player's Controller Pak right. Try joining again.");
  EXPECT_FALSE(joiner.start_received);
}

TEST_F(JoinerSide, TheHostsGoneTableIsAdoptedAndItsOwnEntryEndsTheHost) {
  accepted_and_ready();
  joiner.session_active = true;
  np::Datagram in = from_host(MT::Input);
  in.gone_from_sweep = {-1, -1, -1, 77};
  deliver(in);
  EXPECT_EQ(joiner.gone_from_sweep[3], 77);
  EXPECT_TRUE(joiner.peers[3].gone);
  EXPECT_EQ(np::stand_ins::last_notice(), "Player 4 is gone.\nThe others play on.");
  EXPECT_FALSE(joiner.host_gone);
  in.gone_from_sweep = {-1, -1, 90, 77};  // this player dropped by the host
  deliver(in);
  EXPECT_TRUE(joiner.host_gone);
  EXPECT_FALSE(joiner.peers[0].left);
  EXPECT_EQ(joiner.gone_from_sweep[2], -1);
}

// In play, from the host's very address: what does not name this joiner
// ends nothing, what does still counts.
TEST_F(JoinerSide, InPlayOnlyWhatNamesTheJoinerEndsTheHost) {
  accepted_and_ready();
  joiner.session_active = true;
  struct Case {
    const char* what;
    MT type;
    std::uint64_t nonce;
  } cases[] = {{"a Leave", MT::Leave, 0},
               {"a Leave with another nonce", MT::Leave, 1},
               {"a table that drops this player", MT::Input, 0}};
  for (const Case& c : cases) {
    np::Datagram d = message(c.type, 0, c.nonce);
    d.gone_from_sweep = {-1, -1, 90, -1};
    for (int k = 0; k < 3; ++k) deliver(d);
    EXPECT_FALSE(joiner.host_gone) << c.what;
  }
  deliver(from_host(MT::Leave));
  EXPECT_TRUE(joiner.host_gone);
  EXPECT_TRUE(joiner.peers[0].left);
}

TEST_F(JoinerSide, PingsAreAnsweredWithTheJoinersNonceAndTheStampKept) {
  np::Datagram ping = from_host(MT::Ping);
  ping.tag = 0x1122334455667788;
  deliver(ping);
  const auto back = fake_host.drain();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].type, MT::Pong);
  EXPECT_EQ(back[0].tag, ping.tag);
  EXPECT_EQ(back[0].nonce, joiner.local_nonce);
  EXPECT_EQ(back[0].sender, 1u);
}

// Random datagrams with this build's header: whatever they say, the state
// keeps its indices in range and nothing reads outside its tables.
TEST(RandomDatagrams, HostAndJoinerStayInRange) {
  std::mt19937_64 random(63);
  auto fill = [&](np::Datagram& d) {
    d.type = static_cast<MT>(random() % 14);
    d.sender = random() % 3 == 0 ? static_cast<std::uint32_t>(random()) : random() % 5;
    d.param = random() % 2 ? static_cast<std::uint32_t>(random()) : random() % 300;
    d.count = random() % 2 ? static_cast<std::uint32_t>(random()) : random() % 40;
    for (auto& b : d.body) b = static_cast<std::uint8_t>(random());
    d.hash_sweep = random() % 2 ? static_cast<std::uint32_t>(random()) : 120 * (random() % 4);
    d.tag = random() % 2 ? random() : random() % 5;
    d.player_index = random() % 2 ? static_cast<std::uint32_t>(random()) : random() % 6;
    d.player_count = random() % 2 ? static_cast<std::uint32_t>(random()) : random() % 6;
    for (auto& g : d.gone_from_sweep) g = random() % 2 ? -1 : static_cast<std::int32_t>(random());
    d.settings.field_of_view = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
  };
  np::Session host;
  identify(host);
  ASSERT_TRUE(np::open_socket(host, "host", {}, "0"));
  host.lobby_state = np::LobbyState::Lobby;
  RawPeer joiner_socket;
  const std::uint64_t nonces[] = {0, 17, 18, 19, 20};
  np::Session joiner;
  identify(joiner);
  ASSERT_TRUE(np::open_socket(joiner, "join", "127.0.0.1", std::to_string(joiner_socket.port())));
  joiner.local_index = 1;
  joiner.lobby_state = np::LobbyState::Lobby;
  joiner.ready_sent = true;
  np::draw_nonce(joiner);
  np::send_datagram(joiner, np::make_datagram(joiner, MT::Ready), joiner.peers[0].address);
  joiner_socket.drain();
  const net::Address joiner_address = joiner_socket.last_from;
  const net::Address host_address = address_of(host);
  for (int round = 0; round < 100; ++round) {
    if (round == 50) {  // the second half in play
      host.session_active = joiner.session_active = true;
      host.lobby_state = np::LobbyState::Idle;
    }
    for (int i = 0; i < 50; ++i) {
      np::Datagram d = message(MT::Input, 0, nonces[random() % 5]);
      fill(d);
      joiner_socket.send(d, host_address);
      d.nonce = 0;
      joiner_socket.send(d, joiner_address);
    }
    np::pump(host);
    np::pump(joiner);
    joiner_socket.drain();
    for (const np::Session* s : {&host, &joiner}) {
      EXPECT_LE(s->local_index, 3u);
      EXPECT_GE(s->session_players, 1);
      EXPECT_LE(s->session_players, 4);
      EXPECT_LE(s->session_input_delay, 30u);
      for (std::size_t p = 0; p < 4; ++p) {
        for (const auto& [sweep, e] : s->remote_inputs[p]) {
          EXPECT_LT(sweep, s->current_sweep + 256);
          EXPECT_LE(std::fabs(e.stick_x), 1.0f);
          EXPECT_LE(std::fabs(e.aim_y), 6.3f);
        }
      }
    }
    if (testing::Test::HasFailure()) break;
    host.current_sweep += 3;
    joiner.current_sweep += 3;
  }
}
}  // namespace
