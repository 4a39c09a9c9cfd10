/*
 * Checks how descriptor sets and pipeline layouts described through the rhi interface come out as
 * Vulkan objects. The tests build a spec, create the object on the fixture's device and, where
 * they look inside, cast it to its Vulkan class to read the binding tables and pool counts.
 * Descriptors are written by a flat index that runs on through the ranges, element by element, and
 * several tests go on to make real writes through it. The writes have no expectations of their
 * own; the resources they name are kept alive until after the calls.
 */
#include <gtest/gtest.h>

#include "vulkan_fixture.h"

namespace {

using namespace rhi;

class VulkanDescriptorTest : public rhi_test::VulkanTest {
protected:
    // An 8x8 texture with one mip and one layer, and flags left at their default. It is enough for
    // a sampled-image write; its contents are never set.
    std::unique_ptr<RenderTexture> makeTexture() {
        RenderTextureSpec spec;
        spec.dimension = RenderTextureDimension::TEXTURE_2D;
        spec.width = spec.height = 8;
        spec.depth = spec.mipLevels = spec.arraySize = 1;
        spec.format = RenderFormat::R8G8B8A8_UNORM;
        return device->createTexture(spec);
    }
};

TEST_F(VulkanDescriptorTest, FlatIndicesMapOntoBindingsAndElements) {
    // One constant buffer at binding 0, then four textures at binding 1. The flat indices are
    // therefore 0 for the buffer and 1 to 4 for the textures.
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 4, 1, nullptr},
    };
    auto set = device->createDescriptorSet(RenderDescriptorSetSpec{ranges, 2, false, 0});
    auto* vulkanSet = static_cast<VulkanDescriptorSet*>(set.get());
    ASSERT_NE(vulkanSet->vk, VK_NULL_HANDLE);
    struct Expect {
        uint32_t index, binding, element;
        VkDescriptorType type;
    };
    // Flat index 3 is past the single buffer, so it is element 3 - 1 = 2 of binding 1. Both ends
    // of the texture range, 1 and 4, are covered too.
    const Expect expected[] = {
        {0, 0, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        {1, 1, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {3, 1, 2, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {4, 1, 3, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
    };
    for (const Expect& e : expected) {
        // 99 is no valid answer here, so a locate that leaves its outputs alone fails the checks
        // below.
        uint32_t binding = 99, element = 99;
        VkDescriptorType type{};
        vulkanSet->locate(e.index, &binding, &element, &type);
        EXPECT_EQ(binding, e.binding) << e.index;
        EXPECT_EQ(element, e.element) << e.index;
        EXPECT_EQ(type, e.type) << e.index;
    }
    // The pool counts are per descriptor type and add up elements, not ranges. A type that is
    // absent makes at() throw, which fails the test.
    EXPECT_EQ(vulkanSet->poolCounts.at(VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER), 1u);
    EXPECT_EQ(vulkanSet->poolCounts.at(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE), 4u);

    // Real writes through those indices.
    RenderBufferSpec bufferSpec;
    bufferSpec.size = 256;
    bufferSpec.heapType = RenderHeapType::UPLOAD;
    bufferSpec.flags = RenderBufferFlag::CONSTANT;
    auto buffer = device->createBuffer(bufferSpec);
    auto texture = makeTexture();
    set->writeBuffer(0, buffer.get(), 0, nullptr, nullptr);
    // Goes through all four elements of the texture range, so each flat index that maps to binding
    // 1 is written once.
    for (uint32_t i = 1; i <= 4; i++) set->writeTexture(i, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    set->writeBuffer(0, nullptr, 0, nullptr, nullptr); // null: nothing written
}

TEST_F(VulkanDescriptorTest, RangesOfOneTypeShareAPoolSize) {
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::TEXTURE, 2, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 3, 1, nullptr},
        {RenderDescriptorRangeType::STRUCTURED_BUFFER, 1, 2, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, 3, nullptr},
    };
    auto set = device->createDescriptorSet(RenderDescriptorSetSpec{ranges, 4, false, 0});
    auto* vulkanSet = static_cast<VulkanDescriptorSet*>(set.get());
    ASSERT_NE(vulkanSet->vk, VK_NULL_HANDLE);
    // Four ranges give just two entries: the textures add up to 2 + 3 = 5, and the structured and
    // byte-address buffers are both storage buffers, 1 + 1 = 2.
    EXPECT_EQ(vulkanSet->poolCounts.size(), 2u);
    EXPECT_EQ(vulkanSet->poolCounts.at(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE), 5u);
    EXPECT_EQ(vulkanSet->poolCounts.at(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER), 2u);
}

TEST_F(VulkanDescriptorTest, BoundlessLastRangeGetsAVariableCount) {
    struct Case {
        uint32_t boundlessSize, expectVariable, expectPool;
    };
    // A boundless size of 0 is raised to 1, so the pool holds 1 + 1 = 2 images; 1024 gives 1 +
    // 1024 = 1025. The 4096 in the last range takes no part in either result.
    const Case cases[] = {{0, 1, 2}, {1024, 1024, 1025}};
    for (const Case& c : cases) {
        const RenderDescriptorRange ranges[] = {
            {RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr},
            {RenderDescriptorRangeType::TEXTURE, 4096, 1, nullptr},
        };
        auto set = device->createDescriptorSet(RenderDescriptorSetSpec{ranges, 2, true, c.boundlessSize});
        auto* vulkanSet = static_cast<VulkanDescriptorSet*>(set.get());
        ASSERT_NE(vulkanSet->vk, VK_NULL_HANDLE);
        EXPECT_EQ(vulkanSet->variableCount, c.expectVariable);
        EXPECT_EQ(vulkanSet->poolCounts.at(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE), c.expectPool);
        auto texture = makeTexture();
        // Index 0 is the single texture of the first range, so 1 is the first element of the
        // boundless one. It exists in both cases, because the variable count is at least 1.
        set->writeTexture(1, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    }
}

TEST_F(VulkanDescriptorTest, EmptySpecBuildsAnEmptySet) {
    // No ranges at all is a valid request: a real set still comes back, with no pool counts and no
    // bindings in its layout.
    auto set = device->createDescriptorSet(RenderDescriptorSetSpec{});
    auto* vulkanSet = static_cast<VulkanDescriptorSet*>(set.get());
    EXPECT_NE(vulkanSet->vk, VK_NULL_HANDLE);
    EXPECT_TRUE(vulkanSet->poolCounts.empty());
    EXPECT_TRUE(vulkanSet->setLayout->setBindings.empty());
}

TEST_F(VulkanDescriptorTest, EveryWriteKind) {
    RenderSamplerSpec samplerSpec;
    auto sampler = device->createSampler(samplerSpec);
    // The last range carries this sampler in its layout, so index 6 gets no write below. Index 4
    // is the ordinary sampler range, which does.
    const RenderSampler* immutable[] = {sampler.get()};
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::FORMATTED_BUFFER, 1, 1, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER, 1, 2, nullptr},
        {RenderDescriptorRangeType::READ_WRITE_TEXTURE, 1, 3, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 4, nullptr},
        {RenderDescriptorRangeType::STRUCTURED_BUFFER, 1, 5, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 6, immutable},
    };
    auto set = device->createDescriptorSet(RenderDescriptorSetSpec{ranges, 7, false, 0});
    RenderBufferSpec bufferSpec;
    bufferSpec.size = 1024;
    bufferSpec.heapType = RenderHeapType::DEFAULT;
    // One buffer serves the constant, formatted and structured writes, so it needs the flags of
    // all three uses.
    bufferSpec.flags = RenderBufferFlag::CONSTANT | RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED;
    auto buffer = device->createBuffer(bufferSpec);
    // Formatted ranges are written with a typed view as well as the buffer. The same view serves
    // the read-only range 1 and the read-write range 2.
    auto formatted = buffer->createFormattedView(RenderFormat::R32_UINT);
    RenderTextureSpec storageSpec;
    storageSpec.dimension = RenderTextureDimension::TEXTURE_2D;
    storageSpec.width = storageSpec.height = 8;
    storageSpec.depth = storageSpec.mipLevels = storageSpec.arraySize = 1;
    storageSpec.format = RenderFormat::R32_FLOAT;
    // Both back ends' storage uses: each reads one of the two.
    storageSpec.flags = RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;
    auto storage = device->createTexture(storageSpec);
    // A stride of 16 bytes and a first element of 10: the write at index 5 starts at 16 * 10 = 160
    // and covers 64 bytes, up to 224 of the buffer's 1024.
    const RenderBufferStructuredView structured{16, 10};
    set->writeBuffer(0, buffer.get(), 256, nullptr, nullptr);
    set->writeBuffer(1, buffer.get(), 0, nullptr, formatted.get());
    set->writeBuffer(2, buffer.get(), 0, nullptr, formatted.get());
    set->writeTexture(3, storage.get(), RenderTextureLayout::GENERAL, nullptr);
    set->writeSampler(4, sampler.get());
    set->writeBuffer(5, buffer.get(), 64, &structured, nullptr); // offset 160
    set->writeAccelerationStructure(5, nullptr);                 // null: nothing written
}

TEST_F(VulkanDescriptorTest, PipelineLayoutKeepsPushRanges) {
    // Two ranges for different stages: 16 bytes from offset 0 for vertex and pixel, then 64 bytes
    // from offset 16 for compute, so they do not overlap.
    const RenderPushConstantRange pushRanges[] = {{0, 0, 0, 16, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL},
                                                  {1, 0, 16, 64, RenderShaderStageFlag::COMPUTE}};
    const RenderDescriptorRange range{RenderDescriptorRangeType::TEXTURE, 2, 0, nullptr};
    // Both sets share one range description. The second is boundless with a size of 8, so the
    // layout mixes a fixed set with a variable one.
    const RenderDescriptorSetSpec sets[] = {{&range, 1, false, 0}, {&range, 1, true, 8}};
    RenderPipelineLayoutSpec spec;
    spec.pushConstantRanges = pushRanges;
    spec.pushConstantRangesCount = 2;
    spec.descriptorSetDescs = sets;
    spec.descriptorSetDescsCount = 2;
    auto layout = device->createPipelineLayout(spec);
    auto* vulkanLayout = static_cast<VulkanPipelineLayout*>(layout.get());
    ASSERT_NE(vulkanLayout->vk, VK_NULL_HANDLE);
    ASSERT_EQ(vulkanLayout->pushConstantRanges.size(), 2u);
    // The interface's PIXEL stage becomes Vulkan's fragment bit, and the two stages stay together
    // in one range.
    EXPECT_EQ(vulkanLayout->pushConstantRanges[0].stageFlags, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT);
    EXPECT_EQ(vulkanLayout->pushConstantRanges[1].offset, 16u);
    EXPECT_EQ(vulkanLayout->descriptorSetLayouts.size(), 2u);
}

TEST_F(VulkanDescriptorTest, InspectorPoolHoldsOneCombinedSampler) {
    // The pool is a raw Vulkan handle with no owning object around it, so the test destroys it
    // itself.
    VkDescriptorPool pool = createVulkanDescriptorPool(vulkan, {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}}, false);
    EXPECT_NE(pool, VK_NULL_HANDLE);
    vkDestroyDescriptorPool(vulkan->vk, pool, nullptr);
}

} // namespace
