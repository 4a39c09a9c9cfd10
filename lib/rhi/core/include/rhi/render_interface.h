/*
 * Declares the pure virtual objects through which calling code drives a GPU without depending on
 * whether Vulkan or Direct3D 12 runs underneath. An interface opens a device; the device makes
 * resources, pipelines, descriptor sets and queues; a queue makes command lists and swap chains.
 * Work is recorded into a command list, handed over by submitCommandLists and shown by
 * presentImage, with semaphores ordering the GPU steps and a fence letting the CPU wait for them.
 * Device loss takes a separate path, through reportDeviceLost to one process-wide handler.
 */
#pragma once
// The abstract GPU objects. Everything above the back ends reaches the GPU
// through these virtual operations; the declaration order of each structure
// is fixed because other subsystems (and both back ends) rely on it.
//
// Ownership: every create* hands back sole ownership. Children keep plain
// pointers to their creator, so destroy children first (views before their
// resource, pooled resources before the pool, everything before the device,
// the device before the interface). Swap-chain textures belong to the chain.
//
// Errors: a failed native call prints "<call> failed with error code 0x%X."
// once and leaves the object without its native handle. Only the factories
// and createDevice return null.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rhi/render_types.h"

namespace rhi {

// Declared ahead because the structures name each other before they are defined: RenderSwapChain
// takes RenderCommandSemaphore pointers, and RenderCommandList takes RenderQueryPool pointers.
struct RenderInterface;
struct RenderDevice;
struct RenderCommandQueue;
struct RenderCommandList;
struct RenderSwapChain;
struct RenderCommandFence;
struct RenderCommandSemaphore;
struct RenderBufferFormattedView;
struct RenderPool;
struct RenderPipeline;
struct RenderFramebuffer;
struct RenderQueryPool;
struct RenderAccelerationStructure;

// Has no operations: callers hold it and pass it to writeBuffer. The virtual destructor matters,
// since a unique_ptr to this base destroys the back end's derived object through it.
struct RenderBufferFormattedView {
    virtual ~RenderBufferFormattedView() = default;
};

struct RenderBuffer {
    virtual ~RenderBuffer() = default;
    // Pair each call with unmapMemory on the same subresource, and do not use the pointer after
    // that.
    virtual void* mapMemory(uint32_t subresource = 0, const void* readRange = nullptr) = 0;
    virtual void unmapMemory(uint32_t subresource = 0, const void* writtenRange = nullptr) = 0;
    // A formatted descriptor range takes a buffer only together with a view made here from that
    // very buffer; the write check refuses a view of another one.
    virtual std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat format) = 0;
    virtual void setDebugName(const std::string& name) = 0;
    virtual uint64_t deviceAddress() const = 0;

    // Passes the offset on unchecked: a caller of at(256) must know that the buffer reaches past
    // that offset.
    RenderBufferReference at(uint64_t offset) const { return RenderBufferReference(this, offset); }
};

struct RenderTextureView {
    virtual ~RenderTextureView() = default;
};

struct RenderTexture {
    virtual ~RenderTexture() = default;
    virtual std::unique_ptr<RenderTextureView> createView(const RenderTextureViewSpec& spec) = 0;
    virtual void setDebugName(const std::string& name) = 0;
};

struct RenderAccelerationStructure {
    virtual ~RenderAccelerationStructure() = default;
};

struct RenderShader {
    virtual ~RenderShader() = default;
    virtual void setDebugName(const std::string& name) = 0;
};

struct RenderSampler {
    virtual ~RenderSampler() = default;
};

struct RenderPipeline {
    virtual ~RenderPipeline() = default;
    virtual void setDebugName(const std::string& name) = 0;
    virtual RenderPipelineProgram programByName(const std::string& name) const = 0;
};

struct RenderPipelineLayout {
    virtual ~RenderPipelineLayout() = default;
};

// Descriptor indices count across all ranges of the set, in range order.
struct RenderDescriptorSet {
    virtual ~RenderDescriptorSet() = default;
    // With ranges of 3 and 5 descriptors, index 3 is the first of the second range and 7 the last
    // of the set; 8 is refused. A formatted range needs the formatted view and a structured range
    // the structured one. A null buffer is accepted and written as none.
    virtual void writeBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize = 0,
                             const RenderBufferStructuredView* bufferStructuredView = nullptr,
                             const RenderBufferFormattedView* bufferFormattedView = nullptr) = 0;
    // The layout given is the one the texture is in when shaders read it, so a barrier must have
    // brought it there. A read-write range takes the general layout alone, and textureView, when
    // given, must view this same texture.
    virtual void writeTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                              const RenderTextureView* textureView = nullptr) = 0;
    // Unlike a buffer or texture, a null sampler is refused, and so is a write into a range whose
    // samplers are fixed by the layout.
    virtual void writeSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
    virtual void writeAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure* accelerationStructure) = 0;
};

struct RenderSwapChain {
    virtual ~RenderSwapChain() = default;
    // Last step of a frame: acquireNextTexture gives the index, the submission draws into that
    // texture and signals a semaphore, and this call waits on that semaphore. Without it the image
    // could be shown before drawing has finished.
    virtual bool presentImage(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) = 0;
    virtual void waitForPresent() = 0;
    // Replaces the chain's textures, so destroy the views and framebuffers made on the old ones
    // first, and afterwards ask textureAt and textureCount again.
    virtual bool recreate() = 0;
    virtual bool sizeChanged() const = 0;
    virtual void setVsync(bool vsyncEnabled) = 0;
    virtual bool vsyncEnabled() const = 0;
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
    virtual RenderTexture* textureAt(uint32_t textureIndex) = 0;
    virtual uint32_t textureCount() const = 0;
    // Writes the index through textureIndex. Indices need not come in turn, so use the one
    // returned and do not count frames instead. The submission that draws into the texture must
    // wait on signalSemaphore, because the texture may still be on its way to the screen when this
    // returns.
    virtual bool acquireNextTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
    virtual RenderWindow nativeWindow() const = 0;
    virtual bool isMinimized() const = 0;
    virtual uint32_t refreshRate() const = 0;
};

struct RenderFramebuffer {
    virtual ~RenderFramebuffer() = default;
    // The smallest width among the attachments; height is taken likewise. A 1280x720 colour target
    // with a 1024x1024 depth target gives 1024x720, so viewports sized from one attachment may
    // reach past the framebuffer.
    virtual uint32_t width() const = 0;
    virtual uint32_t height() const = 0;
};

struct RenderCommandList {
    virtual ~RenderCommandList() = default;
    // Commands are recorded between this and endRecording and run only after submission, so the
    // objects they name must live until the submission's fence has been waited for.
    virtual void beginRecording() = 0;
    virtual void endRecording() = 0;
    // Takes buffer and texture barriers in one call, so transitions needed at the same point can
    // go in together.
    virtual void insertBarriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                                const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) = 0;
    // Counts are thread groups, not threads: with 8x8 groups a 1920x1080 image needs 240x135, and
    // a width of 1921 needs 241, rounded up.
    virtual void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) = 0;
    virtual void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                           const RenderShaderBindingGroups& shaderBindingGroups) = 0;
    virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                               uint32_t startInstanceLocation) = 0;
    // baseVertexLocation is added to each index after it is read, so index 5 with a base of 100
    // fetches vertex 105; it is signed, so it can also shift downwards.
    virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                                      int32_t baseVertexLocation, uint32_t startInstanceLocation) = 0;
    // Binding a pipeline that was made without a native handle drops the work of its kind until a
    // good pipeline of that kind is bound.
    virtual void bindPipeline(const RenderPipeline* pipeline) = 0;
    // Compute, graphics and ray tracing each have their own layout, constants and sets. Bind the
    // layout first, since rangeIndex and setIndex are read against it.
    virtual void bindComputeLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void pushComputeConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0, uint32_t size = 0) = 0;
    virtual void bindComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void bindGraphicsLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void pushGraphicsConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0, uint32_t size = 0) = 0;
    virtual void bindGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    // Points a shader at a buffer position directly, with no descriptor set to write; graphics is
    // the only kind with this call.
    virtual void bindGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) = 0;
    virtual void bindRaytracingLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void pushRaytracingConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0, uint32_t size = 0) = 0;
    virtual void bindRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void bindIndexBuffer(const RenderIndexBufferView* view) = 0;
    // Views fill consecutive slots: a startSlot of 2 with 3 views covers slots 2, 3 and 4.
    virtual void bindVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                                   const RenderInputSlot* inputSlots) = 0;
    virtual void setViewports(const RenderViewport* viewports, uint32_t count) = 0;
    virtual void setScissors(const RenderRect* scissorRects, uint32_t count) = 0;
    virtual void bindFramebuffer(const RenderFramebuffer* framebuffer) = 0;
    virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
    // attachmentIndex counts within the bound framebuffer, so bindFramebuffer has to come first.
    virtual void clearColorAttachment(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects = nullptr,
                                      uint32_t clearRectsCount = 0) = 0;
    // Depth and stencil are chosen separately; of the depth formats named in format.h, only
    // D32_FLOAT_S8_UINT has a stencil part to clear.
    virtual void clearDepthAttachment(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                      const RenderRect* clearRects = nullptr, uint32_t clearRectsCount = 0) = 0;
    // The destination comes first, as in memcpy and in the other copies and resolves here. A size
    // of zero is refused with a line on stderr.
    virtual void copyBufferRange(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) = 0;
    // For block-compressed formats, positions and box edges must fall on 4x4 block boundaries, so
    // a dstX of 8 works and 6 does not.
    virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                                   uint32_t dstX = 0, uint32_t dstY = 0, uint32_t dstZ = 0, const RenderBox* srcBox = nullptr) = 0;
    virtual void copyWholeBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
    virtual void copyWholeTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveWholeTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    // Turns a multisampled source into single samples. With AVERAGE, four samples of 0, 0, 1 and 1
    // become 0.5, which is meaningless for data such as object numbers.
    virtual void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY, const RenderTexture* srcTexture,
                                      const RenderRect* srcRect = nullptr, RenderResolveMode resolveMode = RenderResolveMode::AVERAGE) = 0;
    virtual void buildBottomLevelStructure(const RenderAccelerationStructure* dstStructure, RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) = 0;
    // Instances refer to bottom-level structures, so those must be built, with a barrier after
    // them, before this runs.
    virtual void buildTopLevelStructure(const RenderAccelerationStructure* dstStructure, RenderBufferReference scratchBuffer,
                                        RenderBufferReference instancesBuffer, const RenderTopLevelASBuildInfo& buildInfo) = 0;
    // Leaves the contents undefined, so use it only when the old texels are no longer needed.
    virtual void discardTexture(const RenderTexture* texture) = 0;
    // Vulkan requires a query to be reset before it is written again, so record this ahead of
    // writeTimestamp for the same indices.
    virtual void resetQueries(RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) = 0;
    virtual void writeTimestamp(RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
};

// Tells the CPU that a submission has finished; a semaphore orders GPU work instead and has no CPU
// wait here.
struct RenderCommandFence {
    virtual ~RenderCommandFence() = default;
};

struct RenderCommandSemaphore {
    virtual ~RenderCommandSemaphore() = default;
};

struct RenderCommandQueue {
    virtual ~RenderCommandQueue() = default;
    virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
    virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainSpec& spec) = 0;
    // The lists must have finished recording. They start after the wait semaphores are signalled;
    // the signal semaphores and the fence follow once the lists are done.
    virtual void submitCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                                    RenderCommandSemaphore* const* waitSemaphores = nullptr, uint32_t waitSemaphoreCount = 0,
                                    RenderCommandSemaphore* const* signalSemaphores = nullptr, uint32_t signalSemaphoreCount = 0,
                                    RenderCommandFence* signalFence = nullptr) = 0;
    // Wait only on a fence that was given to submitCommandLists, as no other call here signals
    // one.
    virtual void waitForFence(RenderCommandFence* fence) = 0;
};

struct RenderPool {
    virtual ~RenderPool() = default;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec& spec) = 0;
};

struct RenderQueryPool {
    virtual ~RenderQueryPool() = default;
    // Call this once the submission that wrote the timestamps has finished, and before reading
    // resultData, which holds resultCount values.
    virtual void readResults() = 0;
    virtual const uint64_t* resultData() const = 0;
    virtual uint32_t resultCount() const = 0;
};

struct RenderDevice {
    virtual ~RenderDevice() = default;
    virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetSpec& spec) = 0;
    virtual std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                                       RenderShaderFormat format) = 0;
    virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerSpec& spec) = 0;
    virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineSpec& spec) = 0;
    virtual std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineSpec& spec) = 0;
    virtual std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineSpec& spec,
                                                                     const RenderPipeline* previousPipeline = nullptr) = 0;
    virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec& spec) = 0;
    virtual std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(const RenderAccelerationStructureSpec& spec) = 0;
    virtual std::unique_ptr<RenderPool> createPool(const RenderPoolSpec& spec) = 0;
    virtual std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutSpec& spec) = 0;
    virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
    virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
    virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferSpec& spec) = 0;
    virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
    // Run this before buildBottomLevelStructure, which takes the info it fills. Fast build and
    // fast trace exclude each other in both graphics APIs, so a caller wanting fast trace must
    // pass false and then true, not just change the last argument.
    virtual void fillBottomLevelBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                          uint32_t meshCount, bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    virtual void fillTopLevelBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                       uint32_t instanceCount, bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    // The table is worked out against the given pipeline, so fill it again when that pipeline is
    // replaced.
    virtual void fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingPrograms& programs,
                                            const RenderPipeline* pipeline) = 0;
    virtual const RenderDeviceCapabilities& deviceCapabilities() const = 0;
    virtual const RenderDeviceDescription& deviceDescription() const = 0;
    // A mask with one bit per count, not a number: several bits may be set, so test for the wanted
    // count's bit.
    virtual RenderSampleCounts supportedSampleCounts(RenderFormat format) const = 0;
    virtual uint64_t unusedQueryA() const = 0;
    virtual uint64_t unusedQueryB() const = 0;
};

struct RenderInterface {
    virtual ~RenderInterface() = default;
    virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName = std::string()) = 0;
    virtual const std::vector<std::string>& listDeviceNames() const = 0;
    virtual const RenderInterfaceCapabilities& interfaceCapabilities() const = 0;
};

// Set by the application shell before any interface is opened; does not
// return. Arguments: API name, error code, extra code.
using DeviceLostHandler = void (*)(const char* apiName, uint32_t errorCode, uint32_t extraCode);
// Code that detects a loss should go through reportDeviceLost; calling this pointer directly would
// bypass the once-per-back-end limit.
extern DeviceLostHandler deviceLostHandler;

// Losses are tracked per back end, so one reported for VULKAN does not silence the first one for
// D3D12.
enum class RenderBackend : uint32_t { VULKAN = 0, D3D12 = 1 };

// Calls deviceLostHandler at most once per back end per process. Returns true
// when it called the handler (a handler that returns lets the caller go on).
bool reportDeviceLost(RenderBackend backend, const char* apiName, uint32_t errorCode, uint32_t extraCode);

// Tests only: forget that the handler ran.
void resetDeviceLostFlags();

} // namespace rhi
