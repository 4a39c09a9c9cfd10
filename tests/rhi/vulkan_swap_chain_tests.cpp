// A swap chain on an SDL window under X (Xvfb in CI): a cleared colour must
// reach the X display, survive a resize, and a failed re-creation must leave
// no destroyed image reachable.
#include <gtest/gtest.h>

#include <SDL_vulkan.h>

#include <cstdlib>
#include <string>

#include "swap_chain_fixture.h"

namespace {

using namespace rhi;

class VulkanSwapChainTest : public rhi_test::SwapChainTest {
protected:
    VulkanSwapChainTest() : SwapChainTest("rhi swap chain", 128, 96) {}

    // The pixel at the window's centre, waited for.
    bool screenShows(uint32_t rgb) {
        auto centre = [this] {
            int w = 0, h = 0;
            SDL_GetWindowSize(window, &w, &h);
            return screenPixel(w / 2, h / 2);
        };
        // Mesa hands the image to the X server from its own present thread;
        // on a loaded machine that can take seconds.
        for (int attempt = 0; attempt < 300; attempt++) {
            SDL_PumpEvents();
            const uint32_t pixel = centre();
            auto near = [](uint32_t a, uint32_t b) {
                for (int s = 0; s < 24; s += 8) {
                    if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 2) return false;
                }
                return true;
            };
            if (near(pixel, rgb)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << std::hex << "screen shows 0x" << centre() << ", wanted 0x" << rgb;
        return false;
    }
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
