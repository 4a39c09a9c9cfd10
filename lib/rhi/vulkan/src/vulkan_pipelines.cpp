// Shader modules, render passes and the three pipeline kinds.
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "rhi/vulkan_backend.h"

namespace rhi {

namespace {

// Owns the arrays that info points into, so it must outlive the pipeline creation call. A copy
// would still point at the arrays of the object it was copied from.
struct SpecializationData {
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    VkSpecializationInfo info{};

    // Packs the values as consecutive 4-byte words, with entry i at byte offset i * 4. Three
    // constants give offsets 0, 4 and 8 and a dataSize of 12. Old contents are cleared first, so
    // one object can serve many pipelines.
    void fill(const RenderSpecConstant* constants, uint32_t count) {
        entries.clear();
        data.clear();
        for (uint32_t i = 0; i < count; i++) {
            entries.push_back({constants[i].index, i * 4, 4});
            data.push_back(constants[i].value);
        }
        // The pointers are taken only after the loop, since push_back can move the arrays while
        // they grow.
        info.mapEntryCount = count;
        info.pMapEntries = entries.data();
        info.dataSize = size_t(count) * 4;
        info.pData = data.data();
    }
    // Call it after fill. With no constants it returns null, which Vulkan reads as no
    // specialization.
    const VkSpecializationInfo* get() const { return entries.empty() ? nullptr : &info; }
};

} // namespace

// The size is in bytes, while the data is read as 32-bit SPIR-V words, so it must be a multiple of
// 4 and the pointer suitably aligned. The bytes may be released once the constructor returns, as
// Vulkan does not keep them. A null entry point name becomes an empty string, and with an invalid
// device no module is created.
VulkanShader::VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName, RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    if (!device->isValid()) return;
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = size;
    info.pCode = static_cast<const uint32_t*>(data);
    const VkResult res = vkCreateShaderModule(device->vk, &info, nullptr, &vk);
    keepCreated("vkCreateShaderModule", res, vk);
}

// Goes through device->vk, so the device has to outlive its shaders. The same holds for the
// pipelines below.
VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) vkDestroyShaderModule(device->vk, vk, nullptr);
}

void VulkanShader::setDebugName(const std::string&) {}

void VulkanPipeline::setDebugName(const std::string&) {}

// Gives index 0 for every name; VulkanRaytracingPipeline has its own version that looks the name
// up.
RenderPipelineProgram VulkanPipeline::programByName(const std::string&) const { return RenderPipelineProgram{0}; }

// The shader and layout are cast without a runtime check, so the spec must hold objects of this
// Vulkan backend. A missing or failed input is reported under the name of the creation call, and
// that call is then skipped.
VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineSpec& spec)
    : VulkanPipeline(device, RenderPipelineType::COMPUTE) {
    const auto* shader = static_cast<const VulkanShader*>(spec.computeShader);
    const auto* layout = static_cast<const VulkanPipelineLayout*>(spec.pipelineLayout);
    if (!device->isValid() || shader == nullptr || shader->vk == VK_NULL_HANDLE || layout == nullptr || layout->vk == VK_NULL_HANDLE) {
        reportVulkanError("vkCreateComputePipelines", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    // A local is enough, because Vulkan reads the constants during vkCreateComputePipelines and
    // does not keep the pointers.
    SpecializationData specialization;
    specialization.fill(spec.specConstants, spec.specConstantsCount);
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = shader->vk;
    info.stage.pName = shader->entryPointName.c_str();
    info.stage.pSpecializationInfo = specialization.get();
    info.layout = layout->vk;
    const VkResult res = vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    keepCreated("vkCreateComputePipelines", res, vk);
}

VulkanComputePipeline::~VulkanComputePipeline() {
    if (vk != VK_NULL_HANDLE) vkDestroyPipeline(device->vk, vk, nullptr);
}

// Lays the attachments out as colours first, in target order, then depth if there is one. Two
// colour targets with depth give colour references 0 and 1 and depth reference 2.
// VK_FORMAT_UNDEFINED means no depth attachment. The caller owns the returned pass, which is null
// on failure.
VkRenderPass createVulkanRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorFormatsCount, VkFormat depthFormat,
                                    VkSampleCountFlagBits sampleCount) {
    // Kept per thread so that repeated calls reuse their memory. They still hold the previous
    // call's contents, hence the clear before use.
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    attachments.clear();
    colorReferences.clear();
    for (uint32_t i = 0; i < colorFormatsCount; i++) {
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(colorAttachmentDescription(colorFormats[i], sampleCount));
    }
    VkAttachmentReference depthReference{};
    if (depthFormat != VK_FORMAT_UNDEFINED) {
        // The index is the current size, so it has to be read before the depth attachment is
        // pushed.
        depthReference = {static_cast<uint32_t>(attachments.size()), VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
        VkAttachmentDescription attachment{};
        attachment.format = depthFormat;
        attachment.samples = sampleCount;
        // Loading and storing both depth and stencil keeps their contents from one pass to the
        // next, so a clear has to be done separately.
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
        // The initial and final layouts match, so the pass performs no transition: the image must
        // already be in this layout when the pass begins, and it is left in it.
        attachment.initialLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        attachments.push_back(attachment);
    }
    return createSingleSubpassRenderPass(device, attachments, colorReferences,
                                         depthFormat != VK_FORMAT_UNDEFINED ? &depthReference : nullptr);
}

// Describes a colour target whose contents survive the pass: it is loaded at the start and stored
// at the end. The stencil operations are don't-care because a colour format has no stencil part.
// The image must enter the pass in the colour attachment layout and stays in it.
VkAttachmentDescription colorAttachmentDescription(VkFormat format, VkSampleCountFlagBits samples) {
    VkAttachmentDescription attachment{};
    attachment.format = format;
    attachment.samples = samples;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    return attachment;
}

// The references index into the attachments array, so the two must be built together. A null
// depthReference means the subpass has no depth or stencil, and empty vectors give a pass without
// attachments. The arrays are read only during the call, which is why the caller can pass
// per-thread scratch storage.
VkRenderPass createSingleSubpassRenderPass(VulkanDevice* device, const std::vector<VkAttachmentDescription>& attachments,
                                           const std::vector<VkAttachmentReference>& colorReferences,
                                           const VkAttachmentReference* depthReference) {
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(colorReferences.size());
    subpass.pColorAttachments = colorReferences.empty() ? nullptr : colorReferences.data();
    subpass.pDepthStencilAttachment = depthReference;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = static_cast<uint32_t>(attachments.size());
    info.pAttachments = attachments.empty() ? nullptr : attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    const VkResult res = vkCreateRenderPass(device->vk, &info, nullptr, &renderPass);
    if (!vulkanSucceeded("vkCreateRenderPass", res)) return VK_NULL_HANDLE;
    return renderPass;
}

// Translates the spec into Vulkan state structs, builds a render pass from the target formats,
// then creates the pipeline against it. The structs only point at one another and at the scratch
// arrays, so all of them must stay alive and unchanged until vkCreateGraphicsPipelines.
VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineSpec& spec)
    : VulkanPipeline(device, RenderPipelineType::GRAPHICS) {
    const auto* layout = static_cast<const VulkanPipelineLayout*>(spec.pipelineLayout);
    const auto* vertexShader = static_cast<const VulkanShader*>(spec.vertexShader);
    const auto* geometryShader = static_cast<const VulkanShader*>(spec.geometryShader);
    const auto* pixelShader = static_cast<const VulkanShader*>(spec.pixelShader);
    // A null shader is not broken, since the geometry and pixel stages are optional. The vertex
    // shader is required, so it gets its own null test.
    auto broken = [](const VulkanShader* s) { return s != nullptr && s->vk == VK_NULL_HANDLE; };
    if (!device->isValid() || layout == nullptr || layout->vk == VK_NULL_HANDLE || vertexShader == nullptr || broken(vertexShader) ||
        broken(geometryShader) || broken(pixelShader)) {
        reportVulkanError("vkCreateGraphicsPipelines", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }

    // Scratch storage reused by later pipelines built on the same thread. Each vector is cleared
    // here, while specialization is cleared by its own fill. A new scratch array needs the same
    // treatment, or entries from the previous pipeline would leak into this one.
    thread_local SpecializationData specialization;
    thread_local std::vector<VkPipelineShaderStageCreateInfo> stages;
    thread_local std::vector<VkVertexInputBindingDescription> bindings;
    thread_local std::vector<VkVertexInputAttributeDescription> attributes;
    thread_local std::vector<VkPipelineColorBlendAttachmentState> blendAttachments;
    thread_local std::vector<VkDynamicState> dynamicStates;
    thread_local std::vector<VkSampleLocationEXT> sampleLocations;
    stages.clear();
    bindings.clear();
    attributes.clear();
    blendAttachments.clear();
    dynamicStates.clear();
    sampleLocations.clear();

    // Has to run before addStage, because get() decides between null and info by whether there are
    // any entries.
    specialization.fill(spec.specConstants, spec.specConstantsCount);
    // All stages share the one set of constants. A null shader adds nothing, so the pipeline ends
    // up with one to three stages.
    auto addStage = [&](const VulkanShader* shader, VkShaderStageFlagBits stage) {
        if (shader == nullptr) return;
        VkPipelineShaderStageCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        info.stage = stage;
        info.module = shader->vk;
        info.pName = shader->entryPointName.c_str();
        info.pSpecializationInfo = specialization.get();
        stages.push_back(info);
    };
    addStage(vertexShader, VK_SHADER_STAGE_VERTEX_BIT);
    addStage(geometryShader, VK_SHADER_STAGE_GEOMETRY_BIT);
    addStage(pixelShader, VK_SHADER_STAGE_FRAGMENT_BIT);

    for (uint32_t i = 0; i < spec.inputSlotsCount; i++) {
        // Bindings are identified by slot.index, not by array position, so the slotIndex of each
        // element below must name one of these indices.
        const RenderInputSlot& slot = spec.inputSlots[i];
        bindings.push_back({slot.index, slot.stride, toVulkanInputRate(slot.classification)});
    }
    for (uint32_t i = 0; i < spec.inputElementsCount; i++) {
        const RenderInputElement& element = spec.inputElements[i];
        attributes.push_back({element.location, element.slotIndex, toVulkanFormat(element.format), element.alignedByteOffset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(bindings.size());
    vertexInput.pVertexBindingDescriptions = bindings.empty() ? nullptr : bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(attributes.size());
    vertexInput.pVertexAttributeDescriptions = attributes.empty() ? nullptr : attributes.data();

    VkPipelineInputAssemblyStateCreateInfo inputAssembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    inputAssembly.topology = toVulkanTopology(spec.primitiveTopology);
    // With restart on, the highest index value (0xFFFF for 16-bit indices) ends the current strip
    // and begins a new one. It is enabled only for the two strip topologies, so in list topologies
    // that value stays an ordinary index.
    inputAssembly.primitiveRestartEnable = spec.primitiveTopology == RenderPrimitiveTopology::LINE_STRIP ||
                                           spec.primitiveTopology == RenderPrimitiveTopology::TRIANGLE_STRIP;

    VkPipelineViewportStateCreateInfo viewportState{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // One viewport and scissor whatever the targets: every target is drawn
    // through the same one, as on Direct3D 12, and the callers set one. A
    // count per target left the viewports past the first unset at a draw.
    viewportState.viewportCount = 1;
    viewportState.scissorCount = 1;

    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // The flag is inverted because enabling depth clamp in Vulkan turns off clipping against the
    // near and far planes. Clipping on therefore means clamp off.
    raster.depthClampEnable = !spec.depthClipEnabled;
    raster.rasterizerDiscardEnable = VK_FALSE;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = toVulkanCullMode(spec.cullMode);
    raster.frontFace = toVulkanFrontFace(spec.frontFace);
    raster.lineWidth = 1.0f;
    // Recorded on the pipeline because the bias values are not part of it in this mode.
    dynamicDepthBias = spec.dynamicDepthBiasEnabled;
    if (spec.dynamicDepthBiasEnabled) {
        // Only the factors are dynamic here, not the enable, so it is baked in as true. The
        // factors are left at zero and ignored; they must be set on the command buffer before a
        // draw.
        raster.depthBiasEnable = VK_TRUE;
    } else {
        // A NaN compares unequal to zero, so it counts as a bias.
        raster.depthBiasEnable = spec.depthBias != 0 || !(spec.depthBiasClamp == 0.0f) || !(spec.slopeScaledDepthBias == 0.0f);
        raster.depthBiasConstantFactor = float(spec.depthBias);
        raster.depthBiasClamp = spec.depthBiasClamp;
        raster.depthBiasSlopeFactor = spec.slopeScaledDepthBias;
    }

    // The cast works because each Vulkan sample count flag has the value of its count: 4 samples
    // is VK_SAMPLE_COUNT_4_BIT, which is 4. The count must therefore be a power of two, and 0 is
    // not valid.
    const VkSampleCountFlagBits sampleCount = static_cast<VkSampleCountFlagBits>(spec.multisampling.sampleCount);
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = sampleCount;
    multisample.alphaToCoverageEnable = spec.alphaToCoverageEnabled;
    // Declared outside the if because multisample.pNext may point to it until the pipeline is
    // created.
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocationsState{VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT};
    if (spec.multisampling.sampleLocationsEnabled) {
        // The device reports the range of coordinates it accepts, and both ends are passed on with
        // each x and y.
        const float lo = device->sampleLocationProperties.sampleLocationCoordinateRange[0];
        const float hi = device->sampleLocationProperties.sampleLocationCoordinateRange[1];
        // Reads no more than 16 locations from the spec, whatever the sample count.
        const uint32_t count = std::min<uint32_t>(spec.multisampling.sampleCount, 16);
        for (uint32_t i = 0; i < count; i++) {
            sampleLocations.push_back({toVulkanSampleLocation(spec.multisampling.sampleLocations[i].x, lo, hi),
                                       toVulkanSampleLocation(spec.multisampling.sampleLocations[i].y, lo, hi)});
        }
        sampleLocationsState.sampleLocationsEnable = VK_TRUE;
        sampleLocationsState.sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
        sampleLocationsState.sampleLocationsInfo.sampleLocationsPerPixel = sampleCount;
        // A 1 by 1 grid applies the same pattern to every pixel. Vulkan wants the location count
        // to equal samples per pixel times the grid area, so 4 samples need 4 * 1 * 1 = 4
        // locations.
        sampleLocationsState.sampleLocationsInfo.sampleLocationGridSize = {1, 1};
        sampleLocationsState.sampleLocationsInfo.sampleLocationsCount = count;
        sampleLocationsState.sampleLocationsInfo.pSampleLocations = sampleLocations.data();
        multisample.pNext = &sampleLocationsState;
    }

    // Only the operations and the compare function differ between front and back; both faces share
    // the spec's single pair of masks and reference value.
    auto stencilState = [&](const RenderStencilOps& ops) {
        VkStencilOpState state{};
        state.failOp = toVulkanStencilOp(ops.failOp);
        state.passOp = toVulkanStencilOp(ops.passOp);
        state.depthFailOp = toVulkanStencilOp(ops.depthFailOp);
        state.compareOp = toVulkanCompareOp(ops.stencilFunction);
        state.compareMask = spec.stencilReadMask;
        state.writeMask = spec.stencilWriteMask;
        state.reference = spec.stencilReference;
        return state;
    };
    VkPipelineDepthStencilStateCreateInfo depthStencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    depthStencil.depthTestEnable = spec.depthEnabled;
    depthStencil.depthWriteEnable = spec.depthWriteEnabled;
    depthStencil.depthCompareOp = toVulkanCompareOp(spec.depthFunction);
    // With the bounds test off, the two limits below have no effect.
    depthStencil.depthBoundsTestEnable = VK_FALSE;
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = spec.stencilEnabled;
    depthStencil.front = stencilState(spec.stencilFrontFace);
    depthStencil.back = stencilState(spec.stencilBackFace);

    // Capped at 8, the size of colorFormats below. The same count drives the blend states and the
    // render pass colours, and Vulkan requires those two to agree.
    const uint32_t targetCount = std::min<uint32_t>(spec.renderTargetCount, 8);
    for (uint32_t i = 0; i < targetCount; i++) {
        const RenderBlendSpec& blend = spec.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state{};
        state.blendEnable = blend.blendEnabled;
        state.srcColorBlendFactor = toVulkanBlendFactor(blend.srcBlend);
        state.dstColorBlendFactor = toVulkanBlendFactor(blend.dstBlend);
        state.colorBlendOp = toVulkanBlendOp(blend.blendOp);
        state.srcAlphaBlendFactor = toVulkanBlendFactor(blend.srcBlendAlpha);
        state.dstAlphaBlendFactor = toVulkanBlendFactor(blend.dstBlendAlpha);
        state.alphaBlendOp = toVulkanBlendOp(blend.blendOpAlpha);
        state.colorWriteMask = blend.renderTargetWriteMask;
        blendAttachments.push_back(state);
    }
    VkPipelineColorBlendStateCreateInfo colorBlend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    colorBlend.logicOpEnable = spec.logicOpEnabled;
    colorBlend.logicOp = toVulkanLogicOp(spec.logicOp);
    colorBlend.attachmentCount = static_cast<uint32_t>(blendAttachments.size());
    colorBlend.pAttachments = blendAttachments.empty() ? nullptr : blendAttachments.data();

    // Dynamic viewport and scissor let one pipeline serve targets of any size. Their values must
    // be set on the command buffer before drawing, while the count of one stays fixed in the
    // pipeline.
    dynamicStates.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    dynamicStates.push_back(VK_DYNAMIC_STATE_SCISSOR);
    if (spec.dynamicDepthBiasEnabled) dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    VkPipelineDynamicStateCreateInfo dynamicState{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamicState.dynamicStateCount = static_cast<uint32_t>(dynamicStates.size());
    dynamicState.pDynamicStates = dynamicStates.data();

    // Left uninitialised; only the first targetCount entries are written, and only those are read.
    VkFormat colorFormats[8];
    for (uint32_t i = 0; i < targetCount; i++) colorFormats[i] = toVulkanFormat(spec.renderTargetFormat[i]);
    // The pass is a member, so the destructor frees it even when pipeline creation fails
    // afterwards. If the pass itself fails, the constructor stops here without creating a
    // pipeline.
    renderPass = createVulkanRenderPass(device, colorFormats, targetCount, toVulkanFormat(spec.depthTargetFormat), sampleCount);
    if (renderPass == VK_NULL_HANDLE) return;

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = static_cast<uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &colorBlend;
    info.pDynamicState = &dynamicState;
    info.layout = layout->vk;
    info.renderPass = renderPass;
    info.subpass = 0;
    const VkResult res = vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    keepCreated("vkCreateGraphicsPipelines", res, vk);
}

VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    // The handles are tested separately, because a failed pipeline creation can leave a render
    // pass with no pipeline.
    if (vk != VK_NULL_HANDLE) vkDestroyPipeline(device->vk, vk, nullptr);
    if (renderPass != VK_NULL_HANDLE) vkDestroyRenderPass(device->vk, renderPass, nullptr);
}

// Flattens all library symbols into one stage list, then builds shader groups that refer to stages
// by index. Raygen and miss groups come first in symbol order, hit groups after them. A library
// with a raygen, a miss and a closest hit symbol plus one hit group gives stages 0 to 2 and groups
// 0 (raygen), 1 (miss) and 2 (hit group). Names are registered before the validity checks, so they
// can be looked up even if creation fails.
VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineSpec& spec)
    : VulkanPipeline(device, RenderPipelineType::RAYTRACING) {
    const auto* layout = static_cast<const VulkanPipelineLayout*>(spec.pipelineLayout);

    // Sizing pass: reserve once so pointers into these arrays stay valid.
    size_t constantCount = 0, symbolsWithConstants = 0, symbolCount = 0;
    for (uint32_t i = 0; i < spec.librariesCount; i++) {
        const RenderRaytracingPipelineLibrary& library = spec.libraries[i];
        for (uint32_t j = 0; j < library.symbolsCount; j++) {
            symbolCount++;
            constantCount += library.symbols[j].specConstantsCount;
            if (library.symbols[j].specConstantsCount > 0) symbolsWithConstants++;
        }
    }
    std::vector<VkSpecializationMapEntry> mapEntries;
    std::vector<uint32_t> constantData;
    std::vector<VkSpecializationInfo> specializationInfos;
    // These totals must match what the second loop pushes. If one fell short, a vector would
    // reallocate and leave pointers already stored in earlier stage infos dangling.
    mapEntries.reserve(constantCount);
    constantData.reserve(constantCount);
    specializationInfos.reserve(symbolsWithConstants);
    std::vector<VkPipelineShaderStageCreateInfo> stageInfos;
    stageInfos.reserve(symbolCount);
    // Matters for the strings too: a short std::string can keep its characters inside the object,
    // so moving it would invalidate the c_str() pointers held in stageInfos.
    stageEntryPoints.reserve(symbolCount);
    std::unordered_map<std::string, uint32_t> stageByName;

    for (uint32_t i = 0; i < spec.librariesCount; i++) {
        const RenderRaytracingPipelineLibrary& library = spec.libraries[i];
        const auto* shader = static_cast<const VulkanShader*>(library.shader);
        for (uint32_t j = 0; j < library.symbolsCount; j++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[j];
            const std::string importName = symbol.importName != nullptr ? symbol.importName : "";
            // The export name is how the rest of the spec refers to the symbol; the import name is
            // used when there is none. If two symbols share a name, both stages are kept but the
            // later one wins the lookup.
            const std::string name = symbol.exportName != nullptr ? symbol.exportName : importName;
            // The size before the push is the index this stage will get, so the group below can
            // use it already.
            const uint32_t stageIndex = static_cast<uint32_t>(stageInfos.size());
            // Raygen and miss shaders each form a group of their own. Closest hit, any hit and
            // intersection shaders are joined into groups through spec.hitGroups further down.
            if (symbol.type == RenderRaytracingPipelineLibrarySymbolType::RAYGEN ||
                symbol.type == RenderRaytracingPipelineLibrarySymbolType::MISS) {
                VkRayTracingShaderGroupCreateInfoKHR group{VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
                group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
                group.generalShader = stageIndex;
                group.closestHitShader = VK_SHADER_UNUSED_KHR;
                group.anyHitShader = VK_SHADER_UNUSED_KHR;
                group.intersectionShader = VK_SHADER_UNUSED_KHR;
                // Maps the name to a group index, not a stage index; the two drift apart as soon
                // as a hit shader is listed, since it adds a stage but no group here.
                nameProgramMap[name] = static_cast<uint32_t>(groups.size());
                groups.push_back(group);
            }
            VkShaderStageFlagBits stage;
            switch (symbol.type) {
            case RenderRaytracingPipelineLibrarySymbolType::RAYGEN: stage = VK_SHADER_STAGE_RAYGEN_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::MISS: stage = VK_SHADER_STAGE_MISS_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::CLOSEST_HIT: stage = VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::ANY_HIT: stage = VK_SHADER_STAGE_ANY_HIT_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::INTERSECTION: stage = VK_SHADER_STAGE_INTERSECTION_BIT_KHR; break;
            case RenderRaytracingPipelineLibrarySymbolType::CALLABLE: stage = VK_SHADER_STAGE_CALLABLE_BIT_KHR; break;
            default: stage = static_cast<VkShaderStageFlagBits>(0); break;
            }
            // The entry point is the import name, the one the shader module itself knows, even
            // when the symbol is exported under another name.
            stageEntryPoints.push_back(importName);
            VkPipelineShaderStageCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
            info.stage = stage;
            // A null module is let through for now and rejected by the check before pipeline
            // creation.
            info.module = shader != nullptr ? shader->vk : VK_NULL_HANDLE;
            info.pName = stageEntryPoints.back().c_str();
            if (symbol.specConstantsCount > 0) {
                // Both arrays grow in step, so one start index serves both. Offsets restart at 0
                // for each symbol because pData points at that symbol's own first value. If an
                // earlier symbol had 2 constants and this one has 3, first is 2, the offsets are
                // 0, 4 and 8, and dataSize is 12.
                const size_t first = mapEntries.size();
                for (uint32_t k = 0; k < symbol.specConstantsCount; k++) {
                    mapEntries.push_back({symbol.specConstants[k].index, k * 4, 4});
                    constantData.push_back(symbol.specConstants[k].value);
                }
                VkSpecializationInfo specInfo{};
                specInfo.mapEntryCount = symbol.specConstantsCount;
                specInfo.pMapEntries = mapEntries.data() + first;
                specInfo.dataSize = size_t(symbol.specConstantsCount) * 4;
                specInfo.pData = constantData.data() + first;
                specializationInfos.push_back(specInfo);
                // The address stays good because specializationInfos was reserved for every symbol
                // that has constants.
                info.pSpecializationInfo = &specializationInfos.back();
            }
            stages.push_back(stage);
            stageInfos.push_back(info);
            stageByName[name] = stageIndex;
        }
    }
    // Turns a shader name into its stage index. A null name and a name that no symbol carries both
    // give VK_SHADER_UNUSED_KHR, which leaves that slot of the group empty.
    auto stageOf = [&](const char* name) {
        if (name == nullptr) return VK_SHADER_UNUSED_KHR;
        auto it = stageByName.find(name);
        return it != stageByName.end() ? it->second : VK_SHADER_UNUSED_KHR;
    };
    for (uint32_t i = 0; i < spec.hitGroupsCount; i++) {
        const RenderRaytracingPipelineHitGroup& hitGroup = spec.hitGroups[i];
        VkRayTracingShaderGroupCreateInfoKHR group{VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR};
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
        group.generalShader = VK_SHADER_UNUSED_KHR;
        group.closestHitShader = stageOf(hitGroup.closestHitName);
        group.anyHitShader = stageOf(hitGroup.anyHitName);
        group.intersectionShader = stageOf(hitGroup.intersectionName);
        // The index is read before the push. A hit group without a name still takes up an index
        // but cannot be found by name.
        if (hitGroup.hitGroupName != nullptr) nameProgramMap[hitGroup.hitGroupName] = static_cast<uint32_t>(groups.size());
        groups.push_back(group);
    }
    descriptorSetCount = layout != nullptr ? static_cast<uint32_t>(layout->descriptorSetLayouts.size()) : 0;

    // The function pointer is null when volk found no such entry point, so it is tested before the
    // call as well as the device capability.
    if (!device->isValid() || !device->capabilities.raytracing || vkCreateRayTracingPipelinesKHR == nullptr) {
        reportVulkanError("vkCreateRayTracingPipelinesKHR", VK_ERROR_FEATURE_NOT_PRESENT);
        return;
    }
    // One stage without a module rejects the whole pipeline, since the groups refer to stages by
    // index and a stage could not simply be left out.
    for (const auto& info : stageInfos) {
        if (info.module == VK_NULL_HANDLE) {
            reportVulkanError("vkCreateRayTracingPipelinesKHR", VK_ERROR_INITIALIZATION_FAILED);
            return;
        }
    }
    if (layout == nullptr || layout->vk == VK_NULL_HANDLE) {
        reportVulkanError("vkCreateRayTracingPipelinesKHR", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkRayTracingPipelineCreateInfoKHR info{VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR};
    info.stageCount = static_cast<uint32_t>(stageInfos.size());
    info.pStages = stageInfos.data();
    info.groupCount = static_cast<uint32_t>(groups.size());
    info.pGroups = groups.data();
    // Must not exceed the recursion limit the device reports; it is passed on without clamping.
    info.maxPipelineRayRecursionDepth = spec.maxRecursionDepth;
    info.layout = layout->vk;
    // The first null handle means no deferred operation, so the build finishes within this call
    // and the local arrays can go afterwards. The second means no pipeline cache.
    const VkResult res = vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    if (!keepCreated("vkCreateRayTracingPipelinesKHR", res, vk)) return;
    // Set only on success, unlike groups and nameProgramMap, which are already filled by now.
    groupCount = static_cast<uint32_t>(groups.size());
}

VulkanRaytracingPipeline::~VulkanRaytracingPipeline() {
    if (vk != VK_NULL_HANDLE) vkDestroyPipeline(device->vk, vk, nullptr);
    nameProgramMap.clear();
}

// Returns the group's position in the order the constructor pushed it. An unknown name gives 0,
// which is also the index of the first group, so the result alone does not tell the two apart.
RenderPipelineProgram VulkanRaytracingPipeline::programByName(const std::string& name) const {
    auto it = nameProgramMap.find(name);
    return RenderPipelineProgram{it != nameProgramMap.end() ? it->second : 0};
}

} // namespace rhi
