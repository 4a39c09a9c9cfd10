/*
 * Brings up one Vulkan logical device and acts as the factory for the objects built on it. The
 * constructor picks a physical device, settles extensions, features and queue families, creates
 * the device and its allocator, then fills in the capabilities and the creation limits. Apart from
 * queues, fences and semaphores, the create methods first run a refusal check and return null if
 * the request does not fit. The fill methods turn meshes, instances and shader programs into the
 * bytes and sizes that ray tracing needs. Created objects receive a pointer to this device, so it
 * has to outlive them.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "rhi/creation_checks.h"
#include "rhi/unfit_requests.h"
#include "rhi/vulkan_backend.h"

namespace rhi {

namespace {

// If one of these is absent, the constructor gives up before creating a device.
const char* const requiredDeviceExtensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
// Names found on the device are enabled and recorded in enabledExtensions. A name that is not
// listed here is not enabled even if the driver offers it, so a new enabled() test needs its entry
// here first.
const char* const optionalDeviceExtensions[] = {
    "VK_EXT_descriptor_indexing", "VK_EXT_scalar_block_layout", "VK_EXT_robustness2", "VK_KHR_buffer_device_address",
    "VK_KHR_sampler_mirror_clamp_to_edge", "VK_KHR_acceleration_structure", "VK_KHR_ray_tracing_pipeline",
    "VK_KHR_pipeline_library", "VK_KHR_deferred_host_operations", "VK_EXT_sample_locations", "VK_EXT_load_store_op_none",
    "VK_KHR_present_id", "VK_KHR_present_wait", "VK_GOOGLE_display_timing", "VK_KHR_portability_subset",
};

// Adds 255 and clears the low eight bits, which rounds up to a multiple of 256: 0 stays 0, 1
// becomes 256, 256 stays 256 and 257 becomes 512.
uint64_t roundUp256(uint64_t v) { return (v + 255) & ~uint64_t(255); }

} // namespace

// There is no error result: a failing step prints a message or leaves it to the creation helper,
// then returns with the rest of the object not set up. The destructor and deviceFunction test vk
// for null to cope with such a device.
VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName) : renderInterface(renderInterface) {
    VkInstance instance = renderInterface->instance;
    uint32_t deviceCount = 0;
    // The first call asks just for the number of devices, the second fills an array of that size.
    // The same pattern is used below for extensions and queue families.
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    if (deviceCount == 0) {
        std::fprintf(stderr, "Unable to find devices that support Vulkan.\n");
        return;
    }
    std::vector<VkPhysicalDevice> physicalDevices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, physicalDevices.data());

    std::vector<VulkanDeviceCandidate> candidates;
    std::vector<VkPhysicalDeviceProperties> allProperties(deviceCount);
    for (uint32_t i = 0; i < deviceCount; i++) {
        vkGetPhysicalDeviceProperties(physicalDevices[i], &allProperties[i]);
        candidates.push_back({allProperties[i].deviceName, allProperties[i].deviceType});
    }
    // The result indexes physicalDevices and allProperties alike, because the candidates were
    // added in the same order. A negative value means that no device was chosen.
    const int32_t chosen = chooseVulkanDevice(candidates, preferredDeviceName);
    if (chosen < 0) {
        std::fprintf(stderr, "Unable to find a device with the required features.\n");
        return;
    }
    physicalDevice = physicalDevices[chosen];
    const VkPhysicalDeviceProperties& chosenProperties = allProperties[chosen];
    description.name = chosenProperties.deviceName;
    const uint32_t deviceType = chosenProperties.deviceType;
    // The cast keeps the number, so RenderDeviceType must number integrated, discrete, virtual and
    // CPU devices from 1 to 4 as Vulkan does. Vulkan's "other" type, 0, and values above 4 become
    // UNKNOWN.
    description.type = (deviceType >= 1 && deviceType <= 4) ? static_cast<RenderDeviceType>(deviceType) : RenderDeviceType::UNKNOWN;
    description.vendor = chosenProperties.vendorID;
    description.driverVersion = chosenProperties.driverVersion;
    description.deviceId = chosenProperties.deviceID;
    // The destination sets the length, so it must not be larger than the 16 bytes of a Vulkan
    // UUID.
    std::memcpy(description.pipelineCacheId, chosenProperties.pipelineCacheUUID, sizeof(description.pipelineCacheId));

    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, available.data());
    // Starts with the required names and loses those that the device reports; whatever remains
    // after the loop is absent.
    std::set<std::string> missing(std::begin(requiredDeviceExtensions), std::end(requiredDeviceExtensions));
    std::vector<const char*> enabledOptional;
    for (const auto& ext : available) {
        missing.erase(ext.extensionName);
        for (const char* optional : optionalDeviceExtensions) {
            if (std::strcmp(optional, ext.extensionName) == 0) {
                // Keeps the pointer from the static table and not the one into available, so the
                // list does not depend on that vector.
                enabledOptional.push_back(optional);
                enabledExtensions.insert(optional);
            }
        }
    }
    if (!missing.empty()) {
        for (const std::string& name : missing) std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        std::fprintf(stderr, "Unable to create device. Required extensions are missing.\n");
        return;
    }
    auto enabled = [&](const char* name) { return enabledExtensions.count(name) != 0; };

    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);

    // Feature query chain: only records whose extension is enabled.
    VkPhysicalDeviceDescriptorIndexingFeatures indexingFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES};
    VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
    VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
    VkPhysicalDeviceRobustness2FeaturesEXT robustnessFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDeviceBufferDeviceAddressFeatures addressFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipelineFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR asFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
    // The two extensions count as a pair: with just one of them, neither feature record is queried
    // and presentWait stays unsupported.
    const bool presentIdWaitExtensions = enabled("VK_KHR_present_id") && enabled("VK_KHR_present_wait");
    const bool rtExtensions = enabled("VK_KHR_ray_tracing_pipeline") && enabled("VK_KHR_acceleration_structure");

    void* queryChain = nullptr;
    // Puts a record in front of the chain, so the last one added is the first one read: chaining A
    // and then B gives B, A. The records are linked by address and must stay in place while the
    // chain is in use.
    auto chain = [](void*& head, auto& record) {
        record.pNext = head;
        head = &record;
    };
    if (enabled("VK_EXT_descriptor_indexing")) chain(queryChain, indexingFeatures);
    if (enabled("VK_EXT_scalar_block_layout")) chain(queryChain, scalarFeatures);
    if (presentIdWaitExtensions) {
        chain(queryChain, presentIdFeatures);
        chain(queryChain, presentWaitFeatures);
    }
    if (enabled("VK_EXT_robustness2")) chain(queryChain, robustnessFeatures);
    if (enabled("VK_KHR_buffer_device_address")) chain(queryChain, addressFeatures);
    // The portability-subset record is a provisional structure the headers
    // only offer with beta extensions; the extension itself is still enabled.
    if (rtExtensions) {
        chain(queryChain, rtPipelineFeatures);
        chain(queryChain, asFeatures);
    }
    VkPhysicalDeviceFeatures2 features2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features2.pNext = queryChain;
    // One call fills the core features in features2 and the feature records linked behind it.
    // Records that were not chained keep the zeros from their initialisation, which read as
    // unsupported.
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features2);

    if (rtExtensions) {
        rtPipelineProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
        VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        properties2.pNext = &rtPipelineProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        // The record is a member and outlives this block, so it should not carry a chain pointer
        // along.
        rtPipelineProperties.pNext = nullptr;
    }
    if (enabled("VK_EXT_sample_locations")) {
        sampleLocationProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
        VkPhysicalDeviceProperties2 properties2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        properties2.pNext = &sampleLocationProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        sampleLocationProperties.pNext = nullptr;
    }

    // Creation chain, in the fixed order; each record keeps every feature the
    // device reported in it.
    void* createChain = nullptr;
    std::vector<void*> order;
    // Having the extensions is not enough, the device must also report both features. Acceleration
    // structure sizes and shader binding tables depend on this through capabilities.raytracing.
    const bool rtSupported = rtExtensions && rtPipelineFeatures.rayTracingPipeline && asFeatures.accelerationStructure;
    // Partially bound descriptors and a variable count are what VulkanDescriptorSetLayout asks for
    // on a boundless last range, so both must be present here.
    const bool indexingSupported = enabled("VK_EXT_descriptor_indexing") && indexingFeatures.descriptorBindingPartiallyBound &&
                                   indexingFeatures.descriptorBindingVariableDescriptorCount && indexingFeatures.runtimeDescriptorArray;
    const bool scalarSupported = enabled("VK_EXT_scalar_block_layout") && scalarFeatures.scalarBlockLayout;
    const bool presentWaitSupported = presentIdWaitExtensions && presentIdFeatures.presentId && presentWaitFeatures.presentWait;
    nullDescriptorSupported = enabled("VK_EXT_robustness2") && robustnessFeatures.nullDescriptor;
    const bool addressSupported = enabled("VK_KHR_buffer_device_address") && addressFeatures.bufferDeviceAddress;
    // Built back to front so that the chain reads in the fixed order.
    if (addressSupported) chain(createChain, addressFeatures);
    // The records are the ones that queryChain linked, and chain overwrites their pNext. From here
    // on queryChain must not be walked or passed to Vulkan again.
    if (nullDescriptorSupported) chain(createChain, robustnessFeatures);
    if (presentWaitSupported) {
        chain(createChain, presentWaitFeatures);
        chain(createChain, presentIdFeatures);
    }
    if (scalarSupported) chain(createChain, scalarFeatures);
    if (indexingSupported) chain(createChain, indexingFeatures);
    // With everything supported, the chain reads ray tracing pipeline, acceleration structure,
    // descriptor indexing, scalar layout, present id, present wait, robustness, buffer address.
    if (rtSupported) {
        chain(createChain, asFeatures);
        chain(createChain, rtPipelineFeatures);
    }

    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    const VulkanQueueFamilyChoice familyChoice = chooseVulkanQueueFamilies(families);
    familyIndices[0] = familyChoice.direct;
    familyIndices[1] = familyChoice.compute;
    familyIndices[2] = familyChoice.copy;

    // Sized for the full family count so that a Vulkan family index can be used directly as the
    // position, including for families from which no queue is requested.
    queueFamilies.resize(familyCount);
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    // Vulkan reads the priorities through a pointer when the device is created, so they must still
    // exist then. The four entries match the limit of 4 queues per family below.
    static const float priorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (uint32_t i = 0; i < familyCount; i++) {
        if (!familyChoice.used[i]) continue;
        // A family with 16 queues gives 4, a family with 1 gives 1. Raising the limit needs a
        // longer priorities array.
        const uint32_t count = std::min<uint32_t>(families[i].queueCount, 4);
        VkDeviceQueueCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        info.queueFamilyIndex = i;
        info.queueCount = count;
        info.pQueuePriorities = priorities;
        queueInfos.push_back(info);
        queueFamilies[i].queues.resize(count);
    }

    std::vector<const char*> extensions(std::begin(requiredDeviceExtensions), std::end(requiredDeviceExtensions));
    extensions.insert(extensions.end(), enabledOptional.begin(), enabledOptional.end());
    VkDeviceCreateInfo createInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    createInfo.pNext = createChain;
    createInfo.queueCreateInfoCount = static_cast<uint32_t>(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    createInfo.ppEnabledExtensionNames = extensions.data();
    // Enables each core feature that the device reported. Vulkan allows this pointer only while
    // the pNext chain holds no VkPhysicalDeviceFeatures2, which is why features2 itself is left
    // out of createChain.
    createInfo.pEnabledFeatures = &features2.features;
    VkResult res;
    {
        // The block keeps the lock just for the creation call. The destructor and deviceFunction
        // take the same lock around their own calls.
        const auto held = lockVulkanDeviceList();
        res = vkCreateDevice(physicalDevice, &createInfo, nullptr, &vk);
    }
    if (!keepCreated("vkCreateDevice", res, vk)) return;
    // Device-level entry points go through the loader's dispatch, which
    // serves every device of the process.
    for (const auto& info : queueInfos) {
        for (uint32_t q = 0; q < info.queueCount; q++) {
            // Vulkan hands out only queues that were requested at creation; q stays below the
            // requested count, which is also the size of the queues vector.
            vkGetDeviceQueue(vk, info.queueFamilyIndex, q, &queueFamilies[info.queueFamilyIndex].queues[q].vk);
        }
    }

    VulkanAllocatorCreateInfo allocatorInfo;
    allocatorInfo.physicalDevice = physicalDevice;
    allocatorInfo.device = vk;
    // Must agree with the feature enabled on the device, as memory for addressable buffers has to
    // be allocated with a matching flag.
    allocatorInfo.bufferDeviceAddress = addressSupported;
    allocator = std::make_unique<VulkanMemoryAllocator>(allocatorInfo);

    capabilities.geometryShader = features2.features.geometryShader;
    capabilities.raytracing = rtSupported;
    capabilities.raytracingStateUpdate = false;
    capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.resolveModes = true;
    capabilities.programmableSamplePositions = false;
    capabilities.descriptorIndexing = indexingSupported;
    capabilities.scalarBlockLayout = scalarSupported;
    capabilities.bufferDeviceAddress = addressSupported;
    capabilities.presentWait = presentWaitSupported;
    capabilities.samplerMirrorClampToEdge = enabled("VK_KHR_sampler_mirror_clamp_to_edge");
    capabilities.displayTiming = enabled("VK_GOOGLE_display_timing");
    // The plain 2D limit. It can be larger than creationLimits.textureSide2D below, which also
    // takes cube maps into account.
    capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;

    const VkPhysicalDeviceMemoryProperties& memory = allocator->memoryProperties();
    // The largest single device-local heap, not the sum: heaps of 8 GiB and 256 MiB give 8 GiB.
    // The preferHDR choice and the reported video memory both come from it.
    VkDeviceSize largestDeviceLocal = 0;
    for (uint32_t h = 0; h < memory.memoryHeapCount; h++) {
        if (memory.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) largestDeviceLocal = std::max(largestDeviceLocal, memory.memoryHeaps[h].size);
    }
    bool hostVisibleDeviceLocal = false;
    for (uint32_t t = 0; t < memory.memoryTypeCount; t++) {
        const VkMemoryPropertyFlags both = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        // Both bits must be on the same memory type; one type with the first bit and another with
        // the second do not count.
        if ((memory.memoryTypes[t].propertyFlags & both) == both) hostVisibleDeviceLocal = true;
    }
    // An integrated device alone is not enough: it must also have device-local memory that the CPU
    // can map. gpuUploadHeap follows the same answer.
    capabilities.uma = description.type == RenderDeviceType::INTEGRATED && hostVisibleDeviceLocal;
    capabilities.gpuUploadHeap = capabilities.uma;
    // The limit is 512 MiB, and a heap of exactly that size does not pass it.
    capabilities.preferHDR = largestDeviceLocal > 0x20000000ull;
    capabilities.triangleFan = true;
    capabilities.dynamicDepthBias = true;
    capabilities.timestampQueries = true;
    description.dedicatedVideoMemory = largestDeviceLocal;

    loadStoreOpNoneSupported = enabled("VK_EXT_load_store_op_none");

    const VkPhysicalDeviceLimits& limits = physicalDeviceProperties.limits;
    creationLimits.textureSide1D = limits.maxImageDimension1D;
    // One limit serves plain and cube textures, so the smaller one applies: 32768 for 2D and 16384
    // for cubes give 16384.
    creationLimits.textureSide2D = std::min(limits.maxImageDimension2D, limits.maxImageDimensionCube);
    creationLimits.textureSide3D = limits.maxImageDimension3D;
    creationLimits.textureLayers = limits.maxImageArrayLayers;
    // Unlike largestDeviceLocal, this looks at system memory heaps too, since a buffer may be
    // placed there.
    VkDeviceSize largestHeap = 0;
    for (uint32_t h = 0; h < memory.memoryHeapCount; h++) largestHeap = std::max(largestHeap, memory.memoryHeaps[h].size);
    // A buffer larger than the biggest heap could not be backed by a single allocation.
    creationLimits.bufferBytes = largestHeap;
    creationLimits.texelBufferElements = limits.maxTexelBufferElements;
    // Without the feature Vulkan does not permit anisotropic filtering, which a maximum of 1
    // expresses. The float limit is cut to a whole number.
    creationLimits.samplerAnisotropy = features2.features.samplerAnisotropy ? uint32_t(limits.maxSamplerAnisotropy) : 1;
    creationLimits.samplerLodBias = limits.maxSamplerLodBias;
    creationLimits.pushConstantBytes = limits.maxPushConstantsSize;
    creationLimits.descriptorSets = limits.maxBoundDescriptorSets;
    creationLimits.vertexInputSlots = limits.maxVertexInputBindings;
    creationLimits.vertexInputElements = limits.maxVertexInputAttributes;
    creationLimits.shaderFormat = RenderShaderFormat::SPIRV;
    // Keeps the counts that work for colour and depth alike: colour bits 1, 2, 4, 8 and depth bits
    // 1, 2, 4 leave 1, 2, 4. supportedSampleCounts answers for one kind of format at a time.
    creationLimits.sampleCounts = limits.framebufferColorSampleCounts & limits.framebufferDepthSampleCounts;

    // Without the nullDescriptor feature Vulkan does not accept a null handle as a vertex buffer,
    // so a small real buffer is made. This comes last because createBuffer needs the device, its
    // allocator and the limits to be ready.
    if (!nullDescriptorSupported) {
        RenderBufferSpec spec;
        spec.size = 16;
        spec.heapType = RenderHeapType::DEFAULT;
        spec.flags = RenderBufferFlag::VERTEX;
        nullBuffer = createBuffer(spec);
    }
}

// The order matters: the buffer goes before the allocator it was made with, and the allocator
// before the device whose memory it manages. The two resets do nothing on empty pointers, so a
// device that failed to come up passes through as well.
VulkanDevice::~VulkanDevice() {
    nullBuffer.reset();
    allocator.reset();
    if (vk == VK_NULL_HANDLE) return;
    const auto held = lockVulkanDeviceList();
    vkDestroyDevice(vk, nullptr);
}

// Returns null both for a device that was not created and for a name that the driver does not
// know, so callers must test the pointer before calling it.
PFN_vkVoidFunction VulkanDevice::deviceFunction(const char* name) const {
    if (vk == VK_NULL_HANDLE) return nullptr;
    const auto held = lockVulkanDeviceList();
    return vkGetDeviceProcAddr(vk, name);
}

// A non-null result means that the spec was accepted, not that Vulkan made the set: the
// VulkanDescriptorSet constructor can stop early and still leave an object with a null handle.
std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetSpec& spec) {
    if (refuseUnfitDescriptorSetSpec(spec, checkLimits())) return nullptr;
    return std::make_unique<VulkanDescriptorSet>(this, spec);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format) {
    if (refuseUnfitShader(data, size, format, checkLimits())) return nullptr;
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerSpec& spec) {
    if (refuseUnfitSampler(spec, checkLimits())) return nullptr;
    return std::make_unique<VulkanSampler>(this, spec);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineSpec& spec) {
    if (refuseUnfitComputePipelineSpec(spec)) return nullptr;
    return std::make_unique<VulkanComputePipeline>(this, spec);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineSpec& spec) {
    if (refuseUnfitGraphicsPipelineSpec(spec, checkLimits())) return nullptr;
    return std::make_unique<VulkanGraphicsPipeline>(this, spec);
}

// The second pipeline argument is ignored and the new pipeline is built from spec alone, in line
// with raytracingStateUpdate being reported as false.
std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineSpec& spec, const RenderPipeline*) {
    if (refuseUnfitRaytracingPipelineSpec(spec)) return nullptr;
    return std::make_unique<VulkanRaytracingPipeline>(this, spec);
}

// Has no refusal check, so it does not return null.
std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

// Also called by the constructor for nullBuffer, so it must not rely on anything set up after that
// point.
std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferSpec& spec) {
    if (refuseUnfitBufferSpec(spec, checkLimits())) return nullptr;
    return std::make_unique<VulkanBuffer>(this, nullptr, spec);
}

// Asks the driver about this exact mix of format, type, tiling, usage and flags, because the
// general limits say nothing about single formats. Returns true when the texture must not be made.
bool VulkanDevice::refuseUnmadeTexture(const RenderTextureSpec& spec) const {
    const VkImageCreateInfo info = textureImageInfo(spec);
    VkImageFormatProperties properties{};
    const VkResult res = vkGetPhysicalDeviceImageFormatProperties(physicalDevice, info.format, info.imageType, info.tiling, info.usage,
                                                                  info.flags, &properties);
    // The result code is tested first, so the properties count only after a successful query. The
    // sample test is a bit test: 4 samples against a mask of 1 and 2 gives zero and refuses the
    // texture.
    const bool fits = res == VK_SUCCESS && info.extent.width <= properties.maxExtent.width &&
                      info.extent.height <= properties.maxExtent.height && info.extent.depth <= properties.maxExtent.depth &&
                      info.mipLevels <= properties.maxMipLevels && info.arrayLayers <= properties.maxArrayLayers &&
                      (properties.sampleCounts & info.samples) != 0;
    if (!fits) std::fputs("The device makes no texture of this format, use and shape; it is not made.\n", stderr);
    return !fits;
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureSpec& spec) {
    // The general check runs first, so the driver is asked only about specs that have passed it.
    if (refuseUnfitTextureSpec(spec, checkLimits()) || refuseUnmadeTexture(spec)) return nullptr;
    return std::make_unique<VulkanTexture>(this, nullptr, spec);
}

std::unique_ptr<RenderAccelerationStructure> VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureSpec& spec) {
    if (refuseUnfitAccelerationStructureSpec(spec, vulkanCreationSpecs(), checkLimits())) return nullptr;
    return std::make_unique<VulkanAccelerationStructure>(this, spec);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolSpec& spec) {
    if (refuseUnfitPoolSpec(spec, checkLimits())) return nullptr;
    return std::make_unique<VulkanPool>(this, spec);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutSpec& spec) {
    if (refuseUnfitPipelineLayoutSpec(spec, checkLimits())) return nullptr;
    return std::make_unique<VulkanPipelineLayout>(this, spec);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() { return std::make_unique<VulkanCommandFence>(this); }

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() { return std::make_unique<VulkanCommandSemaphore>(this); }

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferSpec& spec) {
    if (refuseUnfitFramebufferSpec(spec, vulkanCreationSpecs())) return nullptr;
    return std::make_unique<VulkanFramebuffer>(this, spec);
}

// The count is checked first, so a refused one does not reach the pool constructor.
std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    if (refuseUnfitQueryPool(queryCount)) return nullptr;
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

// Bottom-level build data: meshCount geometry records followed by meshCount
// u32 primitive counts, so the build records one range per geometry.
void VulkanDevice::fillBottomLevelBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                            uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) {
    // Both vectors keep their storage between calls on this thread. They grow in step, one entry
    // per mesh, since Vulkan pairs geometry i with primitive count i.
    thread_local std::vector<VkAccelerationStructureGeometryKHR> geometries;
    thread_local std::vector<uint32_t> primitiveCounts;
    geometries.clear();
    primitiveCounts.clear();
    uint32_t totalPrimitives = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        VkAccelerationStructureGeometryKHR geometry{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
        geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        // Makes an any-hit shader run at most once per primitive for a ray; the opaque flag below
        // skips any-hit shaders for the geometry unless the ray overrides it.
        geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
        if (mesh.isOpaque) geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
        VkAccelerationStructureGeometryTrianglesDataKHR& triangles = geometry.geometry.triangles;
        triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        triangles.vertexFormat = toVulkanFormat(mesh.vertexFormat);
        // Without a vertex buffer the address is just the offset. The size query below does not
        // read the vertex data; an actual build does.
        const VkDeviceAddress vertexAddress = mesh.vertexBuffer.ref != nullptr ? mesh.vertexBuffer.ref->deviceAddress() : 0;
        triangles.vertexData.deviceAddress = vertexAddress + mesh.vertexBuffer.offset;
        triangles.vertexStride = mesh.vertexStride;
        // Vulkan wants the highest vertex index and not the count, so 4 vertices give 3. The test
        // keeps a count of 0 from wrapping to 4294967295.
        triangles.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
        uint32_t primitives;
        if (mesh.indexBuffer.ref != nullptr) {
            switch (mesh.indexFormat) {
            case RenderFormat::R32_UINT: triangles.indexType = VK_INDEX_TYPE_UINT32; break;
            case RenderFormat::R8_UINT: triangles.indexType = VK_INDEX_TYPE_UINT8_EXT; break;
            case RenderFormat::R16_UINT: triangles.indexType = VK_INDEX_TYPE_UINT16; break;
            default: triangles.indexType = static_cast<VkIndexType>(0x7FFFFFFF); break;
            }
            triangles.indexData.deviceAddress = mesh.indexBuffer.ref->deviceAddress() + mesh.indexBuffer.offset;
            // Three indices make a triangle and a remainder is dropped: 36 indices give 12
            // primitives, and so do 38.
            primitives = mesh.indexCount / 3;
        } else {
            triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
            // Without indices the vertices are taken three at a time, so 9 vertices give 3
            // primitives.
            primitives = mesh.vertexCount / 3;
        }
        geometries.push_back(geometry);
        primitiveCounts.push_back(primitives);
        totalPrimitives += primitives;
    }

    VkAccelerationStructureBuildGeometryInfoKHR build{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    build.flags = 0;
    if (preferFastTrace) build.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    if (preferFastBuild) build.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.geometryCount = meshCount;
    // Set after the loop, when the vector no longer grows. The pointer serves the size query only;
    // callers get the geometries as copied bytes in buildData.
    build.pGeometries = geometries.data();

    VkAccelerationStructureBuildSizesInfoKHR sizes{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    // If ray tracing is unsupported or the entry point was not loaded, sizes keeps its zeros and
    // both reported sizes are 0.
    if (capabilities.raytracing && vkGetAccelerationStructureBuildSizesKHR != nullptr) {
        vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build, primitiveCounts.data(), &sizes);
    }

    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = totalPrimitives;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    // Vulkan places acceleration structures at multiples of 256 bytes, so rounded sizes can be
    // laid one after another: 1000 becomes 1024.
    buildInfo.scratchSize = roundUp256(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = roundUp256(sizes.accelerationStructureSize);
    // Also the offset at which the primitive counts begin, so a reader must find them by the same
    // formula. The copied records hold raw device addresses, which means the vertex and index
    // buffers must stay alive until the build has run.
    const size_t geometryBytes = geometries.size() * sizeof(VkAccelerationStructureGeometryKHR);
    buildInfo.buildData.resize(geometryBytes + primitiveCounts.size() * sizeof(uint32_t));
    // With no meshes the vectors may have null data pointers, which memcpy must not be given.
    if (geometryBytes > 0) {
        std::memcpy(buildInfo.buildData.data(), geometries.data(), geometryBytes);
        std::memcpy(buildInfo.buildData.data() + geometryBytes, primitiveCounts.data(), primitiveCounts.size() * sizeof(uint32_t));
    }
}

// Writes the instance records into a byte vector on the CPU side and queries the sizes for a build
// over them. The caller still has to bring the bytes into a buffer and supply its address, as no
// instance address is set here.
void VulkanDevice::fillTopLevelBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                         uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    // The GPU reads the records as a packed array with this fixed size, so 1000 instances take
    // 64000 bytes.
    static_assert(sizeof(VkAccelerationStructureInstanceKHR) == 64);
    buildInfo.instancesBufferData.resize(size_t(instanceCount) * sizeof(VkAccelerationStructureInstanceKHR));
    auto* records = reinterpret_cast<VkAccelerationStructureInstanceKHR*>(buildInfo.instancesBufferData.data());
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        VkAccelerationStructureInstanceKHR record{};
        // The length is that of Vulkan's 3 by 4 float matrix, 48 bytes in row order, so
        // instance.transform must hold at least that much in the same order.
        std::memcpy(record.transform.matrix, instance.transform, sizeof(record.transform.matrix));
        // The custom index and the table offset are 24-bit fields and the mask and flags 8-bit
        // ones, so higher bits are cut off: an instanceID of 0x1000001 becomes 1.
        record.instanceCustomIndex = instance.instanceID & 0xFFFFFF;
        record.mask = instance.instanceMask & 0xFF;
        record.instanceShaderBindingTableRecordOffset = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
        record.flags = instance.flags & 0xFF;
        const VkDeviceAddress address = instance.bottomLevelAS.ref != nullptr ? instance.bottomLevelAS.ref->deviceAddress() : 0;
        // Without a bottom-level structure and with offset 0 the reference is 0, which Vulkan
        // treats as an inactive instance that rays do not hit.
        record.accelerationStructureReference = address + instance.bottomLevelAS.offset;
        std::memcpy(&records[i], &record, sizeof(record));
    }

    VkAccelerationStructureGeometryKHR geometry{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The buffer holds the records themselves, one after another, and not a list of their
    // addresses.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    VkAccelerationStructureBuildGeometryInfoKHR build{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    if (preferFastTrace) build.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    if (preferFastBuild) build.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    // Vulkan demands exactly one geometry for a top-level structure. The number of instances is
    // passed to the size query as its primitive count.
    build.geometryCount = 1;
    build.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    if (capabilities.raytracing && vkGetAccelerationStructureBuildSizesKHR != nullptr) {
        vkGetAccelerationStructureBuildSizesKHR(vk, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build, &instanceCount, &sizes);
    }
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = roundUp256(sizes.buildScratchSize);
    buildInfo.accelerationStructureSize = roundUp256(sizes.accelerationStructureSize);
}

// Fetches the pipeline's shader group handles, lays out the four regions and copies the handles
// into place. On an early return the table bytes are left as they were, so the caller must not
// take them for a fresh table.
void VulkanDevice::fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingPrograms& programs,
                                              const RenderPipeline* pipeline) {
    // The cast gives null for a null pointer and for compute or graphics pipelines, so one test
    // covers both.
    const auto* rtPipeline = dynamic_cast<const VulkanRaytracingPipeline*>(pipeline);
    if (rtPipeline == nullptr || rtPipeline->vk == VK_NULL_HANDLE || !capabilities.raytracing) {
        std::fprintf(stderr, "[RHI] shader binding table: ray tracing is not supported.\n");
        return;
    }
    const uint32_t handleSize = rtPipelineProperties.shaderGroupHandleSize;
    thread_local std::vector<uint8_t> handles;
    // Old content needs no clearing, since a successful query overwrites the whole array with
    // groupCount handles.
    handles.resize(size_t(handleSize) * rtPipeline->groupCount);
    const VkResult res = vkGetRayTracingShaderGroupHandlesKHR(vk, rtPipeline->vk, 0, rtPipeline->groupCount, handles.size(), handles.data());
    if (!vulkanSucceeded("vkGetRayTracingShaderGroupHandlesKHR", res)) return;
    // The order ray generation, miss, hit group, callable must be the same in lists, counts and
    // regions, because the copy loop uses one index for all three.
    const RenderShaderBindingProgramList* lists[4] = {&programs.rayGen, &programs.miss, &programs.hitGroup, &programs.callable};
    const uint32_t counts[4] = {lists[0]->programsCount, lists[1]->programsCount, lists[2]->programsCount, lists[3]->programsCount};
    // Fills tableInfo.groups as well as returning the total size, so it has to run before the copy
    // loop reads offsets and strides from there.
    const uint64_t total = layoutShaderBindingTable(handleSize, rtPipelineProperties.shaderGroupHandleAlignment,
                                                    rtPipelineProperties.shaderGroupBaseAlignment, counts, tableInfo.groups);
    // Zeroes the table first, so the padding between handles and the entries skipped below hold
    // zeros instead of old bytes.
    tableInfo.tableBufferData.assign(total, 0);
    const RenderShaderBindingGroupInfo* regions[4] = {&tableInfo.groups.rayGen, &tableInfo.groups.miss, &tableInfo.groups.hitGroup,
                                                      &tableInfo.groups.callable};
    for (int r = 0; r < 4; r++) {
        for (uint32_t j = 0; j < counts[r]; j++) {
            const uint32_t program = lists[r]->programs[j];
            // An index beyond the pipeline's groups would read past the handles, so that entry
            // keeps its zeros.
            if (program >= rtPipeline->groupCount) continue;
            // With region offset 128 and stride 64, entry 2 is written at byte 256; with 32-byte
            // handles, program 3 is read from byte 96.
            std::memcpy(tableInfo.tableBufferData.data() + regions[r]->offset + uint64_t(regions[r]->stride) * j,
                        handles.data() + size_t(program) * handleSize, handleSize);
        }
    }
}

const RenderDeviceCapabilities& VulkanDevice::deviceCapabilities() const { return capabilities; }

const RenderDeviceDescription& VulkanDevice::deviceDescription() const { return description; }

// Returns Vulkan's sample bits unchanged, so RenderSampleCounts must use the same values. A new
// depth format has to be added to this test, or it gets the colour counts.
RenderSampleCounts VulkanDevice::supportedSampleCounts(RenderFormat format) const {
    const VkPhysicalDeviceLimits& limits = physicalDeviceProperties.limits;
    if (format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT || format == RenderFormat::D16_UNORM) {
        return limits.framebufferDepthSampleCounts;
    }
    return limits.framebufferColorSampleCounts;
}

uint64_t VulkanDevice::unusedQueryA() const { return 0; }

uint64_t VulkanDevice::unusedQueryB() const { return 0; }

} // namespace rhi
