// Command lists, queues and submission on the software rasteriser: a compute
// fill read back, a triangle compared with a golden picture, and recording
// checks of what reaches the driver (through volk's entry points).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "kit/build_path.h"
#include "rhi/format.h"
#include "command_recordings.h"
#include "vulkan_fixture.h"

namespace {

using namespace rhi;

// Spec fields not set here keep their defaults. The caller owns the buffer and has to keep it
// alive until the lists that use it have run.
std::unique_ptr<RenderBuffer> makeBuffer(RenderDevice& device, uint64_t size, RenderHeapType heap, RenderBufferFlags flags) {
    RenderBufferSpec spec;
    spec.size = size;
    spec.heapType = heap;
    spec.flags = flags;
    return device.createBuffer(spec);
}

class VulkanCommandTest : public rhi_test::VulkanTest {};

TEST_F(VulkanCommandTest, ComputeDispatchFillsABuffer) {
    // Number of 32-bit elements. Both buffers are sized from it, 256 * 4 = 1024 bytes, and the
    // check at the end walks the same number.
    constexpr uint32_t count = 256;
    auto computeShader = shader("fill.comp");
    auto layout = fillShaderLayout();
    // This constant's value, 3, is the step between neighbouring elements that the check below
    // expects, so the two have to change together.
    const RenderSpecConstant scale{0, 3};
    auto pipeline = device->createComputePipeline(RenderComputePipelineSpec{layout.get(), computeShader.get(), &scale, 1});
    // The shader writes to the DEFAULT heap buffer, which is never mapped here. The values reach
    // the CPU through the second buffer, in the READBACK heap.
    auto data = makeBuffer(*device, count * 4, RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS);
    auto readback = makeBuffer(*device, count * 4, RenderHeapType::READBACK, RenderBufferFlag::NONE);
    auto set = device->createDescriptorSet(rhi_test::fillShaderSet);
    set->writeBuffer(0, data.get(), 0, &rhi_test::fillShaderValues);

    runOnce([&](RenderCommandList& list) {
        rhi_test::recordFillDispatch(list, pipeline.get(), layout.get(), set.get(), data.get(), readback.get(), count);
    });
    const auto* values = static_cast<const uint32_t*>(readback->mapMemory());
    // ASSERT rather than EXPECT: a failed mapping has to end the test before the loop reads
    // through the pointer.
    ASSERT_NE(values, nullptr);
    // Element 0 holds 7, element 1 holds 10 and the last one, 255, holds 7 + 765 = 772. The index
    // is printed on failure, and the first wrong element ends the test.
    for (uint32_t i = 0; i < count; i++) ASSERT_EQ(values[i], 7 + i * 3) << i;
    readback->unmapMemory();
}

// One vertex as it lies in the vertex buffer: position, then colour, as five packed floats. The
// vertices are copied to the GPU byte for byte, so the field order and size are part of the
// pipeline's input layout.
struct Vertex {
    float x, y, r, g, b;
};

// Draws a clear and one triangle into a 64x64 target and reads it back.
std::vector<uint8_t> drawTriangle(rhi_test::VulkanTest& test, RenderDevice& device, RenderCommandQueue& queue,
                                  const std::function<std::unique_ptr<RenderShader>(const std::string&)>& shaderOf) {
    // Side of the square target. The golden comparison has 64 written out in its own size checks
    // and offsets, so a change here has to be made there too.
    constexpr uint32_t size = 64;
    auto vs = shaderOf("triangle.vert");
    auto ps = shaderOf("triangle.frag");
    auto layout = device.createPipelineLayout(RenderPipelineLayoutSpec{});
    // Five floats of 4 bytes make 20. Another field or any padding would shift every vertex after
    // the first, and this stops the build instead.
    static_assert(sizeof(Vertex) == 20, "the triangle pipeline's vertex stride");
    // The spec outlives the pipeline's creation because its inputSlots are needed again when the
    // vertex buffer is bound.
    const RenderGraphicsPipelineSpec spec = rhi_test::triangleSpec(layout.get(), vs.get(), ps.get());
    auto pipeline = device.createGraphicsPipeline(spec);

    // The corners stay at 0.75 of the half-size from the middle, so the picture's corners keep the
    // clear colour. Each vertex has one pure primary, which makes the inside a blend.
    const Vertex vertices[3] = {{0.0f, -0.75f, 1, 0, 0}, {0.75f, 0.75f, 0, 1, 0}, {-0.75f, 0.75f, 0, 0, 1}};
    auto vertexBuffer = makeBuffer(device, sizeof(vertices), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX);
    // sizeof works on the array here: 3 vertices of 20 bytes, 60 in all, the same size as the
    // buffer.
    std::memcpy(vertexBuffer->mapMemory(), vertices, sizeof(vertices));
    vertexBuffer->unmapMemory();

    auto target = device.createTexture(rhi::texture2DSpec(size, size, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferSpec framebufferSpec;
    framebufferSpec.colorAttachments = attachments;
    framebufferSpec.colorAttachmentsCount = 1;
    auto framebuffer = device.createFramebuffer(framebufferSpec);
    EXPECT_EQ(framebuffer->width(), size);
    // Tightly packed rows: 64 texels of 4 bytes are 256 bytes a row, and 64 rows are 16384 bytes.
    // The copy's footprint below uses the same row width.
    auto readback = device.createBuffer(RenderBufferSpec{size * size * 4, RenderHeapType::READBACK, 0, false});

    auto list = queue.createCommandList();
    list->beginRecording();
    // The target has to be in the COLOR_WRITE layout before the clear and the draw write to it.
    const RenderTextureBarrier toColor{target.get(), RenderTextureLayout::COLOR_WRITE};
    list->insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    list->bindFramebuffer(framebuffer.get());
    const RenderViewport viewport{0, 0, float(size), float(size), 0, 1};
    const RenderRect scissor{0, 0, int32_t(size), int32_t(size)};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    // The clear is recorded before the draw, otherwise it would wipe out the triangle. As bytes
    // the colour is about 26, 51, 77: 0.1 * 255 is 25.5 and 0.3 * 255 is 76.5.
    list->clearColorAttachment(0, RenderColor{0.1f, 0.2f, 0.3f, 1.0f});
    list->bindPipeline(pipeline.get());
    list->bindGraphicsLayout(layout.get());
    const RenderVertexBufferView view{vertexBuffer.get(), sizeof(vertices)};
    list->bindVertexBuffers(0, &view, 1, spec.inputSlots);
    // drawInstanced takes its vertices in order, so no index buffer is needed and a null one is
    // bound.
    list->bindIndexBuffer(nullptr);
    list->drawInstanced(3, 1, 0, 0);
    // The copy reads the target, so it leaves the COLOR_WRITE layout first. The barrier also puts
    // the copy after the drawing that it depends on.
    const RenderTextureBarrier toCopy{target.get(), RenderTextureLayout::COPY_SOURCE};
    list->insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    // Texture to buffer: the read-back path.
    list->copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, size, size, 1, size),
                            RenderTextureCopyLocation::Subresource(target.get()));
    list->endRecording();
    // No semaphores are passed to the submission, so this fence is the one thing that tells the
    // CPU the copy is done. Mapping the buffer before the wait could read unfinished pixels.
    auto fence = device.createCommandFence();
    const RenderCommandList* lists[] = {list.get()};
    queue.submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue.waitForFence(fence.get());
    (void)test;
    const auto* pixels = static_cast<const uint8_t*>(readback->mapMemory());
    // The bytes are copied out while the buffer is still mapped. The mapping ends on the next
    // line, and the buffer itself goes when the function returns.
    std::vector<uint8_t> result(pixels, pixels + size * size * 4);
    readback->unmapMemory();
    return result;
}

TEST_F(VulkanCommandTest, TriangleMatchesTheGoldenPicture) {
    // shader() belongs to the fixture, so it is handed over wrapped in a lambda that captures
    // this.
    const std::vector<uint8_t> pixels = drawTriangle(*this, *device, *queue, [this](const std::string& n) { return shader(n); });
    ASSERT_EQ(pixels.size(), 64u * 64 * 4);
    const std::filesystem::path golden = kit::build_path(RHI_TEST_SOURCE_DIR) / "golden" / "triangle_64.png";
    int w = 0, h = 0, channels = 0;
    // The last argument asks for four channels whatever the file has, so both pictures can be
    // indexed alike. The file's own channel count goes to channels and is not used.
    stbi_uc* expected = stbi_load(golden.c_str(), &w, &h, &channels, 4);
    const std::filesystem::path actual = kit::build_path(RHI_TEST_BINARY_DIR) / "triangle_64.actual.png";
    // With no picture, or one of another size, the comparison below would read outside it. The
    // result is saved for a person to look at, and FAIL returns from the test.
    if (expected == nullptr || w != 64 || h != 64) {
        stbi_write_png(actual.c_str(), 64, 64, 4, pixels.data(), 64 * 4);
        FAIL() << "no golden picture at " << golden << "; the actual one is at " << actual;
    }
    // Edge pixels may differ by rasteriser rounding; colours by a few steps.
    int differing = 0;
    // Steps over whole RGBA pixels. A pixel counts once however many of its channels are off,
    // hence the break: 100 against 108 still passes, 100 against 109 makes the pixel differ.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        for (int c = 0; c < 4; c++) {
            if (std::abs(int(pixels[i + c]) - int(expected[i + c])) > 8) {
                differing++;
                break;
            }
        }
    }
    stbi_image_free(expected);
    // Up to 40 of the 4096 pixels, about one in a hundred, may differ. The actual picture is
    // written only above that, the same limit as the expectation on the next line.
    if (differing > 40) stbi_write_png(actual.c_str(), 64, 64, 4, pixels.data(), 64 * 4);
    EXPECT_LE(differing, 40) << "pixels differ from " << golden << "; the actual picture is at " << actual;
    // The clear colour is in the corner, the triangle's centre is mixed.
    EXPECT_NEAR(pixels[0], 26, 2);
    // Index 2 is the blue byte of the top-left pixel: 0.3 * 255 = 76.5, with two steps of
    // tolerance for rounding.
    EXPECT_NEAR(pixels[2], 77, 2);
    // Byte offset of column 32 in row 40: (40 * 64 + 32) * 4 = 10368. Adding 1 and 2 gives that
    // pixel's green and blue.
    const size_t centre = (40 * 64 + 32) * 4;
    EXPECT_GT(pixels[centre + 1] + pixels[centre + 2], 100);
}

TEST_F(VulkanCommandTest, TimestampsIncrease) {
    auto pool = device->createQueryPool(2);
    auto computeShader = shader("fill.comp");
    // 65536 elements of 4 bytes, so the dispatch between the two timestamps has a fair amount of
    // memory to write.
    auto data = makeBuffer(*device, 64 * 1024 * 4, RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS);
    auto layout = fillShaderLayout();
    // No specialisation constants are given, so the shader runs with its defaults. The values it
    // writes are not looked at here.
    auto pipeline = device->createComputePipeline(RenderComputePipelineSpec{layout.get(), computeShader.get(), nullptr, 0});
    auto set = device->createDescriptorSet(rhi_test::fillShaderSet);
    set->writeBuffer(0, data.get(), 0, &rhi_test::fillShaderValues);
    runOnce([&](RenderCommandList& list) {
        // Vulkan requires a query to be reset before it is written, so both are reset ahead of the
        // first timestamp.
        list.resetQueries(pool.get(), 0, 2);
        list.writeTimestamp(pool.get(), 0);
        list.bindPipeline(pipeline.get());
        list.bindComputeLayout(layout.get());
        list.bindComputeDescriptorSet(set.get(), 0);
        // The second constant is the number of elements in the buffer, 64 * 1024 = 65536, and has
        // to follow its size.
        const uint32_t constants[2] = {1, 64 * 1024};
        list.pushComputeConstants(0, constants);
        list.dispatch(1024, 1, 1);
        // Recorded after the dispatch, so that the work lies between the two timestamps. The
        // strict comparison below needs that work to take at least one tick.
        list.writeTimestamp(pool.get(), 1);
    });
    // Called after the list has been handed to runOnce, and before resultData, which the checks
    // below read.
    pool->readResults();
    // The count is checked first because the lines below read two entries.
    ASSERT_EQ(pool->resultCount(), 2u);
    const uint64_t* results = pool->resultData();
    EXPECT_GT(results[0], 0u);
    EXPECT_GT(results[1], results[0]);
}

TEST_F(VulkanCommandTest, ResolveAndWholeTextureCopy) {
    RenderTextureSpec msSpec = rhi::texture2DSpec(16, 16, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    // Four samples a texel make this texture the source of a resolve. The other two textures stay
    // single-sampled.
    msSpec.multisampling.sampleCount = 4;
    auto ms = device->createTexture(msSpec);
    auto single = device->createTexture(rhi::texture2DSpec(16, 16, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    // Created with no flags: this texture is never rendered to, just copied into and then out of.
    auto copy = device->createTexture(rhi::texture2DSpec(16, 16, RenderFormat::R8G8B8A8_UNORM, 0));
    const RenderTexture* attachments[] = {ms.get()};
    RenderFramebufferSpec fbSpec;
    fbSpec.colorAttachments = attachments;
    fbSpec.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(fbSpec);
    auto readback = device->createBuffer(RenderBufferSpec{16 * 16 * 4, RenderHeapType::READBACK, 0, false});
    runOnce([&](RenderCommandList& list) {
        const RenderTextureBarrier toColor{ms.get(), RenderTextureLayout::COLOR_WRITE};
        list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list.bindFramebuffer(framebuffer.get());
        list.clearColorAttachment(0, RenderColor{1.0f, 0.5f, 0.0f, 1.0f});
        // A resolve needs its two sides in different layouts, so both textures change in one call:
        // the multisampled one to be read, the single-sampled one to be written.
        const RenderTextureBarrier toResolve[] = {{ms.get(), RenderTextureLayout::RESOLVE_SOURCE}, {single.get(), RenderTextureLayout::RESOLVE_DEST}};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        list.resolveWholeTexture(single.get(), ms.get());
        // The resolved texture turns from destination into source here, which also makes the copy
        // wait for the resolve to finish writing.
        const RenderTextureBarrier toCopy[] = {{single.get(), RenderTextureLayout::COPY_SOURCE}, {copy.get(), RenderTextureLayout::COPY_DEST}};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, toCopy, 2);
        list.copyWholeTexture(copy.get(), single.get());
        // The third step of the chain: what was just copied into is now read, so it needs a
        // barrier of its own.
        const RenderTextureBarrier toRead{copy.get(), RenderTextureLayout::COPY_SOURCE};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toRead, 1);
        // Left, top, front, then right, bottom, back, with the far edges left out: 4 to 8 is 4
        // texels, so a 4x4 block from inside the texture is copied. The footprint is 4x4 as well,
        // with rows 4 texels wide.
        const RenderBox box{4, 4, 0, 8, 8, 1};
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, 4, 4, 1, 4),
                               RenderTextureCopyLocation::Subresource(copy.get()), 0, 0, 0, &box);
    });
    const auto* pixels = static_cast<const uint8_t*>(readback->mapMemory());
    // The 16 texels of the 4x4 block lie packed at the start of the buffer; the rest of it is not
    // written. Green was cleared to 0.5, and 127.5 may round either way, hence the tolerance of 1.
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(pixels[i * 4 + 0], 255);
        EXPECT_NEAR(pixels[i * 4 + 1], 128, 1);
        EXPECT_EQ(pixels[i * 4 + 2], 0);
    }
    readback->unmapMemory();
}

TEST_F(VulkanCommandTest, DepthOnlyFramebufferClearsDepthAndStencil) {
    auto depth = device->createTexture(rhi::texture2DSpec(32, 16, RenderFormat::D32_FLOAT_S8_UINT, RenderTextureFlag::DEPTH_TARGET));
    RenderFramebufferSpec spec;
    // No colour attachment is set, so the framebuffer's size, checked below, can come from the
    // depth texture alone.
    spec.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(spec);
    // The cast is valid because the fixture's device is the Vulkan one. It is needed to reach
    // ownViews, which the interface does not have.
    auto* vulkanFramebuffer = static_cast<VulkanFramebuffer*>(framebuffer.get());
    // Depth and stencil need a view of both aspects: the framebuffer makes its own.
    ASSERT_EQ(vulkanFramebuffer->ownViews.size(), 1u);
    EXPECT_NE(vulkanFramebuffer->ownViews[0], VK_NULL_HANDLE);
    EXPECT_EQ(framebuffer->width(), 32u);
    EXPECT_EQ(framebuffer->height(), 16u);
    runOnce([&](RenderCommandList& list) {
        const RenderTextureBarrier toDepth{depth.get(), RenderTextureLayout::DEPTH_WRITE};
        list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
        list.bindFramebuffer(framebuffer.get());
        // The two flags select depth and stencil, so both aspects are cleared in one call, depth
        // to 0.25 and stencil to 7. The values are not read back.
        list.clearDepthAttachment(true, true, 0.25f, 7);
        const RenderTextureBarrier toCopy{depth.get(), RenderTextureLayout::COPY_SOURCE};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    });
}

// The triangle pipeline over a layout of fill.comp's set, and that set: what
// a missing-part row or the fuzzer draws with beside the shared parts.
struct VulkanPipelineParts {
    // Members are destroyed in reverse order, so the set and the pipeline go before the layout,
    // and the layout before the shaders.
    std::unique_ptr<RenderShader> vs, ps;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> pipeline;
    std::unique_ptr<RenderDescriptorSet> set;
};

TEST_F(VulkanCommandTest, CommandsWithMissingPartsAreRefusedWithALine) {
    VulkanPipelineParts d;
    d.vs = shader("triangle.vert");
    d.ps = shader("triangle.frag");
    // Eight bytes from offset 0, visible to the vertex stage. The pipeline is created with the
    // layout that holds this range and the fill shader's set.
    const RenderPushConstantRange constants{0, 0, 0, 8, RenderShaderStageFlag::VERTEX};
    d.layout = device->createPipelineLayout(RenderPipelineLayoutSpec{&constants, 1, &rhi_test::fillShaderSet, 1});
    d.pipeline = device->createGraphicsPipeline(rhi_test::triangleSpec(d.layout.get(), d.vs.get(), d.ps.get()));
    d.set = device->createDescriptorSet(rhi_test::fillShaderSet);
    // The shared resources stay in this local because both the draw's parts and the check use
    // them, and they have to live until the lists have run.
    const rhi_test::PartsResources r = rhi_test::partsResources(*device);
    // Each recording goes through runOnce, a member of the fixture, so it is passed as a generic
    // lambda that takes any callable.
    rhi_test::expectMissingPartsRefused(rhi_test::drawParts(r, d.pipeline.get(), d.layout.get(), d.set.get()), r,
                                        [&](auto&& record) { runOnce(record); });
}

// Nine colour attachments are more than a draw writes: the framebuffer's
// creation is judged elsewhere, and the validation layer's word on it is
// forgotten here; binding it is refused with a line, and its clears are
// dropped.
TEST_F(VulkanCommandTest, FramebufferOfNineColourAttachmentsIsNotDrawnInto) {
    // This vector owns the textures, and attachments holds plain pointers to them in the same
    // order. The pointers stay good when the vector grows, since only the unique_ptrs move.
    std::vector<std::unique_ptr<RenderTexture>> textures;
    std::vector<const RenderTexture*> attachments;
    for (uint32_t i = 0; i < rhi_test::kTooManyAttachments; i++) {
        textures.push_back(device->createTexture(rhi::texture2DSpec(16, 16, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET)));
        attachments.push_back(textures.back().get());
    }
    RenderFramebufferSpec spec;
    spec.colorAttachments = attachments.data();
    spec.colorAttachmentsCount = rhi_test::kTooManyAttachments;
    // This first capture swallows whatever the creation prints, so that the line count at the end
    // covers the recording alone.
    testing::internal::CaptureStderr();
    auto framebuffer = device->createFramebuffer(spec);
    testing::internal::GetCapturedStderr();
    rhi::resetVulkanValidationErrorCount();
    // A device may also turn the framebuffer down at creation. Then there is nothing to bind, and
    // the test is skipped, not failed.
    if (framebuffer == nullptr) GTEST_SKIP() << "the framebuffer is not made, so nothing can be bound";
    testing::internal::CaptureStderr();
    runOnce([&](RenderCommandList& list) {
        for (const auto& texture : textures) rhi_test::barrier(list, texture.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
        rhi_test::recordIntoNineAttachments(list, framebuffer.get());
    });
    // Exactly one line: the refused bind prints it, and the commands recorded after it must be
    // dropped without a line of their own.
    EXPECT_EQ(rhi_test::lineCount(testing::internal::GetCapturedStderr()), 1);
}

// A framebuffer over a 64x64 colour target and a 32x32 one draws into the
// smallest, as Direct3D 12 does: a full-screen triangle through a 64x64
// viewport writes the 32x32 corner of each target, leaves the rest of the
// large one as it was cleared alone, and writes no texel of eight 32x32
// textures made beside them. The framebuffer's creation is judged
// elsewhere; the validation layer's word on it is forgotten here.
TEST_F(VulkanCommandTest, TargetsOfTwoSizesAreDrawnOnlyInsideTheSmallest) {
    // The sides of the two targets in texels, and the number of bystander textures that no draw
    // may touch.
    constexpr uint32_t large = 64, small = 32, others = 8;
    auto vs = shader("triangle.vert");
    auto ps = shader("two_targets.frag");
    auto layout = device->createPipelineLayout(RenderPipelineLayoutSpec{});
    RenderGraphicsPipelineSpec pipelineSpec = rhi_test::triangleSpec(layout.get(), vs.get(), ps.get());
    // The pipeline's target count and formats have to agree with the framebuffer it draws into, so
    // the one-target triangle spec gets a second entry.
    pipelineSpec.renderTargetCount = 2;
    pipelineSpec.renderTargetFormat[1] = RenderFormat::R8G8B8A8_UNORM;
    auto pipeline = device->createGraphicsPipeline(pipelineSpec);
    auto first = device->createTexture(rhi::texture2DSpec(large, large, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto second = device->createTexture(rhi::texture2DSpec(small, small, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    std::vector<std::unique_ptr<RenderTexture>> beside;
    std::vector<std::unique_ptr<RenderFramebuffer>> besideFramebuffers;
    for (uint32_t i = 0; i < others; i++) {
        beside.push_back(device->createTexture(rhi::texture2DSpec(small, small, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET)));
        besideFramebuffers.push_back(rhi_test::oneColourFramebuffer(*device, beside.back().get()));
    }
    // A framebuffer of the large target alone. The two-target one reaches only the 32x32 corner,
    // so the full 64x64 clear needs this one.
    auto firstAlone = rhi_test::oneColourFramebuffer(*device, first.get());
    const RenderTexture* attachments[] = {first.get(), second.get()};
    RenderFramebufferSpec spec;
    spec.colorAttachments = attachments;
    spec.colorAttachmentsCount = 2;
    testing::internal::CaptureStderr();
    auto framebuffer = device->createFramebuffer(spec);
    testing::internal::GetCapturedStderr();
    rhi::resetVulkanValidationErrorCount();
    // The long edge runs from (3, -1) to (-1, 3) and passes through (1, 1), so the triangle covers
    // the whole clip square. All three vertices are red, so every texel drawn has the same colour.
    const Vertex vertices[3] = {{-1, -1, 1, 0, 0}, {3, -1, 1, 0, 0}, {-1, 3, 1, 0, 0}};
    auto vertexBuffer = makeBuffer(*device, sizeof(vertices), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX);
    std::memcpy(vertexBuffer->mapMemory(), vertices, sizeof(vertices));
    vertexBuffer->unmapMemory();
    // Every texture gets a slot as large as the 64x64 one needs, 16384 bytes. The 32x32 ones fill
    // just the first 4096 bytes of theirs, and ten slots make up the buffer.
    constexpr uint64_t slot = large * large * 4;
    auto readback = makeBuffer(*device, (2 + others) * slot, RenderHeapType::READBACK, RenderBufferFlag::NONE);
    // Places a square texture at the start of its slot with rows as wide as its own side: slot 0
    // is the large target, 1 the small one, and 2 onwards the bystanders.
    auto footprint = [&](uint32_t index, uint32_t side) {
        return RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, side, side, 1, side, index * slot);
    };
    testing::internal::CaptureStderr();
    runOnce([&](RenderCommandList& list) {
        for (uint32_t i = 0; i < others; i++) {
            rhi_test::barrier(list, beside[i].get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
            list.bindFramebuffer(besideFramebuffers[i].get());
            // Green everywhere before the draw, so any red texel found later outside the corner
            // was written by the triangle.
            list.clearColorAttachment(0, RenderColor{0, 1, 0, 1});
        }
        rhi_test::barrier(list, first.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
        rhi_test::barrier(list, second.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
        list.bindFramebuffer(firstAlone.get());
        list.clearColorAttachment(0, RenderColor{0, 1, 0, 1});
        list.bindFramebuffer(framebuffer.get());
        // Clears attachment 1, the small target. The large one was cleared through its own
        // framebuffer just before.
        list.clearColorAttachment(1, RenderColor{0, 1, 0, 1});
        // One viewport and scissor for both targets, as the renderer sets them.
        const RenderViewport viewport{0, 0, float(large), float(large), 0, 1};
        const RenderRect scissor{0, 0, int32_t(large), int32_t(large)};
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        list.bindPipeline(pipeline.get());
        list.bindGraphicsLayout(layout.get());
        const RenderVertexBufferView view{vertexBuffer.get(), sizeof(vertices)};
        list.bindVertexBuffers(0, &view, 1, pipelineSpec.inputSlots);
        list.drawInstanced(3, 1, 0, 0);
        // The drawing is over, so the framebuffer is unbound before its targets change to the copy
        // layout.
        list.bindFramebuffer(nullptr);
        rhi_test::barrier(list, first.get(), RenderTextureLayout::COPY_SOURCE);
        rhi_test::barrier(list, second.get(), RenderTextureLayout::COPY_SOURCE);
        list.copyTextureRegion(footprint(0, large), RenderTextureCopyLocation::Subresource(first.get()));
        list.copyTextureRegion(footprint(1, small), RenderTextureCopyLocation::Subresource(second.get()));
        for (uint32_t i = 0; i < others; i++) {
            rhi_test::barrier(list, beside[i].get(), RenderTextureLayout::COPY_SOURCE);
            list.copyTextureRegion(footprint(2 + i, small), RenderTextureCopyLocation::Subresource(beside[i].get()));
        }
    });
    // Unlike the nine-attachment case, binding this framebuffer is allowed, so the recording must
    // not print a line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto* bytes = static_cast<const uint8_t*>(readback->mapMemory());
    ASSERT_NE(bytes, nullptr);
    const uint8_t green[4] = {0, 255, 0, 255}, red[4] = {255, 0, 0, 255};
    int wrong = 0, changedBeside = 0;
    for (uint32_t y = 0; y < large; y++) {
        for (uint32_t x = 0; x < large; x++) {
            // Texel (31, 31) is inside the corner and must be red; (32, 0) is just outside it and
            // must still be green.
            const bool drawn = x < small && y < small;
            wrong += rhi_test::texelsOtherThan(bytes + (y * large + x) * 4, 1, drawn ? red : green);
            // The small target is packed with 32 texels a row, not 64: texel (5, 2) is at (2 * 32
            // + 5) * 4 = 276 bytes into slot 1.
            if (drawn) wrong += rhi_test::texelsOtherThan(bytes + slot + (y * small + x) * 4, 1, red);
        }
    }
    // The bystanders are checked whole, 32 * 32 = 1024 texels each, and all of them must still
    // have their clear colour.
    for (uint32_t i = 0; i < others; i++) changedBeside += rhi_test::texelsOtherThan(bytes + (2 + i) * slot, small * small, green);
    readback->unmapMemory();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(changedBeside, 0);
}

} // namespace
