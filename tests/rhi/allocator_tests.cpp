/*
 * Tests memory placement at three levels: the bookkeeping of offsets in RangeAllocator, buffers
 * created on a Vulkan device, and the choice of a memory type from a hand-made table. The range
 * tests need no device; they allocate, free by offset alone, and then ask for the largest free
 * range to see that the pieces merged. The device tests compare allocator statistics before and
 * after, since the fixture's device may already hold allocations of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "rhi/range_allocator.h"
#include "vulkan_fixture.h"

namespace {

using rhi::RangeAllocator;

TEST(RangeAllocator, HonoursAlignment) {
    RangeAllocator ranges(1 << 20);
    // Taking 3 bytes first leaves the next free offset at 3, which suits none of the alignments
    // below, so an allocator that ignored alignment would fail at once.
    ASSERT_EQ(ranges.allocate(3, 1), 0u);
    for (uint64_t alignment : {2ull, 16ull, 256ull, 4096ull, 65536ull}) {
        const auto offset = ranges.allocate(100, alignment);
        ASSERT_TRUE(offset.has_value());
        EXPECT_EQ(*offset % alignment, 0u) << alignment;
    }
}

TEST(RangeAllocator, ReusesFreedRangesAndCoalesces) {
    RangeAllocator ranges(1024);
    const auto a = ranges.allocate(256, 1);
    const auto b = ranges.allocate(256, 1);
    const auto c = ranges.allocate(512, 1);
    ASSERT_TRUE(a && b && c);
    // 256 + 256 + 512 fills all 1024 bytes, so even one more byte must give an empty optional.
    EXPECT_FALSE(ranges.allocate(1, 1).has_value());
    ranges.free(*b);
    // Only the 256-byte hole has room for 200 bytes, and the new range must start where `b` did.
    // That is why `*b` is a valid offset to free again below.
    EXPECT_EQ(ranges.allocate(200, 1), b); // the hole is used again
    ranges.free(*b);
    ranges.free(*a);
    ranges.free(*c);
    // Neighbours merge back into one range covering the whole block.
    EXPECT_EQ(ranges.largestFree(), 1024u);
    EXPECT_TRUE(ranges.empty());
    EXPECT_EQ(ranges.allocate(1024, 1), 0u);
}

TEST(RangeAllocator, AlignmentPaddingReturnsOnFree) {
    RangeAllocator ranges(4096);
    ASSERT_EQ(ranges.allocate(1, 1), 0u);
    // The range lands at 1024 and skips bytes 1 to 1023. If that gap were not given back, the
    // largest free range could not reach 4096 at the end.
    const auto padded = ranges.allocate(64, 1024);
    ASSERT_EQ(padded, 1024u);
    ranges.free(*padded);
    ranges.free(0);
    EXPECT_EQ(ranges.largestFree(), 4096u);
    EXPECT_EQ(ranges.usedBytes(), 0u);
}

TEST(RangeAllocator, LongRandomRunNeverOverlaps) {
    const uint64_t capacity = 1 << 24;
    RangeAllocator ranges(capacity);
    std::mt19937_64 random(1234);
    // A model of what the allocator should hold, checked against each offset it returns.
    std::map<uint64_t, uint64_t> live; // offset -> size
    for (int step = 0; step < 20000; step++) {
        // An empty map forces an allocation, since the other branch takes a remainder by
        // `live.size()`, which must not be zero.
        const bool allocate = live.empty() || (random() % 100) < 55;
        if (allocate) {
            const uint64_t size = 1 + random() % 8192;
            const uint64_t alignment = uint64_t(1) << (random() % 9);
            const auto offset = ranges.allocate(size, alignment);
            // No range that fits is a valid answer here, so the step is skipped.
            if (!offset) continue;
            ASSERT_EQ(*offset % alignment, 0u);
            ASSERT_LE(*offset + size, capacity);
            // The live ranges are already disjoint and sorted, so checking the two neighbours is
            // enough. An offset handed out twice is found here as well: `next` then starts at the
            // same offset, and size is at least 1.
            auto next = live.lower_bound(*offset);
            if (next != live.end()) {
                ASSERT_LE(*offset + size, next->first) << "overlaps the next range";
            }
            if (next != live.begin()) {
                auto prev = std::prev(next);
                ASSERT_LE(prev->first + prev->second, *offset) << "overlaps the previous range";
            }
            live.emplace(*offset, size);
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            ranges.free(it->first);
            live.erase(it);
        }
    }
    for (const auto& [offset, size] : live) ranges.free(offset);
    EXPECT_EQ(ranges.largestFree(), capacity);
}

class VulkanAllocatorTest : public rhi_test::VulkanTest {};

TEST_F(VulkanAllocatorTest, SmallBuffersShareBlocks) {
    rhi::VulkanMemoryAllocator& allocator = *vulkan->allocator;
    const rhi::VulkanAllocatorStats before = allocator.stats();
    std::vector<std::unique_ptr<rhi::RenderBuffer>> buffers;
    for (int i = 0; i < 200; i++) {
        rhi::RenderBufferSpec spec;
        spec.size = 4096;
        spec.heapType = rhi::RenderHeapType::UPLOAD;
        spec.flags = rhi::RenderBufferFlag::CONSTANT;
        buffers.push_back(device->createBuffer(spec));
        // The cast holds only while the fixture's device is the Vulkan one.
        auto* buffer = static_cast<rhi::VulkanBuffer*>(buffers.back().get());
        ASSERT_NE(buffer->vk, VK_NULL_HANDLE);
        EXPECT_EQ(buffer->allocationInfo.offset % 256, 0u);
    }
    const rhi::VulkanAllocatorStats during = allocator.stats();
    EXPECT_EQ(during.allocationCount, before.allocationCount + 200);
    // 200 buffers of 4096 bytes are 819,200 bytes, which may take at most two new device memory
    // objects.
    EXPECT_LE(during.deviceMemoryCount, before.deviceMemoryCount + 2) << "small buffers must be sub-allocated";
    // Mapped pointers of neighbours do not overlap and survive nested maps.
    auto* first = static_cast<uint8_t*>(buffers[0]->mapMemory());
    // Maps are counted: a second map returns the same pointer, and the memory stays mapped until
    // the second unmap, which the write between the two unmaps relies on.
    auto* again = static_cast<uint8_t*>(buffers[0]->mapMemory());
    auto* second = static_cast<uint8_t*>(buffers[1]->mapMemory());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_TRUE(second >= first + 4096 || second + 4096 <= first);
    buffers[0]->unmapMemory();
    first[0] = 0x5A; // still mapped once
    buffers[0]->unmapMemory();
    buffers[1]->unmapMemory();
    buffers.clear();
    EXPECT_EQ(allocator.stats().allocationCount, before.allocationCount);
}

TEST_F(VulkanAllocatorTest, CommittedBuffersGetTheirOwnMemory) {
    rhi::VulkanMemoryAllocator& allocator = *vulkan->allocator;
    const uint32_t dedicatedBefore = allocator.stats().dedicatedCount;
    rhi::RenderBufferSpec spec;
    spec.size = 1024;
    spec.heapType = rhi::RenderHeapType::READBACK;
    spec.committed = true;
    auto buffer = device->createBuffer(spec);
    auto* vulkanBuffer = static_cast<rhi::VulkanBuffer*>(buffer.get());
    // At 1024 bytes the buffer is small enough to share a block, so the new dedicated allocation
    // must come from `committed`. It has its memory to itself and so starts at offset 0.
    EXPECT_EQ(allocator.stats().dedicatedCount, dedicatedBefore + 1);
    EXPECT_EQ(vulkanBuffer->allocationInfo.offset, 0u);
    const VkMemoryPropertyFlags flags = allocator.memoryProperties().memoryTypes[vulkanBuffer->allocationInfo.memoryType].propertyFlags;
    EXPECT_TRUE(flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    buffer.reset();
    EXPECT_EQ(allocator.stats().dedicatedCount, dedicatedBefore);
}

// The arguments after the table are a mask of allowed types, then required, preferred and avoided
// flags. Requiring host-visible rules out type 0; preferring cached then picks 2, and avoiding
// cached picks 1. Mask 0x1 allows only type 0, which is not host-visible, so the answer is -1.
TEST(VulkanMemoryType, ChoosesRequiredThenPreferred) {
    VkPhysicalDeviceMemoryProperties properties{};
    properties.memoryTypeCount = 3;
    properties.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    properties.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    properties.memoryTypes[2].propertyFlags =
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    EXPECT_EQ(rhi::chooseVulkanMemoryType(properties, 0x7, 0, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0), 0);
    EXPECT_EQ(rhi::chooseVulkanMemoryType(properties, 0x7, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 0), 2);
    EXPECT_EQ(rhi::chooseVulkanMemoryType(properties, 0x7, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0, VK_MEMORY_PROPERTY_HOST_CACHED_BIT), 1);
    EXPECT_EQ(rhi::chooseVulkanMemoryType(properties, 0x1, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, 0, 0), -1);
}

} // namespace
