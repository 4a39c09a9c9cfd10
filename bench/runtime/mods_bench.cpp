// The mod system's hot paths: a hook point with its callbacks, the mod
// heap under a mixed load, a whole-ROM patch with its checksums, and the
// opening of a mod with its thumbnail.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "kit/bps_patch_writer.h"
#include "kit/png_file.h"
#include "runtime/config/config.h"
#include "runtime/game_registry.h"
#include "runtime/bps_patch.h"
#include "runtime/guest_heap.h"
#include "runtime/mod_hooks.h"
#include "runtime/mods.h"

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

// A folder mod with no thumbnail (side 0), one shown as it is (240) or one
// brought down from 1024 on a side: what a thumbnail adds to each mod at
// every scan of the mods folder. The picture is a gradient with a little
// noise, which compresses about as a drawn one does.
void BM_OpenModWithThumbnail(benchmark::State& state) {
  namespace fs = std::filesystem;
  const int side = static_cast<int>(state.range(0));
  const fs::path data = fs::temp_directory_path() / ("zvk_bench_thumb_" + std::to_string(side));
  const fs::path mod = data / "mods" / "lamp";
  fs::create_directories(mod);
  fs::create_directories(data / "mod_config");
  std::ofstream(mod / "mod.json") << R"({"game_id": "zvk", "id": "lamp", "display_name": "Lamp", "version": "1.0.0",
      "authors": ["Ann"], "minimum_runtime_version": "0.1.0"})";
  if (side > 0) {
    std::mt19937 rng(3);
    std::vector<std::uint8_t> rgba(std::size_t(side) * side * 4);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        std::uint8_t* p = &rgba[(std::size_t(y) * side + x) * 4];
        p[0] = std::uint8_t(x * 255 / side + rng() % 4);
        p[1] = std::uint8_t(y * 255 / side);
        p[2] = std::uint8_t((x + y) * 127 / side);
        p[3] = 255;
      }
    const std::vector<std::uint8_t> png = kit::pngFile(rgba.data(), side, side);
    std::ofstream(mod / "thumb.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  runtime::set_data_folder(data);
  runtime::config::set_data_folder(data);
  {
    runtime::mods::ModRegistry registry;
    registry.register_game_id("zvk");
    std::string param;
    for (auto _ : state) {
      if (registry.open_one_mod(mod, param, {}, true) != runtime::mods::ModOpenError::Good) {
        state.SkipWithError("the mod does not open");
        break;
      }
      registry.close_all();
    }
  }
  runtime::set_data_folder({});
  runtime::config::set_data_folder({});
  fs::remove_all(data);
}
BENCHMARK(BM_OpenModWithThumbnail)->ArgName("side")->Arg(0)->Arg(240)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace
