/*
 * Callers describe resources, pipelines and copies here, and hand the records to a back end or to
 * the request checks. Records point at resources and arrays without owning them, so what they
 * point at must outlive the call; the build and binding-table results are the exception and hold
 * their bytes in vectors. Defaults come from member initialisers, which makes a fresh record well
 * defined but often not yet usable, since sizes, formats and layouts start unset. Larger records
 * nest smaller ones by pointer and count, so a pipeline layout reaches its descriptor ranges
 * through its sets. Two records hold unions, and what a reader may take from them depends on the
 * fields beside the union.
 */
#pragma once
// Plain value types of the render hardware interface: enumerations, bit sets
// and the description records that callers fill and pass by pointer. Both
// back ends translate every value at the point of use; 0 means "not set".
// Arrays inside records are a pointer plus a 32-bit count and are only read
// during the call that receives them.

#include <cstdint>
#include <string>
#include <vector>

namespace rhi {

// Forward declarations are enough because the records hold these types by pointer; this header
// therefore does not depend on the interface classes.
struct RenderBuffer;
struct RenderTexture;
struct RenderTextureView;
struct RenderSampler;
struct RenderShader;
struct RenderPipelineLayout;
struct RenderDescriptorSet;

// Window the swap chain presents into (an SDL_Window* on this platform).
using RenderWindow = void*;

// Values after UNKNOWN are numbered by position, so an entry inserted in the middle shifts each
// later one. Any table indexed by format, or number stored from one, has to change together with
// this list.
enum class RenderFormat : uint32_t {
    UNKNOWN = 0,
    R32G32B32A32_TYPELESS, R32G32B32A32_FLOAT, R32G32B32A32_UINT, R32G32B32A32_SINT,
    R32G32B32_TYPELESS, R32G32B32_FLOAT, R32G32B32_UINT, R32G32B32_SINT,
    R16G16B16A16_TYPELESS, R16G16B16A16_FLOAT, R16G16B16A16_UNORM, R16G16B16A16_UINT,
    R16G16B16A16_SNORM, R16G16B16A16_SINT,
    R32G32_TYPELESS, R32G32_FLOAT, R32G32_UINT, R32G32_SINT,
    R8G8B8A8_TYPELESS, R8G8B8A8_UNORM, R8G8B8A8_UINT, R8G8B8A8_SNORM, R8G8B8A8_SINT,
    B8G8R8A8_UNORM,
    R16G16_TYPELESS, R16G16_FLOAT, R16G16_UNORM, R16G16_UINT, R16G16_SNORM, R16G16_SINT,
    R32_TYPELESS, D32_FLOAT, D32_FLOAT_S8_UINT, R32_FLOAT, R32_UINT, R32_SINT,
    R8G8_TYPELESS, R8G8_UNORM, R8G8_UINT, R8G8_SNORM, R8G8_SINT,
    R16_TYPELESS, R16_FLOAT, D16_UNORM, R16_UNORM, R16_UINT, R16_SNORM, R16_SINT,
    R8_TYPELESS, R8_UNORM, R8_UINT, R8_SNORM, R8_SINT,
    BC1_TYPELESS, BC1_UNORM, BC1_UNORM_SRGB,
    BC2_TYPELESS, BC2_UNORM, BC2_UNORM_SRGB,
    BC3_TYPELESS, BC3_UNORM, BC3_UNORM_SRGB,
    BC4_TYPELESS, BC4_UNORM, BC4_SNORM,
    BC5_TYPELESS, BC5_UNORM, BC5_SNORM,
    BC6H_TYPELESS, BC6H_UF16, BC6H_SF16,
    BC7_TYPELESS, BC7_UNORM, BC7_UNORM_SRGB,
};
// Pins the count: an entry added or removed before the last one moves it off 74 and stops the
// build. Two entries swapped, or one appended after the last, pass unnoticed.
static_assert(static_cast<uint32_t>(RenderFormat::BC7_UNORM_SRGB) == 74);

enum class RenderShaderFormat : uint32_t { UNKNOWN = 0, DXIL = 1, SPIRV = 2 };
enum class RenderDeviceType : uint32_t { UNKNOWN = 0, INTEGRATED = 1, DISCRETE = 2, VIRTUAL = 3, CPU = 4 };
enum class RenderCommandListType : uint32_t { UNKNOWN = 0, DIRECT = 1, COMPUTE = 2, COPY = 3 };
enum class RenderHeapType : uint32_t { UNKNOWN = 0, DEFAULT = 1, UPLOAD = 2, READBACK = 3, GPU_UPLOAD = 4 };
enum class RenderTextureDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3 };
enum class RenderTextureViewDimension : uint32_t { UNKNOWN = 0, TEXTURE_1D = 1, TEXTURE_2D = 2, TEXTURE_3D = 3, TEXTURE_CUBE = 4 };
enum class RenderTextureArrangement : uint32_t { UNKNOWN = 0, ROW_MAJOR = 1 };
// PRESENT must stay last: CommandChecks::refuseBarriers takes it as the highest valid layout, so a
// value added after it would be refused in each barrier.
enum class RenderTextureLayout : uint32_t {
    UNKNOWN = 0, GENERAL, SHADER_READ, COLOR_WRITE, DEPTH_WRITE, DEPTH_READ,
    COPY_SOURCE, COPY_DEST, RESOLVE_SOURCE, RESOLVE_DEST, PRESENT,
};
enum class RenderFilter : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
enum class RenderMipmapMode : uint32_t { UNKNOWN = 0, NEAREST = 1, LINEAR = 2 };
enum class RenderTextureAddressMode : uint32_t { UNKNOWN = 0, WRAP, MIRROR, CLAMP, BORDER, MIRROR_ONCE };
enum class RenderBorderColor : uint32_t { UNKNOWN = 0, TRANSPARENT_BLACK, OPAQUE_BLACK, OPAQUE_WHITE };
enum class RenderComparisonFunction : uint32_t {
    UNKNOWN = 0, NEVER, LESS, EQUAL, LESS_EQUAL, GREATER, NOT_EQUAL, GREATER_EQUAL, ALWAYS,
};
enum class RenderPrimitiveTopology : uint32_t {
    UNKNOWN = 0, POINT_LIST, LINE_LIST, LINE_STRIP, TRIANGLE_LIST, TRIANGLE_STRIP, TRIANGLE_FAN,
};
enum class RenderCullMode : uint32_t { UNKNOWN = 0, NONE, FRONT, BACK };
enum class RenderFrontFace : uint32_t { UNKNOWN = 0, CLOCKWISE, COUNTER_CLOCKWISE };
enum class RenderBlend : uint32_t {
    UNKNOWN = 0, ZERO, ONE, SRC_COLOR, INV_SRC_COLOR, SRC_ALPHA, INV_SRC_ALPHA, DEST_ALPHA,
    INV_DEST_ALPHA, DEST_COLOR, INV_DEST_COLOR, SRC_ALPHA_SAT, BLEND_FACTOR, INV_BLEND_FACTOR,
    SRC1_COLOR, INV_SRC1_COLOR, SRC1_ALPHA, INV_SRC1_ALPHA,
};
enum class RenderBlendOperation : uint32_t { UNKNOWN = 0, ADD, SUBTRACT, REV_SUBTRACT, MIN, MAX };
enum class RenderLogicOperation : uint32_t {
    UNKNOWN = 0, CLEAR, SET, COPY, COPY_INVERTED, NOOP, INVERT, AND, NAND, OR, NOR, XOR, EQUIV,
    AND_REVERSE, AND_INVERTED, OR_REVERSE, OR_INVERTED,
};
enum class RenderStencilOp : uint32_t {
    UNKNOWN = 0, KEEP, ZERO, REPLACE, INCREMENT_AND_CLAMP, DECREMENT_AND_CLAMP, INVERT,
    INCREMENT_AND_WRAP, DECREMENT_AND_WRAP,
};
enum class RenderInputSlotClassification : uint32_t { UNKNOWN = 0, PER_VERTEX_DATA, PER_INSTANCE_DATA };
enum class RenderDescriptorRangeType : uint32_t {
    UNKNOWN = 0, CONSTANT_BUFFER, FORMATTED_BUFFER, READ_WRITE_FORMATTED_BUFFER, TEXTURE,
    READ_WRITE_TEXTURE, SAMPLER, STRUCTURED_BUFFER, READ_WRITE_STRUCTURED_BUFFER,
    BYTE_ADDRESS_BUFFER, READ_WRITE_BYTE_ADDRESS_BUFFER, ACCELERATION_STRUCTURE,
};
enum class RenderRootDescriptorType : uint32_t { UNKNOWN = 0, CONSTANT_BUFFER, SHADER_RESOURCE, UNORDERED_ACCESS };
enum class RenderPipelineType : uint32_t { UNKNOWN = 0, COMPUTE, GRAPHICS, RAYTRACING };
// Has no unknown value, unlike most enumerations here: a zeroed mode means MIN.
// CommandChecks::refuseResolveMode accepts values up to AVERAGE, so that one has to stay the
// highest.
enum class RenderResolveMode : uint32_t { MIN = 0, MAX = 1, AVERAGE = 2 };
// IDENTITY is 0 and leaves a channel where it is, so a zeroed mapping changes nothing. R to A name
// a source channel explicitly: r = B reads the blue channel into red.
enum class RenderSwizzle : uint8_t { IDENTITY = 0, ZERO, ONE, R, G, B, A };
enum class RenderTextureCopyType : uint32_t { UNKNOWN = 0, SUBRESOURCE = 1, PLACED_FOOTPRINT = 2 };
enum class RenderAccelerationStructureType : uint32_t { UNKNOWN = 0, TOP_LEVEL = 1, BOTTOM_LEVEL = 2 };
enum class RenderRaytracingPipelineLibrarySymbolType : uint32_t {
    UNKNOWN = 0, RAYGEN, MISS, CLOSEST_HIT, ANY_HIT, INTERSECTION, CALLABLE,
};

// Bit sets.
using RenderBufferFlags = uint32_t;
namespace RenderBufferFlag {
// An unscoped enumeration inside a namespace keeps the names qualified, yet lets values be joined
// with | straight into a RenderBufferFlags without casts; VERTEX | INDEX gives 0x3.
enum : uint32_t {
    NONE = 0x0, VERTEX = 0x1, INDEX = 0x2, STORAGE = 0x4, CONSTANT = 0x8, FORMATTED = 0x10,
    ACCELERATION_STRUCTURE = 0x20, ACCELERATION_STRUCTURE_INPUT = 0x40, UNORDERED_ACCESS = 0x80,
    SHADER_BINDING_TABLE = 0x100, ACCELERATION_STRUCTURE_SCRATCH = 0x200,
};
}
using RenderTextureFlags = uint32_t;
namespace RenderTextureFlag {
// Barriers depend on these: COLOR_WRITE needs RENDER_TARGET, while DEPTH_WRITE and DEPTH_READ need
// DEPTH_TARGET. A texture created without the flag has the whole barrier call refused.
enum : uint32_t { NONE = 0x0, RENDER_TARGET = 0x1, DEPTH_TARGET = 0x2, STORAGE = 0x4, UNORDERED_ACCESS = 0x8, CUBE = 0x10 };
}
using RenderBarrierStages = uint32_t;
namespace RenderBarrierStage {
enum : uint32_t { NONE = 0x0, GRAPHICS = 0x1, COMPUTE = 0x2, COPY = 0x4 };
}
using RenderBufferAccessBits = uint32_t;
namespace RenderBufferAccess {
enum : uint32_t { NONE = 0x0, READ = 0x1, WRITE = 0x2 };
}
using RenderShaderStageFlags = uint32_t;
namespace RenderShaderStageFlag {
enum : uint32_t {
    NONE = 0x0, VERTEX = 0x1, GEOMETRY = 0x2, PIXEL = 0x4, COMPUTE = 0x8, RAYGEN = 0x10,
    ANY_HIT = 0x20, CLOSEST_HIT = 0x40, MISS = 0x80, INTERSECTION = 0x100, CALLABLE = 0x200,
};
}
namespace RenderColorWriteEnable {
// One bit per channel, so ALL is 1 + 2 + 4 + 8 = 0xF, and the mask fits the 8-bit field of the
// blend record.
enum : uint8_t { RED = 0x1, GREEN = 0x2, BLUE = 0x4, ALPHA = 0x8, ALL = 0xF };
}
// Bit n set when 2^n samples are supported (bits 0..6 for 1..64 samples).
using RenderSampleCounts = uint32_t;

// Records, fields in their fixed order.

struct RenderBufferReference {
    const RenderBuffer* ref = nullptr;
    uint64_t offset = 0;
    RenderBufferReference() = default;
    // Left implicit on purpose of use: a plain buffer pointer converts to a reference at byte 0
    // wherever a record or call takes one. The buffer is not owned and must outlive the reference.
    RenderBufferReference(const RenderBuffer* buffer, uint64_t byteOffset = 0) : ref(buffer), offset(byteOffset) {}
};

struct RenderBufferSpec {
    uint64_t size = 0;
    // Decides the directions a copy may take: CommandChecks::refuseBufferRoles refuses an UPLOAD
    // buffer as destination and a READBACK buffer as source.
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    // Has to name each later use at creation. Binding as an index buffer without INDEX, or as a
    // vertex buffer without VERTEX, is refused.
    RenderBufferFlags flags = RenderBufferFlag::NONE;
    bool committed = false;
};

struct RenderMultisamplingLocation {
    int8_t x = 0; // sixteenths of a pixel, -8..7
    int8_t y = 0;
};

// Positions are offsets in sixteenths, so x = 4 is a quarter of a pixel and x = -8 half a pixel
// the other way. The array has room for 16 positions, whatever the sample count.
struct RenderMultisampling {
    uint32_t sampleCount = 1;
    RenderMultisamplingLocation sampleLocations[16] = {};
    bool sampleLocationsEnabled = false;
};

struct RenderColor {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};

// Has no member initialisers, so a plain declaration leaves both fields undefined; fill both
// before use.
struct RenderDepthStencilValue {
    float depth;
    uint8_t stencil;
};

// The union has no tag of its own, so a reader must know from the format which member was written:
// depth for a depth format, colour otherwise.
struct RenderClearValue {
    RenderFormat format = RenderFormat::UNKNOWN;
    union {
        RenderColor color;
        RenderDepthStencilValue depth;
    };
    // Needed because RenderColor's initialisers make its constructor non-trivial, which leaves the
    // union without a default one. It makes color the active member, as opaque black (0, 0, 0, 1);
    // assign depth as a whole to switch.
    RenderClearValue() : color() {}
};

struct RenderTextureSpec {
    RenderTextureDimension dimension = RenderTextureDimension::UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    // 0 asks for the whole chain down to 1x1, not for no levels: a 256x64 texture then gets 9,
    // since its longer side halves from 256 to 1 in eight steps.
    uint32_t mipLevels = 0;
    // Ignored when layers of a volume are counted: a 3D texture has one layer and takes its third
    // extent from depth.
    uint32_t arraySize = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement::UNKNOWN;
    const RenderClearValue* optimizedClearValue = nullptr;
    RenderTextureFlags flags = RenderTextureFlag::NONE;
    bool committed = false;
};

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle::IDENTITY;
    RenderSwizzle g = RenderSwizzle::IDENTITY;
    RenderSwizzle b = RenderSwizzle::IDENTITY;
    RenderSwizzle a = RenderSwizzle::IDENTITY;
};

// With the defaults a view reaches each level and layer from the first on. On a texture of 9
// levels, mipSlice = 2 with mipLevels untouched covers levels 2 to 8, which is seven.
struct RenderTextureViewSpec {
    // For an attachment, UNKNOWN means the texture's own format, as attachmentFormat resolves it.
    RenderFormat format = RenderFormat::UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    uint32_t mipLevels = UINT32_MAX; // UINT32_MAX: all from mipSlice on
    uint32_t mipSlice = 0;
    uint32_t arraySize = UINT32_MAX; // UINT32_MAX: all from arrayIndex on
    uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
};

// Usable as constructed: linear filtering, wrapping on each axis. The anisotropy and comparison
// values are filled in, but both features stay off until their flags are set.
struct RenderSamplerSpec {
    RenderFilter minFilter = RenderFilter::LINEAR;
    RenderFilter magFilter = RenderFilter::LINEAR;
    RenderMipmapMode mipmapMode = RenderMipmapMode::LINEAR;
    RenderTextureAddressMode addressU = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressV = RenderTextureAddressMode::WRAP;
    RenderTextureAddressMode addressW = RenderTextureAddressMode::WRAP;
    float mipLODBias = 0.0f;
    uint32_t maxAnisotropy = 16;
    bool anisotropyEnabled = false;
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction::LESS_EQUAL;
    bool comparisonEnabled = false;
    RenderBorderColor borderColor = RenderBorderColor::OPAQUE_BLACK;
    float minLOD = 0.0f;
    // High enough to clamp nothing: sides are 32-bit numbers, so a full chain has at most 32
    // levels.
    float maxLOD = 1000.0f;
    uint32_t shaderVisibility = 0; // D3D12 immutable samplers: 2 vertex, 3 geometry, 4 pixel, else all
};

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType::UNKNOWN;
    uint32_t count = 0;
    uint32_t binding = 0;
    const RenderSampler* const* immutableSampler = nullptr; // count entries when set
};

// A boundless range has to be the last one, hence one flag for the set instead of one per range;
// Vulkan likewise allows a variable count only on the highest binding.
struct RenderDescriptorSetSpec {
    const RenderDescriptorRange* descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    bool lastRangeIsBoundless = false;
    uint32_t boundlessRangeSize = 0;
};

// Offset and size are in bytes, while pushes have to be whole 32-bit values inside the range, so a
// size that is a multiple of 4 can be filled completely.
struct RenderPushConstantRange {
    uint32_t binding = 0;
    uint32_t set = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    RenderShaderStageFlags stageFlags = RenderShaderStageFlag::NONE;
};

// Bound by an index checked against the layout's count, so a layout with three of them takes 0 to
// 2.
struct RenderRootDescriptorSpec {
    uint32_t shaderRegister = 0;
    uint32_t registerSpace = 0;
    RenderRootDescriptorType type = RenderRootDescriptorType::UNKNOWN;
};

// Pointers nest here: each set record points at its own ranges, and a range may point at samplers.
// Each level must stay alive until the creating call returns, not just the outermost array.
struct RenderPipelineLayoutSpec {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    // A set's index when binding must be below the count, so with two sets 0 and 1 are valid and 2
    // is refused.
    const RenderDescriptorSetSpec* descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
    const RenderRootDescriptorSpec* rootDescriptorDescs = nullptr;
    uint32_t rootDescriptorDescsCount = 0;
    bool isLocal = false;
    bool allowInputLayout = false;
};

struct RenderSpecConstant {
    uint32_t index = 0;
    // Carries raw 32 bits. Assigning 1.0f converts it to the integer 1; a float constant needs its
    // bit pattern copied in, 0x3F800000 for 1.0f.
    uint32_t value = 0;
};

struct RenderInputSlot {
    uint32_t index = 0;
    uint32_t stride = 0;
    RenderInputSlotClassification classification = RenderInputSlotClassification::PER_VERTEX_DATA;
};

// Direct3D 12 matches an input by semantic name and index, Vulkan by location, so an element meant
// for both back ends fills all three. slotIndex refers to the index of a RenderInputSlot, which
// supplies the stride.
struct RenderInputElement {
    const char* semanticName = nullptr;
    uint32_t semanticIndex = 0;
    uint32_t location = 0;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t slotIndex = 0;
    uint32_t alignedByteOffset = 0;
};

// The default factors give source * 1 + destination * 0, the same result as no blending. For
// ordinary transparency use SRC_ALPHA and INV_SRC_ALPHA: at alpha 0.25 the result is a quarter
// source and three quarters destination.
struct RenderBlendSpec {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend::ONE;
    RenderBlend dstBlend = RenderBlend::ZERO;
    RenderBlendOperation blendOp = RenderBlendOperation::ADD;
    RenderBlend srcBlendAlpha = RenderBlend::ONE;
    RenderBlend dstBlendAlpha = RenderBlend::ZERO;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation::ADD;
    uint8_t renderTargetWriteMask = RenderColorWriteEnable::ALL;
};

// The defaults pass each test and keep the stored value, so enabling stencil without filling a
// face leaves that face without effect.
struct RenderStencilOps {
    RenderStencilOp passOp = RenderStencilOp::KEEP;
    RenderStencilOp failOp = RenderStencilOp::KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp::KEEP;
    RenderComparisonFunction stencilFunction = RenderComparisonFunction::ALWAYS;
};

// The masks, comparison functions and logic operation have values from the start, but depth,
// stencil, blending and the logic operation are switched by their own flags, which start false.
// Setting depthFunction alone does not turn the depth test on.
struct RenderGraphicsPipelineSpec {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    RenderComparisonFunction depthFunction = RenderComparisonFunction::LESS;
    bool depthClipEnabled = false;
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool dynamicDepthBiasEnabled = false;
    bool depthEnabled = false;
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    // 0xFF covers the 8 bits of a stencil value, for reading and for writing.
    uint32_t stencilReadMask = 0xFF;
    uint32_t stencilWriteMask = 0xFF;
    uint32_t stencilReference = 0;
    RenderStencilOps stencilFrontFace;
    RenderStencilOps stencilBackFace;
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    RenderCullMode cullMode = RenderCullMode::NONE;
    RenderFrontFace frontFace = RenderFrontFace::COUNTER_CLOCKWISE;
    RenderFormat renderTargetFormat[8] = {};
    // The empty braces run each element's initialisers, so all eight start with blending off and
    // full write masks rather than zeroed, which would write no channel. Entry i goes with
    // renderTargetFormat[i]; renderTargetCount says how many are in use.
    RenderBlendSpec renderTargetBlend[8] = {};
    uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    RenderLogicOperation logicOp = RenderLogicOperation::NOOP;
    RenderFormat depthTargetFormat = RenderFormat::UNKNOWN;
    const RenderInputSlot* inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderComputePipelineSpec {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrarySymbol {
    const char* importName = nullptr;
    RenderRaytracingPipelineLibrarySymbolType type = RenderRaytracingPipelineLibrarySymbolType::UNKNOWN;
    const char* exportName = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

// Each symbol in turn points at its own specialization constants, so three levels of arrays must
// stay valid during creation.
struct RenderRaytracingPipelineLibrary {
    const RenderShader* shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    uint32_t symbolsCount = 0;
};

struct RenderRaytracingPipelineHitGroup {
    const char* hitGroupName = nullptr;
    const char* closestHitName = nullptr;
    const char* anyHitName = nullptr;
    const char* intersectionName = nullptr;
};

struct RenderRaytracingPipelineSpec {
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    uint32_t maxPayloadSize = 0;
    // 8 bytes, the two barycentric floats that built-in triangle intersection reports; a custom
    // intersection shader with larger attributes needs more.
    uint32_t maxAttributeSize = 2 * sizeof(float);
    // A depth of 1 lets the ray generation shader trace, but no hit or miss shader it reaches may
    // trace again.
    uint32_t maxRecursionDepth = 1;
    bool stateUpdateEnabled = false;
};

// The number that RenderShaderBindingProgramList takes in its arrays to choose the programs of a
// binding table.
struct RenderPipelineProgram {
    uint32_t programIndex = 0;
};

struct RenderPoolSpec {
    RenderHeapType heapType = RenderHeapType::UNKNOWN;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false;
};

struct RenderAccelerationStructureSpec {
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;
    RenderBufferReference buffer;
    uint64_t size = 0;
};

// Offsets inside both buffer references and vertexStride are in bytes, while the two counts are in
// indices and vertices.
struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat::UNKNOWN;
    RenderFormat vertexFormat = RenderFormat::UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    // Opaque geometry skips any-hit shaders, so leave this false where one has to run, for
    // instance for alpha testing.
    bool isOpaque = false;
};

// Sizes have to be known before a build, because the scratch and result buffers must exist by
// then. The geometry records live in this record, so keep it until the build has been recorded.
struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0;
    // Set at most one of this and preferFastTrace: Direct3D 12 and Vulkan both treat the two as
    // mutually exclusive.
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    std::vector<uint8_t> buildData; // the back end's geometry records
};

// Two defaults make an instance useless until filled. A ray sees an instance when its own mask
// shares a bit with instanceMask, so 0 is missed by each ray, and the zero transform collapses the
// geometry to a point.
struct RenderTopLevelASInstance {
    RenderBufferReference bottomLevelAS;
    uint32_t instanceID = 0;
    uint32_t instanceMask = 0;
    uint32_t instanceContributionToHitGroupIndex = 0;
    uint32_t flags = 0; // bit 0: no triangle facing culling
    // Three rows of four, translation in the last column: the identity has 1 at [0][0], [1][1] and
    // [2][2], and a move by 5 along x puts 5 at [0][3].
    float transform[3][4] = {};
};

struct RenderTopLevelASBuildInfo {
    // A native record is 48 bytes of transform, two packed 32-bit words and an 8-byte address,
    // which makes 64; three instances thus take 192 bytes.
    std::vector<uint8_t> instancesBufferData; // 64-byte native records, uploaded by the caller
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
};

// size spans the group and stride one record, so 192 bytes at a stride of 64 hold three records.
struct RenderShaderBindingGroupInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t stride = 0;
    uint32_t startIndex = 0;
};

struct RenderShaderBindingGroups {
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

struct RenderShaderBindingProgramList {
    const uint32_t* programs = nullptr; // RenderPipelineProgram indices
    uint32_t programsCount = 0;
};

struct RenderShaderBindingPrograms {
    RenderShaderBindingProgramList rayGen;
    RenderShaderBindingProgramList miss;
    RenderShaderBindingProgramList hitGroup;
    RenderShaderBindingProgramList callable;
};

// The groups hold offsets and sizes but no pointers, so the record can be copied or moved without
// breaking them.
struct RenderShaderBindingTableInfo {
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroups groups;
};

struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    // Counted in structures, not bytes: element 10 at a stride of 16 begins at byte 160.
    uint32_t firstElement = 0;
};

// The colour textures and their views are parallel arrays under one count. Without a view, an
// attachment is drawn at its texture's first level in the texture's format.
struct RenderFramebufferSpec {
    const RenderTexture* const* colorAttachments = nullptr;
    const RenderTextureView* const* colorAttachmentViews = nullptr; // may be null; entries may be null
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    bool depthAttachmentReadOnly = false;
};

struct RenderSwapChainSpec {
    RenderWindow window = nullptr;
    RenderFormat format = RenderFormat::UNKNOWN;
    uint32_t textureCount = 2;
    bool presentIdEnabled = false;
    uint32_t maxFrameLatency = 1;
};

// A default viewport has no size, which the command checks refuse, and its depths must stay within
// [0, 1].
struct RenderViewport {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f, minDepth = 0.0f, maxDepth = 1.0f;
};

// Width is right - left, so {10, 0, 30, 20} covers 20x20 pixels and the default covers none. Edges
// are signed, so a rectangle may begin outside its target and be clipped.
struct RenderRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0; // right and bottom exclusive
};

struct RenderBox {
    int32_t left = 0, top = 0, front = 0, right = 0, bottom = 0, back = 0;
};

// size is in bytes counted from the reference's offset, so offset plus size has to stay within the
// buffer. The offset must be a multiple of 4.
struct RenderVertexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
};

// size is in bytes, not indices: 12 bytes of R16_UINT hold 6 indices, and an indexed draw is
// measured against that number.
struct RenderIndexBufferView {
    RenderBufferReference buffer;
    uint32_t size = 0;
    RenderFormat format = RenderFormat::UNKNOWN; // R32_UINT, R16_UINT or R8_UINT
};

// The row length is in texels but the offset in bytes. Direct3D 12 wants rows at multiples of 256
// bytes, so 100 texels of 4 bytes, 400 bytes, are padded to 512 and rowWidth becomes 128. Nothing
// is initialised by default.
struct RenderTextureCopyPlacedFootprint {
    RenderFormat format;
    uint32_t width;
    uint32_t height;
    uint32_t depth;
    uint32_t rowWidth; // texels
    uint64_t offset;
};

struct RenderTextureCopySubresource {
    uint32_t mipLevel;
    uint32_t arrayIndex;
};

// type tells which union member and which pointer count. The two factories below set the three
// together, which is less error-prone than filling the fields by hand.
struct RenderTextureCopyLocation {
    const RenderTexture* texture = nullptr;
    const RenderBuffer* buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType::UNKNOWN;
    union {
        RenderTextureCopySubresource subresource;
        RenderTextureCopyPlacedFootprint placedFootprint;
    };
    // Value-initialises the larger member, so its fields read as zero before a factory writes one.
    RenderTextureCopyLocation() : placedFootprint() {}

    static RenderTextureCopyLocation Subresource(const RenderTexture* texture, uint32_t mipLevel = 0, uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation loc;
        loc.texture = texture;
        loc.type = RenderTextureCopyType::SUBRESOURCE;
        // Assigning the whole struct makes subresource the active member in place of the footprint
        // the constructor chose; buffer stays null.
        loc.subresource = {mipLevel, arrayIndex};
        return loc;
    }
    static RenderTextureCopyLocation PlacedFootprint(const RenderBuffer* buffer, RenderFormat format, uint32_t width,
                                                     uint32_t height, uint32_t depth, uint32_t rowWidth, uint64_t offset = 0) {
        RenderTextureCopyLocation loc;
        loc.buffer = buffer;
        loc.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        // The braces fill the fields by position, so reordering RenderTextureCopyPlacedFootprint
        // would silently mix up the 32-bit numbers.
        loc.placedFootprint = {format, width, height, depth, rowWidth, offset};
        return loc;
    }
};

struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    RenderBufferAccessBits accessBits = RenderBufferAccess::NONE;
};

// The default layout is not acceptable in a barrier: UNKNOWN gets the whole call refused, so a
// target layout must be chosen.
struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
};

struct RenderInterfaceCapabilities {
    RenderShaderFormat shaderFormat = RenderShaderFormat::UNKNOWN;
};

struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType::UNKNOWN;
    uint32_t vendor = 0;
    uint64_t driverVersion = 0;
    uint64_t dedicatedVideoMemory = 0;
    // What the driver's own caches are keyed by: its device id and the
    // identity of its pipeline-cache data (Vulkan's pipelineCacheUUID; zero
    // where the API has none).
    uint32_t deviceId = 0;
    uint8_t pipelineCacheId[16] = {};
};

// Everything starts false or 0, so a feature that a back end does not set reads as unsupported.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    bool sampleLocations = false;
    bool resolveModes = false;
    bool programmableSamplePositions = false;
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    bool samplerMirrorClampToEdge = false;
    bool presentWait = false;
    bool displayTiming = false;
    uint64_t maxTextureSize = 0;
    bool preferHDR = false;
    bool triangleFan = false;
    bool dynamicDepthBias = false;
    bool uma = false;
    bool gpuUploadHeap = false;
    bool timestampQueries = false;
};

} // namespace rhi
