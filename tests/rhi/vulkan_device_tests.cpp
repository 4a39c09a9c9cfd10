#include <gtest/gtest.h>

#include <cstring>

#include "vulkan_fixture.h"

namespace {

using rhi_test::VulkanTest;

class VulkanDeviceTest : public VulkanTest {};

TEST_F(VulkanDeviceTest, InterfaceAndDeviceDescribeTheSoftwareRasteriser) {
    EXPECT_EQ(renderInterface->interfaceCapabilities().shaderFormat, rhi::RenderShaderFormat::SPIRV);
    const auto& names = renderInterface->listDeviceNames();
    ASSERT_FALSE(names.empty());
    const rhi::RenderDeviceDescription& description = device->deviceDescription();
    EXPECT_EQ(description.name, names.front());
    EXPECT_EQ(description.type, rhi::RenderDeviceType::CPU);
    EXPECT_GT(description.dedicatedVideoMemory, 0u);
    // The identity the driver's own caches go by, which the shader warm-up's
    // record keeps.
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(vulkan->physicalDevice, &properties);
    EXPECT_EQ(description.deviceId, properties.deviceID);
    EXPECT_EQ(std::memcmp(description.pipelineCacheId, properties.pipelineCacheUUID, VK_UUID_SIZE), 0);
    const rhi::RenderDeviceCapabilities& caps = device->deviceCapabilities();
    EXPECT_TRUE(caps.descriptorIndexing);
    EXPECT_TRUE(caps.bufferDeviceAddress);
    EXPECT_TRUE(caps.resolveModes);
    EXPECT_TRUE(caps.triangleFan);
    EXPECT_TRUE(caps.timestampQueries);
    EXPECT_FALSE(caps.raytracingStateUpdate);
    EXPECT_FALSE(caps.uma); // a CPU device is not "integrated"
    EXPECT_GE(caps.maxTextureSize, 4096u);
    EXPECT_EQ(device->unusedQueryA(), 0u);
    EXPECT_EQ(device->unusedQueryB(), 0u);
    EXPECT_TRUE(device->supportedSampleCounts(rhi::RenderFormat::R8G8B8A8_UNORM) & 0x1);
    EXPECT_TRUE(device->supportedSampleCounts(rhi::RenderFormat::D32_FLOAT) & 0x1);
}

TEST_F(VulkanDeviceTest, PreferredNameThatMatchesNothingStillGivesADevice) {
    auto second = renderInterface->createDevice("no such device");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->deviceDescription().name, device->deviceDescription().name);
}

TEST_F(VulkanDeviceTest, CommandQueuesShareTheNativeQueues) {
    // Types 0 and 7 are not listed: they go to the direct family.
    auto odd = device->createCommandQueue(static_cast<rhi::RenderCommandListType>(7));
    auto none = device->createCommandQueue(rhi::RenderCommandListType::UNKNOWN);
    auto* oddQueue = static_cast<rhi::VulkanCommandQueue*>(odd.get());
    auto* noneQueue = static_cast<rhi::VulkanCommandQueue*>(none.get());
    EXPECT_EQ(oddQueue->familyIndex, vulkan->familyIndices[0]);
    EXPECT_EQ(noneQueue->familyIndex, vulkan->familyIndices[0]);
    ASSERT_NE(oddQueue->queue, nullptr);
    // The software rasteriser has one queue: every queue object shares it.
    EXPECT_EQ(oddQueue->queue, noneQueue->queue);
    const size_t attached = oddQueue->queue->virtualQueues.size();
    EXPECT_EQ(attached, 3u);
    none.reset();
    EXPECT_EQ(oddQueue->queue->virtualQueues.size(), 2u);
}

TEST_F(VulkanDeviceTest, EmptySubmissionStillSignalsItsFence) {
    auto fence = device->createCommandFence();
    queue->submitCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForFence(fence.get());
    // The wait reset the fence, so it can go to the next submission.
    auto* vulkanFence = static_cast<rhi::VulkanCommandFence*>(fence.get());
    EXPECT_EQ(vkGetFenceStatus(vulkan->vk, vulkanFence->vk), VK_NOT_READY);
    queue->submitCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForFence(fence.get());
}

TEST_F(VulkanDeviceTest, SemaphoresChainTwoSubmissions) {
    auto semaphore = device->createCommandSemaphore();
    auto other = device->createCommandSemaphore();
    auto fence = device->createCommandFence();
    auto first = queue->createCommandList();
    auto second = queue->createCommandList();
    first->beginRecording();
    first->endRecording();
    second->beginRecording();
    second->endRecording();
    rhi::RenderCommandSemaphore* signals[] = {semaphore.get(), other.get()};
    const rhi::RenderCommandList* firstLists[] = {first.get()};
    const rhi::RenderCommandList* secondLists[] = {second.get()};
    queue->submitCommandLists(firstLists, 1, nullptr, 0, signals, 2, nullptr);
    // Two wait semaphores, each with its own stage mask.
    queue->submitCommandLists(secondLists, 1, signals, 2, nullptr, 0, fence.get());
    queue->waitForFence(fence.get());
}

} // namespace

namespace {

TEST_F(VulkanDeviceTest, ValidationLayerCountsErrors) {
    // A viewport without width, handed to the driver past the list (which
    // refuses it): the layer must see it, or the zero counts of the other
    // tests mean nothing.
    testing::internal::CaptureStderr();
    auto list = queue->createCommandList();
    list->beginRecording();
    const VkViewport flat{0, 0, 0, 64, 0, 1};
    vkCmdSetViewport(static_cast<rhi::VulkanCommandList*>(list.get())->vk, 0, 1, &flat);
    list->endRecording();
    testing::internal::GetCapturedStderr();
    EXPECT_GT(rhi::vulkanValidationErrorCount(), 0u);
    rhi::resetVulkanValidationErrorCount();
}

} // namespace
