/*
 * Drives the descriptor bookkeeping with plain numbers, without a graphics device. The first tests
 * take runs from a D3D12DescriptorRuns and give them back, comparing its free ranges and counts
 * with expected lists or with a model. The later ones build a D3D12DescriptorSetLayout from a set
 * spec, let a D3D12DescriptorSetRuns take a view run and a sampler run from two heaps, and resolve
 * type indices to heap indices. Heaps must outlive the sets built on them, because a set returns
 * its runs on destruction. Refusals print to stderr, so the tests that expect them capture it.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "rhi/d3d12_descriptors.h"

namespace {

using namespace rhi;
using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// The bases and the stride of 32 feed handle arithmetic only; no memory stands behind them. Index
// 3 gives CPU handle 0x1000 + 96 = 0x1060, and index 15 gives GPU handle 0x900000 + 480 =
// 0x9001E0.
D3D12DescriptorRuns makeHeap(uint32_t count) { return D3D12DescriptorRuns(count, 0x1000, 0x900000, 32); }

TEST(D3D12DescriptorRuns, HeapLayoutsAndHandles) {
    EXPECT_EQ(kD3D12ViewHeap.descriptors, 65536u);
    EXPECT_EQ(kD3D12SamplerHeap.descriptors, 1024u);
    EXPECT_EQ(kD3D12ColorTargetHeap.descriptors, 16384u);
    EXPECT_EQ(kD3D12DepthTargetHeap.descriptors, 16384u);
    // Flag 1 is D3D12's shader-visible bit, which D3D12 allows on view and sampler heaps but not
    // on render-target and depth-stencil heaps, hence the zeros below.
    EXPECT_EQ(descriptorHeapFlags(kD3D12ViewHeap.heapType), 1u);
    EXPECT_EQ(descriptorHeapFlags(kD3D12SamplerHeap.heapType), 1u);
    EXPECT_EQ(descriptorHeapFlags(kD3D12ColorTargetHeap.heapType), 0u);
    EXPECT_EQ(descriptorHeapFlags(kD3D12DepthTargetHeap.heapType), 0u);
    D3D12DescriptorRuns heap = makeHeap(16);
    EXPECT_EQ(heap.cpuHandleAt(3), 0x1000u + 3 * 32);
    EXPECT_EQ(heap.gpuHandleAt(15), 0x900000u + 15 * 32);
}

TEST(D3D12DescriptorRuns, ExactFreeCountEmptiesBothMaps) {
    D3D12DescriptorRuns heap = makeHeap(64);
    EXPECT_EQ(heap.allocate(64), 0u);
    EXPECT_EQ(heap.freeCount(), 0u);
    // Free ranges are indexed twice, by start and by size, and both must change together. Taking
    // the whole range has to erase its entry from each; an entry of length zero left behind would
    // show here.
    EXPECT_EQ(heap.freeRangesByStart(), 0u);
    EXPECT_EQ(heap.freeRangesBySize(), 0u);
    EXPECT_EQ(heap.allocate(1), kNoDescriptorRun);
    EXPECT_EQ(heap.allocate(0), kNoDescriptorRun);
}

TEST(D3D12DescriptorRuns, FreesMiddleLeftRightMergeIntoOne) {
    D3D12DescriptorRuns heap = makeHeap(30);
    const uint32_t left = heap.allocate(10), middle = heap.allocate(10), right = heap.allocate(10);
    ASSERT_EQ(left, 0u);
    ASSERT_EQ(middle, 10u);
    ASSERT_EQ(right, 20u);
    // The three frees take different paths: the middle run has no free neighbour, the left one
    // joins the range after it into 0..19, and the right one joins the range before it into 0..29.
    EXPECT_TRUE(heap.free(middle, 10));
    EXPECT_TRUE(heap.free(left, 10));
    EXPECT_EQ(heap.freeRanges(), (Ranges{{0, 20}}));
    EXPECT_TRUE(heap.free(right, 10));
    EXPECT_EQ(heap.freeRanges(), (Ranges{{0, 30}}));
    EXPECT_EQ(heap.freeRangesBySize(), 1u);
    EXPECT_EQ(heap.freeCount(), 30u);
}

TEST(D3D12DescriptorRuns, BestFitAndFragmentation) {
    D3D12DescriptorRuns heap = makeHeap(100);
    uint32_t runs[10];
    for (uint32_t& r : runs) r = heap.allocate(10);
    // Alternate runs freed: holes of 10 at 0, 20, 40, 60 and 80.
    for (int i = 0; i < 10; i += 2) ASSERT_TRUE(heap.free(runs[i], 10));
    EXPECT_EQ(heap.freeCount(), 50u);
    EXPECT_EQ(heap.allocate(11), kNoDescriptorRun); // 50 free, none 11 long
    // Best fit among equal sizes takes the oldest hole first.
    EXPECT_EQ(heap.allocate(4), 0u);
    ASSERT_TRUE(heap.free(runs[5], 10)); // hole 40..69 of 30
    // The holes are now 6 at 4, 10 at 20, 30 at 40 and 10 at 80. Six fits the first exactly, which
    // leaves the 30 at 40 as the only place for the 25 asked for next.
    EXPECT_EQ(heap.allocate(6), 4u);     // the smallest that fits: 4..9
    EXPECT_EQ(heap.allocate(25), 40u);
}

TEST(D3D12DescriptorRuns, RefusesFreesOutsideTheHeapOrOverFreeRanges) {
    D3D12DescriptorRuns heap = makeHeap(32);
    const uint32_t a = heap.allocate(8);
    const uint32_t b = heap.allocate(8);
    ASSERT_TRUE(heap.free(b, 8));
    const Ranges before = heap.freeRanges();
    struct Case { uint32_t first, count; };
    // With b freed, the free range is 8..31. The case at a + 4 covers 4..11, half used and half
    // free. 0xFFFFFFF0 + 32 wraps to 16 in 32 bits, so comparing the plain sum with the heap size
    // would let it through.
    const Case refused[] = {
        {b, 8},            // double free
        {a + 4, 8},        // runs into the free range
        {30, 4},           // past the end
        {0xFFFFFFF0u, 32}, // wraps round
        {a, 0},
    };
    for (const Case& c : refused) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(heap.free(c.first, c.count)) << c.first << "+" << c.count;
        const std::string err = testing::internal::GetCapturedStderr();
        // Each refusal prints exactly one line and must leave both the ranges and the count as
        // they were.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(heap.freeRanges(), before);
        EXPECT_EQ(heap.freeCount(), 24u);
    }
    // The run is handed out once, not twice.
    EXPECT_EQ(heap.allocate(24), 8u);
    EXPECT_EQ(heap.allocate(1), kNoDescriptorRun);
    EXPECT_TRUE(heap.free(a, 8));
}

TEST(D3D12DescriptorRuns, FailedHeapRefusesEverything) {
    D3D12DescriptorRuns heap(0, 0, 0, 0);
    EXPECT_EQ(heap.allocate(1), kNoDescriptorRun);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(heap.free(0, 1));
    testing::internal::GetCapturedStderr();
}

TEST(D3D12DescriptorRuns, RandomChurnMatchesAModelOfTheHeap) {
    constexpr uint32_t size = 2048;
    D3D12DescriptorRuns heap = makeHeap(size);
    // The model marks each descriptor as used or not, while held lists the live runs with their
    // lengths, since free() needs the same length that was allocated.
    std::vector<bool> used(size, false);
    std::vector<std::pair<uint32_t, uint32_t>> held;
    std::mt19937 random(99);
    for (int step = 0; step < 6000; step++) {
        // The test for an empty list comes first, so the other branch never takes a remainder by
        // zero. The lean towards allocating fills the heap in time, so refused allocations are
        // exercised too.
        if (held.empty() || random() % 100 < 55) {
            const uint32_t count = 1 + random() % 40;
            const uint32_t first = heap.allocate(count);
            if (first == kNoDescriptorRun) continue;
            ASSERT_LE(first + count, size);
            for (uint32_t i = first; i < first + count; i++) ASSERT_FALSE(used[i]) << "handed out twice: " << i;
            for (uint32_t i = first; i < first + count; i++) used[i] = true;
            held.emplace_back(first, count);
        } else {
            const size_t k = random() % held.size();
            ASSERT_TRUE(heap.free(held[k].first, held[k].second));
            for (uint32_t i = held[k].first; i < held[k].first + held[k].second; i++) used[i] = false;
            // The last run takes the freed one's place, which avoids shifting the list; the order
            // of held does not matter.
            held[k] = held.back();
            held.pop_back();
        }
        if (step % 200 != 0) continue;
        // The free ranges are exactly the unused descriptors, merged.
        uint32_t freeTotal = 0, lastEnd = 0;
        bool first = true;
        for (auto [start, count] : heap.freeRanges()) {
            // The first range may start at 0, which equals the initial lastEnd, so it is exempt.
            // For the others, a start equal to lastEnd means two neighbours that should be one
            // range.
            if (!first) {
                ASSERT_GT(start, lastEnd) << "touching ranges were not merged";
            }
            for (uint32_t i = start; i < start + count; i++) ASSERT_FALSE(used[i]);
            freeTotal += count;
            lastEnd = start + count;
            first = false;
        }
        // The loop showed that the listed descriptors are unused; equal totals show that no unused
        // one is missing from the list.
        ASSERT_EQ(freeTotal, uint32_t(std::count(used.begin(), used.end(), false)));
        ASSERT_EQ(heap.freeCount(), freeTotal);
        ASSERT_EQ(heap.freeRangesBySize(), heap.freeRangesByStart());
    }
}

TEST(D3D12DescriptorRuns, ChurnFromThreadsKeepsTheCount) {
    D3D12DescriptorRuns heap = makeHeap(4096);
    // Only the heap is shared: each thread has its own generator and its own held runs. The lambda
    // returns nothing because ASSERT macros leave the enclosing function with a plain return.
    auto work = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::vector<std::pair<uint32_t, uint32_t>> held;
        for (int step = 0; step < 4000; step++) {
            if (held.empty() || random() % 2) {
                const uint32_t count = 1 + random() % 16;
                const uint32_t first = heap.allocate(count);
                if (first != kNoDescriptorRun) held.emplace_back(first, count);
            } else {
                const size_t i = random() % held.size();
                ASSERT_TRUE(heap.free(held[i].first, held[i].second));
                held[i] = held.back();
                held.pop_back();
            }
        }
        for (auto [first, count] : held) ASSERT_TRUE(heap.free(first, count));
    };
    std::thread t1(work, 1), t2(work, 2), t3(work, 3);
    t1.join(), t2.join(), t3.join();
    // All threads have returned their runs, so whatever order they finished in, merging must leave
    // a single range over the whole heap.
    EXPECT_EQ(heap.freeRanges(), (Ranges{{0, 4096}}));
}

RenderDescriptorRange range(RenderDescriptorRangeType type, uint32_t count, const RenderSampler* const* immutable = nullptr) {
    RenderDescriptorRange r;
    r.type = type;
    r.count = count;
    r.immutableSampler = immutable;
    return r;
}

TEST(D3D12DescriptorSets, PositionsSplitBetweenViewAndSamplerRuns) {
    using T = RenderDescriptorRangeType;
    // The presence of this array makes the sampler range immutable, not what its pointers hold:
    // both are null and the range still counts among the views.
    const RenderSampler* immutables[2] = {nullptr, nullptr};
    const RenderDescriptorRange ranges[] = {
        range(T::CONSTANT_BUFFER, 2), range(T::SAMPLER, 2), range(T::SAMPLER, 2, immutables), range(T::TEXTURE, 1),
    };
    RenderDescriptorSetSpec spec{ranges, 4, false, 0};
    const D3D12DescriptorSetLayout layout = D3D12DescriptorSetLayout::build(spec);
    EXPECT_EQ(layout.viewCount, 5u);   // constants, immutable samplers and the texture
    EXPECT_EQ(layout.samplerCount, 2u);
    // One entry for each type index, counted separately for the two heaps: constants take views 0
    // and 1, samplers take sampler places 0 and 1, the immutable pair takes views 2 and 3, and the
    // texture takes view 4.
    EXPECT_EQ(layout.heapIndices, (std::vector<uint32_t>{0, 1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(layout.lastTypeIndex(), 6u);
    D3D12DescriptorSetLayout::Position p;
    ASSERT_TRUE(layout.position(3, p));
    EXPECT_TRUE(p.sampler);
    EXPECT_EQ(p.positionInRun, 1u);
    ASSERT_TRUE(layout.position(4, p));
    EXPECT_FALSE(p.sampler);
    EXPECT_EQ(p.type, T::SAMPLER);
    EXPECT_EQ(p.positionInRun, 2u);
}

TEST(D3D12DescriptorSets, BoundlessRangeContinuesPastTheLastType) {
    using T = RenderDescriptorRangeType;
    const RenderDescriptorRange ranges[] = {range(T::CONSTANT_BUFFER, 1), range(T::SAMPLER, 2), range(T::TEXTURE, 1),
                                            range(T::TEXTURE, 1)};
    RenderDescriptorSetSpec spec{ranges, 4, true, 200};
    const D3D12DescriptorSetLayout layout = D3D12DescriptorSetLayout::build(spec);
    ASSERT_EQ(layout.lastTypeIndex(), 4u);
    // The boundless size replaces the last range's own count of 1: one constant buffer, one
    // texture and 200 boundless places. In heapIndices the boundless range still has a single
    // entry.
    EXPECT_EQ(layout.viewCount, 202u);
    D3D12DescriptorRuns views = makeHeap(1024), samplers = makeHeap(64);
    ASSERT_EQ(views.allocate(7), 0u); // the set's run starts further in
    D3D12DescriptorSetRuns runs(layout, views, samplers);
    ASSERT_EQ(runs.viewFirst(), 7u);
    ASSERT_EQ(runs.viewCount(), 202u);
    EXPECT_EQ(runs.samplerCount(), 2u);

    // The boundless range starts at type index 4 here; index 100 is 96
    // places past it.
    D3D12DescriptorSetLayout::Position p;
    uint32_t heapIndex;
    ASSERT_TRUE(runs.resolve(layout, 100, p, heapIndex));
    EXPECT_EQ(p.type, T::TEXTURE);
    // heapIndices[4] is 2, after the constant buffer and the first texture, so the result is 7 + 2
    // + 96 = 105.
    EXPECT_EQ(heapIndex, 7 + layout.heapIndices[4] + 96);

    // A write past the run is refused with one line instead of landing in
    // the next set's descriptors.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runs.resolve(layout, 4 + 200, p, heapIndex));
    EXPECT_TRUE(runs.resolve(layout, 4 + 199, p, heapIndex)); // the last one
    EXPECT_EQ(heapIndex, 7 + 201u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(D3D12DescriptorSets, BoundlessRangeAtTypeIndexThree) {
    using T = RenderDescriptorRangeType;
    const RenderDescriptorRange ranges[] = {range(T::CONSTANT_BUFFER, 3), range(T::TEXTURE, 0)};
    RenderDescriptorSetSpec spec{ranges, 2, true, 500};
    const D3D12DescriptorSetLayout layout = D3D12DescriptorSetLayout::build(spec);
    D3D12DescriptorSetLayout::Position p;
    ASSERT_TRUE(layout.position(100, p));
    // A boundless range with a count of 0 still gets a type index, here 3 after the three
    // constants. Index 100 is 97 places past it.
    EXPECT_EQ(p.positionInRun, layout.heapIndices[3] + 97);
}

TEST(D3D12DescriptorSets, HugeBoundlessSizeFailsInsteadOfWrapping) {
    using T = RenderDescriptorRangeType;
    const RenderDescriptorRange ranges[] = {range(T::CONSTANT_BUFFER, 10), range(T::TEXTURE, 0)};
    D3D12DescriptorRuns views = makeHeap(1024), samplers = makeHeap(16);
    RenderDescriptorSetSpec spec{ranges, 2, true, 0xFFFFFFF8u}; // 10 + that would wrap to 2
    const D3D12DescriptorSetLayout huge = D3D12DescriptorSetLayout::build(spec);
    // The sum stops at the largest 32-bit value, which no heap of 1024 can satisfy, so the set
    // ends up without a run instead of with one of 2.
    EXPECT_EQ(huge.viewCount, 0xFFFFFFFFu);
    testing::internal::CaptureStderr();
    D3D12DescriptorSetRuns none(huge, views, samplers);
    EXPECT_EQ(none.viewCount(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Allocator was unable to find free space for the set.\n");
    EXPECT_EQ(views.freeCount(), 1024u);
}

TEST(D3D12DescriptorSets, EmptySetTakesNoRunAndRefusesWrites) {
    D3D12DescriptorRuns views = makeHeap(16), samplers = makeHeap(16);
    RenderDescriptorSetSpec spec{};
    const D3D12DescriptorSetLayout layout = D3D12DescriptorSetLayout::build(spec);
    {
        D3D12DescriptorSetRuns runs(layout, views, samplers);
        EXPECT_EQ(runs.viewCount(), 0u);
        EXPECT_EQ(runs.samplerCount(), 0u);
        EXPECT_EQ(views.freeCount(), 16u);
        D3D12DescriptorSetLayout::Position p;
        uint32_t heapIndex;
        testing::internal::CaptureStderr();
        // 0xFFFFFFFF is what the size of an empty list minus one becomes in 32 bits, so a bound
        // derived from the last index alone would accept it.
        for (uint32_t i : {0u, 1u, 0xFFFFFFFFu}) EXPECT_FALSE(runs.resolve(layout, i, p, heapIndex)) << i;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    }
    // Destroying it freed nothing (a free would have printed and failed).
    EXPECT_EQ(views.freeRanges(), (Ranges{{0, 16}}));
    EXPECT_EQ(samplers.freeRanges(), (Ranges{{0, 16}}));
}

TEST(D3D12DescriptorSets, FailedViewRunTakesNoSamplerRun) {
    using T = RenderDescriptorRangeType;
    const RenderDescriptorRange ranges[] = {range(T::TEXTURE, 20), range(T::SAMPLER, 2)};
    RenderDescriptorSetSpec spec{ranges, 2, false, 0};
    const D3D12DescriptorSetLayout layout = D3D12DescriptorSetLayout::build(spec);
    D3D12DescriptorRuns views = makeHeap(16), samplers = makeHeap(16);
    testing::internal::CaptureStderr();
    {
        D3D12DescriptorSetRuns runs(layout, views, samplers);
        EXPECT_EQ(runs.viewCount(), 0u);
        EXPECT_EQ(runs.samplerCount(), 0u);
        EXPECT_EQ(samplers.freeCount(), 16u);
        D3D12DescriptorSetLayout::Position p;
        uint32_t heapIndex;
        EXPECT_FALSE(runs.resolve(layout, 0, p, heapIndex));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string message = "Allocator was unable to find free space for the set.\n";
    // The failure message must come first and appear once. Other lines may follow it, because the
    // refused resolve() also writes to the captured stream.
    EXPECT_EQ(err.find(message), 0u) << err;
    EXPECT_EQ(err.find(message, 1), std::string::npos) << err;
    EXPECT_EQ(views.freeCount(), 16u);
}

TEST(D3D12DescriptorSets, DestructionReturnsBothRuns) {
    using T = RenderDescriptorRangeType;
    const RenderDescriptorRange ranges[] = {range(T::TEXTURE, 3), range(T::SAMPLER, 2)};
    RenderDescriptorSetSpec spec{ranges, 2, false, 0};
    const D3D12DescriptorSetLayout layout = D3D12DescriptorSetLayout::build(spec);
    D3D12DescriptorRuns views = makeHeap(16), samplers = makeHeap(16);
    {
        D3D12DescriptorSetRuns a(layout, views, samplers);
        D3D12DescriptorSetRuns b(layout, views, samplers);
        EXPECT_EQ(b.viewFirst(), 3u);
        EXPECT_EQ(b.samplerFirst(), 2u);
        EXPECT_EQ(views.freeCount(), 10u);
    }
    // Leaving the block destroys b and then a. Both runs of each set must come back and merge with
    // the rest of their heaps.
    EXPECT_EQ(views.freeRanges(), (Ranges{{0, 16}}));
    EXPECT_EQ(samplers.freeRanges(), (Ranges{{0, 16}}));
}

} // namespace
