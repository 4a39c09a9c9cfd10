// The Direct3D 12 interface and device: adapter choice over DXGI, the four
// descriptor heaps, the placement pools and the creating operations.
#include <cstring>

#include "d3d12_native.h"
#include "rhi/unfit_requests.h"

namespace rhi {

// A failing HRESULT is negative; going through uint32_t prints it as its usual eight hex digits,
// such as 0x80070057.
void printD3D12Failure(const char* call, HRESULT hr) {
    std::fprintf(stderr, "%s failed with error code 0x%lX.\n", call, static_cast<unsigned long>(static_cast<uint32_t>(hr)));
}

// One UTF-16 unit becomes one wchar_t, which suits Windows, where wchar_t is 16 bits wide.
// Surrogate pairs stay two units.
std::wstring toWide(const std::string& text) {
    const std::u16string wide = utf8ToUtf16(text.c_str());
    return std::wstring(wide.begin(), wide.end());
}

// A null pointer gives an empty string.
std::string fromWide(const wchar_t* text) {
    std::u16string wide;
    for (; text && *text; text++) wide.push_back(static_cast<char16_t>(*text));
    return utf16ToUtf8(wide);
}

// The constructor cannot return a failure, so it leaves factory null when DXGI cannot be opened,
// and that is turned into a null result here.
std::unique_ptr<RenderInterface> openD3D12RenderInterface() {
    auto renderInterface = std::make_unique<D3D12Interface>();
    if (!renderInterface->factory) return nullptr;
    return renderInterface;
}

// ---- Interface ----

namespace {
#if defined(ZVK_D3D12_RAYTRACING)
const std::vector<uint32_t> kDeviceInterfaces = d3d12DeviceInterfaces(true);
#else
const std::vector<uint32_t> kDeviceInterfaces = d3d12DeviceInterfaces(false);
#endif

// This switch must keep up with kDeviceInterfaces. A listed version without a case here would ask
// for plain ID3D12Device and still be recorded under its own number, and later casts go by that
// number.
REFIID deviceInterfaceId(uint32_t version) {
    switch (version) {
#if defined(ZVK_D3D12_RAYTRACING)
    case 8: return __uuidof(ID3D12Device8);
    case 7: return __uuidof(ID3D12Device7);
    case 5: return __uuidof(ID3D12Device5);
#endif
    case 1: return __uuidof(ID3D12Device1);
    default: return __uuidof(ID3D12Device);
    }
}

// Adapters of a DXGI factory, walked by the rules' adapter choice.
class DxgiAdapterSource : public D3D12AdapterSource {
public:
    explicit DxgiAdapterSource(IDXGIFactory4* factory) : factory_(factory) {}
    // Releases whatever is still held, candidate or chosen. A caller that takes the chosen device
    // and adapter over must therefore null both pointers first, as the D3D12Device constructor
    // does.
    ~DxgiAdapterSource() override {
        dropCandidate(0);
        releaseCom(chosenDevice);
        releaseCom(chosenAdapter);
    }

    bool describe(uint32_t index, D3D12AdapterInfo& out) override {
        IDXGIAdapter1* adapter = nullptr;
        // A false return tells the caller that there is no adapter at this index.
        if (!factory_ || factory_->EnumAdapters1(index, &adapter) == DXGI_ERROR_NOT_FOUND || !adapter) return false;
        DXGI_ADAPTER_DESC1 desc{};
        const HRESULT hr = adapter->GetDesc1(&desc);
        // Released before the result is checked, so neither path below leaves the adapter held.
        adapter->Release();
        out = D3D12AdapterInfo{};
        if (FAILED(hr)) {
            // Unreadable adapters are treated as unusable, not as the end.
            out.flags = d3d12::DXGI_ADAPTER_FLAG_SOFTWARE;
            return true;
        }
        out.name = fromWide(desc.Description);
        out.flags = desc.Flags;
        out.dedicatedVideoMemory = desc.DedicatedVideoMemory;
        out.vendorId = desc.VendorId;
        return true;
    }

    // On success the adapter and its device stay open as the candidate until keepCandidate takes
    // them over or dropCandidate releases them. One of the two must run before the next
    // openCandidate, which overwrites the pointers. On failure nothing stays open.
    bool openCandidate(uint32_t index, D3D12AdapterProbe& out) override {
        if (factory_->EnumAdapters1(index, &candidateAdapter_) != S_OK || !candidateAdapter_) return false;
        // The callback tries to make a device with one interface version, all at feature level
        // 11_0, and returns the HRESULT. Nulling the pointer after a failure keeps
        // candidateDevice_ either null or a real device.
        const D3D12DeviceAttempt attempt = makeNewestD3D12Device(kDeviceInterfaces, [&](uint32_t version) {
            const HRESULT hr = D3D12CreateDevice(candidateAdapter_, D3D_FEATURE_LEVEL_11_0, deviceInterfaceId(version),
                                                 reinterpret_cast<void**>(&candidateDevice_));
            if (FAILED(hr)) candidateDevice_ = nullptr;
            return static_cast<uint32_t>(hr);
        });
        if (!attempt.made) {
            printD3D12Failure("D3D12CreateDevice", static_cast<HRESULT>(attempt.result));
            releaseCom(candidateAdapter_);
            return false;
        }
        candidateInterface_ = attempt.deviceInterface;
        out = D3D12AdapterProbe{};
        out.deviceInterface = candidateInterface_;
        // This field is read and written: it goes in as the highest model asked about and comes
        // back as the highest one supported up to that. A runtime that does not know the model
        // fails the call, so the result code is kept beside the value.
        D3D12_FEATURE_DATA_SHADER_MODEL model{static_cast<D3D_SHADER_MODEL>(d3d12::SHADER_MODEL_6_0)};
        out.shaderModelResult = static_cast<uint32_t>(
            candidateDevice_->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &model, sizeof model));
        out.shaderModel = static_cast<uint32_t>(model.HighestShaderModel);
        // The option structures start zeroed, so after a failed query the tiers read as 0, not
        // supported, and the ok flag tells that apart from a real answer.
        D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2{};
        out.options2Ok = SUCCEEDED(candidateDevice_->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof options2));
        out.samplePositionsTier = static_cast<uint32_t>(options2.ProgrammableSamplePositionsTier);
        D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5{};
        out.options5Ok = SUCCEEDED(candidateDevice_->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof options5));
        out.raytracingTier = static_cast<uint32_t>(options5.RaytracingTier);
#if !defined(ZVK_D3D12_RAYTRACING)
        // Without the ray-tracing interfaces nothing could use the tier.
        out.raytracingTier = 0;
#endif
        D3D12_FEATURE_DATA_ARCHITECTURE1 architecture{};
        out.architectureOk =
            SUCCEEDED(candidateDevice_->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE1, &architecture, sizeof architecture));
        out.uma = architecture.UMA != 0;
        return true;
    }

    // Moves ownership from the candidate to the chosen pair, after releasing an earlier choice, so
    // at most one is held. Nulling the candidate pointers stops a later dropCandidate or the
    // destructor from releasing the device that was just kept.
    void keepCandidate(uint32_t) override {
        releaseCom(chosenDevice);
        releaseCom(chosenAdapter);
        chosenDevice = candidateDevice_;
        chosenAdapter = candidateAdapter_;
        chosenInterface = candidateInterface_;
        candidateDevice_ = nullptr;
        candidateAdapter_ = nullptr;
    }

    void dropCandidate(uint32_t) override {
        releaseCom(candidateDevice_);
        releaseCom(candidateAdapter_);
    }

    ID3D12Device* chosenDevice = nullptr;
    IDXGIAdapter1* chosenAdapter = nullptr;
    uint32_t chosenInterface = 0;

private:
    IDXGIFactory4* factory_;
    ID3D12Device* candidateDevice_ = nullptr;
    IDXGIAdapter1* candidateAdapter_ = nullptr;
    uint32_t candidateInterface_ = 0;
};
} // namespace

D3D12Interface::D3D12Interface() {
    HRESULT hr = CreateDXGIFactory2(0, __uuidof(IDXGIFactory4), reinterpret_cast<void**>(&factory));
    // Without a factory the constructor stops here, so the device name list stays empty and
    // openD3D12RenderInterface returns null.
    if (FAILED(hr)) {
        printD3D12Failure("CreateDXGIFactory2", hr);
        factory = nullptr;
        return;
    }
    // The tearing question exists only from IDXGIFactory5 on. On a system without it the query
    // fails and tearingSupported keeps its initial value. The extra reference is needed just for
    // this question and is given back at once.
    IDXGIFactory5* factory5 = nullptr;
    if (SUCCEEDED(factory->QueryInterface(__uuidof(IDXGIFactory5), reinterpret_cast<void**>(&factory5)))) {
        BOOL allowed = FALSE;
        tearingSupported = SUCCEEDED(factory5->CheckFeatureSupport(DXGI_FEATURE_PRESENT_ALLOW_TEARING, &allowed, sizeof allowed)) &&
                           allowed != FALSE;
        factory5->Release();
    }
    capabilities_.shaderFormat = RenderShaderFormat::DXIL;
    DxgiAdapterSource source(factory);
    deviceNames_ = listD3D12AdapterNames(source);
}

D3D12Interface::~D3D12Interface() { releaseCom(factory); }

// The device's constructor may stop partway, so usable() decides whether the caller gets it. An
// unusable one is destroyed on return, which releases whatever it had acquired.
std::unique_ptr<RenderDevice> D3D12Interface::createDevice(const std::string& preferredDeviceName) {
    auto device = std::make_unique<D3D12Device>(*this, preferredDeviceName);
    if (!device->usable()) return nullptr;
    return device;
}

// ---- Descriptor heaps ----

D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(D3D12Device& device, const D3D12HeapLayout& layout) {
    const auto type = static_cast<D3D12_DESCRIPTOR_HEAP_TYPE>(layout.heapType);
    // The distance between neighbouring descriptors depends on the GPU and the heap type, so it
    // has to be asked for. runs_ receives it along with the start addresses to work out handles.
    const uint32_t increment = device.device->GetDescriptorHandleIncrementSize(type);
    D3D12_DESCRIPTOR_HEAP_DESC desc{};
    desc.Type = type;
    desc.NumDescriptors = layout.descriptors;
    desc.Flags = static_cast<D3D12_DESCRIPTOR_HEAP_FLAGS>(descriptorHeapFlags(layout.heapType));
    desc.NodeMask = 0;
    const HRESULT hr = device.device->CreateDescriptorHeap(&desc, __uuidof(ID3D12DescriptorHeap), reinterpret_cast<void**>(&heap));
    if (FAILED(hr)) {
        printD3D12Failure("CreateDescriptorHeap", hr);
        heap = nullptr;
        // An empty run table instead of a null one matters because the D3D12DescriptorSet
        // constructor dereferences runs() of both heaps without a check.
        runs_ = std::make_unique<D3D12DescriptorRuns>(0, 0, 0, increment);
        return;
    }
    // Structures come back through a pointer, the one form that both
    // mingw-w64's headers and D3D12's own declare for this compiler.
    D3D12_CPU_DESCRIPTOR_HANDLE cpu{};
    heap->GetCPUDescriptorHandleForHeapStart(&cpu);
    D3D12_GPU_DESCRIPTOR_HANDLE gpu{};
    // Only shader-visible heaps have a GPU address. For the others, such as the render target
    // heaps, the GPU start stays 0.
    if (layout.shaderVisible) heap->GetGPUDescriptorHandleForHeapStart(&gpu);
    runs_ = std::make_unique<D3D12DescriptorRuns>(layout.descriptors, cpu.ptr, gpu.ptr, increment);
}

D3D12DescriptorHeapAllocator::~D3D12DescriptorHeapAllocator() { releaseCom(heap); }

// ---- Device ----

D3D12Device::D3D12Device(D3D12Interface& owner, const std::string& preferredDeviceName) : renderInterface(owner) {
    DxgiAdapterSource source(owner.factory);
    const D3D12AdapterChoice choice = chooseD3D12Adapter(source, preferredDeviceName);
    // With no suitable adapter, device stays null and none of the heaps or pools below are made.
    if (!choice.chosen) return;
    device = source.chosenDevice;
    deviceInterface = source.chosenInterface;
    adapter = source.chosenAdapter;
    // Ownership has moved to this object. Without these two lines the destructor of source would
    // release the device and adapter at the end of the constructor.
    source.chosenDevice = nullptr;
    source.chosenAdapter = nullptr;

    shaderModel = choice.probe.shaderModel;
    description.name = choice.info.name;
    description.vendor = choice.info.vendorId;
    description.dedicatedVideoMemory = choice.info.dedicatedVideoMemory;
    LARGE_INTEGER driverVersion{};
    // DXGI reports the driver version through this query, as four 16-bit parts packed into 64
    // bits. A failure leaves the description's version at its initial value.
    if (SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &driverVersion))) {
        description.driverVersion = static_cast<uint64_t>(driverVersion.QuadPart);
    }
    capabilities = d3d12Capabilities(choice.probe, choice.info.dedicatedVideoMemory);
    unifiedMemory = capabilities.uma;
    // Direct3D 12's own limits (its D3D12_REQ_* values); a root signature
    // holds 64 words, of which push constants get what Vulkan promises.
    creationLimits.textureSide1D = D3D12_REQ_TEXTURE1D_U_DIMENSION;
    creationLimits.textureSide2D = D3D12_REQ_TEXTURE2D_U_OR_V_DIMENSION;
    creationLimits.textureSide3D = D3D12_REQ_TEXTURE3D_U_V_OR_W_DIMENSION;
    creationLimits.textureLayers = D3D12_REQ_TEXTURE2D_ARRAY_AXIS_DIMENSION;
    // The dedicated memory, but at least 2 GiB (1 << 31 bytes), because integrated GPUs may report
    // very little of their own. A card with 8 GiB gets 8 GiB.
    creationLimits.bufferBytes = std::max<uint64_t>(choice.info.dedicatedVideoMemory, uint64_t(1) << 31);
    // The constant is an exponent, so it is shifted: 2 to the 27th is 134,217,728 texels.
    creationLimits.texelBufferElements = 1u << D3D12_REQ_BUFFER_RESOURCE_TEXEL_COUNT_2_TO_EXP;
    creationLimits.samplerAnisotropy = D3D12_REQ_MAXANISOTROPY;
    creationLimits.samplerLodBias = D3D12_MIP_LOD_BIAS_MAX;
    // 128 bytes fill 32 root signature words, half of the 64, and leave the rest for descriptor
    // tables and root descriptors.
    creationLimits.pushConstantBytes = 128;
    creationLimits.descriptorSets = 64;
    creationLimits.vertexInputSlots = D3D12_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT;
    creationLimits.vertexInputElements = D3D12_IA_VERTEX_INPUT_STRUCTURE_ELEMENT_COUNT;
    creationLimits.shaderFormat = RenderShaderFormat::DXIL;
    creationLimits.bindingPerKind = true;

    // createPipelineLayout checks its spec against the device's limits, so these layouts have to
    // wait until the limits above are filled in. Both specs are otherwise empty and differ only in
    // isLocal.
    if (capabilities.raytracing) {
        RenderPipelineLayoutSpec global;
        raytracingGlobalLayout = createPipelineLayout(global);
        RenderPipelineLayoutSpec local;
        local.isLocal = true;
        raytracingLocalLayout = createPipelineLayout(local);
    }

    // Descriptor sets draw on the view and sampler heaps as soon as they are constructed, so both
    // have to exist before the device is handed out.
    viewHeap = std::make_unique<D3D12DescriptorHeapAllocator>(*this, kD3D12ViewHeap);
    samplerHeap = std::make_unique<D3D12DescriptorHeapAllocator>(*this, kD3D12SamplerHeap);
    colorTargetHeap = std::make_unique<D3D12DescriptorHeapAllocator>(*this, kD3D12ColorTargetHeap);
    depthTargetHeap = std::make_unique<D3D12DescriptorHeapAllocator>(*this, kD3D12DepthTargetHeap);

    // Buffers outside pools share one buffers-only pool per heap type; the
    // first block is made on first use.
    const RenderHeapType heapTypes[3] = {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK};
    // The order of heapTypes is a contract with createBuffer, which picks index 0 for default, 1
    // for upload and 2 for readback. GPU_UPLOAD is not in the list, so passing false for unified
    // memory changes nothing here.
    for (int i = 0; i < 3; i++) {
        RenderPoolSpec spec;
        spec.heapType = heapTypes[i];
        spec.allowOnlyBuffers = true;
        defaultBufferPools[i] = std::make_unique<D3D12HeapPool>(*this, poolSettings(spec, false));
    }
    const RenderTextureFlags textureKinds[2] = {RenderTextureFlag::NONE, RenderTextureFlag::RENDER_TARGET};
    // Index 0 holds ordinary textures and index 1 render and depth targets; createTexture chooses
    // by the same heap-flag rule. The kinds are kept apart because hardware of resource heap tier
    // 1 cannot mix them in one heap.
    for (int i = 0; i < 2; i++) {
        D3D12PoolSettings settings;
        settings.heapType = d3d12::HEAP_TYPE_DEFAULT;
        settings.heapFlags = defaultTextureHeapFlags(textureKinds[i]);
        defaultTexturePools[i] = std::make_unique<D3D12HeapPool>(*this, settings);
    }
    // This pool exists only with unified memory, and createBuffer tests the pointer before using
    // it.
    if (unifiedMemory) {
        RenderPoolSpec spec;
        spec.heapType = RenderHeapType::GPU_UPLOAD;
        customUploadPool = std::make_unique<D3D12HeapPool>(*this, poolSettings(spec, true));
    }

    // This queue serves only to ask for the timestamp frequency and is released right after. If it
    // cannot be made, or reports a failure or zero, timestampFrequency keeps its initial value and
    // the device stays usable.
    D3D12_COMMAND_QUEUE_DESC queueDesc{};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ID3D12CommandQueue* queue = nullptr;
    HRESULT hr = device->CreateCommandQueue(&queueDesc, __uuidof(ID3D12CommandQueue), reinterpret_cast<void**>(&queue));
    if (FAILED(hr)) {
        printD3D12Failure("CreateCommandQueue", hr);
    } else {
        UINT64 frequency = 0;
        hr = queue->GetTimestampFrequency(&frequency);
        if (FAILED(hr)) {
            std::fprintf(stderr, "GetTimestampFrequency failed with error code 0x%lX. Timestamps will be inaccurate.\n",
                         static_cast<unsigned long>(static_cast<uint32_t>(hr)));
        } else if (frequency > 0) {
            timestampFrequency = frequency;
        }
        queue->Release();
    }
}

D3D12Device::~D3D12Device() {
    // The members are reset by hand because their own destructors would run after this body, when
    // the device has already been released. The pools in particular call back into releaseHeap on
    // this object.
    viewHeap.reset();
    samplerHeap.reset();
    raytracingGlobalLayout.reset();
    raytracingLocalLayout.reset();
    // Pools give their heaps back to the device, so they go before it.
    customUploadPool.reset();
    for (auto& pool : defaultBufferPools) pool.reset();
    for (auto& pool : defaultTexturePools) pool.reset();
    colorTargetHeap.reset();
    depthTargetHeap.reset();
    releaseCom(device);
    releaseCom(adapter);
}

void D3D12Device::reportLost(HRESULT hr) {
    const uint32_t code = static_cast<uint32_t>(hr);
    if (!isDeviceRemovalCode(code)) return;
    // The failing call often says just that the device was removed, 0x887A0005.
    // GetDeviceRemovedReason can tell more, for instance that it hung or was reset. Without a
    // device the code stands in for the reason.
    const uint32_t reason = device ? static_cast<uint32_t>(device->GetDeviceRemovedReason()) : code;
    reportD3D12DeviceLost(code, reason);
}

// Serves the pools as their source of heaps. The heap travels as a 64-bit integer, so the pool
// code handles it without Direct3D types. That integer carries one COM reference, which
// releaseHeap must give back exactly once.
bool D3D12Device::createHeap(uint32_t heapType, uint64_t size, uint32_t heapFlags, uint64_t& heap) {
    D3D12_HEAP_DESC desc{};
    desc.SizeInBytes = size;
    if (heapType == d3d12::HEAP_TYPE_CUSTOM) {
        // Fetches the CPU page and memory pool settings that match an upload heap on this adapter
        // and describes them as a custom heap. Writing out fixed values would not suit every
        // adapter, since they depend on its memory architecture.
        device->GetCustomHeapProperties(&desc.Properties, 0, D3D12_HEAP_TYPE_UPLOAD);
    } else {
        desc.Properties.Type = static_cast<D3D12_HEAP_TYPE>(heapType);
    }
    desc.Alignment = kD3D12PlacementAlignment;
    desc.Flags = static_cast<D3D12_HEAP_FLAGS>(heapFlags);
    ID3D12Heap* created = nullptr;
    const HRESULT hr = device->CreateHeap(&desc, __uuidof(ID3D12Heap), reinterpret_cast<void**>(&created));
    // Kept for D3D12Pool, whose constructor learns only that the pool is not ok and prints this
    // code as the cause.
    lastHeapResult = hr;
    if (FAILED(hr)) {
        printD3D12Failure("CreateHeap", hr);
        return false;
    }
    heap = reinterpret_cast<uint64_t>(created);
    return true;
}

void D3D12Device::releaseHeap(uint64_t heap) {
    if (heap) reinterpret_cast<ID3D12Heap*>(heap)->Release();
}

// Tries to place the resource in the pool and otherwise gives it committed memory of its own. The
// memory argument names a pool only after a successful placement; left empty, it means the
// resource carries its own memory and releaseMemory has nothing to return. A null result means
// that committed creation failed as well.
ID3D12Resource* D3D12Device::createResource(const D3D12_RESOURCE_DESC& desc, uint32_t heapType, bool customUpload,
                                            D3D12HeapPool* pool, bool committed, uint32_t state,
                                            const D3D12_CLEAR_VALUE* clear, D3D12Memory& memory) {
    memory = D3D12Memory{};
    ID3D12Resource* resource = nullptr;
    D3D12_RESOURCE_ALLOCATION_INFO info{};
    // The space a resource takes is larger than its data: a 100-byte buffer needs 65,536 bytes,
    // since buffers are placed in 64 KiB steps. The pool must be asked for this size and
    // alignment, not for the spec's.
    device->GetResourceAllocationInfo(&info, 0, 1, &desc);
    // For a description it rejects, Direct3D 12 reports the largest 64-bit size. That exceeds any
    // block, so the request skips the pool, and the committed call below fails and prints the
    // error.
    const bool ownMemory = !pool || needsCommittedMemory(committed, desc.SampleDesc.Count, info.SizeInBytes,
                                                         pool->settings().blockSize);
    HRESULT hr = S_OK;
    if (!ownMemory) {
        D3D12Placement placement;
        if (pool->place(info.SizeInBytes, info.Alignment, placement)) {
            hr = device->CreatePlacedResource(reinterpret_cast<ID3D12Heap*>(placement.heap), placement.offset, &desc,
                                              static_cast<D3D12_RESOURCE_STATES>(state), clear,
                                              __uuidof(ID3D12Resource), reinterpret_cast<void**>(&resource));
            if (SUCCEEDED(hr)) {
                memory.pool = pool;
                memory.placement = placement;
                return resource;
            }
            // The space was taken but no resource uses it, so it goes back before the fallback;
            // nothing else would remember it.
            pool->release(placement);
            resource = nullptr;
        }
        // A pool at its block limit or a failed placement falls back to
        // committed memory, as a kit would, rather than failing.
    }
    D3D12_HEAP_PROPERTIES properties{};
    // The fallback uses the same custom properties as the pool's heaps, so a buffer can be mapped
    // the same way wherever it ended up.
    if (customUpload) {
        device->GetCustomHeapProperties(&properties, 0, D3D12_HEAP_TYPE_UPLOAD);
    } else {
        properties.Type = static_cast<D3D12_HEAP_TYPE>(heapType);
    }
    hr = device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, static_cast<D3D12_RESOURCE_STATES>(state),
                                         clear, __uuidof(ID3D12Resource), reinterpret_cast<void**>(&resource));
    if (FAILED(hr)) {
        printD3D12Failure("CreateResource", hr);
        // Creation is a common place to find out that the device is gone; reportLost ignores codes
        // that mean something else.
        reportLost(hr);
        return nullptr;
    }
    return resource;
}

// Call this after the resource itself is released, because the pool may give the space to another
// one at once. Emptying the record makes a second call do nothing.
void D3D12Device::releaseMemory(D3D12Memory& memory) {
    if (memory.pool) memory.pool->release(memory.placement);
    memory = D3D12Memory{};
}

std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetSpec& spec) {
    // The spec is checked before anything is made, and a refusal gives null. A set that passes may
    // still find the heaps too full, which D3D12DescriptorSet records in failed.
    if (refuseUnfitDescriptorSetSpec(spec, checkLimits())) return nullptr;
    return std::make_unique<D3D12DescriptorSet>(*this, spec);
}

std::unique_ptr<RenderShader> D3D12Device::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                        RenderShaderFormat format) {
    if (refuseUnfitShader(data, size, format, checkLimits())) return nullptr;
    return std::make_unique<D3D12Shader>(data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerSpec& spec) {
    if (refuseUnfitSampler(spec, checkLimits())) return nullptr;
    return std::make_unique<D3D12Sampler>(spec);
}

std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineSpec& spec) {
    if (refuseUnfitComputePipelineSpec(spec)) return nullptr;
    return std::make_unique<D3D12ComputePipeline>(*this, spec);
}

std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineSpec& spec) {
    if (refuseUnfitGraphicsPipelineSpec(spec, checkLimits())) return nullptr;
    return std::make_unique<D3D12GraphicsPipeline>(*this, spec);
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<D3D12CommandQueue>(*this, type);
}

std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferSpec& spec) {
    if (refuseUnfitBufferSpec(spec, checkLimits())) return nullptr;
    // Testing the pool pointer as well makes sure that a custom buffer has a pool to go to.
    const bool custom = usesCustomUploadPool(spec.heapType, unifiedMemory) && customUploadPool;
    D3D12HeapPool* pool = nullptr;
    if (custom) {
        pool = customUploadPool.get();
    } else {
        // Choosing by the translated heap type rather than by the spec's own gives an unlisted
        // type the default pool, as heapRule maps it to DEFAULT.
        switch (heapRule(spec.heapType).heapType) {
        case d3d12::HEAP_TYPE_DEFAULT: pool = defaultBufferPools[0].get(); break;
        case d3d12::HEAP_TYPE_UPLOAD: pool = defaultBufferPools[1].get(); break;
        case d3d12::HEAP_TYPE_READBACK: pool = defaultBufferPools[2].get(); break;
        default: break; // the GPU-upload heap: committed memory
        }
    }
    return std::make_unique<D3D12Buffer>(*this, spec, pool, custom);
}

// Asks the driver whether it can make a texture of this format with this shape and use, and
// returns true when it cannot. The needed bits are gathered first and must all be present, so a
// format that can be sampled but not rendered to is refused for a render target. A failed query
// counts as a refusal.
bool D3D12Device::refuseUnmadeTexture(const RenderTextureSpec& spec) const {
    D3D12_FEATURE_DATA_FORMAT_SUPPORT support{};
    support.Format = static_cast<DXGI_FORMAT>(toDxgiFormat(spec.format));
    uint32_t needed = spec.dimension == RenderTextureDimension::TEXTURE_1D   ? D3D12_FORMAT_SUPPORT1_TEXTURE1D
                      : spec.dimension == RenderTextureDimension::TEXTURE_3D ? D3D12_FORMAT_SUPPORT1_TEXTURE3D
                                                                             : D3D12_FORMAT_SUPPORT1_TEXTURE2D;
    if (spec.flags & RenderTextureFlag::RENDER_TARGET) needed |= D3D12_FORMAT_SUPPORT1_RENDER_TARGET;
    if (spec.flags & RenderTextureFlag::DEPTH_TARGET) needed |= D3D12_FORMAT_SUPPORT1_DEPTH_STENCIL;
    if (spec.flags & RenderTextureFlag::CUBE) needed |= D3D12_FORMAT_SUPPORT1_TEXTURECUBE;
    const bool known = SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support, sizeof support));
    const uint32_t samples = spec.multisampling.sampleCount;
    // Sample counts are powers of two and serve as their own bits in the mask: 4 samples test bit
    // value 4. A single sample needs no query.
    const bool fits = known && (support.Support1 & needed) == needed &&
                      (samples == 1 || (supportedSampleCounts(spec.format) & samples) != 0);
    if (!fits) std::fputs("The device makes no texture of this format, use and shape; it is not made.\n", stderr);
    return !fits;
}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureSpec& spec) {
    if (refuseUnfitTextureSpec(spec, checkLimits()) || refuseUnmadeTexture(spec)) return nullptr;
    // Using the rule that set the pools' heap flags guarantees that the texture goes to a pool
    // whose heaps admit it. A depth target therefore uses the render target pool.
    const bool target = defaultTextureHeapFlags(spec.flags) == d3d12::HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES;
    return std::make_unique<D3D12Texture>(*this, spec, defaultTexturePools[target ? 1 : 0].get());
}

std::unique_ptr<RenderAccelerationStructure> D3D12Device::createAccelerationStructure(
    const RenderAccelerationStructureSpec& spec) {
    if (refuseUnfitAccelerationStructureSpec(spec, d3d12CreationSpecs(), checkLimits())) return nullptr;
    return std::make_unique<D3D12AccelerationStructure>(spec);
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolSpec& spec) {
    if (refuseUnfitPoolSpec(spec, checkLimits())) return nullptr;
    return std::make_unique<D3D12Pool>(*this, spec);
}

std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutSpec& spec) {
    if (refuseUnfitPipelineLayoutSpec(spec, checkLimits())) return nullptr;
    return std::make_unique<D3D12PipelineLayout>(*this, spec);
}

std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() { return std::make_unique<D3D12CommandFence>(*this); }

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
    return std::make_unique<D3D12CommandSemaphore>(*this);
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferSpec& spec) {
    if (refuseUnfitFramebufferSpec(spec, d3d12CreationSpecs())) return nullptr;
    return std::make_unique<D3D12Framebuffer>(*this, spec);
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(uint32_t queryCount) {
    if (refuseUnfitQueryPool(queryCount)) return nullptr;
    return std::make_unique<D3D12QueryPool>(*this, queryCount);
}

RenderSampleCounts D3D12Device::supportedSampleCounts(RenderFormat format) const {
    const uint32_t dxgi = toDxgiFormat(format);
    // The callback answers for one sample count at a time. Direct3D 12 reports an unsupported
    // count as a success with zero quality levels, so the level count is passed on separately from
    // the success of the query.
    return d3d12SampleCounts([&](uint32_t samples, uint32_t& levels) {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS query{};
        query.Format = static_cast<DXGI_FORMAT>(dxgi);
        query.SampleCount = samples;
        query.Flags = D3D12_MULTISAMPLE_QUALITY_LEVELS_FLAG_NONE;
        if (FAILED(device->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &query, sizeof query))) return false;
        levels = query.NumQualityLevels;
        return true;
    });
}

// ---- Buffers ----

D3D12Buffer::D3D12Buffer(D3D12Device& owner, const RenderBufferSpec& bufferSpec, D3D12HeapPool* pool, bool customUpload)
    : device(owner) {
    spec = bufferSpec;
    const D3D12ResourceRecord record = bufferResourceRecord(spec);
    D3D12_RESOURCE_DESC desc{};
    // The copy below relies on both structures having the same fields in the same order. This
    // check catches an added or dropped field, but not two swapped fields of equal size.
    static_assert(sizeof(D3D12ResourceRecord) == sizeof(D3D12_RESOURCE_DESC));
    std::memcpy(&desc, &record, sizeof desc);
    // The state the buffer is created in is also where its tracking starts, so the same value is
    // stored and passed on.
    state = bufferCreationState(spec);
    const D3D12HeapRule rule = heapRule(spec.heapType);
    ID3D12Resource* resource =
        device.createResource(desc, rule.heapType, customUpload, pool, spec.committed, state, nullptr, memory);
    // If creation failed, native is null; the object still exists, and mapping, naming and
    // descriptor writes test for a resource before they use it.
    native = resource;
    if (resource) gpuAddress = resource->GetGPUVirtualAddress();
}

D3D12Buffer::~D3D12Buffer() {
    // The resource is released before its memory, because space returned to the pool can be given
    // out again at once.
    if (auto* resource = this->resource()) resource->Release();
    device.releaseMemory(memory);
}

// For Direct3D 12 a null readRange means that the CPU may read the whole subresource, and an empty
// range that it will read nothing. The pointer is passed through as a D3D12_RANGE, so callers must
// supply that layout. Returns null if there is no resource or the mapping fails.
void* D3D12Buffer::mapMemory(uint32_t subresource, const void* readRange) {
    if (!resource()) return nullptr;
    void* data = nullptr;
    const HRESULT hr = resource()->Map(subresource, static_cast<const D3D12_RANGE*>(readRange), &data);
    if (FAILED(hr)) {
        printD3D12Failure("Map", hr);
        return nullptr;
    }
    return data;
}

void D3D12Buffer::unmapMemory(uint32_t subresource, const void* writtenRange) {
    // A null writtenRange tells Direct3D 12 that the whole subresource may have been written.
    if (resource()) resource()->Unmap(subresource, static_cast<const D3D12_RANGE*>(writtenRange));
}

std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createFormattedView(RenderFormat format) {
    if (refuseUnfitFormattedView(spec, format, device.checkLimits())) return nullptr;
    return std::make_unique<D3D12BufferFormattedView>(format, this);
}

void D3D12Buffer::setDebugName(const std::string& name) {
    if (resource()) resource()->SetName(toWide(name).c_str());
}

// ---- Textures ----

D3D12Texture::D3D12Texture(D3D12Device& owner, const RenderTextureSpec& textureSpec, D3D12HeapPool* pool) : device(owner) {
    spec = textureSpec;
    spec.optimizedClearValue = nullptr; // only read during creation
    // The count D3D12 makes for none: subresource indices and views count
    // the levels the texture has.
    spec.mipLevels = textureMipCount(textureSpec);
    const D3D12ResourceRecord record = textureResourceRecord(spec);
    D3D12_RESOURCE_DESC desc{};
    // Relies on the size check in the D3D12Buffer constructor, which covers the same pair of
    // structures.
    std::memcpy(&desc, &record, sizeof desc);
    D3D12_CLEAR_VALUE clear{};
    const D3D12_CLEAR_VALUE* clearPointer = nullptr;
    // Taken from the caller's spec, since the pointer in the stored copy was cleared above.
    // Without a clear value the pointer stays null, which Direct3D 12 requires for textures that
    // are neither render nor depth targets.
    if (textureSpec.optimizedClearValue) {
        const D3D12ClearRecord c = clearRecord(*textureSpec.optimizedClearValue);
        static_assert(sizeof(D3D12ClearRecord) == sizeof(D3D12_CLEAR_VALUE));
        std::memcpy(&clear, &c, sizeof clear);
        clearPointer = &clear;
    }
    state = d3d12::RESOURCE_STATE_COMMON;
    native = device.createResource(desc, d3d12::HEAP_TYPE_DEFAULT, false, pool, spec.committed, state, clearPointer, memory);
}

// Wraps a buffer that belongs to a swap chain. With ownsResource false the destructor leaves the
// buffer alone, so whoever fetched it must release it. State and layout start at the values that
// D3D12SwapChain sets when it fetches buffers.
D3D12Texture::D3D12Texture(D3D12Device& owner, const RenderTextureSpec& textureSpec, ID3D12Resource* swapChainBuffer)
    : device(owner), ownsResource(false) {
    spec = textureSpec;
    native = swapChainBuffer;
    state = d3d12::RESOURCE_STATE_COMMON;
    layout = static_cast<uint32_t>(RenderTextureLayout::PRESENT);
}

D3D12Texture::~D3D12Texture() {
    // As with buffers, the resource goes first and its space second. A wrapped swap chain buffer
    // has neither to give back.
    if (ownsResource) {
        if (auto* resource = this->resource()) resource->Release();
        device.releaseMemory(memory);
    }
}

std::unique_ptr<RenderTextureView> D3D12Texture::createView(const RenderTextureViewSpec& viewSpec) {
    // Checked against the stored spec, whose mip count was already resolved when the texture was
    // created.
    if (refuseUnfitTextureView(spec, viewSpec)) return nullptr;
    return std::make_unique<D3D12TextureView>(*this, viewSpec);
}

void D3D12Texture::setDebugName(const std::string& name) {
    if (resource()) resource()->SetName(toWide(name).c_str());
}

// ---- Pools ----

D3D12Pool::D3D12Pool(D3D12Device& owner, const RenderPoolSpec& poolSpec) : device(owner), spec(poolSpec) {
    auto made = std::make_unique<D3D12HeapPool>(device, poolSettings(spec, device.unifiedMemory));
    // Not ok means that the minimum number of blocks could not be made. The local pool is
    // destroyed on return and releases the heaps it did get, and the null member pool tells the
    // create methods below.
    if (!made->ok()) {
        printD3D12Failure("CreatePool", device.lastHeapResult);
        return;
    }
    pool = std::move(made);
}

// A pool whose heaps could not be made places nothing: its resources stay
// unmade rather than landing somewhere the caller did not ask for.
std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferSpec& bufferSpec) {
    if (refuseUnfitBufferSpec(bufferSpec, device.checkLimits())) return nullptr;
    if (!pool) {
        std::fputs("The pool has no heaps; the buffer is not made.\n", stderr);
        return std::make_unique<D3D12Buffer>(device, bufferSpec);
    }
    // The custom flag goes along with the pool so that a committed fallback in createResource uses
    // the same memory properties as the pool's heaps.
    return std::make_unique<D3D12Buffer>(device, bufferSpec, pool.get(), pool->settings().customUploadProperties);
}

std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureSpec& textureSpec) {
    if (refuseUnfitTextureSpec(textureSpec, device.checkLimits()) || device.refuseUnmadeTexture(textureSpec)) return nullptr;
    if (!pool) {
        std::fputs("The pool has no heaps; the texture is not made.\n", stderr);
        return std::make_unique<D3D12Texture>(device, textureSpec);
    }
    return std::make_unique<D3D12Texture>(device, textureSpec, pool.get());
}

// ---- Descriptor sets ----

D3D12DescriptorSet::D3D12DescriptorSet(D3D12Device& owner, const RenderDescriptorSetSpec& spec)
    : device(owner), layout(D3D12DescriptorSetLayout::build(spec)),
      runs(layout, *owner.viewHeap->runs(), *owner.samplerHeap->runs()), shape(spec) {
    // By now runs has claimed a stretch in the view heap and another in the sampler heap. The
    // starts and counts are what it obtained, which can be less than the layout asks for.
    viewFirst = runs.viewFirst();
    viewCount = runs.viewCount();
    samplerFirst = runs.samplerFirst();
    samplerCount = runs.samplerCount();
    // A kind the set does not hold has no first descriptor to point at, so its GPU handle is 0.
    viewGpuHandle = viewCount ? device.viewHeap->gpuHandleAt(viewFirst) : 0;
    samplerGpuHandle = samplerCount ? device.samplerHeap->gpuHandleAt(samplerFirst) : 0;
    // A shortfall means that a heap had no room. The constructor cannot return that, so it is left
    // as a flag.
    failed = viewCount < layout.viewCount || samplerCount < layout.samplerCount;
}

// Turns an index within the set into a CPU address in the view heap. Returns false, with handle
// untouched, for an index the set does not have and for sampler positions, which live in the other
// heap.
bool D3D12DescriptorSet::viewHandle(uint32_t index, D3D12_CPU_DESCRIPTOR_HANDLE& handle) const {
    D3D12DescriptorSetLayout::Position position;
    uint32_t heapIndex = 0;
    if (!runs.resolve(layout, index, position, heapIndex) || position.sampler) return false;
    handle.ptr = static_cast<SIZE_T>(device.viewHeap->cpuHandleAt(heapIndex));
    return true;
}

// Writes one buffer descriptor after a row of checks: the request must suit the set's shape, the
// buffer must have a resource, the index must have a position, and the view must be describable.
// If one of them fails, the descriptor keeps its earlier contents.
void D3D12DescriptorSet::writeBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                     const RenderBufferStructuredView* structuredView,
                                     const RenderBufferFormattedView* formattedView) {
    const auto* b = static_cast<const D3D12Buffer*>(buffer);
    const CreationSpecs& specs = d3d12CreationSpecs();
    // A formatted view refers to a buffer of its own. Its spec goes to the check beside that of
    // the buffer being written, so the two can be compared.
    const RenderBuffer* viewed = formattedView ? static_cast<const D3D12BufferFormattedView*>(formattedView)->buffer : nullptr;
    if (refuseBufferWrite(shape, descriptorIndex, specs.buffer(buffer), bufferSize, structuredView, formattedView, specs.buffer(viewed))) {
        return;
    }
    if (!b || !b->resource()) return;
    D3D12DescriptorSetLayout::Position position;
    if (!layout.position(descriptorIndex, position)) {
        std::fprintf(stderr, "Descriptor index %u is outside the set's descriptors.\n", descriptorIndex);
        return;
    }
    const RenderFormat format =
        formattedView ? static_cast<const D3D12BufferFormattedView*>(formattedView)->format : RenderFormat::UNKNOWN;
    // A bufferSize of 0 selects the whole buffer, so the size in the buffer's spec is passed as
    // well.
    const D3D12BufferViewRecord record =
        bufferViewRecord(position.type, true, b->spec.size, bufferSize, structuredView, format);
    if (record.kind == D3D12BufferViewKind::NONE) return;
    D3D12_CPU_DESCRIPTOR_HANDLE handle{};
    if (!viewHandle(descriptorIndex, handle)) return;
    switch (record.kind) {
    case D3D12BufferViewKind::CONSTANT: {
        D3D12_CONSTANT_BUFFER_VIEW_DESC desc{};
        // A constant view names memory by GPU address instead of by resource, and here it starts
        // at the beginning of the buffer.
        desc.BufferLocation = b->gpuAddress;
        desc.SizeInBytes = record.constantSize;
        device.device->CreateConstantBufferView(&desc, handle);
        break;
    }
    case D3D12BufferViewKind::SHADER_RESOURCE: {
        D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
        desc.Format = static_cast<DXGI_FORMAT>(record.format);
        desc.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
        desc.Shader4ComponentMapping = record.mapping;
        desc.Buffer.FirstElement = record.firstElement;
        desc.Buffer.NumElements = record.elementCount;
        desc.Buffer.StructureByteStride = record.stride;
        desc.Buffer.Flags = static_cast<D3D12_BUFFER_SRV_FLAGS>(record.flags);
        device.device->CreateShaderResourceView(b->resource(), &desc, handle);
        break;
    }
    case D3D12BufferViewKind::UNORDERED_ACCESS: {
        D3D12_UNORDERED_ACCESS_VIEW_DESC desc{};
        desc.Format = static_cast<DXGI_FORMAT>(record.format);
        desc.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
        desc.Buffer.FirstElement = record.firstElement;
        desc.Buffer.NumElements = record.elementCount;
        desc.Buffer.StructureByteStride = record.stride;
        desc.Buffer.Flags = static_cast<D3D12_BUFFER_UAV_FLAGS>(record.flags);
        // The null argument is the counter resource, so these views have no hidden append or
        // consume counter.
        device.device->CreateUnorderedAccessView(b->resource(), nullptr, &desc, handle);
        break;
    }
    default: break;
    }
}

namespace {
// The view members share storage in a union, and ViewDimension tells Direct3D 12 which one to
// read, so just that member is filled. The literal zeros are the plane slice and the lowest
// allowed level of detail.
void fillShaderView(D3D12_SHADER_RESOURCE_VIEW_DESC& desc, const D3D12TextureDescriptorRecord& r) {
    desc.Format = static_cast<DXGI_FORMAT>(r.format);
    desc.ViewDimension = static_cast<D3D12_SRV_DIMENSION>(r.dimension);
    desc.Shader4ComponentMapping = r.mapping;
    switch (r.dimension) {
    case d3d12::SRV_DIMENSION_TEXTURE1D: desc.Texture1D = {r.mostDetailedMip, r.mipLevels, 0.0f}; break;
    case d3d12::SRV_DIMENSION_TEXTURE1DARRAY:
        desc.Texture1DArray = {r.mostDetailedMip, r.mipLevels, r.firstArraySlice, r.arraySize, 0.0f};
        break;
    case d3d12::SRV_DIMENSION_TEXTURE2D: desc.Texture2D = {r.mostDetailedMip, r.mipLevels, 0, 0.0f}; break;
    case d3d12::SRV_DIMENSION_TEXTURE2DARRAY:
        desc.Texture2DArray = {r.mostDetailedMip, r.mipLevels, r.firstArraySlice, r.arraySize, 0, 0.0f};
        break;
    // A multisampled texture has one mip, and this form has no slices, so there is nothing to fill
    // in.
    case d3d12::SRV_DIMENSION_TEXTURE2DMS: break;
    case d3d12::SRV_DIMENSION_TEXTURE2DMSARRAY: desc.Texture2DMSArray = {r.firstArraySlice, r.arraySize}; break;
    case d3d12::SRV_DIMENSION_TEXTURE3D: desc.Texture3D = {r.mostDetailedMip, r.mipLevels, 0.0f}; break;
    case d3d12::SRV_DIMENSION_TEXTURECUBE: desc.TextureCube = {r.mostDetailedMip, r.mipLevels, 0.0f}; break;
    case d3d12::SRV_DIMENSION_TEXTURECUBEARRAY:
        // The start is given in faces but the length in cubes: 12 layers starting at layer 6 are
        // passed as 6 and 2.
        desc.TextureCubeArray = {r.mostDetailedMip, r.mipLevels, r.firstArraySlice, r.cubeCount, 0.0f};
        break;
    default: break;
    }
}

// Each form names a single mip level. A dimension of 0 fills no member, and writeTexture then
// drops the write.
void fillUnorderedView(D3D12_UNORDERED_ACCESS_VIEW_DESC& desc, const D3D12TextureDescriptorRecord& r) {
    desc.Format = static_cast<DXGI_FORMAT>(r.format);
    desc.ViewDimension = static_cast<D3D12_UAV_DIMENSION>(r.dimension);
    switch (r.dimension) {
    case d3d12::UAV_DIMENSION_TEXTURE1D: desc.Texture1D = {r.mostDetailedMip}; break;
    case d3d12::UAV_DIMENSION_TEXTURE1DARRAY: desc.Texture1DArray = {r.mostDetailedMip, r.firstArraySlice, r.arraySize}; break;
    case d3d12::UAV_DIMENSION_TEXTURE2D: desc.Texture2D = {r.mostDetailedMip, 0}; break;
    case d3d12::UAV_DIMENSION_TEXTURE2DARRAY:
        desc.Texture2DArray = {r.mostDetailedMip, r.firstArraySlice, r.arraySize, 0};
        break;
    case d3d12::UAV_DIMENSION_TEXTURE3D: desc.Texture3D = {r.mostDetailedMip, 0, 0}; break;
    default: break;
    }
}

// Stands in when a write names no view: it covers the whole texture in its own format. The view
// spec's counts stay at their defaults, which textureViewRecord cuts to what exists, so a texture
// with 10 mips gets all 10. A 2D texture flagged CUBE is seen as a cube.
D3D12ViewRecord defaultViewRecord(const D3D12Texture& texture) {
    RenderTextureViewSpec view;
    view.format = texture.spec.format;
    switch (texture.spec.dimension) {
    case RenderTextureDimension::TEXTURE_1D: view.dimension = RenderTextureViewDimension::TEXTURE_1D; break;
    case RenderTextureDimension::TEXTURE_3D: view.dimension = RenderTextureViewDimension::TEXTURE_3D; break;
    default:
        view.dimension = (texture.spec.flags & RenderTextureFlag::CUBE) ? RenderTextureViewDimension::TEXTURE_CUBE
                                                                        : RenderTextureViewDimension::TEXTURE_2D;
        break;
    }
    return textureViewRecord(texture.spec, view);
}
} // namespace

// Writes one texture descriptor. The slot's type, together with whether a usable texture and a
// view were given, picks one of the cases of textureWrite, and the two default cases build a view
// of the whole texture.
void D3D12DescriptorSet::writeTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                                      const RenderTextureView* textureView) {
    if (refuseTextureWrite(shape, descriptorIndex, texture, textureLayout, textureView, d3d12CreationSpecs())) return;
    D3D12DescriptorSetLayout::Position position;
    if (!layout.position(descriptorIndex, position)) {
        std::fprintf(stderr, "Descriptor index %u is outside the set's descriptors.\n", descriptorIndex);
        return;
    }
    const auto* t = static_cast<const D3D12Texture*>(texture);
    const auto* v = static_cast<const D3D12TextureView*>(textureView);
    // A texture whose resource could not be made writes what no texture
    // writes: its descriptor would name no resource.
    const bool haveTexture = t && t->resource();
    const D3D12TextureWrite write = textureWrite(position.type, haveTexture, v != nullptr);
    if (write == D3D12TextureWrite::NOTHING) return;
    D3D12_CPU_DESCRIPTOR_HANDLE handle{};
    if (!viewHandle(descriptorIndex, handle)) return;
    // The count decides between plain and multisampled dimensions. The null view has no texture to
    // ask and counts as single-sampled.
    const uint32_t samples = haveTexture ? t->spec.multisampling.sampleCount : 1;
    switch (write) {
    case D3D12TextureWrite::SHADER_VIEW:
    case D3D12TextureWrite::DEFAULT_SHADER_VIEW: {
        const D3D12ViewRecord view = write == D3D12TextureWrite::SHADER_VIEW ? v->record : defaultViewRecord(*t);
        D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
        fillShaderView(desc, textureShaderView(view, samples));
        device.device->CreateShaderResourceView(t->resource(), &desc, handle);
        break;
    }
    case D3D12TextureWrite::NULL_SHADER_VIEW: {
        D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
        fillShaderView(desc, nullTextureShaderView());
        // A null resource with a full description creates a null descriptor, replacing whatever
        // the slot pointed to before.
        device.device->CreateShaderResourceView(nullptr, &desc, handle);
        break;
    }
    case D3D12TextureWrite::UNORDERED_VIEW:
    case D3D12TextureWrite::DEFAULT_UNORDERED_VIEW: {
        const D3D12ViewRecord view = write == D3D12TextureWrite::UNORDERED_VIEW ? v->record : defaultViewRecord(*t);
        D3D12_UNORDERED_ACCESS_VIEW_DESC desc{};
        fillUnorderedView(desc, textureUnorderedView(view));
        // uavDimension gives 0 for shapes that have no unordered view, such as cubes; creating a
        // view from that would be invalid.
        if (desc.ViewDimension == 0) return;
        device.device->CreateUnorderedAccessView(t->resource(), nullptr, &desc, handle);
        break;
    }
    default: break;
    }
}

void D3D12DescriptorSet::writeSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    if (refuseSamplerWrite(shape, descriptorIndex, sampler != nullptr)) return;
    D3D12DescriptorSetLayout::Position position;
    uint32_t heapIndex = 0;
    if (!runs.resolve(layout, descriptorIndex, position, heapIndex)) return;
    if (!position.sampler) return; // an immutable sampler's position: the root signature holds it
    const auto* s = static_cast<const D3D12Sampler*>(sampler);
    D3D12_SAMPLER_DESC desc{};
    static_assert(sizeof(D3D12SamplerRecord) == sizeof(D3D12_SAMPLER_DESC));
    // The record must have the layout of D3D12_SAMPLER_DESC, and the size check above guards the
    // copy.
    std::memcpy(&desc, &s->record, sizeof desc);
    // Samplers have a heap of their own, so the handle is worked out here; viewHandle turns
    // sampler positions away.
    D3D12_CPU_DESCRIPTOR_HANDLE handle{static_cast<SIZE_T>(device.samplerHeap->cpuHandleAt(heapIndex))};
    device.device->CreateSampler(&desc, handle);
}

// In a build without ZVK_D3D12_RAYTRACING the checks still run but no descriptor is written.
void D3D12DescriptorSet::writeAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure* structure) {
    if (refuseStructureWrite(shape, descriptorIndex, structure != nullptr)) return;
    D3D12_CPU_DESCRIPTOR_HANDLE handle{};
    if (!viewHandle(descriptorIndex, handle)) return;
#if defined(ZVK_D3D12_RAYTRACING)
    const auto* s = static_cast<const D3D12AccelerationStructure*>(structure);
    D3D12_SHADER_RESOURCE_VIEW_DESC desc{};
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.ViewDimension = D3D12_SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE;
    desc.Shader4ComponentMapping = d3d12::DEFAULT_SHADER_4_COMPONENT_MAPPING;
    desc.RaytracingAccelerationStructure.Location = d3d12Address(RenderBufferReference(s->buffer, s->offset));
    // The structure is named by its GPU address in the description, and Direct3D 12 requires the
    // resource argument to be null for this kind of view.
    device.device->CreateShaderResourceView(nullptr, &desc, handle);
#endif
}

// ---- Acceleration-structure build info ----

namespace {
// Handed to the record writers as their address lookup, so the code in the rules needs no
// knowledge of how a buffer stores its GPU address.
uint64_t bufferAddress(const RenderBuffer* buffer) {
    return buffer ? static_cast<const D3D12BufferBase*>(buffer)->gpuAddress : 0;
}
} // namespace

void D3D12Device::fillBottomLevelBuildInfo(RenderBottomLevelASBuildInfo& buildInfo, const RenderBottomLevelASMesh* meshes,
                                           uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) {
    // This comes first because the size query below reads the geometry records out of buildData.
    writeBottomLevelRecords(buildInfo, meshes, meshCount, preferFastBuild, preferFastTrace, bufferAddress);
#if defined(ZVK_D3D12_RAYTRACING)
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
    inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(buildFlags(preferFastBuild, preferFastTrace));
    inputs.NumDescs = meshCount;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    // Points straight into buildData, so the vector must not be resized until the query is done.
    inputs.pGeometryDescs = reinterpret_cast<const D3D12_RAYTRACING_GEOMETRY_DESC*>(buildInfo.buildData.data());
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild{};
    // The size structure starts zeroed, so without an ID3D12Device5 the sizes stored below are 0.
    // The driver's figures are upper limits for a build with these inputs.
    if (ID3D12Device5* d5 = device5()) d5->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &prebuild);
    storeBuildSizes(buildInfo, prebuild.ScratchDataSizeInBytes, prebuild.ResultDataMaxSizeInBytes);
#endif
}

// Works like the bottom-level version, but gives the query no instance data: Direct3D 12 sizes a
// top-level structure from the count and flags alone. The instance records therefore need not be
// in GPU memory yet.
void D3D12Device::fillTopLevelBuildInfo(RenderTopLevelASBuildInfo& buildInfo, const RenderTopLevelASInstance* instances,
                                        uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) {
    writeTopLevelRecords(buildInfo, instances, instanceCount, preferFastBuild, preferFastTrace, bufferAddress);
#if defined(ZVK_D3D12_RAYTRACING)
    D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS inputs{};
    inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
    inputs.Flags = static_cast<D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAGS>(buildFlags(preferFastBuild, preferFastTrace));
    inputs.NumDescs = instanceCount;
    inputs.DescsLayout = D3D12_ELEMENTS_LAYOUT_ARRAY;
    D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO prebuild{};
    if (ID3D12Device5* d5 = device5()) d5->GetRaytracingAccelerationStructurePrebuildInfo(&inputs, &prebuild);
    // Both sizes are rounded up to 256: a driver answer of 1000 bytes is stored as 1024.
    storeBuildSizes(buildInfo, prebuild.ScratchDataSizeInBytes, prebuild.ResultDataMaxSizeInBytes);
#endif
}

void D3D12Device::fillShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingPrograms& programs, const RenderPipeline* pipeline) {
    const auto* p = static_cast<const D3D12Pipeline*>(pipeline);
    // The second cast below is valid only for a ray tracing pipeline, so any other type, or null,
    // returns with tableInfo unchanged.
    if (!p || p->type != RenderPipelineType::RAYTRACING) return;
    fillBindingTable(tableInfo, programs, *static_cast<const D3D12RaytracingPipelineBase*>(p), nullptr, 0);
}

} // namespace rhi
