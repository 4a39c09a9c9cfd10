/*
 * Decides which kind of Direct3D 12 heap a resource belongs in, and hands out offsets inside large
 * heap blocks so that many resources share one heap. The free functions turn a pool's spec into
 * heap settings. The pool then asks its heap source for blocks as they are needed and places a
 * request in the first block with room. A placement carries its heap, offset and block index, and
 * giving that record back frees the space. Placing, releasing and counting blocks take one mutex.
 */
#include "rhi/d3d12_placement.h"

#include "rhi/d3d12_rules.h"

namespace rhi {

// Without unified memory a GPU_UPLOAD pool keeps the heap type that heapRule gives it.
bool usesCustomUploadPool(RenderHeapType heapType, bool unifiedMemory) {
    return unifiedMemory && heapType == RenderHeapType::GPU_UPLOAD;
}

D3D12PoolSettings poolSettings(const RenderPoolSpec& spec, bool unifiedMemory) {
    D3D12PoolSettings settings;
    settings.customUploadProperties = usesCustomUploadPool(spec.heapType, unifiedMemory);
    settings.heapType = settings.customUploadProperties ? d3d12::HEAP_TYPE_CUSTOM : heapRule(spec.heapType).heapType;
    settings.heapFlags = spec.allowOnlyBuffers ? d3d12::HEAP_FLAG_ALLOW_ONLY_BUFFERS : 0;
    settings.minBlockCount = spec.minBlockCount;
    settings.maxBlockCount = spec.maxBlockCount;
    settings.linear = spec.useLinearAlgorithm;
    return settings;
}

uint32_t defaultTextureHeapFlags(RenderTextureFlags flags) {
    return (flags & (RenderTextureFlag::RENDER_TARGET | RenderTextureFlag::DEPTH_TARGET))
               ? d3d12::HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES
               : d3d12::HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES;
}

// A size equal to blockSize still fits a block; one byte more goes to committed memory.
bool needsCommittedMemory(bool committedRequested, uint32_t sampleCount, uint64_t size, uint64_t blockSize) {
    return committedRequested || sampleCount > 1 || size > blockSize;
}

D3D12HeapPool::D3D12HeapPool(D3D12HeapSource& source, const D3D12PoolSettings& settings)
    : source_(source), settings_(settings) {
    // A maximum below the minimum would forbid the blocks the minimum asks for.
    if (settings_.maxBlockCount != 0 && settings_.maxBlockCount < settings_.minBlockCount) {
        settings_.maxBlockCount = settings_.minBlockCount;
    }
    // On the first failure the blocks already made stay in blocks_ for the destructor to release.
    for (uint32_t i = 0; i < settings_.minBlockCount; i++) {
        if (!addBlock()) {
            ok_ = false;
            break;
        }
    }
}

D3D12HeapPool::~D3D12HeapPool() {
    for (Block& block : blocks_) source_.releaseHeap(block.heap);
}

bool D3D12HeapPool::addBlock() {
    if (settings_.maxBlockCount != 0 && blocks_.size() >= settings_.maxBlockCount) return false;
    Block block;
    if (!source_.createHeap(settings_.heapType, settings_.blockSize, settings_.heapFlags, block.heap)) return false;
    if (!settings_.linear) block.ranges = std::make_unique<RangeAllocator>(settings_.blockSize);
    blocks_.push_back(std::move(block));
    return true;
}

bool D3D12HeapPool::placeIn(Block& block, uint64_t size, uint64_t alignment, uint64_t& offset) {
    if (block.ranges) {
        const auto placed = block.ranges->allocate(size, alignment);
        if (!placed) return false;
        offset = *placed;
    } else {
        // Rounds up to a power of two, which place() has checked: cursor 100 with alignment 256
        // gives 355 & ~255 = 256.
        const uint64_t aligned = (block.cursor + alignment - 1) & ~(alignment - 1);
        // Subtracting after the bounds check avoids the overflow that aligned + size could have.
        if (aligned > settings_.blockSize || settings_.blockSize - aligned < size) return false;
        offset = aligned;
        block.cursor = aligned + size;
        block.linearLive.emplace(offset, size);
    }
    return true;
}

bool D3D12HeapPool::place(uint64_t size, uint64_t alignment, D3D12Placement& out) {
    if (size == 0 || size > settings_.blockSize) return false;
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) return false;
    std::lock_guard lock(mutex_);
    // The bound is read again on each pass. Reaching i == size means no existing block had room,
    // so addBlock appends one at index i and the same pass tries it.
    for (uint32_t i = 0; i <= blocks_.size(); i++) {
        if (i == blocks_.size() && !addBlock()) return false;
        uint64_t offset = 0;
        if (placeIn(blocks_[i], size, alignment, offset)) {
            out = D3D12Placement{blocks_[i].heap, offset, size, i};
            return true;
        }
    }
    return false;
}

bool D3D12HeapPool::release(const D3D12Placement& placement) {
    std::lock_guard lock(mutex_);
    if (placement.block >= blocks_.size()) return false;
    Block& block = blocks_[placement.block];
    // A block index alone could match another pool's placement, so the heap must match too.
    if (block.heap != placement.heap) return false;
    if (block.ranges) {
        const uint32_t before = block.ranges->allocationCount();
        block.ranges->free(placement.offset);
        return block.ranges->allocationCount() != before; // false: not one of ours
    }
    auto live = block.linearLive.find(placement.offset);
    if (live == block.linearLive.end()) return false;
    block.linearLive.erase(live);
    // A linear block is used again from its start once all of it is back.
    if (block.linearLive.empty()) block.cursor = 0;
    return true;
}

uint32_t D3D12HeapPool::blockCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(blocks_.size());
}

} // namespace rhi
