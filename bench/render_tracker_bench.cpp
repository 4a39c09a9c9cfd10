// The S2DEX backgrounds and framebuffer texture loads on the renderer's own
// emulator state: a scaled 320 x 240 background drawn in strips, and one
// texture load from a framebuffer the renderer drew (the tile-copy lookup
// and its TMEM records included).
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <cstring>
#include <vector>

#include "render/display_list_interpreter.h"
#include "render/emulator_state_host.h"
#include "render/gbi_database.h"

namespace {

using namespace render;

// Both benchmarks start from a Bench, which fills the emulated memory, registers the microcode and
// ties interpreter, state and host together. One then runs a whole display list through the
// interpreter; the other calls the RDP directly, drawing a framebuffer first and loading from it
// in the loop. What a pass leaves in the workload is cleared with the clock paused, so it neither
// piles up nor counts. The addresses lie far enough apart for 320 x 240 pixels of 16 bits, 0x25800
// bytes.
constexpr std::uint32_t kRdram = 8u << 20;
constexpr std::uint32_t kFramebuffer = 0x100000, kImage = 0x200000, kRecord = 0x300000, kList = 0x310000;

// Members are built in declaration order: state takes the addresses of memory and mi, and host
// takes state and interpreter. Keep that order, and do not resize memory afterwards.
struct Bench {
  Bench() : memory(kRdram), state(memory.data(), &mi, nullptr, kRdram), host(state, &interpreter) {
    interpreter.setEmulatorState(&host);
    state.rdp->setupCommandTable(interpreter.gbiRegistry().getRDPCommandTable());
    // Stand-in S2DEX2 segments.
    for (std::uint32_t i = 0; i < 96; i += 4) word(0x10000 + i, 0x2D5EED00u * (i + 7));
    // The hashes need the finished segment bytes, and both entries are registered before
    // setupMicrocode is given the same two addresses.
    GBIDatabase::registerEntry(GBISegment::Text, 64, XXH3_64bits(memory.data() + 0x10000, 64), {"S2DEX2.fifo 2.08"});
    GBIDatabase::registerEntry(GBISegment::Data, 32, XXH3_64bits(memory.data() + 0x10040, 32), {"S2DEX2.fifo 2.08"});
    state.rsp->resetForTask();
    interpreter.setupMicrocode(0x10000, 0x10040, true);
    for (std::uint32_t i = 0; i < 320 * 240 * 2; i += 4) word(kImage + i, i * 0x9E3779B9u);
  }
  // The entries are held by GBIDatabase, not by this object, so they are cleared before another
  // Bench registers its own.
  ~Bench() { GBIDatabase::resetEntries(); }
  void word(std::uint32_t at, std::uint32_t v) { std::memcpy(memory.data() + at, &v, 4); }

  std::vector<std::uint8_t> memory;
  std::uint32_t mi = 0;
  DisplayListInterpreter interpreter;
  EmulatorState state;
  EmulatorStateHost host;
};

void Background1Cycle320x240(benchmark::State& st) {
  Bench b;
  // 320 x 240 16-bit image, a 320 x 240 frame, scale 1.
  const std::uint32_t record[] = {0x00000500, 0x00000500, 0x000003C0, 0x000003C0, kImage,
                                  0x00000002, 0,          0x04000400, 0};
  // Sizes are in quarter pixels: 0x500 is 320 * 4 and 0x3C0 is 240 * 4.
  for (std::uint32_t i = 0; i < 9; ++i) b.word(kRecord + 4 * i, record[i]);
  const std::uint32_t list[] = {0xED000000, 0x005003C0, 0x09000000, kRecord, 0xDF000000, 0};
  for (std::uint32_t i = 0; i < 6; ++i) b.word(kList + 4 * i, list[i]);
  auto* first = reinterpret_cast<DisplayListCommand*>(b.memory.data() + kList);
  for (auto _ : st) {
    b.interpreter.runDisplayList(kList, first);
    st.PauseTiming();
    b.state.workload().reset();
    st.ResumeTiming();
  }
}
BENCHMARK(Background1Cycle320x240)->Unit(benchmark::kMicrosecond);

void LoadFromTrackedFramebuffer(benchmark::State& st) {
  Bench b;
  RDP& rdp = *b.state.rdp;
  rdp.setColorImage(0, 2, 320, kFramebuffer);
  rdp.setOtherMode(0x300000, 0);
  rdp.fillRect(0, 0, 319 << 2, 239 << 2);
  b.state.submitDrawCall();
  // The fill is submitted and flushed before the texture image is pointed at the same address, so
  // the loads read from a framebuffer already drawn.
  b.state.flushFramebufferPair(0);
  rdp.setTextureImage(0, 2, 320, kFramebuffer);
  rdp.setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
  constexpr int kBatch = 256;
  for (auto _ : st) {
    // The window is 32 texels wide and slides through eight positions, from 0 to 124 up to 28 to
    // 152 in quarter texels, then starts over.
    for (int i = 0; i < kBatch; ++i) rdp.loadTile(7, 0, std::uint16_t((i & 7) << 2), 31 << 2, std::uint16_t(((i & 7) + 31) << 2));
    st.PauseTiming();
    b.state.workload().loadOperations.clear();
    st.ResumeTiming();
  }
  // The inverted rate gives time per load, with 256 loads counted for each iteration.
  st.counters["per_load"] =
      benchmark::Counter(double(kBatch) * double(st.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(LoadFromTrackedFramebuffer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
