#pragma once
// The developer overlay: one Dear ImGui context bound to the renderer's
// window and, on Vulkan, to the swap chain's queue. The event thread creates
// and destroys it and hands it window input; the thread that draws the game
// editor opens and closes its frames; the present thread records the last
// finished frame into every presented image. Callers hold the present
// stage's inspector lock around every use; the frame mutex is taken inside
// it, never the other way round.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "rhi/render_interface.h"

union SDL_Event;
struct SDL_Window;

namespace render {
#if defined(_WIN32)
namespace inspector_windows {
class D3D12Overlay;
}
#endif

class Inspector {
 public:
  // graphicsAPI: 0 Direct3D 12 (Windows only), 1 Vulkan; any other value
  // (or a device of another back end) draws nothing. A null window has no
  // platform input, except on Windows, where ImGui's Win32 back end takes
  // the swap chain's window.
  Inspector(rhi::RenderDevice* device, rhi::RenderSwapChain* swapChain, std::uint32_t graphicsAPI, SDL_Window* window);
  ~Inspector();
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // False when the Vulkan render pass or descriptor pool could not be made
  // (one line said why); the caller keeps no such inspector.
  bool valid() const { return valid_; }
  std::uint32_t graphicsAPI() const { return graphicsAPI_; }
  // The layout file; without a call ImGui's default "imgui.ini" stays.
  void setIniPath(const std::filesystem::path& path);
  void newFrame();
  void endFrame();
  // Records the last finished frame into the list's bound framebuffer;
  // nothing before a first frame has ended.
  void drawToCommandList(rhi::RenderCommandList* list);
  // Win32 messages go to ImGui's Win32 back end when it has the window
  // (Windows only); true when it took the message.
  bool handleWindowMessage(std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam);
  // Mouse buttons and the wheel count as consumed while ImGui wants the
  // mouse, keys while it wants the keyboard; nothing else ever does.
  bool handleSdlEvent(const SDL_Event& event);
  // Whether an inspector is over the game now, from any thread: the pointer
  // is then the developer's, not the game's aim.
  static bool anyShown();

  SDL_Window* const window;
  std::filesystem::path iniPath;
  std::mutex frameMutex;

 private:
  struct VulkanObjects;
  bool startVulkan();

  rhi::RenderDevice* device_;
  rhi::RenderSwapChain* swapChain_;
  std::uint32_t graphicsAPI_;
  std::unique_ptr<VulkanObjects> vulkan_;
  bool platformStarted_ = false;
  bool rendererStarted_ = false;
  bool valid_ = true;
#if defined(_WIN32)
  std::unique_ptr<inspector_windows::D3D12Overlay> d3d12_;
  bool win32Platform_ = false;
#endif
};

// The Vulkan back end's result check: one line for any result but 0.
void reportInspectorVulkanResult(std::int32_t result);

}  // namespace render
