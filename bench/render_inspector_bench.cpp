// The debugger's per-frame pass and a right-click pick, on synthetic frames
// of the size a busy scene reaches.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "render/debugger_frame.h"
#include "render/debugger_state.h"
#include "render/framebuffer_tracker.h"
#include "render/presets.h"
#include "render/vi_registers.h"
#include "render/workload.h"

namespace {

// An ImGui context with no window or renderer behind it, alive for as long as the object. Declare
// it before anything that calls ImGui: locals are destroyed in reverse order, so the context then
// goes last.
struct HeadlessImGui {
  HeadlessImGui() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With no ini file, window positions saved by an earlier run can't change what is measured.
    io.IniFilename = nullptr;
    // NewFrame asserts on an unusable display size or time step, and no platform backend fills
    // them in here.
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Called for its side effect: it builds the font atlas, which NewFrame needs when no renderer
    // backend does so. The pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(); }
};

// pairs x projections x calls draw calls, each with `triangles` triangles
// that cover a small square at one corner of a 320 x 240 frame, tiles and
// transform groups for every call.
render::Workload frame(std::uint32_t pairs, std::uint32_t projections, std::uint32_t calls, std::uint32_t triangles) {
  render::Workload w;
  w.framebufferPairs.resize(pairs);
  w.framebufferPairCount = pairs;
  w.transformGroups.resize(16);
  // Groups 0 to 14 carry their own index as id; the last carries 0xFFFFFFFF instead.
  for (std::uint32_t g = 0; g < 16; ++g) w.transformGroups[g].groupId = g == 15 ? 0xFFFFFFFFu : g;
  w.worldTransformGroupIndices.resize(64);
  for (std::uint32_t m = 0; m < 64; ++m) w.worldTransformGroupIndices[m] = m % 16;
  w.rdpTiles.resize(2);
  w.rdpTiles[0].nativeSampler = 1;
  for (std::uint32_t p = 0; p < pairs; ++p) {
    render::FramebufferPair& pair = w.framebufferPairs[p];
    pair.projections.resize(projections);
    pair.projectionCount = projections;
    for (std::uint32_t j = 0; j < projections; ++j) {
      render::Projection& projection = pair.projections[j];
      projection.kind = render::Projection::Perspective;
      projection.drawCalls.resize(calls);
      projection.drawCallCount = calls;
      for (std::uint32_t k = 0; k < calls; ++k) {
        render::DrawCall& call = projection.drawCalls[k];
        call.triangleCount = triangles;
        // Taken before this call's indices are appended, so it marks their start: with two
        // triangles a call, the second call starts at 6.
        call.faceIndicesStart = static_cast<std::uint32_t>(w.faceIndices.size());
        // Calls cycle through the 64 matrices, and those through the 16 groups: call 79 uses
        // matrix 15, so group 15.
        call.minWorldTransformIndex = static_cast<std::uint16_t>(k % 64);
        call.tileIndex = 0;
        call.tileCount = 2;
        for (std::uint32_t t = 0; t < triangles; ++t) {
          const float x = static_cast<float>(t % 300), y = static_cast<float>((t / 300) % 220);
          const float corners[3][2] = {{x, y}, {x + 10, y}, {x, y + 10}};
          for (const auto& c : corners) {
            // Four floats make one vertex, so size / 4 is the index of the vertex about to be
            // appended. The index must be pushed before the insert below.
            w.faceIndices.push_back(static_cast<std::uint32_t>(w.screenPositions.size() / 4));
            w.screenPositions.insert(w.screenPositions.end(), {c[0], c[1], 0.5f, 1.0f});
          }
        }
        w.drawCallCount += 1;
      }
    }
  }
  return w;
}

void PerFramePassTenThousandCalls(benchmark::State& state) {
  render::Workload w = frame(4, 10, 250, 2);
  render::DebuggerState debug;
  // The argument turns on exactly one of the two views, 0 for transform groups and 1 for native
  // samplers.
  debug.viewTransformGroups = state.range(0) == 0;
  debug.viewNativeSamplers = state.range(0) == 1;
  debug.renderLimit.pairIndex = 2;
  for (auto _ : state) benchmark::DoNotOptimize(render::passOverFrame(debug, w));
  state.SetItemsProcessed(state.iterations() * w.drawCallCount);
}
BENCHMARK(PerFramePassTenThousandCalls)->Arg(0)->Arg(1)->ArgName("nativeSamplers")->Unit(benchmark::kMicrosecond);

// The whole debugger tab over the same frame with its tree folded: the pass
// and one header per pair.
void DebuggerFrameTenThousandCalls(benchmark::State& state) {
  HeadlessImGui imgui;
  render::Workload w = frame(4, 10, 250, 2);
  render::DebuggerState debug;
  debug.viewTransformGroups = true;
  render::VIRegisters vi;
  render::FramebufferTracker tracker;
  render::DrawCallAttributes attributes;
  bool create = false;
  for (auto _ : state) {
    // NewFrame and Render must pair up in each iteration, so ImGui's own frame cost is part of the
    // time.
    ImGui::NewFrame();
    ImGui::Begin("Game editor");
    debug.draw(vi, w, tracker, nullptr, attributes, create);
    ImGui::End();
    ImGui::Render();
  }
}
BENCHMARK(DebuggerFrameTenThousandCalls)->Unit(benchmark::kMicrosecond);

void PickHundredThousandTriangles(benchmark::State& state) {
  HeadlessImGui imgui;
  render::Workload w = frame(1, 10, 100, 100);  // 1,000 calls of 100 triangles
  render::DebuggerState debug;
  for (auto _ : state) {
    ImGui::NewFrame();
    // Triangle t has its corner at (t, 0) and legs of 10, so (5, 5) lies strictly inside triangles
    // 1 to 4 of every call.
    debug.pickDrawCalls(w, 5.0f, 5.0f);
    ImGui::Render();
    benchmark::DoNotOptimize(debug.pickedCalls.data());
  }
  state.counters["picked"] = static_cast<double>(debug.pickedCalls.size());
  // 1 x 10 x 100 x 100 triangles; keep it in step with the arguments of frame() above.
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(PickHundredThousandTriangles)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
