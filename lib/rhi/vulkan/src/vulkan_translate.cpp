// Translation of the interface's enumerations into Vulkan constants. The
// tables are part of the contract shared with the Direct3D 12 back end.
#include <bit>
#include <cstdio>

#include "rhi/vulkan_backend.h"

namespace rhi {

namespace {
// Marks an input that has no translation. Vulkan's enumerations reserve 0x7FFFFFFF as their
// largest value, so it cannot be mistaken for a real constant, and it must not be passed on to a
// Vulkan call.
template <typename T>
constexpr T invalid() {
    return static_cast<T>(0x7FFFFFFF);
}
// Going through an unsigned type lets the range checks below do with an upper bound where a
// negative value is concerned, since it turns into a very large one.
uint32_t raw(auto value) { return static_cast<uint32_t>(value); }
} // namespace

// Vulkan's error codes are negative, so they print in two's complement:
// VK_ERROR_INITIALIZATION_FAILED, which is -3, appears as 0xFFFFFFFD.
void reportVulkanError(const char* call, VkResult result) {
    std::fprintf(stderr, "%s failed with error code 0x%X.\n", call, static_cast<uint32_t>(result));
}

// The table is indexed by the numeric value of RenderFormat, so its order must follow that
// enumeration exactly; an entry inserted on one side only shifts the formats after it. Several
// inputs share a result, for instance 1 and 2 both give R32G32B32A32_SFLOAT, so the mapping cannot
// be reversed. Depth formats sit among the colour ones: 31 gives R32_SFLOAT and 32 gives
// D32_SFLOAT.
VkFormat toVulkanFormat(RenderFormat format) {
    static const VkFormat table[75] = {
        VK_FORMAT_UNDEFINED,
        VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_UINT, VK_FORMAT_R32G32B32A32_SINT,
        VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SINT,
        VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_UNORM, VK_FORMAT_R16G16B16A16_UINT,
        VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SINT,
        VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SINT,
        VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_SNORM, VK_FORMAT_R8G8B8A8_SINT,
        VK_FORMAT_B8G8R8A8_UNORM,
        VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16_SNORM,
        VK_FORMAT_R16G16_SINT,
        VK_FORMAT_R32_SFLOAT, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32_UINT,
        VK_FORMAT_R32_SINT,
        VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_SINT,
        VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16_SFLOAT, VK_FORMAT_D16_UNORM, VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UINT, VK_FORMAT_R16_SNORM,
        VK_FORMAT_R16_SINT,
        VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UINT, VK_FORMAT_R8_SNORM, VK_FORMAT_R8_SINT,
        VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
        VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_SRGB_BLOCK,
        VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK,
        VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_SNORM_BLOCK,
        VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_SNORM_BLOCK,
        VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_SFLOAT_BLOCK,
        VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_SRGB_BLOCK,
    };
    const uint32_t v = raw(format);
    // The array size, this bound and the enumeration have to grow together. Values past the end
    // give UNDEFINED, the same as entry 0.
    return v < 75 ? table[v] : VK_FORMAT_UNDEFINED;
}

// Resolves use the transfer layouts, as vkCmdResolveImage expects. COPY_SOURCE and RESOLVE_SOURCE
// therefore give the same layout, and so do the two destinations, which makes a change between
// them no layout transition in Vulkan.
VkImageLayout toVulkanImageLayout(RenderTextureLayout layout) {
    switch (layout) {
    case RenderTextureLayout::GENERAL: return VK_IMAGE_LAYOUT_GENERAL;
    case RenderTextureLayout::SHADER_READ: return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COLOR_WRITE: return VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_WRITE: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    case RenderTextureLayout::DEPTH_READ: return VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL;
    case RenderTextureLayout::COPY_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::COPY_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RenderTextureLayout::RESOLVE_SOURCE: return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    case RenderTextureLayout::RESOLVE_DEST: return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    case RenderTextureLayout::PRESENT: return VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    // As the old layout in a barrier, UNDEFINED allows the driver to discard the image's contents.
    // Vulkan does not accept it as the new layout.
    default: return VK_IMAGE_LAYOUT_UNDEFINED;
    }
}

// Formatted buffers become texel buffers, which shaders reach through a buffer view with a format.
// Structured and byte-address buffers, read-only or writable, share the one storage buffer type,
// so writability cannot be told from the result.
VkDescriptorType toVulkanDescriptorType(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case RenderDescriptorRangeType::FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
    case RenderDescriptorRangeType::TEXTURE: return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE: return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case RenderDescriptorRangeType::SAMPLER: return VK_DESCRIPTOR_TYPE_SAMPLER;
    case RenderDescriptorRangeType::STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::BYTE_ADDRESS_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
    case RenderDescriptorRangeType::ACCELERATION_STRUCTURE: return VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    default: return invalid<VkDescriptorType>();
    }
}

// Collects one Vulkan bit for each known flag. Unknown flags are dropped, and no flags give 0.
// VERTEX with PIXEL gives 0x1 | 0x10 = 0x11.
VkShaderStageFlags toVulkanShaderStages(RenderShaderStageFlags flags) {
    VkShaderStageFlags stages = 0;
    if (flags & RenderShaderStageFlag::VERTEX) stages |= VK_SHADER_STAGE_VERTEX_BIT;
    if (flags & RenderShaderStageFlag::GEOMETRY) stages |= VK_SHADER_STAGE_GEOMETRY_BIT;
    if (flags & RenderShaderStageFlag::PIXEL) stages |= VK_SHADER_STAGE_FRAGMENT_BIT;
    if (flags & RenderShaderStageFlag::COMPUTE) stages |= VK_SHADER_STAGE_COMPUTE_BIT;
    if (flags & RenderShaderStageFlag::RAYGEN) stages |= VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    if (flags & RenderShaderStageFlag::ANY_HIT) stages |= VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::CLOSEST_HIT) stages |= VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    if (flags & RenderShaderStageFlag::MISS) stages |= VK_SHADER_STAGE_MISS_BIT_KHR;
    // Intersection shaders get no push-constant stage on this back end.
    if (flags & RenderShaderStageFlag::CALLABLE) stages |= VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    return stages;
}

VkFilter toVulkanFilter(RenderFilter filter) {
    switch (filter) {
    case RenderFilter::NEAREST: return VK_FILTER_NEAREST;
    case RenderFilter::LINEAR: return VK_FILTER_LINEAR;
    default: return invalid<VkFilter>();
    }
}

VkSamplerMipmapMode toVulkanMipmapMode(RenderMipmapMode mode) {
    switch (mode) {
    case RenderMipmapMode::NEAREST: return VK_SAMPLER_MIPMAP_MODE_NEAREST;
    case RenderMipmapMode::LINEAR: return VK_SAMPLER_MIPMAP_MODE_LINEAR;
    default: return invalid<VkSamplerMipmapMode>();
    }
}

VkSamplerAddressMode toVulkanAddressMode(RenderTextureAddressMode mode) {
    const uint32_t v = raw(mode);
    // The interface numbers its modes from 1, in Vulkan's order, while Vulkan starts at 0: 1
    // becomes REPEAT and 5 becomes MIRROR_CLAMP_TO_EDGE. A 0, as in an unset field, is reported as
    // invalid instead of wrapping round.
    return (v >= 1 && v <= 5) ? static_cast<VkSamplerAddressMode>(v - 1) : invalid<VkSamplerAddressMode>();
}

// These are the floating-point border colours. Vulkan has separate constants for integer formats,
// which this translation does not produce.
VkBorderColor toVulkanBorderColor(RenderBorderColor color) {
    switch (color) {
    case RenderBorderColor::TRANSPARENT_BLACK: return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    case RenderBorderColor::OPAQUE_BLACK: return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
    case RenderBorderColor::OPAQUE_WHITE: return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    default: return invalid<VkBorderColor>();
    }
}

VkCompareOp toVulkanCompareOp(RenderComparisonFunction function) {
    const uint32_t v = raw(function);
    // Shifted down by one like the address modes: 1 becomes NEVER (0) and 8 becomes ALWAYS (7).
    // The cast holds only as long as both enumerations keep the same order.
    return (v >= 1 && v <= 8) ? static_cast<VkCompareOp>(v - 1) : invalid<VkCompareOp>();
}

VkPrimitiveTopology toVulkanTopology(RenderPrimitiveTopology topology) {
    const uint32_t v = raw(topology);
    // The same shift: 1 becomes POINT_LIST and 6 becomes TRIANGLE_FAN. Topologies that Vulkan
    // numbers above these, such as the adjacency lists and patches, cannot be reached.
    return (v >= 1 && v <= 6) ? static_cast<VkPrimitiveTopology>(v - 1) : invalid<VkPrimitiveTopology>();
}

VkCullModeFlags toVulkanCullMode(RenderCullMode mode) {
    switch (mode) {
    case RenderCullMode::NONE: return VK_CULL_MODE_NONE;
    case RenderCullMode::FRONT: return VK_CULL_MODE_FRONT_BIT;
    case RenderCullMode::BACK: return VK_CULL_MODE_BACK_BIT;
    // The result is a set of flags rather than an enumeration, so the invalid marker is written
    // out as a plain number.
    default: return 0x7FFFFFFF;
    }
}

// There is no invalid result here: any value other than COUNTER_CLOCKWISE counts as clockwise.
VkFrontFace toVulkanFrontFace(RenderFrontFace face) {
    return face == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
}

// A table is needed because the orders differ, so subtracting 1 would not do: input 5 is
// SRC_ALPHA, which is 6 in Vulkan, whereas 5 - 1 = 4 is DST_COLOR. Entry 0 only fills the slot, as
// the inputs start at 1.
VkBlendFactor toVulkanBlendFactor(RenderBlend blend) {
    static const VkBlendFactor table[18] = {
        invalid<VkBlendFactor>(),
        VK_BLEND_FACTOR_ZERO, VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR, VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
        VK_BLEND_FACTOR_CONSTANT_COLOR, VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR, VK_BLEND_FACTOR_SRC1_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR, VK_BLEND_FACTOR_SRC1_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
    };
    const uint32_t v = raw(blend);
    return v >= 1 && v <= 17 ? table[v] : invalid<VkBlendFactor>();
}

VkBlendOp toVulkanBlendOp(RenderBlendOperation operation) {
    const uint32_t v = raw(operation);
    // Here the orders agree, so the shift is enough: 1 becomes ADD and 5 becomes MAX.
    return (v >= 1 && v <= 5) ? static_cast<VkBlendOp>(v - 1) : invalid<VkBlendOp>();
}

// Looked up for the same reason as the blend factors: input 2 is SET, which is 15 in Vulkan, while
// 2 - 1 = 1 would be AND.
VkLogicOp toVulkanLogicOp(RenderLogicOperation operation) {
    static const VkLogicOp table[17] = {
        invalid<VkLogicOp>(),
        VK_LOGIC_OP_CLEAR, VK_LOGIC_OP_SET, VK_LOGIC_OP_COPY, VK_LOGIC_OP_COPY_INVERTED, VK_LOGIC_OP_NO_OP, VK_LOGIC_OP_INVERT,
        VK_LOGIC_OP_AND, VK_LOGIC_OP_NAND, VK_LOGIC_OP_OR, VK_LOGIC_OP_NOR, VK_LOGIC_OP_XOR, VK_LOGIC_OP_EQUIVALENT,
        VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED,
    };
    const uint32_t v = raw(operation);
    return v >= 1 && v <= 16 ? table[v] : invalid<VkLogicOp>();
}

VkStencilOp toVulkanStencilOp(RenderStencilOp operation) {
    const uint32_t v = raw(operation);
    // Inputs 1 to 8 become KEEP (0) to DECREMENT_AND_WRAP (7).
    return (v >= 1 && v <= 8) ? static_cast<VkStencilOp>(v - 1) : invalid<VkStencilOp>();
}

VkVertexInputRate toVulkanInputRate(RenderInputSlotClassification classification) {
    switch (classification) {
    case RenderInputSlotClassification::PER_VERTEX_DATA: return VK_VERTEX_INPUT_RATE_VERTEX;
    case RenderInputSlotClassification::PER_INSTANCE_DATA: return VK_VERTEX_INPUT_RATE_INSTANCE;
    default: return invalid<VkVertexInputRate>();
    }
}

VkComponentSwizzle toVulkanSwizzle(RenderSwizzle swizzle) {
    const uint32_t v = raw(swizzle);
    // No shift this time, since both sides start at 0 with the identity: 3 is R and 6 is A. An
    // unknown value falls back to identity, which leaves the channel as it is, and not to the
    // invalid marker.
    return v <= 6 ? static_cast<VkComponentSwizzle>(v) : VK_COMPONENT_SWIZZLE_IDENTITY;
}

// Only unsigned integer formats can index vertices. The 8-bit type is not in Vulkan's core index
// types and needs a device with the matching extension feature enabled.
VkIndexType toVulkanIndexType(RenderFormat format) {
    switch (format) {
    case RenderFormat::R16_UINT: return VK_INDEX_TYPE_UINT16;
    case RenderFormat::R32_UINT: return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R8_UINT: return VK_INDEX_TYPE_UINT8_EXT;
    default: return invalid<VkIndexType>();
    }
}

VkImageType toVulkanImageType(RenderTextureDimension dimension) {
    switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D: return VK_IMAGE_TYPE_1D;
    case RenderTextureDimension::TEXTURE_2D: return VK_IMAGE_TYPE_2D;
    case RenderTextureDimension::TEXTURE_3D: return VK_IMAGE_TYPE_3D;
    default: return invalid<VkImageType>();
    }
}

// UNKNOWN leaves the texel order to the driver, which suits GPU access. ROW_MAJOR stores plain
// rows that the CPU can address, but devices tend to support fewer formats and usages for it.
VkImageTiling toVulkanTiling(RenderTextureArrangement arrangement) {
    switch (arrangement) {
    case RenderTextureArrangement::UNKNOWN: return VK_IMAGE_TILING_OPTIMAL;
    case RenderTextureArrangement::ROW_MAJOR: return VK_IMAGE_TILING_LINEAR;
    default: return invalid<VkImageTiling>();
    }
}

VkPipelineBindPoint toVulkanBindPoint(RenderPipelineType type) {
    switch (type) {
    case RenderPipelineType::COMPUTE: return VK_PIPELINE_BIND_POINT_COMPUTE;
    case RenderPipelineType::GRAPHICS: return VK_PIPELINE_BIND_POINT_GRAPHICS;
    case RenderPipelineType::RAYTRACING: return VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR;
    default: return invalid<VkPipelineBindPoint>();
    }
}

// Builds the usage from the buffer's flags. Transfer usage is not among the results, so a buffer
// that takes part in copies needs those bits from the caller.
VkBufferUsageFlags toVulkanBufferUsage(RenderBufferFlags flags, bool bufferDeviceAddress) {
    VkBufferUsageFlags usage = 0;
    if (flags & RenderBufferFlag::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag::CONSTANT) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (flags & RenderBufferFlag::FORMATTED) {
        usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
        // Shader writes through a format need both flags. FORMATTED with STORAGE gives the uniform
        // texel, storage texel and plain storage bits; FORMATTED with UNORDERED_ACCESS lacks the
        // storage texel bit.
        if (flags & RenderBufferFlag::STORAGE) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE) usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    if (flags & RenderBufferFlag::UNORDERED_ACCESS) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag::SHADER_BINDING_TABLE) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    const uint32_t addressed = RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
                               RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT | RenderBufferFlag::UNORDERED_ACCESS |
                               RenderBufferFlag::SHADER_BINDING_TABLE;
    // Vulkan allows this bit only when the device address feature is enabled, hence the parameter.
    // One of the listed flags is enough to set it; VERTEX, INDEX, STORAGE or FORMATTED alone do
    // not.
    if (bufferDeviceAddress && (flags & addressed)) usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    return usage;
}

// The layer count decides between the plain and the array type, which shaders must declare
// differently. One layer gives a plain 1D or 2D view and two or more give an array; 3D views
// ignore the count.
VkImageViewType toVulkanViewType(RenderTextureViewDimension dimension, uint32_t layerCount) {
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D: return layerCount >= 2 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureViewDimension::TEXTURE_2D: return layerCount >= 2 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    case RenderTextureViewDimension::TEXTURE_3D: return VK_IMAGE_VIEW_TYPE_3D;
    // One cube is six layers, so the array type starts above that: 6 gives CUBE and 12 gives
    // CUBE_ARRAY.
    case RenderTextureViewDimension::TEXTURE_CUBE: return layerCount >= 7 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
    default: return invalid<VkImageViewType>();
    }
}

// Widens each coarse stage to the Vulkan stages it may involve. The two booleans are there because
// Vulkan rejects stages whose feature is not enabled on the device. No stages give 0.
VkPipelineStageFlags toVulkanPipelineStages(RenderBarrierStages stages, bool geometryShader, bool raytracing) {
    VkPipelineStageFlags flags = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_VERTEX_SHADER_BIT |
                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                 VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        if (geometryShader) flags |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        // Ray tracing and acceleration structure builds have no stage of their own in the
        // interface, so a compute barrier has to cover them.
        if (raytracing) flags |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    }
    // The host stage is included so that a copy barrier also orders CPU access to mapped memory.
    if (stages & RenderBarrierStage::COPY) flags |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    return flags;
}

float toVulkanSampleLocation(int8_t c, float lo, float hi) {
    // Maps the 16 steps from -8 to 7 evenly onto lo to hi, both ends included: -8 gives lo and 7
    // gives hi. With lo 0 and hi 0.9375, an input of 0 gives 8 * 0.9375 / 15 = 0.5.
    return float(c + 8) * (hi - lo) / 15.0f + lo;
}

// Returns the index of the device to use, or -1 if none qualifies. A device with the preferred
// name is taken at once, whatever ranks higher; otherwise discrete beats integrated, then virtual,
// then CPU.
int32_t chooseVulkanDevice(const std::vector<VulkanDeviceCandidate>& devices, const std::string& preferred) {
    int32_t chosen = -1;
    uint32_t bestRank = 0;
    for (size_t i = 0; i < devices.size(); i++) {
        uint32_t rank;
        switch (devices[i].type) {
        // Rank 0 cannot exceed the starting best rank, so a device of this type is chosen only by
        // name.
        case VK_PHYSICAL_DEVICE_TYPE_OTHER: rank = 0; break;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: rank = 3; break;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: rank = 4; break;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: rank = 2; break;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: rank = 1; break;
        // This continues the loop over devices, so a type not listed above is passed over even if
        // its name is the preferred one.
        default: continue;
        }
        if (!preferred.empty() && devices[i].name == preferred) return static_cast<int32_t>(i);
        // The strict comparison keeps the first of equals: integrated, discrete, discrete gives
        // index 1.
        if (rank > bestRank) {
            bestRank = rank;
            chosen = static_cast<int32_t>(i);
        }
    }
    return chosen;
}

// Picks a family for the direct, compute and copy roles, in that order, and marks the ones taken.
// Given family 0 with graphics, compute, transfer and sparse, family 1 with transfer and sparse,
// and family 2 with compute, transfer and sparse, the result is 0, 2 and 1. Roles may share a
// family when nothing more specialised exists.
VulkanQueueFamilyChoice chooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families) {
    VulkanQueueFamilyChoice choice;
    choice.used.assign(families.size(), false);
    const VkQueueFlags roles[3] = {
        VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
        VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,
        VK_QUEUE_TRANSFER_BIT,
    };
    uint32_t* out[3] = {&choice.direct, &choice.compute, &choice.copy};
    for (int r = 0; r < 3; r++) {
        int32_t best = -1;
        for (size_t i = 0; i < families.size(); i++) {
            const VkQueueFamilyProperties& f = families[i];
            // A family must report each bit of the role. Extra bits do not rule it out, but they
            // count against it below.
            if ((f.queueFlags & roles[r]) != roles[r]) continue;
            if (best < 0) {
                best = static_cast<int32_t>(i);
                continue;
            }
            // The most specialised family wins: fewest capability bits, then
            // more queues, then one that no earlier role took.
            const int bits = std::popcount(f.queueFlags);
            const int bestBits = std::popcount(families[best].queueFlags);
            if (bits < bestBits) {
                best = static_cast<int32_t>(i);
            } else if (bits == bestBits) {
                if (f.queueCount > families[best].queueCount) {
                    best = static_cast<int32_t>(i);
                } else if (!choice.used[i] && choice.used[best]) {
                    best = static_cast<int32_t>(i);
                }
            }
        }
        // A role that no family fits gets family 0, so the result is always an index but not proof
        // of support.
        const uint32_t family = best < 0 ? 0 : static_cast<uint32_t>(best);
        *out[r] = family;
        // With an empty family list the index is still 0 and there is no entry to mark; the bound
        // prevents a write past the end.
        if (family < choice.used.size()) choice.used[family] = true;
    }
    return choice;
}

// Places the four shader groups one after another and returns the bytes needed for the table. With
// 32-byte handles, a handle alignment of 32, a base alignment of 64 and counts 1, 2, 3 and 0, the
// stride is 64, the offsets are 0, 64 and 192, and the end at 384 is rounded up to 512.
uint64_t layoutShaderBindingTable(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment, const uint32_t counts[4],
                                  RenderShaderBindingGroups& groups) {
    // Dividing and multiplying works for any alignment, not just powers of two, and an alignment
    // of 0 leaves the value alone.
    auto alignUp = [](uint64_t v, uint64_t a) { return a == 0 ? v : (v + a - 1) / a * a; };
    // Rounding each record up to the base alignment makes each region's size a multiple of it, so
    // the next region starts aligned without padding in between, provided that the table's own
    // address is aligned.
    const uint32_t stride = static_cast<uint32_t>(alignUp(alignUp(handleSize, handleAlignment), baseAlignment));
    RenderShaderBindingGroupInfo* regions[4] = {&groups.rayGen, &groups.miss, &groups.hitGroup, &groups.callable};
    uint64_t offset = 0;
    for (int i = 0; i < 4; i++) {
        // An empty group is reset, so values from an earlier layout do not linger in it, and it
        // takes no space in the table.
        if (counts[i] == 0) {
            *regions[i] = {};
            continue;
        }
        regions[i]->offset = offset;
        // Widened before multiplying, so that a large count cannot overflow 32 bits.
        regions[i]->size = uint64_t(stride) * counts[i];
        regions[i]->stride = stride;
        regions[i]->startIndex = 0;
        offset += regions[i]->size;
    }
    return alignUp(offset, 256);
}

} // namespace rhi
