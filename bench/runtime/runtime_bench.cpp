// Register-call lookup and game-thread hand-over costs, each beside the
// least work the same job can take on this machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

#include "n64os/message_queue.h"
#include "n64os/threads.h"
#include "n64os/timers.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "platform/vm.h"
#include "runtime/sections.h"
#include "runtime/translated.h"

namespace {
void target(std::uint8_t*, runtime::CpuContext*) {}

// 6,400 functions spread over a section, as the translated game has.
constexpr std::uint32_t kFirstFunction = 0x80000400u, kFunctionSpacing = 0x9Cu, kFunctionCount = 6400;
std::vector<std::int32_t> function_addresses() {
  std::vector<std::int32_t> addresses;
  for (std::uint32_t i = 0; i < kFunctionCount; ++i)
    addresses.push_back(static_cast<std::int32_t>(kFirstFunction + i * kFunctionSpacing));
  return addresses;
}

void BM_GetFunction(benchmark::State& state) {
  runtime::init_function_tables();
  const std::vector<std::int32_t> addresses = function_addresses();
  for (std::int32_t a : addresses) runtime::set_function_at(static_cast<std::uint32_t>(a), target);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(get_function(addresses[i]));
    i = (i + 97) % addresses.size();
  }
}
BENCHMARK(BM_GetFunction);

// The floor of any lookup: one load from an array with a slot per
// instruction word of the same range, indexed by the same addresses.
void BM_DirectMappedLoad(benchmark::State& state) {
  const std::vector<std::int32_t> addresses = function_addresses();
  std::vector<runtime::GuestFunction*> slots((kFunctionCount * kFunctionSpacing) / 4, nullptr);
  for (std::int32_t a : addresses) slots[(static_cast<std::uint32_t>(a) - kFirstFunction) / 4] = target;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(slots[(static_cast<std::uint32_t>(addresses[i]) - kFirstFunction) / 4]);
    i = (i + 97) % addresses.size();
  }
}
BENCHMARK(BM_DirectMappedLoad);

// Two game threads pass one message back and forth through two queues.
constexpr std::uint32_t kQ1 = 0x80030000u, kQ2 = 0x80030100u, kIdleQ = 0x80030200u;
constexpr std::uint32_t kThreadA = 0x80020000u, kThreadB = 0x80020100u;
constexpr int kRoundsPerBatch = 2000;
platform::Semaphore* g_go;
platform::Semaphore* g_done;
std::int64_t g_elapsed_ns;
std::atomic<bool> g_stop{false};

void pong(std::uint8_t* rdram, runtime::CpuContext*) {
  for (;;) {
    n64os::mq_receive(rdram, kQ1, 0, 1);
    n64os::mq_send(rdram, kQ2, 0, 1);
  }
}

void ping(std::uint8_t* rdram, runtime::CpuContext*) {
  n64os::thread_create(rdram, kThreadB, 2, 0x80600040u, 0, 0x80402000u, 10);
  n64os::thread_start(rdram, kThreadB);
  for (;;) {
    g_go->acquire();
    if (g_stop.load()) break;
    std::int64_t t0 = platform::time::monotonic_ns();
    for (int i = 0; i < kRoundsPerBatch; ++i) {
      n64os::mq_send(rdram, kQ1, 0, 1);
      n64os::mq_receive(rdram, kQ2, 0, 1);
    }
    g_elapsed_ns = platform::time::monotonic_ns() - t0;
    g_done->release();
  }
  n64os::mq_receive(rdram, kIdleQ, 0, 1);
}

struct Game {
  std::uint8_t* rdram = nullptr;
  std::thread boot;
  Game() {
    rdram = static_cast<std::uint8_t*>(platform::vm::reserve(4ull << 30));
    platform::vm::protect(rdram, 512ull << 20, platform::vm::Read | platform::vm::Write);
    n64os::mq_init(rdram, kQ1, kQ1 + 0x40, 1);
    n64os::mq_init(rdram, kQ2, kQ2 + 0x40, 1);
    n64os::mq_init(rdram, kIdleQ, kIdleQ + 0x40, 4);
    runtime::set_function_at(0x80600000u, ping);
    runtime::set_function_at(0x80600040u, pong);
  }
  void start() {
    boot = std::thread([this] {
      n64os::mark_game_thread();
      n64os::thread_create(rdram, kThreadA, 1, 0x80600000u, 0, 0x80401000u, 10);
      n64os::thread_start(rdram, kThreadA);
      try {
        n64os::yield_forever(rdram);
      } catch (const n64os::thread_terminated&) {
      }
    });
  }
  ~Game() {
    n64os::release_parked_threads();
    boot.join();
    // Leaves the scheduler and host messages fresh for the next game.
    n64os::join_joiner_thread();
    platform::vm::release(rdram, 4ull << 30);
  }
};

void BM_HandOverRoundTrip(benchmark::State& state) {
  // The benchmark's own thread sleeps through each batch rather than spin:
  // spinning, it would hold one of the processors the two game threads pass
  // the turn between for the first part of every batch.
  platform::Semaphore go{0}, done{0, 0};
  g_go = &go;
  g_done = &done;
  g_stop = false;
  Game game;
  game.start();
  double total_ns = 0;
  for (auto _ : state) {
    go.release();
    done.acquire();
    state.SetIterationTime(double(g_elapsed_ns) / 1e9);
    total_ns += double(g_elapsed_ns);
  }
  state.counters["round_trip_us"] = total_ns / 1000.0 / (double(state.iterations()) * kRoundsPerBatch);
  state.SetItemsProcessed(state.iterations() * kRoundsPerBatch);
  g_stop = true;
  go.release();
}
BENCHMARK(BM_HandOverRoundTrip)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor of a hand-over: two host threads passing the turn through a pair
// of raw semaphores, in batches of the same size.
void BM_SemaphorePingPong(benchmark::State& state) {
  platform::Semaphore to_pong{0}, to_ping{0};
  std::atomic<bool> stop{false};
  std::thread pong_thread([&] {
    for (;;) {
      to_pong.acquire();
      if (stop.load(std::memory_order_relaxed)) return;
      to_ping.release();
    }
  });
  double total_ns = 0;
  for (auto _ : state) {
    std::int64_t t0 = platform::time::monotonic_ns();
    for (int i = 0; i < kRoundsPerBatch; ++i) {
      to_pong.release();
      to_ping.acquire();
    }
    std::int64_t elapsed = platform::time::monotonic_ns() - t0;
    state.SetIterationTime(double(elapsed) / 1e9);
    total_ns += double(elapsed);
  }
  state.counters["round_trip_us"] = total_ns / 1000.0 / (double(state.iterations()) * kRoundsPerBatch);
  state.SetItemsProcessed(state.iterations() * kRoundsPerBatch);
  stop = true;
  to_pong.release();
  pong_thread.join();
}
BENCHMARK(BM_SemaphorePingPong)->UseManualTime()->Unit(benchmark::kMillisecond);

// An idle game: every game thread waits, a 60 Hz timer wakes one of them.
void idle_main(std::uint8_t* rdram, runtime::CpuContext*) {
  n64os::arm_timer(rdram, 0x80070000u, 0, n64os::kCountPerRetrace, kIdleQ, 1);
  for (;;) n64os::mq_receive(rdram, kIdleQ, 0, 1);
}

void BM_IdleGameCpu(benchmark::State& state) {
  Game game;
  runtime::set_function_at(0x80600000u, idle_main);
  n64os::start_timer_thread(game.rdram);
  game.start();
  for (auto _ : state) {
    std::clock_t c0 = std::clock();
    std::int64_t t0 = platform::time::monotonic_ns();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
    double wall = double(platform::time::monotonic_ns() - t0) / 1e9;
    state.counters["idle_cpu_percent"] = 100.0 * cpu / wall;
  }
  n64os::reset_timers_for_tests();
}
BENCHMARK(BM_IdleGameCpu)->Iterations(1)->Unit(benchmark::kMillisecond);
}  // namespace
