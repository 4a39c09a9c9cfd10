// Frame interpolation on the workload thread: matching one workload of 500
// world matrices and 2,000 draw calls against the one before (goal: under
// 1 ms, nothing allocated after warm-up), and one blended matrix on each
// path (goal: under 250 ns).
#include <benchmark/benchmark.h>

#include "interpolation_fixture.h"
#include "kit/counting_new.h"

namespace {
using namespace interp_fixture;

constexpr std::uint32_t kWorlds = 500;
constexpr std::uint32_t kCallsPerWorld = 4;
constexpr std::uint32_t kVerticesPerWorld = 4;
constexpr std::uint32_t kProjections = 10;
constexpr std::uint32_t kMaterials = 50;

// Half the matrices pair by id, half by draw order; each has moving
// vertices, lit and texture-generating calls and a scrolling tile. Calls
// of equal state are compared pairwise, so objects share materials in
// small numbers, as in a game's scene.
void fillScene(Workload& w, float time) {
  clear(w);
  const std::uint32_t camera = addCamera(w, translated(0, 0, -10.0f - time), identityMatrix());
  const std::uint32_t hud = addCamera(w, identityMatrix(), scaled(0.01f, 0.01f, 1));
  w.lookAts.assign(2, RSPLookAt{{1, 0, 0}, {0, 1, 0}});
  for (std::uint32_t k = 0; k < kWorlds; ++k) {
    TransformGroup g = k % 2 == 0 ? group(1 + k, 0) : group(0xFFFFFFFFu);
    g.vert = 1;
    g.tc = 1;
    g.tile = 1;
    const float x = float(k) + time * 0.5f;
    addWorld(w, multiply(scaled(1, 1 + 0.01f * time, 1), translated(x, float(k % 7), 0)), g,
             {x, 0, 0, x + 1, 0, 0, x, 1, 0, x + 1, 1, 0}, {0, 0, 1, 0, 0, 1, 1, time});
  }
  for (std::uint32_t v = 0; v < w.vertexCount(); ++v) w.lookAtIndices.push_back(std::uint16_t((1 << 2) | 1));
  for (std::uint32_t v = 0; v < w.vertexCount(); ++v) w.faceIndices.push_back(v);
  std::uint32_t call = 0;
  for (std::uint32_t p = 0; p < kProjections; ++p) {
    addProjection(w, p + 1 == kProjections ? hud : camera, p + 1 == kProjections ? Projection::Orthographic
                                                                                  : Projection::Perspective);
    for (std::uint32_t k = p * kWorlds / kProjections; k < (p + 1) * kWorlds / kProjections; ++k) {
      for (std::uint32_t c = 0; c < kCallsPerWorld; ++c, ++call) {
        DrawCall& d = addCall(w, k, k, 1 + c);
        d.geometryMode = c == 0 ? (1u << 17) | (1u << 18) : 0;
        d.colorCombiner = k % kMaterials;  // a few objects share each material
        d.faceIndicesStart = k * kVerticesPerWorld;
        d.tileIndex = std::uint32_t(w.rdpTiles.size());
        d.tileCount = 1;
        RDPTile tile{};
        tile.masks = tile.maskt = 32;
        tile.uls = time * 4.0f;
        w.rdpTiles.push_back(tile);
        w.drawTiles.push_back(DrawCallTile{});
      }
    }
  }
}

void BM_MatchWorkload(benchmark::State& state) {
  Ring ring;
  fillScene(ring[0], 0.0f);
  fillScene(ring[1], 1.0f);
  InterpolationRecord records[2];
  std::uint32_t n = 0;
  auto step = [&] {
    // As the stage does: the records swap roles and the slots alternate.
    InterpolationRecord& current = records[n % 2];
    const InterpolationRecord& previous = records[1 - n % 2];
    current.rebuild(ring.span(), n % 2);
    benchmark::DoNotOptimize(current.matchWithPrevious(nullptr, ring.span(), previous, nullptr));
    n += 1;
  };
  for (int i = 0; i < 4; ++i) step();
  unsigned long allocations = 0;
  for (auto _ : state) {
    counting_new::CountAllocations count;
    step();
    allocations += count.allocations();
  }
  const WorkloadInterpolation& r = records[(n - 1) % 2].workloadRecords[(n - 1) % 2];
  std::uint32_t matched = 0;
  for (const TransformInterpolation& t : r.worldTransforms) matched += t.matched ? 1 : 0;
  state.counters["world_matched"] = double(matched);
  state.counters["allocations_after_warm_up"] = double(allocations);
}
BENCHMARK(BM_MatchWorkload)->Unit(benchmark::kMicrosecond);

void BM_InterpolatedMatrix(benchmark::State& state) {
  const std::uint8_t mode = std::uint8_t(state.range(0));
  const Matrix4x4 previous = multiply(multiply(scaled(1, 2, 1), translated(1, 2, 3)), identityMatrix());
  Matrix4x4 current = multiply(scaled(1.5f, 2, 1), translated(4, 2, 3));
  const Matrix3x3 turn = rotationMatrixY(0.7f);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) current(i, j) = turn(i, j) * (i == 0 ? 1.5f : 1.0f);
  TransformInterpolation t;
  t.interpolatePosition = t.interpolateRotation = t.interpolateScale = t.interpolateSkew = true;
  t.pushSnapshot(previous, mode);
  t.pushSnapshot(current, mode);
  float weight = 0.0f;
  for (auto _ : state) {
    weight = weight >= 1.0f ? 0.0f : weight + 0.125f;
    benchmark::DoNotOptimize(t.interpolatedMatrix(weight, previous, current, true));
  }
}
BENCHMARK(BM_InterpolatedMatrix)->ArgName("decomposed")->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
