#pragma once
// The Vulkan back end of the render hardware interface. The API is used at
// version 1.2 through volk's function pointers; memory comes from
// VulkanMemoryAllocator. Objects keep plain pointers to their device.

#include <volk.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "rhi/command_checks.h"
#include "rhi/creation_checks.h"
#include "rhi/render_interface.h"
#include "rhi/vulkan_allocator.h"

namespace rhi {

struct VulkanDevice;
struct VulkanInterface;
struct VulkanCommandQueue;
struct VulkanPool;

// The Vulkan interface, or null when no loader, instance or required
// extension is available.
std::unique_ptr<RenderInterface> openVulkanRenderInterface();

// Validation: when switched on before opening an interface, the instance is
// created with the Khronos validation layer and a debug messenger that counts
// error and warning messages and prints every one as an "[RHI] " line. The
// reset zeroes both counts.
void setVulkanValidation(bool enabled);
uint32_t vulkanValidationErrorCount();
uint32_t vulkanValidationWarningCount();
void resetVulkanValidationErrorCount();

// The loader keeps every driver's logical devices in a list per instance and
// driver, which it walks under a lock of its own but grows in vkCreateDevice
// and shrinks in vkDestroyDevice without one (Debian 12's loader, and still
// 1.4's): a device made or ended on one thread while another thread's call
// walks the list reads a freed node, and the program crashes. The walkers
// are the loader's device lookup (loader_get_icd_and_device), reached from
// vkDestroyDevice itself, from its vkGetDeviceProcAddr terminator
// (loader_gpa_device_internal: every name a layer passes down, including the
// whole dispatch table each vkCreateDevice fills through the layers), and
// from the terminators of the device calls it must unwrap a surface or an
// object for: vkCreateSwapchainKHR, vkCreateSharedSwapchainsKHR,
// vkGetDeviceGroupSurfacePresentModesKHR and its EXT twin, and the debug
// names and tags of VK_EXT_debug_utils and VK_EXT_debug_marker. Every such
// call this back end makes, and the creation and destruction of the
// instances, surfaces and swap chains around them (rare, and never on a
// device's hot path), holds this one process-wide lock. Recording, submits,
// acquires and presents dispatch straight through the device's table and take
// no lock.
std::unique_lock<std::mutex> lockVulkanDeviceList();

// Translation tables (values outside the listed ranges give the invalid
// value 0x7FFFFFFF, or VK_FORMAT_UNDEFINED / VK_IMAGE_LAYOUT_UNDEFINED).
VkFormat toVulkanFormat(RenderFormat format);
VkImageLayout toVulkanImageLayout(RenderTextureLayout layout);
VkDescriptorType toVulkanDescriptorType(RenderDescriptorRangeType type);
VkShaderStageFlags toVulkanShaderStages(RenderShaderStageFlags flags);
VkFilter toVulkanFilter(RenderFilter filter);
VkSamplerMipmapMode toVulkanMipmapMode(RenderMipmapMode mode);
VkSamplerAddressMode toVulkanAddressMode(RenderTextureAddressMode mode);
VkBorderColor toVulkanBorderColor(RenderBorderColor color);
VkCompareOp toVulkanCompareOp(RenderComparisonFunction function);
VkPrimitiveTopology toVulkanTopology(RenderPrimitiveTopology topology);
VkCullModeFlags toVulkanCullMode(RenderCullMode mode);
VkFrontFace toVulkanFrontFace(RenderFrontFace face);
VkBlendFactor toVulkanBlendFactor(RenderBlend blend);
VkBlendOp toVulkanBlendOp(RenderBlendOperation operation);
VkLogicOp toVulkanLogicOp(RenderLogicOperation operation);
VkStencilOp toVulkanStencilOp(RenderStencilOp operation);
VkVertexInputRate toVulkanInputRate(RenderInputSlotClassification classification);
VkComponentSwizzle toVulkanSwizzle(RenderSwizzle swizzle);
VkIndexType toVulkanIndexType(RenderFormat format);
VkImageType toVulkanImageType(RenderTextureDimension dimension);
VkImageTiling toVulkanTiling(RenderTextureArrangement arrangement);
VkPipelineBindPoint toVulkanBindPoint(RenderPipelineType type);
VkBufferUsageFlags toVulkanBufferUsage(RenderBufferFlags flags, bool bufferDeviceAddress);
VkImageViewType toVulkanViewType(RenderTextureViewDimension dimension, uint32_t layerCount);
VkPipelineStageFlags toVulkanPipelineStages(RenderBarrierStages stages, bool geometryShader, bool raytracing);
// Sample-location coordinate c in sixteenths (-8..7) mapped onto [lo, hi].
float toVulkanSampleLocation(int8_t c, float lo, float hi);

// Choice of the physical device: a device named `preferred` wins at once;
// otherwise the best rank (discrete 4, integrated 3, virtual 2, CPU 1,
// other 0; "other" only by name). -1 when nothing is chosen.
struct VulkanDeviceCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};
int32_t chooseVulkanDevice(const std::vector<VulkanDeviceCandidate>& devices, const std::string& preferred);

struct VulkanQueueFamilyChoice {
    uint32_t direct = 0;
    uint32_t compute = 0;
    uint32_t copy = 0;
    std::vector<bool> used;
};
VulkanQueueFamilyChoice chooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);

// Layout of a shader binding table: four regions (ray generation, miss, hit
// group, callable) of `counts[i]` records each. Returns the table size
// rounded up to 256 bytes.
uint64_t layoutShaderBindingTable(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment, const uint32_t counts[4],
                                  RenderShaderBindingGroups& groups);

struct VulkanBuffer : RenderBuffer {
    VkBuffer vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    VulkanAllocation* allocation = nullptr;
    VulkanAllocationInfo allocationInfo;
    RenderBufferSpec spec;
    RenderBarrierStages barrierStages = RenderBarrierStage::NONE;

    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferSpec& spec);
    ~VulkanBuffer() override;
    void* mapMemory(uint32_t subresource, const void* readRange) override;
    void unmapMemory(uint32_t subresource, const void* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat format) override;
    void setDebugName(const std::string& name) override;
    uint64_t deviceAddress() const override;
};

struct VulkanBufferFormattedView : RenderBufferFormattedView {
    VkBufferView vk = VK_NULL_HANDLE;
    VulkanBuffer* buffer = nullptr;
    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
};

struct VulkanTexture : RenderTexture {
    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange imageSubresourceRange = {};
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    VulkanAllocation* allocation = nullptr;
    VulkanAllocationInfo allocationInfo;
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    RenderBarrierStages barrierStages = RenderBarrierStage::NONE;
    bool ownership = false;
    RenderTextureSpec spec;

    VulkanTexture() = default;
    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureSpec& spec);
    ~VulkanTexture() override;
    std::unique_ptr<RenderTextureView> createView(const RenderTextureViewSpec& spec) override;
    void setDebugName(const std::string& name) override;
    // Aspect used by barriers, copies and resolves.
    VkImageAspectFlags aspectMask() const;
};

struct VulkanTextureView : RenderTextureView {
    VkImageView vk = VK_NULL_HANDLE;
    VulkanTexture* texture = nullptr;
    RenderTextureViewSpec spec;
    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewSpec& spec);
    ~VulkanTextureView() override;
};

struct VulkanAccelerationStructure : RenderAccelerationStructure {
    VkAccelerationStructureKHR vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureSpec& spec);
    ~VulkanAccelerationStructure() override;
};

struct VulkanDescriptorSetLayout {
    VkDescriptorSetLayout vk = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> setBindings;
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;
    VulkanDevice* device = nullptr;
    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetSpec& spec);
    ~VulkanDescriptorSetLayout();
};

struct VulkanPipelineLayout : RenderPipelineLayout {
    VkPipelineLayout vk = VK_NULL_HANDLE;
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;
    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutSpec& spec);
    ~VulkanPipelineLayout() override;
};

// Pool sized for exactly one set; null on failure.
VkDescriptorPool createVulkanDescriptorPool(VulkanDevice* device, const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                            bool updateAfterBind);

struct VulkanDescriptorSet : RenderDescriptorSet {
    VkDescriptorSet vk = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    // What the pool was sized with and the variable count of a boundless
    // last range (0 without one); kept for inspection.
    std::unordered_map<VkDescriptorType, uint32_t> poolCounts;
    uint32_t variableCount = 0;
    DescriptorSetShape shape; // what each write is checked against

    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetSpec& spec);
    ~VulkanDescriptorSet() override;
    void writeBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                     const RenderBufferStructuredView* bufferStructuredView, const RenderBufferFormattedView* bufferFormattedView) override;
    void writeTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                      const RenderTextureView* textureView) override;
    void writeSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void writeAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure* accelerationStructure) override;
    // The Vulkan binding and array element of a flat descriptor index.
    void locate(uint32_t descriptorIndex, uint32_t* binding, uint32_t* arrayElement, VkDescriptorType* type) const;

private:
    void write(uint32_t descriptorIndex, const VkDescriptorBufferInfo* bufferInfo, const VkDescriptorImageInfo* imageInfo,
               const VkBufferView* texelBufferView, const void* next);
};

struct VulkanShader : RenderShader {
    VkShaderModule vk = VK_NULL_HANDLE;
    std::string entryPointName;
    VulkanDevice* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;
    VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName, RenderShaderFormat format);
    ~VulkanShader() override;
    void setDebugName(const std::string& name) override;
};

struct VulkanSampler : RenderSampler {
    VkSampler vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    VulkanSampler(VulkanDevice* device, const RenderSamplerSpec& spec);
    ~VulkanSampler() override;
};

struct VulkanPipeline : RenderPipeline {
    VulkanDevice* device = nullptr;
    RenderPipelineType type = RenderPipelineType::UNKNOWN;
    VkPipeline vk = VK_NULL_HANDLE;
    // Depth bias is the list's to set: its draws need it recorded.
    bool dynamicDepthBias = false;
    VulkanPipeline(VulkanDevice* device, RenderPipelineType type) : device(device), type(type) {}
    void setDebugName(const std::string& name) override;
    RenderPipelineProgram programByName(const std::string& name) const override;
};

struct VulkanComputePipeline : VulkanPipeline {
    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineSpec& spec);
    ~VulkanComputePipeline() override;
};

struct VulkanGraphicsPipeline : VulkanPipeline {
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineSpec& spec);
    ~VulkanGraphicsPipeline() override;
};

struct VulkanRaytracingPipeline : VulkanPipeline {
    std::unordered_map<std::string, uint32_t> nameProgramMap;
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;
    // The stage and group records as built (kept for inspection).
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    std::vector<VkShaderStageFlagBits> stages;
    std::vector<std::string> stageEntryPoints;
    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineSpec& spec);
    ~VulkanRaytracingPipeline() override;
    RenderPipelineProgram programByName(const std::string& name) const override;
};

VkRenderPass createVulkanRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorFormatsCount,
                                    VkFormat depthFormat, VkSampleCountFlagBits sampleCount);
// A colour attachment that keeps what it held and stays in the attachment
// layout: pipelines and framebuffers must agree on it to be compatible.
VkAttachmentDescription colorAttachmentDescription(VkFormat format, VkSampleCountFlagBits samples);
// One graphics subpass over the attachments; null (error printed) on failure.
VkRenderPass createSingleSubpassRenderPass(VulkanDevice* device, const std::vector<VkAttachmentDescription>& attachments,
                                           const std::vector<VkAttachmentReference>& colorReferences,
                                           const VkAttachmentReference* depthReference);

// The descriptions this back end's objects were made from, for the checks.
const CreationSpecs& vulkanCreationSpecs();

struct VulkanFramebuffer : RenderFramebuffer {
    VulkanDevice* device = nullptr;
    VkFramebuffer vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    // Its own view of each attachment's one level drawn, colour ones first.
    std::vector<VkImageView> ownViews;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool depthAttachmentReadOnly = false;
    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferSpec& spec);
    ~VulkanFramebuffer() override;
    uint32_t width() const override;
    uint32_t height() const override;
};

struct VulkanQueryPool : RenderQueryPool {
    VulkanDevice* device = nullptr;
    VkQueryPool vk = VK_NULL_HANDLE;
    std::vector<uint64_t> results;
    VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    void readResults() override;
    const uint64_t* resultData() const override;
    uint32_t resultCount() const override;
};

struct VulkanCommandList : RenderCommandList {
    VkCommandBuffer vk = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    const VulkanPipelineLayout* activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout* activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* activeRaytracingPipelineLayout = nullptr;
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;

    // What the graphics push the checks kept was handed the driver with.
    struct KeptPush {
        VkPipelineLayout layout = VK_NULL_HANDLE;
        VkShaderStageFlags stages = 0;
        uint32_t offset = 0, bytes = 0;
    } keptPush;
    // Per pipeline kind (indexed by RenderPipelineType): whether a pipeline
    // of that kind is bound, or the last one bound had no pipeline, so that
    // its kind's work would run with the one before it. Work of a kind not
    // bound is dropped.
    enum class PipelineBinding : uint8_t { NONE, REFUSED, BOUND };
    PipelineBinding pipelineBindings[4]{};
    // Per bind point (graphics, compute, ray tracing): the set indices whose
    // set has no descriptor set, until a good set is bound there or a layout
    // without that index.
    std::vector<uint32_t> refusedSets[3];
    // Tells the checks whether draws are held for the two above (no good
    // graphics pipeline, a refused graphics set), after either changes; the
    // usual draw then tests the checks' one word beside the render pass.
    void updateDrawsHeld();
    // What every command may hold, and the state draws need, shared with
    // Direct3D 12.
    CommandChecks checks;
    // Set while the framebuffer bound was refused at its bind.
    bool framebufferRefused = false;
    // The depth bias last set, recorded for pipelines that take it from the
    // list (Vulkan refuses it to the others), and the graphics pipeline bound.
    float depthBias[3]{};
    const VulkanPipeline* graphicsPipeline = nullptr;

    explicit VulkanCommandList(VulkanCommandQueue* queue);
    ~VulkanCommandList() override;
    void beginRecording() override;
    void endRecording() override;
    void insertBarriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                        const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroups& shaderBindingGroups) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    void bindPipeline(const RenderPipeline* pipeline) override;
    void bindComputeLayout(const RenderPipelineLayout* pipelineLayout) override;
    void pushComputeConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void bindComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void bindGraphicsLayout(const RenderPipelineLayout* pipelineLayout) override;
    void pushGraphicsConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void bindGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void bindGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
    void bindRaytracingLayout(const RenderPipelineLayout* pipelineLayout) override;
    void pushRaytracingConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) override;
    void bindRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void bindIndexBuffer(const RenderIndexBufferView* view) override;
    void bindVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                           const RenderInputSlot* inputSlots) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    void bindFramebuffer(const RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColorAttachment(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                              uint32_t clearRectsCount) override;
    void clearDepthAttachment(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                              const RenderRect* clearRects, uint32_t clearRectsCount) override;
    void copyBufferRange(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation, uint32_t dstX,
                           uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
    void copyWholeBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyWholeTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveWholeTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY, const RenderTexture* srcTexture,
                              const RenderRect* srcRect, RenderResolveMode resolveMode) override;
    void buildBottomLevelStructure(const RenderAccelerationStructure* dstStructure, RenderBufferReference scratchBuffer,
                                   const RenderBottomLevelASBuildInfo& buildInfo) override;
    void buildTopLevelStructure(const RenderAccelerationStructure* dstStructure, RenderBufferReference scratchBuffer,
                                RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(const RenderTexture* texture) override;
    void resetQueries(RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(RenderQueryPool* queryPool, uint32_t queryIndex) override;
    // Begins the bound framebuffer's render pass unless one is active, for
    // code that records straight into the command buffer (the inspector).
    // What that code binds is not seen here, so the list forgets what it
    // bound and records the next viewport, scissor and vertex buffers anew.
    void beginTargetRenderPass() {
        checkActiveRenderPass();
        checks.forgetRecorded();
    }

private:
    void checkActiveRenderPass() {
        if (activeRenderPass == VK_NULL_HANDLE) beginRenderPass();
    }
    void beginRenderPass();
    void endActiveRenderPass();
    void drawOpeningPass(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance);
    void drawIndexedOpeningPass(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex, uint32_t startInstance);
    void bindNewIndexBuffer(const RenderIndexBufferView* view);
    void bindNewVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount);
    void setNewViewports(const RenderViewport* viewports, uint32_t count);
    void setNewScissors(const RenderRect* rects, uint32_t count);
    // The binds above that are not the usual one, or are refused.
    void bindOtherVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount);
    void setOtherViewports(const RenderViewport* viewports, uint32_t count);
    void setOtherScissors(const RenderRect* rects, uint32_t count);
    // The scissors set, cut to the framebuffer.
    void recordCutScissors();
    bool drawReadyIndexed(uint32_t indexCount, uint32_t startIndex);
    void recordVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount);
    void pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags stageMask, uint32_t rangeIndex, const void* data,
                       uint32_t offset, uint32_t size, bool graphics);
    void bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout* layout, RenderDescriptorSet* set, uint32_t setIndex);
    void bindLayout(const VulkanPipelineLayout*& bound, const RenderPipelineLayout* layout, uint32_t point);
    // Whether work of a kind may be recorded now; a line when no pipeline of
    // that kind was bound.
    bool kindReady(RenderPipelineType kind, uint32_t point) const;
    bool drawReady();
};

struct VulkanCommandFence : RenderCommandFence {
    VkFence vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;
};

struct VulkanCommandSemaphore : RenderCommandSemaphore {
    VkSemaphore vk = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;
};

// One native queue of a family; submissions and presents on it are
// serialised by its mutex.
struct VulkanQueue {
    VkQueue vk = VK_NULL_HANDLE;
    std::unique_ptr<std::mutex> mutex;
    std::unordered_set<VulkanCommandQueue*> virtualQueues;
};

struct VulkanQueueFamily {
    std::vector<VulkanQueue> queues;
    void add(VulkanCommandQueue* virtualQueue);
    void remove(VulkanCommandQueue* virtualQueue);
};

struct VulkanCommandQueue : RenderCommandQueue {
    VulkanDevice* device = nullptr;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    VulkanQueue* queue = nullptr;

    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    ~VulkanCommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainSpec& spec) override;
    void submitCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                            RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                            RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                            RenderCommandFence* signalFence) override;
    void waitForFence(RenderCommandFence* fence) override;
};

struct VulkanSwapChain : RenderSwapChain {
    VulkanCommandQueue* commandQueue = nullptr;
    RenderWindow renderWindow = nullptr;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t textureCount_ = 0;
    bool presentIdEnabled = false;
    uint32_t maxFrameLatency = 1;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR vk = VK_NULL_HANDLE;
    VkSurfaceFormatKHR pickedSurfaceFormat = {};
    VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    VkPresentModeKHR createdPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    bool immediatePresentModeSupported = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint64_t currentPresentId = 0;
    std::vector<std::unique_ptr<VulkanTexture>> textures;

    VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainSpec& spec);
    ~VulkanSwapChain() override;
    bool presentImage(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    void waitForPresent() override;
    bool recreate() override;
    bool sizeChanged() const override;
    void setVsync(bool vsyncEnabled) override;
    bool vsyncEnabled() const override;
    uint32_t width() const override;
    uint32_t height() const override;
    RenderTexture* textureAt(uint32_t textureIndex) override;
    uint32_t textureCount() const override;
    bool acquireNextTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow nativeWindow() const override;
    bool isMinimized() const override;
    uint32_t refreshRate() const override;

private:
    void getWindowSize(uint32_t& width, uint32_t& height) const;
    void releaseImageViews();
    void releaseSwapChain();
};

struct VulkanPool : RenderPool {
    VulkanMemoryPool* vk = nullptr;
    VulkanDevice* device = nullptr;
    VulkanPool(VulkanDevice* device, const RenderPoolSpec& spec);
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec& spec) override;
};

struct VulkanInterface : RenderInterface {
    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo = {};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    VkDebugUtilsMessengerEXT debugMessenger = VK_NULL_HANDLE;
    bool surfaceExtensionsEnabled = false;

    VulkanInterface();
    ~VulkanInterface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& listDeviceNames() const override;
    const RenderInterfaceCapabilities& interfaceCapabilities() const override;
    bool isValid() const { return instance != VK_NULL_HANDLE; }
};

struct VulkanDevice : RenderDevice {
    VkDevice vk = VK_NULL_HANDLE;
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
    std::unique_ptr<VulkanMemoryAllocator> allocator;
    std::vector<VulkanQueueFamily> queueFamilies;
    uint32_t familyIndices[3] = {}; // direct, compute, copy
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    bool loadStoreOpNoneSupported = false;
    bool nullDescriptorSupported = false;
    std::unique_ptr<RenderBuffer> nullBuffer;
    std::set<std::string> enabledExtensions;
    // What the creation checks hold each request to: the limits above, and
    // the capabilities as they stand.
    CreationLimits creationLimits;
    CreationLimits checkLimits() const { return limitsWith(creationLimits, capabilities); }

    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
    ~VulkanDevice() override;
    // A device-level entry point by name, looked up under the device-list
    // lock; null when the device has none by that name.
    PFN_vkVoidFunction deviceFunction(const char* name) const;
    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetSpec& spec) override;
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerSpec& spec) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineSpec& spec) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineSpec& spec) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineSpec& spec,
                                                             const RenderPipeline* previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec& spec) override;
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(const RenderAccelerationStructureSpec& spec) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolSpec& spec) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutSpec& spec) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferSpec& spec) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void fillBottomLevelBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                  bool preferFastBuild, bool preferFastTrace) override;
    void fillTopLevelBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                               bool preferFastBuild, bool preferFastTrace) override;
    void fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingPrograms& programs,
                                    const RenderPipeline* pipeline) override;
    const RenderDeviceCapabilities& deviceCapabilities() const override;
    const RenderDeviceDescription& deviceDescription() const override;
    RenderSampleCounts supportedSampleCounts(RenderFormat format) const override;
    uint64_t unusedQueryA() const override;
    uint64_t unusedQueryB() const override;
    bool isValid() const { return vk != VK_NULL_HANDLE; }
    // A texture the check kept that this device cannot make: its format
    // lacks the uses or the size asked for. True, with a line.
    bool refuseUnmadeTexture(const RenderTextureSpec& spec) const;
};

// The image a texture is made as, its levels and layers counted.
VkImageCreateInfo textureImageInfo(const RenderTextureSpec& spec);

// Prints "<call> failed with error code 0x%X." on standard error.
void reportVulkanError(const char* call, VkResult result);

// True when the call succeeded; otherwise prints its line and returns false.
inline bool vulkanSucceeded(const char* call, VkResult result) {
    if (result == VK_SUCCESS) return true;
    reportVulkanError(call, result);
    return false;
}

// Keeps a handle the call made only when it succeeded: on failure the line is
// printed and the handle left null, which is how its owner reads invalid.
template <typename Handle>
bool keepCreated(const char* call, VkResult result, Handle& handle) {
    if (vulkanSucceeded(call, result)) return true;
    handle = Handle{};
    return false;
}

} // namespace rhi
