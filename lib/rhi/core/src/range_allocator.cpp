#include "rhi/range_allocator.h"

#include <iterator>

namespace rhi {

RangeAllocator::RangeAllocator(uint64_t capacity) : capacity_(capacity) {
    spareSizeNodes_.reserve(kSpareNodes);
    spareEndNodes_.reserve(kSpareNodes);
    if (capacity > 0) insertFree(0, capacity);
}

void RangeAllocator::insertFree(uint64_t start, uint64_t size) { insertFree(start, size, freeByEnd_.end()); }

void RangeAllocator::insertFree(uint64_t start, uint64_t size, ByEnd::iterator hint) {
    // Equal sizes go after the ones already there, so best fit takes the
    // oldest range of a size first. Spare nodes are used before new ones.
    const uint64_t end = start + size;
    ByEnd::iterator byEnd;
    if (!spareEndNodes_.empty()) {
        auto node = std::move(spareEndNodes_.back());
        spareEndNodes_.pop_back();
        node.key() = end;
        node.mapped().start = start;
        byEnd = freeByEnd_.insert(hint, std::move(node));
    } else {
        byEnd = freeByEnd_.emplace_hint(hint, end, FreeEntry{start, {}});
    }
    if (!spareSizeNodes_.empty()) {
        auto node = std::move(spareSizeNodes_.back());
        spareSizeNodes_.pop_back();
        node.key() = size;
        node.mapped() = byEnd;
        byEnd->second.bySize = freeBySize_.insert(std::move(node));
    } else {
        byEnd->second.bySize = freeBySize_.emplace(size, byEnd);
    }
}

void RangeAllocator::eraseFree(ByEnd::iterator it) {
    auto sizeNode = freeBySize_.extract(it->second.bySize);
    auto endNode = freeByEnd_.extract(it);
    // A few nodes are kept for the next insert: allocation churn then runs
    // without touching the heap.
    if (spareSizeNodes_.size() < kSpareNodes) spareSizeNodes_.push_back(std::move(sizeNode));
    if (spareEndNodes_.size() < kSpareNodes) spareEndNodes_.push_back(std::move(endNode));
}

void RangeAllocator::setStart(ByEnd::iterator it, uint64_t newStart) {
    // The size node is re-keyed in place: nothing is freed or allocated.
    auto sizeNode = freeBySize_.extract(it->second.bySize);
    sizeNode.key() = it->first - newStart;
    sizeNode.mapped() = it;
    it->second = FreeEntry{newStart, freeBySize_.insert(std::move(sizeNode))};
}

void RangeAllocator::takeFrom(BySize::iterator it, uint64_t size) {
    const uint64_t rangeSize = it->first;
    const auto byEnd = it->second;
    if (rangeSize > size) {
        setStart(byEnd, byEnd->second.start + size);
    } else {
        eraseFree(byEnd);
    }
    used_ += size;
}

std::optional<uint64_t> RangeAllocator::allocate(uint64_t size, uint64_t alignment) {
    if (size == 0) size = 1;
    if (alignment == 0) alignment = 1;
    // Smallest free range that still fits once its start is aligned.
    for (auto s = freeBySize_.lower_bound(size); s != freeBySize_.end(); ++s) {
        const uint64_t rangeSize = s->first;
        const uint64_t start = s->second->second.start;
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
    returnRange(start, size, freeByEnd_.upper_bound(start));
}

std::optional<uint64_t> RangeAllocator::allocateRun(uint64_t count) {
    if (count == 0 || count > freeUnits()) return std::nullopt;
    auto s = freeBySize_.lower_bound(count);
    if (s == freeBySize_.end()) return std::nullopt;
    const uint64_t first = s->second->second.start;
    takeFrom(s, count);
    return first;
}

bool RangeAllocator::freeRun(uint64_t first, uint64_t count) {
    if (count == 0 || first >= capacity_ || count > capacity_ - first) return false;
    // The first free range ending after `first` must start at or after the
    // run's end.
    auto after = freeByEnd_.upper_bound(first);
    if (after != freeByEnd_.end() && after->second.start < first + count) return false;
    returnRange(first, count, after);
    return true;
}

void RangeAllocator::returnRange(uint64_t start, uint64_t size, ByEnd::iterator next) {
    used_ -= size;
    const uint64_t end = start + size;
    // Merge with the free neighbours on both sides: `next` is the first range
    // ending after the run, `prev` the one before it.
    const bool joinsNext = next != freeByEnd_.end() && next->second.start == end;
    auto prev = next;
    const bool joinsPrev = next != freeByEnd_.begin() && (prev = std::prev(next), prev->first == start);
    if (joinsNext) {
        const uint64_t mergedStart = joinsPrev ? prev->second.start : start;
        if (joinsPrev) eraseFree(prev);
        setStart(next, mergedStart);
    } else if (joinsPrev) {
        // The range before grows at its end: its key moves, its neighbours
        // in address order stay its neighbours.
        const uint64_t prevStart = prev->second.start;
        auto node = freeByEnd_.extract(prev);
        node.key() = end;
        const auto moved = freeByEnd_.insert(next, std::move(node));
        setStart(moved, prevStart);
    } else {
        insertFree(start, size, next);
    }
}

uint64_t RangeAllocator::largestFree() const {
    return freeBySize_.empty() ? 0 : freeBySize_.rbegin()->first;
}

} // namespace rhi
