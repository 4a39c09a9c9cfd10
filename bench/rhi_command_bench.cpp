// Recording cost of draws: 10,000 draws into one command list per iteration,
// with the per-thread scratch vectors warm after the first.
#include <benchmark/benchmark.h>

#include <volk.h>

#include <memory>
#include <optional>
#include <vector>

#include "kit/counting_new.h"
#include "rhi/vulkan_backend.h"

namespace {

// The driver's own commands, for the project's share: lavapipe's per-command
// recording swapped for functions that do nothing, so only this code's work
// per draw is left. volk keeps the entry points in globals.
struct DriverCommandsOff {
    PFN_vkCmdSetViewport viewport = vkCmdSetViewport;
    PFN_vkCmdSetScissor scissor = vkCmdSetScissor;
    PFN_vkCmdBindVertexBuffers vertexBuffers = vkCmdBindVertexBuffers;
    PFN_vkCmdDraw draw = vkCmdDraw;
    DriverCommandsOff() {
        vkCmdSetViewport = [](VkCommandBuffer, uint32_t, uint32_t, const VkViewport*) {};
        vkCmdSetScissor = [](VkCommandBuffer, uint32_t, uint32_t, const VkRect2D*) {};
        vkCmdBindVertexBuffers = [](VkCommandBuffer, uint32_t, uint32_t, const VkBuffer*, const VkDeviceSize*) {};
        vkCmdDraw = [](VkCommandBuffer, uint32_t, uint32_t, uint32_t, uint32_t) {};
    }
    ~DriverCommandsOff() {
        vkCmdSetViewport = viewport;
        vkCmdSetScissor = scissor;
        vkCmdBindVertexBuffers = vertexBuffers;
        vkCmdDraw = draw;
    }
};

// `changing` alternates every draw's viewport, scissor and vertex buffer
// between two values, so none of them is the one already bound.
void record_draws(benchmark::State& state, bool driver, bool changing) {
    auto renderInterface = rhi::openVulkanRenderInterface();
    auto device = renderInterface ? renderInterface->createDevice() : nullptr;
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto queue = device->createCommandQueue(rhi::RenderCommandListType::DIRECT);
    rhi::RenderTextureSpec spec;
    spec.dimension = rhi::RenderTextureDimension::TEXTURE_2D;
    spec.width = spec.height = 64;
    spec.depth = spec.mipLevels = spec.arraySize = 1;
    spec.format = rhi::RenderFormat::R8G8B8A8_UNORM;
    spec.flags = rhi::RenderTextureFlag::RENDER_TARGET;
    auto target = device->createTexture(spec);
    const rhi::RenderTexture* attachments[] = {target.get()};
    rhi::RenderFramebufferSpec framebufferSpec;
    framebufferSpec.colorAttachments = attachments;
    framebufferSpec.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferSpec);
    auto vertices = device->createBuffer(rhi::RenderBufferSpec{4096, rhi::RenderHeapType::UPLOAD, rhi::RenderBufferFlag::VERTEX, false});
    auto list = queue->createCommandList();
    const rhi::RenderViewport viewports[2] = {{0, 0, 64, 64, 0, 1}, {0, 0, 32, 32, 0, 1}};
    const rhi::RenderRect scissors[2] = {{0, 0, 64, 64}, {0, 0, 32, 32}};
    const rhi::RenderVertexBufferView views[2] = {{vertices->at(0), 4096}, {vertices->at(64), 4032}};
    const rhi::RenderInputSlot slot{0, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
    const int alternate = changing ? 1 : 0;
    unsigned long allocations = 0;
    bool warm = false;
    std::optional<DriverCommandsOff> off;
    if (!driver) off.emplace();
    for (auto _ : state) {
        // The first recording grows the scratch lists; later ones must not allocate.
        counting_new::CountAllocations counted;
        list->beginRecording();
        // Draws as if a graphics pipeline were bound (making one needs shaders
        // this tree does not build): the list drops draws without one.
        static_cast<rhi::VulkanCommandList*>(list.get())->pipelineBindings[uint32_t(rhi::RenderPipelineType::GRAPHICS)] =
            rhi::VulkanCommandList::PipelineBinding::BOUND;
        static_cast<rhi::VulkanCommandList*>(list.get())->updateDrawsHeld();
        list->bindFramebuffer(framebuffer.get());
        for (int i = 0; i < 10000; i++) {
            // A typical draw: viewport, scissor, vertex buffer, draw.
            const int which = i & alternate;
            list->setViewports(&viewports[which], 1);
            list->setScissors(&scissors[which], 1);
            list->bindVertexBuffers(0, &views[which], 1, &slot);
            list->drawInstanced(3, 1, 0, 0);
        }
        list->endRecording();
        if (warm) allocations += counted.allocations();
        warm = true;
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    state.counters["allocations_after_warm_up"] = double(allocations);
}
void RecordTenThousandDraws(benchmark::State& state) { record_draws(state, true, false); }
void RecordTenThousandDrawsProjectShare(benchmark::State& state) { record_draws(state, false, false); }
void RecordTenThousandChangingDrawsProjectShare(benchmark::State& state) { record_draws(state, false, true); }
BENCHMARK(RecordTenThousandDraws)->Unit(benchmark::kMillisecond);
BENCHMARK(RecordTenThousandDrawsProjectShare)->Unit(benchmark::kMillisecond);
BENCHMARK(RecordTenThousandChangingDrawsProjectShare)->Unit(benchmark::kMillisecond);

// The floor of recording: the same calls kept as plain structs in a vector
// that stays allocated between frames.
struct RecordedCall {
    enum class Kind : uint8_t { Viewport, Scissor, VertexBuffers, Draw } kind;
    const void* a;
    const void* b;
    uint32_t count;
};

void RecordTenThousandPlainCalls(benchmark::State& state) {
    std::vector<RecordedCall> calls;
    calls.reserve(40001);
    const rhi::RenderViewport viewport{0, 0, 64, 64, 0, 1};
    const rhi::RenderRect scissor{0, 0, 64, 64};
    const rhi::RenderVertexBufferView view{nullptr, 4096};
    const rhi::RenderInputSlot slot{0, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
    for (auto _ : state) {
        calls.clear();
        for (int i = 0; i < 10000; i++) {
            calls.push_back({RecordedCall::Kind::Viewport, &viewport, nullptr, 1});
            calls.push_back({RecordedCall::Kind::Scissor, &scissor, nullptr, 1});
            calls.push_back({RecordedCall::Kind::VertexBuffers, &view, &slot, 1});
            calls.push_back({RecordedCall::Kind::Draw, nullptr, nullptr, 3});
        }
        benchmark::DoNotOptimize(calls.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(RecordTenThousandPlainCalls)->Unit(benchmark::kMillisecond);

} // namespace
