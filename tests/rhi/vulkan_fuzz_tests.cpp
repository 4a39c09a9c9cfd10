// The fuzzers on the software rasteriser with the validation layer on: every
// list the command fuzzer records is checked for layer messages, and the
// creation fuzzer runs with the sanitizers watching every allocation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "command_fuzz.h"
#include "creation_fuzz.h"
#include "vulkan_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define RHI_FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RHI_FUZZ_ASAN 1
#endif
#endif

#if defined(RHI_FUZZ_ASAN)
// The sanitizer's runtime has them; not every compiler ships their header.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" void __sanitizer_set_death_callback(void (*callback)());
#endif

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


// No request, refused or made, allocates more at once than this: four times
// the largest block the allocator asks the driver for (64 MiB). A count the
// check let through would ask for gigabytes, and end the process first.
constexpr size_t kLargestAllocation = size_t(256) << 20;

#if defined(RHI_FUZZ_ASAN)
bool watching = false;
void watchAllocation(const volatile void*, size_t size) {
    if (!watching || size <= kLargestAllocation) return;
    // Standard output: the fuzzer holds standard error for its lines.
    std::fprintf(stdout, "[RHI] fuzz: an allocation of %zu bytes, over the bound of %zu, at %s\n", size, kLargestAllocation,
                 rhi_test::fuzzPlace);
    std::fflush(stdout);
    std::abort();
}
// The sanitizer's report went where the fuzzer holds its lines.
void sayWhereItDied() {
    if (!watching) return;
    std::fprintf(stdout, "[RHI] fuzz: the process ended in a sanitizer report at %s\n", rhi_test::fuzzPlace);
    std::fflush(stdout);
}
void watchFree(const volatile void*) {}
uint64_t liveBytes() { return __sanitizer_get_current_allocated_bytes(); }
#else
uint64_t liveBytes() { return 0; }
#endif

const rhi::RenderPushConstantRange kFillConstants{0, 0, 0, 8, rhi::RenderShaderStageFlag::COMPUTE};

// Four seeds of 3,000 requests each, a few seconds in all.
TEST_F(RhiFuzz, Creations) {
    rhi_test::FuzzKit kit;
    kit.vertexShader = rhi_test::readShader("triangle.vert");
    kit.pixelShader = rhi_test::readShader("triangle.frag");
    kit.computeShader = rhi_test::readShader("fill.comp");
    kit.format = rhi::RenderShaderFormat::SPIRV;
    kit.computeLayout.descriptorSetDescs = &rhi_test::fillShaderSet;
    kit.computeLayout.descriptorSetDescsCount = 1;
    kit.computeLayout.pushConstantRanges = &kFillConstants;
    kit.computeLayout.pushConstantRangesCount = 1;
#if defined(RHI_FUZZ_ASAN)
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(watchAllocation, watchFree) != 0;
    ASSERT_TRUE(installed);
    __sanitizer_set_death_callback(sayWhereItDied);
    watching = true;
#endif
    for (const uint64_t seed : {1u, 2u, 3u, 4u}) {
        rhi_test::fuzzCreations(*device, kit, [&](auto&& record) { runOnce(record); }, seed, 3000,
                                [] { return rhi::vulkanValidationErrorCount() + rhi::vulkanValidationWarningCount(); }, liveBytes,
                                uint64_t(16) << 20);
        if (HasFailure()) break;
    }
#if defined(RHI_FUZZ_ASAN)
    watching = false;
#endif
}

} // namespace
