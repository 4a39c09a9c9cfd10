#include "rhi/range_allocator.h"

#include <bit>
#include <iterator>

namespace rhi {

RangeAllocator::RangeAllocator(uint64_t capacity) : capacity_(capacity) {
    spareSizeNodes_.reserve(kSpareNodes);
    spareEndNodes_.reserve(kSpareNodes);
    if (capacity > 0) insertFree(0, capacity, freeByEnd_.end());
}

void RangeAllocator::indexSize(FreeEntry& e) {
    const uint64_t size = sizeOf(e);
    if (size < kSmallSizes) {
        // Appended: the oldest range of a size stays at the head.
        SizeList& list = smallLists_[size];
        e.prev = list.tail;
        e.next = nullptr;
        if (list.tail) list.tail->next = &e;
        else list.head = &e;
        list.tail = &e;
        smallBits_[size / 64] |= uint64_t(1) << (size % 64);
        smallEntries_++;
        return;
    }
    // Equal sizes go after the ones already there, so best fit takes the
    // oldest range of a size first. Spare nodes are used before new ones.
    if (!spareSizeNodes_.empty()) {
        auto node = std::move(spareSizeNodes_.back());
        spareSizeNodes_.pop_back();
        node.key() = size;
        node.mapped() = e.self;
        e.bySize = freeBySize_.insert(std::move(node));
    } else {
        e.bySize = freeBySize_.emplace(size, e.self);
    }
}

void RangeAllocator::unindexSize(FreeEntry& e) {
    const uint64_t size = sizeOf(e);
    if (size < kSmallSizes) {
        SizeList& list = smallLists_[size];
        if (e.prev) e.prev->next = e.next;
        else list.head = e.next;
        if (e.next) e.next->prev = e.prev;
        else list.tail = e.prev;
        e.prev = e.next = nullptr;
        if (!list.head) smallBits_[size / 64] &= ~(uint64_t(1) << (size % 64));
        smallEntries_--;
        return;
    }
    auto node = freeBySize_.extract(e.bySize);
    // A few nodes are kept for the next insert: allocation churn then runs
    // without touching the heap.
    if (spareSizeNodes_.size() < kSpareNodes) spareSizeNodes_.push_back(std::move(node));
}

RangeAllocator::FreeEntry* RangeAllocator::smallestAtLeast(uint64_t size) {
    if (size < kSmallSizes) {
        uint64_t word = size / 64;
        uint64_t bits = smallBits_[word] & (~uint64_t(0) << (size % 64));
        for (;;) {
            if (bits) return smallLists_[word * 64 + static_cast<uint64_t>(std::countr_zero(bits))].head;
            if (++word == kSmallSizes / 64) break;
            bits = smallBits_[word];
        }
        size = kSmallSizes;
    }
    auto it = freeBySize_.lower_bound(size);
    return it == freeBySize_.end() ? nullptr : &it->second->second;
}

RangeAllocator::FreeEntry* RangeAllocator::nextBySize(FreeEntry& e) {
    const uint64_t size = sizeOf(e);
    if (size < kSmallSizes) return e.next ? e.next : smallestAtLeast(size + 1);
    auto it = std::next(e.bySize);
    return it == freeBySize_.end() ? nullptr : &it->second->second;
}

void RangeAllocator::insertFree(uint64_t start, uint64_t size, ByEnd::iterator hint) {
    const uint64_t end = start + size;
    ByEnd::iterator byEnd;
    if (!spareEndNodes_.empty()) {
        auto node = std::move(spareEndNodes_.back());
        spareEndNodes_.pop_back();
        node.key() = end;
        node.mapped().start = start;
        byEnd = freeByEnd_.insert(hint, std::move(node));
    } else {
        byEnd = freeByEnd_.emplace_hint(hint, end, FreeEntry{start, {}, {}});
    }
    byEnd->second.self = byEnd;
    indexSize(byEnd->second);
}

void RangeAllocator::eraseFree(ByEnd::iterator it) {
    unindexSize(it->second);
    auto node = freeByEnd_.extract(it);
    if (spareEndNodes_.size() < kSpareNodes) spareEndNodes_.push_back(std::move(node));
}

void RangeAllocator::setStart(ByEnd::iterator it, uint64_t newStart) {
    FreeEntry& e = it->second;
    const uint64_t oldSize = sizeOf(e);
    const uint64_t newSize = it->first - newStart;
    if (oldSize >= kSmallSizes && newSize >= kSmallSizes) {
        // The size node is re-keyed in place: nothing is freed or allocated.
        auto node = freeBySize_.extract(e.bySize);
        node.key() = newSize;
        node.mapped() = it;
        e.start = newStart;
        e.bySize = freeBySize_.insert(std::move(node));
        return;
    }
    unindexSize(e);
    e.start = newStart;
    indexSize(e);
}

void RangeAllocator::takeFrom(FreeEntry& e, uint64_t size) {
    const uint64_t rangeSize = sizeOf(e);
    const ByEnd::iterator byEnd = e.self;
    if (rangeSize > size) {
        setStart(byEnd, e.start + size);
    } else {
        eraseFree(byEnd);
    }
    used_ += size;
}

std::optional<uint64_t> RangeAllocator::allocate(uint64_t size, uint64_t alignment) {
    if (size == 0) size = 1;
    if (alignment == 0) alignment = 1;
    // Smallest free range that still fits once its start is aligned.
    for (FreeEntry* e = smallestAtLeast(size); e; e = nextBySize(*e)) {
        const uint64_t rangeSize = sizeOf(*e);
        const uint64_t start = e->start;
        const uint64_t aligned = (start + alignment - 1) & ~(alignment - 1);
        const uint64_t padding = aligned - start;
        if (padding > rangeSize || rangeSize - padding < size) continue;
        // The alignment padding stays with the allocation so that freeing it
        // gives the whole range back; the tail is returned to the free list.
        const uint64_t taken = padding + size;
        takeFrom(*e, taken);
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
    FreeEntry* e = smallestAtLeast(count);
    if (!e) return std::nullopt;
    const uint64_t first = e->start;
    takeFrom(*e, count);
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
        // in address order stay its neighbours. Its size leaves the index
        // before the key changes, since the size is read from the key.
        unindexSize(prev->second);
        auto node = freeByEnd_.extract(prev);
        node.key() = end;
        const auto moved = freeByEnd_.insert(next, std::move(node));
        moved->second.self = moved;
        indexSize(moved->second);
    } else {
        insertFree(start, size, next);
    }
}

uint64_t RangeAllocator::largestFree() const {
    if (!freeBySize_.empty()) return freeBySize_.rbegin()->first;
    for (uint64_t word = kSmallSizes / 64; word-- > 0;) {
        if (smallBits_[word]) return word * 64 + 63 - static_cast<uint64_t>(std::countl_zero(smallBits_[word]));
    }
    return 0;
}

} // namespace rhi
