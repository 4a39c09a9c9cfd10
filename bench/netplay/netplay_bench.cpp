// A host in play: joiner 1 sends Input datagrams of 16 entries, the pump
// receives each, stores its entries and, with three players, relays it to
// joiner 2. Only the pump is timed; the sends and the relay's drain are not.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/net.h"
#include "zvk/netplay/datagram.h"
#include "zvk/netplay/pump.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"

namespace np = zvk::netplay;
namespace net = platform::net;

namespace {
constexpr int kBatch = 64;  // well inside a loopback socket's receive buffer
constexpr std::uint64_t kNonce = 0x1234567;

struct Loopback {
  net::Socket socket = net::Socket::udp();
  net::Address address;
  Loopback() {
    socket.bind(*net::ipv4("127.0.0.1", 0));
    socket.set_nonblocking();
    address = *socket.local_address();
  }
  void drain() {
    std::array<std::byte, 1024> b;
    net::Address from;
    while (socket.receive_from(b, from) >= 0) {
    }
  }
};

struct Rig {
  np::Session host;
  Loopback joiner, relay_target;
  net::Address to;
  std::vector<np::Wire> wires;
  explicit Rig(int players = 3) {
    host.build_hash = 7;
    np::open_socket(host, "host", {}, "0");
    const std::string t = net::text(*host.session_socket.local_address());
    to = *net::ipv4("127.0.0.1", static_cast<std::uint16_t>(std::stoi(t.substr(t.rfind(':') + 1))));
    host.session_active = true;
    host.session_players = players;
    Loopback* seated[] = {&joiner, &relay_target};
    for (int i = 0; i < 2; ++i) {
      np::Peer& p = host.peers[i + 1];
      p.in_use = 1;
      p.nonce = kNonce + i;
      p.address = seated[i]->address;
    }
    for (std::uint32_t k = 0; k < kBatch; ++k) {
      np::Datagram d;
      d.type = np::MessageType::Input;
      d.build_hash = 7;
      d.sender = 1;
      d.nonce = kNonce;
      d.hash_sweep = np::kNoHashSweep;
      const np::InputWindow w = np::input_window(k * 3, 3);
      d.param = w.first;
      d.count = w.count;
      for (std::uint32_t e = 0; e < w.count; ++e) np::write_input_entry(d, e, {1, 0x8000, 0.5f, -0.25f, 1, 0.1f, 0.0f});
      wires.push_back(np::encode(d));
    }
  }
  void send_batch() {
    for (const auto& w : wires) joiner.socket.send_to(std::as_bytes(std::span(w)), to);
  }
};

// Arg: the players in the session; with 3 every input is also relayed.
void BM_PumpInputs(benchmark::State& state) {
  Rig rig(static_cast<int>(state.range(0)));
  double timed = 0;
  for (auto _ : state) {
    rig.send_batch();
    const auto start = std::chrono::steady_clock::now();
    np::pump(rig.host);
    const auto end = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(end - start).count();
    timed += seconds;
    state.SetIterationTime(seconds);
    rig.relay_target.drain();
    for (auto& t : rig.host.remote_inputs) t.clear();  // as the lockstep prunes played sweeps
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["us_per_datagram"] = timed * 1e6 / static_cast<double>(state.iterations() * kBatch);
}
BENCHMARK(BM_PumpInputs)->Arg(3)->Arg(2)->UseManualTime();

// The least the pump can do: the same datagrams received and thrown away.
void BM_ReceiveOnly(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.send_batch();
    const auto start = std::chrono::steady_clock::now();
    std::array<std::byte, np::kDatagramBytes + 1> b;
    net::Address from;
    int got = 0;
    while (got < kBatch && rig.host.session_socket.receive_from(b, from) >= 0) ++got;
    benchmark::DoNotOptimize(got);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ReceiveOnly)->UseManualTime();
}  // namespace
