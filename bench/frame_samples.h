// Frame figures of a benchmark that times frames one by one.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace bench {
// Mean, median, 99th percentile and the extremes of a set of samples in
// milliseconds, into counters.
inline void reportMilliseconds(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
  const std::size_t p99 = std::min(samples.size() - 1, std::size_t(double(samples.size()) * 0.99));
  state.counters["mean_ms"] = mean;
  state.counters["p50_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[p99];
  state.counters["min_ms"] = samples.front();
  state.counters["max_ms"] = samples.back();
}
}  // namespace bench
