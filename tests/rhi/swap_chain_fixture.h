#pragma once
// A swap chain of two B8G8R8A8 images on an SDL window under X (Xvfb in
// CI), on the Vulkan fixture's device, with the two semaphores, the fence
// and the command list a present needs; pixels are read back from the X
// server.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "vulkan_fixture.h"

namespace rhi_test {

class SwapChainTest : public VulkanTest {
protected:
    SwapChainTest(const char* title, int width, int height) : title(title), windowWidth(width), windowHeight(height) {}

    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        ASSERT_TRUE(openVideo()) << SDL_GetError();
        window = SDL_CreateWindow(title, 0, 0, windowWidth, windowHeight, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        keepContentsWhenCovered();
        pump();
        VulkanTest::SetUp();
        rhi::RenderSwapChainSpec spec;
        spec.window = window;
        spec.format = rhi::RenderFormat::B8G8R8A8_UNORM;
        spec.textureCount = 2;
        swapChain = queue->createSwapChain(spec);
        acquired = device->createCommandSemaphore();
        rendered = device->createCommandSemaphore();
        fence = device->createCommandFence();
        list = queue->createCommandList();
    }

    void TearDown() override {
        if (window == nullptr) return;
        // A present's semaphore wait has no fence: let the queue drain.
        if (vulkan != nullptr) vkDeviceWaitIdle(vulkan->vk);
        list.reset();
        fence.reset();
        rendered.reset();
        acquired.reset();
        swapChain.reset();
        VulkanTest::TearDown();
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // An X server with no client left resets itself, and refuses connections
    // while it does: another test's process may just have closed the last.
    static bool openVideo() {
        for (int attempt = 0; attempt < 100; attempt++) {
            if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    static void pump() {
        SDL_Event event;
        for (int i = 0; i < 10; i++) {
            while (SDL_PollEvent(&event)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Other tests of the run open windows on the same X screen (a file
    // dialog covers its top-left corner). Without backing store the server
    // keeps no pixels of a covered window: a read then gives the other
    // window's, and once it closes our window is refilled with its black
    // background, which no later read can undo. With backing store the
    // server keeps the window's own contents, covered or not.
    void keepContentsWhenCovered() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
        ASSERT_EQ(info.subsystem, SDL_SYSWM_X11);
        XSetWindowAttributes attributes{};
        attributes.backing_store = Always;
        XChangeWindowAttributes(info.info.x11.display, info.info.x11.window, CWBackingStore, &attributes);
        XSync(info.info.x11.display, False);
    }

    // Acquire, clear through a framebuffer of the image, let `draw` record
    // over it, present; returns once the queue has run the list.
    bool presentColor(rhi::RenderColor color, const std::function<void(rhi::RenderCommandList&)>& draw = {}) {
        uint32_t index = 0;
        if (!swapChain->acquireNextTexture(acquired.get(), &index)) return false;
        rhi::RenderTexture* texture = swapChain->textureAt(index);
        if (texture == nullptr) return false;
        const rhi::RenderTexture* attachments[] = {texture};
        rhi::RenderFramebufferSpec spec;
        spec.colorAttachments = attachments;
        spec.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(spec);
        list->beginRecording();
        const rhi::RenderTextureBarrier toColor{texture, rhi::RenderTextureLayout::COLOR_WRITE};
        list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list->bindFramebuffer(framebuffer.get());
        list->clearColorAttachment(0, color);
        if (draw) draw(*list);
        const rhi::RenderTextureBarrier toPresent{texture, rhi::RenderTextureLayout::PRESENT};
        list->insertBarriers(rhi::RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->endRecording();
        const rhi::RenderCommandList* lists[] = {list.get()};
        rhi::RenderCommandSemaphore* waits[] = {acquired.get()};
        rhi::RenderCommandSemaphore* signals[] = {rendered.get()};
        queue->submitCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        rhi::RenderCommandSemaphore* presentWaits[] = {rendered.get()};
        const bool presented = swapChain->presentImage(index, presentWaits, 1);
        queue->waitForFence(fence.get());
        return presented;
    }

    // The pixel of the window as the X server has it, 0xRRGGBB.
    uint32_t screenPixel(int x, int y) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
        Display* display = info.info.x11.display;
        XSync(display, False);
        XImage* image = XGetImage(display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0;
        const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    const char* title;
    int windowWidth, windowHeight;
    SDL_Window* window = nullptr;
    std::unique_ptr<rhi::RenderSwapChain> swapChain;
    std::unique_ptr<rhi::RenderCommandSemaphore> acquired, rendered;
    std::unique_ptr<rhi::RenderCommandFence> fence;
    std::unique_ptr<rhi::RenderCommandList> list;
};

} // namespace rhi_test
