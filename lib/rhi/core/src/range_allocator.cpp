#include "rhi/range_allocator.h"

#include <iterator>

namespace rhi {

RangeAllocator::RangeAllocator(uint64_t capacity) : capacity_(capacity) {
    spareSizeNodes_.reserve(kSpareNodes);
    spareOffsetNodes_.reserve(kSpareNodes);
    if (capacity > 0) insertFree(0, capacity);
}

void RangeAllocator::insertFree(uint64_t offset, uint64_t size) {
    // Equal sizes go after the ones already there, so best fit takes the
    // oldest range of a size first. Spare nodes are used before new ones.
    BySize::iterator bySize;
    if (!spareSizeNodes_.empty()) {
        auto node = std::move(spareSizeNodes_.back());
        spareSizeNodes_.pop_back();
        node.key() = size;
        node.mapped() = offset;
        bySize = freeBySize_.insert(std::move(node));
    } else {
        bySize = freeBySize_.emplace(size, offset);
    }
    if (!spareOffsetNodes_.empty()) {
        auto node = std::move(spareOffsetNodes_.back());
        spareOffsetNodes_.pop_back();
        node.key() = offset;
        node.mapped() = FreeEntry{size, bySize};
        freeByOffset_.insert(std::move(node));
    } else {
        freeByOffset_.emplace(offset, FreeEntry{size, bySize});
    }
}

void RangeAllocator::eraseFree(ByOffset::iterator it) {
    auto sizeNode = freeBySize_.extract(it->second.bySize);
    auto offsetNode = freeByOffset_.extract(it);
    // A few nodes are kept for the next insert: allocation churn then runs
    // without touching the heap.
    if (spareSizeNodes_.size() < kSpareNodes) spareSizeNodes_.push_back(std::move(sizeNode));
    if (spareOffsetNodes_.size() < kSpareNodes) spareOffsetNodes_.push_back(std::move(offsetNode));
}

void RangeAllocator::resizeFree(ByOffset::iterator it, uint64_t newOffset, uint64_t newSize) {
    // Re-keys the two nodes in place: no node is freed or allocated, which is
    // most of what an allocate or free would otherwise cost.
    auto sizeNode = freeBySize_.extract(it->second.bySize);
    sizeNode.key() = newSize;
    sizeNode.mapped() = newOffset;
    const auto bySize = freeBySize_.insert(std::move(sizeNode));
    if (it->first == newOffset) {
        it->second = FreeEntry{newSize, bySize};
        return;
    }
    const auto hint = std::next(it);
    auto offsetNode = freeByOffset_.extract(it);
    offsetNode.key() = newOffset;
    offsetNode.mapped() = FreeEntry{newSize, bySize};
    freeByOffset_.insert(hint, std::move(offsetNode));
}

void RangeAllocator::takeFrom(BySize::iterator it, uint64_t size) {
    const uint64_t start = it->second;
    const uint64_t rangeSize = it->first;
    auto byOffset = freeByOffset_.find(start);
    if (rangeSize > size) {
        resizeFree(byOffset, start + size, rangeSize - size);
    } else {
        eraseFree(byOffset);
    }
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
    const bool joinsNext = next != freeByOffset_.end() && next->first == start + size;
    auto prev = next;
    const bool joinsPrev = next != freeByOffset_.begin() &&
                           (prev = std::prev(next), prev->first + prev->second.size == start);
    if (joinsPrev && joinsNext) {
        const uint64_t merged = prev->second.size + size + next->second.size;
        eraseFree(next);
        resizeFree(prev, prev->first, merged);
    } else if (joinsPrev) {
        resizeFree(prev, prev->first, prev->second.size + size);
    } else if (joinsNext) {
        resizeFree(next, start, size + next->second.size);
    } else {
        insertFree(start, size);
    }
}

uint64_t RangeAllocator::largestFree() const {
    return freeBySize_.empty() ? 0 : freeBySize_.rbegin()->first;
}

} // namespace rhi
