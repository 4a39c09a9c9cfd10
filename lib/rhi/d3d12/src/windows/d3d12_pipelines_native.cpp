// Root signatures and pipeline states made from the rules' records.
#include <array>
#include <cstring>

#include "d3d12_native.h"

namespace rhi {

// Turns pipeline and layout descriptions into D3D12 root signatures, pipeline states and
// ray-tracing state objects. Each constructor has the rules build plain records, copies or casts
// them into D3D12 structures, calls the device and keeps the result in native. A failed creation
// prints a line and leaves native unset, which the destructors and naming methods test for.
// Pipelines read the root signature out of their layout, so the layout has to be made first.
static_assert(sizeof(D3D12DescriptorRangeRecord) == sizeof(D3D12_DESCRIPTOR_RANGE));
// Range and sampler arrays are handed over by reinterpret_cast, blend and stencil records by
// memcpy, so the strides must agree. These asserts compare sizes only: a change to the order of a
// record's fields would still compile, and must be matched to the D3D12 structure by hand.
static_assert(sizeof(D3D12StaticSamplerRecord) == sizeof(D3D12_STATIC_SAMPLER_DESC));
static_assert(sizeof(D3D12TargetBlendRecord) == sizeof(D3D12_RENDER_TARGET_BLEND_DESC));
static_assert(sizeof(D3D12StencilFaceRecord) == sizeof(D3D12_DEPTH_STENCILOP_DESC));

namespace {
// Scratch arrays, one per thread, cleared at each use so their capacity is reused. The
// descriptions point into them, so their contents need to hold only until the create call of the
// same constructor returns.
thread_local std::vector<D3D12_ROOT_PARAMETER> tParameters;
thread_local std::vector<D3D12_INPUT_ELEMENT_DESC> tElements;

// Borrows the shader's bytes without copying, so the shader must live until the create call
// returns. A null shader or one without bytes gives {nullptr, 0}, which is how D3D12 marks a stage
// as absent; the optional geometry and pixel stages rely on this.
D3D12_SHADER_BYTECODE bytecodeOf(const RenderShader* shader) {
    const auto* s = static_cast<const D3D12Shader*>(shader);
    if (!s || s->bytes.empty()) return D3D12_SHADER_BYTECODE{nullptr, 0};
    return D3D12_SHADER_BYTECODE{s->bytes.data(), s->bytes.size()};
}

// Returns a borrowed pointer with no reference added. It is null for a null layout.
ID3D12RootSignature* rootSignatureOf(const RenderPipelineLayout* layout) {
    return layout ? static_cast<ID3D12RootSignature*>(static_cast<const D3D12PipelineLayoutBase*>(layout)->native) : nullptr;
}
} // namespace

D3D12PipelineLayout::D3D12PipelineLayout(D3D12Device& device, const RenderPipelineLayoutSpec& spec) {
    // Besides returning the records, the call receives this layout to fill in. The description
    // below points into the ranges and static samplers of these records, so nothing may rebuild
    // them before serialization.
    const D3D12RootSignatureRecords& records = buildRootSignature(spec, *this);
    tParameters.clear();
    for (const D3D12RootParameterRecord& p : records.parameters) {
        D3D12_ROOT_PARAMETER parameter{};
        parameter.ParameterType = static_cast<D3D12_ROOT_PARAMETER_TYPE>(p.type);
        parameter.ShaderVisibility = static_cast<D3D12_SHADER_VISIBILITY>(p.visibility);
        // D3D12_ROOT_PARAMETER holds a union, so the type decides which member may be written. The
        // default case covers the root descriptors, which need just a register and a space.
        switch (p.type) {
        case d3d12::ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE:
            parameter.DescriptorTable.NumDescriptorRanges = p.rangeCount;
            // All tables share one flat range array. With firstRange 3 and rangeCount 2, a table
            // points at ranges[3] and covers ranges[3] and ranges[4].
            parameter.DescriptorTable.pDescriptorRanges =
                reinterpret_cast<const D3D12_DESCRIPTOR_RANGE*>(records.ranges.data() + p.firstRange);
            break;
        case d3d12::ROOT_PARAMETER_TYPE_32BIT_CONSTANTS:
            parameter.Constants = {p.shaderRegister, p.registerSpace, p.valueCount};
            break;
        default: parameter.Descriptor = {p.shaderRegister, p.registerSpace}; break;
        }
        tParameters.push_back(parameter);
    }
    D3D12_ROOT_SIGNATURE_DESC desc{};
    desc.NumParameters = static_cast<UINT>(tParameters.size());
    desc.pParameters = tParameters.data();
    desc.NumStaticSamplers = static_cast<UINT>(records.staticSamplers.size());
    desc.pStaticSamplers = reinterpret_cast<const D3D12_STATIC_SAMPLER_DESC*>(records.staticSamplers.data());
    desc.Flags = static_cast<D3D12_ROOT_SIGNATURE_FLAGS>(records.flags);
    ID3DBlob* blob = nullptr;
    ID3DBlob* errors = nullptr;
    const HRESULT hr = D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &errors);
    if (FAILED(hr)) {
        if (errors) {
            // The blob's size bounds the print, so the text need not end in a zero byte. The
            // serializer's own message replaces the general failure line when there is one.
            std::fprintf(stderr, "%.*s\n", static_cast<int>(errors->GetBufferSize()),
                         static_cast<const char*>(errors->GetBufferPointer()));
        } else {
            printD3D12Failure("D3D12SerializeRootSignature", hr);
        }
        releaseCom(errors);
        releaseCom(blob);
        return;
    }
    // Released on success too, since the serializer may hand back a blob there; releaseCom accepts
    // null.
    releaseCom(errors);
    ID3D12RootSignature* signature = nullptr;
    const HRESULT created = device.device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                               __uuidof(ID3D12RootSignature),
                                                               reinterpret_cast<void**>(&signature));
    // The runtime has taken what it needs from the serialized bytes by now, so the blob goes
    // before the result is checked and both paths free it.
    blob->Release();
    if (FAILED(created)) {
        printD3D12Failure("CreateRootSignature", created);
        return;
    }
    native = signature;
}

D3D12PipelineLayout::~D3D12PipelineLayout() {
    if (auto* signature = rootSignature()) signature->Release();
}

D3D12ComputePipeline::D3D12ComputePipeline(D3D12Device& device, const RenderComputePipelineSpec& spec) {
    type = RenderPipelineType::COMPUTE;
    // As on Vulkan: without its layout or shader the driver is not asked.
    if (!spec.pipelineLayout || !spec.computeShader) {
        // Prints the same line a refusal by the driver would, though no call was made.
        printD3D12Failure("CreateComputePipelineState", E_INVALIDARG);
        return;
    }
    D3D12_COMPUTE_PIPELINE_STATE_DESC desc{};
    desc.pRootSignature = rootSignatureOf(spec.pipelineLayout);
    desc.CS = bytecodeOf(spec.computeShader);
    ID3D12PipelineState* state = nullptr;
    const HRESULT hr = device.device->CreateComputePipelineState(&desc, __uuidof(ID3D12PipelineState),
                                                                 reinterpret_cast<void**>(&state));
    if (FAILED(hr)) {
        printD3D12Failure("CreateComputePipelineState", hr);
        return;
    }
    native = state;
}

D3D12ComputePipeline::~D3D12ComputePipeline() {
    // Releases the one reference taken at creation; after a failed creation there is nothing to
    // release.
    if (native) static_cast<ID3D12PipelineState*>(native)->Release();
}

void D3D12ComputePipeline::setDebugName(const std::string& name) {
    if (native) static_cast<ID3D12PipelineState*>(native)->SetName(toWide(name).c_str());
}

D3D12GraphicsPipeline::D3D12GraphicsPipeline(D3D12Device& device, const RenderGraphicsPipelineSpec& spec) {
    type = RenderPipelineType::GRAPHICS;
    // Copied, because the spec's array belongs to the caller. Slots, topology and stencil
    // reference are stored before the early returns, so a pipeline without a state object still
    // carries them. D3D12 sets vertex strides, the exact topology and the stencil reference on the
    // command list, not in the pipeline state.
    if (spec.inputSlots && spec.inputSlotsCount) inputSlots.assign(spec.inputSlots, spec.inputSlots + spec.inputSlotsCount);
    topology = storedTopology(spec.primitiveTopology);
    stencilReference = spec.stencilReference;
    // Other cull modes get no state; binding the pipeline says so.
    if (!graphicsPipelineHasState(spec.cullMode)) return;
    if (!spec.pipelineLayout || !spec.vertexShader) {
        printD3D12Failure("CreateGraphicsPipelineState", E_INVALIDARG);
        return;
    }
    D3D12GraphicsStateRecord r;
    // Fills r and returns the input elements separately. The loop copies only the semanticName
    // pointers, so those strings must stay alive until CreateGraphicsPipelineState returns.
    const std::vector<D3D12InputElementRecord>& elements = buildGraphicsState(spec, r);
    tElements.clear();
    for (const D3D12InputElementRecord& e : elements) {
        tElements.push_back({e.semanticName, e.semanticIndex, static_cast<DXGI_FORMAT>(e.format), e.inputSlot,
                             e.alignedByteOffset, static_cast<D3D12_INPUT_CLASSIFICATION>(e.classification), e.stepRate});
    }
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc{};
    desc.pRootSignature = rootSignatureOf(spec.pipelineLayout);
    desc.VS = bytecodeOf(spec.vertexShader);
    desc.GS = bytecodeOf(spec.geometryShader);
    desc.PS = bytecodeOf(spec.pixelShader);
    desc.BlendState.AlphaToCoverageEnable = r.alphaToCoverage;
    // With independent blending off, D3D12 applies RenderTarget[0] to every target; the other
    // seven entries are still filled from the record.
    desc.BlendState.IndependentBlendEnable = FALSE;
    for (uint32_t i = 0; i < 8; i++) std::memcpy(&desc.BlendState.RenderTarget[i], &r.targets[i], sizeof r.targets[i]);
    desc.SampleMask = r.sampleMask;
    desc.RasterizerState.FillMode = static_cast<D3D12_FILL_MODE>(r.fillMode);
    desc.RasterizerState.CullMode = static_cast<D3D12_CULL_MODE>(r.cullMode);
    desc.RasterizerState.FrontCounterClockwise = r.frontCounterClockwise;
    desc.RasterizerState.DepthBias = r.depthBias;
    desc.RasterizerState.DepthBiasClamp = r.depthBiasClamp;
    desc.RasterizerState.SlopeScaledDepthBias = r.slopeScaledDepthBias;
    desc.RasterizerState.DepthClipEnable = r.depthClip;
    desc.DepthStencilState.DepthEnable = r.depthEnable;
    desc.DepthStencilState.DepthWriteMask = static_cast<D3D12_DEPTH_WRITE_MASK>(r.depthWriteMask);
    desc.DepthStencilState.DepthFunc = static_cast<D3D12_COMPARISON_FUNC>(r.depthFunc);
    desc.DepthStencilState.StencilEnable = r.stencilEnable;
    desc.DepthStencilState.StencilReadMask = r.stencilReadMask;
    desc.DepthStencilState.StencilWriteMask = r.stencilWriteMask;
    std::memcpy(&desc.DepthStencilState.FrontFace, &r.frontFace, sizeof r.frontFace);
    std::memcpy(&desc.DepthStencilState.BackFace, &r.backFace, sizeof r.backFace);
    desc.InputLayout = {tElements.data(), static_cast<UINT>(tElements.size())};
    desc.IBStripCutValue = static_cast<D3D12_INDEX_BUFFER_STRIP_CUT_VALUE>(r.stripCut);
    desc.PrimitiveTopologyType = static_cast<D3D12_PRIMITIVE_TOPOLOGY_TYPE>(r.topologyType);
    desc.NumRenderTargets = r.renderTargetCount;
    // RTVFormats has eight entries, so renderTargetCount must not exceed 8. D3D12 wants the unused
    // ones to be DXGI_FORMAT_UNKNOWN, which the zeroed desc provides: a count of 2 writes entries
    // 0 and 1 and leaves 2 to 7 unknown.
    for (uint32_t i = 0; i < r.renderTargetCount; i++) desc.RTVFormats[i] = static_cast<DXGI_FORMAT>(r.renderTargetFormats[i]);
    desc.DSVFormat = static_cast<DXGI_FORMAT>(r.depthFormat);
    desc.SampleDesc = {r.sampleCount, 0};
    ID3D12PipelineState* state = nullptr;
    const HRESULT hr = device.device->CreateGraphicsPipelineState(&desc, __uuidof(ID3D12PipelineState),
                                                                  reinterpret_cast<void**>(&state));
    if (FAILED(hr)) {
        printD3D12Failure("CreateGraphicsPipelineState", hr);
        return;
    }
    native = state;
}

D3D12GraphicsPipeline::~D3D12GraphicsPipeline() {
    if (native) static_cast<ID3D12PipelineState*>(native)->Release();
}

void D3D12GraphicsPipeline::setDebugName(const std::string& name) {
    if (native) static_cast<ID3D12PipelineState*>(native)->SetName(toWide(name).c_str());
}

#if defined(ZVK_D3D12_RAYTRACING)
namespace {
// Owns two references, the state object in native and its properties interface, and releases both.
// Either may be null after a failed creation.
class D3D12RaytracingPipeline : public D3D12RaytracingPipelineBase {
public:
    D3D12RaytracingPipeline(D3D12Device& device, const RenderRaytracingPipelineSpec& spec, const RenderPipeline* previous);
    ~D3D12RaytracingPipeline() override {
        releaseCom(properties);
        if (native) static_cast<ID3D12StateObject*>(native)->Release();
    }
    void setDebugName(const std::string& name) override {
        if (native) static_cast<ID3D12StateObject*>(native)->SetName(toWide(name).c_str());
    }
    ID3D12StateObjectProperties* properties = nullptr;
};

// Copies unit by unit. wchar_t is 16 bits on Windows, so surrogate pairs pass through unchanged.
std::wstring wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Describes the pipeline as a list of subobjects that point at local structures and strings,
// creates or extends a state object from it, then reads back the shader identifiers. Everything
// the list points at must outlive the create call, which is why it is all held in locals of this
// constructor.
D3D12RaytracingPipeline::D3D12RaytracingPipeline(D3D12Device& device, const RenderRaytracingPipelineSpec& spec,
                                                 const RenderPipeline* previous) {
    layout = static_cast<const D3D12PipelineLayoutBase*>(spec.pipelineLayout);
    const D3D12RaytracingPrograms programs = collectRaytracingPrograms(spec);
    // Every name below must stay put until the state object is made.
    std::vector<std::vector<std::wstring>> exportNames(programs.libraryExports.size());
    std::vector<std::vector<std::wstring>> importNames(programs.libraryExports.size());
    std::vector<std::vector<D3D12_EXPORT_DESC>> exports(programs.libraryExports.size());
    std::vector<D3D12_DXIL_LIBRARY_DESC> libraries(programs.libraryExports.size());
    std::vector<D3D12_STATE_SUBOBJECT> subobjects;
    // The associations below keep pointers to elements of this vector, so it must not reallocate.
    // The 8 covers the fixed subobjects pushed after the libraries and hit groups: 2 libraries and
    // 3 hit groups reserve 13. Raise it when adding another subobject.
    subobjects.reserve(spec.librariesCount + spec.hitGroupsCount + 8);
    for (size_t l = 0; l < programs.libraryExports.size(); l++) {
        for (const D3D12RaytracingExport& e : programs.libraryExports[l]) {
            exportNames[l].push_back(wide(e.name));
            importNames[l].push_back(wide(e.importName));
        }
        // A second loop, because push_back may move the strings, and a short string keeps its
        // characters inside itself. Pointers are taken only once both name lists are complete.
        for (size_t e = 0; e < exportNames[l].size(); e++) {
            exports[l].push_back({exportNames[l][e].c_str(), importNames[l][e].c_str(), D3D12_EXPORT_FLAG_NONE});
        }
        // libraryExports runs parallel to spec.libraries, so one index serves both.
        libraries[l].DXILLibrary = bytecodeOf(spec.libraries[l].shader);
        libraries[l].NumExports = static_cast<UINT>(exports[l].size());
        libraries[l].pExports = exports[l].data();
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_DXIL_LIBRARY, &libraries[l]});
    }
    // Filled completely before the next loop takes pointers, for the same reason as the export
    // names. Entry h belongs to programs.hitGroups[h].
    std::vector<std::array<std::wstring, 4>> groupNames;
    std::vector<D3D12_HIT_GROUP_DESC> groups(programs.hitGroups.size());
    for (const D3D12RaytracingHitGroup& g : programs.hitGroups) {
        groupNames.push_back({wide(g.name), wide(g.closestHit), wide(g.anyHit), wide(g.intersection)});
    }
    for (size_t h = 0; h < groups.size(); h++) {
        // D3D12 expects null, not an empty string, for a shader the group does not have. The
        // string is taken by reference so that the pointer leads into groupNames and not into a
        // temporary.
        auto orNull = [](const std::wstring& s) { return s.empty() ? nullptr : s.c_str(); };
        // The structure wants any-hit before closest-hit, while groupNames stores closest-hit at 1
        // and any-hit at 2, hence the swapped indices.
        groups[h] = {groupNames[h][0].c_str(), D3D12_HIT_GROUP_TYPE_TRIANGLES, orNull(groupNames[h][2]),
                     orNull(groupNames[h][1]), orNull(groupNames[h][3])};
        subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_HIT_GROUP, &groups[h]});
    }
    std::vector<std::wstring> collection;
    for (const auto& n : programs.collection) collection.push_back(wide(n));
    std::vector<LPCWSTR> collectionNames;
    for (const auto& n : collection) collectionNames.push_back(n.c_str());
    std::vector<std::wstring> symbols;
    for (const auto& n : programs.symbolPrograms) symbols.push_back(wide(n));
    std::vector<LPCWSTR> symbolNames;
    for (const auto& n : symbols) symbolNames.push_back(n.c_str());

    D3D12_RAYTRACING_SHADER_CONFIG shaderConfig{spec.maxPayloadSize, spec.maxAttributeSize};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_SHADER_CONFIG, &shaderConfig});
    // back() is the shader configuration just pushed, so no other push may come between the two.
    // The association gives every collected program the payload and attribute sizes.
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION shaderAssociation{&subobjects.back(), static_cast<UINT>(collectionNames.size()),
                                                             collectionNames.data()};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &shaderAssociation});
    D3D12_LOCAL_ROOT_SIGNATURE localSignature{rootSignatureOf(spec.pipelineLayout)};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &localSignature});
    // Ties the layout's signature, again the last subobject pushed, to the programs in
    // symbolPrograms only.
    D3D12_SUBOBJECT_TO_EXPORTS_ASSOCIATION localAssociation{&subobjects.back(), static_cast<UINT>(symbolNames.size()),
                                                            symbolNames.data()};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_SUBOBJECT_TO_EXPORTS_ASSOCIATION, &localAssociation});
    // The global signature comes from the device, shared by its ray-tracing pipelines; the spec's
    // own layout serves as a local signature above.
    D3D12_GLOBAL_ROOT_SIGNATURE globalSignature{rootSignatureOf(device.raytracingGlobalLayout.get())};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_GLOBAL_ROOT_SIGNATURE, &globalSignature});
    // No association names this signature, so it acts as the default for exports without an
    // explicit local one.
    D3D12_LOCAL_ROOT_SIGNATURE deviceLocal{rootSignatureOf(device.raytracingLocalLayout.get())};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_LOCAL_ROOT_SIGNATURE, &deviceLocal});
    // D3D12 extends only state objects created with this flag, so a pipeline meant to serve as
    // previousPipeline later needs stateUpdateEnabled now.
    D3D12_STATE_OBJECT_CONFIG objectConfig{spec.stateUpdateEnabled ? D3D12_STATE_OBJECT_FLAG_ALLOW_STATE_OBJECT_ADDITIONS
                                                                   : D3D12_STATE_OBJECT_FLAG_NONE};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_STATE_OBJECT_CONFIG, &objectConfig});
    D3D12_RAYTRACING_PIPELINE_CONFIG pipelineConfig{spec.maxRecursionDepth};
    subobjects.push_back({D3D12_STATE_SUBOBJECT_TYPE_RAYTRACING_PIPELINE_CONFIG, &pipelineConfig});

    D3D12_STATE_OBJECT_DESC desc{D3D12_STATE_OBJECT_TYPE_RAYTRACING_PIPELINE, static_cast<UINT>(subobjects.size()),
                                 subobjects.data()};
    ID3D12StateObject* object = nullptr;
    const auto* parent = static_cast<const D3D12Pipeline*>(previous);
    ID3D12Device5* device5 = device.device5();
    ID3D12Device7* device7 = device.device7();
    // device5() is null when the runtime made an older interface. Leaving here keeps native unset,
    // as after a failed creation.
    if (!device5) {
        std::fputs("Ray-tracing pipelines need a newer Direct3D 12 device than this runtime made.\n", stderr);
        return;
    }
    // Extending needs a previous pipeline that was really made, updates enabled in this spec, and
    // the newer device interface. If one of these is lacking, the same description builds a state
    // object from scratch and the previous pipeline is ignored.
    if (parent && parent->native && spec.stateUpdateEnabled && device7) {
        const HRESULT hr = device7->AddToStateObject(&desc, static_cast<ID3D12StateObject*>(parent->native),
                                                           __uuidof(ID3D12StateObject), reinterpret_cast<void**>(&object));
        if (FAILED(hr)) {
            printD3D12Failure("AddToStateObject", hr);
            return;
        }
    } else {
        const HRESULT hr =
            device5->CreateStateObject(&desc, __uuidof(ID3D12StateObject), reinterpret_cast<void**>(&object));
        if (FAILED(hr)) {
            printD3D12Failure("CreateStateObject", hr);
            return;
        }
    }
    // Stored before the query, so the destructor releases the object even if the query fails. In
    // that case no programs are stored.
    native = object;
    const HRESULT hr = object->QueryInterface(__uuidof(ID3D12StateObjectProperties), reinterpret_cast<void**>(&properties));
    if (FAILED(hr)) {
        printD3D12Failure("QueryInterface", hr);
        properties = nullptr;
        return;
    }
    std::vector<const void*> ids;
    // Identifiers are gathered in the order of programs.collection, because storePrograms receives
    // the two lists side by side. GetShaderIdentifier gives null for a name it does not know.
    for (const auto& name : collection) ids.push_back(properties->GetShaderIdentifier(name.c_str()));
    storePrograms(programs.collection, ids);
}
} // namespace
#endif

std::unique_ptr<RenderPipeline> D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineSpec& spec,
                                                                      const RenderPipeline* previousPipeline) {
    // A null result means the spec was refused or the build has no ray tracing. A failure inside
    // the constructor still returns an object, one whose native is unset unless only the
    // properties query failed.
    if (refuseUnfitRaytracingPipelineSpec(spec)) return nullptr;
#if defined(ZVK_D3D12_RAYTRACING)
    return std::make_unique<D3D12RaytracingPipeline>(*this, spec, previousPipeline);
#else
    (void)spec;
    (void)previousPipeline;
    // The headers this was built with declare no ray tracing, and the
    // device never reports it.
    std::fputs("Ray-tracing pipelines are not part of this build.\n", stderr);
    return nullptr;
#endif
}

} // namespace rhi
