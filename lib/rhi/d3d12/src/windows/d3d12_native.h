#pragma once
// The Direct3D 12 objects of the back end: the rules' records and bases with
// their D3D12 and DXGI members. Windows only.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The rules before the Windows headers: some of their constants share the
// names of Windows macros (E_INVALIDARG, the DXGI error and present codes),
// which Windows code below names through the macros themselves.
#include "rhi/d3d12.h"
#include "rhi/d3d12_adapters.h"
#include "rhi/d3d12_commands.h"
#include "rhi/d3d12_descriptors.h"
#include "rhi/d3d12_placement.h"
#include "rhi/d3d12_present.h"
#include "rhi/creation_checks.h"

// Methods returning structures use the ABI the D3D12 runtime has (the result
// through a hidden pointer); the headers then add by-value wrappers.
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#include <d3d12.h>
#include <dxgi1_6.h>
#if defined(ZVK_D3D12_OWN_HEADERS)
// __uuidof for the interfaces mingw-w64's own headers do not declare.
#include <dxguids/dxguids.h>
#endif

namespace rhi {

// "<call> failed with error code 0x%lX.\n" with the code as an unsigned
// 32-bit number.
void printD3D12Failure(const char* call, HRESULT hr);
std::wstring toWide(const std::string& text);
std::string fromWide(const wchar_t* text);

template <typename T> void releaseCom(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

class D3D12Device;
class D3D12Pool;

class D3D12Interface : public RenderInterface {
public:
    D3D12Interface();
    ~D3D12Interface() override;
    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& listDeviceNames() const override { return deviceNames_; }
    const RenderInterfaceCapabilities& interfaceCapabilities() const override { return capabilities_; }

    IDXGIFactory4* factory = nullptr;
    bool tearingSupported = false;

private:
    RenderInterfaceCapabilities capabilities_;
    std::vector<std::string> deviceNames_;
};

class D3D12DescriptorHeapAllocator {
public:
    D3D12DescriptorHeapAllocator(D3D12Device& device, const D3D12HeapLayout& layout);
    ~D3D12DescriptorHeapAllocator();

    uint32_t allocate(uint32_t count) { return runs_ ? runs_->allocate(count) : kNoDescriptorRun; }
    bool free(uint32_t first, uint32_t count) { return runs_ && runs_->free(first, count); }
    uint64_t cpuHandleAt(uint32_t index) const { return runs_ ? runs_->cpuHandleAt(index) : 0; }
    uint64_t gpuHandleAt(uint32_t index) const { return runs_ ? runs_->gpuHandleAt(index) : 0; }
    D3D12DescriptorRuns* runs() { return runs_.get(); }

    ID3D12DescriptorHeap* heap = nullptr;

private:
    std::unique_ptr<D3D12DescriptorRuns> runs_;
};

// Where a buffer's or texture's memory came from, so that it goes back there.
struct D3D12Memory {
    D3D12HeapPool* pool = nullptr; // null: committed, or not made
    D3D12Placement placement;
};

class D3D12Device : public RenderDevice, public D3D12HeapSource {
public:
    D3D12Device(D3D12Interface& renderInterface, const std::string& preferredDeviceName);
    ~D3D12Device() override;
    bool usable() const { return device != nullptr; }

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
    void fillBottomLevelBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                  uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void fillTopLevelBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                               uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo, const RenderShaderBindingPrograms& programs,
                                    const RenderPipeline* pipeline) override;
    const RenderDeviceCapabilities& deviceCapabilities() const override { return capabilities; }
    const RenderDeviceDescription& deviceDescription() const override { return description; }
    RenderSampleCounts supportedSampleCounts(RenderFormat format) const override;
    uint64_t unusedQueryA() const override { return 0; }
    uint64_t unusedQueryB() const override { return 0; }

    // Heaps of our placement pools.
    bool createHeap(uint32_t heapType, uint64_t size, uint32_t heapFlags, uint64_t& heap) override;
    void releaseHeap(uint64_t heap) override;

    // A resource committed or placed in `pool` (null: the device's default
    // pool for the heap type, or committed memory where the rules ask).
    ID3D12Resource* createResource(const D3D12_RESOURCE_DESC& desc, uint32_t heapType, bool customUpload,
                                   D3D12HeapPool* pool, bool committed, uint32_t state, const D3D12_CLEAR_VALUE* clear,
                                   D3D12Memory& memory);
    void releaseMemory(D3D12Memory& memory);
    void reportLost(HRESULT hr);
    // A texture the check kept that this device cannot make: its format
    // lacks the uses or the samples asked for. True, with a line.
    bool refuseUnmadeTexture(const RenderTextureSpec& spec) const;

    // Made as the newest interface the runtime offers; `device` is its
    // ID3D12Device part, which every runtime has.
    ID3D12Device* device = nullptr;
    uint32_t deviceInterface = 0; // N of that ID3D12DeviceN
#if defined(ZVK_D3D12_RAYTRACING)
    // The same object as the interfaces the ray-tracing code calls (state
    // objects and structure sizes; additions to a state object), or null
    // when the runtime made an older one and the capabilities say so.
    ID3D12Device5* device5() const { return newerDevice<ID3D12Device5>(kD3D12RaytracingDeviceInterface); }
    ID3D12Device7* device7() const { return newerDevice<ID3D12Device7>(kD3D12StateUpdateDeviceInterface); }
    template <typename T> T* newerDevice(uint32_t version) const {
        // The interfaces derive one from the next: the pointer made as
        // ID3D12DeviceN is also each older one.
        return deviceInterface >= version ? reinterpret_cast<T*>(device) : nullptr;
    }
#endif
    D3D12Interface& renderInterface;
    IDXGIAdapter1* adapter = nullptr;
    uint32_t shaderModel = 0x60;
    std::unique_ptr<RenderPipelineLayout> raytracingGlobalLayout;
    std::unique_ptr<RenderPipelineLayout> raytracingLocalLayout;
    std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeap;
    std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeap;
    std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeap;
    std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeap;
    std::unique_ptr<D3D12HeapPool> customUploadPool;
    // Buffers not in a pool of their own: one buffers-only pool per heap type.
    std::unique_ptr<D3D12HeapPool> defaultBufferPools[3];
    // Textures outside pools: other textures, then render and depth targets.
    std::unique_ptr<D3D12HeapPool> defaultTexturePools[2];
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // What the creation checks hold each request to: Direct3D 12's fixed
    // limits, with the capabilities as they stand.
    CreationLimits creationLimits;
    CreationLimits checkLimits() const { return limitsWith(creationLimits, capabilities); }
    uint64_t timestampFrequency = 1;
    bool unifiedMemory = false;
    HRESULT lastHeapResult = S_OK;
};

class D3D12BufferFormattedView : public RenderBufferFormattedView {
public:
    D3D12BufferFormattedView(RenderFormat viewFormat, const RenderBuffer* owner) : format(viewFormat), buffer(owner) {}
    RenderFormat format;
    const RenderBuffer* buffer;
};

class D3D12Buffer : public D3D12BufferBase {
public:
    D3D12Buffer(D3D12Device& device, const RenderBufferSpec& spec, D3D12HeapPool* pool, bool customUpload);
    // A buffer that could not be made: no resource, no memory.
    D3D12Buffer(D3D12Device& device, const RenderBufferSpec& spec) : device(device) { this->spec = spec; }
    ~D3D12Buffer() override;
    void* mapMemory(uint32_t subresource, const void* readRange) override;
    void unmapMemory(uint32_t subresource, const void* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createFormattedView(RenderFormat format) override;
    void setDebugName(const std::string& name) override;
    ID3D12Resource* resource() const { return static_cast<ID3D12Resource*>(native); }

    D3D12Device& device;
    D3D12Memory memory;
};

class D3D12Texture : public D3D12TextureBase {
public:
    D3D12Texture(D3D12Device& device, const RenderTextureSpec& spec, D3D12HeapPool* pool);
    // Wraps a swap-chain buffer: no memory of its own.
    D3D12Texture(D3D12Device& device, const RenderTextureSpec& spec, ID3D12Resource* swapChainBuffer);
    // A texture that could not be made.
    D3D12Texture(D3D12Device& device, const RenderTextureSpec& spec) : device(device) { this->spec = spec; }
    ~D3D12Texture() override;
    std::unique_ptr<RenderTextureView> createView(const RenderTextureViewSpec& spec) override;
    void setDebugName(const std::string& name) override;
    ID3D12Resource* resource() const { return static_cast<ID3D12Resource*>(native); }

    D3D12Device& device;
    D3D12Memory memory;
    bool ownsResource = true;
};

class D3D12TextureView : public RenderTextureView {
public:
    D3D12TextureView(const D3D12Texture& owner, const RenderTextureViewSpec& viewSpec)
        : texture(owner), spec(viewSpec), record(textureViewRecord(owner.spec, viewSpec)) {}
    const D3D12Texture& texture;
    RenderTextureViewSpec spec;
    D3D12ViewRecord record;
};

class D3D12Pool : public RenderPool {
public:
    D3D12Pool(D3D12Device& device, const RenderPoolSpec& spec);
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferSpec& spec) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureSpec& spec) override;

    D3D12Device& device;
    RenderPoolSpec spec;
    std::unique_ptr<D3D12HeapPool> pool; // null when its heaps could not be made
};

class D3D12DescriptorSet : public D3D12DescriptorSetBase {
public:
    D3D12DescriptorSet(D3D12Device& device, const RenderDescriptorSetSpec& spec);
    void writeBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                     const RenderBufferStructuredView* structuredView,
                     const RenderBufferFormattedView* formattedView) override;
    void writeTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                      const RenderTextureView* textureView) override;
    void writeSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void writeAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure* structure) override;

    D3D12Device& device;
    D3D12DescriptorSetLayout layout;
    D3D12DescriptorSetRuns runs;
    DescriptorSetShape shape; // what each write is checked against

private:
    bool viewHandle(uint32_t index, D3D12_CPU_DESCRIPTOR_HANDLE& handle) const;
};

class D3D12PipelineLayout : public D3D12PipelineLayoutBase {
public:
    D3D12PipelineLayout(D3D12Device& device, const RenderPipelineLayoutSpec& spec);
    ~D3D12PipelineLayout() override;
    ID3D12RootSignature* rootSignature() const { return static_cast<ID3D12RootSignature*>(native); }
};

class D3D12ComputePipeline : public D3D12Pipeline {
public:
    D3D12ComputePipeline(D3D12Device& device, const RenderComputePipelineSpec& spec);
    ~D3D12ComputePipeline() override;
    void setDebugName(const std::string& name) override;
    RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};

class D3D12GraphicsPipeline : public D3D12GraphicsPipelineBase {
public:
    D3D12GraphicsPipeline(D3D12Device& device, const RenderGraphicsPipelineSpec& spec);
    ~D3D12GraphicsPipeline() override;
    void setDebugName(const std::string& name) override;
    RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};

class D3D12CommandQueue : public RenderCommandQueue {
public:
    D3D12CommandQueue(D3D12Device& device, RenderCommandListType type);
    ~D3D12CommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainSpec& spec) override;
    void submitCommandLists(const RenderCommandList* const* commandLists, uint32_t commandListCount,
                            RenderCommandSemaphore* const* waitSemaphores, uint32_t waitSemaphoreCount,
                            RenderCommandSemaphore* const* signalSemaphores, uint32_t signalSemaphoreCount,
                            RenderCommandFence* signalFence) override;
    void waitForFence(RenderCommandFence* fence) override;

    ID3D12CommandQueue* queue = nullptr;
    D3D12Device& device;
    RenderCommandListType type;
};

// The ID3D12Fence under a command fence and a command semaphore, made at
// `initialValue`; null after a failed creation, which printed its line.
class D3D12NativeFence {
public:
    D3D12NativeFence(D3D12Device& device, uint64_t initialValue);
    ~D3D12NativeFence();
    D3D12NativeFence(const D3D12NativeFence&) = delete;
    D3D12NativeFence& operator=(const D3D12NativeFence&) = delete;
    ID3D12Fence* fence = nullptr;
};

class D3D12CommandFence : public RenderCommandFence, public D3D12NativeFence {
public:
    explicit D3D12CommandFence(D3D12Device& device);
    D3D12FenceValues values;
};

class D3D12CommandSemaphore : public RenderCommandSemaphore, public D3D12NativeFence {
public:
    explicit D3D12CommandSemaphore(D3D12Device& device);
    D3D12SemaphoreValues values;
};

// The descriptions this back end's objects were made from, for the checks.
const CreationSpecs& d3d12CreationSpecs();

class D3D12Framebuffer : public D3D12FramebufferBase {
public:
    D3D12Framebuffer(D3D12Device& device, const RenderFramebufferSpec& spec);
    ~D3D12Framebuffer() override;
    D3D12Device& device;

private:
    void releaseTargets();
};

class D3D12QueryPool : public D3D12QueryPoolBase {
public:
    D3D12QueryPool(D3D12Device& device, uint32_t queryCount);
    ~D3D12QueryPool() override;
    void readResults() override;

    D3D12Device& device;
    std::unique_ptr<RenderBuffer> readbackBuffer;
};

} // namespace rhi
