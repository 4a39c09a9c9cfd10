#pragma once
// A real Vulkan device (the software rasteriser here) with the validation
// layer on; every test ends by asserting that the layer reported nothing,
// neither error nor warning.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kit/build_path.h"
#include "rhi/texture_specs.h"
#include "rhi/vulkan_backend.h"

namespace rhi_test {

// The fixture is compiled once for every GPU test program; each program's
// compiled shaders are found through its own RHI_TEST_SHADER_DIR, which only
// these inline lookups see (a folder relative to the program's own).
std::vector<uint8_t> readShaderFile(const std::filesystem::path& file);
#ifdef RHI_TEST_SHADER_DIR
inline std::filesystem::path shaderPath(const std::string& name) {
    return kit::build_path(RHI_TEST_SHADER_DIR) / (name + ".spv");
}
inline std::vector<uint8_t> readShader(const std::string& name) { return readShaderFile(shaderPath(name)); }
#endif

// triangle.vert/.frag into one R8G8B8A8 target: a 20-byte vertex of a
// float2 position and a float3 colour.
rhi::RenderGraphicsPipelineSpec triangleSpec(const rhi::RenderPipelineLayout* layout, const rhi::RenderShader* vs,
                                             const rhi::RenderShader* ps);

// The descriptor set of fill.comp: one storage buffer at binding 0.
extern const rhi::RenderDescriptorSetSpec fillShaderSet;
// How the fill shader reads its buffer: 32-bit values from the first.
inline constexpr rhi::RenderBufferStructuredView fillShaderValues{4, 0};

class VulkanTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Records `record` into a fresh list on the direct queue, submits it and
    // waits for it to finish.
    template <typename F>
    void runOnce(F&& record) {
        auto list = queue->createCommandList();
        list->beginRecording();
        record(*list);
        list->endRecording();
        auto fence = device->createCommandFence();
        const rhi::RenderCommandList* lists[] = {list.get()};
        queue->submitCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForFence(fence.get());
    }

#ifdef RHI_TEST_SHADER_DIR
    std::unique_ptr<rhi::RenderShader> shader(const std::string& name, const char* entry = "main") {
        return shaderFromFile(shaderPath(name), entry);
    }
#endif
    std::unique_ptr<rhi::RenderShader> shaderFromFile(const std::filesystem::path& file, const char* entry);
    // The first `size` bytes of a GPU buffer, through a readback buffer of
    // that size; the copy waits for the work submitted before it.
    std::vector<uint8_t> readBack(const rhi::RenderBuffer* buffer, uint64_t size);
    // fill.comp's layout: its set and eight bytes of compute push constants.
    std::unique_ptr<rhi::RenderPipelineLayout> fillShaderLayout();

    std::unique_ptr<rhi::RenderInterface> renderInterface;
    std::unique_ptr<rhi::RenderDevice> device;
    std::unique_ptr<rhi::RenderCommandQueue> queue;
    rhi::VulkanDevice* vulkan = nullptr;
};

} // namespace rhi_test
