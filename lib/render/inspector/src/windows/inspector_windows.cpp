/*
 * Joins the inspector to ImGui's Win32 and Direct3D 12 back ends. The free functions drive the
 * platform side, while D3D12Overlay holds the renderer side together with the descriptor its font
 * texture uses. newFrame() comes before each ImGui frame and draw() after it is rendered.
 * shutdown() has to run while the ImGui context is alive; the overlay itself may be freed later.
 */
#include "windows/inspector_windows.h"

#include <windows.h>
#include <d3d12.h>

#include <imgui.h>
#include <imgui_impl_dx12.h>
#include <imgui_impl_win32.h>

#include <cstdio>

#include "rhi/d3d12_native_access.h"

// The package's header leaves this declaration to its users, so that it
// does not pull windows.h in for everyone.
extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace render::inspector_windows {
namespace {
// The overlay is recorded into every presented image; two frames may be in
// flight at once.
constexpr int kFramesInFlight = 2;
}  // namespace

// A null window is refused before ImGui sees it. stopWin32Platform() should follow only a start
// that returned true.
bool startWin32Platform(void* window) { return window != nullptr && ImGui_ImplWin32_Init(window); }

void newWin32Frame() { ImGui_ImplWin32_NewFrame(); }

void stopWin32Platform() { ImGui_ImplWin32_Shutdown(); }

bool handleWin32Message(void* window, std::uint32_t message, std::uint64_t wParam, std::uint64_t lParam) {
  return ImGui_ImplWin32_WndProcHandler(static_cast<HWND>(window), static_cast<UINT>(message),
                                        static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) != 0;
}

// Returns either an overlay whose back end is running or null, so callers need only test the
// pointer.
std::unique_ptr<D3D12Overlay> D3D12Overlay::start(rhi::RenderDevice* device, rhi::RenderSwapChain* swapChain) {
  ID3D12Device* native = rhi::d3d12NativeDevice(device);
  ID3D12DescriptorHeap* heap = rhi::d3d12ShaderVisibleViewHeap(device);
  const auto format = static_cast<DXGI_FORMAT>(rhi::d3d12SwapChainFormat(swapChain));
  if (native == nullptr || heap == nullptr || format == DXGI_FORMAT_UNKNOWN) {
    std::fprintf(stderr, "The inspector has no Direct3D 12 device or swap chain to draw with; it draws nothing.\n");
    return nullptr;
  }
  std::unique_ptr<D3D12Overlay> overlay(new D3D12Overlay());
  // The set exists for its one descriptor slot; ImGui writes the font texture's view there. It has
  // to outlive drawing, since the back end keeps the handles.
  const rhi::RenderDescriptorRange range{rhi::RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr};
  rhi::RenderDescriptorSetSpec spec;
  spec.descriptorRanges = &range;
  spec.descriptorRangesCount = 1;
  overlay->fontSet_ = device->createDescriptorSet(spec);
  D3D12_CPU_DESCRIPTOR_HANDLE cpu{};
  D3D12_GPU_DESCRIPTOR_HANDLE gpu{};
  std::uint64_t cpuHandle = 0, gpuHandle = 0;
  if (!overlay->fontSet_ || !rhi::d3d12ViewDescriptorHandles(overlay->fontSet_.get(), 0, cpuHandle, gpuHandle)) {
    std::fprintf(stderr, "The inspector's font descriptor could not be had; it draws nothing.\n");
    return nullptr;
  }
  cpu.ptr = static_cast<SIZE_T>(cpuHandle);
  gpu.ptr = gpuHandle;
  if (!ImGui_ImplDX12_Init(native, kFramesInFlight, format, heap, cpu, gpu)) {
    std::fprintf(stderr, "The inspector's Direct3D 12 back end could not be started; it draws nothing.\n");
    return nullptr;
  }
  // Set only after a successful start, so an overlay dropped by an earlier return does not shut
  // down a back end that never ran.
  overlay->started_ = true;
  return overlay;
}

D3D12Overlay::~D3D12Overlay() { shutdown(); }

void D3D12Overlay::newFrame() {
  if (started_) ImGui_ImplDX12_NewFrame();
}

void D3D12Overlay::draw(ImDrawData* data, rhi::RenderCommandList* list) {
  ID3D12GraphicsCommandList* native = rhi::d3d12NativeGraphicsList(list);
  if (!started_ || data == nullptr || native == nullptr) return;
  // ImGui's renderer binds the font's descriptor table but not the heap behind it, so the heap has
  // to be set on the list first.
  rhi::d3d12SetDescriptorHeaps(list);
  ImGui_ImplDX12_RenderDrawData(data, native);
}

// Clearing started_ makes a second call do nothing, so the destructor can follow an explicit
// shutdown(), and later newFrame() and draw() calls are ignored.
void D3D12Overlay::shutdown() {
  if (!started_) return;
  ImGui_ImplDX12_Shutdown();
  started_ = false;
}

}  // namespace render::inspector_windows
