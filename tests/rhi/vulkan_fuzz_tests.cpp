// The command fuzzer on the software rasteriser with the validation layer
// on: every list it records is checked for layer messages.
#include <gtest/gtest.h>

#include <cstring>

#include "command_fuzz.h"
#include "vulkan_fixture.h"

namespace {

using namespace rhi;

class RhiFuzz : public rhi_test::VulkanTest {};

// Seeds that found a fault stay as rows of command_recordings.h; these run
// in a few seconds under the sanitizers.
constexpr uint64_t kSeeds[] = {1, 2, 3, 4};
constexpr uint32_t kLists = 50, kPerList = 48;

TEST_F(RhiFuzz, Commands) {
    auto buffer = [&](uint64_t size, RenderHeapType heap, RenderBufferFlags flags) {
        return device->createBuffer(RenderBufferSpec{size, heap, flags, false});
    };
    auto vs = shader("triangle.vert");
    auto ps = shader("triangle.frag");
    const RenderPushConstantRange constants{0, 0, 0, 8, RenderShaderStageFlag::VERTEX};
    auto layout = device->createPipelineLayout(RenderPipelineLayoutSpec{&constants, 1, &rhi_test::fillShaderSet, 1});
    auto pipeline = device->createGraphicsPipeline(rhi_test::triangleSpec(layout.get(), vs.get(), ps.get()));
    testing::internal::CaptureStderr();
    auto refused = device->createGraphicsPipeline(rhi_test::triangleSpec(layout.get(), nullptr, ps.get()));
    testing::internal::GetCapturedStderr();
    auto set = device->createDescriptorSet(rhi_test::fillShaderSet);
    constexpr uint32_t side = rhi_test::kPartsTargetSide;
    auto target = device->createTexture(rhi::texture2DSpec(side, side, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    auto framebuffer = rhi_test::oneColourFramebuffer(*device, target.get());
    const float vertexData[15] = {0.0f, -0.75f, 1, 0, 0, 0.75f, 0.75f, 1, 0, 0, -0.75f, 0.75f, 1, 0, 0};
    auto vertices = buffer(sizeof(vertexData), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX);
    std::memcpy(vertices->mapMemory(), vertexData, sizeof(vertexData));
    vertices->unmapMemory();
    const uint32_t indexData[3] = {0, 1, 2};
    auto indices = buffer(sizeof(indexData), RenderHeapType::UPLOAD, RenderBufferFlag::INDEX);
    std::memcpy(indices->mapMemory(), indexData, sizeof(indexData));
    indices->unmapMemory();
    auto upload = buffer(1024, RenderHeapType::UPLOAD, RenderBufferFlag::NONE);
    auto readback = buffer(1024, RenderHeapType::READBACK, RenderBufferFlag::NONE);
    RenderTextureSpec layered = rhi::texture2DSpec(side, side, RenderFormat::R8G8B8A8_UNORM);
    layered.mipLevels = 2;
    layered.arraySize = 2;
    RenderTextureSpec samples = rhi::texture2DSpec(side, side, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    samples.multisampling.sampleCount = 4;
    std::vector<std::unique_ptr<RenderTexture>> textures;
    textures.push_back(device->createTexture(layered));
    textures.push_back(device->createTexture(rhi::texture2DSpec(side, side, RenderFormat::R8G8B8A8_UNORM)));
    textures.push_back(device->createTexture(rhi::texture2DSpec(side, side, RenderFormat::BC1_UNORM)));
    textures.push_back(device->createTexture(rhi::texture2DSpec(side, side, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET)));
    textures.push_back(device->createTexture(samples));
    textures.push_back(device->createTexture(rhi::texture2DSpec(side, side, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET)));
    auto queries = device->createQueryPool(2);

    rhi_test::CommandFuzzObjects o;
    o.parts = {pipeline.get(), layout.get(), set.get(), framebuffer.get(), target.get(), vertices.get(), indices.get()};
    o.pipelines = {pipeline.get(), refused.get()};
    o.layouts = {layout.get()};
    o.sets = {set.get()};
    // Each framebuffer holds the targets of the pipelines drawn into it: a
    // draw is not checked against its framebuffer's formats yet.
    o.framebuffers = {framebuffer.get()};
    for (const auto& texture : textures) o.textures.push_back(texture.get());
    o.buffers = {vertices.get(), indices.get(), upload.get(), readback.get()};
    o.queryPools = {queries.get()};
    runOnce([&](RenderCommandList& list) {
        rhi_test::barrier(list, target.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
        list.resetQueries(queries.get(), 0, 2);
    });

    auto runList = [&](auto&& record, auto&& submit) {
        auto list = queue->createCommandList();
        list->beginRecording();
        record(*list);
        list->endRecording();
        if (!submit()) return;
        auto fence = device->createCommandFence();
        const RenderCommandList* lists[] = {list.get()};
        queue->submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForFence(fence.get());
    };
    auto faults = [] {
        const uint64_t messages = rhi::vulkanValidationErrorCount();
        return messages == 0 ? std::string() : std::to_string(messages) + " validation messages";
    };
    uint64_t requests = 0;
    for (uint64_t seed : kSeeds) {
        const rhi_test::CommandFuzzRun run = rhi_test::fuzzCommands(seed, kLists, kPerList, o, runList, faults);
        requests += run.requests;
        EXPECT_GT(run.submitted, 0u);
    }
    RecordProperty("requests", std::to_string(requests));
    std::printf("%llu requests\n", static_cast<unsigned long long>(requests));
}

} // namespace
