// The lockstep of one session against raw sockets that play the other
// computers, most on the fake clock so that the time limits run in moments.
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "fake_banner.h"
#include "kit/fake_clock.h"
#include "mesh.h"
#include "zvk/netplay/lockstep.h"
#include "zvk/netplay/neighbours.h"
#include "zvk/netplay/pump.h"

using namespace netplay_test;
using MT = np::MessageType;

namespace {
// Durations are in nanoseconds, the unit of the clock's now_ns().
constexpr std::int64_t kMs = 1'000'000, kSecond = 1000 * kMs;

// The number in buttons comes back out of the sweep unchanged, so a test can tell which input it
// was given. The half-tilted stick has to come through as well for the comparison to hold.
np::InputEntry marked(std::uint32_t buttons) { return {1, buttons, 0.5f, -0.5f, 0, 0.0f, 0.0f}; }

// Player `from`'s Input covering sweeps first .. first + count - 1, buttons
// naming the sweep plus `base`.
np::Datagram inputs(std::uint32_t from, std::uint32_t first, std::uint32_t count, std::uint32_t base = 0) {
  np::Datagram d = message(MT::Input, from, nonce_of(from));
  // param is the sweep of entry 0, and entry k belongs to sweep param + k. inputs(1, 488, 16)
  // therefore covers sweeps 488 to 503, and with a base of 100 sweep 3 carries buttons 103.
  d.param = first;
  d.count = count;
  for (std::uint32_t k = 0; k < count; ++k) np::write_input_entry(d, k, marked(base + first + k));
  return d;
}

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A host in play with `players` players whose joiners are raw sockets.
struct HostInPlay {
  np::Session host;
  std::vector<std::unique_ptr<RawPeer>> joiners;
  net::Address to;
  // What the latest sweep handed out, one entry per player; the next sweep overwrites it.
  np::InputEntry out[4];
  HostInPlay(std::int32_t players, std::uint32_t delay) {
    begin_play(host, 0, players, delay);
    // Port "0" lets the system pick a free one, so the host's address can only be read once the
    // socket is open. ASSERT_TRUE cannot be used in a constructor, hence EXPECT_TRUE.
    EXPECT_TRUE(np::open_socket(host, "host", {}, "0"));
    to = address_of(host);
    // Player 0 is the host itself, so raw sockets are made from player 1 on.
    for (std::int32_t i = 1; i < players; ++i) {
      joiners.push_back(std::make_unique<RawPeer>());
      seat(host, static_cast<std::uint32_t>(i), joiners.back()->address);
    }
  }
  // i is the player's index in the session, from 1 up; joiner(0) would read before the start of
  // the vector.
  RawPeer& joiner(std::uint32_t i) { return *joiners[i - 1]; }
  // This returns only when the sweep is complete: if a player's input is missing it blocks, so a
  // test must send that input beforehand or from a hook called during the wait.
  void sweep(std::uint32_t buttons = 0) { np::sync_read_sweep(host, marked(buttons), out); }
};

TEST(Lockstep, TheFirstSweepsOfTheDelayGiveTheDefaultAndLocalInputsComeBackLater) {
  HostInPlay h(2, 3);
  // Entries for sweeps 0 to 15 are more than the eight sweeps played, so none of them has to wait.
  h.joiner(1).send(inputs(1, 0, 16, 100), h.to);
  const np::InputEntry zero{};
  for (std::uint32_t s = 0; s < 8; ++s) {
    h.sweep(s + 1);
    for (std::uint32_t j : {2u, 3u}) EXPECT_EQ(h.out[j], zero) << s;  // beyond the session's players
    // With a delay of 3, sweeps 0 to 2 give the default for both players, even though the joiner
    // did send entries for them.
    if (s < 3) {
      EXPECT_EQ(h.out[0], np::kDefaultInput) << s;
      EXPECT_EQ(h.out[1], np::kDefaultInput) << s;
    } else {
      // The host's input is given back three sweeps after it was read: sweep 3 returns marked(1),
      // read at sweep 0. The joiner's entries are already numbered by the sweep that plays them,
      // so no delay is subtracted there.
      EXPECT_EQ(h.out[0], marked(s - 3 + 1)) << s;
      EXPECT_EQ(h.out[1], marked(100 + s)) << s;
    }
  }
}

TEST(Lockstep, APlayerDroppedKeepsTheInputsAlreadyInAndGetsTheDefaultAfter) {
  HostInPlay h(2, 1);
  h.host.current_sweep = 500;
  h.joiner(1).send(inputs(1, 488, 16), h.to);
  // The inputs must be taken in before the player is dropped, because the sweep it is gone from
  // follows from what has arrived: 488 to 503 are in, so it is gone from 504. The log counts
  // players from 1, so index 1 reads as player 2.
  np::pump(h.host);
  testing::internal::CaptureStderr();
  np::player_gone(h.host, 1, false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[NET] player 2 was lost: no input for them from read sweep 504\n"), std::string::npos) << err;
  for (std::uint32_t s = 500; s < 508; ++s) {
    h.sweep();
    EXPECT_EQ(h.out[1], s < 504 ? marked(s) : np::kDefaultInput) << s;
  }
}

// An input far ahead, with nothing between: the player's inputs end at the
// gap, and nobody waits there for a player who is gone.
TEST(Lockstep, APlayerDroppedWithAGapInItsInputsIsGoneFromTheGap) {
  kit::FakeClock clock;
  HostInPlay h(2, 1);
  h.host.current_sweep = 500;
  h.joiner(1).send(inputs(1, 500, 4), h.to);
  // Sweep 700 has arrived but 504 to 699 have not. If the newest input decided the end, the host
  // would still expect sweeps that never come.
  h.joiner(1).send(inputs(1, 700, 1), h.to);
  np::pump(h.host);
  testing::internal::CaptureStderr();
  np::player_gone(h.host, 1, false);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no input for them from read sweep 504\n"), std::string::npos);
  testing::internal::CaptureStderr();
  for (std::uint32_t s = 500; s < 520; ++s) {
    h.sweep();
    EXPECT_EQ(h.out[1], s < 504 ? marked(s) : np::kDefaultInput) << s;
  }
  // The sweeps across the gap have a capture of their own, so that a line about waiting can only
  // come from them.
  const std::string played = testing::internal::GetCapturedStderr();
  EXPECT_EQ(played.find("waiting for player"), std::string::npos) << played;
}

// One way a joiner falls silent: whether it had sent input before, and how long the host then
// waits for it.
struct DropCase {
  const char* what;
  bool sent_before;
  std::int64_t limit;
};

TEST(Lockstep, TheHostDropsASilentJoinerAfterItsLimit) {
  for (const DropCase& c : {DropCase{"never sent", false, 60 * kSecond}, DropCase{"sent before", true, 20 * kSecond}}) {
    kit::FakeClock clock;
    HostInPlay h(2, 1);
    if (c.sent_before) {
      h.joiner(1).send(inputs(1, 0, 2), h.to);
      np::pump(h.host);
    }
    // The first sweep without input: with a delay of 1 only sweep 0 is filled by the default, so a
    // joiner that sent nothing is missed at sweep 1. One that sent sweeps 0 and 1 is missed at
    // sweep 2.
    const std::uint32_t waits_at = c.sent_before ? 2 : 1;
    while (h.host.current_sweep < waits_at) h.sweep();
    const std::int64_t t0 = clock.now_ns();
    h.sweep();
    const std::int64_t waited = clock.now_ns() - t0;
    EXPECT_GT(waited, c.limit) << c.what;
    // The 10 ms on top leave room for the steps in which the wait moves the fake clock.
    EXPECT_LT(waited, c.limit + 10 * kMs) << c.what;
    // The player is gone from the very sweep that was waited for, so that same sweep already gets
    // the default.
    EXPECT_EQ(h.host.gone_from_sweep[1], static_cast<std::int32_t>(waits_at)) << c.what;
    EXPECT_EQ(h.out[1], np::kDefaultInput) << c.what;
    EXPECT_TRUE(h.host.peers[1].gone) << c.what;
  }
}

// Sweep 0 passes on the default alone; sweep 1 needs the host's input, which the raw socket never
// sends. The joiner gives up after 20 s, although nothing ever came from the host.
TEST(Lockstep, AJoinerWhoseHostFallsSilentPlaysOnAlone) {
  kit::FakeClock clock;
  RawPeer raw_host;
  np::Session joiner;
  begin_play(joiner, 1, 2, 1);
  ASSERT_TRUE(np::open_socket(joiner, "join", "127.0.0.1", std::to_string(raw_host.port())));
  np::InputEntry out[4];
  np::sync_read_sweep(joiner, marked(1), out);
  testing::internal::CaptureStderr();
  const std::int64_t t0 = clock.now_ns();
  np::sync_read_sweep(joiner, marked(2), out);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::int64_t waited = clock.now_ns() - t0;
  EXPECT_GT(waited, 20 * kSecond);
  EXPECT_LT(waited, 20 * kSecond + 10 * kMs);
  EXPECT_NE(err.find("[NET] the host was lost: playing on alone\n"), std::string::npos) << err;
  EXPECT_TRUE(joiner.host_gone);
  EXPECT_EQ(out[0], np::kDefaultInput);
  // Losing the host does not disturb the joiner's own input, which still comes back one sweep
  // after it was read.
  EXPECT_EQ(out[1], marked(1));
  // From now on nothing is waited for.
  const std::int64_t t1 = clock.now_ns();
  np::sync_read_sweep(joiner, marked(3), out);
  // The fake clock has not moved at all, so the sweep did not wait even once.
  EXPECT_EQ(clock.now_ns(), t1);
  EXPECT_EQ(out[0], np::kDefaultInput);
  EXPECT_FALSE(joiner.waiting);
}

// How long the input is held back, and whether a wait of that length is logged and shown on
// screen. The lengths lie on either side of the two thresholds.
struct WaitCase {
  std::int64_t length;
  bool logged, noticed;
};

TEST(Lockstep, AWaitIsLoggedThenShownAndKeepsThePictureAlive) {
  const std::string notice = "Waiting for player 2...";
  for (const WaitCase& c : {WaitCase{300 * kMs, false, false}, WaitCase{700 * kMs, true, false},
                            WaitCase{3 * kSecond, true, true}}) {
    kit::FakeClock clock;
    HostInPlay h(2, 1);
    h.host.peers[1].input_seen = 1;
    h.sweep();
    const std::int64_t t0 = clock.now_ns();
    bool sent = false, waiting_seen = false;
    std::vector<std::int64_t> refreshes;
    // The test's only thread is inside h.sweep() during the wait, so the late input has to be sent
    // from this hook, which the wait calls over and over.
    h.host.game.audio_stall_fill = [&] {
      waiting_seen = waiting_seen || np::is_waiting() || h.host.waiting;
      if (!sent && clock.now_ns() - t0 >= c.length) {
        h.joiner(1).send(inputs(1, 1, 1), h.to);
        sent = true;
      }
    };
    h.host.game.resend_screen_update = [&] { refreshes.push_back(clock.now_ns() - t0); };
    const std::uint32_t shown_before = np::stand_ins::times_shown(notice);
    testing::internal::CaptureStderr();
    h.sweep();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("[NET] waiting for player 2 (read sweep 1)\n") != std::string::npos, c.logged) << c.length;
    EXPECT_EQ(count_of(err, "waiting for player"), c.logged ? 1u : 0u);
    EXPECT_EQ(np::stand_ins::times_shown(notice), shown_before + (c.noticed ? 1 : 0)) << c.length;
    // The session counts as waiting only once the notice is up: a wait of 700 ms is logged but
    // never sets the flag.
    EXPECT_EQ(waiting_seen, c.noticed);
    EXPECT_FALSE(h.host.waiting);
    EXPECT_EQ(h.out[1], marked(1));
    if (!c.noticed) {
      EXPECT_TRUE(refreshes.empty()) << c.length;
      continue;
    }
    EXPECT_EQ(np::stand_ins::last_notice(), "");  // the banner is down again
    ASSERT_FALSE(refreshes.empty());
    EXPECT_GT(refreshes.front(), kSecond);
    EXPECT_LT(refreshes.front(), kSecond + kMs);
    for (std::size_t k = 1; k < refreshes.size(); ++k) EXPECT_GE(refreshes[k] - refreshes[k - 1], 100 * kMs);
    // The picture is refreshed from 1 s to the end of the wait at 3 s, at least 100 ms apart: 2000
    // / 100 = 20, give or take one at the ends.
    EXPECT_GE(refreshes.size(), 19u);  // two more seconds of them
    EXPECT_LE(refreshes.size(), 21u);
  }
}

TEST(Lockstep, TheTimingLineComesEvery1800SweepsButNotAtTheFirst) {
  kit::FakeClock clock;
  HostInPlay h(2, 2);
  // With the joiner gone from sweep 0 on, no sweep waits, and the clock moves only by the advance
  // in the loop, which gives the 33.3 ms in the log.
  h.host.gone_from_sweep[1] = 0;
  h.host.peers[1].gone = 1;
  testing::internal::CaptureStderr();
  // The end is included because the second line is written while sweep 3600 itself runs.
  for (int s = 0; s <= 3600; ++s) {
    h.sweep();
    clock.advance(33'333'333);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "read sweep "), 2u) << err;
  EXPECT_NE(err.find("[NET] read sweep 1800: 33.3 ms a sweep, ping -1 ms, input delay 2\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[NET] read sweep 3600: 33.3 ms a sweep, ping -1 ms, input delay 2\n"), std::string::npos) << err;
}

TEST(Lockstep, StartIsRepeatedEveryQuarterSecondToAJoinerNotYetHeardFrom) {
  kit::FakeClock clock;
  HostInPlay h(2, 1);
  h.sweep();
  const std::int64_t t0 = clock.now_ns();
  std::vector<std::int64_t> starts;
  bool sent = false;
  h.host.game.audio_stall_fill = [&] {
    // Draining at each call gives every Start the time at which it arrived. 250 ms fits four times
    // into the 1100 ms before the joiner answers, hence four of them.
    for (const auto& d : h.joiner(1).drain())
      if (d.type == MT::Start) starts.push_back(clock.now_ns() - t0);
    if (!sent && clock.now_ns() - t0 >= 1100 * kMs) {
      h.joiner(1).send(inputs(1, 1, 16), h.to);
      sent = true;
    }
  };
  h.sweep();
  ASSERT_EQ(starts.size(), 4u);
  for (std::size_t k = 1; k < starts.size(); ++k) EXPECT_GE(starts[k] - starts[k - 1], 250 * kMs);
  // Ten sweeps of 100 ms are time enough for four more repeats, yet none may come now that the
  // joiner was heard from. Its input reaches to sweep 16, so these sweeps do not wait.
  for (int s = 0; s < 10; ++s) {
    clock.advance(100 * kMs);
    h.sweep();
  }
  EXPECT_EQ(h.joiner(1).count(h.joiner(1).drain(), MT::Start), 0);
}

TEST(Lockstep, LongSessionsKeepOnlyWhatThePruningKeeps) {
  HostInPlay h(2, 2);
  h.host.game.hash_game_memory = [] { return 0x77ull; };
  constexpr std::uint32_t kSweeps = 100'000;
  for (std::uint32_t s = 0; s < kSweeps; ++s) {
    np::Datagram d = inputs(1, s, 16);
    // Hashes belong to multiples of 120: at sweep 250 the datagram carries the one of sweep 240.
    // Its value equals the host's own, so no desync may be reported.
    d.hash_sweep = s - s % 120;
    d.tag = 0x77;
    np::on_input(h.host, 1, d);
    h.sweep();
  }
  const std::uint32_t now = h.host.current_sweep;
  ASSERT_EQ(now, kSweeps);
  // Inputs from the last 32 sweeps on, as far ahead as they were sent.
  EXPECT_EQ(h.host.local_inputs.size(), 32u + 2u);
  EXPECT_EQ(h.host.local_inputs.begin()->first, now - 32);
  // The last datagram, sent at sweep 99,999, reaches 100,014. Sweeps 99,968 to 100,014 are 47
  // entries, 32 behind and 15 ahead. The host's own inputs reach only the delay of 2 ahead.
  EXPECT_EQ(h.host.remote_inputs[1].size(), 32u + 15u);
  EXPECT_EQ(h.host.remote_inputs[1].begin()->first, now - 32);
  EXPECT_EQ(h.host.local_hashes.size(), 16u);
  EXPECT_LE(h.host.remote_hashes[1].size(), 1u);
  EXPECT_FALSE(h.host.desync_reported);
}

TEST(Lockstep, NoJoinerLearnsAnotherJoinersNonce) {
  HostInPlay h(3, 1);
  for (std::uint32_t i : {1u, 2u}) {
    h.joiner(i).send(inputs(i, 0, 16), h.to);
    np::pump(h.host);
  }
  std::map<std::uint32_t, std::set<std::uint64_t>> nonces;  // what each joiner got
  for (int s = 0; s < 12; ++s) {
    h.sweep();
    // Each joiner replays every datagram it got, nonce and all.
    for (std::uint32_t i : {1u, 2u}) {
      for (np::Datagram d : h.joiner(i).drain()) {
        nonces[i].insert(d.nonce);
        // Only the sender is changed, so a nonce meant for the other joiner would come back under
        // this one's name and show in its set.
        d.sender = i;
        h.joiner(i).send(d, h.to);
      }
    }
  }
  // Everything the host sends a joiner names that joiner, and only that one.
  for (std::uint32_t i : {1u, 2u}) EXPECT_EQ(nonces[i], std::set<std::uint64_t>{nonce_of(i)}) << i;
  for (std::uint32_t i : {1u, 2u}) EXPECT_TRUE(net::same_endpoint(h.host.peers[i].address, h.joiner(i).address)) << i;
}

TEST(Lockstep, AFarDesyncNeedsThreeDifferentGamePlacesInARowAfterTheFirstDifference) {
  HostInPlay h(2, 1);
  h.host.game.hash_game_memory = [] { return 0xAAAull; };
  h.host.game.game_mode_code = [] { return 0x0201u; };
  // The remote game place of each hashed sweep from 0: equal, then
  // different twice, equal, and different from 480 on.
  const auto place_at = [](std::uint32_t s) { return s == 0 || s == 360 ? 0x0201u : 0x0909u; };
  // Plays up to but not including `end`, sending each sweep's input with a hash that always
  // differs from the host's by one.
  const auto run_to = [&](std::uint32_t end) {
    while (h.host.current_sweep < end) {
      const std::uint32_t s = h.host.current_sweep;
      np::Datagram d = inputs(1, s, 16);
      d.hash_sweep = s - s % 120;
      d.tag = 0xAAB;
      d.game_place = place_at(d.hash_sweep);
      h.joiner(1).send(d, h.to);
      h.sweep();
    }
  };
  testing::internal::CaptureStderr();
  // This ends after sweep 719, so the places of 480 and 600 are the only two different ones in a
  // row; the equal one at 360 ended the earlier run of 120 and 240.
  run_to(720);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "the games differ"), 1u) << err;
  EXPECT_NE(err.find("[NET] the games differ at controller read sweep 0, here and player 2's "
                     "(hash 0000000000000aaa here, 0000000000000aab there)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(count_of(err, "somewhere else"), 0u) << err;
  testing::internal::CaptureStderr();
  run_to(1000);
  err = testing::internal::GetCapturedStderr();
  // Sweep 720 is the third in a row and brings the line; 840 and 960 differ too but add no second
  // one. The low byte of the place is printed first, so 0x0201 reads "1 2".
  EXPECT_EQ(count_of(err, "[NET] player 2's game is somewhere else entirely (mode 9 arena 9 there, 1 2 here)\n"), 1u)
      << err;
  EXPECT_EQ(count_of(err, "the games differ"), 0u);
  EXPECT_TRUE(h.host.far_desync_reported);
}
}  // namespace
