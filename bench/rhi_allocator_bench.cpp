// Allocations per second of the Vulkan back end's block sub-allocator.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "rhi/range_allocator.h"

static void RangeAllocateFree(benchmark::State& state) {
    const size_t live = static_cast<size_t>(state.range(0));
    rhi::RangeAllocator ranges(256ull << 20);
    std::mt19937 random(7);
    std::vector<uint64_t> offsets;
    offsets.reserve(live);
    for (size_t i = 0; i < live; i++) offsets.push_back(*ranges.allocate(256 + random() % 16384, 256));
    size_t cursor = 0;
    for (auto _ : state) {
        // Replace one live allocation: a free and an allocation per step.
        ranges.free(offsets[cursor]);
        const auto offset = ranges.allocate(256 + random() % 16384, 256);
        benchmark::DoNotOptimize(offset);
        offsets[cursor] = *offset;
        cursor = (cursor + 1) % live;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RangeAllocateFree)->Arg(100)->Arg(10000);
