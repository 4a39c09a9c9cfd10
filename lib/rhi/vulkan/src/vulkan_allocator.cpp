/*
 * Places Vulkan buffers and images in device memory, either as ranges cut from large shared blocks
 * or as memory objects of their own. createBuffer and createImage make the resource, read its
 * requirements, have allocateMemory pick a memory type and a place, and then bind the two. Shared
 * blocks sit in a list per memory type or in a pool, and the RangeAllocator in a block tracks its
 * free space. An allocation whose block is null is dedicated, which decides how it is mapped and
 * freed. mutex_ guards lists, counters and map state; the internal helpers expect their caller to
 * hold it.
 */
#include "rhi/vulkan_allocator.h"

#include <algorithm>
#include <bit>

namespace rhi {

// One device memory object shared by many allocations. Its mapCount is the sum of the map counts
// of the allocations inside it, and mapped is the base address of the whole object while that sum
// is above zero.
struct VulkanMemoryBlock {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint32_t memoryType = 0;
    RangeAllocator ranges;
    uint32_t mapCount = 0;
    void* mapped = nullptr;
    explicit VulkanMemoryBlock(VkDeviceSize size) : ranges(size) {}
};

// Owns its blocks, which stay out of the general lists, so other allocations never land in them.
// blockSize is the resolved size, never the zero that info may carry.
struct VulkanMemoryPool {
    VulkanPoolCreateInfo info;
    VkDeviceSize blockSize = 0;
    std::vector<VulkanMemoryBlock*> blocks;
};

// Returns the index of the cheapest permitted type, or -1 when none has all required flags. Each
// missing preferred flag and each present unwanted flag costs one. With device-local preferred and
// host-visible unwanted, a type with just device-local costs 0, one with both costs 1 and one with
// just host-visible costs 2.
int32_t chooseVulkanMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                               VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred,
                               VkMemoryPropertyFlags notPreferred) {
    int32_t best = -1;
    int bestCost = 1 << 30;
    for (uint32_t i = 0; i < properties.memoryTypeCount; i++) {
        if ((typeBits & (1u << i)) == 0) continue;
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) continue;
        const int cost = std::popcount(preferred & ~flags) + std::popcount(notPreferred & flags);
        // The strict comparison lets the lower index win a tie, which respects the order in which
        // Vulkan lists its types.
        if (cost < bestCost) {
            best = static_cast<int32_t>(i);
            bestCost = cost;
        }
    }
    return best;
}

namespace {

constexpr VkDeviceSize defaultLargeBlock = 64ull << 20;

// Turns the caller's flags and usage into the three masks for chooseVulkanMemoryType. A usage
// other than AUTO adds no preferences, but the host access rule still applies.
void translateUsage(const VulkanAllocationCreateInfo& info, VkMemoryPropertyFlags& required, VkMemoryPropertyFlags& preferred,
                    VkMemoryPropertyFlags& notPreferred) {
    required = info.requiredFlags;
    preferred = info.preferredFlags;
    notPreferred = 0;
    const bool hostAccess = (info.flags & (VulkanAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE | VulkanAllocationFlag::HOST_ACCESS_RANDOM)) != 0;
    // The interface has no flush or invalidate operation, so memory the host
    // touches must be mappable and coherent whatever the usage says.
    if (hostAccess) required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    if (info.usage == VulkanMemoryUsage::AUTO) {
        // Random access is tested first, so it wins when both host flags are set: reads from
        // uncached memory are slow.
        if (info.flags & VulkanAllocationFlag::HOST_ACCESS_RANDOM) {
            preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        } else if (info.flags & VulkanAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE) {
            // Write-combined upload memory; device-local only when demanded.
            if ((required & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) == 0) notPreferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            notPreferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        } else {
            // Without host access, device-local memory is wanted, and host-visible types are left
            // for those who need to map them.
            preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
            notPreferred |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        }
    }
}

VkDeviceSize alignUp(VkDeviceSize v, VkDeviceSize a) {
    // Division makes this work for any alignment, not just powers of two: 100 with 64 gives 128.
    // An alignment of 0 or 1 returns the value unchanged, which also avoids dividing by zero.
    return a <= 1 ? v : (v + a - 1) / a * a;
}

} // namespace

VulkanMemoryAllocator::VulkanMemoryAllocator(const VulkanAllocatorCreateInfo& info)
    : device_(info.device), bufferDeviceAddress_(info.bufferDeviceAddress), preferredBlockSize_(info.preferredBlockSize), granularity_(1) {
    vkGetPhysicalDeviceMemoryProperties(info.physicalDevice, &memoryProperties_);
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(info.physicalDevice, &properties);
    granularity_ = std::max<VkDeviceSize>(1, properties.limits.bufferImageGranularity);
}

// Pools go first with their blocks, then the general lists. Dedicated allocations are in no list,
// so their owners must free them before the allocator goes away.
VulkanMemoryAllocator::~VulkanMemoryAllocator() {
    for (VulkanMemoryPool* pool : pools_) {
        for (VulkanMemoryBlock* block : pool->blocks) releaseBlock(block);
        delete pool;
    }
    for (auto& list : blocks_) {
        for (VulkanMemoryBlock* block : list) releaseBlock(block);
    }
}

// A preferred size set by the caller overrides everything. Otherwise a 256 MiB heap gets 32 MiB
// blocks, a 4 MiB heap is raised to the 1 MiB minimum, and a heap above 1 GiB gets the default.
VkDeviceSize VulkanMemoryAllocator::blockSizeFor(uint32_t memoryType) const {
    if (preferredBlockSize_ != 0) return preferredBlockSize_;
    const VkDeviceSize heapSize = memoryProperties_.memoryHeaps[memoryProperties_.memoryTypes[memoryType].heapIndex].size;
    // Small heaps get blocks of an eighth so that a few blocks never fill them.
    if (heapSize <= (1ull << 30)) return std::max<VkDeviceSize>(alignUp(heapSize / 8, 32), 1ull << 20);
    return defaultLargeBlock;
}

VkResult VulkanMemoryAllocator::findMemoryTypeIndex(uint32_t typeBits, const VulkanAllocationCreateInfo& info, uint32_t* typeIndex) const {
    if (info.pool != nullptr) {
        // A pool is tied to one memory type, so the flags in info play no part here; the resource
        // either accepts that type or the call fails.
        if ((typeBits & (1u << info.pool->info.memoryType)) == 0) return VK_ERROR_FEATURE_NOT_PRESENT;
        *typeIndex = info.pool->info.memoryType;
        return VK_SUCCESS;
    }
    VkMemoryPropertyFlags required, preferred, notPreferred;
    translateUsage(info, required, preferred, notPreferred);
    const int32_t type = chooseVulkanMemoryType(memoryProperties_, typeBits, required, preferred, notPreferred);
    if (type < 0) return VK_ERROR_FEATURE_NOT_PRESENT;
    *typeIndex = static_cast<uint32_t>(type);
    return VK_SUCCESS;
}

VkResult VulkanMemoryAllocator::allocateDeviceMemory(VkDeviceSize size, uint32_t memoryType, VkDeviceMemory* memory) {
    VkMemoryAllocateFlagsInfo flagsInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // Memory bound to a buffer with a device address must be allocated with this flag. Blocks are
    // shared, so which buffers will land in one is not known yet, and the flag goes on every
    // allocation once the feature is on.
    allocateInfo.pNext = bufferDeviceAddress_ ? &flagsInfo : nullptr;
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = memoryType;
    const VkResult res = vkAllocateMemory(device_, &allocateInfo, nullptr, memory);
    // Counts just the successes; releaseBlock and the dedicated branch of freeMemory take the
    // count down again.
    if (res == VK_SUCCESS) deviceMemoryCount_++;
    return res;
}

// The new block belongs to no list yet. The caller must add it to one, or nothing will release it.
VkResult VulkanMemoryAllocator::newBlock(VkDeviceSize size, uint32_t memoryType, VulkanMemoryBlock** block) {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult res = allocateDeviceMemory(size, memoryType, &memory);
    if (res != VK_SUCCESS) return res;
    auto* b = new VulkanMemoryBlock(size);
    b->memory = memory;
    b->memoryType = memoryType;
    *block = b;
    return VK_SUCCESS;
}

// Does not touch the list that holds the block, so a caller that keeps the list must erase the
// pointer itself.
void VulkanMemoryAllocator::releaseBlock(VulkanMemoryBlock* block) {
    if (block->mapped != nullptr) vkUnmapMemory(device_, block->memory);
    vkFreeMemory(device_, block->memory, nullptr);
    deviceMemoryCount_--;
    delete block;
}

// Gives the resource a memory object of its own and leaves block unset, which marks the allocation
// as dedicated. The size needs no granularity rounding since nothing else shares the memory. A
// pool is just recorded; its blocks and block limit are not used.
VkResult VulkanMemoryAllocator::allocateDedicated(VkDeviceSize size, uint32_t memoryType, VulkanMemoryPool* pool,
                                                  VulkanAllocation** allocation) {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    const VkResult res = allocateDeviceMemory(size, memoryType, &memory);
    if (res != VK_SUCCESS) return res;
    auto* a = new VulkanAllocation();
    a->memory = memory;
    a->size = size;
    a->memoryType = memoryType;
    a->pool = pool;
    dedicatedCount_++;
    allocationCount_++;
    *allocation = a;
    return VK_SUCCESS;
}

// Tries the existing blocks in order, then adds one if the limit allows it. A maxBlocks of 0 means
// no limit.
VkResult VulkanMemoryAllocator::allocateFromBlocks(std::vector<VulkanMemoryBlock*>& blocks, VkDeviceSize blockSize, uint32_t maxBlocks,
                                                   const VkMemoryRequirements& requirements, uint32_t memoryType,
                                                   VulkanMemoryPool* pool, VulkanAllocation** allocation) {
    // Buffers and images share blocks, so every range starts and ends on the
    // buffer-image granularity to keep linear and optimal resources apart.
    const VkDeviceSize alignment = std::max<VkDeviceSize>(requirements.alignment, granularity_);
    // With granularity 1024, a request for 1500 bytes aligned to 256 becomes 2048 bytes aligned to
    // 1024.
    const VkDeviceSize size = alignUp(requirements.size, granularity_);
    auto place = [&](VulkanMemoryBlock* block) -> bool {
        const auto offset = block->ranges.allocate(size, alignment);
        if (!offset) return false;
        auto* a = new VulkanAllocation();
        a->block = block;
        a->pool = pool;
        a->memory = block->memory;
        a->offset = *offset;
        // Reports the size the resource asked for; the rounded size is known just to the block's
        // ranges.
        a->size = requirements.size;
        a->memoryType = memoryType;
        allocationCount_++;
        *allocation = a;
        return true;
    };
    for (VulkanMemoryBlock* block : blocks) {
        // largestFree skips full blocks cheaply, but place can still fail on alignment. A free
        // range of 2048 bytes at offset 1024 cannot hold 2048 bytes aligned to 2048, because the
        // padding eats 1024 of them, so the search moves on.
        if (block->ranges.largestFree() >= size && place(block)) return VK_SUCCESS;
    }
    // Even an empty block could not hold this, so no device memory is spent on trying.
    if (size > blockSize) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    if (maxBlocks != 0 && blocks.size() >= maxBlocks) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    VulkanMemoryBlock* block = nullptr;
    const VkResult res = newBlock(blockSize, memoryType, &block);
    if (res != VK_SUCCESS) return res;
    // Added to the list before placing, so the block has an owner whatever place returns.
    blocks.push_back(block);
    return place(block) ? VK_SUCCESS : VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

VkResult VulkanMemoryAllocator::allocateMemory(const VkMemoryRequirements& requirements, const VulkanAllocationCreateInfo& info,
                                               VulkanAllocation** allocation) {
    *allocation = nullptr;
    uint32_t memoryType = 0;
    VkResult res = findMemoryTypeIndex(requirements.memoryTypeBits, info, &memoryType);
    if (res != VK_SUCCESS) return res;
    // Taken after the type search, which reads just the memory properties filled in by the
    // constructor.
    std::lock_guard<std::mutex> lock(mutex_);
    if (info.pool != nullptr) {
        VulkanMemoryPool* pool = info.pool;
        // Inside a pool, just the flag leads to dedicated memory; the half-block rule below does
        // not apply there.
        if (info.flags & VulkanAllocationFlag::DEDICATED_MEMORY) return allocateDedicated(requirements.size, memoryType, pool, allocation);
        return allocateFromBlocks(pool->blocks, pool->blockSize, pool->info.maxBlockCount, requirements, memoryType, pool, allocation);
    }
    const VkDeviceSize blockSize = blockSizeFor(memoryType);
    // Two resources larger than half a block can't share one, so they would leave a lot of space
    // unused. With 64 MiB blocks, 32 MiB still goes into a block and 33 MiB gets its own memory.
    if ((info.flags & VulkanAllocationFlag::DEDICATED_MEMORY) || requirements.size > blockSize / 2) {
        return allocateDedicated(requirements.size, memoryType, nullptr, allocation);
    }
    return allocateFromBlocks(blocks_[memoryType], blockSize, 0, requirements, memoryType, nullptr, allocation);
}

// Returns the memory and deletes the allocation object, so the pointer is dead afterwards. Null is
// accepted, which the failure paths of createBuffer and createImage rely on.
void VulkanMemoryAllocator::freeMemory(VulkanAllocation* allocation) {
    if (allocation == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    allocationCount_--;
    if (allocation->block == nullptr) {
        if (allocation->dedicatedMapped != nullptr) vkUnmapMemory(device_, allocation->memory);
        vkFreeMemory(device_, allocation->memory, nullptr);
        deviceMemoryCount_--;
        dedicatedCount_--;
        delete allocation;
        return;
    }
    VulkanMemoryBlock* block = allocation->block;
    // An allocation freed while still mapped gives back its share of the block's count. If the
    // block stands at 3 and this allocation holds 2 of them, 1 remains and the block stays mapped
    // for its other user.
    if (allocation->mapCount > 0 && block->mapCount >= allocation->mapCount) {
        block->mapCount -= allocation->mapCount;
        if (block->mapCount == 0 && block->mapped != nullptr) {
            vkUnmapMemory(device_, block->memory);
            block->mapped = nullptr;
        }
    }
    block->ranges.free(allocation->offset);
    // Read before the delete, because the choice of list below still needs it.
    VulkanMemoryPool* pool = allocation->pool;
    delete allocation;
    if (!block->ranges.empty()) return;
    // Keep one empty block per list (and a pool's minimum) to avoid churn.
    std::vector<VulkanMemoryBlock*>& list = pool != nullptr ? pool->blocks : blocks_[block->memoryType];
    const size_t keep = pool != nullptr ? std::max<size_t>(pool->info.minBlockCount, 1) : 1;
    size_t emptyCount = 0;
    for (VulkanMemoryBlock* b : list) emptyCount += b->ranges.empty() ? 1 : 0;
    // The count includes the block that has just become empty, so a value above 1 means another
    // empty one is already in reserve. With a minimum of 2 and three blocks, two of them empty,
    // this block is released and two remain.
    if (emptyCount > 1 && list.size() > keep) {
        list.erase(std::find(list.begin(), list.end(), block));
        releaseBlock(block);
    }
}

// Calls nest: each successful one raises the map count and needs its own unmapMemory. Memory types
// the host cannot see are refused before Vulkan is asked.
VkResult VulkanMemoryAllocator::mapMemory(VulkanAllocation* allocation, void** data) {
    *data = nullptr;
    if (allocation == nullptr) return VK_ERROR_MEMORY_MAP_FAILED;
    if ((memoryProperties_.memoryTypes[allocation->memoryType].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (allocation->block == nullptr) {
        if (allocation->dedicatedMapped == nullptr) {
            const VkResult res = vkMapMemory(device_, allocation->memory, 0, VK_WHOLE_SIZE, 0, &allocation->dedicatedMapped);
            if (res != VK_SUCCESS) return res;
        }
        allocation->mapCount++;
        *data = allocation->dedicatedMapped;
        return VK_SUCCESS;
    }
    VulkanMemoryBlock* block = allocation->block;
    // Vulkan does not allow a memory object to be mapped twice, so the whole block is mapped once
    // and its allocations share the pointer, each adding its own offset.
    if (block->mapped == nullptr) {
        const VkResult res = vkMapMemory(device_, block->memory, 0, VK_WHOLE_SIZE, 0, &block->mapped);
        if (res != VK_SUCCESS) return res;
    }
    // Both counts rise together, and just after mapping has succeeded, so a failed call leaves
    // nothing to undo.
    block->mapCount++;
    allocation->mapCount++;
    *data = static_cast<uint8_t*>(block->mapped) + allocation->offset;
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::unmapMemory(VulkanAllocation* allocation) {
    if (allocation == nullptr || allocation->mapCount == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    allocation->mapCount--;
    if (allocation->block == nullptr) {
        if (allocation->mapCount == 0) {
            vkUnmapMemory(device_, allocation->memory);
            allocation->dedicatedMapped = nullptr;
        }
        return;
    }
    VulkanMemoryBlock* block = allocation->block;
    // The block is unmapped when the last mapping of any allocation in it ends. Until then the
    // pointers held by its other users must stay valid.
    if (--block->mapCount == 0) {
        vkUnmapMemory(device_, block->memory);
        block->mapped = nullptr;
    }
}

// Either everything succeeds or the buffer is destroyed, the memory is returned and both outputs
// are null. allocationInfo is written on success alone and may be null.
VkResult VulkanMemoryAllocator::createBuffer(const VkBufferCreateInfo& bufferInfo, const VulkanAllocationCreateInfo& info,
                                             VkDeviceSize minAlignment, VkBuffer* buffer, VulkanAllocation** allocation,
                                             VulkanAllocationInfo* allocationInfo) {
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkResult res = vkCreateBuffer(device_, &bufferInfo, nullptr, buffer);
    if (res != VK_SUCCESS) return res;
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device_, *buffer, &requirements);
    // Vulkan alignments are powers of two, so the larger one satisfies both as long as
    // minAlignment is one too.
    requirements.alignment = std::max(requirements.alignment, minAlignment);
    res = allocateMemory(requirements, info, allocation);
    if (res == VK_SUCCESS) {
        // Another thread may be mapping the same block; Vulkan wants the
        // memory object to itself while it is mapped.
        std::lock_guard<std::mutex> lock(mutex_);
        res = vkBindBufferMemory(device_, *buffer, (*allocation)->memory, (*allocation)->offset);
    }
    // The lock's scope has ended by here, which matters because freeMemory takes the same
    // non-recursive mutex. If allocateMemory failed, the allocation is null and freeMemory does
    // nothing.
    if (res != VK_SUCCESS) {
        freeMemory(*allocation);
        vkDestroyBuffer(device_, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *allocation = nullptr;
        return res;
    }
    if (allocationInfo != nullptr) *allocationInfo = {(*allocation)->memoryType, (*allocation)->memory, (*allocation)->offset, (*allocation)->size};
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::destroyBuffer(VkBuffer buffer, VulkanAllocation* allocation) {
    // The buffer goes first, so its range cannot be handed to another resource while the buffer is
    // still bound to it.
    if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device_, buffer, nullptr);
    freeMemory(allocation);
}

// Takes the same steps as createBuffer, with the same clean-up on failure, but the alignment comes
// from the image's requirements alone.
VkResult VulkanMemoryAllocator::createImage(const VkImageCreateInfo& imageInfo, const VulkanAllocationCreateInfo& info, VkImage* image,
                                            VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo) {
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkResult res = vkCreateImage(device_, &imageInfo, nullptr, image);
    if (res != VK_SUCCESS) return res;
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device_, *image, &requirements);
    res = allocateMemory(requirements, info, allocation);
    if (res == VK_SUCCESS) {
        // allocateMemory has already released the mutex, so it is taken again to keep the bind
        // apart from a map of the same block.
        std::lock_guard<std::mutex> lock(mutex_);
        res = vkBindImageMemory(device_, *image, (*allocation)->memory, (*allocation)->offset);
    }
    if (res != VK_SUCCESS) {
        freeMemory(*allocation);
        vkDestroyImage(device_, *image, nullptr);
        *image = VK_NULL_HANDLE;
        *allocation = nullptr;
        return res;
    }
    if (allocationInfo != nullptr) *allocationInfo = {(*allocation)->memoryType, (*allocation)->memory, (*allocation)->offset, (*allocation)->size};
    return VK_SUCCESS;
}

void VulkanMemoryAllocator::destroyImage(VkImage image, VulkanAllocation* allocation) {
    if (image != VK_NULL_HANDLE) vkDestroyImage(device_, image, nullptr);
    freeMemory(allocation);
}

VkResult VulkanMemoryAllocator::createPool(const VulkanPoolCreateInfo& info, VulkanMemoryPool** pool) {
    *pool = nullptr;
    // Also guards blockSizeFor, which uses this index on the memory type table.
    if (info.memoryType >= memoryProperties_.memoryTypeCount) return VK_ERROR_FEATURE_NOT_PRESENT;
    // A maximum of 0 means unlimited, so it fits with any minimum.
    if (info.maxBlockCount != 0 && info.minBlockCount > info.maxBlockCount) return VK_ERROR_INITIALIZATION_FAILED;
    auto* p = new VulkanMemoryPool();
    p->info = info;
    p->blockSize = info.blockSize != 0 ? info.blockSize : blockSizeFor(info.memoryType);
    std::lock_guard<std::mutex> lock(mutex_);
    // The minimum blocks are allocated up front, so a pool that cannot get them fails here and not
    // at a later allocation. The pool is registered after the loop, which leaves just its own
    // blocks to release on failure.
    for (uint32_t i = 0; i < info.minBlockCount; i++) {
        VulkanMemoryBlock* block = nullptr;
        const VkResult res = newBlock(p->blockSize, info.memoryType, &block);
        if (res != VK_SUCCESS) {
            for (VulkanMemoryBlock* b : p->blocks) releaseBlock(b);
            delete p;
            return res;
        }
        p->blocks.push_back(block);
    }
    pools_.push_back(p);
    *pool = p;
    return VK_SUCCESS;
}

// Blocks are released whether or not ranges in them are in use. Allocations made from the pool
// hold pointers to the pool and its blocks, so they must be freed before this call.
void VulkanMemoryAllocator::destroyPool(VulkanMemoryPool* pool) {
    if (pool == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (VulkanMemoryBlock* block : pool->blocks) releaseBlock(block);
    pools_.erase(std::remove(pools_.begin(), pools_.end(), pool), pools_.end());
    delete pool;
}

// Takes the lock so that the numbers belong to one moment. blockCount covers general and pool
// blocks but not dedicated memory, while deviceMemoryCount covers both: 3 blocks and 2 dedicated
// allocations give 5.
VulkanAllocatorStats VulkanMemoryAllocator::stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    VulkanAllocatorStats s;
    for (const auto& list : blocks_) s.blockCount += static_cast<uint32_t>(list.size());
    for (const VulkanMemoryPool* pool : pools_) s.blockCount += static_cast<uint32_t>(pool->blocks.size());
    s.dedicatedCount = dedicatedCount_;
    s.allocationCount = allocationCount_;
    s.deviceMemoryCount = deviceMemoryCount_;
    return s;
}

} // namespace rhi
