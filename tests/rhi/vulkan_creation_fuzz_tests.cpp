// RhiFuzz.Creations on Vulkan, with the validation layer on and the
// sanitizers watching every allocation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

class RhiFuzz : public rhi_test::VulkanTest {};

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
