// The screen update of a VI whose registers and displayed image did not
// change: one copy and one XXH3 of the 320x240 16-bit image (153,600
// bytes), with no request committed. Runs without a device.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "render/emulator_state.h"
#include "render/present_ring.h"

namespace {

constexpr std::uint32_t kFramebuffer = 0x300000;
constexpr std::uint64_t kRAM = 8u << 20;

render::VIRegisters imageVI() {
  render::VIRegisters vi;
  vi.status = 2;
  vi.width = 320;
  vi.origin = kFramebuffer + 640;
  vi.hStart = (0x6Cu << 16) | 0x2ECu;
  vi.vStart = (35u << 16) | 511u;
  vi.xScale = 0x200;
  vi.yScale = 0x400;
  return vi;
}

void BM_ScreenUpdateWithoutChanges(benchmark::State& state) {
  std::vector<std::uint8_t> rdram(kRAM);
  for (std::size_t i = 0; i < rdram.size(); ++i) rdram[i] = std::uint8_t(i * 7);
  std::uint32_t mi = 0;
  render::EmulatorState emulator(rdram.data(), &mi, nullptr, kRAM);
  render::PresentRing ring;
  render::EmulatorContext context;
  context.presentStage = &ring;
  emulator.setup(context);
  const render::VIRegisters vi = imageVI();
  emulator.updateScreen(vi, false);  // the first image is a change
  ring.readCursor = ring.writeCursor.load();
  ring.advanceReleasedCursor();
  for (auto _ : state) emulator.updateScreen(vi, false);
  if (emulator.presentCounter != 1) state.SkipWithError("an unchanged VI committed a request");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 320 * 240 * 2);
}
BENCHMARK(BM_ScreenUpdateWithoutChanges)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
