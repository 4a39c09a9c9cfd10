// The range allocator against a plain model of best fit: the smallest free
// range that fits, the oldest of equal sizes (a range is as old as its last
// change of size), coalescing on free. Sizes cross the allocator's border
// between its size lists and its size tree both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "rhi/range_allocator.h"

namespace {

// Holds the free ranges in one plain list and searches all of it, so its answers are easy to check
// by hand. Two rules hold between calls: the list is sorted by address, and no two neighbours
// touch, because release joins them.
struct Model {
    struct Range {
        // The clock value of the last change, so a smaller age is an older range.
        uint64_t start, size, age;
    };
    std::vector<Range> free; // address order
    uint64_t clock = 0;

    explicit Model(uint64_t capacity) { free.push_back({0, capacity, clock++}); }

    // Best fit in (size, age) order, taking the first that fits once aligned.
    std::optional<uint64_t> allocate(uint64_t size, uint64_t alignment) {
        // Sorts indices instead of the ranges, which must stay in address order for release.
        std::vector<size_t> order(free.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return free[a].size != free[b].size ? free[a].size < free[b].size : free[a].age < free[b].age;
        });
        for (size_t i : order) {
            Range& r = free[i];
            // Rounds up to the alignment, which must be a power of two. Start 5 with alignment 8
            // gives (5 + 7) & ~7 = 8 and a padding of 3.
            const uint64_t aligned = (r.start + alignment - 1) & ~(alignment - 1);
            const uint64_t padding = aligned - r.start;
            // The size is compared first, so that r.size - size cannot wrap below zero.
            if (r.size < size || padding > r.size - size) continue;
            // The padding leaves the free range together with the allocation, so it has to come
            // back through release.
            r.start += padding + size;
            r.size -= padding + size;
            r.age = clock++;
            if (r.size == 0) free.erase(free.begin() + static_cast<long>(i));
            return aligned;
        }
        return std::nullopt;
    }

    void release(uint64_t start, uint64_t size) {
        // Finds the first free range behind the released one. The only ranges that can touch it
        // are this one and the one before.
        auto after = std::find_if(free.begin(), free.end(), [&](const Range& r) { return r.start > start; });
        const bool joinsNext = after != free.end() && after->start == start + size;
        const bool joinsPrev = after != free.begin() && std::prev(after)->start + std::prev(after)->size == start;
        if (joinsPrev && joinsNext) {
            auto prev = std::prev(after);
            prev->size += size + after->size;
            prev->age = clock++;
            free.erase(after);
        } else if (joinsPrev) {
            auto prev = std::prev(after);
            prev->size += size;
            prev->age = clock++;
        } else if (joinsNext) {
            after->start = start;
            after->size += size;
            after->age = clock++;
        } else {
            // Inserting in front of after keeps the address order.
            free.insert(after, {start, size, clock++});
        }
    }
};

std::vector<std::pair<uint64_t, uint64_t>> freeRanges(const rhi::RangeAllocator& ranges) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    ranges.forEachFreeRange([&](uint64_t start, uint64_t size) { out.emplace_back(start, size); });
    return out;
}

// Makes the same calls on both and compares each result. The engine has a fixed seed and is used
// through plain remainders, so a failing step number names the same state on every run.
TEST(RangeAllocatorModel, RunsMatchBestFitOldestFirst) {
    constexpr uint64_t kCapacity = 200000;
    rhi::RangeAllocator ranges(kCapacity);
    Model model(kCapacity);
    std::mt19937 random(11);
    std::vector<std::pair<uint64_t, uint64_t>> live;
    for (int step = 0; step < 20000; step++) {
        if (live.empty() || random() % 5 < 3) {
            // Mostly small runs, some well past the size lists' border.
            const uint64_t count = random() % 8 == 0 ? 900 + random() % 3000 : 1 + random() % 64;
            const auto got = ranges.allocateRun(count);
            const auto want = model.allocate(count, 1);
            // Ends the run at the first difference, because after it the two hold different ranges
            // and later steps would say nothing.
            ASSERT_EQ(got, want) << "step " << step;
            if (got) live.emplace_back(*got, count);
        } else {
            const size_t i = random() % live.size();
            ASSERT_TRUE(ranges.freeRun(live[i].first, live[i].second));
            model.release(live[i].first, live[i].second);
            // Fills the gap with the last entry, as the order of live allocations does not matter.
            live[i] = live.back();
            live.pop_back();
        }
        if (step % 997 == 0) {
            std::vector<std::pair<uint64_t, uint64_t>> want;
            for (const auto& r : model.free) want.emplace_back(r.start, r.size);
            ASSERT_EQ(freeRanges(ranges), want) << "step " << step;
            // Each free range must have exactly one entry in the size index; a stale or lost entry
            // would show here.
            ASSERT_EQ(ranges.freeSizeEntryCount(), ranges.freeRangeCount());
            uint64_t largest = 0;
            for (const auto& r : model.free) largest = std::max(largest, r.size);
            ASSERT_EQ(ranges.largestFree(), largest);
        }
    }
}

TEST(RangeAllocatorModel, AlignedAllocationsMatchTheModel) {
    constexpr uint64_t kCapacity = 1 << 20;
    rhi::RangeAllocator ranges(kCapacity);
    Model model(kCapacity);
    std::mt19937 random(5);
    std::vector<uint64_t> live;
    // Runs parallel to live: entry i of both describes the same allocation, so they are added to
    // and shortened together.
    std::vector<std::pair<uint64_t, uint64_t>> taken; // what the model gave, with padding
    for (int step = 0; step < 5000; step++) {
        if (live.empty() || random() % 3 != 0) {
            const uint64_t size = 1 + random() % 4000;
            const uint64_t alignment = uint64_t(1) << (random() % 9);
            // The model's padding stays with the allocation, as the
            // allocator's does.
            const auto before = model.free;
            const auto got = ranges.allocate(size, alignment);
            const auto want = model.allocate(size, alignment);
            ASSERT_EQ(got, want) << "step " << step;
            if (!got) continue;
            uint64_t start = *got;
            for (const auto& r : before) {
                // Looks in the list from before the call for the range that held the result; its
                // start is where the padding begins. A range at 5 that gave 8 for size 10 is
                // recorded as start 5, size 13.
                if (r.start <= *got && *got < r.start + r.size) start = r.start;
            }
            live.push_back(*got);
            taken.emplace_back(start, *got - start + size);
        } else {
            const size_t i = random() % live.size();
            // The allocator gets only the aligned address, while the model needs the padded start
            // and size.
            ranges.free(live[i]);
            model.release(taken[i].first, taken[i].second);
            live[i] = live.back();
            live.pop_back();
            taken[i] = taken.back();
            taken.pop_back();
        }
    }
    std::vector<std::pair<uint64_t, uint64_t>> want;
    for (const auto& r : model.free) want.emplace_back(r.start, r.size);
    EXPECT_EQ(freeRanges(ranges), want);
}

} // namespace
