#pragma once
// What the Direct3D 12 back end asks of D3D12 and DXGI, as plain numbers so
// that the rules build and are tested without the Windows headers. The
// records mirror the D3D12 structures field for field; the Windows build
// checks their layouts and every constant against the headers.

#include <cstdint>

#include "rhi/render_types.h"

namespace rhi {

// ---- Constants (values of the D3D12 and DXGI headers) ----
namespace d3d12 {
inline constexpr uint32_t DXGI_FORMAT_UNKNOWN = 0;
inline constexpr uint32_t DXGI_FORMAT_INVALID = 0xFFFFFFFFu;
inline constexpr uint32_t DXGI_FORMAT_R32G8X24_TYPELESS = 19;
inline constexpr uint32_t DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS = 21;
inline constexpr uint32_t DXGI_FORMAT_R32_TYPELESS = 39;
inline constexpr uint32_t DXGI_FORMAT_D32_FLOAT = 40;
inline constexpr uint32_t DXGI_FORMAT_R32_FLOAT = 41;

inline constexpr uint32_t HEAP_TYPE_DEFAULT = 1;
inline constexpr uint32_t HEAP_TYPE_UPLOAD = 2;
inline constexpr uint32_t HEAP_TYPE_READBACK = 3;
inline constexpr uint32_t HEAP_TYPE_CUSTOM = 4;
inline constexpr uint32_t HEAP_TYPE_GPU_UPLOAD = 5;
inline constexpr uint32_t HEAP_FLAG_ALLOW_ONLY_BUFFERS = 0xC0;
inline constexpr uint32_t HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES = 0x44;
inline constexpr uint32_t HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES = 0x84;

inline constexpr uint32_t RESOURCE_STATE_COMMON = 0;
inline constexpr uint32_t RESOURCE_STATE_COPY_DEST = 0x400;
inline constexpr uint32_t RESOURCE_STATE_GENERIC_READ = 0xAC3;
inline constexpr uint32_t RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE = 0x400000;

inline constexpr uint32_t RESOURCE_DIMENSION_UNKNOWN = 0;
inline constexpr uint32_t RESOURCE_DIMENSION_BUFFER = 1;
inline constexpr uint32_t RESOURCE_DIMENSION_TEXTURE1D = 2;
inline constexpr uint32_t RESOURCE_DIMENSION_TEXTURE2D = 3;
inline constexpr uint32_t RESOURCE_DIMENSION_TEXTURE3D = 4;
inline constexpr uint32_t TEXTURE_LAYOUT_UNKNOWN = 0;
inline constexpr uint32_t TEXTURE_LAYOUT_ROW_MAJOR = 1;
inline constexpr uint32_t RESOURCE_FLAG_NONE = 0;
inline constexpr uint32_t RESOURCE_FLAG_ALLOW_RENDER_TARGET = 0x1;
inline constexpr uint32_t RESOURCE_FLAG_ALLOW_DEPTH_STENCIL = 0x2;
inline constexpr uint32_t RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS = 0x4;

inline constexpr uint32_t FILTER_ANISOTROPIC = 0x55;
inline constexpr uint32_t FILTER_COMPARISON_ANISOTROPIC = 0xD5;
inline constexpr uint32_t FILTER_COMPARISON_BIT = 0x80;
inline constexpr uint32_t TEXTURE_ADDRESS_MODE_WRAP = 1;
inline constexpr uint32_t COMPARISON_FUNC_NEVER = 1;

inline constexpr uint32_t DEFAULT_SHADER_4_COMPONENT_MAPPING = 0x1688;
inline constexpr uint32_t SHADER_COMPONENT_MAPPING_FORCE_VALUE_0 = 4;
inline constexpr uint32_t SHADER_COMPONENT_MAPPING_FORCE_VALUE_1 = 5;

inline constexpr uint32_t COMMAND_LIST_TYPE_DIRECT = 0;
inline constexpr uint32_t COMMAND_LIST_TYPE_COMPUTE = 2;
inline constexpr uint32_t COMMAND_LIST_TYPE_COPY = 3;

inline constexpr uint32_t DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV = 0;
inline constexpr uint32_t DESCRIPTOR_HEAP_TYPE_SAMPLER = 1;
inline constexpr uint32_t DESCRIPTOR_HEAP_TYPE_RTV = 2;
inline constexpr uint32_t DESCRIPTOR_HEAP_TYPE_DSV = 3;
inline constexpr uint32_t DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE = 0x1;

inline constexpr uint32_t SRV_DIMENSION_BUFFER = 1;
inline constexpr uint32_t SRV_DIMENSION_TEXTURE1D = 2;
inline constexpr uint32_t SRV_DIMENSION_TEXTURE1DARRAY = 3;
inline constexpr uint32_t SRV_DIMENSION_TEXTURE2D = 4;
inline constexpr uint32_t SRV_DIMENSION_TEXTURE2DARRAY = 5;
inline constexpr uint32_t SRV_DIMENSION_TEXTURE2DMS = 6;
inline constexpr uint32_t SRV_DIMENSION_TEXTURE2DMSARRAY = 7;
inline constexpr uint32_t SRV_DIMENSION_TEXTURE3D = 8;
inline constexpr uint32_t SRV_DIMENSION_TEXTURECUBE = 9;
inline constexpr uint32_t SRV_DIMENSION_TEXTURECUBEARRAY = 10;
inline constexpr uint32_t SRV_DIMENSION_RAYTRACING_ACCELERATION_STRUCTURE = 11;
inline constexpr uint32_t UAV_DIMENSION_BUFFER = 1;
inline constexpr uint32_t UAV_DIMENSION_TEXTURE1D = 2;
inline constexpr uint32_t UAV_DIMENSION_TEXTURE1DARRAY = 3;
inline constexpr uint32_t UAV_DIMENSION_TEXTURE2D = 4;
inline constexpr uint32_t UAV_DIMENSION_TEXTURE2DARRAY = 5;
inline constexpr uint32_t UAV_DIMENSION_TEXTURE3D = 8;
inline constexpr uint32_t BUFFER_SRV_FLAG_RAW = 0x1;
inline constexpr uint32_t BUFFER_UAV_FLAG_RAW = 0x1;

inline constexpr uint32_t RAYTRACING_GEOMETRY_TYPE_TRIANGLES = 0;
inline constexpr uint32_t RAYTRACING_GEOMETRY_FLAG_OPAQUE = 0x1;
inline constexpr uint32_t RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION = 0x2;
inline constexpr uint32_t RAYTRACING_AS_BUILD_FLAG_PREFER_FAST_TRACE = 0x4;
inline constexpr uint32_t RAYTRACING_AS_BUILD_FLAG_PREFER_FAST_BUILD = 0x8;

inline constexpr uint32_t FEATURE_LEVEL_11_0 = 0xB000;
inline constexpr uint32_t SHADER_MODEL_6_0 = 0x60;
inline constexpr uint32_t RAYTRACING_TIER_1_0 = 10;
inline constexpr uint32_t RAYTRACING_TIER_1_1 = 11;
inline constexpr uint32_t DXGI_ADAPTER_FLAG_REMOTE = 0x1;
inline constexpr uint32_t DXGI_ADAPTER_FLAG_SOFTWARE = 0x2;

inline constexpr uint32_t E_INVALIDARG = 0x80070057u;
inline constexpr uint32_t DXGI_ERROR_NOT_FOUND = 0x887A0002u;
inline constexpr uint32_t DXGI_ERROR_DEVICE_REMOVED = 0x887A0005u;
inline constexpr uint32_t DXGI_ERROR_DEVICE_HUNG = 0x887A0006u;
inline constexpr uint32_t DXGI_ERROR_DEVICE_RESET = 0x887A0007u;
inline constexpr uint32_t DXGI_ERROR_DRIVER_INTERNAL_ERROR = 0x887A0020u;

// Allocator flags: default pools not zeroed, multisampled textures always
// committed, small buffers not preferentially committed.
inline constexpr uint32_t MEMORY_ALLOCATOR_FLAGS = 0x1C;
} // namespace d3d12

// ---- Formats ----

// DXGI format of a render format; 0xFFFFFFFF above 74.
uint32_t toDxgiFormat(RenderFormat format);
// Format a shader reads a texture through: depth formats become their
// readable colour twins.
uint32_t toDxgiViewFormat(RenderFormat format);

// ---- Queues ----

// D3D12 command-list type of a queue or list type; false for any other
// value, which gets an object without a D3D12 queue.
bool commandListType(RenderCommandListType type, uint32_t& out);

// ---- Heaps ----

struct D3D12HeapRule {
    uint32_t heapType;      // D3D12 heap type given to the allocator
    uint32_t creationState; // first state of a buffer on that heap
};
// Any value other than 2, 3 or 4 is the device-local heap.
D3D12HeapRule heapRule(RenderHeapType heapType);

// ---- Resource descriptions (layout of D3D12_RESOURCE_DESC) ----

struct D3D12ResourceRecord {
    uint32_t dimension;
    uint64_t alignment;
    uint64_t width;
    uint32_t height;
    uint16_t depthOrArraySize;
    uint16_t mipLevels;
    uint32_t format;
    uint32_t sampleCount;
    uint32_t sampleQuality;
    uint32_t layout;
    uint32_t flags;
};

uint64_t alignUp256(uint64_t value);

D3D12ResourceRecord bufferResourceRecord(const RenderBufferSpec& spec);
// First resource state of a buffer: the acceleration-structure state for
// structure storage, plus the state its heap demands.
uint32_t bufferCreationState(const RenderBufferSpec& spec);
D3D12ResourceRecord textureResourceRecord(const RenderTextureSpec& spec);

// Clear value as D3D12 takes it (layout of D3D12_CLEAR_VALUE).
struct D3D12ClearRecord {
    uint32_t format;
    float values[4]; // colour, or depth then the stencil byte in the next word
};
D3D12ClearRecord clearRecord(const RenderClearValue& value);

// ---- Texture views ----

uint32_t componentMapping(const RenderComponentMapping& mapping);

struct D3D12ViewRecord {
    uint32_t format;    // DXGI format
    uint32_t dimension; // RenderTextureViewDimension value
    uint32_t mipLevels;
    uint32_t mipSlice;
    uint32_t arraySize;
    uint32_t arrayIndex;
    uint32_t mapping;
};
D3D12ViewRecord textureViewRecord(const RenderTextureSpec& texture, const RenderTextureViewSpec& view);

// Shader-resource view dimension of a texture view, and its unordered-access
// twin (0 when the view dimension has none).
uint32_t srvDimension(const D3D12ViewRecord& view, uint32_t textureSampleCount);
uint32_t uavDimension(const D3D12ViewRecord& view);

// The fields of a texture's shader-resource or unordered-access view that
// the chosen dimension reads.
struct D3D12TextureDescriptorRecord {
    uint32_t dimension = 0; // SRV or UAV dimension; 0 writes nothing
    uint32_t format = d3d12::DXGI_FORMAT_UNKNOWN;
    uint32_t mapping = d3d12::DEFAULT_SHADER_4_COMPONENT_MAPPING; // shader-resource views only
    uint32_t mostDetailedMip = 0; // or the mip slice of an unordered-access view
    uint32_t mipLevels = 0;
    uint32_t firstArraySlice = 0; // first face for cube arrays
    uint32_t arraySize = 0;
    uint32_t cubeCount = 0;
};
D3D12TextureDescriptorRecord textureShaderView(const D3D12ViewRecord& view, uint32_t textureSampleCount);
D3D12TextureDescriptorRecord textureUnorderedView(const D3D12ViewRecord& view);
// What a set's texture slot gets when no texture is given: R32_FLOAT, 2D,
// default mapping, no resource.
D3D12TextureDescriptorRecord nullTextureShaderView();

// What a texture write does to a slot.
enum class D3D12TextureWrite : uint32_t {
    NOTHING = 0,          // the slot keeps its old descriptor
    SHADER_VIEW,          // from the view given
    DEFAULT_SHADER_VIEW,  // the texture's own default view
    NULL_SHADER_VIEW,     // the null descriptor
    UNORDERED_VIEW,
    DEFAULT_UNORDERED_VIEW,
};
D3D12TextureWrite textureWrite(RenderDescriptorRangeType slotType, bool haveTexture, bool haveView);

// ---- Buffer descriptors ----

enum class D3D12BufferViewKind : uint32_t { NONE = 0, CONSTANT, SHADER_RESOURCE, UNORDERED_ACCESS };
struct D3D12BufferViewRecord {
    D3D12BufferViewKind kind = D3D12BufferViewKind::NONE;
    uint32_t format = d3d12::DXGI_FORMAT_UNKNOWN;
    uint32_t mapping = d3d12::DEFAULT_SHADER_4_COMPONENT_MAPPING;
    uint64_t firstElement = 0;
    uint32_t elementCount = 0;
    uint32_t stride = 0;
    uint32_t flags = 0;          // raw
    uint32_t constantSize = 0;   // constant-buffer views: size rounded up to 256
};
// What a buffer write puts in a slot of type `type`; NONE writes nothing.
// `size` 0 means the whole buffer. A structured or formatted slot without its
// view record, or with a zero stride, writes nothing rather than dividing by
// zero.
// A missing buffer writes nothing: the slot keeps its old descriptor.
D3D12BufferViewRecord bufferViewRecord(RenderDescriptorRangeType type, bool haveBuffer, uint64_t bufferSize, uint64_t size,
                                       const RenderBufferStructuredView* structured, RenderFormat formattedFormat);

// ---- Samplers (layout of D3D12_SAMPLER_DESC) ----

struct D3D12SamplerRecord {
    uint32_t filter;
    uint32_t addressU;
    uint32_t addressV;
    uint32_t addressW;
    float mipLODBias;
    uint32_t maxAnisotropy;
    uint32_t comparisonFunc;
    float borderColor[4];
    float minLOD;
    float maxLOD;
};
uint32_t samplerFilter(const RenderSamplerSpec& spec);
uint32_t samplerAddressMode(RenderTextureAddressMode mode);
D3D12SamplerRecord samplerRecord(const RenderSamplerSpec& spec);

// ---- Acceleration-structure build records ----

// Layout of D3D12_RAYTRACING_GEOMETRY_DESC with triangles.
struct D3D12GeometryRecord {
    uint32_t type;
    uint32_t flags;
    uint64_t transform3x4;
    uint32_t indexFormat;
    uint32_t vertexFormat;
    uint32_t indexCount;
    uint32_t vertexCount;
    uint64_t indexBuffer;
    uint64_t vertexBufferStart;
    uint64_t vertexBufferStride;
};
static_assert(sizeof(D3D12GeometryRecord) == 56);

// Layout of D3D12_RAYTRACING_INSTANCE_DESC.
struct D3D12InstanceRecord {
    float transform[3][4];
    uint32_t idAndMask;           // id in the low 24 bits, mask in the high 8
    uint32_t contributionAndFlags; // hit-group contribution low 24, flags high 8
    uint64_t bottomLevelAddress;
};
static_assert(sizeof(D3D12InstanceRecord) == 64);

// GPU virtual address of a buffer (the back end's resources know theirs).
using BufferAddressFn = uint64_t (*)(const RenderBuffer* buffer);

uint32_t buildFlags(bool preferFastBuild, bool preferFastTrace);
// Writes one geometry record per mesh into info.buildData and the counts and
// switches; the sizes come later from the prebuild query.
void writeBottomLevelRecords(RenderBottomLevelASBuildInfo& info, const RenderBottomLevelASMesh* meshes,
                             uint32_t meshCount, bool preferFastBuild, bool preferFastTrace,
                             BufferAddressFn addressOf);
void writeTopLevelRecords(RenderTopLevelASBuildInfo& info, const RenderTopLevelASInstance* instances,
                          uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace,
                          BufferAddressFn addressOf);
// Stores the prebuild query's sizes, each rounded up to a multiple of 256.
void storeBuildSizes(RenderBottomLevelASBuildInfo& info, uint64_t scratchBytes, uint64_t structureBytes);
void storeBuildSizes(RenderTopLevelASBuildInfo& info, uint64_t scratchBytes, uint64_t structureBytes);

// ---- Device loss ----

bool isDeviceRemovalCode(uint32_t code);
// Reports a removal code to the process's handler once, apart from the Vulkan
// back end's report; other codes report nothing. True when it reported.
bool reportD3D12DeviceLost(uint32_t code, uint32_t removedReason);

} // namespace rhi
