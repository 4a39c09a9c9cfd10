/*
 * Hands out offsets inside a span of numbers and never touches memory itself. Free ranges are held
 * in two maps that mirror each other: the one keyed by size finds the tightest fit, the one keyed
 * by offset finds neighbours to merge. insertFree and eraseFree change both maps together.
 * allocate records what it took under the returned offset, and free needs that same offset to give
 * it back.
 */
#include "rhi/range_allocator.h"

namespace rhi {

RangeAllocator::RangeAllocator(uint64_t capacity) : capacity_(capacity) {
    if (capacity > 0) insertFree(0, capacity);
}

void RangeAllocator::insertFree(uint64_t offset, uint64_t size) {
    freeByOffset_.emplace(offset, size);
    freeBySize_.emplace(size, offset);
}

void RangeAllocator::eraseFree(std::map<uint64_t, uint64_t>::iterator it) {
    // Several free ranges can share a size, so the entry to drop is the one whose offset matches
    // too.
    auto range = freeBySize_.equal_range(it->second);
    for (auto s = range.first; s != range.second; ++s) {
        if (s->second == it->first) {
            freeBySize_.erase(s);
            break;
        }
    }
    freeByOffset_.erase(it);
}

std::optional<uint64_t> RangeAllocator::allocate(uint64_t size, uint64_t alignment) {
    // A zero size would let two allocations share an offset, which is the key of allocated_.
    if (size == 0) size = 1;
    if (alignment == 0) alignment = 1;
    // Smallest free range that still fits once its start is aligned.
    for (auto s = freeBySize_.lower_bound(size); s != freeBySize_.end(); ++s) {
        const uint64_t start = s->second;
        const uint64_t rangeSize = s->first;
        // The mask works for powers of two: start 100 with alignment 64 gives 128, padding 28.
        const uint64_t aligned = (start + alignment - 1) & ~(alignment - 1);
        const uint64_t padding = aligned - start;
        // Testing the padding first keeps the unsigned subtraction from wrapping.
        if (padding > rangeSize || rangeSize - padding < size) continue;
        auto it = freeByOffset_.find(start);
        eraseFree(it);
        // The alignment padding stays with the allocation so that freeing it
        // gives the whole range back; the tail is returned to the free list.
        const uint64_t taken = padding + size;
        if (rangeSize > taken) insertFree(start + taken, rangeSize - taken);
        allocated_.emplace(aligned, std::make_pair(start, taken));
        used_ += taken;
        return aligned;
    }
    return std::nullopt;
}

void RangeAllocator::free(uint64_t offset) {
    auto a = allocated_.find(offset);
    if (a == allocated_.end()) return;
    uint64_t start = a->second.first;
    uint64_t size = a->second.second;
    used_ -= size;
    allocated_.erase(a);
    // Merge with the free neighbours on both sides.
    auto next = freeByOffset_.lower_bound(start);
    if (next != freeByOffset_.end() && next->first == start + size) {
        size += next->second;
        eraseFree(next);
    }
    auto after = freeByOffset_.lower_bound(start);
    if (after != freeByOffset_.begin()) {
        auto prev = std::prev(after);
        if (prev->first + prev->second == start) {
            start = prev->first;
            size += prev->second;
            eraseFree(prev);
        }
    }
    insertFree(start, size);
}

uint64_t RangeAllocator::largestFree() const {
    // The size map is sorted, so its last key is the largest.
    return freeBySize_.empty() ? 0 : freeBySize_.rbegin()->first;
}

} // namespace rhi
