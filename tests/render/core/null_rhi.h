/*
 * Implements the command list, the queue and the device with overrides that do no work, so that a
 * derived type replaces just the calls its test watches. Void calls return at once, factories
 * return null pointers, and the capability and description getters return references to shared
 * constant defaults. No call reads its arguments or changes any state, so calls may come in any
 * order. Code that dereferences what a factory returned needs a derived device or queue that
 * overrides that factory.
 */
#pragma once
// Do-nothing versions of the hardware interface's command objects, for tests
// that override only the few calls they watch.
#include <cstdint>
#include <memory>

#include "rhi/render_interface.h"

namespace null_rhi {
using namespace rhi;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Drops everything recorded into it. Pointers and counts are not looked at, so a null array with a
// non-zero count goes unnoticed here; a derived list that reads them brings in its own
// preconditions. The parameters keep their names although unused, which is why the warning is
// switched off around these types.
struct NullCommandList : RenderCommandList {
  // Recording state is not tracked, so calls outside a begin and end pair are accepted too.
  void beginRecording() override {}
  void endRecording() override {}
  // The two arrays have separate counts, and an override that reads them must bound each loop by
  // its own count.
  void insertBarriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                      uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                      uint32_t textureBarriersCount) override {}
  void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override {}
  void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                 const RenderShaderBindingGroups& shaderBindingGroups) override {}
  void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                     uint32_t startInstanceLocation) override {}
  void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                            int32_t baseVertexLocation, uint32_t startInstanceLocation) override {}
  void bindPipeline(const RenderPipeline* pipeline) override {}
  void bindComputeLayout(const RenderPipelineLayout* pipelineLayout) override {}
  // C++ takes default arguments from the static type of the call, not from the override that runs.
  // A call through this type uses the defaults written here and a call through the base uses the
  // base's, so the two have to agree. An override that leaves them out, as the recording list
  // does, must be given every argument when called through its own type.
  void pushComputeConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0, uint32_t size = 0) override {}
  void bindComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override {}
  void bindGraphicsLayout(const RenderPipelineLayout* pipelineLayout) override {}
  void pushGraphicsConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0, uint32_t size = 0) override {}
  void bindGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override {}
  void bindGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override {}
  void bindRaytracingLayout(const RenderPipelineLayout* pipelineLayout) override {}
  void pushRaytracingConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0, uint32_t size = 0) override {
  }
  void bindRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override {}
  void bindIndexBuffer(const RenderIndexBufferView* view) override {}
  void bindVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                         const RenderInputSlot* inputSlots) override {}
  void setViewports(const RenderViewport* viewports, uint32_t count) override {}
  void setScissors(const RenderRect* scissorRects, uint32_t count) override {}
  void bindFramebuffer(const RenderFramebuffer* framebuffer) override {}
  void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override {}
  // With both rectangle arguments left out the call carries null and 0, which the recording list
  // logs as a clear of the whole attachment.
  void clearColorAttachment(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects = nullptr,
                            uint32_t clearRectsCount = 0) override {}
  void clearDepthAttachment(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                            const RenderRect* clearRects = nullptr, uint32_t clearRectsCount = 0) override {}
  void copyBufferRange(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override {}
  void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                         uint32_t dstX = 0, uint32_t dstY = 0, uint32_t dstZ = 0,
                         const RenderBox* srcBox = nullptr) override {}
  void copyWholeBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override {}
  void copyWholeTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override {}
  void resolveWholeTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override {}
  void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                            const RenderTexture* srcTexture, const RenderRect* srcRect = nullptr,
                            RenderResolveMode resolveMode = RenderResolveMode::AVERAGE) override {}
  void buildBottomLevelStructure(const RenderAccelerationStructure* dstStructure, RenderBufferReference scratchBuffer,
                                 const RenderBottomLevelASBuildInfo& buildInfo) override {}
  void buildTopLevelStructure(const RenderAccelerationStructure* dstStructure, RenderBufferReference scratchBuffer,
                              RenderBufferReference instancesBuffer,
                              const RenderTopLevelASBuildInfo& buildInfo) override {}
  void discardTexture(const RenderTexture* texture) override {}
  void resetQueries(RenderQueryPool* queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override {}
  // Nothing is stored in the pool, so a test that wants timestamps to read back has to supply them
  // itself.
  void writeTimestamp(RenderQueryPool* queryPool, uint32_t queryIndex) override {}
};

// A queue that executes nothing. Its command list factory returns null, so a test that records
// anything needs a derived queue with that one method replaced.
struct NullCommandQueue : RenderCommandQueue {
  std::unique_ptr<RenderCommandList> createCommandList() override { return {}; }
  std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainSpec& spec) override { return {}; }
  // The lists are not run and neither the semaphores nor the fence are touched, so a test cannot
  // use them to see that a submit took place.
  void submitCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                          RenderCommandSemaphore* const* waitSemaphores = nullptr, uint32_t waitSemaphoreCount = 0,
                          RenderCommandSemaphore* const* signalSemaphores = nullptr, uint32_t signalSemaphoreCount = 0,
                          RenderCommandFence* signalFence = nullptr) override {}
  // Returns at once. This has to match the submit above: as that signals no fence, a wait that
  // really blocked would not end.
  void waitForFence(RenderCommandFence* fence) override {}
};

// Each factory ignores its spec and returns an empty unique_ptr. Derived devices replace the
// factories their tests need and inherit null from the rest, so a new use of a factory in the
// tested code may need a new override there.
struct NullDevice : RenderDevice {
  std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetSpec& spec) override { return {}; }
  std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                             RenderShaderFormat format) override {
    return {};
  }
  std::unique_ptr<RenderSampler> createSampler(const RenderSamplerSpec& spec) override { return {}; }
  std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineSpec& spec) override { return {}; }
  std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineSpec& spec) override { return {}; }
  std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineSpec& spec,
                                                           const RenderPipeline* previousPipeline = nullptr) override {
    return {};
  }
  std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override { return {}; }
  std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override { return {}; }
  std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec& spec) override { return {}; }
  std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
      const RenderAccelerationStructureSpec& spec) override {
    return {};
  }
  std::unique_ptr<RenderPool> createPool(const RenderPoolSpec& spec) override { return {}; }
  std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutSpec& spec) override {
    return {};
  }
  std::unique_ptr<RenderCommandFence> createCommandFence() override { return {}; }
  std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override { return {}; }
  std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferSpec& spec) override { return {}; }
  std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override { return {}; }
  // The build info is an output parameter that stays as the caller passed it. Values read from it
  // afterwards are the caller's own initial ones, so it should be initialized before the call.
  void fillBottomLevelBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                uint32_t meshCount, bool preferFastBuild = true,
                                bool preferFastTrace = false) override {}
  void fillTopLevelBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                             uint32_t instanceCount, bool preferFastBuild = true,
                             bool preferFastTrace = false) override {}
  // As with the build infos, the table info is left as it came in.
  void fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingPrograms& programs,
                                  const RenderPipeline* pipeline) override {}
  const RenderDeviceCapabilities& deviceCapabilities() const override {
    // The getter returns a reference, so the value must outlive the call; a temporary would leave
    // it dangling. The static is built on the first call and shared by all null devices. A test
    // that needs other capabilities overrides the getter and returns a member, as the recording
    // device does.
    static const RenderDeviceCapabilities value{};
    return value;
  }
  const RenderDeviceDescription& deviceDescription() const override {
    // Static for the same lifetime reason, and likewise one shared default for all devices.
    static const RenderDeviceDescription value{};
    return value;
  }
  // The answer does not depend on the format: each query gives the same value-initialized result.
  RenderSampleCounts supportedSampleCounts(RenderFormat format) const override { return {}; }
  uint64_t unusedQueryA() const override { return {}; }
  uint64_t unusedQueryB() const override { return {}; }
};

#pragma GCC diagnostic pop

}  // namespace null_rhi
