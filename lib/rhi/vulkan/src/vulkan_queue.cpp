// Command queues over shared native queues, fences and binary semaphores.
#include <cstdio>

#include "rhi/vulkan_backend.h"

namespace rhi {

// Shares a family's native Vulkan queues among any number of virtual command queues and submits
// their work. A virtual queue picks its family from its list type, is attached to the native queue
// with the fewest users, and detaches when destroyed. For example, loads of 2, 1 and 1 pick index
// 1, since only a strictly smaller load replaces the best. The native queue's mutex is made on the
// first attach and is what submission later locks. Virtual queues keep a pointer to an element of
// the family's queues, so those elements must not move while any is attached.
void VulkanQueueFamily::add(VulkanCommandQueue* virtualQueue) {
    // The least loaded native queue; the first of equals.
    uint32_t best = 0;
    for (uint32_t i = 1; i < queues.size(); i++) {
        if (queues[i].virtualQueues.size() < queues[best].virtualQueues.size()) best = i;
    }
    VulkanQueue& queue = queues[best];
    if (!queue.mutex) queue.mutex = std::make_unique<std::mutex>();
    queue.virtualQueues.insert(virtualQueue);
    virtualQueue->queue = &queue;
    virtualQueue->queueIndex = best;
}

void VulkanQueueFamily::remove(VulkanCommandQueue* virtualQueue) {
    // Erasing lowers the load that add compares, so the next virtual queue can land here. The
    // pointer is null when the constructor found no native queue to attach to.
    if (virtualQueue->queue != nullptr) virtualQueue->queue->virtualQueues.erase(virtualQueue);
}

// Maps the list type to a slot of familyIndices: 2 for copy, 1 for compute, 0 for everything else.
// With an index out of range or a family without queues, nothing is attached, which the null check
// in submitCommandLists allows for.
VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type) : device(device), type(type) {
    switch (type) {
    case RenderCommandListType::COPY: familyIndex = device->familyIndices[2]; break;
    case RenderCommandListType::COMPUTE: familyIndex = device->familyIndices[1]; break;
    default: familyIndex = device->familyIndices[0]; break;
    }
    if (familyIndex < device->queueFamilies.size() && !device->queueFamilies[familyIndex].queues.empty()) {
        device->queueFamilies[familyIndex].add(this);
    }
}

VulkanCommandQueue::~VulkanCommandQueue() {
    if (familyIndex < device->queueFamilies.size()) device->queueFamilies[familyIndex].remove(this);
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() { return std::make_unique<VulkanCommandList>(this); }

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainSpec& spec) {
    if (refuseUnfitSwapChainSpec(spec)) return nullptr;
    return std::make_unique<VulkanSwapChain>(this, spec);
}

// Gathers the native handles into one batch and submits it, skipping entries that are null or hold
// no handle.
void VulkanCommandQueue::submitCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                            RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                                            RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                                            RenderCommandFence* signalFence) {
    if (queue == nullptr || queue->vk == VK_NULL_HANDLE) return;
    // Kept per thread so that repeated submits reuse the storage without sharing it between
    // threads. They hold the last call's handles, hence the clearing before use.
    thread_local std::vector<VkSemaphore> waitHandles;
    thread_local std::vector<VkPipelineStageFlags> waitStages;
    thread_local std::vector<VkSemaphore> signalHandles;
    thread_local std::vector<VkCommandBuffer> commandBuffers;
    waitHandles.clear();
    waitStages.clear();
    signalHandles.clear();
    commandBuffers.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        const auto* semaphore = static_cast<const VulkanCommandSemaphore*>(waitSemaphores[i]);
        // Skipping before either push keeps the two arrays in step: Vulkan pairs each wait
        // semaphore with the stage mask at the same index.
        if (semaphore == nullptr || semaphore->vk == VK_NULL_HANDLE) continue;
        waitHandles.push_back(semaphore->vk);
        waitStages.push_back(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        const auto* semaphore = static_cast<const VulkanCommandSemaphore*>(signalSemaphores[i]);
        if (semaphore != nullptr && semaphore->vk != VK_NULL_HANDLE) signalHandles.push_back(semaphore->vk);
    }
    for (uint32_t i = 0; i < commandListCount; i++) {
        const auto* list = static_cast<const VulkanCommandList*>(commandLists[i]);
        if (list != nullptr && list->vk != VK_NULL_HANDLE) commandBuffers.push_back(list->vk);
    }
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = static_cast<uint32_t>(waitHandles.size());
    submit.pWaitSemaphores = waitHandles.empty() ? nullptr : waitHandles.data();
    submit.pWaitDstStageMask = waitStages.empty() ? nullptr : waitStages.data();
    submit.commandBufferCount = static_cast<uint32_t>(commandBuffers.size());
    submit.pCommandBuffers = commandBuffers.empty() ? nullptr : commandBuffers.data();
    submit.signalSemaphoreCount = static_cast<uint32_t>(signalHandles.size());
    submit.pSignalSemaphores = signalHandles.empty() ? nullptr : signalHandles.data();
    const auto* fence = static_cast<const VulkanCommandFence*>(signalFence);
    // A null handle is valid here and means that no fence is signalled for this batch.
    const VkFence fenceHandle = fence != nullptr ? fence->vk : VK_NULL_HANDLE;
    VkResult res;
    {
        // Vulkan wants access to a VkQueue synchronised by the caller, and several virtual queues
        // may share this one.
        std::lock_guard<std::mutex> lock(*queue->mutex);
        res = vkQueueSubmit(queue->vk, 1, &submit, fenceHandle);
    }
    if (res != VK_SUCCESS) {
        reportVulkanError("vkQueueSubmit", res);
        if (res == VK_ERROR_DEVICE_LOST) reportDeviceLost(RenderBackend::VULKAN, "Vulkan", static_cast<uint32_t>(res), 0);
    }
}

// Blocks without a timeout, then resets the fence so that the next submit can use it. Each wait
// therefore needs a submit of its own: a second wait on the same submit would find the fence
// unsignalled. A failed wait leaves the fence as it is.
void VulkanCommandQueue::waitForFence(RenderCommandFence* fence) {
    auto* vulkanFence = static_cast<VulkanCommandFence*>(fence);
    if (vulkanFence == nullptr || vulkanFence->vk == VK_NULL_HANDLE) return;
    const VkResult res = vkWaitForFences(device->vk, 1, &vulkanFence->vk, VK_TRUE, UINT64_MAX);
    if (!vulkanSucceeded("vkWaitForFences", res)) return;
    vkResetFences(device->vk, 1, &vulkanFence->vk);
}

VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device) {
    if (!device->isValid()) return;
    // No flags are set, so the fence starts unsignalled and only a submit can release a wait on
    // it.
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    const VkResult res = vkCreateFence(device->vk, &info, nullptr, &vk);
    keepCreated("vkCreateFence", res, vk);
}

VulkanCommandFence::~VulkanCommandFence() {
    if (vk != VK_NULL_HANDLE) vkDestroyFence(device->vk, vk, nullptr);
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device) {
    if (!device->isValid()) return;
    // With no type structure chained, Vulkan makes a binary semaphore: one signal releases one
    // wait.
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    const VkResult res = vkCreateSemaphore(device->vk, &info, nullptr, &vk);
    keepCreated("vkCreateSemaphore", res, vk);
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) vkDestroySemaphore(device->vk, vk, nullptr);
}

} // namespace rhi
