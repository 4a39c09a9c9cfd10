// Buffers, textures, their views, samplers, memory pools and acceleration
// structures.
#include <algorithm>
#include <cstdio>

#include "rhi/format.h"
#include "rhi/unfit_requests.h"
#include "rhi/vulkan_backend.h"

namespace rhi {

namespace {

// Turns specs into Vulkan buffers, images, views, samplers, memory pools and acceleration
// structures, whose destructors free the handles they own. Constructors return early when the
// device or a parent object is unusable, and later methods and destructors test for the null
// handle. The create methods refuse unfit specs first and return null. Buffers, images and pools
// go through the device's allocator, while the rest call Vulkan directly. Views reach the device
// through their buffer or texture, which must outlive them. This helper passes on device loss
// after a failed buffer or image creation and ignores other results.
void reportCreationLoss(VkResult res) {
    if (res == VK_ERROR_DEVICE_LOST) reportDeviceLost(RenderBackend::VULKAN, "Vulkan", static_cast<uint32_t>(VK_ERROR_DEVICE_LOST), 0);
}

} // namespace

// Only fills in the description and creates nothing. A 2D texture with RENDER_TARGET, for
// instance, gets one deep, both transfer usages, sampled usage and colour attachment usage.
VkImageCreateInfo textureImageInfo(const RenderTextureSpec& spec) {
    VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    imageInfo.imageType = toVulkanImageType(spec.dimension);
    imageInfo.format = toVulkanFormat(spec.format);
    // Only a volume has depth: a flat texture of none set is one deep.
    imageInfo.extent = {spec.width, spec.height, spec.dimension == RenderTextureDimension::TEXTURE_3D ? spec.depth : 1};
    imageInfo.mipLevels = textureMipCount(spec);
    imageInfo.arrayLayers = textureLayerCount(spec);
    // The cast works because Vulkan's sample count bits equal the counts themselves: 4 samples is
    // the bit with value 4.
    imageInfo.samples = static_cast<VkSampleCountFlagBits>(spec.multisampling.sampleCount);
    imageInfo.tiling = toVulkanTiling(spec.textureArrangement);
    // Copies and sampling are allowed for every texture. The other usages must be asked for by
    // flag, as Vulkan fixes an image's usage at creation.
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (spec.flags & RenderTextureFlag::RENDER_TARGET) imageInfo.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (spec.flags & RenderTextureFlag::DEPTH_TARGET) imageInfo.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (spec.flags & RenderTextureFlag::STORAGE) imageInfo.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    // Without this flag Vulkan allows no cube view of the image later.
    if (spec.flags & RenderTextureFlag::CUBE) imageInfo.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    // Vulkan wants this on depth images whose layout transitions happen with custom sample
    // locations in use.
    if ((spec.flags & RenderTextureFlag::DEPTH_TARGET) && spec.multisampling.sampleLocationsEnabled) {
        imageInfo.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }
    // One queue family owns the image at a time, so keeping its contents on another family takes
    // an ownership transfer.
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The contents start undefined, and the image must be moved to a real layout by a barrier or
    // render pass before use.
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return imageInfo;
}

// The heap type decides both the transfer usages added and the kind of memory asked for. The pool
// is only stored and plays no part in the allocation.
VulkanBuffer::VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferSpec& spec) : device(device), pool(pool), spec(spec) {
    if (device == nullptr || !device->isValid()) return;
    VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bufferInfo.size = spec.size;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    bufferInfo.usage = toVulkanBufferUsage(spec.flags, device->capabilities.bufferDeviceAddress);

    VulkanAllocationCreateInfo allocInfo;
    allocInfo.usage = VulkanMemoryUsage::AUTO;
    uint32_t flags = VulkanAllocationFlag::NONE;
    switch (spec.heapType) {
    case RenderHeapType::DEFAULT:
        bufferInfo.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        // Preferred, not required: the allocator may fall back to other memory rather than fail.
        allocInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case RenderHeapType::UPLOAD:
        bufferInfo.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        // Promises that the CPU only writes through the mapping, in order. Reading it back may be
        // very slow.
        flags = VulkanAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE;
        break;
    case RenderHeapType::READBACK:
        bufferInfo.usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        // Asks for memory that the CPU can read in any order, as readback needs.
        flags = VulkanAllocationFlag::HOST_ACCESS_RANDOM;
        break;
    case RenderHeapType::GPU_UPLOAD:
        bufferInfo.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        flags = VulkanAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE;
        // Both properties are required, so creation fails where no memory type is at once device
        // local and host visible.
        allocInfo.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    default: break;
    }
    if (spec.committed) flags |= VulkanAllocationFlag::DEDICATED_MEMORY;
    allocInfo.flags = flags;

    // An alignment of 1 adds no demand beyond the buffer's own. Only shader binding tables raise
    // it, and only when the device gave a group base alignment.
    VkDeviceSize alignment = 1;
    if ((spec.flags & RenderBufferFlag::SHADER_BINDING_TABLE) && device->rtPipelineProperties.shaderGroupBaseAlignment != 0) {
        alignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    }
    const VkResult res = device->allocator->createBuffer(bufferInfo, allocInfo, alignment, &vk, &allocation, &allocationInfo);
    // The reported name follows the alignment: 1 gives the plain call, while a base alignment of
    // 64 gives the aligned one.
    if (!keepCreated(alignment > 1 ? "vmaCreateBufferWithAlignment" : "vmaCreateBuffer", res, vk)) {
        reportCreationLoss(res);
        // mapMemory and unmapMemory test the allocation, not the buffer handle, so it must be null
        // after a failure.
        allocation = nullptr;
    }
}

VulkanBuffer::~VulkanBuffer() {
    // A live handle implies a valid device, since the constructor returns before creating anything
    // without one. Buffer and memory go together.
    if (vk != VK_NULL_HANDLE) device->allocator->destroyBuffer(vk, allocation);
}

// The subresource and range arguments are ignored and the allocation is mapped as a whole. Returns
// null when there is no allocation or mapping fails, so callers must check.
void* VulkanBuffer::mapMemory(uint32_t, const void*) {
    if (allocation == nullptr) return nullptr;
    void* data = nullptr;
    const VkResult res = device->allocator->mapMemory(allocation, &data);
    if (!vulkanSucceeded("vmaMapMemory", res)) return nullptr;
    return data;
}

void VulkanBuffer::unmapMemory(uint32_t, const void*) {
    if (allocation != nullptr) device->allocator->unmapMemory(allocation);
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createFormattedView(RenderFormat format) {
    if (refuseUnfitFormattedView(spec, format, device->checkLimits())) return nullptr;
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

void VulkanBuffer::setDebugName(const std::string&) {}

// Returns 0 for a buffer that was never created. Vulkan also needs the buffer to have device
// address usage, which the constructor settles from the flags and the device's capability.
uint64_t VulkanBuffer::deviceAddress() const {
    if (vk == VK_NULL_HANDLE) return 0;
    VkBufferDeviceAddressInfo info{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format) : buffer(buffer) {
    if (buffer->vk == VK_NULL_HANDLE) return;
    VkBufferViewCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
    info.buffer = buffer->vk;
    info.format = toVulkanFormat(format);
    info.offset = 0;
    // The view spans the whole buffer, from offset 0 to the size in its spec.
    info.range = buffer->spec.size;
    const VkResult res = vkCreateBufferView(buffer->device->vk, &info, nullptr, &vk);
    keepCreated("vkCreateBufferView", res, vk);
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) vkDestroyBufferView(buffer->device->vk, vk, nullptr);
}

// Creates the image, from the pool's memory if one is given, and then a default view over all its
// mips and layers.
VulkanTexture::VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureSpec& textureSpec)
    : device(device), pool(pool), ownership(true), spec(textureSpec) {
    if (device == nullptr || !device->isValid()) return;
    // Vulkan has no count for the whole chain: the texture keeps the count it
    // has, which its barriers, views and copies then use. A volume is one
    // layer deep in Vulkan's count, whatever its array size said (Direct3D 12
    // reads its depth instead).
    spec.mipLevels = textureMipCount(spec);
    spec.arraySize = textureLayerCount(spec);
    const VkImageCreateInfo imageInfo = textureImageInfo(spec);

    imageFormat = imageInfo.format;
    // Depth alone, even for a format with stencil, because a view that shaders sample may select
    // only one of the two. aspectMask() gives both where both are needed.
    imageSubresourceRange.aspectMask = (spec.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    imageSubresourceRange.baseMipLevel = 0;
    imageSubresourceRange.levelCount = spec.mipLevels;
    imageSubresourceRange.baseArrayLayer = 0;
    imageSubresourceRange.layerCount = spec.arraySize;

    VulkanAllocationCreateInfo allocInfo;
    // With UNKNOWN the allocator goes by the property flags below instead of working out the
    // memory from the image's usage.
    allocInfo.usage = VulkanMemoryUsage::UNKNOWN;
    allocInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    allocInfo.pool = pool != nullptr ? pool->vk : nullptr;
    if (spec.committed) allocInfo.flags |= VulkanAllocationFlag::DEDICATED_MEMORY;
    if (pool != nullptr && pool->vk == nullptr) {
        // The pool has no memory of its own: never fall back to device memory.
        reportVulkanError("vmaCreateImage", VK_ERROR_OUT_OF_DEVICE_MEMORY);
        return;
    }
    const VkResult res = device->allocator->createImage(imageInfo, allocInfo, &vk, &allocation, &allocationInfo);
    if (!keepCreated("vmaCreateImage", res, vk)) {
        reportCreationLoss(res);
        // Without an image there is nothing to view, so the constructor stops here with both
        // handles unset.
        allocation = nullptr;
        return;
    }

    VkImageViewCreateInfo viewInfo{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    viewInfo.image = vk;
    // Two or more layers make an array view: a 2D texture with 6 layers gets 2D_ARRAY, with 1
    // layer plain 2D. The CUBE flag makes no difference here.
    switch (spec.dimension) {
    case RenderTextureDimension::TEXTURE_1D: viewInfo.viewType = spec.arraySize >= 2 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D; break;
    case RenderTextureDimension::TEXTURE_2D: viewInfo.viewType = spec.arraySize >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D; break;
    case RenderTextureDimension::TEXTURE_3D: viewInfo.viewType = VK_IMAGE_VIEW_TYPE_3D; break;
    default: viewInfo.viewType = static_cast<VkImageViewType>(0x7FFFFFFF); break;
    }
    viewInfo.format = imageFormat;
    viewInfo.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY};
    viewInfo.subresourceRange = imageSubresourceRange;
    const VkResult viewRes = vkCreateImageView(device->vk, &viewInfo, nullptr, &imageView);
    keepCreated("vkCreateImageView", viewRes, imageView);
}

// The view goes before the image it refers to. An image not owned is left to its owner, but the
// view made for it is still destroyed.
VulkanTexture::~VulkanTexture() {
    if (device == nullptr) return;
    if (imageView != VK_NULL_HANDLE) vkDestroyImageView(device->vk, imageView, nullptr);
    if (ownership && vk != VK_NULL_HANDLE) device->allocator->destroyImage(vk, allocation);
}

std::unique_ptr<RenderTextureView> VulkanTexture::createView(const RenderTextureViewSpec& viewSpec) {
    if (refuseUnfitTextureView(spec, viewSpec)) return nullptr;
    return std::make_unique<VulkanTextureView>(this, viewSpec);
}

void VulkanTexture::setDebugName(const std::string&) {}

// Decided by the DEPTH_TARGET flag first and the format second. Unlike imageSubresourceRange, it
// includes stencil for D32_FLOAT_S8_UINT.
VkImageAspectFlags VulkanTexture::aspectMask() const {
    if ((spec.flags & RenderTextureFlag::DEPTH_TARGET) == 0) return VK_IMAGE_ASPECT_COLOR_BIT;
    if (spec.format == RenderFormat::D32_FLOAT_S8_UINT) return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    return VK_IMAGE_ASPECT_DEPTH_BIT;
}

VulkanTextureView::VulkanTextureView(VulkanTexture* texture, const RenderTextureViewSpec& spec) : texture(texture), spec(spec) {
    if (texture->vk == VK_NULL_HANDLE) return;
    // Clamps the request to the mips left after mipSlice. With 10 mips and slice 3, asking for 20
    // gives 7. The inner min stops the unsigned subtraction from wrapping: slice 12 gives 10 - 10
    // = 0.
    const uint32_t mipCount = std::min(spec.mipLevels, texture->spec.mipLevels - std::min(spec.mipSlice, texture->spec.mipLevels));
    // Same clamp for layers: 6 layers from index 4 leave 2. The view type below is chosen from
    // this clamped count, not the requested one.
    const uint32_t layerCount = std::min(spec.arraySize, texture->spec.arraySize - std::min(spec.arrayIndex, texture->spec.arraySize));
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = texture->vk;
    info.viewType = toVulkanViewType(spec.dimension, layerCount);
    info.format = toVulkanFormat(spec.format);
    info.components.r = toVulkanSwizzle(spec.componentMapping.r);
    info.components.g = toVulkanSwizzle(spec.componentMapping.g);
    info.components.b = toVulkanSwizzle(spec.componentMapping.b);
    info.components.a = toVulkanSwizzle(spec.componentMapping.a);
    // Taken from the texture's default range, so a view of a depth target sees depth and never
    // stencil.
    info.subresourceRange.aspectMask = texture->imageSubresourceRange.aspectMask;
    info.subresourceRange.baseMipLevel = spec.mipSlice;
    info.subresourceRange.levelCount = mipCount;
    info.subresourceRange.baseArrayLayer = spec.arrayIndex;
    info.subresourceRange.layerCount = layerCount;
    const VkResult res = vkCreateImageView(texture->device->vk, &info, nullptr, &vk);
    keepCreated("vkCreateImageView", res, vk);
}

VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) vkDestroyImageView(texture->device->vk, vk, nullptr);
}

VulkanSampler::VulkanSampler(VulkanDevice* device, const RenderSamplerSpec& spec) : device(device) {
    if (!device->isValid()) return;
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.minFilter = toVulkanFilter(spec.minFilter);
    info.magFilter = toVulkanFilter(spec.magFilter);
    info.mipmapMode = toVulkanMipmapMode(spec.mipmapMode);
    info.addressModeU = toVulkanAddressMode(spec.addressU);
    info.addressModeV = toVulkanAddressMode(spec.addressV);
    info.addressModeW = toVulkanAddressMode(spec.addressW);
    info.mipLodBias = spec.mipLODBias;
    // maxAnisotropy counts only while this is on, and likewise compareOp only with compareEnable.
    info.anisotropyEnable = spec.anisotropyEnabled;
    info.maxAnisotropy = float(spec.maxAnisotropy);
    info.compareEnable = spec.comparisonEnabled;
    info.compareOp = toVulkanCompareOp(spec.comparisonFunc);
    info.minLod = spec.minLOD;
    info.maxLod = spec.maxLOD;
    info.borderColor = toVulkanBorderColor(spec.borderColor);
    // Shaders address the texture from 0 to 1, whatever its size.
    info.unnormalizedCoordinates = VK_FALSE;
    const VkResult res = vkCreateSampler(device->vk, &info, nullptr, &vk);
    keepCreated("vkCreateSampler", res, vk);
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) vkDestroySampler(device->vk, vk, nullptr);
}

// Settles one memory type from the heap type and creates the pool on it. Textures made through the
// pool then take their memory from there.
VulkanPool::VulkanPool(VulkanDevice* device, const RenderPoolSpec& spec) : device(device) {
    if (!device->isValid()) return;
    VulkanAllocationCreateInfo allocInfo;
    allocInfo.usage = VulkanMemoryUsage::UNKNOWN;
    switch (spec.heapType) {
    case RenderHeapType::DEFAULT: allocInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    case RenderHeapType::UPLOAD: allocInfo.flags = VulkanAllocationFlag::HOST_ACCESS_SEQUENTIAL_WRITE; break;
    case RenderHeapType::READBACK: allocInfo.flags = VulkanAllocationFlag::HOST_ACCESS_RANDOM; break;
    default: break;
    }
    uint32_t memoryType = 0;
    // The mask admits every memory type, as no resource exists yet to narrow it. Only the flags
    // above steer the choice.
    VkResult res = device->allocator->findMemoryTypeIndex(0xFFFFFFFF, allocInfo, &memoryType);
    // Returning here leaves the pool without a handle, and the VulkanTexture constructor then
    // reports out of memory for each texture asked of it.
    if (!vulkanSucceeded("vmaFindMemoryTypeIndex", res)) return;
    VulkanPoolCreateInfo poolInfo;
    poolInfo.memoryType = memoryType;
    poolInfo.linearAlgorithm = spec.useLinearAlgorithm;
    poolInfo.minBlockCount = spec.minBlockCount;
    poolInfo.maxBlockCount = spec.maxBlockCount;
    res = device->allocator->createPool(poolInfo, &vk);
    keepCreated("vmaCreatePool", res, vk);
}

VulkanPool::~VulkanPool() {
    // The allocator expects a pool to be empty when destroyed, so its textures must go first.
    if (vk != nullptr) device->allocator->destroyPool(vk);
}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferSpec& spec) {
    if (refuseUnfitBufferSpec(spec, device->checkLimits())) return nullptr;
    // Buffers only remember their pool; their memory comes from the device.
    return std::make_unique<VulkanBuffer>(device, this, spec);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureSpec& spec) {
    // The device's own check runs only for specs that pass the general one. Either refusal yields
    // null before any Vulkan object is made.
    if (refuseUnfitTextureSpec(spec, device->checkLimits()) || device->refuseUnmadeTexture(spec)) return nullptr;
    return std::make_unique<VulkanTexture>(device, this, spec);
}

// Places the structure inside a buffer supplied by the caller, which is neither owned nor kept
// here and must outlive the structure. Creation only sets up the storage: a build command has to
// fill it before use.
VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureSpec& spec)
    : device(device), type(spec.type) {
    const auto* buffer = static_cast<const VulkanBuffer*>(spec.buffer.ref);
    // The entry point belongs to an extension and is a loaded pointer, so it is tested along with
    // the capability before it is called.
    if (!device->isValid() || !device->capabilities.raytracing || vkCreateAccelerationStructureKHR == nullptr) {
        reportVulkanError("vkCreateAccelerationStructureKHR", VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    if (buffer == nullptr || buffer->vk == VK_NULL_HANDLE) {
        reportVulkanError("vkCreateAccelerationStructureKHR", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkAccelerationStructureCreateInfoKHR info{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
    info.buffer = buffer->vk;
    // Vulkan requires this offset to be a multiple of 256; it is passed on unchanged.
    info.offset = spec.buffer.offset;
    info.size = spec.size;
    switch (spec.type) {
    case RenderAccelerationStructureType::TOP_LEVEL: info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR; break;
    case RenderAccelerationStructureType::BOTTOM_LEVEL: info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR; break;
    default: info.type = static_cast<VkAccelerationStructureTypeKHR>(0x7FFFFFFF); break;
    }
    const VkResult res = vkCreateAccelerationStructureKHR(device->vk, &info, nullptr, &vk);
    keepCreated("vkCreateAccelerationStructureKHR", res, vk);
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    // Frees only the structure. The memory stays with the buffer it was placed in.
    if (vk != VK_NULL_HANDLE) vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
}

} // namespace rhi
