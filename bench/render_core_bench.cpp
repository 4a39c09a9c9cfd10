// Present pacing: how far past its deadline a precise sleep returns, and the
// cost of the math the workload thread runs per matrix.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "platform/time.h"
#include "render/math.h"
#include "render/timing.h"

namespace {
// 200 sleeps to deadlines 2 ms apart, as a 500 Hz pacing thread would; the
// counters are the lateness percentiles in milliseconds.
void PreciseSleepLateness(benchmark::State& state) {
  std::vector<double> lateMs;
  for (auto _ : state) {
    lateMs.clear();
    render::resetPreciseSleepStatistics();
    std::int64_t deadline = platform::time::monotonic_ns();
    for (int i = 0; i < 200; ++i) {
      deadline += 2'000'000;
      render::preciseSleep(deadline);
      lateMs.push_back(double(platform::time::monotonic_ns() - deadline) / 1e6);
    }
  }
  std::sort(lateMs.begin(), lateMs.end());
  state.counters["p50_ms"] = lateMs[lateMs.size() / 2];
  state.counters["p99_ms"] = lateMs[lateMs.size() * 99 / 100];
  state.counters["max_ms"] = lateMs.back();
}
BENCHMARK(PreciseSleepLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

void DecomposeRecompose(benchmark::State& state) {
  render::Matrix4x4 m = render::translationMatrix({1, 2, 3});
  m(0, 0) = 2.0f;
  m(0, 1) = 0.5f;
  for (auto _ : state) {
    render::DecomposedTransform d(m);
    benchmark::DoNotOptimize(d.recompose());
  }
}
BENCHMARK(DecomposeRecompose);
}  // namespace

BENCHMARK_MAIN();
