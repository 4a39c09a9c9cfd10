// The lockstep's cost per read sweep: once with every input already in (the
// common case of a healthy session), and once from local input to all inputs
// back over loopback with peers on threads of their own, input delay 1.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "zvk/netplay/lockstep.h"
#include "zvk/netplay/pump.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"

namespace np = zvk::netplay;
namespace net = platform::net;

namespace {
constexpr np::InputEntry kPad{1, 0x8000, 0.5f, -0.25f, 1, 0.1f, 0.0f};

std::string port_text(const np::Session& s) {
  const std::string t = net::text(*s.session_socket.local_address());
  return t.substr(t.rfind(':') + 1);
}

void in_play(np::Session& s, std::uint32_t index, int players) {
  s.build_hash = 7;
  s.local_index = index;
  s.session_players = players;
  s.session_input_delay = 1;
  s.session_active = true;
  if (index != 0) s.local_nonce = 0x100 + index;
}

// Arg: none. The joiner's inputs are stored before each sweep, untimed; its
// socket is emptied now and then so the host's sends keep going out.
void BM_SweepWithInputsIn(benchmark::State& state) {
  np::Session host;
  in_play(host, 0, 2);
  np::open_socket(host, "host", {}, "0");
  net::Socket joiner = net::Socket::udp();
  joiner.bind(*net::ipv4("127.0.0.1", 0));
  joiner.set_nonblocking();
  np::Peer& p = host.peers[1];
  p.in_use = 1;
  p.nonce = 0x101;
  p.address = *joiner.local_address();
  p.input_seen = 1;
  np::Datagram d;
  d.type = np::MessageType::Input;
  d.sender = 1;
  d.hash_sweep = np::kNoHashSweep;
  d.count = 16;
  for (std::uint32_t e = 0; e < 16; ++e) np::write_input_entry(d, e, kPad);
  double timed = 0;
  np::InputEntry out[4];
  for (auto _ : state) {
    d.param = host.current_sweep;
    np::on_input(host, 1, d);
    const auto start = std::chrono::steady_clock::now();
    np::sync_read_sweep(host, kPad, out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out);
    timed += seconds;
    state.SetIterationTime(seconds);
    if (host.current_sweep % 64 == 0) {
      std::array<std::byte, 1024> b;
      net::Address from;
      while (joiner.receive_from(b, from) >= 0) {
      }
    }
  }
  state.counters["us_per_sweep"] = timed * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SweepWithInputsIn)->UseManualTime();

// Arg: the players. Every peer stops at one sweep the host names at the end,
// so none is left waiting for another.
void BM_LoopbackSweep(benchmark::State& state) {
  const int players = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<np::Session>> peers;
  for (int i = 0; i < players; ++i) peers.push_back(std::make_unique<np::Session>());
  in_play(*peers[0], 0, players);
  np::open_socket(*peers[0], "host", {}, "0");
  for (int i = 1; i < players; ++i) {
    in_play(*peers[i], static_cast<std::uint32_t>(i), players);
    np::open_socket(*peers[i], "join", "127.0.0.1", port_text(*peers[0]));
    np::Peer& p = peers[0]->peers[i];
    p.in_use = 1;
    p.nonce = 0x100 + static_cast<std::uint64_t>(i);
    p.address = *net::ipv4("127.0.0.1", 9);  // moved by the joiner's first datagram
  }
  std::atomic<std::uint32_t> stop_at{0xFFFFFFFF};
  std::vector<std::thread> joiners;
  for (int i = 1; i < players; ++i)
    joiners.emplace_back([&, i] {
      np::InputEntry out[4];
      np::Session& s = *peers[i];
      while (s.current_sweep < stop_at.load()) np::sync_read_sweep(s, kPad, out);
    });
  np::Session& host = *peers[0];
  np::InputEntry out[4];
  double timed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    np::sync_read_sweep(host, kPad, out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timed += seconds;
    state.SetIterationTime(seconds);
  }
  stop_at = host.current_sweep + 16;
  while (host.current_sweep < stop_at.load()) np::sync_read_sweep(host, kPad, out);
  for (auto& t : joiners) t.join();
  state.counters["us_per_sweep"] = timed * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoopbackSweep)->Arg(2)->Arg(4)->UseManualTime();
}  // namespace
