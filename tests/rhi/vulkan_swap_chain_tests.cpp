// A swap chain on an SDL window under X (Xvfb in CI): a cleared colour must
// reach the X display, survive a resize, and a failed re-creation must leave
// no destroyed image reachable.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "vulkan_fixture.h"

namespace {

using namespace rhi;

class VulkanSwapChainTest : public rhi_test::VulkanTest {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        ASSERT_TRUE(openVideo()) << SDL_GetError();
        window = SDL_CreateWindow("rhi swap chain", 0, 0, 128, 96, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        keepContentsWhenCovered();
        pump();
        VulkanTest::SetUp();
        RenderSwapChainSpec spec;
        spec.window = window;
        spec.format = RenderFormat::B8G8R8A8_UNORM;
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

    void pump() {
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

    // Acquire, clear through a framebuffer of the image, present.
    bool presentColor(RenderColor color) {
        uint32_t index = 0;
        if (!swapChain->acquireNextTexture(acquired.get(), &index)) return false;
        RenderTexture* texture = swapChain->textureAt(index);
        if (texture == nullptr) return false;
        const RenderTexture* attachments[] = {texture};
        RenderFramebufferSpec spec;
        spec.colorAttachments = attachments;
        spec.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(spec);
        list->beginRecording();
        const RenderTextureBarrier toColor{texture, RenderTextureLayout::COLOR_WRITE};
        list->insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list->bindFramebuffer(framebuffer.get());
        list->clearColorAttachment(0, color);
        const RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        list->insertBarriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->endRecording();
        const RenderCommandList* lists[] = {list.get()};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered.get()};
        queue->submitCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        RenderCommandSemaphore* presentWaits[] = {rendered.get()};
        const bool presented = swapChain->presentImage(index, presentWaits, 1);
        queue->waitForFence(fence.get());
        return presented;
    }

    // The pixel at the window's centre as the X server has it.
    uint32_t screenPixel() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
        Display* display = info.info.x11.display;
        XSync(display, False);
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        XImage* image = XGetImage(display, info.info.x11.window, w / 2, h / 2, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return 0;
        const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    bool screenShows(uint32_t rgb) {
        // Mesa hands the image to the X server from its own present thread;
        // on a loaded machine that can take seconds.
        for (int attempt = 0; attempt < 300; attempt++) {
            SDL_PumpEvents();
            const uint32_t pixel = screenPixel();
            auto near = [](uint32_t a, uint32_t b) {
                for (int s = 0; s < 24; s += 8) {
                    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 2) return false;
                }
                return true;
            };
            if (near(pixel, rgb)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << std::hex << "screen shows 0x" << screenPixel() << ", wanted 0x" << rgb;
        return false;
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::unique_ptr<RenderCommandSemaphore> acquired, rendered;
    std::unique_ptr<RenderCommandFence> fence;
    std::unique_ptr<RenderCommandList> list;
};

TEST_F(VulkanSwapChainTest, PresentsAClearedColourAndSurvivesAResize) {
    EXPECT_TRUE(swapChain->sizeChanged()); // no images before the first recreate
    EXPECT_TRUE(swapChain->isMinimized());
    ASSERT_TRUE(swapChain->recreate());
    EXPECT_EQ(swapChain->width(), 128u);
    EXPECT_EQ(swapChain->height(), 96u);
    EXPECT_GE(swapChain->textureCount(), 2u);
    EXPECT_FALSE(swapChain->sizeChanged());
    EXPECT_FALSE(swapChain->isMinimized());
    EXPECT_TRUE(swapChain->vsyncEnabled());
    EXPECT_EQ(swapChain->nativeWindow(), window);
    EXPECT_EQ(swapChain->refreshRate(), 0u); // no display-timing extension here
    ASSERT_TRUE(presentColor(RenderColor{1.0f, 0.5f, 0.0f, 1.0f}));
    swapChain->waitForPresent();
    EXPECT_TRUE(screenShows(0xFF8000));

    SDL_SetWindowSize(window, 200, 150);
    pump();
    EXPECT_TRUE(swapChain->sizeChanged());
    ASSERT_TRUE(swapChain->recreate());
    EXPECT_EQ(swapChain->width(), 200u);
    EXPECT_EQ(swapChain->height(), 150u);
    ASSERT_TRUE(presentColor(RenderColor{0.0f, 0.25f, 1.0f, 1.0f}));
    EXPECT_TRUE(screenShows(0x0040FF));

    // Vsync off takes effect at the next re-creation (FIFO when the surface
    // has no immediate mode).
    swapChain->setVsync(false);
    ASSERT_TRUE(swapChain->recreate());
    ASSERT_TRUE(presentColor(RenderColor{0.0f, 1.0f, 0.0f, 1.0f}));
}

VKAPI_ATTR VkResult VKAPI_CALL failingCreateSwapchain(VkDevice, const VkSwapchainCreateInfoKHR*, const VkAllocationCallbacks*,
                                                      VkSwapchainKHR*) {
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}

TEST_F(VulkanSwapChainTest, FailedRecreationLeavesNoDestroyedImageBehind) {
    ASSERT_TRUE(swapChain->recreate());
    ASSERT_TRUE(presentColor(RenderColor{1.0f, 1.0f, 1.0f, 1.0f}));
    PFN_vkCreateSwapchainKHR real = vkCreateSwapchainKHR;
    vkCreateSwapchainKHR = failingCreateSwapchain;
    testing::internal::CaptureStderr();
    const bool recreated = swapChain->recreate();
    const std::string err = testing::internal::GetCapturedStderr();
    vkCreateSwapchainKHR = real;
    EXPECT_FALSE(recreated);
    EXPECT_NE(err.find("vkCreateSwapchainKHR failed with error code 0xFFFFFFFF."), std::string::npos) << err;
    EXPECT_EQ(swapChain->textureAt(0), nullptr);
    EXPECT_TRUE(swapChain->sizeChanged());
    EXPECT_TRUE(swapChain->isMinimized());
    uint32_t index = 0;
    EXPECT_FALSE(swapChain->acquireNextTexture(acquired.get(), &index));
    EXPECT_FALSE(swapChain->presentImage(0, nullptr, 0));
    // A later re-creation brings the chain back.
    ASSERT_TRUE(swapChain->recreate());
    EXPECT_NE(swapChain->textureAt(0), nullptr);
    ASSERT_TRUE(presentColor(RenderColor{0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_TRUE(screenShows(0x0000FF));
}

} // namespace
