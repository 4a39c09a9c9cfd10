// Translation tables and choices of the Vulkan back end that need no device.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rhi/format.h"
#include "rhi/vulkan_backend.h"
// After the back end's header, whose loader declares the entry points.
#include <vulkan/vulkan.hpp>
#include <vulkan/vulkan_format_traits.hpp>

namespace {

using namespace rhi;

constexpr uint32_t kFormatCount = 75;

// What each interface format's name says, value by value. Its kind of
// number: T typeless, F signed float, V unsigned float, N unsigned
// normalised, M signed normalised, U and S unsigned and signed integers,
// R sRGB; and its number of components. Within a family of one size only
// these tell two members apart.
constexpr char kFormatKinds[] = "-TFUSTFUSTFNUMSTFUSTNUMSNTFNUMSTFFFUSTNUMSTFNNUMSTNUMSTNRTNRTNRTNMTNMTVFTNR";
constexpr char kFormatComponents[] = "044443333444444222244444422222211211122222111111111111444444444111222333444";
static_assert(sizeof(kFormatKinds) == kFormatCount + 1 && sizeof(kFormatComponents) == kFormatCount + 1);

// Vulkan's own description of the format it gets (from the Vulkan headers'
// format traits) agrees with what the interface says of its format: texel
// or block size, block compression and depth. A row shifted or swapped
// between families shows here.
TEST(VulkanFormat, EveryFormatKeepsItsSizeCompressionAndDepth) {
    for (uint32_t v = 1; v < kFormatCount; v++) {
        const RenderFormat format = static_cast<RenderFormat>(v);
        const vk::Format vulkan = static_cast<vk::Format>(toVulkanFormat(format));
        ASSERT_NE(vulkan, vk::Format::eUndefined) << "format " << v;
        // Vulkan packs depth and stencil into five bytes where the interface
        // counts the eight of Direct3D's layout.
        const uint32_t bytes = format == RenderFormat::D32_FLOAT_S8_UINT ? 5 : formatBlockBytes(format);
        EXPECT_EQ(vk::blockSize(vulkan), bytes) << "format " << v << ": " << vk::to_string(vulkan);
        EXPECT_EQ(vk::isCompressed(vulkan), formatIsBlockCompressed(format)) << "format " << v;
        EXPECT_EQ(std::string(vk::componentName(vulkan, 0)) == "D", formatIsDepth(format))
            << "format " << v << ": " << vk::to_string(vulkan);
    }
}

TEST(VulkanFormat, EveryConcreteFormatKeepsItsKindOfNumberAndComponents) {
    // Read from the format's printed name, as the headers' numeric-format
    // trait calls the signed BC4 and BC5 formats sRGB. The first kind in the
    // name is the first component's ("D32SfloatS8Uint").
    const struct {
        const char* vulkan;
        char kind;
    } kinds[] = {{"Sfloat", 'F'}, {"Ufloat", 'V'}, {"Unorm", 'N'}, {"Snorm", 'M'},
                 {"Uint", 'U'},   {"Sint", 'S'},   {"Srgb", 'R'}};
    for (uint32_t v = 1; v < kFormatCount; v++) {
        if (kFormatKinds[v] == 'T') continue;
        const vk::Format vulkan = static_cast<vk::Format>(toVulkanFormat(static_cast<RenderFormat>(v)));
        const std::string name = vk::to_string(vulkan);
        char kind = '?';
        std::size_t first = std::string::npos;
        for (const auto& k : kinds) {
            const std::size_t at = name.find(k.vulkan);
            if (at < first) first = at, kind = k.kind;
        }
        EXPECT_EQ(kind, kFormatKinds[v]) << "format " << v << ": " << name;
        EXPECT_EQ(vk::componentCount(vulkan), kFormatComponents[v] - '0') << "format " << v << ": " << name;
    }
}

// No two concrete formats meet in one Vulkan format; a typeless value takes
// the concrete member of its family, and values past the end none.
TEST(VulkanFormat, ConcreteFormatsStayDistinctAndTypelessOnesTakeTheirFamily) {
    std::set<VkFormat> seen;
    for (uint32_t v = 1; v < kFormatCount; v++) {
        if (kFormatKinds[v] == 'T') {
            const uint32_t concrete = v == 31 ? 34 : v + 1; // 32 is the depth format, R32_FLOAT is 34
            EXPECT_EQ(toVulkanFormat(static_cast<RenderFormat>(v)), toVulkanFormat(static_cast<RenderFormat>(concrete))) << v;
        } else {
            EXPECT_TRUE(seen.insert(toVulkanFormat(static_cast<RenderFormat>(v))).second) << "format " << v;
        }
    }
    EXPECT_EQ(toVulkanFormat(RenderFormat::UNKNOWN), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(toVulkanFormat(static_cast<RenderFormat>(kFormatCount)), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(toVulkanFormat(static_cast<RenderFormat>(0xFFFFFFFF)), VK_FORMAT_UNDEFINED);
}

// What neither size, kind nor components decide: the channel order, and
// the formats whose names differ between the two APIs.
TEST(VulkanFormat, KnownFormatsTakeTheirVulkanNames) {
    const struct {
        RenderFormat format;
        VkFormat vulkan;
    } cases[] = {
        {RenderFormat::R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM},
        {RenderFormat::B8G8R8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM},
        {RenderFormat::D32_FLOAT, VK_FORMAT_D32_SFLOAT},
        {RenderFormat::D32_FLOAT_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT},
        {RenderFormat::R32_FLOAT, VK_FORMAT_R32_SFLOAT},
        {RenderFormat::D16_UNORM, VK_FORMAT_D16_UNORM},
        {RenderFormat::BC1_UNORM, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
        {RenderFormat::BC1_UNORM_SRGB, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
        {RenderFormat::BC6H_UF16, VK_FORMAT_BC6H_UFLOAT_BLOCK},
        {RenderFormat::BC6H_SF16, VK_FORMAT_BC6H_SFLOAT_BLOCK},
        {RenderFormat::BC7_UNORM_SRGB, VK_FORMAT_BC7_SRGB_BLOCK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toVulkanFormat(c.format), c.vulkan) << "format " << static_cast<uint32_t>(c.format);
}

constexpr uint32_t kInvalid = 0x7FFFFFFF;

// Each row: the enumeration's values 0..n+1 and what Vulkan gets for them.
template <typename E, typename V>
void expectTable(V (*translate)(E), const std::vector<uint32_t>& expected, const char* name) {
    for (uint32_t v = 0; v < expected.size(); v++) {
        EXPECT_EQ(static_cast<uint32_t>(translate(static_cast<E>(v))), expected[v]) << name << " value " << v;
    }
}

TEST(VulkanEnumerations, TranslateAsTheTablesSay) {
    expectTable(toVulkanImageLayout, {0, 1, 5, 2, 3, 4, 6, 7, 6, 7, 1000001002, 0}, "layout");
    expectTable(toVulkanDescriptorType, {kInvalid, 6, 4, 5, 2, 3, 0, 7, 7, 7, 7, 1000150000, kInvalid}, "range type");
    expectTable(toVulkanFilter, {kInvalid, 0, 1, kInvalid}, "filter");
    expectTable(toVulkanMipmapMode, {kInvalid, 0, 1, kInvalid}, "mipmap");
    expectTable(toVulkanAddressMode, {kInvalid, 0, 1, 2, 3, 4, kInvalid}, "address");
    expectTable(toVulkanBorderColor, {kInvalid, 0, 2, 4, kInvalid}, "border");
    expectTable(toVulkanCompareOp, {kInvalid, 0, 1, 2, 3, 4, 5, 6, 7, kInvalid}, "compare");
    expectTable(toVulkanTopology, {kInvalid, 0, 1, 2, 3, 4, 5, kInvalid}, "topology");
    expectTable(toVulkanCullMode, {kInvalid, 0, 1, 2, kInvalid}, "cull");
    expectTable(toVulkanFrontFace, {1, 1, 0, 1}, "front face");
    expectTable(toVulkanBlendFactor, {kInvalid, 0, 1, 2, 3, 6, 7, 8, 9, 4, 5, 14, 10, 11, 15, 16, 17, 18, kInvalid}, "blend");
    expectTable(toVulkanBlendOp, {kInvalid, 0, 1, 2, 3, 4, kInvalid}, "blend op");
    expectTable(toVulkanLogicOp, {kInvalid, 0, 15, 3, 12, 5, 10, 1, 14, 7, 8, 6, 9, 2, 4, 11, 13, kInvalid}, "logic op");
    expectTable(toVulkanStencilOp, {kInvalid, 0, 1, 2, 3, 4, 5, 6, 7, kInvalid}, "stencil op");
    expectTable(toVulkanInputRate, {kInvalid, 0, 1, kInvalid}, "input rate");
    expectTable(toVulkanSwizzle, {0, 1, 2, 3, 4, 5, 6, 0, 0}, "swizzle");
    expectTable(toVulkanImageType, {kInvalid, 0, 1, 2, kInvalid}, "image type");
    expectTable(toVulkanTiling, {0, 1, kInvalid}, "tiling");
    expectTable(toVulkanBindPoint, {kInvalid, 1, 0, 1000165000, kInvalid}, "bind point");
}

TEST(VulkanEnumerations, IndexFormats) {
    EXPECT_EQ(toVulkanIndexType(RenderFormat::R16_UINT), VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(toVulkanIndexType(RenderFormat::R32_UINT), VK_INDEX_TYPE_UINT32);
    EXPECT_EQ(toVulkanIndexType(RenderFormat::R8_UINT), VK_INDEX_TYPE_UINT8_EXT);
    EXPECT_EQ(static_cast<uint32_t>(toVulkanIndexType(RenderFormat::R32_FLOAT)), kInvalid);
}

TEST(VulkanEnumerations, ViewTypesFollowTheLayerCount) {
    using D = RenderTextureViewDimension;
    EXPECT_EQ(toVulkanViewType(D::TEXTURE_2D, 1), VK_IMAGE_VIEW_TYPE_2D);
    EXPECT_EQ(toVulkanViewType(D::TEXTURE_2D, 2), VK_IMAGE_VIEW_TYPE_2D_ARRAY);
    EXPECT_EQ(toVulkanViewType(D::TEXTURE_1D, 3), VK_IMAGE_VIEW_TYPE_1D_ARRAY);
    EXPECT_EQ(toVulkanViewType(D::TEXTURE_3D, 1), VK_IMAGE_VIEW_TYPE_3D);
    EXPECT_EQ(toVulkanViewType(D::TEXTURE_CUBE, 6), VK_IMAGE_VIEW_TYPE_CUBE);
    EXPECT_EQ(toVulkanViewType(D::TEXTURE_CUBE, 12), VK_IMAGE_VIEW_TYPE_CUBE_ARRAY);
    EXPECT_EQ(static_cast<uint32_t>(toVulkanViewType(D::UNKNOWN, 1)), kInvalid);
}

TEST(VulkanEnumerations, BitSets) {
    // Shader stages: intersection has no push-constant stage here.
    EXPECT_EQ(toVulkanShaderStages(0x5), VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
    EXPECT_EQ(toVulkanShaderStages(0x3FF), 0x1u | 0x8u | 0x10u | 0x20u | 0x100u | 0x200u | 0x400u | 0x800u | 0x2000u);
    EXPECT_EQ(toVulkanShaderStages(0x100), 0u);

    const VkBufferUsageFlags storageTexel = toVulkanBufferUsage(0x14, false);
    EXPECT_EQ(storageTexel, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT);
    EXPECT_EQ(toVulkanBufferUsage(0x10, false), VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
    EXPECT_EQ(toVulkanBufferUsage(0x8, false), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
    EXPECT_EQ(toVulkanBufferUsage(0x8, true), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    EXPECT_EQ(toVulkanBufferUsage(0x1, true), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    EXPECT_EQ(toVulkanBufferUsage(0x200, true), 0u);
    EXPECT_EQ(toVulkanBufferUsage(0x80, false), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);

    EXPECT_EQ(toVulkanPipelineStages(0x1, false, false), 0x78Eu);
    EXPECT_EQ(toVulkanPipelineStages(0x1, true, false), 0x78Eu | VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT);
    EXPECT_EQ(toVulkanPipelineStages(0x4, true, true), 0x5000u);
    EXPECT_EQ(toVulkanPipelineStages(0x2, false, true),
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR |
                  VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR);
}

TEST(VulkanEnumerations, SampleLocationsSpanTheDeviceRange) {
    EXPECT_FLOAT_EQ(toVulkanSampleLocation(-8, 0.0f, 0.9375f), 0.0f);
    EXPECT_FLOAT_EQ(toVulkanSampleLocation(0, 0.0f, 0.9375f), 0.5f);
    EXPECT_FLOAT_EQ(toVulkanSampleLocation(7, 0.0f, 0.9375f), 0.9375f);
}

TEST(VulkanDeviceChoice, RanksAndPreferredNames) {
    const auto D = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, I = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, C = VK_PHYSICAL_DEVICE_TYPE_CPU,
               O = VK_PHYSICAL_DEVICE_TYPE_OTHER, V = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
    struct Case {
        std::vector<VulkanDeviceCandidate> devices;
        std::string preferred;
        int32_t chosen;
    };
    const Case cases[] = {
        {{{"a", D}, {"b", D}}, "", 0},                  // equal ranks: the first enumerated
        {{{"a", D}, {"b", I}}, "b", 1},                 // a name beats a higher rank
        {{{"cpu", C}, {"igpu", I}, {"vgpu", V}}, "", 1},
        {{{"cpu", C}, {"dgpu", D}}, "nothing", 1},      // unknown name: best rank, not null
        {{{"other", O}}, "", -1},                       // "other" only by name
        {{{"other", O}}, "other", 0},
        {{{"x", static_cast<VkPhysicalDeviceType>(9)}, {"cpu", C}}, "x", 1}, // unknown types are skipped
        {{}, "", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(chooseVulkanDevice(c.devices, c.preferred), c.chosen) << c.preferred;
}

VkQueueFamilyProperties family(VkQueueFlags flags, uint32_t count) {
    VkQueueFamilyProperties p{};
    p.queueFlags = flags;
    p.queueCount = count;
    return p;
}

TEST(VulkanQueueFamilies, MostSpecialisedFamilyWins) {
    const VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT;
    {
        // One family serves every role.
        const auto choice = chooseVulkanQueueFamilies({family(G | C | T | VK_QUEUE_SPARSE_BINDING_BIT, 1)});
        EXPECT_EQ(choice.direct, 0u);
        EXPECT_EQ(choice.compute, 0u);
        EXPECT_EQ(choice.copy, 0u);
    }
    {
        // Dedicated compute and transfer families take their roles.
        const auto choice = chooseVulkanQueueFamilies({family(G | C | T, 16), family(C | T, 2), family(T, 1)});
        EXPECT_EQ(choice.direct, 0u);
        EXPECT_EQ(choice.compute, 1u);
        EXPECT_EQ(choice.copy, 2u);
        EXPECT_EQ(choice.used, (std::vector<bool>{true, true, true}));
    }
    {
        // Equal bits: more queues wins, then a family no earlier role took.
        const auto choice = chooseVulkanQueueFamilies({family(G | C | T, 1), family(C | T, 1), family(C | T, 4)});
        EXPECT_EQ(choice.compute, 2u);
        const auto tie = chooseVulkanQueueFamilies({family(C | T, 2), family(G | C | T, 1), family(C | T, 2)});
        EXPECT_EQ(tie.direct, 1u);
        EXPECT_EQ(tie.compute, 0u);
        EXPECT_EQ(tie.copy, 2u); // family 0 went to compute, so its untaken twin wins
    }
    {
        // No qualifying family gives family 0.
        const auto choice = chooseVulkanQueueFamilies({family(T, 1)});
        EXPECT_EQ(choice.direct, 0u);
    }
}

TEST(ShaderBindingTable, RegionsFollowTheAlignments) {
    RenderShaderBindingGroups groups;
    const uint32_t counts[4] = {1, 2, 0, 0};
    EXPECT_EQ(layoutShaderBindingTable(32, 32, 64, counts, groups), 256u);
    EXPECT_EQ(groups.rayGen.offset, 0u);
    EXPECT_EQ(groups.rayGen.size, 64u);
    EXPECT_EQ(groups.rayGen.stride, 64u);
    EXPECT_EQ(groups.miss.offset, 64u);
    EXPECT_EQ(groups.miss.size, 128u);
    EXPECT_EQ(groups.hitGroup.size, 0u);
    EXPECT_EQ(groups.hitGroup.stride, 0u);
    EXPECT_EQ(groups.callable.offset, 0u);
    const uint32_t more[4] = {1, 1, 3, 1};
    EXPECT_EQ(layoutShaderBindingTable(32, 16, 32, more, groups), 256u);
    EXPECT_EQ(groups.hitGroup.offset, 64u);
    EXPECT_EQ(groups.callable.offset, 160u);
}

} // namespace
