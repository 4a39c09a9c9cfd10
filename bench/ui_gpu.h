#pragma once
// The UI's render interface on a Vulkan device, recording into one offscreen
// B8G8R8A8 target. Where no Vulkan device opens, `ui` has no Rml interface and
// the caller skips.
#include <memory>

#include "render/texture_specs.h"
#include "rhi/vulkan_backend.h"
#include "ui/rml_render_interface.h"

namespace bench {
struct UiGpu {
  UiGpu(int width, int height) : width(width), height(height) {
    renderInterface = rhi::openVulkanRenderInterface();
    if (renderInterface) device = renderInterface->createDevice();
    if (!device) return;
    queue = device->createCommandQueue(rhi::RenderCommandListType::DIRECT);
    list = queue->createCommandList();
    target = device->createTexture(render::texture2DSpec(width, height, rhi::RenderFormat::B8G8R8A8_UNORM,
                                                         rhi::RenderTextureFlag::RENDER_TARGET));
    const rhi::RenderTexture* attachments[] = {target.get()};
    rhi::RenderFramebufferSpec spec;
    spec.colorAttachments = attachments;
    spec.colorAttachmentsCount = 1;
    framebuffer = device->createFramebuffer(spec);
    ui.init(renderInterface.get(), device.get());
  }
  // The UI's resources go before the device that made them.
  ~UiGpu() {
    ui.reset();
    framebuffer.reset();
    target.reset();
    list.reset();
    queue.reset();
    device.reset();
  }
  UiGpu(const UiGpu&) = delete;
  UiGpu& operator=(const UiGpu&) = delete;

  void begin() {
    list->beginRecording();
    const rhi::RenderTextureBarrier toColor{target.get(), rhi::RenderTextureLayout::COLOR_WRITE};
    list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    list->bindFramebuffer(framebuffer.get());
    ui.start(list.get(), width, height);
  }
  void end() {
    ui.end(list.get(), framebuffer.get());
    list->endRecording();
  }

  int width, height;
  std::unique_ptr<rhi::RenderInterface> renderInterface;
  std::unique_ptr<rhi::RenderDevice> device;
  std::unique_ptr<rhi::RenderCommandQueue> queue;
  std::unique_ptr<rhi::RenderCommandList> list;
  std::unique_ptr<rhi::RenderTexture> target;
  std::unique_ptr<rhi::RenderFramebuffer> framebuffer;
  ui::RmlRenderInterface_Render ui;
};
}  // namespace bench
