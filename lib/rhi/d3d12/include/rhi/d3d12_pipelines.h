#pragma once
// Root signatures, pipeline states and ray-tracing programs of the Direct3D
// 12 back end as plain records. The records mirror the D3D12 structures
// field for field (the Windows build checks their layouts) and are built in
// per-thread scratch vectors that are cleared, not freed, between calls.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "rhi/d3d12_objects.h"
#include "rhi/d3d12_rules.h"

namespace rhi {

namespace d3d12 {
inline constexpr uint32_t ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE = 0;
inline constexpr uint32_t ROOT_PARAMETER_TYPE_32BIT_CONSTANTS = 1;
inline constexpr uint32_t ROOT_PARAMETER_TYPE_CBV = 2;
inline constexpr uint32_t ROOT_PARAMETER_TYPE_SRV = 3;
inline constexpr uint32_t ROOT_PARAMETER_TYPE_UAV = 4;
inline constexpr uint32_t DESCRIPTOR_RANGE_TYPE_SRV = 0;
inline constexpr uint32_t DESCRIPTOR_RANGE_TYPE_UAV = 1;
inline constexpr uint32_t DESCRIPTOR_RANGE_TYPE_CBV = 2;
inline constexpr uint32_t DESCRIPTOR_RANGE_TYPE_SAMPLER = 3;
inline constexpr uint32_t SHADER_VISIBILITY_ALL = 0;
inline constexpr uint32_t SHADER_VISIBILITY_VERTEX = 1;
inline constexpr uint32_t SHADER_VISIBILITY_GEOMETRY = 4;
inline constexpr uint32_t SHADER_VISIBILITY_PIXEL = 5;
inline constexpr uint32_t STATIC_BORDER_COLOR_TRANSPARENT_BLACK = 0;
inline constexpr uint32_t STATIC_BORDER_COLOR_OPAQUE_BLACK = 1;
inline constexpr uint32_t STATIC_BORDER_COLOR_OPAQUE_WHITE = 2;
inline constexpr uint32_t ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT = 0x1;
inline constexpr uint32_t ROOT_SIGNATURE_FLAG_LOCAL_ROOT_SIGNATURE = 0x80;
inline constexpr uint32_t DESCRIPTOR_RANGE_UNBOUNDED = 0xFFFFFFFFu;

inline constexpr uint32_t BLEND_ZERO = 1;
inline constexpr uint32_t BLEND_OP_ADD = 1;
inline constexpr uint32_t LOGIC_OP_CLEAR = 0;
inline constexpr uint32_t FILL_MODE_SOLID = 3;
inline constexpr uint32_t DEPTH_WRITE_MASK_ZERO = 0;
inline constexpr uint32_t DEPTH_WRITE_MASK_ALL = 1;
inline constexpr uint32_t INPUT_CLASSIFICATION_PER_VERTEX_DATA = 0;
inline constexpr uint32_t INPUT_CLASSIFICATION_PER_INSTANCE_DATA = 1;
inline constexpr uint32_t INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED = 0;
inline constexpr uint32_t INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF = 1;
inline constexpr uint32_t PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED = 0;
inline constexpr uint32_t PRIMITIVE_TOPOLOGY_TYPE_POINT = 1;
inline constexpr uint32_t PRIMITIVE_TOPOLOGY_TYPE_LINE = 2;
inline constexpr uint32_t PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE = 3;
inline constexpr uint32_t DXGI_FORMAT_D32_FLOAT_S8X24_UINT = 20;
} // namespace d3d12

// ---- Shaders and samplers (no D3D12 object of their own) ----

class D3D12Shader : public RenderShader {
public:
    D3D12Shader(const void* data, uint64_t size, const char* entryPointName, RenderShaderFormat format);
    void setDebugName(const std::string&) override {}

    std::vector<uint8_t> bytes;
    std::string entryPoint;
    RenderShaderFormat format;
};

class D3D12Sampler : public RenderSampler {
public:
    explicit D3D12Sampler(const RenderSamplerSpec& spec);

    D3D12SamplerRecord record;
    RenderBorderColor borderColor;
    uint32_t shaderVisibility;
};

class D3D12AccelerationStructure : public RenderAccelerationStructure {
public:
    explicit D3D12AccelerationStructure(const RenderAccelerationStructureSpec& spec)
        : buffer(spec.buffer.ref), offset(spec.buffer.offset), size(spec.size), type(spec.type) {}

    const RenderBuffer* buffer;
    uint64_t offset;
    uint64_t size;
    RenderAccelerationStructureType type;
};

// ---- Root signatures ----

// Layout of D3D12_DESCRIPTOR_RANGE.
struct D3D12DescriptorRangeRecord {
    uint32_t rangeType;
    uint32_t count;
    uint32_t baseRegister;
    uint32_t registerSpace;
    uint32_t offsetFromTableStart;
};

struct D3D12RootParameterRecord {
    uint32_t type;           // root parameter type
    uint32_t shaderRegister; // constants and root descriptors
    uint32_t registerSpace;
    uint32_t valueCount;     // 32-bit constants
    uint32_t firstRange;     // tables: index into the scratch ranges
    uint32_t rangeCount;
    uint32_t visibility;
};

// Layout of D3D12_STATIC_SAMPLER_DESC.
struct D3D12StaticSamplerRecord {
    uint32_t filter;
    uint32_t addressU;
    uint32_t addressV;
    uint32_t addressW;
    float mipLODBias;
    uint32_t maxAnisotropy;
    uint32_t comparisonFunc;
    uint32_t borderColor;
    float minLOD;
    float maxLOD;
    uint32_t shaderRegister;
    uint32_t registerSpace;
    uint32_t visibility;
};

struct D3D12RootSignatureRecords {
    std::vector<D3D12RootParameterRecord> parameters;
    std::vector<D3D12DescriptorRangeRecord> ranges;
    std::vector<D3D12StaticSamplerRecord> staticSamplers;
    uint32_t flags = 0;
};

// Root-parameter records of a layout spec in this thread's scratch vectors,
// and the root indices the layout keeps for binding. The records stay valid
// until the thread's next build.
const D3D12RootSignatureRecords& buildRootSignature(const RenderPipelineLayoutSpec& spec, D3D12PipelineLayoutBase& layout);

// 32-bit values a constant push of `size` bytes (0: the whole range) covers,
// and the value offset of a byte offset.
inline uint32_t pushValueCount(const RenderPushConstantRange& range, uint32_t size) { return ((size == 0 ? range.size : size) + 3) / 4; }
inline uint32_t pushValueOffset(uint32_t offset) { return (offset + 3) / 4; }

// ---- Graphics and compute pipeline states ----

// Layout of D3D12_RENDER_TARGET_BLEND_DESC.
struct D3D12TargetBlendRecord {
    int32_t blendEnable;
    int32_t logicOpEnable;
    uint32_t srcBlend;
    uint32_t destBlend;
    uint32_t blendOp;
    uint32_t srcBlendAlpha;
    uint32_t destBlendAlpha;
    uint32_t blendOpAlpha;
    uint32_t logicOp;
    uint8_t writeMask;
};

// Layout of D3D12_DEPTH_STENCILOP_DESC.
struct D3D12StencilFaceRecord {
    uint32_t failOp;
    uint32_t depthFailOp;
    uint32_t passOp;
    uint32_t func;
};

struct D3D12InputElementRecord {
    const char* semanticName;
    uint32_t semanticIndex;
    uint32_t format;
    uint32_t inputSlot;
    uint32_t alignedByteOffset;
    uint32_t classification;
    uint32_t stepRate;
};

// The fields of D3D12_GRAPHICS_PIPELINE_STATE_DESC that a spec decides.
struct D3D12GraphicsStateRecord {
    bool alphaToCoverage = false;
    D3D12TargetBlendRecord targets[8] = {};
    uint32_t sampleMask = 0xFFFFFFFFu;
    uint32_t fillMode = d3d12::FILL_MODE_SOLID;
    uint32_t cullMode = 0;
    bool frontCounterClockwise = false;
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool depthClip = false;
    bool depthEnable = false;
    uint32_t depthWriteMask = d3d12::DEPTH_WRITE_MASK_ZERO;
    uint32_t depthFunc = d3d12::COMPARISON_FUNC_NEVER;
    bool stencilEnable = false;
    uint8_t stencilReadMask = 0;
    uint8_t stencilWriteMask = 0;
    D3D12StencilFaceRecord frontFace = {};
    D3D12StencilFaceRecord backFace = {};
    uint32_t stripCut = d3d12::INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
    uint32_t topologyType = d3d12::PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
    uint32_t renderTargetCount = 0;
    uint32_t renderTargetFormats[8] = {};
    uint32_t depthFormat = 0;
    uint32_t sampleCount = 1;
};

uint32_t blendFactor(RenderBlend blend);
uint32_t blendOperation(RenderBlendOperation op);
uint32_t logicOperation(RenderLogicOperation op);
uint32_t stencilOperation(RenderStencilOp op);
uint32_t comparisonFunction(RenderComparisonFunction func);
uint32_t inputClassification(const RenderInputSlot* slots, uint32_t slotCount, uint32_t slotIndex);
uint32_t primitiveTopologyType(RenderPrimitiveTopology topology);
// Topology a graphics pipeline keeps for its draws: the description's when it is a
// list or strip D3D draws (1 to 5, the same numbers), else 0.
uint32_t storedTopology(RenderPrimitiveTopology topology);
// DXGI format of a depth target; the typeless 32-bit depth-stencil format
// becomes the depth-stencil format D3D12 writes.
uint32_t depthTargetFormat(RenderFormat format);
// D3D12 has a pipeline state only for cull modes 1 to 3.
bool graphicsPipelineHasState(RenderCullMode cullMode);

// The state record and the input elements (in this thread's scratch vector,
// valid until its next build).
const std::vector<D3D12InputElementRecord>& buildGraphicsState(const RenderGraphicsPipelineSpec& spec,
                                                               D3D12GraphicsStateRecord& out);

// ---- Ray tracing ----

inline constexpr uint32_t kNoProgram = 0xFFFFFFFFu;
inline constexpr uint32_t kShaderIdentifierBytes = 32;

std::u16string utf8ToUtf16(const char* text);
std::string utf16ToUtf8(const std::u16string& text);

// What a ray-tracing state object is built from: per library its exports
// (published name, library function), per hit group its names, and the
// program collection, in collection order.
struct D3D12RaytracingExport {
    std::u16string name;
    std::u16string importName;
};
struct D3D12RaytracingHitGroup {
    std::u16string name;
    std::u16string closestHit; // empty: none
    std::u16string anyHit;
    std::u16string intersection;
};
struct D3D12RaytracingPrograms {
    std::vector<std::vector<D3D12RaytracingExport>> libraryExports;
    std::vector<D3D12RaytracingHitGroup> hitGroups;
    std::vector<std::u16string> collection;     // programs with identifiers
    std::vector<std::u16string> symbolPrograms; // program names of all symbols
};
D3D12RaytracingPrograms collectRaytracingPrograms(const RenderRaytracingPipelineSpec& spec);

class D3D12RaytracingPipelineBase : public D3D12Pipeline {
public:
    D3D12RaytracingPipelineBase() { type = RenderPipelineType::RAYTRACING; }
    // One 32-byte identifier per program, in program-index order.
    std::vector<const void*> identifiers;
    std::map<std::string, uint32_t> programsByName;
    const D3D12PipelineLayoutBase* layout = nullptr;

    // Names the identifiers in collection order.
    void storePrograms(const std::vector<std::u16string>& collection, const std::vector<const void*>& ids);
    // kNoProgram for names the pipeline does not hold.
    RenderPipelineProgram programByName(const std::string& name) const override;
};

// Record stride of a binding table: identifier plus 8 bytes per root
// argument, rounded up to 64.
uint32_t bindingRecordStride(uint32_t rootParameterCount);
// Lays out and fills a binding table. `sets` (count entries, null ones
// allowed) give the local root arguments. An entry naming a program the
// pipeline does not hold is refused with one line and its record left zero.
void fillBindingTable(RenderShaderBindingTableInfo& info, const RenderShaderBindingPrograms& programs,
                      const D3D12RaytracingPipelineBase& pipeline, const D3D12DescriptorSetBase* const* sets,
                      uint32_t setCount);

} // namespace rhi
