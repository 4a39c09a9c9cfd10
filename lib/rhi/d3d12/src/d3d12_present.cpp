/*
 * Works out the swap chain flags, present parameters and render target views that Direct3D 12 and
 * DXGI take, and runs a swap chain through the calls object it is given. The chain fetches its
 * back buffers on construction and again after a resize, and stamps them with the current size and
 * a fresh state. A null calls_ marks a chain that is gone: drop() releases the buffers, clears the
 * textures and sets it, after which presenting, acquiring and recreating return false.
 */
#include "rhi/d3d12_present.h"

#include <cstdio>

#include "rhi/d3d12_pipelines.h"
#include "rhi/d3d12_rules.h"
#include "rhi/unfit_requests.h"

namespace rhi {

uint32_t swapChainFlags(bool tearingSupported) {
    return d3d12::DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT |
           (tearingSupported ? d3d12::DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING : 0);
}

// DXGI takes the tearing flag only with sync interval 0, so it is asked for only without vsync and
// on a chain created with it. Vsync together with present ids gives interval 0 and no tearing.
D3D12PresentParameters presentParameters(bool vsync, bool presentIdEnabled, uint32_t flags) {
    D3D12PresentParameters out{};
    out.syncInterval = vsync && !presentIdEnabled ? 1 : 0;
    out.flags = !vsync && (flags & d3d12::DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING) ? d3d12::DXGI_PRESENT_ALLOW_TEARING : 0;
    return out;
}

namespace {
// One set of view dimension codes per kind of target lets targetView serve colour and depth alike.
// A zero means there is no such view, as for 3D depth.
struct Dimensions {
    uint32_t tex1d, tex1dArray, tex2d, tex2dArray, tex2dms, tex2dmsArray, tex3d;
};
constexpr Dimensions kColor{d3d12::RTV_DIMENSION_TEXTURE1D, d3d12::RTV_DIMENSION_TEXTURE1DARRAY,
                            d3d12::RTV_DIMENSION_TEXTURE2D, d3d12::RTV_DIMENSION_TEXTURE2DARRAY,
                            d3d12::RTV_DIMENSION_TEXTURE2DMS, d3d12::RTV_DIMENSION_TEXTURE2DMSARRAY,
                            d3d12::RTV_DIMENSION_TEXTURE3D};
constexpr Dimensions kDepth{d3d12::DSV_DIMENSION_TEXTURE1D, d3d12::DSV_DIMENSION_TEXTURE1DARRAY,
                            d3d12::DSV_DIMENSION_TEXTURE2D, d3d12::DSV_DIMENSION_TEXTURE2DARRAY,
                            d3d12::DSV_DIMENSION_TEXTURE2DMS, d3d12::DSV_DIMENSION_TEXTURE2DMSARRAY, 0};

// The view, if given, picks the dimension, mip and slices, but the texture decides between array
// and multisampled forms. A 2D texture of 6 layers seen through a view with index 2 and size 1
// gives the 2D array dimension, first slice 2, count 1.
D3D12TargetViewRecord targetView(const RenderTextureSpec& texture, const RenderTextureViewSpec* view, const Dimensions& d) {
    D3D12TargetViewRecord out{};
    const bool multisampled = texture.multisampling.sampleCount > 1;
    const bool array = texture.arraySize >= 2;
    uint32_t dimension = 0;
    if (view) {
        out.mipSlice = view->mipSlice;
        switch (view->dimension) {
        case RenderTextureViewDimension::TEXTURE_3D: dimension = 3; break;
        case RenderTextureViewDimension::TEXTURE_2D: dimension = 2; break;
        case RenderTextureViewDimension::TEXTURE_1D: dimension = 1; break;
        default: break;
        }
    } else {
        // The cast relies on the enum numbering 1D, 2D and 3D as 1, 2 and 3, as the switch below
        // expects.
        dimension = static_cast<uint32_t>(texture.dimension);
    }
    const uint32_t firstSlice = view ? view->arrayIndex : 0;
    const uint32_t sliceCount = view ? view->arraySize : texture.arraySize;
    switch (dimension) {
    case 3:
        out.dimension = d.tex3d;
        out.sliceCount = d.tex3d ? 1 : 0;
        break;
    case 2:
        if (!array) {
            out.dimension = multisampled ? d.tex2dms : d.tex2d;
        } else {
            out.dimension = multisampled ? d.tex2dmsArray : d.tex2dArray;
            out.firstSlice = firstSlice;
            out.sliceCount = sliceCount;
        }
        break;
    case 1:
        if (!array) {
            out.dimension = d.tex1d;
        } else {
            out.dimension = d.tex1dArray;
            out.firstSlice = firstSlice;
            out.sliceCount = sliceCount;
        }
        break;
    default: break;
    }
    // A multisampled view has no mip to choose.
    if (out.dimension == d.tex2dms || out.dimension == d.tex2dmsArray) out.mipSlice = 0;
    return out;
}
} // namespace

D3D12TargetViewRecord colorTargetView(const RenderTextureSpec& texture, const RenderTextureViewSpec* view) {
    D3D12TargetViewRecord out = targetView(texture, view, kColor);
    out.format = toDxgiFormat(view ? view->format : texture.format);
    return out;
}

D3D12TargetViewRecord depthTargetView(const RenderTextureSpec& texture, const RenderTextureViewSpec* view, bool readOnly) {
    D3D12TargetViewRecord out = targetView(texture, view, kDepth);
    out.format = depthTargetFormat(view ? view->format : texture.format);
    out.flags = readOnly ? d3d12::DSV_FLAG_READ_ONLY_DEPTH : 0;
    return out;
}

// The first colour target sets the size, or the depth target if there is no colour. With neither,
// the size is 0 by 0.
void framebufferSize(const D3D12FramebufferBase& framebuffer, uint32_t& width, uint32_t& height) {
    const D3D12TextureBase* first = !framebuffer.colorTargets.empty() ? framebuffer.colorTargets.front()
                                                                      : framebuffer.depthTarget;
    width = first ? mipSize(first->spec.width, framebuffer.sizeLevel) : 0;
    height = first ? mipSize(first->spec.height, framebuffer.sizeLevel) : 0;
}

// Dividing in double keeps ticks times a billion from overflowing 64 bits: 5,000,000 ticks at
// 10,000,000 per second give 500,000,000 ns.
uint64_t ticksToNanoseconds(uint64_t ticks, uint64_t frequency) {
    if (frequency == 0) return 0;
    return static_cast<uint64_t>(static_cast<double>(ticks) / static_cast<double>(frequency) * 1000000000.0);
}

D3D12SwapChain::D3D12SwapChain(const RenderSwapChainSpec& spec, uint32_t swapChainFlags, D3D12SwapChainCalls* calls,
                               std::vector<std::unique_ptr<D3D12TextureBase>> textures)
    : spec_(spec), flags_(swapChainFlags), calls_(calls), textures_(std::move(textures)) {
    if (!calls_) {
        textures_.clear();
        return;
    }
    calls_->clientSize(width_, height_);
    if (!fetchBuffers()) drop();
}

D3D12SwapChain::~D3D12SwapChain() { drop(); }

// Clearing native keeps a later drop() from releasing the same buffer twice after a failed
// recreate().
void D3D12SwapChain::releaseBuffers() {
    for (auto& texture : textures_) {
        if (texture->native) calls_->releaseBuffer(texture->native);
        texture->native = nullptr;
    }
}

void D3D12SwapChain::drop() {
    if (calls_) releaseBuffers();
    textures_.clear();
    calls_ = nullptr;
}

// Stops at the first missing buffer and leaves the earlier ones held; both callers answer false
// with drop(), which releases them.
bool D3D12SwapChain::fetchBuffers() {
    for (uint32_t i = 0; i < textures_.size(); i++) {
        D3D12TextureBase& texture = *textures_[i];
        texture.native = calls_->buffer(i);
        if (!texture.native) return false;
        texture.spec.width = width_;
        texture.spec.height = height_;
        texture.state = d3d12::RESOURCE_STATE_COMMON;
        texture.layout = static_cast<uint32_t>(RenderTextureLayout::PRESENT);
    }
    return true;
}

bool D3D12SwapChain::presentImage(uint32_t, RenderCommandSemaphore**, uint32_t) {
    if (!calls_) return false;
    const D3D12PresentParameters p = presentParameters(vsync_, spec_.presentIdEnabled, flags_);
    const uint32_t code = calls_->present(p.syncInterval, p.flags);
    calls_->reportLost(code);
    // The top bit of an HRESULT marks failure, so status codes such as 0x087A0001 (occluded) count
    // as presented.
    return (code & 0x80000000u) == 0;
}

void D3D12SwapChain::waitForPresent() {
    if (calls_) calls_->waitForFrameLatency();
}

bool D3D12SwapChain::recreate() {
    if (!calls_) return false;
    uint32_t w = 0, h = 0;
    // A minimised window can report 0 by 0. Returning before anything is touched keeps the old
    // buffers for a later try.
    if (!calls_->clientSize(w, h) || w == 0 || h == 0) return false;
    width_ = w;
    height_ = h;
    // DXGI refuses to resize while references to the old buffers remain, so they are released
    // first. The creation flags are passed again because a resize may not change the tearing or
    // waitable flag.
    releaseBuffers();
    const uint32_t code = calls_->resizeBuffers(flags_);
    if (code & 0x80000000u) {
        std::fprintf(stderr, "ResizeBuffers failed with error code 0x%lX.\n", static_cast<unsigned long>(code));
        calls_->reportLost(code);
        drop();
        return false;
    }
    if (!fetchBuffers()) {
        drop();
        return false;
    }
    return true;
}

// A dropped chain or an unreadable size counts as changed.
bool D3D12SwapChain::sizeChanged() const {
    uint32_t w = 0, h = 0;
    if (!calls_ || !calls_->clientSize(w, h)) return true;
    return w != width_ || h != height_;
}

RenderTexture* D3D12SwapChain::textureAt(uint32_t index) {
    return index < textures_.size() ? textures_[index].get() : nullptr;
}

uint32_t D3D12SwapChain::textureCount() const { return static_cast<uint32_t>(textures_.size()); }

bool D3D12SwapChain::acquireNextTexture(RenderCommandSemaphore*, uint32_t* textureIndex) {
    if (!calls_) return false;
    if (textureIndex) *textureIndex = calls_->currentBackBufferIndex();
    return true;
}

} // namespace rhi
