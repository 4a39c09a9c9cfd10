// Descriptor sets: each set owns a layout and a pool sized for itself, so
// creating one costs a layout, a pool and an allocation. Measured per 1,000.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "rhi/vulkan_backend.h"

namespace {

// Times two halves of descriptor work, making 1,000 sets and writing resources into 1,000 sets
// made beforehand. Both benchmarks share one device and one range table, and skip with an error
// when there is no device. The interface must stay declared ahead of the device: members
// initialise in order and are destroyed in reverse, so the device is made from a live interface
// and goes first.
struct Context {
    std::unique_ptr<rhi::RenderInterface> renderInterface = rhi::openVulkanRenderInterface();
    std::unique_ptr<rhi::RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
};

// The static opens Vulkan on the first call, which both benchmarks make ahead of their timed
// loops.
Context& context() {
    static Context c;
    return c;
}

// Bindings run on without gaps: the buffer at 0, four textures at 1 to 4, the sampler at 5. The
// writes in UpdateThousandSets and the range count of 3 must follow any change here.
const rhi::RenderDescriptorRange ranges[] = {
    {rhi::RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
    {rhi::RenderDescriptorRangeType::TEXTURE, 4, 1, nullptr},
    {rhi::RenderDescriptorRangeType::SAMPLER, 1, 5, nullptr},
};

void CreateThousandSets(benchmark::State& state) {
    Context& c = context();
    if (!c.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::vector<std::unique_ptr<rhi::RenderDescriptorSet>> sets;
    // Reserved once, and clear() keeps the capacity, so vector growth stays out of the figure.
    sets.reserve(1000);
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++) sets.push_back(c.device->createDescriptorSet(rhi::RenderDescriptorSetSpec{ranges, 3, false, 0}));
        // Destroying the sets is left out of the creation time.
        state.PauseTiming();
        sets.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(CreateThousandSets)->Unit(benchmark::kMillisecond);

void UpdateThousandSets(benchmark::State& state) {
    Context& c = context();
    if (!c.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::vector<std::unique_ptr<rhi::RenderDescriptorSet>> sets;
    for (int i = 0; i < 1000; i++) sets.push_back(c.device->createDescriptorSet(rhi::RenderDescriptorSetSpec{ranges, 3, false, 0}));
    rhi::RenderBufferSpec bufferSpec;
    bufferSpec.size = 256;
    bufferSpec.heapType = rhi::RenderHeapType::UPLOAD;
    bufferSpec.flags = rhi::RenderBufferFlag::CONSTANT;
    auto buffer = c.device->createBuffer(bufferSpec);
    rhi::RenderTextureSpec textureSpec;
    textureSpec.dimension = rhi::RenderTextureDimension::TEXTURE_2D;
    textureSpec.width = textureSpec.height = 16;
    textureSpec.depth = textureSpec.mipLevels = textureSpec.arraySize = 1;
    textureSpec.format = rhi::RenderFormat::R8G8B8A8_UNORM;
    auto texture = c.device->createTexture(textureSpec);
    auto sampler = c.device->createSampler(rhi::RenderSamplerSpec{});
    for (auto _ : state) {
        // Six descriptor writes per set.
        for (auto& set : sets) {
            set->writeBuffer(0, buffer.get());
            for (uint32_t t = 1; t <= 4; t++) set->writeTexture(t, texture.get(), rhi::RenderTextureLayout::SHADER_READ);
            set->writeSampler(5, sampler.get());
        }
    }
    // Items are sets, not writes: 10 iterations give 10,000 items for 60,000 writes.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(UpdateThousandSets)->Unit(benchmark::kMillisecond);

} // namespace
