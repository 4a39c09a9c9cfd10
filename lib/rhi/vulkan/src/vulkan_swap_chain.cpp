// Presentation through an SDL window's Vulkan surface.
#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rhi/unfit_requests.h"
#include "rhi/vulkan_backend.h"

namespace rhi {

namespace {
// The __extension__ keyword keeps GCC and Clang from warning about this non-standard type in
// pedantic builds. readResults() needs it for a tick count times a fixed-point factor, a product
// that can exceed 64 bits.
__extension__ typedef unsigned __int128 uint128;
} // namespace

// Creates the surface and settles what does not depend on the window's size: alpha mode, image
// count, surface format and present mode. No swap chain exists afterwards; recreate() has to be
// called for that. The format is picked last, and recreate() tests both it and the surface, so a
// construction that stopped early is refused there. The queue and its device must outlive this
// object, since the destructor reaches the device through commandQueue.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainSpec& spec)
    : commandQueue(commandQueue), renderWindow(spec.window), format(spec.format), textureCount_(spec.textureCount),
      presentIdEnabled(spec.presentIdEnabled), maxFrameLatency(spec.maxFrameLatency) {
    VulkanDevice* device = commandQueue->device;
    if (!device->isValid() || renderWindow == nullptr) {
        reportVulkanError("SDL_Vulkan_CreateSurface", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    SDL_bool created;
    {
        // Surfaces and swap chains are created and destroyed under this lock throughout the class.
        // The inner scope releases it before the slower surface queries below.
        const auto held = lockVulkanDeviceList();
        created = SDL_Vulkan_CreateSurface(static_cast<SDL_Window*>(renderWindow), device->renderInterface->instance, &surface);
    }
    if (created != SDL_TRUE) {
        // SDL returns only a boolean, so a general Vulkan error code is logged and SDL's own text
        // follows it.
        reportVulkanError("SDL_Vulkan_CreateSurface", VK_ERROR_INITIALIZATION_FAILED);
        std::fprintf(stderr, "[RHI] %s\n", SDL_GetError());
        // recreate() and the destructor take a null surface as "none", so the handle must not keep
        // anything a failed call left in it.
        surface = VK_NULL_HANDLE;
        return;
    }
    VkBool32 presentSupported = VK_FALSE;
    // Whether a queue family can present depends on the surface too, so this can only be asked
    // once the surface exists. From here on an early return keeps the surface, and the destructor
    // frees it.
    VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface, &presentSupported);
    if (!vulkanSucceeded("vkGetPhysicalDeviceSurfaceSupportKHR", res)) return;
    if (!presentSupported) {
        std::fprintf(stderr, "Command queue does not support present.\n");
        return;
    }
    VkSurfaceCapabilitiesKHR capabilities{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    // Swap chain creation takes exactly one supported alpha bit. Opaque is preferred because the
    // compositor then ignores the image's alpha channel; inherit leaves its treatment to the
    // window system.
    if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        std::fprintf(stderr, "No known supported alpha compositing mode\n");
        return;
    }
    // A reported maximum of 0 means "no limit"; it then limits to the minimum.
    const uint32_t maxCount = std::max(capabilities.maxImageCount, capabilities.minImageCount);
    // std::clamp needs a low bound no greater than the high one, which the line above ensures.
    // With limits 2 and 8, a request for 1 becomes 2 and one for 12 becomes 8; with a minimum of 3
    // and a reported maximum of 0, any request becomes 3.
    textureCount_ = std::clamp(textureCount_, capabilities.minImageCount, maxCount);

    uint32_t formatCount = 0;
    // The usual two-step query: a null array yields the count, then the sized vector is filled.
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, formats.data());
    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, modes.data());
    // Kept for setVsync(), which falls back to FIFO when the surface has no immediate mode.
    immediatePresentModeSupported = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_IMMEDIATE_KHR) != modes.end();

    const VkFormat wanted = toVulkanFormat(format);
    bool found = false;
    for (const VkSurfaceFormatKHR& f : formats) {
        if (f.format == wanted) {
            // The first entry with the wanted format wins and brings its colour space along; the
            // colour space itself is not compared.
            pickedSurfaceFormat = f;
            found = true;
            break;
        }
    }
    if (!found) {
        std::fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }
    // FIFO is the one mode that Vulkan requires of surfaces that can present, so it needs no
    // lookup in the list. This only sets the mode for the next recreate().
    setVsync(true);
}

// Tears down in order of dependence: views refer to the swap chain's images, and Vulkan wants a
// swap chain destroyed before its surface. The null tests cover an object whose construction or
// recreation stopped halfway.
VulkanSwapChain::~VulkanSwapChain() {
    VulkanDevice* device = commandQueue->device;
    releaseImageViews();
    textures.clear();
    const auto held = lockVulkanDeviceList();
    if (vk != VK_NULL_HANDLE) vkDestroySwapchainKHR(device->vk, vk, nullptr);
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(device->renderInterface->instance, surface, nullptr);
}

// Gives the drawable size in pixels, which on high-density displays differs from the window's size
// in screen units. A missing or minimised window gives 0 by 0, which recreate() takes as a reason
// not to build.
void VulkanSwapChain::getWindowSize(uint32_t& width, uint32_t& height) const {
    int w = 0, h = 0;
    SDL_Window* window = static_cast<SDL_Window*>(renderWindow);
    if (window != nullptr) {
        SDL_Vulkan_GetDrawableSize(window, &w, &h);
        // The flag is tested apart from the size, so a minimised window counts as empty whatever
        // drawable size SDL reports.
        if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) w = h = 0;
    }
    // Negative values are cut to 0 before the cast; -1 would otherwise turn into 4294967295.
    width = static_cast<uint32_t>(std::max(w, 0));
    height = static_cast<uint32_t>(std::max(h, 0));
}

// The views were made by recreate() and are destroyed here. Clearing each handle makes a second
// call on the same textures harmless.
void VulkanSwapChain::releaseImageViews() {
    VulkanDevice* device = commandQueue->device;
    for (auto& texture : textures) {
        if (texture->imageView != VK_NULL_HANDLE) vkDestroyImageView(device->vk, texture->imageView, nullptr);
        texture->imageView = VK_NULL_HANDLE;
    }
}

// Returns the object to the state without a swap chain, for recreate() to use when the images of a
// new one cannot be fetched. Presenting, acquiring and textureAt() then fail on the null handle,
// and sizeChanged() asks for another attempt.
void VulkanSwapChain::releaseSwapChain() {
    releaseImageViews();
    textures.clear();
    if (vk != VK_NULL_HANDLE) {
        const auto held = lockVulkanDeviceList();
        vkDestroySwapchainKHR(commandQueue->device->vk, vk, nullptr);
    }
    vk = VK_NULL_HANDLE;
}

// Builds a swap chain for the window's present size and mode and wraps its images as textures.
// None of these steps waits for the GPU, so the caller must first make sure that no submitted work
// still uses the old images or views. Once the old textures are cleared, a failure leaves the list
// empty, which sizeChanged() reports as true.
bool VulkanSwapChain::recreate() {
    VulkanDevice* device = commandQueue->device;
    if (surface == VK_NULL_HANDLE || pickedSurfaceFormat.format == VK_FORMAT_UNDEFINED) return false;
    uint32_t w, h;
    getWindowSize(w, h);
    // Stored before the zero test so that isMinimized() sees the 0. A 1280 by 720 window that is
    // minimised is recorded as 0 by 0, keeps its old swap chain, and after being restored differs
    // from the record, so sizeChanged() returns true.
    width_ = w;
    height_ = h;
    if (w == 0 || h == 0) return false;

    // The old images go away whatever happens next: no wrapper of a
    // destroyed image stays reachable through textureAt.
    releaseImageViews();
    textures.clear();

    VkSurfaceCapabilitiesKHR capabilities{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &capabilities);
    // Vulkan rejects an extent outside the surface's limits. Where the surface dictates its size,
    // minimum and maximum are equal and the clamp simply takes that size, even if the window was
    // resized after getWindowSize() read it.
    width_ = std::clamp(width_, capabilities.minImageExtent.width, capabilities.maxImageExtent.width);
    height_ = std::clamp(height_, capabilities.minImageExtent.height, capabilities.maxImageExtent.height);

    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface;
    // This is a minimum: the driver may create more images, and the count is read back below.
    info.minImageCount = textureCount_;
    info.imageFormat = pickedSurfaceFormat.format;
    info.imageColorSpace = pickedSurfaceFormat.colorSpace;
    info.imageExtent = {width_, height_};
    info.imageArrayLayers = 1;
    // Besides being drawn to, the images can be sampled and can be the destination of copies,
    // clears and resolves. They cannot be a copy source, as that usage is not asked for.
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    info.compositeAlpha = pickedAlphaFlag;
    info.presentMode = requiredPresentMode;
    info.clipped = VK_TRUE;
    // Naming the old swap chain lets the driver hand over its resources, and a window's surface
    // can't have two active swap chains. It is null on the first call.
    info.oldSwapchain = vk;
    VkSwapchainKHR newSwapChain = VK_NULL_HANDLE;
    VkResult res;
    {
        const auto held = lockVulkanDeviceList();
        res = vkCreateSwapchainKHR(device->vk, &info, nullptr, &newSwapChain);
        // The old swap chain goes only once its successor exists. If creation fails, vk still
        // holds the old handle, and the destructor can free it.
        if (res == VK_SUCCESS && vk != VK_NULL_HANDLE) vkDestroySwapchainKHR(device->vk, vk, nullptr);
    }
    if (!vulkanSucceeded("vkCreateSwapchainKHR", res)) return false;
    // Records the mode the live swap chain was built with. sizeChanged() compares it with the
    // required one, which is how a setVsync() call leads to a rebuild.
    createdPresentMode = requiredPresentMode;
    vk = newSwapChain;

    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
    // imageCount starts at 0, so a failed count query ends up here as well.
    if (imageCount < textureCount_) {
        releaseSwapChain();
        std::fprintf(stderr, "Image count differs from the texture count.\n");
        return false;
    }
    // The driver's count replaces the request: asked for 2 and given 3, textureCount() reports 3
    // and the next recreate() asks for 3.
    textureCount_ = imageCount;
    std::vector<VkImage> images(imageCount);
    res = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data());
    // Anything but full success counts as failure, including VK_INCOMPLETE, which would mean that
    // part of the array was not filled.
    if (res != VK_SUCCESS) {
        releaseSwapChain();
        reportVulkanError("vkGetSwapchainImagesKHR", res);
        return false;
    }

    // Textures are stored in the order Vulkan lists the images, so the index that
    // vkAcquireNextImageKHR returns is also the index for textureAt() and presentImage().
    for (uint32_t i = 0; i < imageCount; i++) {
        auto texture = std::make_unique<VulkanTexture>();
        texture->device = device;
        texture->vk = images[i];
        // The image belongs to the swap chain and is freed along with it, so the wrapper must not
        // destroy it.
        texture->ownership = false;
        texture->imageFormat = pickedSurfaceFormat.format;
        texture->spec.dimension = RenderTextureDimension::TEXTURE_2D;
        texture->spec.format = format;
        texture->spec.width = width_;
        texture->spec.height = height_;
        texture->spec.depth = 1;
        texture->spec.mipLevels = 1;
        texture->spec.arraySize = 1;
        texture->spec.flags = RenderTextureFlag::RENDER_TARGET;
        texture->imageSubresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        viewInfo.image = images[i];
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = pickedSurfaceFormat.format;
        viewInfo.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                               VK_COMPONENT_SWIZZLE_IDENTITY};
        viewInfo.subresourceRange = texture->imageSubresourceRange;
        res = vkCreateImageView(device->vk, &viewInfo, nullptr, &texture->imageView);
        keepCreated("vkCreateImageView", res, texture->imageView);
        textures.push_back(std::move(texture));
    }
    return true;
}

// Queues the image for display once the given semaphores are signalled. A suboptimal swap chain
// still counts as success because the image was accepted; an outdated one gives false.
bool VulkanSwapChain::presentImage(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) {
    if (vk == VK_NULL_HANDLE || textureIndex >= textures.size()) return false;
    VulkanQueue* queue = commandQueue->queue;
    if (queue == nullptr || queue->vk == VK_NULL_HANDLE) return false;
    // Reused by later calls on the same thread, which saves an allocation for each frame. The
    // present info points into it, so it must stay unchanged until vkQueuePresentKHR returns.
    thread_local std::vector<VkSemaphore> waitHandles;
    waitHandles.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        const auto* semaphore = static_cast<const VulkanCommandSemaphore*>(waitSemaphores[i]);
        // Null entries are skipped, so the count passed on comes from the vector: three semaphores
        // of which one is null give two waits.
        if (semaphore != nullptr && semaphore->vk != VK_NULL_HANDLE) waitHandles.push_back(semaphore->vk);
    }
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = static_cast<uint32_t>(waitHandles.size());
    info.pWaitSemaphores = waitHandles.empty() ? nullptr : waitHandles.data();
    info.swapchainCount = 1;
    info.pSwapchains = &vk;
    info.pImageIndices = &textureIndex;
    VkPresentIdKHR presentId{VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
    uint64_t id = 0;
    if (presentIdEnabled && commandQueue->device->capabilities.presentWait) {
        // Present ids must grow from one present to the next, and 0 stands for "no id", so the
        // first one used is 1. Both id and presentId are declared outside this block because the
        // present call reads them through pointers.
        id = ++currentPresentId;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &id;
        info.pNext = &presentId;
    }
    VkResult res;
    {
        // Vulkan forbids two threads using a queue at once. The mutex is reached through the queue
        // object, so other users of that queue can take the same one.
        std::lock_guard<std::mutex> lock(*queue->mutex);
        res = vkQueuePresentKHR(queue->vk, &info);
    }
    if (res == VK_ERROR_DEVICE_LOST) reportDeviceLost(RenderBackend::VULKAN, "Vulkan", static_cast<uint32_t>(res), 0);
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

// Limits how far the CPU runs ahead of the display by waiting for an earlier present. It does
// nothing unless present ids are in use and the wait function was loaded.
void VulkanSwapChain::waitForPresent() {
    if (!presentIdEnabled || vk == VK_NULL_HANDLE || !commandQueue->device->capabilities.presentWait || vkWaitForPresentKHR == nullptr) return;
    // Also keeps the subtraction below from wrapping: with a latency of 3, the first wait happens
    // when the current id is 3, and it is for id 1.
    if (maxFrameLatency == 0 || currentPresentId < maxFrameLatency) return;
    // With id 10 and a latency of 2 this waits for 9, so one later present may still be pending; a
    // latency of 1 waits for 10 itself.
    const uint64_t waitId = currentPresentId - (maxFrameLatency - 1);
    // The timeout is in nanoseconds, here 100 ms. The result is ignored, so a window that shows
    // nothing slows the loop down but does not stop it.
    vkWaitForPresentKHR(commandQueue->device->vk, vk, waitId, 100000000ull);
}

// Tells the caller to run recreate(). A missing swap chain, an empty texture list and a changed
// present mode count too, not just a new size.
bool VulkanSwapChain::sizeChanged() const {
    if (vk == VK_NULL_HANDLE || textures.empty()) return true;
    uint32_t w, h;
    getWindowSize(w, h);
    return w != width_ || h != height_ || requiredPresentMode != createdPresentMode;
}

// Only notes the wish; the running swap chain keeps its mode until recreate(). Without immediate
// mode, turning vsync off has no effect.
void VulkanSwapChain::setVsync(bool enabled) {
    requiredPresentMode = (enabled || !immediatePresentModeSupported) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Answers for the swap chain as built, not for the last request. Mailbox counts because it too
// swaps images at the vertical blank, although setVsync() does not select it.
bool VulkanSwapChain::vsyncEnabled() const {
    return createdPresentMode == VK_PRESENT_MODE_FIFO_KHR || createdPresentMode == VK_PRESENT_MODE_MAILBOX_KHR;
}

uint32_t VulkanSwapChain::width() const { return width_; }

uint32_t VulkanSwapChain::height() const { return height_; }

// The pointer belongs to this object and dangles once recreate() or releaseSwapChain() clears the
// list, so it should be fetched again after a rebuild.
RenderTexture* VulkanSwapChain::textureAt(uint32_t textureIndex) {
    if (vk == VK_NULL_HANDLE || textureIndex >= textures.size()) return nullptr;
    return textures[textureIndex].get();
}

uint32_t VulkanSwapChain::textureCount() const { return textureCount_; }

// The index can come back before the image is free, so work that draws to it must wait on the
// semaphore. The semaphore is mandatory here because no fence is passed and Vulkan requires at
// least one of the two.
bool VulkanSwapChain::acquireNextTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    const auto* semaphore = static_cast<const VulkanCommandSemaphore*>(signalSemaphore);
    if (vk == VK_NULL_HANDLE || textures.empty() || semaphore == nullptr || semaphore->vk == VK_NULL_HANDLE || textureIndex == nullptr) {
        return false;
    }
    const VkResult res = vkAcquireNextImageKHR(commandQueue->device->vk, vk, UINT64_MAX, semaphore->vk, VK_NULL_HANDLE, textureIndex);
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

RenderWindow VulkanSwapChain::nativeWindow() const { return renderWindow; }

// Judges by the size stored at the last recreate(), not by the window's present state.
bool VulkanSwapChain::isMinimized() const {
    if (vk == VK_NULL_HANDLE || textures.empty() || width_ == 0) return true;
    return height_ == 0;
}

uint32_t VulkanSwapChain::refreshRate() const {
    // The entry point may be a loader stub when the extension is not enabled.
    if (vk == VK_NULL_HANDLE || !commandQueue->device->capabilities.displayTiming || vkGetRefreshCycleDurationGOOGLE == nullptr) return 0;
    VkRefreshCycleDurationGOOGLE duration{};
    const VkResult res = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vk, &duration);
    if (!vulkanSucceeded("vkGetRefreshCycleDurationGOOGLE", res)) return 0;
    if (duration.refreshDuration == 0) return 0;
    // The duration is in nanoseconds, and rounding matters: 16666667 gives about 59.9999999, which
    // truncation would turn into 59 instead of 60.
    return static_cast<uint32_t>(std::lround(1.0e9 / double(duration.refreshDuration)));
}

namespace {
// An attachment slot: the view at its index when one is given, else the
// texture, which is drawn at its first level.
struct AttachmentSlot {
    const VulkanTexture* texture = nullptr;
    // Points into the caller's view object, so a slot is only good while that view lives. Null
    // means that no view was given.
    const RenderTextureViewSpec* view = nullptr;
};
// The choice is made for each index, so one framebuffer can mix views and plain textures: a null
// entry in the view array falls back to the texture array.
AttachmentSlot colorSlot(const RenderFramebufferSpec& spec, uint32_t i) {
    const auto* view = spec.colorAttachmentViews != nullptr ? static_cast<const VulkanTextureView*>(spec.colorAttachmentViews[i]) : nullptr;
    if (view != nullptr) return {view->texture, &view->spec};
    return {spec.colorAttachments != nullptr ? static_cast<const VulkanTexture*>(spec.colorAttachments[i]) : nullptr, nullptr};
}
AttachmentSlot depthSlot(const RenderFramebufferSpec& spec) {
    const auto* view = static_cast<const VulkanTextureView*>(spec.depthAttachmentView);
    if (view != nullptr) return {view->texture, &view->spec};
    return {static_cast<const VulkanTexture*>(spec.depthAttachment), nullptr};
}

} // namespace

namespace {
// Lets shared code read the specs behind the interface's opaque pointers. The casts are unchecked,
// so the objects must come from this back end. A null object gives a null spec, but a view passed
// to viewTexture() must have a texture.
struct VulkanSpecs final : CreationSpecs {
    const RenderTextureSpec* texture(const RenderTexture* texture) const override {
        return texture ? &static_cast<const VulkanTexture*>(texture)->spec : nullptr;
    }
    const RenderTextureSpec* viewTexture(const RenderTextureView* view) const override {
        return view ? &static_cast<const VulkanTextureView*>(view)->texture->spec : nullptr;
    }
    const RenderTextureViewSpec* view(const RenderTextureView* view) const override {
        return view ? &static_cast<const VulkanTextureView*>(view)->spec : nullptr;
    }
    const RenderBufferSpec* buffer(const RenderBuffer* buffer) const override {
        return buffer ? &static_cast<const VulkanBuffer*>(buffer)->spec : nullptr;
    }
};
} // namespace

const CreationSpecs& vulkanCreationSpecs() {
    static const VulkanSpecs specs;
    return specs;
}

namespace {

// A framebuffer draws one level of each attachment: its own view of that
// level, whatever levels the texture's default view or the caller's view
// span, so that the framebuffer's size is the level's.
VkImageView attachmentView(VulkanDevice* device, const AttachmentSlot& slot, VkFormat format, VkImageAspectFlags aspect) {
    const RenderTextureSpec& texture = slot.texture->spec;
    const uint32_t first = slot.view ? slot.view->arrayIndex : 0;
    // Without a view the request is "as many as there are", cut down on the next line: 6 layers
    // from layer 0 give 6, while a view starting at layer 2 and asking for 3 gets 3. The first
    // layer must not exceed the layer count, or the subtraction wraps.
    const uint32_t asked = slot.view ? slot.view->arraySize : UINT32_MAX;
    const uint32_t layers = std::min(asked, textureLayerCount(texture) - first);
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = slot.texture->vk;
    info.viewType = texture.dimension == RenderTextureDimension::TEXTURE_1D ? (layers > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D)
                    : layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    if (texture.dimension == RenderTextureDimension::TEXTURE_3D) info.viewType = VK_IMAGE_VIEW_TYPE_3D;
    info.format = format;
    // The level count is fixed at 1 because Vulkan accepts only single-level views as framebuffer
    // attachments.
    info.subresourceRange = {aspect, slot.view ? slot.view->mipSlice : 0, 1, first, layers};
    VkImageView view = VK_NULL_HANDLE;
    const VkResult res = vkCreateImageView(device->vk, &info, nullptr, &view);
    keepCreated("vkCreateImageView", res, view);
    return view;
}
} // namespace

// Builds a view for each attachment, then the render pass, then the framebuffer. Colours come
// first and depth last, in both the descriptions and ownViews, because Vulkan matches the two by
// index. Each colour index must yield a texture through its view or directly.
VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferSpec& spec)
    : device(device), depthAttachmentReadOnly(spec.depthAttachmentReadOnly) {
    if (!device->isValid()) return;
    std::vector<VkAttachmentDescription> attachments;
    std::vector<VkAttachmentReference> colorReferences;
    for (uint32_t i = 0; i < spec.colorAttachmentsCount; i++) {
        const AttachmentSlot slot = colorSlot(spec, i);
        const VkFormat format = toVulkanFormat(attachmentFormat(slot.texture->spec, slot.view));
        // Vulkan's sample bits have the value of the count they stand for, so 4 samples cast
        // straight to VK_SAMPLE_COUNT_4_BIT.
        const auto samples = static_cast<VkSampleCountFlagBits>(slot.texture->spec.multisampling.sampleCount);
        // Must come before the description is added, while the list's size is still this
        // attachment's index.
        colorReferences.push_back({static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(colorAttachmentDescription(format, samples));
        // A texture without an image adds a null view, which keeps the lists aligned and makes the
        // check further down stop the construction.
        ownViews.push_back(slot.texture->vk != VK_NULL_HANDLE ? attachmentView(device, slot, format, VK_IMAGE_ASPECT_COLOR_BIT) : VK_NULL_HANDLE);
        colorAttachments.push_back(slot.texture);
    }

    VkAttachmentReference depthReference{};
    const AttachmentSlot depth = depthSlot(spec);
    if (depth.texture != nullptr) {
        depthAttachment = depth.texture;
        const RenderFormat format = attachmentFormat(depth.texture->spec, depth.view);
        // Depth and stencil both belong to the attachment view.
        const VkImageAspectFlags aspect =
            VK_IMAGE_ASPECT_DEPTH_BIT | (format == RenderFormat::D32_FLOAT_S8_UINT ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
        const VkImageLayout layout =
            depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        VkAttachmentDescription attachment{};
        attachment.format = toVulkanFormat(format);
        attachment.samples = static_cast<VkSampleCountFlagBits>(depth.texture->spec.multisampling.sampleCount);
        // A plain store counts as a write even when depth is only read. Where the device supports
        // the "none" operations, a read-only attachment avoids that access; elsewhere load and
        // store preserve the contents.
        const bool none = depthAttachmentReadOnly && device->loadStoreOpNoneSupported;
        attachment.loadOp = none ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = none ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = attachment.loadOp;
        attachment.stencilStoreOp = attachment.storeOp;
        // Equal layouts at start and end mean that the render pass does no transition, so a
        // barrier must have put the image in this layout beforehand.
        attachment.initialLayout = layout;
        attachment.finalLayout = layout;
        depthReference = {static_cast<uint32_t>(attachments.size()), layout};
        attachments.push_back(attachment);
        ownViews.push_back(depth.texture->vk != VK_NULL_HANDLE ? attachmentView(device, depth, attachment.format, aspect) : VK_NULL_HANDLE);
    }
    for (VkImageView view : ownViews) {
        if (view == VK_NULL_HANDLE) {
            reportVulkanError("vkCreateFramebuffer", VK_ERROR_INITIALIZATION_FAILED);
            return;
        }
    }

    // No wider or taller than its smallest attachment, so that no draw
    // reaches past that attachment's texels.
    framebufferExtent(spec, vulkanCreationSpecs(), width_, height_);
    renderPass = createSingleSubpassRenderPass(device, attachments, colorReferences,
                                               depth.texture != nullptr ? &depthReference : nullptr);
    if (renderPass == VK_NULL_HANDLE) return;
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = renderPass;
    info.attachmentCount = static_cast<uint32_t>(ownViews.size());
    info.pAttachments = ownViews.empty() ? nullptr : ownViews.data();
    info.width = width_;
    info.height = height_;
    info.layers = 1;
    const VkResult res = vkCreateFramebuffer(device->vk, &info, nullptr, &vk);
    keepCreated("vkCreateFramebuffer", res, vk);
}

// The framebuffer goes before the render pass and views it was made from. The null tests also
// clean up after a constructor that returned early.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (vk != VK_NULL_HANDLE) vkDestroyFramebuffer(device->vk, vk, nullptr);
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device->vk, renderPass, nullptr);
    for (VkImageView view : ownViews) {
        if (view != VK_NULL_HANDLE) vkDestroyImageView(device->vk, view, nullptr);
    }
}

uint32_t VulkanFramebuffer::width() const { return width_; }

uint32_t VulkanFramebuffer::height() const { return height_; }

VulkanQueryPool::VulkanQueryPool(VulkanDevice* device, uint32_t queryCount) : device(device) {
    // Sized before the validity check, so resultCount() gives the requested count and the values
    // read 0 even if no pool could be created.
    results.resize(queryCount);
    if (!device->isValid()) return;
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = queryCount;
    const VkResult res = vkCreateQueryPool(device->vk, &info, nullptr, &vk);
    keepCreated("vkCreateQueryPool", res, vk);
}

VulkanQueryPool::~VulkanQueryPool() {
    if (vk != VK_NULL_HANDLE) vkDestroyQueryPool(device->vk, vk, nullptr);
}

// Fetches the timestamps and converts them in place to nanoseconds. No wait flag is passed, so the
// call does not block, and queries still pending give VK_NOT_READY; it belongs after the GPU has
// finished them.
void VulkanQueryPool::readResults() {
    if (vk == VK_NULL_HANDLE || results.empty()) return;
    const VkResult res = vkGetQueryPoolResults(device->vk, vk, 0, static_cast<uint32_t>(results.size()), results.size() * sizeof(uint64_t),
                                               results.data(), sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (!vulkanSucceeded("vkGetQueryPoolResults", res)) return;
    // Ticks to nanoseconds in 16.16 fixed point with a 128-bit product.
    const uint64_t period = static_cast<uint64_t>(double(device->physicalDeviceProperties.limits.timestampPeriod) * 65536.0);
    for (uint64_t& value : results) {
        // At a period of 1 ns the factor is 65536, so a 64-bit product would overflow from 2^48
        // ticks on, about 78 hours of counting.
        value = static_cast<uint64_t>((static_cast<uint128>(value) * period) >> 16);
    }
}

// Points at the pool's own storage, which the next readResults() overwrites.
const uint64_t* VulkanQueryPool::resultData() const { return results.data(); }

uint32_t VulkanQueryPool::resultCount() const { return static_cast<uint32_t>(results.size()); }

} // namespace rhi
