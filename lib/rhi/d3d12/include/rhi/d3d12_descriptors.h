#pragma once
// Descriptor heaps and descriptor-set positions of the Direct3D 12 back end,
// without the heaps themselves: runs of descriptor indices handed out of one
// heap, and where each descriptor of a set lands in the device's view and
// sampler heaps.

#include <cstdint>
#include <mutex>
#include <vector>

#include "rhi/range_allocator.h"
#include "rhi/render_types.h"

namespace rhi {

inline constexpr uint32_t kNoDescriptorRun = 0xFFFFFFFFu;

// Sizes and types of the device's four heaps, in creation order.
struct D3D12HeapLayout {
    uint32_t heapType;       // D3D12 descriptor heap type
    uint32_t descriptors;
    bool shaderVisible;
};
inline constexpr D3D12HeapLayout kD3D12ViewHeap{0, 65536, true};
inline constexpr D3D12HeapLayout kD3D12SamplerHeap{1, 1024, true};
inline constexpr D3D12HeapLayout kD3D12ColorTargetHeap{2, 16384, false};
inline constexpr D3D12HeapLayout kD3D12DepthTargetHeap{3, 16384, false};
// Heap creation flags: shader-visible for the view and sampler heaps only.
uint32_t descriptorHeapFlags(uint32_t heapType);

// Runs of consecutive descriptor indices of one heap, best fit, merged on
// free. Locked: any thread may allocate and free.
class D3D12DescriptorRuns {
public:
    // `descriptors` 0 is a heap that failed to be made: every allocate fails.
    D3D12DescriptorRuns(uint32_t descriptors, uint64_t cpuStart, uint64_t gpuStart, uint32_t increment);

    // First index of `count` free descriptors, or kNoDescriptorRun.
    uint32_t allocate(uint32_t count);
    // Returns a run. A run outside the heap or overlapping free descriptors
    // is refused with one line on the error stream and changes nothing.
    bool free(uint32_t first, uint32_t count);

    uint64_t cpuHandleAt(uint32_t index) const { return cpuStart_ + uint64_t(index) * increment_; }
    uint64_t gpuHandleAt(uint32_t index) const { return gpuStart_ + uint64_t(index) * increment_; }

    uint32_t heapSize() const { return heapSize_; }
    uint32_t freeCount() const;
    // Entries in the two maps of free ranges (equal when sound).
    size_t freeRangesByStart() const;
    size_t freeRangesBySize() const;
    // The free ranges as (first, count) pairs in index order.
    std::vector<std::pair<uint32_t, uint32_t>> freeRanges() const;

private:
    uint32_t heapSize_;
    uint64_t cpuStart_;
    uint64_t gpuStart_;
    uint32_t increment_;
    mutable std::mutex mutex_;
    RangeAllocator ranges_;
};

// Where each descriptor of a set lives. Sampler ranges without immutable
// samplers take positions in the sampler run; everything else (immutable
// samplers included) in the view run. A trailing boundless range takes one
// type entry and its whole size.
struct D3D12DescriptorSetLayout {
    std::vector<uint32_t> types;       // RenderDescriptorRangeType per entry
    std::vector<uint32_t> heapIndices; // position in the view or sampler run
    std::vector<uint8_t> inSamplerRun; // 1 where the position is in the sampler run
    uint32_t viewCount = 0;
    uint32_t samplerCount = 0;

    static D3D12DescriptorSetLayout build(const RenderDescriptorSetSpec& spec);

    uint32_t lastTypeIndex() const { return static_cast<uint32_t>(types.size()) - 1; }

    struct Position {
        RenderDescriptorRangeType type;
        bool sampler;          // in the sampler run, else the view run
        uint32_t positionInRun;
    };
    // Position of descriptor `index`; false when the set has no descriptors
    // or the index falls past the end of its run, so that a write can never
    // land in another set's descriptors.
    bool position(uint32_t index, Position& out) const;
};

// A set's two runs, taken on construction and given back on destruction.
class D3D12DescriptorSetRuns {
public:
    D3D12DescriptorSetRuns(const D3D12DescriptorSetLayout& layout, D3D12DescriptorRuns& viewHeap,
                           D3D12DescriptorRuns& samplerHeap);
    ~D3D12DescriptorSetRuns();
    D3D12DescriptorSetRuns(const D3D12DescriptorSetRuns&) = delete;
    D3D12DescriptorSetRuns& operator=(const D3D12DescriptorSetRuns&) = delete;

    uint32_t viewFirst() const { return viewFirst_; }
    uint32_t viewCount() const { return viewCount_; }
    uint32_t samplerFirst() const { return samplerFirst_; }
    uint32_t samplerCount() const { return samplerCount_; }

    // Heap index of a position, or kNoDescriptorRun when its run was not
    // taken or the position lies past it.
    uint32_t heapIndex(const D3D12DescriptorSetLayout::Position& position) const;
    // Position and heap index of descriptor `index` of the set; false, with
    // one line on the error stream, when the index lies outside the set's
    // runs (or the set has none).
    bool resolve(const D3D12DescriptorSetLayout& layout, uint32_t index, D3D12DescriptorSetLayout::Position& position,
                 uint32_t& heapIndexOut) const;

private:
    D3D12DescriptorRuns& viewHeap_;
    D3D12DescriptorRuns& samplerHeap_;
    uint32_t viewFirst_ = 0;
    uint32_t viewCount_ = 0;
    uint32_t samplerFirst_ = 0;
    uint32_t samplerCount_ = 0;
};

} // namespace rhi
