#pragma once
// Offset allocator over one block of units (bytes of a memory block, or
// descriptors of a descriptor heap): best fit by size, the oldest of equal
// sizes first, coalescing on free. Holds no graphics API state so it can be
// tested and measured on its own. Not locked: its owner holds the lock.
//
// Two ways to use it, not to be mixed on one allocator:
// - allocate/free: the allocator remembers each allocation (with its
//   alignment padding) and free takes the offset alone;
// - allocateRun/freeRun: unaligned runs that the caller remembers by first
//   unit and count; freeRun refuses a run outside the block or overlapping a
//   free range, so a double free cannot hand the same units out twice.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace rhi {

class RangeAllocator {
public:
    explicit RangeAllocator(uint64_t capacity);

    // Offset of a free range of `size` units starting at a multiple of
    // `alignment` (a power of two), or nothing when no range fits.
    std::optional<uint64_t> allocate(uint64_t size, uint64_t alignment);
    // `offset` must be a value returned by allocate and not yet freed.
    void free(uint64_t offset);

    // First unit of a run of `count` units (count > 0), or nothing.
    std::optional<uint64_t> allocateRun(uint64_t count);
    // Returns a run taken by allocateRun. False, changing nothing, when the
    // run is empty, leaves the block or overlaps a free range.
    bool freeRun(uint64_t first, uint64_t count);

    uint64_t capacity() const { return capacity_; }
    uint64_t usedBytes() const { return used_; }
    uint64_t freeUnits() const { return capacity_ - used_; }
    uint32_t allocationCount() const { return static_cast<uint32_t>(allocated_.size()); }
    bool empty() const { return allocated_.empty(); }
    // Size of the largest free range.
    uint64_t largestFree() const;
    // Number of free ranges (each held once by end and once by size).
    size_t freeRangeCount() const { return freeByEnd_.size(); }
    size_t freeSizeEntryCount() const { return freeBySize_.size(); }
    // Start and size of the free ranges in address order, for checks.
    template <typename F> void forEachFreeRange(F&& f) const {
        for (const auto& entry : freeByEnd_) f(entry.second.start, entry.first - entry.second.start);
    }

private:
    struct FreeEntry;
    // Keyed by the end of each range: taking units off the front of a range
    // and merging a freed run into the range after it leave the key as it is,
    // so most allocations and frees re-key only the size entry.
    using ByEnd = std::map<uint64_t, FreeEntry>;
    // Size -> the range's entry by end, so best fit reaches the range without
    // a second search.
    using BySize = std::multimap<uint64_t, ByEnd::iterator>;
    struct FreeEntry {
        uint64_t start;
        BySize::iterator bySize; // this range's entry in freeBySize_
    };

    // `hint`: the first range ending after this one, when the caller knows it.
    void insertFree(uint64_t start, uint64_t size);
    void insertFree(uint64_t start, uint64_t size, ByEnd::iterator hint);
    void eraseFree(ByEnd::iterator it);
    // Gives range `it` the start `newStart` and brings its size entry up to
    // date with its start and end.
    void setStart(ByEnd::iterator it, uint64_t newStart);
    // Takes `size` units off the front of the free range `it`.
    void takeFrom(BySize::iterator it, uint64_t size);
    // `next` is the first free range ending after `start`.
    void returnRange(uint64_t start, uint64_t size, ByEnd::iterator next);

    uint64_t capacity_;
    uint64_t used_ = 0;
    ByEnd freeByEnd_;
    BySize freeBySize_;
    static constexpr size_t kSpareNodes = 16;
    std::vector<BySize::node_type> spareSizeNodes_;
    std::vector<ByEnd::node_type> spareEndNodes_;
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> allocated_; // offset -> (range start, range size incl. padding)
};

} // namespace rhi
