// Two to four peers in one process, each on a thread of its own as on its
// own computer, over loopback with a fifth of every peer's sends lost: a fake
// game whose state is hashed from the inputs it was given plays along.
#include <array>
#include <atomic>
#include <functional>
#include <thread>

#include "fake_banner.h"
#include "kit/temp_folder.h"
#include "mesh.h"
#include "platform/time.h"
#include "zvk/netplay/chat.h"
#include "zvk/netplay/lockstep.h"
#include "zvk/netplay/pump.h"
#include "zvk/netplay/neighbours.h"

using namespace netplay_test;

namespace {
using Sweep = std::array<np::InputEntry, 4>;

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  return x ^ (x >> 29);
}

// What player i's pad gives at read sweep s: buttons, stick and aim vary.
np::InputEntry pad(std::uint32_t i, std::uint32_t s) {
  const std::uint64_t r = mix((std::uint64_t(i) << 32 | s) + 1);
  np::InputEntry e;
  e.present = 1;
  e.buttons = static_cast<std::uint32_t>(r & 0xFFFF);
  e.stick_x = static_cast<float>(static_cast<int>(r >> 16 & 0xFF) - 128) / 128.0f;
  e.stick_y = static_cast<float>(static_cast<int>(r >> 24 & 0xFF) - 128) / 128.0f;
  e.aim_flags = static_cast<std::uint32_t>(r >> 32 & 3);
  e.aim_x = static_cast<float>(r >> 40 & 0xFF) / 256.0f;
  return e;
}

// A game whose memory is everything it was fed.
struct FakeGame {
  std::uint64_t state = 14695981039346656037ull;
  void feed(const Sweep& all) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(all.data());
    for (std::size_t k = 0; k < sizeof(Sweep); ++k) state = (state ^ p[k]) * 1099511628211ull;
  }
};

struct Player {
  FakeGame game;
  std::vector<Sweep> log;
};

void connect_game(np::Session& s, Player& p) {
  s.game.hash_game_memory = [&p] { return p.game.state; };
  s.game.game_mode_code = [] { return 0x0304u; };
}

void sweep_once(np::Session& s, Player& p) {
  np::InputEntry out[4];
  np::sync_read_sweep(s, pad(s.local_index, s.current_sweep), out);
  Sweep all{out[0], out[1], out[2], out[3]};
  p.game.feed(all);
  p.log.push_back(all);
}

// Every peer plays up to `sweeps`; the last 40 sweeps lose nothing, so that a
// peer that is done leaves no one waiting for a resend that never comes.
// Without loss a peer's own loss layer stays. `after`, when given, runs on
// each peer's thread after each of its sweeps.
std::vector<Player> play(Mesh& mesh, std::uint32_t sweeps, int loss_percent, std::vector<Player> players = {},
                         std::function<void(std::size_t, np::Session&)> after = nullptr) {
  players.resize(mesh.peers.size());
  for (std::size_t i = 0; i < mesh.peers.size(); ++i) {
    np::Session& s = *mesh.peers[i];
    connect_game(s, players[i]);
    if (loss_percent > 0)
      lose_sends(s, static_cast<unsigned>(7 + i), loss_percent, [&s, sweeps] { return s.current_sweep + 40 < sweeps; });
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < mesh.peers.size(); ++i)
    threads.emplace_back([&, i] {
      np::Session& s = *mesh.peers[i];
      while (s.current_sweep < sweeps) {
        sweep_once(s, players[i]);
        if (after) after(i, s);
      }
    });
  for (auto& t : threads) t.join();
  return players;
}

class EveryPeerSeesTheSameInputs : public testing::TestWithParam<int> {};

TEST_P(EveryPeerSeesTheSameInputs, OverALossyNetwork) {
  const int n = GetParam();
  constexpr std::uint32_t kDelay = 3, kSweeps = 3000;
  Mesh mesh(n, kDelay);
  const auto players = play(mesh, kSweeps, 20);
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(players[i].log.size(), kSweeps);
    EXPECT_TRUE(players[i].log == players[0].log) << "peer " << i;
    EXPECT_EQ(mesh.peers[i]->gone_from_sweep[0], -1);
  }
  const auto& log = players[0].log;
  const np::InputEntry zero{};
  for (std::uint32_t s = 0; s < kSweeps; ++s) {
    for (int j = 0; j < 4; ++j) {
      const np::InputEntry want = j >= n ? zero : s < kDelay ? np::kDefaultInput : pad(j, s - kDelay);
      ASSERT_EQ(log[s][j], want) << "sweep " << s << " player " << j;
    }
  }
  EXPECT_FALSE(mesh.peers[0]->desync_reported);
}
INSTANTIATE_TEST_SUITE_P(Peers, EveryPeerSeesTheSameInputs, testing::Values(2, 3, 4));

// Player 2 plays along and also writes, after every sweep, other values
// over the sweeps it already sent and over sweeps 256 and 10,000 ahead and
// behind. Player 3 misses the relay of player 2's own value for one sweep
// until the host has played it and gone on as far as player 3 lets it.
// Player 3 still plays exactly what the host plays, and no game differs.
TEST(MeshFlood, AJoinerWritingWhatItLikesNeverMakesTheOthersDiffer) {
  constexpr std::uint32_t kDelay = 3, kSweeps = 1500, kLostSweep = 400;
  Mesh mesh(3, kDelay);
  np::Session& host = *mesh.peers[0];
  std::atomic<int> lost{0};
  host.drop_send = [&](const np::Datagram& d, const net::Address& to) {
    if (d.type != np::MessageType::Input || d.sender != 1 || d.param > kLostSweep || kLostSweep >= d.param + d.count)
      return false;
    const bool own = np::read_input_entry(d, kLostSweep - d.param) == pad(1, kLostSweep - kDelay);
    if (!own || host.current_sweep >= kLostSweep + kDelay || !net::same_endpoint(to, host.peers[2].address))
      return false;
    ++lost;
    return true;
  };
  const auto scribble = [&](std::size_t i, np::Session& s) {
    if (i != 1) return;
    const std::uint32_t now = s.current_sweep;
    // Only over sweeps it has sent already, or beyond every window: a value
    // it wrote first is one it did not play itself, and its own game would
    // rightly differ. The others are at most the delay ahead of it.
    for (std::uint32_t first : {now + kDelay - 16, now - 16, now + 2 * kDelay + 256, now + 10'000, now - 256,
                                now - 10'000}) {
      np::Datagram d = np::make_datagram(s, np::MessageType::Input);
      d.param = first;
      d.count = 16;
      for (std::uint32_t k = 0; k < 16; ++k) {
        np::InputEntry e = pad(1, first + k);
        e.buttons ^= 0xAAAA;
        np::write_input_entry(d, k, e);
      }
      np::send_datagram(s, d, s.peers[0].address);
    }
  };
  testing::internal::CaptureStderr();
  const auto players = play(mesh, kSweeps, 0, {}, scribble);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GT(lost, 0);
  for (int i = 1; i < 3; ++i) {
    ASSERT_EQ(players[i].log.size(), kSweeps);
    for (std::uint32_t s = 0; s < kSweeps; ++s)
      ASSERT_EQ(players[i].log[s], players[0].log[s]) << "peer " << i << " sweep " << s;
  }
  for (const auto& peer : mesh.peers) EXPECT_FALSE(peer->desync_reported);
  EXPECT_EQ(err.find("the games differ"), std::string::npos) << err;
}

// Player 2's link is cut for 1.6 s in play, neither way getting through.
// Meanwhile a sniffer that knows its nonce pings the host from an address of
// its own, returns the challenge it is sent there, leaves three times, and
// pings on to the end. The host may send it what was meant for the player,
// but once the link is back the seat is the player's: nobody is dropped,
// and both play every sweep alike. A player whose NAT mapping moves (a new
// port from then on) is followed there as before.
TEST(MeshOutage, ASnifferNeverTakesTheSeatOfAPlayerCutOffAWhile) {
  constexpr std::uint32_t kDelay = 3, kSweeps = 900, kCutAt = 300;
  constexpr std::int64_t kMs = 1'000'000;
  for (bool rebinding : {false, true}) {
    Mesh mesh(2, kDelay);
    np::Session& host = *mesh.peers[0];
    np::Session& joiner = *mesh.peers[1];
    const net::Address host_at = address_of(host);
    std::atomic<bool> cut{false}, cut_came{false}, played{false};
    std::atomic<std::uint16_t> joiner_port{0};  // its socket is bound at its first send
    joiner.drop_send = [&](const np::Datagram&, const net::Address&) { return cut.load(); };
    host.drop_send = [&](const np::Datagram&, const net::Address& to) { return cut && port_of(to) == joiner_port; };
    const auto cut_once = [&](std::size_t i, np::Session& s) {
      if (i != 1 || s.current_sweep != kCutAt) return;
      if (rebinding) {
        s.session_socket = net::Socket::udp();
        ASSERT_TRUE(s.session_socket.bind(loopback(0)));
        s.session_socket.set_nonblocking();
        return;
      }
      joiner_port = port_of(address_of(s));
      cut = true;
      cut_came = true;
    };
    RawPeer sniffer;
    int challenges = 0, inputs = 0;
    std::thread sniffing([&] {
      const auto now = [] { return platform::time::monotonic_ns(); };
      for (const std::int64_t until = now() + 60'000 * kMs; !cut_came && !played && now() < until;)
        platform::time::sleep_ms(1);
      if (!cut_came) return;
      const std::int64_t began = now();
      platform::time::sleep_ms(1100);  // the player's address has fallen silent
      while (challenges == 0 && now() - began < 1400 * kMs) {
        sniffer.send(message(np::MessageType::Ping, 1, nonce_of(1)), host_at);
        platform::time::sleep_ms(20);
        for (const np::Datagram& d : sniffer.drain()) {
          if (d.type != np::MessageType::Ping || d.tag == 0) continue;
          ++challenges;
          np::Datagram back = message(np::MessageType::Pong, 1, nonce_of(1));
          back.tag = d.tag;
          sniffer.send(back, host_at);
        }
      }
      platform::time::sleep_ms(50);
      for (int k = 0; k < 3; ++k) sniffer.send(message(np::MessageType::Leave, 1, nonce_of(1)), host_at);
      for (const std::int64_t until = began + 120'000 * kMs; !played && now() < until;) {
        if (now() - began > 1600 * kMs) cut = false;
        sniffer.send(message(np::MessageType::Ping, 1, nonce_of(1)), host_at);
        platform::time::sleep_ms(20);
        for (const np::Datagram& d : sniffer.drain()) inputs += d.type == np::MessageType::Input ? 1 : 0;
      }
      cut = false;
    });
    testing::internal::CaptureStderr();
    const auto players = play(mesh, kSweeps, 0, {}, cut_once);
    played = true;
    sniffing.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(challenges, rebinding ? 0 : 1) << rebinding;
    if (!rebinding) {
      EXPECT_GT(inputs, 0);  // the seat did go there meanwhile
    }
    for (int i = 0; i < 2; ++i) ASSERT_EQ(players[i].log.size(), kSweeps) << rebinding << " " << i;
    for (std::uint32_t s = 0; s < kSweeps; ++s)
      ASSERT_EQ(players[1].log[s], players[0].log[s]) << rebinding << " sweep " << s;
    EXPECT_EQ(host.gone_from_sweep[1], -1) << rebinding;
    EXPECT_FALSE(joiner.host_gone) << rebinding;
    EXPECT_TRUE(net::same_endpoint(host.peers[1].address, address_of(joiner))) << rebinding;
    for (const auto& peer : mesh.peers) EXPECT_FALSE(peer->desync_reported) << rebinding;
    EXPECT_EQ(err.find("left the game"), std::string::npos) << err;
  }
}

TEST(MeshChat, AJoinersLineReachesTheHostAndTheOtherJoinerOnce) {
  zvk::chat::testing::reset();
  Mesh mesh(3, 2);
  mesh.peers[1]->player_names[1] = "Bo";
  ASSERT_TRUE(np::queue_chat(*mesh.peers[1], "hello there"));
  // The host learns the other joiner's address from its first datagram, so
  // the relay may wait for a resend: play on until it has had time for one.
  std::vector<Player> players;
  const std::int64_t until = platform::time::monotonic_ns() + 2'000'000'000;
  for (std::uint32_t sweeps = 400; platform::time::monotonic_ns() < until; sweeps += 400)
    players = play(mesh, sweeps, 0, std::move(players));
  // All three peers share this process's chat history: one line per receiver.
  int received = 0;
  for (const auto& line : zvk::chat::testing::history()) {
    EXPECT_EQ(line.text, "hello there");
    EXPECT_EQ(line.sender, 1);
    ++received;
  }
  EXPECT_EQ(received, 2);
  zvk::chat::testing::reset();
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(FakeDesync, IsReportedOnceForTheFirstHashedSweepFromItsValue) {
  const std::string notice =
      "The games are out of step (desync): from here on, what each of you\n"
      "sees can differ. Quit and start a new online session to play on together.";
  const std::uint32_t notices_before = np::stand_ins::times_shown(notice);
  Mesh mesh(2, 2);
  std::vector<Player> players(2);
  {
    // Read at the first sweep; only the host's game sees it.
    kit::EnvOverride fake("KORVANE_FAKE_DESYNC", "600");
    connect_game(*mesh.peers[0], players[0]);
    sweep_once(*mesh.peers[0], players[0]);
  }
  testing::internal::CaptureStderr();
  players = play(mesh, 800, 20, std::move(players));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(err, "the games differ"), 2u) << err;
  EXPECT_EQ(count_of(err, "[NET] the games differ at controller read sweep 600, here and player 2's"), 1u);
  EXPECT_EQ(count_of(err, "[NET] the games differ at controller read sweep 600, here and player 1's"), 1u);
  // Two different game places (600, 720) are not yet far apart.
  EXPECT_EQ(count_of(err, "somewhere else entirely"), 0u);
  EXPECT_EQ(np::stand_ins::times_shown(notice), notices_before + 2);
  // The falsified hash changes nothing of what the players get.
  EXPECT_TRUE(players[0].log == players[1].log);
}
}  // namespace
