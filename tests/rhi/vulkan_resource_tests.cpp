#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "command_recordings.h"
#include "rhi/creation_checks.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RHI_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RHI_TEST_ASAN 1
#endif
#if defined(RHI_TEST_ASAN)
// The sanitizer's runtime has it; not every compiler ships its header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif
#include "vulkan_fixture.h"

namespace {

using namespace rhi;

class VulkanResourceTest : public rhi_test::VulkanTest {
};

TEST_F(VulkanResourceTest, EveryBufferKindIsCreated) {
    struct Case {
        RenderHeapType heap;
        RenderBufferFlags flags;
        bool committed;
    };
    const Case cases[] = {
        {RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX, false},
        {RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, false},
        {RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS, true},
        {RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, false},
        {RenderHeapType::UPLOAD, RenderBufferFlag::CONSTANT, true},
        {RenderHeapType::READBACK, RenderBufferFlag::NONE, false},
        {RenderHeapType::READBACK, RenderBufferFlag::NONE, true},
        {RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH, false},
        {RenderHeapType::UPLOAD, RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT | RenderBufferFlag::SHADER_BINDING_TABLE, false},
        {RenderHeapType::DEFAULT, RenderBufferFlag::FORMATTED, false},
    };
    for (const Case& c : cases) {
        RenderBufferSpec spec;
        spec.size = 4096;
        spec.heapType = c.heap;
        spec.flags = c.flags;
        spec.committed = c.committed;
        auto buffer = device->createBuffer(spec);
        auto* vulkanBuffer = static_cast<VulkanBuffer*>(buffer.get());
        ASSERT_NE(vulkanBuffer->vk, VK_NULL_HANDLE) << "flags " << c.flags;
        EXPECT_EQ(vulkanBuffer->spec.size, 4096u);
        if (c.flags & RenderBufferFlag::SHADER_BINDING_TABLE) {
            EXPECT_EQ(vulkanBuffer->allocationInfo.offset % vulkan->rtPipelineProperties.shaderGroupBaseAlignment, 0u);
        }
        if (c.heap != RenderHeapType::DEFAULT) {
            void* data = buffer->mapMemory();
            ASSERT_NE(data, nullptr);
            std::memset(data, 0xAB, 4096);
            buffer->unmapMemory();
        }
        if (c.flags & (RenderBufferFlag::CONSTANT | RenderBufferFlag::UNORDERED_ACCESS)) {
            EXPECT_NE(buffer->deviceAddress(), 0u);
        }
        if (c.flags & RenderBufferFlag::FORMATTED) {
            auto view = buffer->createFormattedView(RenderFormat::R32_UINT);
            EXPECT_NE(static_cast<VulkanBufferFormattedView*>(view.get())->vk, VK_NULL_HANDLE);
        }
        buffer->setDebugName("buffer");
    }
}

TEST_F(VulkanResourceTest, DefaultBufferIsNotMappable) {
    RenderBufferSpec spec;
    spec.size = 256;
    spec.heapType = RenderHeapType::DEFAULT;
    auto buffer = device->createBuffer(spec);
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer.get());
    const VkMemoryPropertyFlags flags = vulkan->allocator->memoryProperties().memoryTypes[vulkanBuffer->allocationInfo.memoryType].propertyFlags;
    // Device-local memory is preferred for default buffers.
    EXPECT_TRUE(flags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
}

TEST_F(VulkanResourceTest, EveryTextureKindIsCreated) {
    struct Case {
        const char* name;
        RenderTextureSpec spec;
        VkImageViewType defaultView;
    };
    std::vector<Case> cases;
    cases.push_back({"2D", rhi::texture2DSpec(64, 64, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET), VK_IMAGE_VIEW_TYPE_2D});
    {
        RenderTextureSpec s = rhi::texture2DSpec(64, 1, RenderFormat::R16_FLOAT);
        s.dimension = RenderTextureDimension::TEXTURE_1D;
        s.arraySize = 3;
        cases.push_back({"1D array", s, VK_IMAGE_VIEW_TYPE_1D_ARRAY});
    }
    {
        RenderTextureSpec s = rhi::texture2DSpec(16, 16, RenderFormat::R32_FLOAT, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS);
        s.dimension = RenderTextureDimension::TEXTURE_3D;
        s.depth = 8;
        cases.push_back({"3D storage", s, VK_IMAGE_VIEW_TYPE_3D});
    }
    {
        RenderTextureSpec s = rhi::texture2DSpec(32, 32, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::CUBE);
        s.arraySize = 6;
        s.mipLevels = 6;
        cases.push_back({"cube", s, VK_IMAGE_VIEW_TYPE_2D_ARRAY});
    }
    cases.push_back({"depth 32", rhi::texture2DSpec(64, 64, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET), VK_IMAGE_VIEW_TYPE_2D});
    cases.push_back({"depth 32 stencil 8", rhi::texture2DSpec(64, 64, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET), VK_IMAGE_VIEW_TYPE_2D});
    cases.push_back({"depth 16", rhi::texture2DSpec(64, 64, RenderFormat::D16_UNORM, RenderTextureFlag::DEPTH_TARGET), VK_IMAGE_VIEW_TYPE_2D});
    cases.push_back({"BC1", rhi::texture2DSpec(64, 64, RenderFormat::BC1_UNORM), VK_IMAGE_VIEW_TYPE_2D});
    {
        RenderTextureSpec s = rhi::texture2DSpec(64, 64, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        s.multisampling.sampleCount = 4;
        cases.push_back({"4x multisampled", s, VK_IMAGE_VIEW_TYPE_2D});
    }
    {
        RenderTextureSpec s = rhi::texture2DSpec(64, 64, RenderFormat::R8G8B8A8_UNORM);
        s.textureArrangement = RenderTextureArrangement::ROW_MAJOR;
        s.committed = true;
        cases.push_back({"linear committed", s, VK_IMAGE_VIEW_TYPE_2D});
    }
    for (const Case& c : cases) {
        auto texture = device->createTexture(c.spec);
        auto* vulkanTexture = static_cast<VulkanTexture*>(texture.get());
        ASSERT_NE(vulkanTexture->vk, VK_NULL_HANDLE) << c.name;
        EXPECT_NE(vulkanTexture->imageView, VK_NULL_HANDLE) << c.name;
        EXPECT_TRUE(vulkanTexture->ownership);
        EXPECT_EQ(vulkanTexture->textureLayout, RenderTextureLayout::UNKNOWN);
        EXPECT_EQ(vulkanTexture->imageSubresourceRange.levelCount, c.spec.mipLevels);
        const bool depth = c.spec.flags & RenderTextureFlag::DEPTH_TARGET;
        EXPECT_EQ(vulkanTexture->imageSubresourceRange.aspectMask, depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT) << c.name;
        (void)c.defaultView;
        texture->setDebugName(c.name);
    }
}

TEST_F(VulkanResourceTest, ViewsClampTheirRanges) {
    RenderTextureSpec spec = rhi::texture2DSpec(32, 32, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::CUBE);
    spec.mipLevels = 5;
    spec.arraySize = 12;
    auto texture = device->createTexture(spec);
    struct Case {
        RenderTextureViewDimension dimension;
        uint32_t mipSlice, mipLevels, arrayIndex, arraySize;
        uint32_t expectMips, expectLayers;
    };
    const Case cases[] = {
        {RenderTextureViewDimension::TEXTURE_2D, 2, UINT32_MAX, 0, 1, 3, 1},    // mip slice 2 of 5 covers 3 levels
        {RenderTextureViewDimension::TEXTURE_2D, 0, 1, 4, UINT32_MAX, 1, 8},    // the layers left above index 4
        {RenderTextureViewDimension::TEXTURE_CUBE, 0, UINT32_MAX, 0, 6, 5, 6},  // a plain cube
        {RenderTextureViewDimension::TEXTURE_CUBE, 0, UINT32_MAX, 0, UINT32_MAX, 5, 12}, // a cube array
    };
    for (const Case& c : cases) {
        RenderTextureViewSpec viewSpec;
        viewSpec.format = RenderFormat::R8G8B8A8_UNORM;
        viewSpec.dimension = c.dimension;
        viewSpec.mipSlice = c.mipSlice;
        viewSpec.mipLevels = c.mipLevels;
        viewSpec.arrayIndex = c.arrayIndex;
        viewSpec.arraySize = c.arraySize;
        viewSpec.componentMapping.g = static_cast<RenderSwizzle>(7); // above 6: identity
        viewSpec.componentMapping.a = RenderSwizzle::ONE;
        auto view = texture->createView(viewSpec);
        EXPECT_NE(static_cast<VulkanTextureView*>(view.get())->vk, VK_NULL_HANDLE);
    }
}

TEST_F(VulkanResourceTest, SamplersForEveryAddressAndFilterMode) {
    for (uint32_t mode = 1; mode <= 5; mode++) {
        RenderSamplerSpec spec;
        spec.addressU = spec.addressV = spec.addressW = static_cast<RenderTextureAddressMode>(mode);
        spec.minFilter = mode % 2 ? RenderFilter::NEAREST : RenderFilter::LINEAR;
        spec.mipmapMode = mode % 2 ? RenderMipmapMode::LINEAR : RenderMipmapMode::NEAREST;
        spec.borderColor = static_cast<RenderBorderColor>(1 + mode % 3);
        spec.comparisonEnabled = mode == 3;
        spec.comparisonFunc = RenderComparisonFunction::GREATER_EQUAL;
        spec.anisotropyEnabled = mode == 2;
        spec.maxAnisotropy = 8;
        auto sampler = device->createSampler(spec);
        EXPECT_NE(static_cast<VulkanSampler*>(sampler.get())->vk, VK_NULL_HANDLE) << mode;
    }
}

TEST_F(VulkanResourceTest, PoolsPlaceTexturesButNotBuffers) {
    for (RenderHeapType heap : {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK}) {
        RenderPoolSpec spec;
        spec.heapType = heap;
        spec.minBlockCount = 1;
        spec.maxBlockCount = 2;
        spec.useLinearAlgorithm = heap == RenderHeapType::UPLOAD;
        auto pool = device->createPool(spec);
        auto* vulkanPool = static_cast<VulkanPool*>(pool.get());
        ASSERT_NE(vulkanPool->vk, nullptr);
        RenderBufferSpec bufferSpec;
        bufferSpec.size = 1024;
        bufferSpec.heapType = RenderHeapType::UPLOAD;
        auto buffer = pool->createBuffer(bufferSpec);
        auto* vulkanBuffer = static_cast<VulkanBuffer*>(buffer.get());
        EXPECT_EQ(vulkanBuffer->pool, vulkanPool);
        EXPECT_EQ(vulkanBuffer->allocation->pool, nullptr) << "pooled buffers are allocated like device buffers";
        if (heap == RenderHeapType::DEFAULT) {
            auto texture = pool->createTexture(rhi::texture2DSpec(64, 64, RenderFormat::R8G8B8A8_UNORM));
            auto* vulkanTexture = static_cast<VulkanTexture*>(texture.get());
            ASSERT_NE(vulkanTexture->vk, VK_NULL_HANDLE);
            EXPECT_EQ(vulkanTexture->allocation->pool, vulkanPool->vk);
        }
    }
}

VKAPI_ATTR VkResult VKAPI_CALL failingCreateImage(VkDevice, const VkImageCreateInfo*, const VkAllocationCallbacks*, VkImage*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

TEST_F(VulkanResourceTest, FailedCreationHandsOutNoDriverHandle) {
    // The driver refuses the image; the object stays harmless: its views,
    // barriers, framebuffers and descriptor writes never pass a null handle on.
    PFN_vkCreateImage real = vkCreateImage;
    vkCreateImage = failingCreateImage;
    testing::internal::CaptureStderr();
    auto texture = device->createTexture(rhi::texture2DSpec(64, 64, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    vkCreateImage = real;
    RenderTextureViewSpec viewSpec;
    viewSpec.format = RenderFormat::R8G8B8A8_UNORM;
    viewSpec.dimension = RenderTextureViewDimension::TEXTURE_2D;
    auto view = texture->createView(viewSpec);
    const RenderTexture* attachments[] = {texture.get()};
    RenderFramebufferSpec framebufferSpec;
    framebufferSpec.colorAttachments = attachments;
    framebufferSpec.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferSpec);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(static_cast<VulkanTexture*>(texture.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanTexture*>(texture.get())->imageView, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanTextureView*>(view.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanFramebuffer*>(framebuffer.get())->vk, VK_NULL_HANDLE);
    EXPECT_NE(err.find("vmaCreateImage failed with error code 0xFFFFFFFE."), std::string::npos) << err;

    RenderDescriptorRange range{RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr};
    RenderDescriptorSetSpec setSpec{&range, 1, false, 0};
    auto set = device->createDescriptorSet(setSpec);
    set->writeTexture(0, texture.get(), RenderTextureLayout::SHADER_READ, nullptr);
    runOnce([&](RenderCommandList& list) {
        const RenderTextureBarrier barrier{texture.get(), RenderTextureLayout::COPY_DEST};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        list.bindFramebuffer(framebuffer.get());
        list.clearColorAttachment(0, RenderColor{});
        list.copyWholeTexture(texture.get(), texture.get());
    });
}

// The fault switch refuses the Nth creation of its own kind from the moment
// it is armed, once, and says nothing of its own; 0 takes it back.
TEST_F(VulkanResourceTest, TheFaultSwitchRefusesTheNthCreationOfItsKindOnceAndAlone) {
    auto texture = device->createTexture(rhi::texture2DSpec(8, 8, RenderFormat::R8G8B8A8_UNORM));
    ASSERT_NE(texture, nullptr);
    RenderTextureViewSpec viewSpec;
    viewSpec.format = RenderFormat::R8G8B8A8_UNORM;
    viewSpec.dimension = RenderTextureViewDimension::TEXTURE_2D;
    const std::function<bool()> makeBuffer = [&] {
        return device->createBuffer(RenderBufferSpec{256, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, false}) != nullptr;
    };
    const std::function<bool()> makeTexture = [&] {
        return device->createTexture(rhi::texture2DSpec(8, 8, RenderFormat::R8G8B8A8_UNORM)) != nullptr;
    };
    const std::function<bool()> makeView = [&] { return texture->createView(viewSpec) != nullptr; };
    struct Case {
        CreationKind kind;
        const std::function<bool()>& make;
        const std::function<bool()>& other;
    };
    const Case cases[] = {{CreationKind::BUFFER, makeBuffer, makeTexture},
                          {CreationKind::TEXTURE, makeTexture, makeBuffer},
                          {CreationKind::TEXTURE_VIEW, makeView, makeTexture}};
    for (const Case& c : cases) {
        SCOPED_TRACE(creationKindName(c.kind));
        const uint64_t before = failedCreations();
        testing::internal::CaptureStderr();
        failCreation(c.kind, 3);
        EXPECT_TRUE(c.make());
        EXPECT_TRUE(c.other()) << "another kind is not refused";
        EXPECT_TRUE(c.make()) << "nor does it count";
        EXPECT_FALSE(c.make()) << "the third of its kind is refused";
        EXPECT_TRUE(c.make()) << "once";
        failCreation(c.kind, 1);
        failCreation(c.kind, 0);
        EXPECT_TRUE(c.make()) << "a fault taken back refuses nothing";
        failCreation(c.kind, 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(failedCreations() - before, 1u);
        EXPECT_EQ(err, "");
    }
}

// Requests without extent are refused before the driver, as the Direct3D 12
// back end refuses them: no object is made, the copies record nothing, and
// each leaves one line.
TEST_F(VulkanResourceTest, EmptyBuffersTexturesAndCopiesAreRefusedWithALine) {
    for (RenderHeapType heap : {RenderHeapType::DEFAULT, RenderHeapType::UPLOAD, RenderHeapType::READBACK}) {
        testing::internal::CaptureStderr();
        auto empty = device->createBuffer(RenderBufferSpec{0, heap, RenderBufferFlag::NONE, false});
        EXPECT_EQ(rhi_test::lineCount(testing::internal::GetCapturedStderr()), 1) << int(heap);
        EXPECT_EQ(empty, nullptr) << int(heap);
    }
    rhi_test::expectUnmadeTexturesNamedByNoRequest(*device, [&](auto&& record) { runOnce(record); });
    auto a = device->createBuffer(RenderBufferSpec{256, RenderHeapType::READBACK, RenderBufferFlag::NONE, false});
    auto b = device->createBuffer(RenderBufferSpec{256, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    auto texture = device->createTexture(rhi::texture2DSpec(4, 4, RenderFormat::R8G8B8A8_UNORM));
    testing::internal::CaptureStderr();
    runOnce([&](RenderCommandList& list) { rhi_test::recordEmptyCopies(list, a.get(), b.get(), texture.get()); });
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), rhi_test::kEmptyCopies) << lines;
}

// A box read back into rows of any pitch, from any offset, lands at its
// destination point and writes no other byte, as on Direct3D 12.
TEST_F(VulkanResourceTest, BoxReadBackWritesOnlyTheBoxAtAnyPitchAndOffset) {
    using namespace rhi_test;
    auto texture = device->createTexture(rhi::texture2DSpec(kBoxTextureWidth, kBoxTextureHeight, RenderFormat::R8G8B8A8_UNORM));
    auto upload = device->createBuffer(RenderBufferSpec{256 * kBoxTextureHeight, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    writeBoxTexels(upload->mapMemory());
    upload->unmapMemory();
    for (const BoxReadBack& c : kBoxReadBacks) {
        SCOPED_TRACE("row width " + std::to_string(c.rowWidth) + ", offset " + std::to_string(c.offset));
        const uint64_t bytes = boxReadBackBytes(c);
        auto readback = device->createBuffer(RenderBufferSpec{bytes, RenderHeapType::READBACK, RenderBufferFlag::NONE, false});
        std::memset(readback->mapMemory(), kUntouched, bytes);
        readback->unmapMemory();
        runOnce([&](RenderCommandList& list) { recordBoxReadBack(list, texture.get(), upload.get(), readback.get(), c); });
        const auto* out = static_cast<const uint8_t*>(readback->mapMemory());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(boxReadBackErrors(out, c), 0);
        readback->unmapMemory();
    }
}

// Copies past what they name are refused before the driver, a line each, as
// the Direct3D 12 back end refuses them: nothing is written and the
// validation layer sees none of them.
TEST_F(VulkanResourceTest, CopiesPastTheirResourcesAreRefusedWithALine) {
    auto texture = device->createTexture(rhi::texture2DSpec(16, 16, RenderFormat::R8G8B8A8_UNORM));
    auto readback = device->createBuffer(RenderBufferSpec{1024, RenderHeapType::READBACK, RenderBufferFlag::NONE, false});
    auto upload = device->createBuffer(RenderBufferSpec{1024, RenderHeapType::UPLOAD, RenderBufferFlag::NONE, false});
    std::memset(readback->mapMemory(), rhi_test::kUntouched, 1024);
    readback->unmapMemory();
    testing::internal::CaptureStderr();
    runOnce([&](RenderCommandList& list) { rhi_test::recordUnfitCopies(list, readback.get(), upload.get(), texture.get()); });
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), rhi_test::kUnfitCopies) << lines;
    const auto* out = static_cast<const uint8_t*>(readback->mapMemory());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 1024), std::vector<uint8_t>(1024, rhi_test::kUntouched));
    readback->unmapMemory();

    const rhi_test::OtherShapes others = rhi_test::otherShapes(*device);
    testing::internal::CaptureStderr();
    runOnce([&](RenderCommandList& list) { rhi_test::recordUnfitWholeCopies(list, readback.get(), texture.get(), others); });
    const std::string wholeLines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(wholeLines.begin(), wholeLines.end(), '\n'), rhi_test::kUnfitWholeCopies) << wholeLines;
}

// A texture where its use does not belong is refused when the framebuffer is
// made, with a line; binding it clears nothing. A clear of an attachment the
// framebuffer lacks is refused too. (A depth format made as a
// render target is refused by Vulkan itself, at the texture.)
TEST_F(VulkanResourceTest, FramebufferOfAttachmentsInTheWrongPlaceIsRefused) {
    auto depthTarget = device->createTexture(rhi::texture2DSpec(64, 64, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    auto colour = device->createTexture(rhi::texture2DSpec(64, 64, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto plain = device->createTexture(rhi::texture2DSpec(64, 64, RenderFormat::R8G8B8A8_UNORM));
    using Case = rhi_test::MisplacedAttachment;
    for (const Case& c : {Case{"depth target as colour", depthTarget.get(), nullptr},
                          Case{"texture without target use", plain.get(), nullptr}, Case{"colour as depth", nullptr, colour.get()}}) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        auto framebuffer = device->createFramebuffer(rhi_test::misplacedFramebufferSpec(c));
        EXPECT_EQ(rhi_test::lineCount(testing::internal::GetCapturedStderr()), 1);
        EXPECT_EQ(framebuffer, nullptr);
        testing::internal::CaptureStderr();
        runOnce([&](RenderCommandList& list) { rhi_test::recordIntoRefusedFramebuffer(list, framebuffer.get()); });
        EXPECT_EQ(rhi_test::lineCount(testing::internal::GetCapturedStderr()), rhi_test::kClearsIntoNoFramebuffer);
    }
    // A good framebuffer, cleared where it has no attachment.
    auto framebuffer = rhi_test::oneColourFramebuffer(*device, colour.get());
    testing::internal::CaptureStderr();
    runOnce([&](RenderCommandList& list) { rhi_test::recordUnfitClears(list, framebuffer.get(), colour.get()); });
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), rhi_test::kUnfitClears) << lines;
}

// Creations past their texture, their device's limits or any honest count
// are refused with a line each and make no object, the same table as on
// Direct3D 12; the requests at each bound are made.
TEST_F(VulkanResourceTest, CreationsPastTheirLimitsAreRefusedWithALine) {
    rhi_test::expectEachCreationRefusedWithALine(*device, [&](auto&& record) { runOnce(record); });
}

// Descriptor writes past the set, into a range of another kind, of nothing
// where a sampler is needed or of a buffer without its use are refused with
// a line each and write nothing, the same table as on Direct3D 12; the writes at
// each bound are kept.
TEST_F(VulkanResourceTest, DescriptorWritesPastTheirSetOrUseAreRefusedWithALine) {
    rhi_test::expectEachWriteRefusedWithALine(*device);
}

// Attachments of two sizes draw where both have texels, as on Direct3D 12,
// and nowhere past the smaller one.
TEST_F(VulkanResourceTest, FramebufferOfMixedSizesDrawsInsideTheSmallest) {
    rhi_test::expectMixedSizeFramebufferDrawsInsideTheSmallest(*device, [&](auto&& record) { runOnce(record); },
                                                               [&] {
        rhi_test::DrawPipeline d;
        d.layout = device->createPipelineLayout(RenderPipelineLayoutSpec{});
        d.vertexShader = shader("triangle.vert");
        d.pixelShader = shader("triangle.frag");
        RenderGraphicsPipelineSpec spec = rhi_test::triangleSpec(d.layout.get(), d.vertexShader.get(), d.pixelShader.get());
        spec.depthTargetFormat = RenderFormat::D32_FLOAT;
        d.pipeline = device->createGraphicsPipeline(spec);
        return d;
    });
}

// Requests a driver would do wrongly for their formats, block grid, offset
// or mip layout are refused with a line each, the same table as on
// Direct3D 12: nothing is written, a buffer made after the target keeps its
// bytes, and the validation layer sees none of them.
TEST_F(VulkanResourceTest, CopiesAndResolvesOfUnfitFormatsAreRefusedWithALine) {
    rhi_test::expectEachRefusedWithALine(*device, [&](auto&& record) { runOnce(record); });
}

// What the requests above ask of their formats, when they ask it rightly,
// is done as on Direct3D 12: a footprint's box, a compressed box on the
// block grid, the whole chain of a texture of layers, a whole copy of every
// layer and level, and clears clipped to the framebuffer.
TEST_F(VulkanResourceTest, FootprintBoxesChainsLayersAndClippedClearsAreDoneRight) {
    auto run = [&](auto&& record) { runOnce(record); };
    rhi_test::expectFootprintBoxUploaded(*device, run);
    rhi_test::expectCompressedBoxMovesItsBlocks(*device, run);
    rhi_test::expectEveryLayerAndLevelKeptApart(*device, run);
    rhi_test::expectClearsClippedToTheFramebuffer(*device, run);
}

// A framebuffer over a view is the size of the view's level and draws that
// level and layer only, as on Direct3D 12, with no validation message.
TEST_F(VulkanResourceTest, FramebufferOverAViewIsTheSizeOfItsLevelAndLayer) {
    rhi_test::expectFramebufferOverAViewDrawsItsLevelAndLayer(*device, [&](auto&& record) { runOnce(record); });
}

// A volume of no array size and the compressed levels smaller than a block
// are copied whole, as on Direct3D 12, with no validation message.
TEST_F(VulkanResourceTest, VolumesAndCompressedEdgeLevelsAreCopiedWhole) {
    auto run = [&](auto&& record) { runOnce(record); };
    rhi_test::expectVolumeOfNoArraySizeCopiedWhole(*device, run);
    rhi_test::expectCompressedEdgeLevelsCopied(*device, run);
}

// The heap the process holds live: what the sanitizer's allocator counts,
// or the C library's arenas and mapped blocks without it. Freed memory a
// sanitizer keeps in quarantine is not live.
uint64_t liveHeapBytes() {
#if defined(RHI_TEST_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// 10,000 refused and good requests, depth resolves among them, keep the
// live heap within 1 MiB and raise no validation message, as on
// Direct3D 12.
TEST_F(VulkanResourceTest, ChurnOfRefusedAndGoodRequestsLeavesMemoryFlat) {
    rhi_test::expectChurnLeavesMemoryFlat(*device, [&](auto&& record) { runOnce(record); }, liveHeapBytes, uint64_t(1) << 20);
}

} // namespace
