// The Add to Steam pictures: made once per click, but the launcher waits for
// them, and the darkening pass is the one loop over a whole canvas.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/time.h"
#include "zvk/steam.h"

namespace {
using zvk::steam::Image;

Image noise(std::int32_t w, std::int32_t h) {
  Image im{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3)};
  std::mt19937 rng(11);
  for (auto& p : im.pixels) p = static_cast<std::uint8_t>(rng());
  return im;
}

// Sources of the sizes the artwork server hands out: a tall cover and a
// wide hero picture.
void BM_MakeArtwork(benchmark::State& state) {
  const Image cover = noise(600, 900), hero = noise(1920, 620);
  const std::int64_t t0 = platform::time::monotonic_ns();
  for (auto _ : state) benchmark::DoNotOptimize(zvk::steam::make_artwork_from(7, cover, hero));
  state.counters["ms_per_call"] = double(platform::time::monotonic_ns() - t0) / 1e6 / double(state.iterations());
}
BENCHMARK(BM_MakeArtwork)->Unit(benchmark::kMillisecond);

constexpr std::size_t kHeroCanvas = 1920 * 620 * 3;

void BM_Darken(benchmark::State& state) {
  std::vector<std::uint8_t> bytes = noise(1920, 620).pixels;
  for (auto _ : state) {
    zvk::steam::darken(bytes.data(), bytes.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHeroCanvas));
}
BENCHMARK(BM_Darken);

void BM_MemcpyHeroCanvas(benchmark::State& state) {
  std::vector<std::uint8_t> from = noise(1920, 620).pixels, to(kHeroCanvas);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kHeroCanvas);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHeroCanvas));
}
BENCHMARK(BM_MemcpyHeroCanvas);
}  // namespace
