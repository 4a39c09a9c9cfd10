// Transforms and lights 10,000 vertices through the RSP's vertex path and
// reports the time per vertex.
#include <benchmark/benchmark.h>

#include <cmath>

#include "kit/game_memory.h"
#include "render/emulator_state.h"

namespace {

// Callers pass physical addresses. The OR with 0x80000000 moves them into the N64's cached KSEG0
// range.
void store32(kit::GameMemory& m, std::uint32_t a, std::uint32_t v) { m.set_u32(0x80000000u | a, v); }
void store16(kit::GameMemory& m, std::uint32_t a, std::uint16_t v) { m.set_u16(0x80000000u | a, v); }

// Writes the 16 integer halves first and the fraction halves 32 bytes later, two elements to a
// word. Diagonal elements are the multiples of 5: at i = 4, element 5 gives the word 0x00000001 at
// offset 8.
void identityAt(kit::GameMemory& m, std::uint32_t a) {
  for (int i = 0; i < 16; i += 2) {
    const std::uint32_t hi = (i % 5 == 0) ? 1u : 0u, lo = ((i + 1) % 5 == 0) ? 1u : 0u;
    store32(m, a + 2 * i, (hi << 16) | lo);
    store32(m, a + 32 + 2 * i, 0);
  }
}

void TransformAndLight10000(benchmark::State& bench) {
  kit::GameMemory memory;
  std::uint32_t mi = 0;
  render::EmulatorState state(memory.rdram(), &mi, nullptr, 8u << 20);
  render::RSPMicrocodeSettings s;
  // These masks give the load flags below their meaning: 0x6 is projection and load, 0x2 a plain
  // modelview load.
  s.cullBothMask = 0x600;
  s.cullFrontMask = 0x200;
  s.matrixProjectionMask = 0x4;
  s.matrixLoadMask = 0x2;
  s.matrixPushMask = 0x1;
  state.rsp->configureForMicrocode(s);
  identityAt(memory, 0x1000);
  for (int i = 0; i < 8; ++i) store16(memory, 0x1100 + 2 * i, std::uint16_t(i < 3 ? 640 : (i < 7 && i > 3 ? 640 : 0)));
  for (std::uint32_t i = 0; i < 32; ++i) {
    const std::uint32_t a = 0x10000 + 16 * i;
    store16(memory, a, std::uint16_t(i * 10));
    store16(memory, a + 2, std::uint16_t(i * 7));
    store16(memory, a + 4, std::uint16_t(i));
    store32(memory, a + 8, (i << 16) | i);
    // With lighting on, the first three bytes are the normal, here along +x like the light
    // direction at 0x3008.
    store32(memory, a + 12, 0x7F00007Fu);
  }
  store32(memory, 0x3000, 0xFFFFFF00u);
  store32(memory, 0x3004, 0xFFFFFF00u);
  store32(memory, 0x3008, 0x7F000000u);
  constexpr int kVertices = 10000;
  for (auto _ : bench) {
    // Empties the arrays on each iteration, so that they do not grow with the iteration count.
    state.workload().reset();
    render::RSP& rsp = *state.rsp;
    rsp.resetForTask();
    rsp.loadFixedMatrix(0x1000, 0x6);
    rsp.loadFixedMatrix(0x1000, 0x2);
    rsp.loadViewport(0x1100);
    rsp.modifyGeometryMode(~0u, render::RSP::kLighting | render::RSP::kFog);
    rsp.setLight(0, 0x3000);
    rsp.setLight(1, 0x3000);
    rsp.setLightCount(1);
    for (int done = 0; done < kVertices; done += 32) {
      rsp.loadVertices(0x10000, 32, 0);
      // A matrix change per batch, as skinned models do.
      rsp.loadFixedMatrix(0x1000, 0x2);
    }
    // Keeps the compiler from discarding the results as unused.
    benchmark::DoNotOptimize(state.workload().screenPositions.data());
  }
  bench.SetItemsProcessed(bench.iterations() * kVertices);
  // kIsRate divides the vertex total by the elapsed time and kInvert flips that into time per
  // vertex.
  bench.counters["ns_per_vertex"] =
      benchmark::Counter(double(bench.iterations()) * kVertices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(TransformAndLight10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
