#pragma once
// Offset allocator over one memory block: best fit by size, coalescing on
// free. Holds no Vulkan state so it can be tested and measured on its own.
// Not locked: the owning block's allocator holds the lock.

#include <cstdint>
#include <map>
#include <optional>

namespace rhi {

class RangeAllocator {
public:
    explicit RangeAllocator(uint64_t capacity);

    // Offset of a free range of `size` bytes starting at a multiple of
    // `alignment` (a power of two), or nothing when no range fits.
    std::optional<uint64_t> allocate(uint64_t size, uint64_t alignment);
    // `offset` must be a value returned by allocate and not yet freed.
    void free(uint64_t offset);

    uint64_t capacity() const { return capacity_; }
    uint64_t usedBytes() const { return used_; }
    uint32_t allocationCount() const { return static_cast<uint32_t>(allocated_.size()); }
    bool empty() const { return allocated_.empty(); }
    // Size of the largest free range.
    uint64_t largestFree() const;

private:
    void insertFree(uint64_t offset, uint64_t size);
    void eraseFree(std::map<uint64_t, uint64_t>::iterator it);

    uint64_t capacity_;
    uint64_t used_ = 0;
    std::map<uint64_t, uint64_t> freeByOffset_;        // offset -> size
    std::multimap<uint64_t, uint64_t> freeBySize_;     // size -> offset
    std::map<uint64_t, std::pair<uint64_t, uint64_t>> allocated_; // offset -> (range start, range size incl. padding)
};

} // namespace rhi
