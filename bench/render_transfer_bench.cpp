// The copy of a framebuffer out of RDRAM into address order, against a
// plain memcpy of the same bytes: a 640 x 480 16-bit image.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "render/framebuffer_tracker.h"

namespace {

constexpr std::uint32_t kBytes = 640 * 480 * 2;

void SwapCopy(benchmark::State& state) {
  std::vector<std::uint8_t> rdram(std::size_t(8) << 20, 0x5A);
  std::vector<std::uint8_t> out(kBytes);
  for (auto _ : state) {
    render::swapCopyFromRDRAM(out.data(), rdram.data(), rdram.size(), 0x100000, kBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}
BENCHMARK(SwapCopy);

void Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> rdram(std::size_t(8) << 20, 0x5A);
  std::vector<std::uint8_t> out(kBytes);
  for (auto _ : state) {
    std::memcpy(out.data(), rdram.data() + 0x100000, kBytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kBytes);
}
BENCHMARK(Memcpy);

}  // namespace

BENCHMARK_MAIN();
