#pragma once
// What code outside the back end may reach of its Direct3D 12 objects: the
// device, the shader-visible view heap and a set's place in it, a swap
// chain's format and a list's graphics command list. For libraries that call
// D3D12 themselves with the back end's objects (the inspector's overlay).
// Windows only; each answers null (or false) for an object of another back
// end, or one whose D3D12 object could not be made.
#include <cstdint>

#include "rhi/render_interface.h"

struct ID3D12Device;
struct ID3D12DescriptorHeap;
struct ID3D12GraphicsCommandList;

namespace rhi {

ID3D12Device* d3d12NativeDevice(RenderDevice* device);
ID3D12DescriptorHeap* d3d12ShaderVisibleViewHeap(RenderDevice* device);
// The CPU and GPU handles of view descriptor `index` of the set in the
// device's shader-visible view heap.
bool d3d12ViewDescriptorHandles(RenderDescriptorSet* set, uint32_t index, uint64_t& cpuHandle, uint64_t& gpuHandle);
// The DXGI_FORMAT of the swap chain's buffers; 0 (DXGI_FORMAT_UNKNOWN) for
// another back end's chain.
uint32_t d3d12SwapChainFormat(const RenderSwapChain* swapChain);
ID3D12GraphicsCommandList* d3d12NativeGraphicsList(RenderCommandList* list);
// Sets the device's two shader-visible heaps on the list, once per recording.
void d3d12SetDescriptorHeaps(RenderCommandList* list);

} // namespace rhi
