#pragma once
// Our own device-memory allocator for the Vulkan back end: memory-type choice
// per intended use, dedicated allocations on request, blocks sub-allocated
// by RangeAllocator for everything small (so a GPU's allocation-count limit
// is never reached), custom pools with fixed memory types, counted mapping.
// Thread-safe: one mutex guards all blocks.

#include <volk.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "rhi/range_allocator.h"

namespace rhi {

class VulkanMemoryAllocator;
struct VulkanMemoryBlock;
struct VulkanMemoryPool;

namespace VulkanAllocationFlag {
enum : uint32_t {
    NONE = 0,
    DEDICATED_MEMORY = 0x1,
    HOST_ACCESS_SEQUENTIAL_WRITE = 0x2,
    HOST_ACCESS_RANDOM = 0x4,
};
}

enum class VulkanMemoryUsage : uint32_t {
    UNKNOWN = 0, // only the required and preferred flags decide
    AUTO = 1,    // device-local unless host access is asked for
};

struct VulkanAllocationCreateInfo {
    uint32_t flags = VulkanAllocationFlag::NONE;
    VulkanMemoryUsage usage = VulkanMemoryUsage::UNKNOWN;
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    VulkanMemoryPool* pool = nullptr;
};

struct VulkanAllocationInfo {
    uint32_t memoryType = 0;
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
};

struct VulkanAllocation {
    VulkanMemoryBlock* block = nullptr; // null for dedicated memory
    VulkanMemoryPool* pool = nullptr;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    uint32_t memoryType = 0;
    uint32_t mapCount = 0;
    void* dedicatedMapped = nullptr;
};

struct VulkanPoolCreateInfo {
    uint32_t memoryType = 0;
    bool linearAlgorithm = false;
    VkDeviceSize blockSize = 0; // 0: the allocator's default
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0; // 0: no limit
};

struct VulkanAllocatorCreateInfo {
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    bool bufferDeviceAddress = false;
    VkDeviceSize preferredBlockSize = 0; // 0: from the heap size
};

struct VulkanAllocatorStats {
    uint32_t blockCount = 0;
    uint32_t dedicatedCount = 0;
    uint32_t allocationCount = 0;
    uint32_t deviceMemoryCount = 0; // vkAllocateMemory objects alive
};

// Picks the memory type for `typeBits` that has every required flag and the
// most preferred ones (the first of equals). -1 when none qualifies.
int32_t chooseVulkanMemoryType(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                               VkMemoryPropertyFlags required, VkMemoryPropertyFlags preferred,
                               VkMemoryPropertyFlags notPreferred);

class VulkanMemoryAllocator {
public:
    explicit VulkanMemoryAllocator(const VulkanAllocatorCreateInfo& info);
    ~VulkanMemoryAllocator();
    VulkanMemoryAllocator(const VulkanMemoryAllocator&) = delete;
    VulkanMemoryAllocator& operator=(const VulkanMemoryAllocator&) = delete;

    VkResult findMemoryTypeIndex(uint32_t typeBits, const VulkanAllocationCreateInfo& info, uint32_t* typeIndex) const;
    VkResult createBuffer(const VkBufferCreateInfo& bufferInfo, const VulkanAllocationCreateInfo& info, VkDeviceSize minAlignment,
                          VkBuffer* buffer, VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo);
    void destroyBuffer(VkBuffer buffer, VulkanAllocation* allocation);
    VkResult createImage(const VkImageCreateInfo& imageInfo, const VulkanAllocationCreateInfo& info, VkImage* image,
                         VulkanAllocation** allocation, VulkanAllocationInfo* allocationInfo);
    void destroyImage(VkImage image, VulkanAllocation* allocation);

    VkResult allocateMemory(const VkMemoryRequirements& requirements, const VulkanAllocationCreateInfo& info,
                            VulkanAllocation** allocation);
    void freeMemory(VulkanAllocation* allocation);

    // Nested maps are counted; each map is paired with one unmap.
    VkResult mapMemory(VulkanAllocation* allocation, void** data);
    void unmapMemory(VulkanAllocation* allocation);

    VkResult createPool(const VulkanPoolCreateInfo& info, VulkanMemoryPool** pool);
    void destroyPool(VulkanMemoryPool* pool);

    VulkanAllocatorStats stats() const;
    const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return memoryProperties_; }
    VkDeviceSize blockSizeFor(uint32_t memoryType) const;

private:
    VkResult allocateDedicated(VkDeviceSize size, uint32_t memoryType, VulkanMemoryPool* pool, VulkanAllocation** allocation);
    VkResult allocateFromBlocks(std::vector<VulkanMemoryBlock*>& blocks, VkDeviceSize blockSize, uint32_t maxBlocks,
                                const VkMemoryRequirements& requirements, uint32_t memoryType, VulkanMemoryPool* pool,
                                VulkanAllocation** allocation);
    VkResult newBlock(VkDeviceSize size, uint32_t memoryType, VulkanMemoryBlock** block);
    void releaseBlock(VulkanMemoryBlock* block);
    VkResult allocateDeviceMemory(VkDeviceSize size, uint32_t memoryType, VkDeviceMemory* memory);

    VkDevice device_;
    bool bufferDeviceAddress_;
    VkDeviceSize preferredBlockSize_;
    VkDeviceSize granularity_;
    VkPhysicalDeviceMemoryProperties memoryProperties_{};
    mutable std::mutex mutex_;
    std::vector<VulkanMemoryBlock*> blocks_[VK_MAX_MEMORY_TYPES];
    std::vector<VulkanMemoryPool*> pools_;
    uint32_t dedicatedCount_ = 0;
    uint32_t allocationCount_ = 0;
    uint32_t deviceMemoryCount_ = 0;
};

} // namespace rhi
