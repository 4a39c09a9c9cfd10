// findMaterials over a frame of draw calls whose attributes mostly repeat,
// and the first answer of a record never seen, both with 100 presets.
#include <benchmark/benchmark.h>

#include <vector>

#include "render/draw_call_library.h"

namespace {

// Both benchmarks draw on one fixture: record turns a number into attributes, and fill stores
// presets keyed by such records before anything is asked. The frame benchmark answers its whole
// call list once before the clock starts, so its loop asks only for records the library has
// already been given. The other benchmark asks for a new number on each pass, and its time
// includes building that record.
constexpr int kPresets = 100;
constexpr int kDrawCalls = 10000;
constexpr int kDistinct = kDrawCalls / 20;  // 95 % of the calls repeat an earlier record

render::DrawCallAttributes record(std::uint32_t n) {
  render::DrawCallAttributes a;
  a.tmemHashes[0] = 0x9E3779B97F4A7C15ull * (n + 1);
  a.combineL = n;
  a.combineH = 0xFF5FFEF8;
  a.otherModeL = 0x00504240;
  a.otherModeH = 0x00102C00;
  a.geometryMode = 0x00220405;
  return a;
}

void fill(render::DrawCallLibrary& library, render::MaterialLibrary& materials) {
  for (int i = 0; i < kPresets; i++) {
    const std::string name = "preset " + std::to_string(i);
    render::PresetDrawCall p;
    // Keys are records 0, 5, up to 495, so they all lie among the frame's 500 records and one
    // distinct record in five equals a preset's key.
    p.key = record(static_cast<std::uint32_t>(i * 5));
    p.mask.attribute = (i % 2 == 0) ? (1ull << 8) : (1ull << 7) | (1ull << 9);
    p.mask.otherModeL = 0xFFFF0000;
    p.materialPresetName = "material " + std::to_string(i % 10);
    library.storePreset(name, p);
  }
  for (int i = 0; i < 10; i++) library.storeMaterial(materials, "material " + std::to_string(i), {});
}

void BM_FindMaterialsFrame(benchmark::State& state) {
  render::DrawCallLibrary library;
  render::MaterialLibrary materials;
  fill(library, materials);
  std::vector<render::DrawCallAttributes> calls;
  // 7919 shares no factor with 500, so any 500 consecutive calls visit each record once, in the
  // order 0, 419, 338 and so on, and a repeat comes exactly 500 calls later.
  for (int i = 0; i < kDrawCalls; i++) calls.push_back(record(static_cast<std::uint32_t>((i * 7919) % kDistinct)));
  for (const auto& a : calls) library.findMaterials(a, materials);  // every record answered once
  for (auto _ : state) {
    std::size_t total = 0;
    for (const auto& a : calls) total += library.findMaterials(a, materials).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kDrawCalls);
}
BENCHMARK(BM_FindMaterialsFrame);

void BM_FindMaterialsFirstAnswer(benchmark::State& state) {
  render::DrawCallLibrary library;
  render::MaterialLibrary materials;
  fill(library, materials);
  std::uint32_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(library.findMaterials(record(n++), materials).size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindMaterialsFirstAnswer);

}  // namespace

BENCHMARK_MAIN();
