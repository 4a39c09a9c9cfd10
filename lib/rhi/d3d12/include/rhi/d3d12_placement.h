#pragma once
// Our own memory placement for the Direct3D 12 back end: a resource either
// gets its own committed memory or a range of a placed heap ("block") in a
// pool. A pool holds between its minimum and maximum block count of equal
// heaps; each block is sub-allocated best fit (or, for linear pools, one
// after another until it empties). The heaps themselves come from a source,
// the device on Windows and a fake in the tests.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "rhi/range_allocator.h"
#include "rhi/render_types.h"

namespace rhi {

// Alignments D3D12 demands of placed resources, and our block size.
inline constexpr uint64_t kD3D12PlacementAlignment = 64ull << 10;     // 64 KiB
inline constexpr uint64_t kD3D12MultisampleAlignment = 4ull << 20;    // 4 MiB
inline constexpr uint64_t kD3D12DefaultBlockSize = 64ull << 20;       // 64 MiB

class D3D12HeapSource {
public:
    virtual ~D3D12HeapSource() = default;
    // A heap of `size` bytes; false when it could not be made.
    virtual bool createHeap(uint32_t heapType, uint64_t size, uint32_t heapFlags, uint64_t& heap) = 0;
    virtual void releaseHeap(uint64_t heap) = 0;
};

struct D3D12PoolSettings {
    uint32_t heapType = 1;   // D3D12 heap type
    // Unified-memory devices give device-local, host-visible pools the
    // device's custom heap properties of an upload heap instead.
    bool customUploadProperties = false;
    uint32_t heapFlags = 0;  // 0xC0 for buffers-only heaps
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0; // 0: no limit
    bool linear = false;
    uint64_t blockSize = kD3D12DefaultBlockSize;
};
// Pool settings of a render pool description.
D3D12PoolSettings poolSettings(const RenderPoolSpec& spec, bool unifiedMemory);
// Whether a buffer goes to the device's custom upload pool rather than the
// default pools.
bool usesCustomUploadPool(RenderHeapType heapType, bool unifiedMemory);

// Heap flags of the device's own pool for textures outside a pool: render
// and depth targets apart from other textures, which every resource-heap
// tier allows.
uint32_t defaultTextureHeapFlags(RenderTextureFlags flags);

// Whether a resource takes its own committed memory instead of a placement:
// on request, for multisampled textures, and when it would not fit a block.
bool needsCommittedMemory(bool committedRequested, uint32_t sampleCount, uint64_t size, uint64_t blockSize);

struct D3D12Placement {
    uint64_t heap = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t block = 0xFFFFFFFFu; // 0xFFFFFFFF: not placed
};

class D3D12HeapPool {
public:
    // Makes the minimum block count at once; ok() tells whether that worked.
    D3D12HeapPool(D3D12HeapSource& source, const D3D12PoolSettings& settings);
    ~D3D12HeapPool();
    D3D12HeapPool(const D3D12HeapPool&) = delete;
    D3D12HeapPool& operator=(const D3D12HeapPool&) = delete;

    bool ok() const { return ok_; }
    // A range of `size` bytes aligned to `alignment` (a power of two); false
    // when no block has room and no further block may or can be made.
    bool place(uint64_t size, uint64_t alignment, D3D12Placement& out);
    // Returns a placement made by this pool; placements it does not know
    // are refused.
    bool release(const D3D12Placement& placement);

    uint32_t blockCount() const;
    const D3D12PoolSettings& settings() const { return settings_; }

private:
    struct Block {
        uint64_t heap = 0;
        std::unique_ptr<RangeAllocator> ranges; // best fit; null for linear pools
        uint64_t cursor = 0;                    // linear pools: the next free byte
        std::map<uint64_t, uint64_t> linearLive; // linear pools: offset -> size
    };
    bool addBlock();
    bool placeIn(Block& block, uint64_t size, uint64_t alignment, uint64_t& offset);

    D3D12HeapSource& source_;
    D3D12PoolSettings settings_;
    bool ok_ = true;
    mutable std::mutex mutex_;
    std::vector<Block> blocks_;
};

} // namespace rhi
