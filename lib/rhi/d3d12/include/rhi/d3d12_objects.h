#pragma once
// What the Direct3D 12 objects know of each other, without D3D12 itself:
// the remembered resource states, root indices, pipeline caches and heap
// handles that command lists, framebuffers and binding tables read. The
// Windows objects derive from these and add their D3D12 members; the tests
// derive small fakes. `native` is the object's D3D12 resource, state or
// heap, or null when its creation failed.

#include <cstdint>
#include <vector>

#include "rhi/d3d12_descriptors.h"
#include "rhi/render_interface.h"

namespace rhi {

class D3D12BufferBase : public RenderBuffer {
public:
    RenderBufferSpec spec;
    uint32_t state = 0; // D3D12 resource-state bits, changed by recorded barriers
    void* native = nullptr;
    uint64_t gpuAddress = 0;

    uint64_t deviceAddress() const override { return gpuAddress; }
};

class D3D12TextureBase : public RenderTexture {
public:
    RenderTextureSpec spec;
    uint32_t state = 0;  // D3D12 resource-state bits
    uint32_t layout = 0; // RenderTextureLayout value of the last barrier
    void* native = nullptr;
    bool hasSampleLocations() const { return spec.multisampling.sampleLocationsEnabled; }
};

// GPU virtual address of a buffer reference: the buffer's plus the offset;
// 0 without a buffer.
inline uint64_t d3d12Address(const RenderBufferReference& ref) {
    return ref.ref ? static_cast<const D3D12BufferBase*>(ref.ref)->gpuAddress + ref.offset : 0;
}

class D3D12DescriptorSetBase : public RenderDescriptorSet {
public:
    uint32_t viewFirst = 0;
    uint32_t viewCount = 0;
    uint32_t samplerFirst = 0;
    uint32_t samplerCount = 0;
    uint64_t viewGpuHandle = 0;    // GPU handle of the view run's first descriptor
    uint64_t samplerGpuHandle = 0; // and of the sampler run's
    bool failed = false;           // its layout asked for descriptors the heaps could not give
};

struct D3D12RootDescriptorSlot {
    uint32_t rootIndex;
    RenderRootDescriptorType type;
};

class D3D12PipelineLayoutBase : public RenderPipelineLayout {
public:
    void* native = nullptr; // the root signature
    std::vector<RenderPushConstantRange> pushConstantRanges; // range k is root parameter k
    std::vector<uint32_t> viewTableRootIndex;                // per set
    std::vector<uint32_t> samplerTableRootIndex;             // per set
    std::vector<D3D12RootDescriptorSlot> rootDescriptors;
    uint32_t setCount = 0;
    uint32_t rootParameterCount = 0;
};

class D3D12Pipeline : public RenderPipeline {
public:
    RenderPipelineType type = RenderPipelineType::UNKNOWN;
    void* native = nullptr; // the pipeline state, or the ray-tracing state object
};

class D3D12GraphicsPipelineBase : public D3D12Pipeline {
public:
    std::vector<RenderInputSlot> inputSlots;
    uint32_t topology = 0; // D3D primitive topology, 0 when the description's has none
    uint32_t stencilReference = 0;
};

class D3D12FramebufferBase : public RenderFramebuffer {
public:
    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    std::vector<const D3D12TextureBase*> colorTargets;
    const D3D12TextureBase* depthTarget = nullptr;
    std::vector<uint64_t> colorHandles; // CPU descriptor handles
    std::vector<uint32_t> colorHeapIndices;
    uint64_t depthHandle = 0;
    uint32_t depthHeapIndex = kNoDescriptorRun;
    // The level of attachment 0 (of the depth attachment without colour
    // ones) that the framebuffer draws: its size is that level's.
    uint32_t sizeLevel = 0;
    // A target texture or descriptor could not be made: the framebuffer
    // holds no slots, and binding it draws nothing.
    bool failed = false;

    uint32_t width() const override { return frameWidth; }
    uint32_t height() const override { return frameHeight; }
};

class D3D12QueryPoolBase : public RenderQueryPool {
public:
    void* native = nullptr;               // the query heap
    D3D12BufferBase* readback = nullptr;  // query count x 8 bytes
    std::vector<uint64_t> results;

    const uint64_t* resultData() const override { return results.data(); }
    uint32_t resultCount() const override { return static_cast<uint32_t>(results.size()); }
};

} // namespace rhi
