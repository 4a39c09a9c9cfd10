/*
 * Hands out runs of consecutive descriptors from D3D12 heaps and maps a descriptor set's flat
 * index to a slot in such a run. The layout, built from a set's spec, splits the descriptors
 * between a view run and a sampler run and records each one's position. The set's runs object then
 * allocates from both heaps, turns positions into heap indices and gives the runs back when
 * destroyed. The run allocator takes its mutex on its calls, so several threads can create and
 * destroy sets on one heap.
 */
#include "rhi/d3d12_descriptors.h"

#include <algorithm>
#include <cstdio>

#include "rhi/d3d12_rules.h"

namespace rhi {

uint32_t descriptorHeapFlags(uint32_t heapType) {
    return heapType == d3d12::DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || heapType == d3d12::DESCRIPTOR_HEAP_TYPE_SAMPLER
               ? d3d12::DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE
               : 0;
}

D3D12DescriptorRuns::D3D12DescriptorRuns(uint32_t descriptors, uint64_t cpuStart, uint64_t gpuStart, uint32_t increment)
    : heapSize_(descriptors), cpuStart_(cpuStart), gpuStart_(gpuStart), increment_(increment), ranges_(descriptors) {}

// Failure comes back as kNoDescriptorRun, so a caller must compare before adding an offset to the
// result.
uint32_t D3D12DescriptorRuns::allocate(uint32_t count) {
    std::lock_guard lock(mutex_);
    const auto first = ranges_.allocateRun(count);
    return first ? static_cast<uint32_t>(*first) : kNoDescriptorRun;
}

bool D3D12DescriptorRuns::free(uint32_t first, uint32_t count) {
    bool freed;
    {
        // The lock covers the bookkeeping alone; the message below is written after it is
        // released, so slow output does not hold up other threads.
        std::lock_guard lock(mutex_);
        freed = ranges_.freeRun(first, count);
    }
    // A run given back twice would otherwise be handed out to two sets.
    if (!freed) std::fprintf(stderr, "Descriptor run [%u, +%u) is not an allocated run of the heap.\n", first, count);
    return freed;
}

uint32_t D3D12DescriptorRuns::freeCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<uint32_t>(ranges_.freeUnits());
}

size_t D3D12DescriptorRuns::freeRangesByStart() const {
    std::lock_guard lock(mutex_);
    return ranges_.freeRangeCount();
}

size_t D3D12DescriptorRuns::freeRangesBySize() const {
    std::lock_guard lock(mutex_);
    return ranges_.freeSizeEntryCount();
}

std::vector<std::pair<uint32_t, uint32_t>> D3D12DescriptorRuns::freeRanges() const {
    // Held for the whole walk, so the copy is one consistent snapshot, though it can be out of
    // date once returned.
    std::lock_guard lock(mutex_);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    ranges_.forEachFreeRange([&](uint64_t first, uint64_t count) {
        out.emplace_back(static_cast<uint32_t>(first), static_cast<uint32_t>(count));
    });
    return out;
}

D3D12DescriptorSetLayout D3D12DescriptorSetLayout::build(const RenderDescriptorSetSpec& spec) {
    D3D12DescriptorSetLayout layout;
    const uint32_t rangeCount = spec.descriptorRanges != nullptr ? spec.descriptorRangesCount : 0;
    // With no ranges the flag is ignored; otherwise rangeCount - 1 would wrap.
    const bool boundless = spec.lastRangeIsBoundless && rangeCount > 0;
    const uint32_t fixedRanges = boundless ? rangeCount - 1 : rangeCount;
    // Immutable samplers take view positions instead, in step with the view offsets in
    // buildRootSignature.
    auto samplerRun = [](const RenderDescriptorRange& range) {
        return range.type == RenderDescriptorRangeType::SAMPLER && range.immutableSampler == nullptr;
    };
    auto counterFor = [&](const RenderDescriptorRange& range) -> uint32_t& {
        return samplerRun(range) ? layout.samplerCount : layout.viewCount;
    };
    for (uint32_t r = 0; r < fixedRanges; r++) {
        const RenderDescriptorRange& range = spec.descriptorRanges[r];
        uint32_t& counter = counterFor(range);
        for (uint32_t d = 0; d < range.count; d++) {
            layout.types.push_back(static_cast<uint32_t>(range.type));
            // Each run counts on its own: two textures, a sampler and a buffer get 0, 1, 0, 2,
            // leaving viewCount 3 and samplerCount 1.
            layout.heapIndices.push_back(counter++);
            layout.inSamplerRun.push_back(samplerRun(range));
        }
    }
    if (boundless) {
        const RenderDescriptorRange& range = spec.descriptorRanges[rangeCount - 1];
        uint32_t& counter = counterFor(range);
        // One entry stands for the whole boundless range; position() works out the rest from it.
        layout.types.push_back(static_cast<uint32_t>(range.type));
        layout.heapIndices.push_back(counter);
        layout.inSamplerRun.push_back(samplerRun(range));
        // Saturates rather than wrapping round to a small run that later
        // writes would overrun; no heap holds that many, so the set's
        // allocation fails instead.
        counter = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(counter) + spec.boundlessRangeSize, UINT32_MAX));
    }
    return layout;
}

bool D3D12DescriptorSetLayout::position(uint32_t index, Position& out) const {
    if (types.empty()) return false;
    // An index past the table is measured from the last entry: if that is entry 3 at position 2,
    // index 7 gives 2 + 4 = 6. Whether the run is that long is left to heapIndex().
    const uint32_t t = std::min(index, lastTypeIndex());
    out.type = static_cast<RenderDescriptorRangeType>(types[t]);
    out.sampler = inSamplerRun[t] != 0;
    out.positionInRun = heapIndices[t] + (index - t); // heapIndices[t] <= t: no wrap
    return true;
}

D3D12DescriptorSetRuns::D3D12DescriptorSetRuns(const D3D12DescriptorSetLayout& layout, D3D12DescriptorRuns& viewHeap,
                                               D3D12DescriptorRuns& samplerHeap)
    : viewHeap_(viewHeap), samplerHeap_(samplerHeap) {
    // Each count is stored only once its allocation has succeeded, so the destructor does not free
    // a run that was refused. If samplers fail after views, the view run stays held until
    // destruction.
    if (layout.viewCount > 0) {
        const uint32_t first = viewHeap.allocate(layout.viewCount);
        if (first == kNoDescriptorRun) {
            std::fputs("Allocator was unable to find free space for the set.\n", stderr);
            return;
        }
        viewFirst_ = first;
        viewCount_ = layout.viewCount;
    }
    if (layout.samplerCount > 0) {
        const uint32_t first = samplerHeap.allocate(layout.samplerCount);
        if (first == kNoDescriptorRun) {
            std::fputs("Allocator was unable to find free space for the set.\n", stderr);
            return;
        }
        samplerFirst_ = first;
        samplerCount_ = layout.samplerCount;
    }
}

D3D12DescriptorSetRuns::~D3D12DescriptorSetRuns() {
    // Both heaps must outlive the set, as its runs go back to them here.
    if (viewCount_ > 0) viewHeap_.free(viewFirst_, viewCount_);
    if (samplerCount_ > 0) samplerHeap_.free(samplerFirst_, samplerCount_);
}

uint32_t D3D12DescriptorSetRuns::heapIndex(const D3D12DescriptorSetLayout::Position& position) const {
    const uint32_t first = position.sampler ? samplerFirst_ : viewFirst_;
    const uint32_t count = position.sampler ? samplerCount_ : viewCount_;
    // A run at 40 with 3 descriptors maps position 2 to 42 and rejects position 3.
    if (position.positionInRun >= count) return kNoDescriptorRun;
    return first + position.positionInRun;
}

bool D3D12DescriptorSetRuns::resolve(const D3D12DescriptorSetLayout& layout, uint32_t index,
                                     D3D12DescriptorSetLayout::Position& position, uint32_t& heapIndexOut) const {
    // Preset so that an empty layout and a position beyond the run end in the same error path.
    heapIndexOut = kNoDescriptorRun;
    if (layout.position(index, position)) heapIndexOut = heapIndex(position);
    if (heapIndexOut == kNoDescriptorRun) {
        std::fprintf(stderr, "Descriptor index %u is outside the set's descriptors.\n", index);
        return false;
    }
    return true;
}

} // namespace rhi
