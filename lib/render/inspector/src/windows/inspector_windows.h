#pragma once
// The inspector's Windows back ends: ImGui's Win32 platform back end on a
// window that is not SDL's, and its Direct3D 12 renderer back end on the
// Direct3D 12 back end's device. Windows only; built without SDL.
#include <cstdint>
#include <memory>

#include "rhi/render_interface.h"

struct ImDrawData;

namespace render::inspector_windows {

// ImGui's Win32 back end on the window; false when it refused the window.
bool startWin32Platform(void* window);
void newWin32Frame();
void stopWin32Platform();
// True when ImGui's Win32 handler took the message.
bool handleWin32Message(void* window, std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam);

// ImGui's Direct3D 12 back end, drawing with the font texture in a
// one-texture descriptor set of the device's shader-visible view heap.
class D3D12Overlay {
 public:
  // Null, with one line on standard error, when the device or the swap
  // chain is not Direct3D 12's, the font descriptor could not be had or
  // the back end refused to start.
  static std::unique_ptr<D3D12Overlay> start(rhi::RenderDevice* device, rhi::RenderSwapChain* swapChain);
  // Releases the font descriptor set; the back end must be shut down first.
  ~D3D12Overlay();
  D3D12Overlay(const D3D12Overlay&) = delete;
  D3D12Overlay& operator=(const D3D12Overlay&) = delete;

  void newFrame();
  // Binds the device's shader-visible heaps on the list, then records the
  // draw data into its graphics command list.
  void draw(ImDrawData* data, rhi::RenderCommandList* list);
  // Shuts ImGui's back end down; the descriptor set stays until destruction,
  // after the ImGui context is gone.
  void shutdown();

 private:
  D3D12Overlay() = default;
  std::unique_ptr<rhi::RenderDescriptorSet> fontSet_;
  bool started_ = false;
};

}  // namespace render::inspector_windows
