// Descriptor runs handed out and taken back on the Direct3D 12 view heap,
// as sets are made and destroyed every frame.
#include <benchmark/benchmark.h>

#include <mutex>
#include <random>
#include <vector>

#include "rhi/d3d12_descriptors.h"

// One allocate and one free per iteration on a 65,536-descriptor heap with
// `live` runs of 1..64 descriptors held, so the free ranges are fragmented.
static void DescriptorHeapChurn(benchmark::State& state) {
    const size_t live = static_cast<size_t>(state.range(0));
    rhi::D3D12DescriptorRuns heap(65536, 0, 0, 32);
    std::mt19937 random(7);
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    runs.reserve(live);
    for (size_t i = 0; i < live; i++) {
        const uint32_t count = 1 + random() % 64;
        runs.emplace_back(heap.allocate(count), count);
    }
    // Sizes drawn ahead so the loop measures the heap alone.
    std::vector<uint32_t> sizes(4096);
    for (uint32_t& s : sizes) s = 1 + random() % 64;
    size_t cursor = 0, next = 0;
    for (auto _ : state) {
        auto& run = runs[cursor];
        heap.free(run.first, run.second);
        run.second = sizes[next];
        run.first = heap.allocate(run.second);
        benchmark::DoNotOptimize(run.first);
        cursor = (cursor + 1) % live;
        next = (next + 1) % sizes.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["ns_per_pair"] =
        benchmark::Counter(double(state.iterations()) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(DescriptorHeapChurn)->Arg(64)->Arg(1000);

// The least a pair can cost: the same lock taken twice with no tree work.
static void LockPairOnly(benchmark::State& state) {
    std::mutex mutex;
    uint64_t counter = 0;
    for (auto _ : state) {
        { std::lock_guard lock(mutex); counter++; }
        { std::lock_guard lock(mutex); counter--; }
        benchmark::DoNotOptimize(counter);
    }
}
BENCHMARK(LockPairOnly);
