// The back end's D3D12 objects as other libraries may reach them.
#include "rhi/d3d12_native_access.h"

#include "d3d12_native.h"

namespace rhi {

// Lets code that holds only the general interfaces reach the D3D12 objects behind them. Each
// function uses dynamic_cast, so null or an object of another back end gives null, false,
// DXGI_FORMAT_UNKNOWN or no action. Pointers come back without an added reference, so callers must
// not release them.
ID3D12Device* d3d12NativeDevice(RenderDevice* device) {
    auto* d3d12 = dynamic_cast<D3D12Device*>(device);
    return d3d12 ? d3d12->device : nullptr;
}

ID3D12DescriptorHeap* d3d12ShaderVisibleViewHeap(RenderDevice* device) {
    auto* d3d12 = dynamic_cast<D3D12Device*>(device);
    return d3d12 && d3d12->viewHeap ? d3d12->viewHeap->heap : nullptr;
}

bool d3d12ViewDescriptorHandles(RenderDescriptorSet* set, uint32_t index, uint64_t& cpuHandle, uint64_t& gpuHandle) {
    auto* d3d12 = dynamic_cast<D3D12DescriptorSet*>(set);
    if (!d3d12 || !d3d12->device.viewHeap) return false;
    D3D12DescriptorSetLayout::Position position;
    uint32_t heapIndex = 0;
    // The index counts within the set; resolve turns it into a slot of the device-wide heap.
    // Samplers are refused because their slots do not index viewHeap.
    if (!d3d12->runs.resolve(d3d12->layout, index, position, heapIndex) || position.sampler) return false;
    cpuHandle = d3d12->device.viewHeap->cpuHandleAt(heapIndex);
    gpuHandle = d3d12->device.viewHeap->gpuHandleAt(heapIndex);
    return true;
}

uint32_t d3d12SwapChainFormat(const RenderSwapChain* swapChain) {
    const auto* d3d12 = dynamic_cast<const D3D12SwapChain*>(swapChain);
    return d3d12 ? toDxgiFormat(d3d12->format()) : DXGI_FORMAT_UNKNOWN;
}

void d3d12SetDescriptorHeaps(RenderCommandList* list) {
    if (auto* d3d12 = dynamic_cast<D3D12CommandList*>(list)) d3d12->setDescriptorHeaps();
}

} // namespace rhi
