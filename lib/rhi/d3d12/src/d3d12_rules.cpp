/*
 * Maps the render interface's specs to Direct3D 12 values: formats, heap types, resource, view and
 * sampler descriptions, and the records for ray tracing builds. Nearly all of it is plain
 * calculation without a device, so results follow from the arguments. Texture views take two
 * steps: textureViewRecord clamps a request to what the texture has, then textureShaderView or
 * textureUnorderedView picks the dimension. Resource, clear and sampler records are copied byte
 * for byte into the native structures by the device code, so their layouts must stay the same as
 * Direct3D 12's.
 */
#include "rhi/d3d12_rules.h"

#include <algorithm>
#include <cstring>

#include "rhi/format.h"
#include "rhi/render_interface.h"

namespace rhi {

namespace {

// DXGI format of render formats 0..74, in render-format order.
constexpr uint32_t kDxgiFormats[75] = {
    0,                                  // unknown
    1, 2, 3, 4,                         // R32G32B32A32 typeless, float, uint, sint
    5, 6, 7, 8,                         // R32G32B32
    9, 10, 11, 12, 13, 14,              // R16G16B16A16 typeless, float, unorm, uint, snorm, sint
    15, 16, 17, 18,                     // R32G32
    27, 28, 30, 31, 32,                 // R8G8B8A8 typeless, unorm, uint, snorm, sint
    87,                                 // B8G8R8A8_UNORM
    33, 34, 35, 36, 37, 38,             // R16G16 typeless, float, unorm, uint, snorm, sint
    39, 40, 19, 41, 42, 43,             // R32 typeless, D32_FLOAT, R32G8X24_TYPELESS, R32 float, uint, sint
    48, 49, 50, 51, 52,                 // R8G8
    53, 54, 55, 56, 57, 58, 59,         // R16 typeless, float, D16_UNORM, unorm, uint, snorm, sint
    60, 61, 62, 63, 64,                 // R8
    70, 71, 72, 73, 74, 75, 76, 77, 78, // BC1, BC2, BC3
    79, 80, 81, 82, 83, 84,             // BC4, BC5
    94, 95, 96, 97, 98, 99,             // BC6H, BC7
};

uint32_t u32(auto value) { return static_cast<uint32_t>(value); }

} // namespace

// The format's number is the index into kDxgiFormats, so the enum and the table must change
// together. Format 24 reads 87, B8G8R8A8_UNORM; 75 and above give the invalid marker instead of
// reading past the end.
uint32_t toDxgiFormat(RenderFormat format) {
    const uint32_t value = u32(format);
    return value < 75 ? kDxgiFormats[value] : d3d12::DXGI_FORMAT_INVALID;
}

// A shader view may not use a depth format, so the two depth formats here become the colour
// formats that read the same bits. Other formats pass through.
uint32_t toDxgiViewFormat(RenderFormat format) {
    const uint32_t dxgi = toDxgiFormat(format);
    if (dxgi == d3d12::DXGI_FORMAT_D32_FLOAT) return d3d12::DXGI_FORMAT_R32_FLOAT;
    if (dxgi == d3d12::DXGI_FORMAT_R32G8X24_TYPELESS) return d3d12::DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
    return dxgi;
}

// When the type is unknown, out is left as it was.
bool commandListType(RenderCommandListType type, uint32_t& out) {
    switch (type) {
    case RenderCommandListType::DIRECT: out = d3d12::COMMAND_LIST_TYPE_DIRECT; return true;
    case RenderCommandListType::COMPUTE: out = d3d12::COMMAND_LIST_TYPE_COMPUTE; return true;
    case RenderCommandListType::COPY: out = d3d12::COMMAND_LIST_TYPE_COPY; return true;
    default: return false;
    }
}

// Pairs a heap type with the state its resources start in. Direct3D 12 demands GENERIC_READ on
// upload heaps and COPY_DEST on readback heaps. An unlisted type is treated as DEFAULT.
D3D12HeapRule heapRule(RenderHeapType heapType) {
    switch (heapType) {
    case RenderHeapType::UPLOAD: return {d3d12::HEAP_TYPE_UPLOAD, d3d12::RESOURCE_STATE_GENERIC_READ};
    case RenderHeapType::READBACK: return {d3d12::HEAP_TYPE_READBACK, d3d12::RESOURCE_STATE_COPY_DEST};
    case RenderHeapType::GPU_UPLOAD: return {d3d12::HEAP_TYPE_GPU_UPLOAD, d3d12::RESOURCE_STATE_COMMON};
    default: return {d3d12::HEAP_TYPE_DEFAULT, d3d12::RESOURCE_STATE_COMMON};
    }
}

// Adding 255 and clearing the low eight bits rounds up: 1 gives 256, 256 stays 256, 257 gives 512,
// and 0 stays 0.
uint64_t alignUp256(uint64_t value) { return (value + 255) & ~uint64_t(255); }

D3D12ResourceRecord bufferResourceRecord(const RenderBufferSpec& spec) {
    D3D12ResourceRecord r{};
    r.dimension = d3d12::RESOURCE_DIMENSION_BUFFER;
    // Constant buffer views cover multiples of 256 bytes, so the resource is widened to hold the
    // rounded view: a constant buffer of 100 bytes is made with 256.
    r.width = (spec.flags & RenderBufferFlag::CONSTANT) ? alignUp256(spec.size) : spec.size;
    r.height = 1;
    r.depthOrArraySize = 1;
    r.mipLevels = 1;
    r.format = d3d12::DXGI_FORMAT_UNKNOWN;
    r.sampleCount = 1;
    r.layout = d3d12::TEXTURE_LAYOUT_ROW_MAJOR;
    // Direct3D 12 requires the unordered access flag on acceleration structure and scratch buffers
    // too, since builds write to them that way.
    constexpr uint32_t unordered = RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::UNORDERED_ACCESS |
                                   RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH;
    r.flags = (spec.flags & unordered) ? d3d12::RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : d3d12::RESOURCE_FLAG_NONE;
    return r;
}

// An acceleration structure buffer must be created in its own state, because no barrier can move
// it there later. COMMON is zero, so for other buffers the heap's bits alone remain after the OR.
uint32_t bufferCreationState(const RenderBufferSpec& spec) {
    uint32_t state = (spec.flags & RenderBufferFlag::ACCELERATION_STRUCTURE)
                         ? d3d12::RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE
                         : d3d12::RESOURCE_STATE_COMMON;
    if (spec.heapType == RenderHeapType::UPLOAD) state |= d3d12::RESOURCE_STATE_GENERIC_READ;
    if (spec.heapType == RenderHeapType::READBACK) state |= d3d12::RESOURCE_STATE_COPY_DEST;
    return state;
}

D3D12ResourceRecord textureResourceRecord(const RenderTextureSpec& spec) {
    D3D12ResourceRecord r{};
    switch (spec.dimension) {
    case RenderTextureDimension::TEXTURE_1D: r.dimension = d3d12::RESOURCE_DIMENSION_TEXTURE1D; break;
    case RenderTextureDimension::TEXTURE_2D: r.dimension = d3d12::RESOURCE_DIMENSION_TEXTURE2D; break;
    case RenderTextureDimension::TEXTURE_3D: r.dimension = d3d12::RESOURCE_DIMENSION_TEXTURE3D; break;
    default: r.dimension = d3d12::RESOURCE_DIMENSION_UNKNOWN; break;
    }
    r.width = spec.width;
    r.height = spec.height;
    // One 16-bit field holds the depth of a 3D texture or the layer count of the others.
    r.depthOrArraySize = static_cast<uint16_t>(
        spec.dimension == RenderTextureDimension::TEXTURE_3D ? spec.depth : spec.arraySize);
    r.mipLevels = static_cast<uint16_t>(spec.mipLevels);
    r.format = toDxgiFormat(spec.format);
    r.sampleCount = spec.multisampling.sampleCount;
    r.sampleQuality = 0;
    // The UNKNOWN layout leaves the arrangement of texels to the driver.
    r.layout = spec.textureArrangement == RenderTextureArrangement::ROW_MAJOR ? d3d12::TEXTURE_LAYOUT_ROW_MAJOR
                                                                            : d3d12::TEXTURE_LAYOUT_UNKNOWN;
    r.flags = d3d12::RESOURCE_FLAG_NONE;
    if (spec.flags & RenderTextureFlag::RENDER_TARGET) r.flags |= d3d12::RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    if (spec.flags & RenderTextureFlag::DEPTH_TARGET) r.flags |= d3d12::RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    if (spec.flags & RenderTextureFlag::UNORDERED_ACCESS) r.flags |= d3d12::RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    return r;
}

D3D12ClearRecord clearRecord(const RenderClearValue& value) {
    D3D12ClearRecord r{};
    r.format = toDxgiFormat(value.format);
    // The colour is copied as raw bytes, so both sides must have the same size.
    static_assert(sizeof(r.values) == sizeof(value.color));
    std::memcpy(r.values, &value.color, sizeof(r.values));
    return r;
}

// Packs three bits per channel, red lowest, with bit 12 set as Direct3D 12 requires of a valid
// mapping. A swizzle not named in the switch keeps its own channel. The identity mapping is 0 + 8
// + 128 + 1536 + 4096 = 5768, or 0x1688.
uint32_t componentMapping(const RenderComponentMapping& mapping) {
    const RenderSwizzle swizzles[4] = {mapping.r, mapping.g, mapping.b, mapping.a};
    uint32_t encoded = 1u << 12;
    for (uint32_t channel = 0; channel < 4; channel++) {
        uint32_t source = channel;
        switch (swizzles[channel]) {
        case RenderSwizzle::ZERO: source = d3d12::SHADER_COMPONENT_MAPPING_FORCE_VALUE_0; break;
        case RenderSwizzle::ONE: source = d3d12::SHADER_COMPONENT_MAPPING_FORCE_VALUE_1; break;
        case RenderSwizzle::R: source = 0; break;
        case RenderSwizzle::G: source = 1; break;
        case RenderSwizzle::B: source = 2; break;
        case RenderSwizzle::A: source = 3; break;
        default: break;
        }
        encoded |= source << (3 * channel);
    }
    return encoded;
}

D3D12ViewRecord textureViewRecord(const RenderTextureSpec& texture, const RenderTextureViewSpec& view) {
    D3D12ViewRecord r{};
    r.format = toDxgiViewFormat(view.format);
    r.dimension = u32(view.dimension);
    r.mipSlice = view.mipSlice;
    r.arrayIndex = view.arrayIndex;
    // Unsigned on purpose: the default 0xFFFFFFFF takes what remains. A first
    // mip or index past the texture's end leaves nothing rather than wrapping
    // round to a huge count.
    const uint32_t mipsLeft = texture.mipLevels > view.mipSlice ? texture.mipLevels - view.mipSlice : 0;
    const uint32_t layersLeft = texture.arraySize > view.arrayIndex ? texture.arraySize - view.arrayIndex : 0;
    // With 10 mips and a view starting at mip 3, seven are left: a request for 2 gives 2, and the
    // default gives 7.
    r.mipLevels = std::min(mipsLeft, view.mipLevels);
    r.arraySize = std::min(layersLeft, view.arraySize);
    r.mapping = componentMapping(view.componentMapping);
    return r;
}

// The array size comes from the clamped record, not from the raw request. A cube uses six layers,
// so up to 6 make a single cube and 7 or more a cube array. The sample count matters only for 2D.
uint32_t srvDimension(const D3D12ViewRecord& view, uint32_t textureSampleCount) {
    const bool array = view.arraySize >= 2;
    switch (static_cast<RenderTextureViewDimension>(view.dimension)) {
    case RenderTextureViewDimension::TEXTURE_1D:
        return array ? d3d12::SRV_DIMENSION_TEXTURE1DARRAY : d3d12::SRV_DIMENSION_TEXTURE1D;
    case RenderTextureViewDimension::TEXTURE_2D:
        if (textureSampleCount < 2) return array ? d3d12::SRV_DIMENSION_TEXTURE2DARRAY : d3d12::SRV_DIMENSION_TEXTURE2D;
        return array ? d3d12::SRV_DIMENSION_TEXTURE2DMSARRAY : d3d12::SRV_DIMENSION_TEXTURE2DMS;
    case RenderTextureViewDimension::TEXTURE_3D: return d3d12::SRV_DIMENSION_TEXTURE3D;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        return view.arraySize < 7 ? d3d12::SRV_DIMENSION_TEXTURECUBE : d3d12::SRV_DIMENSION_TEXTURECUBEARRAY;
    default: return 0;
    }
}

// Direct3D 12 has no unordered cube view, so a cube gets 0, which writeTexture takes as a reason
// to write nothing.
uint32_t uavDimension(const D3D12ViewRecord& view) {
    const bool array = view.arraySize >= 2;
    switch (static_cast<RenderTextureViewDimension>(view.dimension)) {
    case RenderTextureViewDimension::TEXTURE_1D:
        return array ? d3d12::UAV_DIMENSION_TEXTURE1DARRAY : d3d12::UAV_DIMENSION_TEXTURE1D;
    case RenderTextureViewDimension::TEXTURE_2D:
        return array ? d3d12::UAV_DIMENSION_TEXTURE2DARRAY : d3d12::UAV_DIMENSION_TEXTURE2D;
    case RenderTextureViewDimension::TEXTURE_3D: return d3d12::UAV_DIMENSION_TEXTURE3D;
    default: return 0;
    }
}

// Fills the mip and slice fields whatever the dimension is; fillShaderView later reads the ones
// that the dimension uses.
D3D12TextureDescriptorRecord textureShaderView(const D3D12ViewRecord& view, uint32_t textureSampleCount) {
    D3D12TextureDescriptorRecord r;
    r.dimension = srvDimension(view, textureSampleCount);
    r.format = view.format;
    r.mapping = view.mapping;
    r.mostDetailedMip = view.mipSlice;
    r.mipLevels = view.mipLevels;
    r.firstArraySlice = view.arrayIndex;
    r.arraySize = view.arraySize;
    // Cube arrays are counted in cubes, not layers: 12 layers give 2.
    if (r.dimension == d3d12::SRV_DIMENSION_TEXTURECUBEARRAY) r.cubeCount = view.arraySize / 6;
    return r;
}

// An unordered view covers one mip, so no mip count is set.
D3D12TextureDescriptorRecord textureUnorderedView(const D3D12ViewRecord& view) {
    D3D12TextureDescriptorRecord r;
    r.dimension = uavDimension(view);
    r.format = view.format;
    r.mostDetailedMip = view.mipSlice;
    // 3D views start at depth slice 0 and take a count of 0.
    if (r.dimension != d3d12::UAV_DIMENSION_TEXTURE3D) {
        r.firstArraySlice = view.arrayIndex;
        r.arraySize = view.arraySize;
    }
    return r;
}

// A null descriptor still needs a dimension and a format to be valid; shaders reading through it
// get zeros.
D3D12TextureDescriptorRecord nullTextureShaderView() {
    D3D12TextureDescriptorRecord r;
    r.dimension = d3d12::SRV_DIMENSION_TEXTURE2D;
    r.format = d3d12::DXGI_FORMAT_R32_FLOAT;
    return r;
}

// A read slot without a texture gets a null view, so it does not keep pointing at an earlier
// texture. A read-write slot without a texture, and slots of other types, are left as they are.
D3D12TextureWrite textureWrite(RenderDescriptorRangeType slotType, bool haveTexture, bool haveView) {
    if (slotType == RenderDescriptorRangeType::TEXTURE) {
        if (!haveTexture) return D3D12TextureWrite::NULL_SHADER_VIEW;
        return haveView ? D3D12TextureWrite::SHADER_VIEW : D3D12TextureWrite::DEFAULT_SHADER_VIEW;
    }
    if (slotType == RenderDescriptorRangeType::READ_WRITE_TEXTURE && haveTexture) {
        return haveView ? D3D12TextureWrite::UNORDERED_VIEW : D3D12TextureWrite::DEFAULT_UNORDERED_VIEW;
    }
    return D3D12TextureWrite::NOTHING;
}

// Describes one buffer view by the slot's type. Requests that cannot be viewed return a record
// with its defaults, and writeBuffer skips a record of kind NONE.
D3D12BufferViewRecord bufferViewRecord(RenderDescriptorRangeType type, bool haveBuffer, uint64_t bufferSize, uint64_t size,
                                       const RenderBufferStructuredView* structured, RenderFormat formattedFormat) {
    using T = RenderDescriptorRangeType;
    D3D12BufferViewRecord r;
    if (!haveBuffer) return r;
    // A size of 0 stands for the whole buffer.
    const uint64_t bytes = size != 0 ? size : bufferSize;
    switch (type) {
    case T::CONSTANT_BUFFER:
        r.kind = D3D12BufferViewKind::CONSTANT;
        // Direct3D 12 accepts constant views only in multiples of 256 bytes: 100 becomes 256,
        // which fits because bufferResourceRecord widened the resource in the same way.
        r.constantSize = static_cast<uint32_t>(alignUp256(bytes));
        return r;
    case T::FORMATTED_BUFFER:
    case T::READ_WRITE_FORMATTED_BUFFER: {
        r.format = toDxgiFormat(formattedFormat);
        if (r.format == d3d12::DXGI_FORMAT_UNKNOWN || r.format == d3d12::DXGI_FORMAT_INVALID) return {};
        // Whole elements only: 1000 bytes at 16 bytes each give 62, and the last 8 bytes stay out
        // of the view.
        r.elementCount = static_cast<uint32_t>(bytes / formatBlockBytes(formattedFormat));
        r.kind = type == T::FORMATTED_BUFFER ? D3D12BufferViewKind::SHADER_RESOURCE : D3D12BufferViewKind::UNORDERED_ACCESS;
        return r;
    }
    case T::STRUCTURED_BUFFER:
    case T::READ_WRITE_STRUCTURED_BUFFER:
        // Returning here also keeps a zero stride out of the division below.
        if (structured == nullptr || structured->structureByteStride == 0) return {};
        r.firstElement = structured->firstElement;
        r.stride = structured->structureByteStride;
        r.elementCount = static_cast<uint32_t>(bytes / r.stride);
        r.kind = type == T::STRUCTURED_BUFFER ? D3D12BufferViewKind::SHADER_RESOURCE : D3D12BufferViewKind::UNORDERED_ACCESS;
        return r;
    case T::BYTE_ADDRESS_BUFFER:
    case T::READ_WRITE_BYTE_ADDRESS_BUFFER:
        // Raw views are typed R32_TYPELESS and counted in 4-byte words, so 256 bytes give 64
        // elements. The raw flag has the same value for shader and unordered views, so one
        // constant serves both.
        r.format = d3d12::DXGI_FORMAT_R32_TYPELESS;
        r.flags = d3d12::BUFFER_SRV_FLAG_RAW;
        r.elementCount = static_cast<uint32_t>(bytes / 4);
        r.kind = type == T::BYTE_ADDRESS_BUFFER ? D3D12BufferViewKind::SHADER_RESOURCE : D3D12BufferViewKind::UNORDERED_ACCESS;
        return r;
    default: return {};
    }
}

// Anisotropy replaces the separate min, mag and mip choices. Otherwise each linear stage sets its
// own bit: all three give 0x10 + 0x4 + 0x1 = 0x15, and comparison adds 0x80 for 0x95.
uint32_t samplerFilter(const RenderSamplerSpec& spec) {
    if (spec.anisotropyEnabled) {
        return spec.comparisonEnabled ? d3d12::FILTER_COMPARISON_ANISOTROPIC : d3d12::FILTER_ANISOTROPIC;
    }
    uint32_t filter = 0;
    if (spec.minFilter == RenderFilter::LINEAR) filter |= 0x10;
    if (spec.magFilter == RenderFilter::LINEAR) filter |= 0x4;
    if (spec.mipmapMode == RenderMipmapMode::LINEAR) filter |= 0x1;
    if (spec.comparisonEnabled) filter |= d3d12::FILTER_COMPARISON_BIT;
    return filter;
}

// The values 2 to 5 are passed on as they are, so the enum must keep Direct3D 12's numbering.
// Anything else becomes WRAP.
uint32_t samplerAddressMode(RenderTextureAddressMode mode) {
    const uint32_t value = u32(mode);
    return value >= 2 && value <= 5 ? value : d3d12::TEXTURE_ADDRESS_MODE_WRAP;
}

D3D12SamplerRecord samplerRecord(const RenderSamplerSpec& spec) {
    D3D12SamplerRecord r{};
    r.filter = samplerFilter(spec);
    r.addressU = samplerAddressMode(spec.addressU);
    r.addressV = samplerAddressMode(spec.addressV);
    r.addressW = samplerAddressMode(spec.addressW);
    r.mipLODBias = spec.mipLODBias;
    r.maxAnisotropy = spec.anisotropyEnabled ? spec.maxAnisotropy : 1;
    // Direct3D 12 numbers comparisons from 1, never, to 8, always. Values from 2 to 8 pass
    // straight through; a disabled or out-of-range comparison becomes NEVER.
    const uint32_t comparison = u32(spec.comparisonFunc);
    r.comparisonFunc = spec.comparisonEnabled && comparison >= 2 && comparison <= 8 ? comparison
                                                                                    : d3d12::COMPARISON_FUNC_NEVER;
    // The record starts zeroed, so the default border is transparent black and opaque black needs
    // only its alpha set.
    switch (spec.borderColor) {
    case RenderBorderColor::OPAQUE_BLACK: r.borderColor[3] = 1.0f; break;
    case RenderBorderColor::OPAQUE_WHITE: std::fill(std::begin(r.borderColor), std::end(r.borderColor), 1.0f); break;
    default: break;
    }
    r.minLOD = spec.minLOD;
    r.maxLOD = spec.maxLOD;
    return r;
}

uint32_t buildFlags(bool preferFastBuild, bool preferFastTrace) {
    return (preferFastBuild ? d3d12::RAYTRACING_AS_BUILD_FLAG_PREFER_FAST_BUILD : 0) |
           (preferFastTrace ? d3d12::RAYTRACING_AS_BUILD_FLAG_PREFER_FAST_TRACE : 0);
}

namespace {
// A null buffer gives address 0 and its offset is ignored, so an absent buffer never turns into a
// small stray address.
uint64_t addressOfReference(const RenderBufferReference& ref, BufferAddressFn addressOf) {
    return ref.ref != nullptr ? addressOf(ref.ref) + ref.offset : 0;
}
} // namespace

// Lays the geometry records out as raw bytes in buildData, which fillBottomLevelBuildInfo hands to
// Direct3D 12 as an array of its own geometry descriptions. Earlier contents are replaced. Null
// meshes count as none, whatever meshCount says.
void writeBottomLevelRecords(RenderBottomLevelASBuildInfo& info, const RenderBottomLevelASMesh* meshes,
                             uint32_t meshCount, bool preferFastBuild, bool preferFastTrace,
                             BufferAddressFn addressOf) {
    if (meshes == nullptr) meshCount = 0;
    info.buildData.assign(size_t(meshCount) * sizeof(D3D12GeometryRecord), 0);
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh& mesh = meshes[i];
        D3D12GeometryRecord g{};
        g.type = d3d12::RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
        // Without this flag an any-hit shader may run more than once for the same triangle and
        // ray.
        g.flags = d3d12::RAYTRACING_GEOMETRY_FLAG_NO_DUPLICATE_ANYHIT_INVOCATION |
                  (mesh.isOpaque ? d3d12::RAYTRACING_GEOMETRY_FLAG_OPAQUE : 0);
        g.indexFormat = toDxgiFormat(mesh.indexFormat);
        g.vertexFormat = toDxgiFormat(mesh.vertexFormat);
        g.indexCount = mesh.indexCount;
        g.vertexCount = mesh.vertexCount;
        g.indexBuffer = addressOfReference(mesh.indexBuffer, addressOf);
        g.vertexBufferStart = addressOfReference(mesh.vertexBuffer, addressOf);
        g.vertexBufferStride = mesh.vertexStride;
        // Copying from a local record avoids treating the byte vector's storage as record objects.
        std::memcpy(info.buildData.data() + size_t(i) * sizeof(g), &g, sizeof(g));
    }
    info.meshCount = meshCount;
    info.preferFastBuild = preferFastBuild;
    info.preferFastTrace = preferFastTrace;
}

void writeTopLevelRecords(RenderTopLevelASBuildInfo& info, const RenderTopLevelASInstance* instances,
                          uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace,
                          BufferAddressFn addressOf) {
    if (instances == nullptr) instanceCount = 0;
    // The buffer is rounded up but instanceCount is not: three instances of 64 bytes need 192 and
    // get 256, the rest left as zeros.
    info.instancesBufferData.assign(alignUp256(uint64_t(instanceCount) * sizeof(D3D12InstanceRecord)), 0);
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance& instance = instances[i];
        D3D12InstanceRecord d{};
        std::memcpy(d.transform, instance.transform, sizeof(d.transform));
        // Two values share each word, 24 bits low and 8 bits high. ID 5 with mask 0xFF gives
        // 0xFF000005. Masking first keeps an oversized ID from spilling into the mask.
        d.idAndMask = (instance.instanceID & 0xFFFFFFu) | ((instance.instanceMask & 0xFFu) << 24);
        d.contributionAndFlags =
            (instance.instanceContributionToHitGroupIndex & 0xFFFFFFu) | ((instance.flags & 0xFFu) << 24);
        d.bottomLevelAddress = addressOfReference(instance.bottomLevelAS, addressOf);
        std::memcpy(info.instancesBufferData.data() + size_t(i) * sizeof(d), &d, sizeof(d));
    }
    info.instanceCount = instanceCount;
    info.preferFastBuild = preferFastBuild;
    info.preferFastTrace = preferFastTrace;
}

// Direct3D 12 wants acceleration structures and scratch memory at 256-byte addresses. Rounded
// sizes keep that alignment when several are laid end to end in one buffer.
void storeBuildSizes(RenderBottomLevelASBuildInfo& info, uint64_t scratchBytes, uint64_t structureBytes) {
    info.scratchSize = alignUp256(scratchBytes);
    info.accelerationStructureSize = alignUp256(structureBytes);
}

void storeBuildSizes(RenderTopLevelASBuildInfo& info, uint64_t scratchBytes, uint64_t structureBytes) {
    info.scratchSize = alignUp256(scratchBytes);
    info.accelerationStructureSize = alignUp256(structureBytes);
}

bool isDeviceRemovalCode(uint32_t code) {
    return code == d3d12::DXGI_ERROR_DEVICE_REMOVED || code == d3d12::DXGI_ERROR_DEVICE_HUNG ||
           code == d3d12::DXGI_ERROR_DEVICE_RESET || code == d3d12::DXGI_ERROR_DRIVER_INTERNAL_ERROR;
}

// Ordinary failures return false here without reaching the shared report, so callers may pass the
// code of any failed call.
bool reportD3D12DeviceLost(uint32_t code, uint32_t removedReason) {
    if (!isDeviceRemovalCode(code)) return false;
    return reportDeviceLost(RenderBackend::D3D12, "D3D12", code, removedReason);
}

} // namespace rhi
