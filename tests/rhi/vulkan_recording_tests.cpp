// What the command list hands to the driver, caught at volk's entry points
// (each hook records its arguments and forwards to the driver unless said).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <functional>

#include "vulkan_fixture.h"

namespace {

using namespace rhi;

// What the hooks saw. The counters add up until a test clears them, while the other fields hold
// the latest call only. Arrays are copied because the pointers a Vulkan command receives need not
// outlive the call.
struct Recorded {
    int beginPass = 0, endPass = 0;
    VkPipelineStageFlags srcStages = 0, dstStages = 0;
    std::vector<VkImageMemoryBarrier> images;
    std::vector<VkBufferMemoryBarrier> buffers;
    uint32_t pushOffset = 0, pushSize = 0;
    VkShaderStageFlags pushStages = 0;
    std::vector<VkRect2D> scissors;
    std::vector<VkClearRect> clearRects;
    VkBufferImageCopy bufferImageCopy{};
    // A value no bind passes, so a test that reads it before an index buffer was bound fails
    // instead of matching a real type.
    VkIndexType indexType = VK_INDEX_TYPE_MAX_ENUM;
    VkStridedDeviceAddressRegionKHR callable{};
    VkStridedDeviceAddressRegionKHR rayGen{};
    std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges;
    uint32_t geometryCount = 0;
    int barrierCalls = 0;
    int viewportCalls = 0, scissorCalls = 0, vertexBindCalls = 0;
    int draws = 0, dispatches = 0, setBinds = 0;
};
// Global because the hooks are plain C function pointers with no user argument to carry a test's
// state. Nothing locks it, so command lists must be recorded on one thread while the hooks are in.
Recorded rec;

// The driver's functions, saved in SetUp. They serve twice: the hooks forward through them, and
// TearDown puts them back.
PFN_vkCmdBeginRenderPass realBegin;
PFN_vkCmdEndRenderPass realEnd;
PFN_vkCmdPipelineBarrier realBarrier;
PFN_vkCmdPushConstants realPush;
PFN_vkCmdSetScissor realScissor;
PFN_vkCmdClearAttachments realClear;
PFN_vkCmdCopyBufferToImage realCopyBufferToImage;
PFN_vkCmdBindIndexBuffer realBindIndex;
PFN_vkCmdSetViewport realViewport;
PFN_vkCmdBindVertexBuffers realBindVertex;
PFN_vkCmdDraw realDraw;
PFN_vkCmdDrawIndexed realDrawIndexed;
PFN_vkCmdDispatch realDispatch;
PFN_vkCmdBindDescriptorSets realBindSets;

// Each hook must have the exact signature and calling convention of the entry point it replaces,
// as it is assigned to volk's pointer of that type.
VKAPI_ATTR void VKAPI_CALL hookBegin(VkCommandBuffer cb, const VkRenderPassBeginInfo* info, VkSubpassContents contents) {
    rec.beginPass++;
    realBegin(cb, info, contents);
}
VKAPI_ATTR void VKAPI_CALL hookEnd(VkCommandBuffer cb) {
    rec.endPass++;
    realEnd(cb);
}
VKAPI_ATTR void VKAPI_CALL hookBarrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkPipelineStageFlags dst, VkDependencyFlags flags,
                                       uint32_t memoryCount, const VkMemoryBarrier* memory, uint32_t bufferCount,
                                       const VkBufferMemoryBarrier* buffers, uint32_t imageCount, const VkImageMemoryBarrier* images) {
    // The stages and both arrays are replaced on each call, so a barrier for a buffer alone leaves
    // the image array empty, and the other way round. A null array with a count of 0 is fine here:
    // the range is empty. The global memory barriers are passed on but not kept.
    rec.barrierCalls++;
    rec.srcStages = src;
    rec.dstStages = dst;
    rec.images.assign(images, images + imageCount);
    rec.buffers.assign(buffers, buffers + bufferCount);
    realBarrier(cb, src, dst, flags, memoryCount, memory, bufferCount, buffers, imageCount, images);
}
VKAPI_ATTR void VKAPI_CALL hookPush(VkCommandBuffer cb, VkPipelineLayout layout, VkShaderStageFlags stages, uint32_t offset, uint32_t size,
                                    const void* data) {
    // The range and its stages are kept, not the bytes pushed, so tests can check where constants
    // go but not their contents.
    rec.pushStages = stages;
    rec.pushOffset = offset;
    rec.pushSize = size;
    realPush(cb, layout, stages, offset, size, data);
}
VKAPI_ATTR void VKAPI_CALL hookScissor(VkCommandBuffer cb, uint32_t first, uint32_t count, const VkRect2D* rects) {
    rec.scissorCalls++;
    rec.scissors.assign(rects, rects + count);
    realScissor(cb, first, count, rects);
}
VKAPI_ATTR void VKAPI_CALL hookClear(VkCommandBuffer cb, uint32_t count, const VkClearAttachment* attachments, uint32_t rectCount,
                                     const VkClearRect* rects) {
    // Only the rectangles are kept; the attachments and clear values pass through unrecorded.
    rec.clearRects.assign(rects, rects + rectCount);
    realClear(cb, count, attachments, rectCount, rects);
}
VKAPI_ATTR void VKAPI_CALL hookCopyBufferToImage(VkCommandBuffer cb, VkBuffer src, VkImage dst, VkImageLayout layout, uint32_t count,
                                                 const VkBufferImageCopy* regions) {
    // Only the first region is kept, which is enough for tests that copy one. Reading it needs no
    // check, since Vulkan requires at least one region.
    rec.bufferImageCopy = regions[0];
    realCopyBufferToImage(cb, src, dst, layout, count, regions);
}
VKAPI_ATTR void VKAPI_CALL hookBindIndex(VkCommandBuffer cb, VkBuffer buffer, VkDeviceSize offset, VkIndexType type) {
    rec.indexType = type;
    realBindIndex(cb, buffer, offset, type);
}
VKAPI_ATTR void VKAPI_CALL hookViewport(VkCommandBuffer cb, uint32_t first, uint32_t count, const VkViewport* viewports) {
    rec.viewportCalls++;
    realViewport(cb, first, count, viewports);
}
VKAPI_ATTR void VKAPI_CALL hookBindVertex(VkCommandBuffer cb, uint32_t first, uint32_t count, const VkBuffer* buffers,
                                          const VkDeviceSize* offsets) {
    rec.vertexBindCalls++;
    realBindVertex(cb, first, count, buffers, offsets);
}
VKAPI_ATTR void VKAPI_CALL hookDraw(VkCommandBuffer cb, uint32_t vertices, uint32_t instances, uint32_t first, uint32_t firstInstance) {
    rec.draws++;
    realDraw(cb, vertices, instances, first, firstInstance);
}
VKAPI_ATTR void VKAPI_CALL hookDrawIndexed(VkCommandBuffer cb, uint32_t indices, uint32_t instances, uint32_t first, int32_t base,
                                           uint32_t firstInstance) {
    // Shares the counter with the plain draw, so draws means both kinds together.
    rec.draws++;
    realDrawIndexed(cb, indices, instances, first, base, firstInstance);
}
VKAPI_ATTR void VKAPI_CALL hookDispatch(VkCommandBuffer cb, uint32_t x, uint32_t y, uint32_t z) {
    rec.dispatches++;
    realDispatch(cb, x, y, z);
}
VKAPI_ATTR void VKAPI_CALL hookBindSets(VkCommandBuffer cb, VkPipelineBindPoint point, VkPipelineLayout layout, uint32_t first, uint32_t count,
                                        const VkDescriptorSet* sets, uint32_t dynamicCount, const uint32_t* dynamicOffsets) {
    rec.setBinds++;
    realBindSets(cb, point, layout, first, count, sets, dynamicCount, dynamicOffsets);
}
// Not forwarded: no ray-tracing pipeline is bound and no structure is built.
VKAPI_ATTR void VKAPI_CALL hookTraceRays(VkCommandBuffer, const VkStridedDeviceAddressRegionKHR* rayGen,
                                         const VkStridedDeviceAddressRegionKHR*, const VkStridedDeviceAddressRegionKHR*,
                                         const VkStridedDeviceAddressRegionKHR* callable, uint32_t, uint32_t, uint32_t) {
    // Copied by value, as the caller's regions may be locals. The miss and hit regions are not
    // recorded.
    rec.rayGen = *rayGen;
    rec.callable = *callable;
}
VKAPI_ATTR void VKAPI_CALL hookBuild(VkCommandBuffer, uint32_t count, const VkAccelerationStructureBuildGeometryInfoKHR* infos,
                                     const VkAccelerationStructureBuildRangeInfoKHR* const* ranges) {
    // A failed ASSERT in here returns from this hook only; the test that recorded the build goes
    // on, with the old ranges still in rec. Ranges is an array with one pointer for each build,
    // and each pointer leads to geometryCount entries, so one build means reading ranges[0] alone.
    ASSERT_EQ(count, 1u);
    rec.geometryCount = infos[0].geometryCount;
    rec.ranges.assign(ranges[0], ranges[0] + infos[0].geometryCount);
}

// Swaps volk's global function pointers for the hooks around each test, so a command list records
// as usual while rec shows what it passed down. Checks can be made right after a call, before
// anything is submitted, because the hooks run at recording time.
class VulkanRecordingTest : public rhi_test::VulkanTest {
protected:
    void SetUp() override {
        // The base runs first so that the pointers saved below are the ones in force once its
        // device is up.
        VulkanTest::SetUp();
        rec = Recorded{};
        // Save before install. Were a hook already in place when its pointer is saved, it would
        // forward to itself without end. A new hook needs three lines in step: the save here, the
        // install below and the restore in TearDown.
        realBegin = vkCmdBeginRenderPass;
        realEnd = vkCmdEndRenderPass;
        realBarrier = vkCmdPipelineBarrier;
        realPush = vkCmdPushConstants;
        realScissor = vkCmdSetScissor;
        realClear = vkCmdClearAttachments;
        realCopyBufferToImage = vkCmdCopyBufferToImage;
        realBindIndex = vkCmdBindIndexBuffer;
        realViewport = vkCmdSetViewport;
        realBindVertex = vkCmdBindVertexBuffers;
        realDraw = vkCmdDraw;
        realDrawIndexed = vkCmdDrawIndexed;
        realDispatch = vkCmdDispatch;
        realBindSets = vkCmdBindDescriptorSets;
        // These two can be null on a device without the ray-tracing extensions. They are saved and
        // restored all the same but never called, since their hooks forward nothing.
        savedTrace = vkCmdTraceRaysKHR;
        savedBuild = vkCmdBuildAccelerationStructuresKHR;
        vkCmdBeginRenderPass = hookBegin;
        vkCmdEndRenderPass = hookEnd;
        vkCmdPipelineBarrier = hookBarrier;
        vkCmdPushConstants = hookPush;
        vkCmdSetScissor = hookScissor;
        vkCmdClearAttachments = hookClear;
        vkCmdCopyBufferToImage = hookCopyBufferToImage;
        vkCmdBindIndexBuffer = hookBindIndex;
        vkCmdSetViewport = hookViewport;
        vkCmdBindVertexBuffers = hookBindVertex;
        vkCmdDraw = hookDraw;
        vkCmdDrawIndexed = hookDrawIndexed;
        vkCmdDispatch = hookDispatch;
        vkCmdBindDescriptorSets = hookBindSets;
        vkCmdTraceRaysKHR = hookTraceRays;
        vkCmdBuildAccelerationStructuresKHR = hookBuild;
    }
    void TearDown() override {
        // Restored before the base tears down. A hook left in would reach the next test, whose
        // SetUp could then save it as the real function.
        vkCmdBeginRenderPass = realBegin;
        vkCmdEndRenderPass = realEnd;
        vkCmdPipelineBarrier = realBarrier;
        vkCmdPushConstants = realPush;
        vkCmdSetScissor = realScissor;
        vkCmdClearAttachments = realClear;
        vkCmdCopyBufferToImage = realCopyBufferToImage;
        vkCmdBindIndexBuffer = realBindIndex;
        vkCmdSetViewport = realViewport;
        vkCmdBindVertexBuffers = realBindVertex;
        vkCmdDraw = realDraw;
        vkCmdDrawIndexed = realDrawIndexed;
        vkCmdDispatch = realDispatch;
        vkCmdBindDescriptorSets = realBindSets;
        vkCmdTraceRaysKHR = savedTrace;
        vkCmdBuildAccelerationStructuresKHR = savedBuild;
        VulkanTest::TearDown();
    }

    RenderTextureSpec spec2D(uint32_t w, uint32_t h, RenderFormat format, RenderTextureFlags flags) {
        RenderTextureSpec spec;
        spec.dimension = RenderTextureDimension::TEXTURE_2D;
        spec.width = w;
        spec.height = h;
        // One mip level, one layer and depth 1, which is the plain 2D case these tests need.
        spec.depth = spec.mipLevels = spec.arraySize = 1;
        spec.format = format;
        spec.flags = flags;
        return spec;
    }

    std::unique_ptr<RenderFramebuffer> framebufferOf(const RenderTexture* texture) {
        // The array is a local and the spec only points at it, so the spec must not leave this
        // function.
        const RenderTexture* attachments[] = {texture};
        RenderFramebufferSpec spec;
        spec.colorAttachments = attachments;
        spec.colorAttachmentsCount = 1;
        return device->createFramebuffer(spec);
    }

    // The triangle pipeline into a 64x64 target and the fill pipeline with
    // its set, each with what its work needs bound before it, and a pipeline
    // of each kind that could not be made.
    struct Work {
        // Members are destroyed in reverse order, so keep this order: the set goes before its
        // buffer, the framebuffer before its target, and the pipelines before their layouts and
        // shaders.
        std::unique_ptr<RenderShader> vs, ps, fill;
        std::unique_ptr<RenderPipelineLayout> graphicsLayout, computeLayout;
        std::unique_ptr<RenderPipeline> graphics, compute, brokenGraphics, brokenCompute;
        std::unique_ptr<RenderTexture> target;
        std::unique_ptr<RenderFramebuffer> framebuffer;
        std::unique_ptr<RenderBuffer> vertices, data;
        std::unique_ptr<RenderDescriptorSet> set;
    };
    // Gathers the objects by value; moving them out keeps the raw pointers valid, as the objects
    // stay where they are on the heap.
    Work work() {
        Work w;
        w.vs = shader("triangle.vert");
        w.ps = shader("triangle.frag");
        w.fill = shader("fill.comp");
        w.graphicsLayout = device->createPipelineLayout(RenderPipelineLayoutSpec{});
        w.computeLayout = fillShaderLayout();
        w.graphics = device->createGraphicsPipeline(rhi_test::triangleSpec(w.graphicsLayout.get(), w.vs.get(), w.ps.get()));
        w.compute = device->createComputePipeline(RenderComputePipelineSpec{w.computeLayout.get(), w.fill.get(), nullptr, 0});
        // Refused on purpose by leaving out the shader. Each still comes back as an object that
        // can be bound, and making them writes to standard error, which a caller may want to
        // capture.
        w.brokenGraphics = device->createGraphicsPipeline(rhi_test::triangleSpec(w.graphicsLayout.get(), nullptr, w.ps.get()));
        w.brokenCompute = device->createComputePipeline(RenderComputePipelineSpec{w.computeLayout.get(), nullptr, nullptr, 0});
        w.target = device->createTexture(spec2D(64, 64, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
        w.framebuffer = framebufferOf(w.target.get());
        w.vertices = device->createBuffer(RenderBufferSpec{256, RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, false});
        w.data = device->createBuffer(RenderBufferSpec{256, RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS, false});
        w.set = device->createDescriptorSet(rhi_test::fillShaderSet);
        w.set->writeBuffer(0, w.data.get(), 0, &rhi_test::fillShaderValues);
        return w;
    }
    // A draw into the framebuffer, then a dispatch outside its pass.
    static void drawAndDispatch(RenderCommandList& list, const Work& w) {
        // No pipeline is bound in here: which ones are bound, good or refused, is the caller's to
        // decide, and is what the tests vary.
        list.bindFramebuffer(w.framebuffer.get());
        const RenderViewport viewport{0, 0, 64, 64, 0, 1};
        const RenderRect scissor{0, 0, 64, 64};
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        const RenderVertexBufferView view{w.vertices->at(0), 256};
        list.bindVertexBuffers(0, &view, 1, nullptr);
        list.drawInstanced(3, 1, 0, 0);
        // Unbinding the framebuffer ends the render pass, which has to happen first because Vulkan
        // forbids a dispatch inside one.
        list.bindFramebuffer(nullptr);
        list.bindComputeLayout(w.computeLayout.get());
        list.bindComputeDescriptorSet(w.set.get(), 0);
        // Eight bytes, the size of the push constant range in the fill shader's layout.
        const uint32_t constants[2] = {0, 64};
        list.pushComputeConstants(0, constants);
        list.dispatch(1, 1, 1);
    }

    PFN_vkCmdTraceRaysKHR savedTrace = nullptr;
    PFN_vkCmdBuildAccelerationStructuresKHR savedBuild = nullptr;
};

// A barrier names only the new state; the old layout and the source stages come from what the
// resource remembers of its previous barrier. The test walks one texture and one buffer through
// two barriers each and checks both ends.
TEST_F(VulkanRecordingTest, BarriersDeriveTheirSourceFromTheLastBarrier) {
    auto texture = device->createTexture(spec2D(16, 16, RenderFormat::R8G8B8A8_UNORM, 0));
    auto list = queue->createCommandList();
    list->beginRecording();
    const RenderTextureBarrier toCopy{texture.get(), RenderTextureLayout::COPY_DEST};
    list->insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
    ASSERT_EQ(rec.images.size(), 1u);
    // A new texture has no contents worth keeping, so its first transition starts from UNDEFINED
    // and waits on nothing but the top of the pipe.
    EXPECT_EQ(rec.images[0].oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(rec.images[0].newLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // The general memory read and memory write bits together, 0x8000 | 0x10000, so any earlier
    // access is covered whatever its kind.
    EXPECT_EQ(rec.images[0].srcAccessMask, 0x18000u);
    EXPECT_EQ(rec.srcStages, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    EXPECT_EQ(rec.dstStages, VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);

    const RenderTextureBarrier toRead{texture.get(), RenderTextureLayout::SHADER_READ};
    list->insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    EXPECT_EQ(rec.images[0].oldLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(rec.images[0].newLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The previous destination stages come back as the source, with the top of the pipe in place
    // of the bottom. Losing the transfer stage here would let a shader read race the copy.
    EXPECT_EQ(rec.srcStages, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT);
    // 0x78E is indirect draw, vertex input, vertex shader, fragment shader, both depth test stages
    // and colour output. The geometry stage is added only when the device has the feature, as
    // Vulkan rejects a mask naming a stage that is switched off.
    const VkPipelineStageFlags graphics = 0x78E | (vulkan->capabilities.geometryShader ? VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT : 0);
    EXPECT_EQ(rec.dstStages, graphics | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    // The remembered layout changes when the barrier is recorded, not when it runs: this list is
    // never submitted.
    EXPECT_EQ(static_cast<VulkanTexture*>(texture.get())->textureLayout, RenderTextureLayout::SHADER_READ);

    // Buffers: the whole buffer, stages remembered the same way.
    RenderBufferSpec bufferSpec{512, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE, false};
    auto buffer = device->createBuffer(bufferSpec);
    const RenderBufferBarrier bufferBarrier{buffer.get(), RenderBufferAccess::WRITE};
    list->insertBarriers(RenderBarrierStage::COMPUTE, &bufferBarrier, 1, nullptr, 0);
    ASSERT_EQ(rec.buffers.size(), 1u);
    EXPECT_EQ(rec.buffers[0].size, 512u);
    EXPECT_EQ(rec.srcStages, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT);
    list->insertBarriers(RenderBarrierStage::COPY, &bufferBarrier, 1, nullptr, 0);
    // Checked by bit and not by equality, as the mask may hold other stages besides the compute
    // one remembered from the barrier before.
    EXPECT_TRUE(rec.srcStages & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
    list->endRecording();
}

// A barrier on a combined depth and stencil image has to name both aspects, and one on a
// depth-only format must not name stencil. The format alone decides, so one wrong row means a
// wrong format table.
TEST_F(VulkanRecordingTest, DepthAspectsFollowTheFormat) {
    struct Case {
        RenderFormat format;
        VkImageAspectFlags aspect;
    };
    const Case cases[] = {{RenderFormat::D32_FLOAT_S8_UINT, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT},
                          {RenderFormat::D32_FLOAT, VK_IMAGE_ASPECT_DEPTH_BIT},
                          {RenderFormat::D16_UNORM, VK_IMAGE_ASPECT_DEPTH_BIT}};
    // Keeps the textures alive until recording has ended, because the command buffer refers to
    // their images.
    std::vector<std::unique_ptr<RenderTexture>> textures;
    auto list = queue->createCommandList();
    list->beginRecording();
    for (const Case& c : cases) {
        textures.push_back(device->createTexture(spec2D(16, 16, c.format, RenderTextureFlag::DEPTH_TARGET)));
        RenderTexture* texture = textures.back().get();
        const RenderTextureBarrier barrier{texture, RenderTextureLayout::DEPTH_WRITE};
        list->insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
        ASSERT_EQ(rec.images.size(), 1u);
        EXPECT_EQ(rec.images[0].subresourceRange.aspectMask, c.aspect) << static_cast<uint32_t>(c.format);
        EXPECT_EQ(rec.images[0].newLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    }
    list->endRecording();
}

// Binding a framebuffer starts nothing; the first command that needs the render pass begins it.
// The counters then show what ends it: a real barrier or an unbind does, an empty barrier call
// does not.
TEST_F(VulkanRecordingTest, RenderPassOpensLazilyAndClosesAtBarriers) {
    auto target = device->createTexture(spec2D(640, 480, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto other = device->createTexture(spec2D(8, 8, RenderFormat::R8G8B8A8_UNORM, 0));
    auto framebuffer = framebufferOf(target.get());
    runOnce([&](RenderCommandList& list) {
        const RenderTextureBarrier toColor{target.get(), RenderTextureLayout::COLOR_WRITE};
        list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list.bindFramebuffer(framebuffer.get());
        list.clearColorAttachment(0, RenderColor{});
        ASSERT_EQ(rec.clearRects.size(), 1u); // no rectangles: the whole 640x480
        EXPECT_EQ(rec.clearRects[0].rect.extent.width, 640u);
        EXPECT_EQ(rec.clearRects[0].rect.extent.height, 480u);
        EXPECT_EQ(rec.clearRects[0].layerCount, 1u);
        // The second clear goes into the pass the first one opened, so beginPass stays at 1.
        list.clearColorAttachment(0, RenderColor{});
        EXPECT_EQ(rec.beginPass, 1);
        const int barriersBefore = rec.barrierCalls;
        list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, nullptr, 0);
        EXPECT_EQ(rec.barrierCalls, barriersBefore); // nothing recorded, the pass stays open
        EXPECT_EQ(rec.endPass, 0);
        // The texture has nothing to do with the framebuffer, yet the pass must end: this
        // transition may not be recorded inside a render pass.
        const RenderTextureBarrier unrelated{other.get(), RenderTextureLayout::COPY_DEST};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &unrelated, 1);
        EXPECT_EQ(rec.endPass, 1);
        // Rectangles are given by their corners and Vulkan wants an offset and an extent, so 10,
        // 20, 110, 220 becomes offset 10, 20 and size 100 by 200. The scissor below goes through
        // the same conversion.
        const RenderRect rects[] = {{10, 20, 110, 220}};
        list.clearColorAttachment(0, RenderColor{}, rects, 1);
        // The framebuffer was still bound after the barrier, so the clear reopened the pass
        // without a new bind.
        EXPECT_EQ(rec.beginPass, 2);
        EXPECT_EQ(rec.clearRects[0].rect.offset.x, 10);
        EXPECT_EQ(rec.clearRects[0].rect.extent.height, 200u);
        list.bindFramebuffer(nullptr);
        EXPECT_EQ(rec.endPass, 2);
        list.setScissors(rects, 1);
        ASSERT_EQ(rec.scissors.size(), 1u);
        EXPECT_EQ(rec.scissors[0].offset.x, 10);
        EXPECT_EQ(rec.scissors[0].offset.y, 20);
        EXPECT_EQ(rec.scissors[0].extent.width, 100u);
        EXPECT_EQ(rec.scissors[0].extent.height, 200u);
    });
}

// The list compares viewports, scissors and vertex buffers with what it last recorded and skips
// repeats. Skipping one too many would draw with stale state, so the steps also cover the moments
// when the memory has to be dropped.
TEST_F(VulkanRecordingTest, UnchangedStateIsRecordedOnceUntilAPipelineOrABegin) {
    auto vs = shader("triangle.vert");
    auto ps = shader("triangle.frag");
    auto layout = device->createPipelineLayout(RenderPipelineLayoutSpec{});
    auto pipeline = device->createGraphicsPipeline(rhi_test::triangleSpec(layout.get(), vs.get(), ps.get()));
    auto buffer = device->createBuffer(RenderBufferSpec{256, RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX, false});
    const RenderViewport viewport{0, 0, 64, 64, 0, 1};
    const RenderViewport smaller{0, 0, 32, 32, 0, 1};
    const RenderRect scissor{0, 0, 64, 64};
    // Two windows into one buffer: the second starts at 64 and runs to the end, 256 - 64 = 192
    // bytes. Same buffer, different offset, so comparing buffers alone would miss a change.
    const RenderVertexBufferView views[] = {{buffer->at(0), 256}, {buffer->at(64), 192}};
    auto list = queue->createCommandList();
    auto* vulkanList = static_cast<VulkanCommandList*>(list.get());
    auto all = [&] {
        list->setViewports(&viewport, 1);
        list->setScissors(&scissor, 1);
        list->bindVertexBuffers(0, views, 2, nullptr);
    };
    // The numbers are the driver calls expected from this step alone. The functions capture
    // locals, hence std::function and not a plain pointer.
    struct Step {
        const char* what;
        std::function<void()> run;
        int viewports, scissors, vertexBinds;
    };
    // Order matters: each step builds on the state the one before left. Slot 1 already holds
    // views[1], so binding it again records nothing, while putting views[1] into slot 0 changes
    // the offset from 0 to 64 and costs one call.
    const Step steps[] = {
        {"the first binds", all, 1, 1, 1},
        {"the same again", all, 0, 0, 0},
        {"one of the bound buffers again", [&] { list->bindVertexBuffers(1, &views[1], 1, nullptr); }, 0, 0, 0},
        {"another viewport", [&] { list->setViewports(&smaller, 1); }, 1, 0, 0},
        {"the first viewport back", [&] { list->setViewports(&viewport, 1); }, 1, 0, 0},
        {"another offset in a slot", [&] { list->bindVertexBuffers(0, &views[1], 1, nullptr); }, 0, 0, 1},
        {"the first buffers back", [&] { list->bindVertexBuffers(0, views, 2, nullptr); }, 0, 0, 1},
        // Vertex bindings outlive a pipeline bind; viewport and scissor are
        // recorded anew after it.
        {"a graphics pipeline", [&] { list->bindPipeline(pipeline.get()); all(); }, 1, 1, 0},
        {"code recording into the buffer itself", [&] { vulkanList->beginTargetRenderPass(); all(); }, 1, 1, 1},
        {"a new recording", [&] { list->endRecording(); list->beginRecording(); all(); }, 1, 1, 1},
    };
    list->beginRecording();
    for (const Step& step : steps) {
        // Cleared for each step, so the counts are per step and not running totals.
        rec.viewportCalls = rec.scissorCalls = rec.vertexBindCalls = 0;
        step.run();
        EXPECT_EQ(rec.viewportCalls, step.viewports) << step.what;
        EXPECT_EQ(rec.scissorCalls, step.scissors) << step.what;
        EXPECT_EQ(rec.vertexBindCalls, step.vertexBinds) << step.what;
    }
    // Closes the recording that the last step opened; that step ended the first one itself.
    list->endRecording();
}

TEST_F(VulkanRecordingTest, PushConstantsUseTheRangeOffset) {
    // The range starts at byte 16 and is 64 bytes long, so an offset that ignored the range's
    // start would show at once.
    const RenderPushConstantRange ranges[] = {{0, 0, 16, 64, RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::COMPUTE}};
    RenderPipelineLayoutSpec spec;
    spec.pushConstantRanges = ranges;
    spec.pushConstantRangesCount = 1;
    auto layout = device->createPipelineLayout(spec);
    const RenderPushConstantRange computeRange{0, 0, 0, 16, RenderShaderStageFlag::COMPUTE};
    // The spec is reused with another range and the count stays 1. Its range starts at 0, so the
    // last push lands at 0 + 4.
    spec.pushConstantRanges = &computeRange;
    auto computeOnly = device->createPipelineLayout(spec);
    uint8_t data[64] = {};
    runOnce([&](RenderCommandList& list) {
        list.bindGraphicsLayout(layout.get());
        // A size of 0 means the whole range: offset 16, size 64.
        list.pushGraphicsConstants(0, data, 0, 0);
        EXPECT_EQ(rec.pushOffset, 16u);
        EXPECT_EQ(rec.pushSize, 64u);
        // A range shared by graphics and compute stages is pushed to all of
        // them: Vulkan rejects a push that names only some.
        EXPECT_EQ(rec.pushStages, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT);
        // The caller's offset counts from the start of the range: 16 + 8 = 24.
        list.pushGraphicsConstants(0, data, 8, 16);
        EXPECT_EQ(rec.pushOffset, 24u);
        EXPECT_EQ(rec.pushSize, 16u);
        list.bindComputeLayout(layout.get());
        list.pushComputeConstants(0, data);
        EXPECT_EQ(rec.pushStages, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT);
        // Binding another layout must change the stages as well. Keeping the vertex stage of the
        // old one would name a stage this layout's range lacks.
        list.bindComputeLayout(computeOnly.get());
        list.pushComputeConstants(0, data, 4, 8);
        EXPECT_EQ(rec.pushStages, VK_SHADER_STAGE_COMPUTE_BIT);
        EXPECT_EQ(rec.pushOffset, 4u);
    });
}

// As on Direct3D 12: a pipeline that could not be made drops the work of
// its own kind only, until a good one of that kind is bound, and work with no
// pipeline of its kind bound is dropped with a line.
TEST_F(VulkanRecordingTest, RefusedPipelineDropsItsKindUntilAGoodOneOfThatKind) {
    // Creating the two broken pipelines prints to standard error; captured so that it stays out of
    // the test log.
    testing::internal::CaptureStderr();
    const Work w = work();
    testing::internal::GetCapturedStderr();
    ASSERT_NE(static_cast<VulkanPipeline*>(w.graphics.get())->vk, VK_NULL_HANDLE);
    ASSERT_NE(static_cast<VulkanPipeline*>(w.compute.get())->vk, VK_NULL_HANDLE);
    // The same script run twice with the roles swapped, so that neither kind can pass by accident
    // of being checked first.
    for (const bool graphicsBroken : {true, false}) {
        SCOPED_TRACE(graphicsBroken ? "graphics refused" : "compute refused");
        auto list = queue->createCommandList();
        list->beginRecording();
        rec.draws = rec.dispatches = 0;
        testing::internal::CaptureStderr();
        drawAndDispatch(*list, w);
        EXPECT_EQ(rec.draws + rec.dispatches, 0) << "work with no pipeline bound reached the driver";
        const std::string lines = testing::internal::GetCapturedStderr();
        // One line for the dropped draw and one for the dropped dispatch.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
        // Both kinds get a good pipeline first, so the refused one has to displace something: if
        // the earlier pipeline stayed in force, the draw would go through with the wrong state.
        list->bindPipeline(w.graphics.get());
        list->bindPipeline(w.compute.get());
        testing::internal::CaptureStderr();
        list->bindPipeline(graphicsBroken ? w.brokenGraphics.get() : w.brokenCompute.get());
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        // Rebinding a good pipeline of the other kind must not lift the refusal, which is kept for
        // each kind apart.
        list->bindPipeline(graphicsBroken ? w.compute.get() : w.graphics.get());
        drawAndDispatch(*list, w);
        EXPECT_EQ(rec.draws, graphicsBroken ? 0 : 1);
        EXPECT_EQ(rec.dispatches, graphicsBroken ? 1 : 0);
        list->bindPipeline(graphicsBroken ? w.graphics.get() : w.compute.get());
        drawAndDispatch(*list, w);
        // The counters run on from the checks above. With graphics refused, draws go 0 then 1 and
        // dispatches 1 then 2; with compute refused it is the mirror image.
        EXPECT_EQ(rec.draws, graphicsBroken ? 1 : 2);
        EXPECT_EQ(rec.dispatches, graphicsBroken ? 2 : 1);
        list->endRecording();
    }
}

// As on Direct3D 12: a set that could not be made is marked at its index and
// drops the draws, until a good set is bound there or a layout without that
// index; an index past the layout's sets binds nothing, with a line.
TEST_F(VulkanRecordingTest, RefusedSetIsMarkedByIndexAndForgottenWithItsLayout) {
    const Work w = work();
    const RenderDescriptorSetSpec sixSets[6] = {rhi_test::fillShaderSet, rhi_test::fillShaderSet, rhi_test::fillShaderSet,
                                                rhi_test::fillShaderSet, rhi_test::fillShaderSet, rhi_test::fillShaderSet};
    RenderPipelineLayoutSpec spec;
    spec.descriptorSetDescs = sixSets;
    spec.descriptorSetDescsCount = 6;
    auto six = device->createPipelineLayout(spec);
    // Only the count is lowered, so the second layout has the same first two sets and differs just
    // in having no index from 2 up.
    spec.descriptorSetDescsCount = 2;
    auto two = device->createPipelineLayout(spec);
    auto good = device->createDescriptorSet(rhi_test::fillShaderSet);
    auto failed = device->createDescriptorSet(rhi_test::fillShaderSet);
    good->writeBuffer(0, w.data.get(), 0, &rhi_test::fillShaderValues);
    // As a set whose allocation failed: the pool is still its own to free.
    auto* failedSet = static_cast<VulkanDescriptorSet*>(failed.get());
    // The real handle is put aside so that it can be given back before the set is destroyed.
    const VkDescriptorSet kept = failedSet->vk;
    failedSet->vk = VK_NULL_HANDLE;
    // A null layout or a null set means that the step leaves that binding as it is. The draw is
    // made in each step.
    struct Step {
        const RenderPipelineLayout* layout; // bound first when not null
        RenderDescriptorSet* set;
        uint32_t index;
        bool drawn;
    };
    // The mark at 5 survives a good set at 4 and goes with a good one at 5. The mark at 3 is
    // forgotten when the layout of two sets comes in, and does not return with the six. The mark
    // at 1 stays through a change to the layout of two, which has that index, until a good set
    // replaces it.
    const Step steps[] = {
        {six.get(), failed.get(), 5, false}, {nullptr, good.get(), 4, false}, {nullptr, good.get(), 5, true},
        {nullptr, failed.get(), 3, false},   {two.get(), nullptr, 0, true},   {six.get(), nullptr, 0, true},
        {nullptr, failed.get(), 1, false},   {two.get(), nullptr, 0, false},  {nullptr, good.get(), 1, true},
    };
    auto list = queue->createCommandList();
    list->beginRecording();
    list->bindPipeline(w.graphics.get());
    list->bindFramebuffer(w.framebuffer.get());
    const RenderViewport viewport{0, 0, 64, 64, 0, 1};
    const RenderRect scissor{0, 0, 64, 64};
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    const RenderVertexBufferView view{w.vertices->at(0), 256};
    list->bindVertexBuffers(0, &view, 1, nullptr);
    testing::internal::CaptureStderr();
    for (const Step& step : steps) {
        if (step.layout) list->bindGraphicsLayout(step.layout);
        if (step.set) list->bindGraphicsDescriptorSet(step.set, step.index);
        // The counter keeps running through the loop, so each step looks at the difference.
        const int before = rec.draws;
        list->drawInstanced(3, 1, 0, 0);
        EXPECT_EQ(rec.draws - before, step.drawn ? 1 : 0) << "set " << step.index;
    }
    const int binds = rec.setBinds;
    // The last layout bound has indices 0 and 1, so 2 is the first one past its end.
    list->bindGraphicsDescriptorSet(good.get(), 2);
    EXPECT_EQ(rec.setBinds, binds) << "a set past the layout's two was bound";
    const std::string lines = testing::internal::GetCapturedStderr();
    // Three binds of the failed set, at 5, 3 and 1, and the one index past the end. Five draws
    // were dropped in between, so a line for each of those would break the count.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
    list->endRecording();
    // Put back before failed is destroyed. The checks above are EXPECTs, which do not return
    // early, so a mismatch there still reaches this line.
    failedSet->vk = kept;
}

// BC1 stores blocks of 4 by 4 texels, and Vulkan wants the buffer's row length and height in whole
// blocks: 5 rounds up to 8 and 3 to 4. The image extent stays 5 by 3, since a copy may end inside
// a block at the image's edge.
TEST_F(VulkanRecordingTest, CompressedUploadRoundsTheFootprint) {
    auto texture = device->createTexture(spec2D(5, 3, RenderFormat::BC1_UNORM, 0));
    auto upload = device->createBuffer(RenderBufferSpec{256, RenderHeapType::UPLOAD, 0, false});
    runOnce([&](RenderCommandList& list) {
        const RenderTextureBarrier barrier{texture.get(), RenderTextureLayout::COPY_DEST};
        list.insertBarriers(RenderBarrierStage::COPY, nullptr, 0, &barrier, 1);
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                               RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::BC1_UNORM, 5, 3, 1, 5));
    });
    EXPECT_EQ(rec.bufferImageCopy.bufferRowLength, 8u);
    EXPECT_EQ(rec.bufferImageCopy.bufferImageHeight, 4u);
    EXPECT_EQ(rec.bufferImageCopy.imageExtent.width, 5u);
    EXPECT_EQ(rec.bufferImageCopy.imageExtent.height, 3u);
}

TEST_F(VulkanRecordingTest, IndexFormats) {
    auto indices = device->createBuffer(RenderBufferSpec{64, RenderHeapType::UPLOAD, RenderBufferFlag::INDEX, false});
    runOnce([&](RenderCommandList& list) {
        // The type is read after each bind, as rec keeps only the latest. Both views cover the
        // same 64 bytes, so the format is the one thing that differs.
        const RenderIndexBufferView view16{indices.get(), 64, RenderFormat::R16_UINT};
        list.bindIndexBuffer(&view16);
        EXPECT_EQ(rec.indexType, VK_INDEX_TYPE_UINT16);
        const RenderIndexBufferView view32{indices.get(), 64, RenderFormat::R32_UINT};
        list.bindIndexBuffer(&view32);
        EXPECT_EQ(rec.indexType, VK_INDEX_TYPE_UINT32);
    });
}

TEST_F(VulkanRecordingTest, TraceRaysRegions) {
    // The binding table needs buffer usage and addresses that come with ray tracing, so the test
    // is skipped where the device has none.
    if (!vulkan->capabilities.raytracing) GTEST_SKIP() << "no ray tracing on this device";
    auto table = device->createBuffer(RenderBufferSpec{1024, RenderHeapType::UPLOAD, RenderBufferFlag::SHADER_BINDING_TABLE, false});
    RenderShaderBindingGroups groups;
    groups.rayGen = {0, 64, 64, 0};
    groups.miss = {64, 128, 64, 1};
    groups.hitGroup = {192, 64, 64, 0};
    // An empty group. Its address must come out as 0 and not as the table's base plus an offset of
    // 0, which would point at the ray-generation record.
    groups.callable = {0, 0, 0, 0};
    runOnce([&](RenderCommandList& list) {
        // As if a ray-tracing pipeline were bound: the hook forwards nothing.
        static_cast<VulkanCommandList&>(list).pipelineBindings[uint32_t(RenderPipelineType::RAYTRACING)] =
            VulkanCommandList::PipelineBinding::BOUND;
        list.traceRays(8, 8, 1, table->at(256), groups);
    });
    // The table is passed from byte 256 on, so the group offsets count from there and not from the
    // start of the buffer.
    const VkDeviceAddress base = table->deviceAddress() + 256;
    EXPECT_EQ(rec.rayGen.deviceAddress, base);
    EXPECT_EQ(rec.rayGen.size, 64u); // the ray-generation region is one record
    EXPECT_EQ(rec.callable.deviceAddress, 0u);
}

// Each mesh becomes a geometry with its own build range, and the sizes reported by the fill step
// decide how large the buffers are. The order is therefore fixed: fill the info, create storage
// and scratch from it, create the structure, then record the build.
TEST_F(VulkanRecordingTest, BottomLevelBuildUsesOneRangePerMesh) {
    if (!vulkan->capabilities.raytracing) GTEST_SKIP() << "no ray tracing on this device";
    const RenderBufferFlags inputFlags = RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT | RenderBufferFlag::VERTEX | RenderBufferFlag::INDEX;
    auto vertices = device->createBuffer(RenderBufferSpec{1024, RenderHeapType::UPLOAD, inputFlags, false});
    auto indices = device->createBuffer(RenderBufferSpec{1024, RenderHeapType::UPLOAD, inputFlags, false});
    // The first mesh has no indices and gives 9 / 3 = 3 triangles; the second has 12 indices and
    // gives 12 / 3 = 4, whatever its vertex count. Together that is the 7 checked below.
    const RenderBottomLevelASMesh meshes[] = {
        {{}, {vertices.get(), 0}, RenderFormat::UNKNOWN, RenderFormat::R32G32B32_FLOAT, 0, 9, 12, true},
        {{indices.get(), 0}, {vertices.get(), 0}, RenderFormat::R16_UINT, RenderFormat::R32G32B32_FLOAT, 12, 9, 12, false},
    };
    RenderBottomLevelASBuildInfo info;
    device->fillBottomLevelBuildInfo(info, meshes, 2, true, false);
    EXPECT_EQ(info.meshCount, 2u);
    EXPECT_EQ(info.primitiveCount, 7u);
    EXPECT_GT(info.accelerationStructureSize, 0u);
    // The size is rounded to a multiple of 256 bytes.
    EXPECT_EQ(info.scratchSize % 256, 0u);
    auto storage = device->createBuffer(
        RenderBufferSpec{info.accelerationStructureSize, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE, false});
    auto scratch = device->createBuffer(
        RenderBufferSpec{info.scratchSize, RenderHeapType::DEFAULT, RenderBufferFlag::ACCELERATION_STRUCTURE_SCRATCH | RenderBufferFlag::UNORDERED_ACCESS, false});
    auto structure = device->createAccelerationStructure(
        RenderAccelerationStructureSpec{RenderAccelerationStructureType::BOTTOM_LEVEL, {storage.get(), 0}, info.accelerationStructureSize});
    ASSERT_NE(static_cast<VulkanAccelerationStructure*>(structure.get())->vk, VK_NULL_HANDLE);
    // The hook does not forward the build, so the structure exists but is never filled. The checks
    // below are on the arguments alone.
    runOnce([&](RenderCommandList& list) { list.buildBottomLevelStructure(structure.get(), scratch->at(0), info); });
    EXPECT_EQ(rec.geometryCount, 2u);
    ASSERT_EQ(rec.ranges.size(), 2u);
    EXPECT_EQ(rec.ranges[0].primitiveCount, 3u);
    EXPECT_EQ(rec.ranges[1].primitiveCount, 4u);

    RenderTopLevelASInstance instance;
    instance.bottomLevelAS = {storage.get(), 0};
    // 0x1234567 needs more than 24 bits; the top digit falls away and 0x234567 is left. It must
    // not spill into the mask, which shares the same 32-bit word in the Vulkan record.
    instance.instanceID = 0x1234567; // 24 bits kept
    instance.instanceMask = 0xFF;
    instance.transform[0][0] = instance.transform[1][1] = instance.transform[2][2] = 1.0f;
    RenderTopLevelASBuildInfo topInfo;
    device->fillTopLevelBuildInfo(topInfo, &instance, 1, true, false);
    // One instance record is 64 bytes in Vulkan's layout.
    ASSERT_EQ(topInfo.instancesBufferData.size(), 64u);
    VkAccelerationStructureInstanceKHR record;
    // Copied out and not cast, because a byte buffer promises no alignment for the record.
    std::memcpy(&record, topInfo.instancesBufferData.data(), 64);
    EXPECT_EQ(record.instanceCustomIndex, 0x234567u);
    EXPECT_EQ(record.mask, 0xFFu);
    // The instance names its structure by buffer and offset. The offset is 0, so the reference is
    // the storage buffer's own address.
    EXPECT_EQ(record.accelerationStructureReference, storage->deviceAddress());
}

} // namespace
