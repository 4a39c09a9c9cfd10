#pragma once
// Command-list recording of the Direct3D 12 back end. The list decides what
// to issue (barrier states and batching, sample positions, cached topology
// and stencil reference, descriptor tables, footprints) and issues it through
// a call interface: the Windows build implements it over
// ID3D12GraphicsCommandList, the tests with a recorder.

#include <cstdint>
#include <vector>

#include "rhi/command_checks.h"
#include "rhi/d3d12_objects.h"
#include "rhi/d3d12_pipelines.h"
#include "rhi/unfit_requests.h"

namespace rhi {

namespace d3d12 {
inline constexpr uint32_t RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER = 0x1;
inline constexpr uint32_t RESOURCE_STATE_INDEX_BUFFER = 0x2;
inline constexpr uint32_t RESOURCE_STATE_RENDER_TARGET = 0x4;
inline constexpr uint32_t RESOURCE_STATE_UNORDERED_ACCESS = 0x8;
inline constexpr uint32_t RESOURCE_STATE_DEPTH_WRITE = 0x10;
inline constexpr uint32_t RESOURCE_STATE_DEPTH_READ = 0x20;
inline constexpr uint32_t RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE = 0x40;
inline constexpr uint32_t RESOURCE_STATE_PIXEL_SHADER_RESOURCE = 0x80;
inline constexpr uint32_t RESOURCE_STATE_COPY_SOURCE = 0x800;
inline constexpr uint32_t RESOURCE_STATE_RESOLVE_DEST = 0x1000;
inline constexpr uint32_t RESOURCE_STATE_RESOLVE_SOURCE = 0x2000;
inline constexpr uint32_t RESOURCE_BARRIER_TYPE_TRANSITION = 0;
inline constexpr uint32_t RESOURCE_BARRIER_TYPE_UAV = 2;
inline constexpr uint32_t RESOURCE_BARRIER_ALL_SUBRESOURCES = 0xFFFFFFFFu;
inline constexpr uint32_t CLEAR_FLAG_DEPTH = 0x1;
inline constexpr uint32_t CLEAR_FLAG_STENCIL = 0x2;
inline constexpr uint32_t RESOLVE_MODE_MIN = 1;
inline constexpr uint32_t RESOLVE_MODE_MAX = 2;
inline constexpr uint32_t RESOLVE_MODE_AVERAGE = 3;
inline constexpr uint32_t TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX = 0;
inline constexpr uint32_t TEXTURE_COPY_TYPE_PLACED_FOOTPRINT = 1;
inline constexpr uint32_t RAYTRACING_AS_TYPE_TOP_LEVEL = 0;
inline constexpr uint32_t RAYTRACING_AS_TYPE_BOTTOM_LEVEL = 1;
} // namespace d3d12

struct D3D12BarrierRecord {
    uint32_t type; // transition or UAV
    void* resource;
    uint32_t before;
    uint32_t after;
};

struct D3D12CopyLocationRecord {
    void* resource = nullptr;
    uint32_t type = d3d12::TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    uint32_t subresource = 0;
    // Placed footprints.
    uint64_t offset = 0;
    uint32_t format = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t rowPitch = 0;
    uint32_t rowBytes = 0; // bytes of one row of texels (or blocks) that the copy reads or writes
    uint32_t rowCount = 0; // rows of texels (or blocks) per slice
    // The part of the footprint a copy touches: the whole footprint, or for
    // a destination only the rows and bytes of the copied box, so that what
    // goes through staging rows leaves the rest of the buffer as it was.
    uint32_t regionRowOffset = 0; // bytes from the start of a row
    uint32_t regionRowBytes = 0;
    uint32_t regionFirstRow = 0;
    uint32_t regionRows = 0;
    uint32_t regionFirstSlice = 0;
    uint32_t regionSlices = 0;
};
inline constexpr uint32_t kD3D12RowPitchAlignment = 256;
inline constexpr uint32_t kD3D12FootprintOffsetAlignment = 512;
// A footprint D3D12 refuses: the copy goes through staging rows it accepts.
bool footprintNeedsStaging(const D3D12CopyLocationRecord& record);
D3D12CopyLocationRecord copyLocationRecord(const RenderTextureCopyLocation& location);
// Narrows a destination footprint's region to the texels a copy writes.
void narrowFootprintRegion(D3D12CopyLocationRecord& footprint, RenderFormat format, const CopyRegion& written);

struct D3D12DispatchRaysRecord {
    uint64_t rayGenStart, rayGenSize;
    uint64_t missStart, missSize, missStride;
    uint64_t hitStart, hitSize, hitStride;
    uint64_t callableStart, callableSize, callableStride;
    uint32_t width, height, depth;
};
D3D12DispatchRaysRecord dispatchRaysRecord(uint64_t tableAddress, const RenderShaderBindingGroups& groups,
                                           uint32_t width, uint32_t height, uint32_t depth);

struct D3D12StructureBuildRecord {
    uint64_t destination;
    uint32_t type; // top or bottom level
    uint32_t flags;
    uint32_t count; // meshes or instances
    const void* geometries; // bottom level: the info's geometry records
    uint64_t instances;     // top level: address of the instance records
    uint64_t scratch;
};

// Target state of a buffer barrier and of a texture barrier.
uint32_t bufferBarrierState(const RenderBufferSpec& spec, RenderBarrierStages stages, RenderBufferAccessBits access);
uint32_t textureBarrierState(RenderTextureFlags flags, RenderTextureLayout layout, RenderBarrierStages stages);
uint32_t resolveMode(RenderResolveMode mode);

// The D3D12 calls a list issues, in D3D12's terms.
class D3D12ListCalls {
public:
    virtual ~D3D12ListCalls() = default;
    virtual bool reset() = 0; // allocator then list
    virtual void close() = 0;
    virtual void resourceBarriers(const D3D12BarrierRecord* barriers, uint32_t count) = 0;
    virtual void dispatch(uint32_t x, uint32_t y, uint32_t z) = 0;
    virtual void dispatchRays(const D3D12DispatchRaysRecord& record) = 0;
    virtual void drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                               uint32_t firstInstance) = 0;
    virtual void drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                                      int32_t baseVertex, uint32_t firstInstance) = 0;
    virtual void setPipelineState(void* state) = 0;
    virtual void setStateObject(void* stateObject) = 0;
    virtual void setRootSignature(bool graphics, void* rootSignature) = 0;
    virtual void setRoot32BitConstants(bool graphics, uint32_t rootIndex, uint32_t valueCount, const void* data,
                                       uint32_t valueOffset) = 0;
    virtual void setRootDescriptorTable(bool graphics, uint32_t rootIndex, uint64_t gpuHandle) = 0;
    virtual void setGraphicsRootView(RenderRootDescriptorType type, uint32_t rootIndex, uint64_t address) = 0;
    // Null view: no index buffer.
    virtual void setIndexBuffer(const uint64_t* address, uint32_t size, uint32_t format) = 0;
    // Null views: the slots are unbound.
    virtual void setVertexBuffers(uint32_t firstSlot, uint32_t count, const uint64_t* addresses, const uint32_t* sizes,
                                  const uint32_t* strides) = 0;
    virtual void setViewports(const RenderViewport* viewports, uint32_t count) = 0;
    virtual void setScissors(const RenderRect* rects, uint32_t count) = 0;
    virtual void setRenderTargets(const uint64_t* colorHandles, uint32_t colorCount, const uint64_t* depthHandle) = 0;
    virtual void clearRenderTarget(uint64_t handle, const float color[4], const RenderRect* rects, uint32_t count) = 0;
    virtual void clearDepthStencil(uint64_t handle, uint32_t flags, float depth, uint8_t stencil,
                                   const RenderRect* rects, uint32_t count) = 0;
    virtual void copyBufferRegion(void* dst, uint64_t dstOffset, void* src, uint64_t srcOffset, uint64_t size) = 0;
    virtual void copyTextureRegion(const D3D12CopyLocationRecord& dst, uint32_t x, uint32_t y, uint32_t z,
                                   const D3D12CopyLocationRecord& src, const RenderBox* box) = 0;
    virtual void copyResource(void* dst, void* src) = 0;
    virtual void resolveSubresource(void* dst, void* src, uint32_t format) = 0;
    virtual void resolveSubresourceRegion(void* dst, uint32_t x, uint32_t y, void* src, const RenderRect* rect,
                                          uint32_t format, uint32_t mode) = 0;
    virtual void buildStructure(const D3D12StructureBuildRecord& record) = 0;
    virtual void discardResource(void* resource) = 0;
    virtual void writeTimestamp(void* queryHeap, uint32_t index, void* readback) = 0;
    // samplesPerPixel 0: back to the standard positions.
    virtual void setSamplePositions(uint32_t samplesPerPixel, uint32_t pixelCount,
                                    const RenderMultisamplingLocation* positions) = 0;
    virtual void setPrimitiveTopology(uint32_t topology) = 0;
    virtual void setStencilRef(uint32_t reference) = 0;
    virtual void setDescriptorHeaps() = 0; // the device's view heap, then its sampler heap
};

class D3D12CommandList : public RenderCommandList {
public:
    // `calls` null: a list whose D3D12 objects could not be made; it records
    // nothing. `listType` is the D3D12 command-list type.
    D3D12CommandList(D3D12ListCalls* calls, uint32_t listType);

    void beginRecording() override;
    void endRecording() override;
    void insertBarriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers, uint32_t bufferBarriersCount,
                        const RenderTextureBarrier* textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override;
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
    // D3D12 takes depth bias from the pipeline: nothing to record.
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override {
        checks_.refuseDepthBias(depthBias, depthBiasClamp, slopeScaledDepthBias);
    }
    void clearColorAttachment(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect* clearRects,
                              uint32_t clearRectsCount) override;
    void clearDepthAttachment(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                              const RenderRect* clearRects, uint32_t clearRectsCount) override;
    void copyBufferRange(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation, const RenderTextureCopyLocation& srcLocation,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) override;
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

    // Sets the device's two shader-visible heaps once per recording.
    void setDescriptorHeaps() {
        if (!calls_ || heapsSet_) return;
        calls_->setDescriptorHeaps();
        heapsSet_ = true;
    }
    // Code that records into the D3D12 list itself (the inspector's overlay)
    // may set its own viewports, scissors, buffers, pipeline and topology:
    // the list then records its own anew, however equal to its last.
    void forgetRecordedState();

protected:
    D3D12ListCalls* calls_;

private:
    void bindSet(bool graphics, const D3D12PipelineLayoutBase* layout, RenderDescriptorSet* set, uint32_t setIndex);
    void push(bool graphics, const D3D12PipelineLayoutBase* layout, uint32_t rangeIndex, const void* data,
              uint32_t offset, uint32_t size);
    // The pipeline's own state a draw reads, where it differs from the list's.
    void prepareDraw();
    // Whether that state is recorded already: the draws not held need a
    // graphics pipeline and a framebuffer bound.
    bool drawPrepared() const {
        return boundKind_ == RenderPipelineType::GRAPHICS && graphicsPipeline_->topology == topology_ &&
               graphicsPipeline_->stencilReference == stencilReference_ && framebufferPositionsApplied_;
    }
    void drawPreparing(uint32_t vertexCount, uint32_t instanceCount, uint32_t startVertex, uint32_t startInstance);
    void drawIndexedPreparing(uint32_t indexCount, uint32_t instanceCount, uint32_t startIndex, int32_t baseVertex, uint32_t startInstance);
    // Tells the checks whether draws are held for what only this list
    // knows: no list, no good graphics pipeline, no framebuffer to draw
    // into, a refused graphics set. Run after any of them changes.
    void updateDrawsHeld();
    bool prepareDispatch(RenderPipelineType kind);
    bool pipelineRefused(RenderPipelineType kind) const { return refusedPipelineKinds_ & (1u << uint32_t(kind)); }
    void bindNewPipeline(const RenderPipeline* pipeline);
    void bindKind(const D3D12Pipeline* pipeline);
    void applyFramebufferPositions();
    void applySamplePositions(const D3D12TextureBase* texture);
    void clearSamplePositions();
    bool clipClear(const RenderRect*& rects, uint32_t& count) const;
    void forgetRecordingState();
    bool drawReady();
    void setTargetExtent();
    void recordCutScissors();
    void setNewViewports(const RenderViewport* viewports, uint32_t count);
    void setNewScissors(const RenderRect* scissorRects, uint32_t count);
    void pushNewGraphicsConstants(uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size);
    void bindNewIndexBuffer(const RenderIndexBufferView* view);
    void bindNewVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views, uint32_t viewCount,
                              const RenderInputSlot* inputSlots);

    uint32_t listType_;
    const D3D12FramebufferBase* framebuffer_ = nullptr;
    bool framebufferPositionsApplied_ = false;
    const D3D12PipelineLayoutBase* computeLayout_ = nullptr;
    const D3D12PipelineLayoutBase* graphicsLayout_ = nullptr;
    const D3D12GraphicsPipelineBase* graphicsPipeline_ = nullptr;
    const D3D12Pipeline* computePipeline_ = nullptr;
    const D3D12Pipeline* raytracingPipeline_ = nullptr;
    // The kind of the pipeline state the list holds now: D3D12 has one slot
    // for all kinds, Vulkan a bind point each, so a draw after a dispatch
    // binds its graphics pipeline again.
    RenderPipelineType boundKind_ = RenderPipelineType::UNKNOWN;
    // Set while the framebuffer bound is one whose targets could not be made.
    bool framebufferRefused_ = false;
    // The set indices whose set got no descriptors, until a good set is bound
    // there or a layout without that index.
    std::vector<uint32_t> graphicsSetsRefused_;
    std::vector<uint32_t> computeSetsRefused_;
    bool heapsSet_ = false;
    // A bit per pipeline kind, set while the last pipeline of that kind bound
    // had no pipeline state: the draws (or dispatches) recorded then would run
    // with the one bound before it. The other kinds keep working.
    uint32_t refusedPipelineKinds_ = 0;
    uint32_t topology_ = 0;
    uint32_t stencilReference_ = 0;
    bool customPositions_ = false;
    // What every command may hold, and the state draws need, shared with
    // Vulkan.
    CommandChecks checks_;
    // Set while the framebuffer bound was refused at its bind.
    bool framebufferRefusedAtBind_ = false;
    // The stride last recorded in each slot whose view the checks keep.
    uint32_t keptStrides_[CommandChecks::kKeptSlots]{};
    // The values and first value of the graphics push the checks kept.
    uint32_t keptPushValues_ = 0, keptPushValueOffset_ = 0;
    // The graphics sets whose tables were recorded at the first indices.
    static constexpr uint32_t kRecordedSets = 4;
    const D3D12DescriptorSetBase* graphicsSetsRecorded_[kRecordedSets]{};
};

} // namespace rhi
