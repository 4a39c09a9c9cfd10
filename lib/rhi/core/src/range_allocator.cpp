#include "rhi/range_allocator.h"

#include <iterator>

namespace rhi {

RangeAllocator::RangeAllocator(uint64_t capacity) : capacity_(capacity) {
    if (capacity > 0) insertFree(0, capacity);
}

void RangeAllocator::insertFree(uint64_t offset, uint64_t size) {
    // Equal sizes go after the ones already there, so best fit takes the
    // oldest range of a size first.
    auto bySize = freeBySize_.emplace(size, offset);
    freeByOffset_.emplace(offset, FreeEntry{size, bySize});
}

void RangeAllocator::eraseFree(ByOffset::iterator it) {
    freeBySize_.erase(it->second.bySize);
    freeByOffset_.erase(it);
}

void RangeAllocator::takeFrom(BySize::iterator it, uint64_t size) {
    const uint64_t start = it->second;
    const uint64_t rangeSize = it->first;
    eraseFree(freeByOffset_.find(start));
    if (rangeSize > size) insertFree(start + size, rangeSize - size);
    used_ += size;
}

std::optional<uint64_t> RangeAllocator::allocate(uint64_t size, uint64_t alignment) {
    if (size == 0) size = 1;
    if (alignment == 0) alignment = 1;
    // Smallest free range that still fits once its start is aligned.
    for (auto s = freeBySize_.lower_bound(size); s != freeBySize_.end(); ++s) {
        const uint64_t start = s->second;
        const uint64_t rangeSize = s->first;
        const uint64_t aligned = (start + alignment - 1) & ~(alignment - 1);
        const uint64_t padding = aligned - start;
        if (padding > rangeSize || rangeSize - padding < size) continue;
        // The alignment padding stays with the allocation so that freeing it
        // gives the whole range back; the tail is returned to the free list.
        const uint64_t taken = padding + size;
        takeFrom(s, taken);
        allocated_.emplace(aligned, std::make_pair(start, taken));
        return aligned;
    }
    return std::nullopt;
}

void RangeAllocator::free(uint64_t offset) {
    auto a = allocated_.find(offset);
    if (a == allocated_.end()) return;
    const uint64_t start = a->second.first;
    const uint64_t size = a->second.second;
    allocated_.erase(a);
    returnRange(start, size);
}

std::optional<uint64_t> RangeAllocator::allocateRun(uint64_t count) {
    if (count == 0 || count > freeUnits()) return std::nullopt;
    auto s = freeBySize_.lower_bound(count);
    if (s == freeBySize_.end()) return std::nullopt;
    const uint64_t first = s->second;
    takeFrom(s, count);
    return first;
}

bool RangeAllocator::freeRun(uint64_t first, uint64_t count) {
    if (count == 0 || first >= capacity_ || count > capacity_ - first) return false;
    const uint64_t end = first + count;
    auto next = freeByOffset_.lower_bound(first);
    if (next != freeByOffset_.end() && next->first < end) return false;
    if (next != freeByOffset_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.size > first) return false;
    }
    returnRange(first, count);
    return true;
}

void RangeAllocator::returnRange(uint64_t start, uint64_t size) {
    used_ -= size;
    // Merge with the free neighbours on both sides.
    auto next = freeByOffset_.lower_bound(start);
    if (next != freeByOffset_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.size == start) {
            start = prev->first;
            size += prev->second.size;
            eraseFree(prev);
        }
    }
    if (next != freeByOffset_.end() && next->first == start + size) {
        size += next->second.size;
        eraseFree(next);
    }
    insertFree(start, size);
}

uint64_t RangeAllocator::largestFree() const {
    return freeBySize_.empty() ? 0 : freeBySize_.rbegin()->first;
}

} // namespace rhi
