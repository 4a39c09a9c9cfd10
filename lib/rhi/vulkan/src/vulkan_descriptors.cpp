// Descriptor-set layouts, pipeline layouts and self-contained descriptor
// sets (each with a pool sized for exactly itself).
#include <cstdio>

#include "rhi/vulkan_backend.h"

namespace rhi {

// Works in two passes: the first gathers immutable sampler handles, the second makes one binding
// per range plus two lookup tables with one entry per declared descriptor. Ranges of 3 and 2
// descriptors give descriptorIndexBases 0,0,0,3,3 and descriptorBindingIndices 0,0,0,1,1, so
// VulkanDescriptorSet::locate can resolve a flat index without searching.
VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetSpec& spec) : device(device) {
    thread_local std::vector<VkSampler> samplerHandles;
    thread_local std::vector<VkDescriptorBindingFlags> bindingFlags;
    // The vector is reused by later layouts made on this thread, so handles from the previous call
    // have to go first.
    samplerHandles.clear();
    // The handles are complete before a binding takes a pointer into the vector; a push_back after
    // that could move the storage and leave the pointer dangling.
    for (uint32_t i = 0; i < spec.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = spec.descriptorRanges[i];
        if (range.immutableSampler == nullptr) continue;
        for (uint32_t j = 0; j < range.count; j++) {
            const auto* sampler = static_cast<const VulkanSampler*>(range.immutableSampler[j]);
            // A null entry still takes a slot, because the second pass advances by range.count and
            // would otherwise hand later ranges the wrong samplers.
            samplerHandles.push_back(sampler != nullptr ? sampler->vk : VK_NULL_HANDLE);
        }
    }

    uint32_t samplerCursor = 0;
    for (uint32_t i = 0; i < spec.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = spec.descriptorRanges[i];
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = range.binding;
        binding.descriptorType = toVulkanDescriptorType(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        if (range.immutableSampler != nullptr) {
            binding.pImmutableSamplers = samplerHandles.data() + samplerCursor;
            // Advances just for ranges that have immutable samplers, as the first pass skipped the
            // others. With counts 2, 5 (no samplers) and 1, the sampler ranges start at 0 and 2.
            samplerCursor += range.count;
        }
        // Both values are read before the tables and setBindings grow: base is the flat index of
        // the range's first descriptor, position the slot its binding is about to take.
        const uint32_t base = static_cast<uint32_t>(descriptorIndexBases.size());
        const uint32_t position = static_cast<uint32_t>(setBindings.size());
        // A range of count 0 adds no table entries but still gets a binding, so a position in
        // setBindings cannot be derived from the table size.
        for (uint32_t j = 0; j < range.count; j++) {
            descriptorIndexBases.push_back(base);
            descriptorBindingIndices.push_back(position);
        }
        setBindings.push_back(binding);
    }

    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = static_cast<uint32_t>(setBindings.size());
    info.pBindings = setBindings.empty() ? nullptr : setBindings.data();
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    if (spec.lastRangeIsBoundless && spec.descriptorRangesCount > 0) {
        // Vulkan wants one flag entry per binding once the flags record is chained, so the other
        // ranges get 0. It also allows a variable count only on the highest binding number, so the
        // boundless range must carry that number.
        bindingFlags.assign(spec.descriptorRangesCount, 0);
        bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                              VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
        flagsInfo.bindingCount = spec.descriptorRangesCount;
        flagsInfo.pBindingFlags = bindingFlags.data();
        info.pNext = &flagsInfo;
        // Update-after-bind bindings require this layout flag, and sets of such a layout must come
        // from a pool created with the matching flag, which createVulkanDescriptorPool sets on
        // request.
        info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    }
    // The immutable-sampler pointers only live for this call.
    const VkResult res = vkCreateDescriptorSetLayout(device->vk, &info, nullptr, &vk);
    // setBindings stays in use for later writes, while the sampler array is overwritten by the
    // next layout made on this thread.
    for (auto& binding : setBindings) binding.pImmutableSamplers = nullptr;
    keepCreated("vkCreateDescriptorSetLayout", res, vk);
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
}

// The position of a description in spec.descriptorSetDescs becomes the set number that shaders
// use, so the order of the two vectors filled here must follow the spec.
VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutSpec& spec) : device(device) {
    for (uint32_t i = 0; i < spec.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = spec.pushConstantRanges[i];
        pushConstantRanges.push_back({toVulkanShaderStages(range.stageFlags), range.offset, range.size});
    }
    thread_local std::vector<VkDescriptorSetLayout> setLayoutHandles;
    setLayoutHandles.clear();
    for (uint32_t i = 0; i < spec.descriptorSetDescsCount; i++) {
        // These set layouts are separate objects from the ones the VulkanDescriptorSet constructor
        // makes. Vulkan accepts a set with this pipeline layout when both were defined
        // identically, which holds as long as both go through the same constructor with matching
        // specs.
        descriptorSetLayouts.push_back(std::make_unique<VulkanDescriptorSetLayout>(device, spec.descriptorSetDescs[i]));
        setLayoutHandles.push_back(descriptorSetLayouts.back()->vk);
    }
    VkPipelineLayoutCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    info.setLayoutCount = static_cast<uint32_t>(setLayoutHandles.size());
    info.pSetLayouts = setLayoutHandles.empty() ? nullptr : setLayoutHandles.data();
    info.pushConstantRangeCount = static_cast<uint32_t>(pushConstantRanges.size());
    info.pPushConstantRanges = pushConstantRanges.empty() ? nullptr : pushConstantRanges.data();
    const VkResult res = vkCreatePipelineLayout(device->vk, &info, nullptr, &vk);
    keepCreated("vkCreatePipelineLayout", res, vk);
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) vkDestroyPipelineLayout(device->vk, vk, nullptr);
    // The set layouts are released after the pipeline layout that was built from them.
    descriptorSetLayouts.clear();
}

// Makes a pool with room for a single set and returns a null handle on failure. The caller owns
// the pool and has to destroy it.
VkDescriptorPool createVulkanDescriptorPool(VulkanDevice* device, const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                            bool updateAfterBind) {
    thread_local std::vector<VkDescriptorPoolSize> poolSizes;
    poolSizes.clear();
    // A range of no descriptors holds a binding but asks the pool for none.
    for (const auto& [type, count] : typeCounts) {
        // Vulkan requires a count above zero in a pool size entry.
        if (count != 0) poolSizes.push_back({type, count});
    }
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.maxSets = 1;
    info.poolSizeCount = static_cast<uint32_t>(poolSizes.size());
    info.pPoolSizes = poolSizes.empty() ? nullptr : poolSizes.data();
    // Without this flag Vulkan does not allow allocating a set whose layout has the
    // update-after-bind pool bit.
    if (updateAfterBind) info.flags |= VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    const VkResult res = vkCreateDescriptorPool(device->vk, &info, nullptr, &pool);
    if (!vulkanSucceeded("vkCreateDescriptorPool", res)) return VK_NULL_HANDLE;
    return pool;
}

// Counts descriptors per type, then creates layout, pool and set in that order, since the
// allocation needs the first two. It stops when a layout or pool handle is null; write tests vk
// before using the set.
VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetSpec& spec) : device(device), shape(spec) {
    thread_local std::unordered_map<VkDescriptorType, uint32_t> typeCounts;
    typeCounts.clear();
    uint32_t rangeCount = spec.descriptorRangesCount;
    const bool boundless = spec.lastRangeIsBoundless && rangeCount > 0;
    if (boundless) {
        const RenderDescriptorRange& last = spec.descriptorRanges[rangeCount - 1];
        // A requested size of 0 becomes 1, because write takes a variableCount above zero as the
        // sign of a boundless set.
        variableCount = spec.boundlessRangeSize > 0 ? spec.boundlessRangeSize : 1;
        typeCounts[toVulkanDescriptorType(last.type)] += variableCount;
        // The last range was just counted with its variable size, so the loop below must not add
        // its declared count as well.
        rangeCount--;
    }
    for (uint32_t i = 0; i < rangeCount; i++) {
        const RenderDescriptorRange& range = spec.descriptorRanges[i];
        // Ranges of the same type share one entry: two ranges of 2 and 3 descriptors of one type
        // ask the pool for 5.
        typeCounts[toVulkanDescriptorType(range.type)] += range.count;
    }
    // typeCounts is cleared by the next set made on this thread, so the figures are kept in the
    // member.
    poolCounts = typeCounts;

    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, spec);
    if (setLayout->vk == VK_NULL_HANDLE) return;
    descriptorPool = createVulkanDescriptorPool(device, typeCounts, spec.lastRangeIsBoundless);
    if (descriptorPool == VK_NULL_HANDLE) return;

    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = descriptorPool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &setLayout->vk;
    // Declared outside the branch because info.pNext points to it until vkAllocateDescriptorSets
    // has returned.
    VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO};
    if (boundless) {
        countInfo.descriptorSetCount = 1;
        countInfo.pDescriptorCounts = &variableCount;
        info.pNext = &countInfo;
    }
    const VkResult res = vkAllocateDescriptorSets(device->vk, &info, &vk);
    keepCreated("vkAllocateDescriptorSets", res, vk);
}

VulkanDescriptorSet::~VulkanDescriptorSet() {
    // Destroying the pool also frees the set allocated from it, so the set needs no call of its
    // own.
    if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    setLayout.reset();
}

// Turns a flat descriptor index into binding number, array element and type. With ranges of 3 and
// 2 descriptors, index 4 has position 1 and base 3, hence element 1 of the second binding. The
// index is not checked here; it must lie below the size of the tables.
void VulkanDescriptorSet::locate(uint32_t descriptorIndex, uint32_t* binding, uint32_t* arrayElement, VkDescriptorType* type) const {
    const uint32_t position = setLayout->descriptorBindingIndices[descriptorIndex];
    const VkDescriptorSetLayoutBinding& setBinding = setLayout->setBindings[position];
    *binding = setBinding.binding;
    *arrayElement = descriptorIndex - setLayout->descriptorIndexBases[descriptorIndex];
    *type = setBinding.descriptorType;
}

// Common last step of the four public writers. The descriptor type comes from the layout and not
// from the caller, and Vulkan reads just the info pointer that belongs to that type, so the others
// may be null. Acceleration structures arrive through next instead.
void VulkanDescriptorSet::write(uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo, const VkDescriptorImageInfo* imageInfo,
                                const VkBufferView* texelBufferView, const void* next) {
    if (vk == VK_NULL_HANDLE) return;
    // A boundless last range holds more descriptors than its declared count.
    const size_t tableSize = setLayout->descriptorBindingIndices.size();
    uint32_t binding, arrayElement;
    VkDescriptorType type;
    if (descriptorIndex < tableSize) {
        locate(descriptorIndex, &binding, &arrayElement, &type);
    } else if (variableCount > 0 && !setLayout->setBindings.empty()) {
        const VkDescriptorSetLayoutBinding& last = setLayout->setBindings.back();
        // The flat index at which the last range begins. With ranges of 3 and 1 the table has 4
        // entries and lastBase is 3, so index 7 becomes element 4.
        const uint32_t lastBase = static_cast<uint32_t>(tableSize) - last.descriptorCount;
        // The subtraction cannot wrap, since descriptorIndex is at least tableSize here and
        // lastBase is at most that.
        if (descriptorIndex - lastBase >= variableCount) return;
        binding = last.binding;
        arrayElement = descriptorIndex - lastBase;
        type = last.descriptorType;
    } else {
        // An index past the declared descriptors of a set without a variable part is dropped
        // without a message.
        return;
    }
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.pNext = next;
    write.dstSet = vk;
    write.dstBinding = binding;
    write.dstArrayElement = arrayElement;
    write.descriptorCount = 1;
    write.descriptorType = type;
    write.pBufferInfo = bufferInfo;
    write.pImageInfo = imageInfo;
    write.pTexelBufferView = texelBufferView;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::writeBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                      const RenderBufferStructuredView* bufferStructuredView,
                                      const RenderBufferFormattedView* bufferFormattedView) {
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    const auto* formattedView = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView);
    // Stays null when there is no formatted view or the view has no buffer, so the check below
    // gets the view's buffer spec separately from that of the buffer argument.
    const RenderBufferSpec* viewBuffer = formattedView != nullptr && formattedView->buffer != nullptr ? &formattedView->buffer->spec : nullptr;
    if (refuseBufferWrite(shape, descriptorIndex, vulkanBuffer != nullptr ? &vulkanBuffer->spec : nullptr, bufferSize, bufferStructuredView,
                          bufferFormattedView, viewBuffer)) {
        return;
    }
    if (vulkanBuffer == nullptr || vulkanBuffer->vk == VK_NULL_HANDLE) return;
    VkDescriptorBufferInfo info{};
    info.buffer = vulkanBuffer->vk;
    info.range = bufferSize > 0 ? bufferSize : vulkanBuffer->spec.size;
    const VkBufferView* texelView = nullptr;
    if (formattedView != nullptr) {
        if (formattedView->vk == VK_NULL_HANDLE) return;
        info.offset = 0;
        // For texel buffer types Vulkan reads this pointer and ignores the buffer info that is
        // passed along with it.
        texelView = &formattedView->vk;
    } else if (bufferStructuredView != nullptr) {
        // The stride is widened before multiplying so that the offset does not wrap at 32 bits:
        // stride 64 and element 67108864 give 4294967296. A stride of 16 and element 10 give
        // offset 160.
        info.offset = uint64_t(bufferStructuredView->structureByteStride) * bufferStructuredView->firstElement;
    }
    write(descriptorIndex, &info, nullptr, texelView, nullptr);
}

void VulkanDescriptorSet::writeTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                                       const RenderTextureView* textureView) {
    if (refuseTextureWrite(shape, descriptorIndex, texture, textureLayout, textureView, vulkanCreationSpecs())) return;
    const auto* vulkanTexture = static_cast<const VulkanTexture*>(texture);
    if (vulkanTexture == nullptr) return;
    VkDescriptorImageInfo info{};
    const auto* view = static_cast<const VulkanTextureView*>(textureView);
    info.imageView = view != nullptr ? view->vk : vulkanTexture->imageView;
    info.imageLayout = toVulkanImageLayout(textureLayout);
    // Tested after the choice above, so it covers both a view without a handle and a texture
    // without a default view.
    if (info.imageView == VK_NULL_HANDLE) return;
    write(descriptorIndex, nullptr, &info, nullptr, nullptr);
}

void VulkanDescriptorSet::writeSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    // The code below dereferences the sampler without a test of its own, so it depends on this
    // check turning down a null one.
    if (refuseSamplerWrite(shape, descriptorIndex, sampler != nullptr)) return;
    const auto* vulkanSampler = static_cast<const VulkanSampler*>(sampler);
    if (vulkanSampler->vk == VK_NULL_HANDLE) return;
    VkDescriptorImageInfo info{};
    info.sampler = vulkanSampler->vk;
    // Vulkan ignores the image layout for a plain sampler descriptor.
    info.imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    write(descriptorIndex, nullptr, &info, nullptr, nullptr);
}

void VulkanDescriptorSet::writeAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure* accelerationStructure) {
    if (refuseStructureWrite(shape, descriptorIndex, accelerationStructure != nullptr)) return;
    const auto* structure = static_cast<const VulkanAccelerationStructure*>(accelerationStructure);
    if (structure->vk == VK_NULL_HANDLE) return;
    // This record is chained to the write through pNext, and its structure count must equal the
    // write's descriptorCount, which is 1.
    VkWriteDescriptorSetAccelerationStructureKHR info{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR};
    info.accelerationStructureCount = 1;
    info.pAccelerationStructures = &structure->vk;
    write(descriptorIndex, nullptr, nullptr, nullptr, &info);
}

} // namespace rhi
