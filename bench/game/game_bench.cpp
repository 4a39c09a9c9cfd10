// The memory hash netplay compares every check (goal: under 2 ms for the
// 8 MiB) and the graphics thread's walk of a full display-list buffer to its
// last full sync (goal: under 100 us).
#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <cstring>
#include <vector>

#include "kit/game_memory.h"
#include "zvk/game/hooks.h"

namespace {
void BM_HashGameMemory(benchmark::State& state) {
  kit::GameMemory memory;
  for (std::uint32_t a = 0x80000400u; a < 0x80800000u; a += 4096) memory.set_u32(a, a);
  for (auto _ : state) benchmark::DoNotOptimize(zvk::sync_test::memory_hash_for_tests(memory.rdram()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (8 << 20));
}
BENCHMARK(BM_HashGameMemory)->Unit(benchmark::kMillisecond);

// What a general fast hash takes over the same bytes in one call. The sync
// test's files and netplay's desync check carry the memory hash above, so
// this is a yardstick only.
void BM_Xxh3GameMemory(benchmark::State& state) {
  kit::GameMemory memory;
  for (std::uint32_t a = 0x80000400u; a < 0x80800000u; a += 4096) memory.set_u32(a, a);
  const std::uint8_t* ram = runtime::host_address(memory.rdram(), 0x80000000u);
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(ram, 8u << 20));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (8 << 20));
}
BENCHMARK(BM_Xxh3GameMemory)->Unit(benchmark::kMillisecond);

// The floor of any pass over the 8 MiB: copying them once.
void BM_Memcpy8MiB(benchmark::State& state) {
  kit::GameMemory memory;
  // The same pages touched as the hash's, so neither reads the zero page.
  for (std::uint32_t a = 0x80000400u; a < 0x80800000u; a += 4096) memory.set_u32(a, a);
  std::vector<std::uint8_t> out(8 << 20);
  for (auto _ : state) {
    std::memcpy(out.data(), memory.rdram(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (8 << 20));
}
BENCHMARK(BM_Memcpy8MiB)->Unit(benchmark::kMillisecond);

void BM_SpliceWalk(benchmark::State& state) {
  kit::GameMemory memory;
  constexpr std::uint32_t kBuffer = 0x806D2000u, kEnd = 0x806E9000u;
  // A whole buffer of pipe syncs ending in a full sync, with a 2D block at
  // its start that each pass cuts (untimed) and the walk splices back.
  constexpr std::uint32_t kBlock[] = {0xED000000u, 0x00500400u, 0xE4400400u, 0x00100100u, 0xE1000000u, 0,
                                      0xF1000000u, 0x04000400u, 0xFF000000u, 0x80400000u};
  memory.set_u32(0x801407B8u, 25);
  memory.set_u32(0x8014B510u, 320);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::uint32_t p = kBuffer; p < kEnd - 16; p += 8) memory.set_u32(p, 0xE7000000u), memory.set_u32(p + 4, 0);
    for (std::uint32_t i = 0; i < 10; ++i) memory.set_u32(kBuffer + 4 * i, kBlock[i]);
    memory.set_u32(kEnd - 0x100, 0xE9000000u);
    memory.set_u32(kEnd - 0xF8, 0xDF000000u);
    memory.set_u32(0x8010A574u, kBuffer + 40);
    zvk::dl_patch::reset_for_tests();
    zvk::dl_patch::on_frame(memory.rdram());
    state.ResumeTiming();
    zvk::dl_patch::append_to_frame(memory.rdram(), kBuffer);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SpliceWalk)->Unit(benchmark::kMicrosecond);
}  // namespace
