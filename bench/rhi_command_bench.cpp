// Recording cost of draws: 10,000 draws into one command list per iteration,
// with the per-thread scratch vectors warm after the first.
#include <benchmark/benchmark.h>

#include <memory>

#include "rhi/vulkan_backend.h"

namespace {

void RecordTenThousandDraws(benchmark::State& state) {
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
    const rhi::RenderViewport viewport{0, 0, 64, 64, 0, 1};
    const rhi::RenderRect scissor{0, 0, 64, 64};
    const rhi::RenderVertexBufferView view{vertices.get(), 4096};
    const rhi::RenderInputSlot slot{0, 16, rhi::RenderInputSlotClassification::PER_VERTEX_DATA};
    for (auto _ : state) {
        list->beginRecording();
        list->bindFramebuffer(framebuffer.get());
        for (int i = 0; i < 10000; i++) {
            // A typical draw: viewport, scissor, vertex buffer, draw.
            list->setViewports(&viewport, 1);
            list->setScissors(&scissor, 1);
            list->bindVertexBuffers(0, &view, 1, &slot);
            list->drawInstanced(3, 1, 0, 0);
        }
        list->endRecording();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(RecordTenThousandDraws)->Unit(benchmark::kMillisecond);

} // namespace
