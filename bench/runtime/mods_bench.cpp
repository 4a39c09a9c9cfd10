// The mod system's hot paths: a hook point with its callbacks, the mod
// heap under a mixed load, and a whole-ROM patch with its checksums.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "kit/bps_patch_writer.h"
#include "runtime/bps_patch.h"
#include "runtime/guest_heap.h"
#include "runtime/mod_hooks.h"

namespace {

void callback(std::uint8_t*, runtime::CpuContext* ctx) { benchmark::DoNotOptimize(ctx->r4); }

void BM_RunHook(benchmark::State& state) {
  runtime::mods::clear_hook_slots();
  runtime::mods::resize_hook_slots(1);
  for (std::int64_t i = 0; i < state.range(0); ++i) runtime::mods::add_hook(0, 0, callback);
  runtime::CpuContext ctx{};
  for (auto _ : state) {
    run_hook(nullptr, &ctx, 0);
    benchmark::ClobberMemory();
  }
  runtime::mods::clear_hook_slots();
}
BENCHMARK(BM_RunHook)->Arg(0)->Arg(1)->Arg(4);

// One free and one allocation per iteration over 256 live blocks of mixed
// sizes, so the bins and merges see a steady churn.
void BM_HeapAllocFreePair(benchmark::State& state) {
  constexpr std::uint32_t kRegion = 16u << 20;
  std::vector<std::uint8_t> storage(kRegion + 16);
  auto* region = reinterpret_cast<std::uint8_t*>((reinterpret_cast<std::uintptr_t>(storage.data()) + 15) & ~std::uintptr_t(15));
  runtime::GuestHeap* heap = runtime::guest_heap_init(region, kRegion);
  std::mt19937 rng(1);
  std::vector<std::uint32_t> sizes(4096);
  for (std::uint32_t& s : sizes) s = 8 + rng() % 2000;
  std::vector<void*> live(256);
  std::size_t next = 0;
  for (void*& p : live) p = runtime::guest_heap_alloc(heap, sizes[next++ % sizes.size()]);
  std::size_t slot = 0;
  for (auto _ : state) {
    runtime::guest_heap_free(heap, live[slot]);
    live[slot] = runtime::guest_heap_alloc(heap, sizes[next++ % sizes.size()]);
    benchmark::DoNotOptimize(live[slot]);
    slot = (slot * 7 + 1) % live.size();
  }
}
BENCHMARK(BM_HeapAllocFreePair);

// A 64 MiB image changed in a few thousand places: mostly reads of the
// source in place, with literals, copies and runs between them.
void BM_Patch64MiB(benchmark::State& state) {
  constexpr std::size_t kSize = 64u << 20;
  std::mt19937_64 rng(2);
  std::vector<std::uint8_t> source(kSize);
  for (std::size_t i = 0; i < kSize; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&source[i], &v, 8);
  }
  std::vector<std::uint8_t> target = source;
  kit::BpsPatchWriter w;
  w.header(kSize, kSize);
  std::int64_t source_offset = 0, target_offset = 0;  // both offsets move on with each copy
  for (std::size_t pos = 0; pos < kSize;) {
    std::size_t keep = std::min<std::size_t>(kSize - pos, 16384 + rng() % 16384);
    w.action(0, keep);
    pos += keep;
    if (pos + 64 > kSize) continue;
    std::uint8_t literal[16];
    for (std::uint8_t& b : literal) b = static_cast<std::uint8_t>(rng());
    std::memcpy(&target[pos], literal, 16);
    w.action(1, 16);
    w.b.insert(w.b.end(), literal, literal + 16);
    pos += 16;
    // 32 bytes from elsewhere in the source, then 16 repeats of the last byte.
    std::size_t from = rng() % (kSize - 32);
    std::memcpy(&target[pos], &source[from], 32);
    w.action(2, 32);
    w.offset(static_cast<std::int64_t>(from) - source_offset);
    source_offset = static_cast<std::int64_t>(from + 32);
    pos += 32;
    std::memset(&target[pos], target[pos - 1], 16);
    w.action(3, 16);
    w.offset(static_cast<std::int64_t>(pos - 1) - target_offset);
    target_offset = static_cast<std::int64_t>(pos - 1 + 16);
    pos += 16;
  }
  std::vector<std::uint8_t> patch = w.finish(source, target);
  std::vector<std::uint8_t> output;
  if (runtime::mods::apply_bps_patch(source, patch, output) != 0 || output != target) {
    state.SkipWithError("the patch does not give the target");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(runtime::mods::apply_bps_patch(source, patch, output));
    benchmark::DoNotOptimize(output.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kSize));
}
BENCHMARK(BM_Patch64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
