// The TMEM hash of a 32 x 32 tile against memcpy of the bytes it feeds, and
// a cache lookup among 2,000 live slots.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <vector>

#include "counting_rhi.h"
#include "render/texture_cache.h"
#include "render/tmem_hash.h"

namespace {

std::array<std::uint8_t, 4096> tmemPattern() {
  std::array<std::uint8_t, 4096> t{};
  for (std::size_t i = 0; i < t.size(); i++) t[i] = static_cast<std::uint8_t>(i * 31 + (i >> 7));
  return t;
}

struct Tile {
  render::TileDescriptor tile;
  std::uint32_t tlut;
  std::uint32_t bytes;  // texel bytes plus the palette bytes the texels name
};

Tile tileOf(bool ci4) {
  Tile t{};
  t.tile.siz = ci4 ? 0 : 2;
  t.tile.fmt = ci4 ? 2 : 0;
  t.tile.line = ci4 ? 2 : 8;  // 16 or 64 bytes a row: contiguous
  t.tlut = ci4 ? 0x8000 : 0;
  t.bytes = ci4 ? 32 * 16 + 128 : 32 * 64;
  return t;
}

void BM_TMEMHashV5(benchmark::State& state) {
  const auto tmem = tmemPattern();
  const Tile t = tileOf(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(render::computeTMEMHash(tmem.data(), t.tile, 32, 32, t.tlut, 5));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * t.bytes);
}
BENCHMARK(BM_TMEMHashV5)->Arg(0)->Arg(1)->ArgNames({"ci4"});

void BM_MemcpySameBytes(benchmark::State& state) {
  const auto tmem = tmemPattern();
  const Tile t = tileOf(state.range(0) != 0);
  std::array<std::uint8_t, 4096> out{};
  for (auto _ : state) {
    std::memcpy(out.data(), tmem.data(), t.bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * t.bytes);
}
BENCHMARK(BM_MemcpySameBytes)->Arg(0)->Arg(1)->ArgNames({"ci4"});

void BM_LookupAmong2000Slots(benchmark::State& state) {
  counting_rhi::Device device;
  render::CommandWorker direct{&device, render::kTextureDirectWorker, render::kDirectCommandList};
  render::CommandWorker copy{&device, render::kTextureCopyWorker, render::kCopyCommandList};
  counting_rhi::DecodePass pass;
  render::TextureCache cache(&direct, &copy, 1, {&pass.pipeline, &pass.layout});
  constexpr std::uint64_t kSlots = 2000;
  for (std::uint64_t h = 1; h <= kSlots; h++) cache.queueTextureUpload(h * 0x9E3779B97F4A7C15ull, 0, nullptr, 0, 32, 32, 0, {}, false);
  cache.waitForUploadQueue();
  std::uint64_t i = 0;
  std::uint32_t slot = 0;
  float scale[2], dims[3];
  bool replaced = false, mips = false, half = false;
  for (auto _ : state) {
    const std::uint64_t hash = (i++ % kSlots + 1) * 0x9E3779B97F4A7C15ull;
    benchmark::DoNotOptimize(cache.lookupTextureInfo(hash, 1, slot, scale, dims, replaced, mips, half));
  }
}
BENCHMARK(BM_LookupAmong2000Slots);

}  // namespace
