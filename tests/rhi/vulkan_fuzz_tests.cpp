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
    auto vs = shader("triangle.vert");
    auto ps = shader("triangle.frag");
    const RenderPushConstantRange constants{0, 0, 0, 8, RenderShaderStageFlag::VERTEX};
    auto layout = device->createPipelineLayout(RenderPipelineLayoutSpec{&constants, 1, &rhi_test::fillShaderSet, 1});
    auto pipeline = device->createGraphicsPipeline(rhi_test::triangleSpec(layout.get(), vs.get(), ps.get()));
    testing::internal::CaptureStderr();
    auto refused = device->createGraphicsPipeline(rhi_test::triangleSpec(layout.get(), nullptr, ps.get()));
    testing::internal::GetCapturedStderr();
    auto set = device->createDescriptorSet(rhi_test::fillShaderSet);
    const rhi_test::PartsResources r = rhi_test::partsResources(*device);
    const rhi_test::FuzzResources f = rhi_test::fuzzResources(*device);
    const rhi_test::CommandFuzzObjects o =
        rhi_test::fuzzObjects(rhi_test::drawParts(r, pipeline.get(), layout.get(), set.get()), r, f, refused.get());
    runOnce([&](RenderCommandList& list) {
        rhi_test::barrier(list, r.target.get(), RenderTextureLayout::COLOR_WRITE, RenderBarrierStage::GRAPHICS);
        list.resetQueries(f.queries.get(), 0, 2);
    });

    auto runList = rhi_test::deviceListRunner(*device, *queue);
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
}

} // namespace
