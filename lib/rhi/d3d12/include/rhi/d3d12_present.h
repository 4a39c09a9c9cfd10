#pragma once
// Queues, fences, swap chains, framebuffers and query pools of the Direct3D
// 12 back end, as plain rules: present parameters, framebuffer views, fence
// values and timestamp conversion.

#include <cstdint>
#include <memory>
#include <vector>

#include "rhi/d3d12_objects.h"

namespace rhi {

namespace d3d12 {
inline constexpr uint32_t DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT = 0x40;
inline constexpr uint32_t DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING = 0x800;
inline constexpr uint32_t DXGI_PRESENT_ALLOW_TEARING = 0x200;
inline constexpr uint32_t DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
inline constexpr uint32_t DXGI_MWA_NO_ALT_ENTER = 0x2;
inline constexpr uint32_t RTV_DIMENSION_TEXTURE1D = 2;
inline constexpr uint32_t RTV_DIMENSION_TEXTURE1DARRAY = 3;
inline constexpr uint32_t RTV_DIMENSION_TEXTURE2D = 4;
inline constexpr uint32_t RTV_DIMENSION_TEXTURE2DARRAY = 5;
inline constexpr uint32_t RTV_DIMENSION_TEXTURE2DMS = 6;
inline constexpr uint32_t RTV_DIMENSION_TEXTURE2DMSARRAY = 7;
inline constexpr uint32_t RTV_DIMENSION_TEXTURE3D = 8;
inline constexpr uint32_t DSV_DIMENSION_TEXTURE1D = 1;
inline constexpr uint32_t DSV_DIMENSION_TEXTURE1DARRAY = 2;
inline constexpr uint32_t DSV_DIMENSION_TEXTURE2D = 3;
inline constexpr uint32_t DSV_DIMENSION_TEXTURE2DARRAY = 4;
inline constexpr uint32_t DSV_DIMENSION_TEXTURE2DMS = 5;
inline constexpr uint32_t DSV_DIMENSION_TEXTURE2DMSARRAY = 6;
inline constexpr uint32_t DSV_FLAG_READ_ONLY_DEPTH = 0x1;
} // namespace d3d12

uint32_t swapChainFlags(bool tearingSupported);

struct D3D12PresentParameters {
    uint32_t syncInterval;
    uint32_t flags;
};
D3D12PresentParameters presentParameters(bool vsync, bool presentIdEnabled, uint32_t swapChainFlags);

// A render-target or depth-stencil view of a framebuffer attachment; fields
// the dimension does not use stay 0.
struct D3D12TargetViewRecord {
    uint32_t format;
    uint32_t dimension; // 0: the texture has no dimension a target view takes
    uint32_t mipSlice;
    uint32_t firstSlice;
    uint32_t sliceCount;
    uint32_t flags; // depth-stencil views only
};
// `view` null: the texture's whole first mip.
D3D12TargetViewRecord colorTargetView(const RenderTextureSpec& texture, const RenderTextureViewSpec* view);
D3D12TargetViewRecord depthTargetView(const RenderTextureSpec& texture, const RenderTextureViewSpec* view, bool readOnly);

// Framebuffer size: attachment 0's texture, else the depth texture's.
void framebufferSize(const D3D12FramebufferBase& framebuffer, uint32_t& width, uint32_t& height);

// GPU ticks to nanoseconds at `frequency` ticks per second.
uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t frequency);

// Values of a fence that a queue signals and a thread waits for. Waiting is
// needed only for a value signalled since the last wait: one not signalled
// would never complete.
struct D3D12FenceValues {
    uint64_t next = 1;
    uint64_t lastSignalled = 0;
    uint64_t lastWaited = 0;

    uint64_t signal() { return lastSignalled = next++; }
    // The value to wait for, or 0 when there is nothing to wait for.
    uint64_t waitTarget() {
        if (lastSignalled <= lastWaited) return 0;
        lastWaited = lastSignalled;
        return lastSignalled;
    }
};

// A semaphore's fence is created at value 1, its last value, so waiting on
// one never signalled completes at once.
struct D3D12SemaphoreValues {
    uint64_t last = 1;
    uint64_t signal() { return ++last; }
};

// The DXGI calls of a swap chain: the Windows build implements them over
// IDXGISwapChain3, the tests with a fake. Codes are HRESULTs.
class D3D12SwapChainCalls {
public:
    virtual ~D3D12SwapChainCalls() = default;
    virtual bool clientSize(uint32_t& width, uint32_t& height) = 0;
    virtual uint32_t present(uint32_t syncInterval, uint32_t flags) = 0;
    virtual uint32_t resizeBuffers(uint32_t flags) = 0;
    // Buffer `index` as a D3D12 resource; null when it could not be had.
    virtual void* buffer(uint32_t index) = 0;
    virtual void releaseBuffer(void* resource) = 0;
    virtual uint32_t currentBackBufferIndex() = 0;
    virtual void waitForFrameLatency() = 0;
    virtual void reportLost(uint32_t code) = 0;
};

// A flip-model swap chain. One whose DXGI swap chain could not be made, or
// whose buffers could not be had again after a resize, keeps no buffer: it
// has no textures, and presents, acquires and recreates fail.
class D3D12SwapChain : public RenderSwapChain {
public:
    // `calls` null: the DXGI swap chain could not be made. `textures` are
    // the chain's texture objects, one per buffer, without resources yet.
    D3D12SwapChain(const RenderSwapChainSpec& spec, uint32_t swapChainFlags, D3D12SwapChainCalls* calls,
                   std::vector<std::unique_ptr<D3D12TextureBase>> textures);
    ~D3D12SwapChain() override;

    bool presentImage(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount) override;
    void waitForPresent() override;
    bool recreate() override;
    bool sizeChanged() const override;
    void setVsync(bool enabled) override { vsync_ = enabled; }
    bool vsyncEnabled() const override { return vsync_; }
    uint32_t width() const override { return width_; }
    uint32_t height() const override { return height_; }
    RenderTexture* textureAt(uint32_t index) override;
    uint32_t textureCount() const override;
    bool acquireNextTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow nativeWindow() const override { return spec_.window; }
    RenderFormat format() const { return spec_.format; }
    bool isMinimized() const override { return !calls_ || width_ == 0 || height_ == 0; }
    uint32_t refreshRate() const override { return 0; }

protected:
    // Gives every buffer back and forgets the DXGI calls; the owner of the
    // calls runs it before they go.
    void drop();

private:
    bool fetchBuffers();
    void releaseBuffers();

    RenderSwapChainSpec spec_;
    uint32_t flags_;
    D3D12SwapChainCalls* calls_;
    std::vector<std::unique_ptr<D3D12TextureBase>> textures_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    bool vsync_ = true;
};

} // namespace rhi
