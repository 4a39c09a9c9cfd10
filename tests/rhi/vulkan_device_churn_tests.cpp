// A second device made and ended over and over on one thread while another
// thread rebuilds a window's swap chain and a third looks device functions up,
// as the shader warm-up's device lives beside the present thread. The loader
// walks its list of devices in the last two and changes it in the first: with
// the calls unserialised the walk reads a freed node and the program crashes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "swap_chain_fixture.h"

namespace {

class VulkanDeviceChurn : public rhi_test::SwapChainTest {
protected:
    VulkanDeviceChurn() : SwapChainTest("rhi device churn", 96, 64) {}
};

TEST_F(VulkanDeviceChurn, SecondDeviceComesAndGoesBesideSwapChainRebuildsAndLookups) {
    ASSERT_NE(swapChain, nullptr);
    ASSERT_TRUE(swapChain->recreate());
    constexpr int rounds = 200;
    std::atomic<bool> churning{true};
    int made = 0;
    std::thread churn([&] {
        for (int i = 0; i < rounds; i++) {
            if (renderInterface->createDevice() != nullptr) made++;
        }
        churning.store(false);
    });
    int rebuilt = 0, refused = 0;
    std::thread rebuild([&] {
        while (churning.load()) (swapChain->recreate() ? rebuilt : refused)++;
    });
    // Names the loader's own table answers, and one it hands down the layers
    // to its terminator, which looks the device up in the list.
    int looked = 0, wrong = 0;
    std::thread lookUp([&] {
        while (churning.load()) {
            if (vulkan->deviceFunction("vkCreateSwapchainKHR") == nullptr) wrong++;
            if (vulkan->deviceFunction("vkQueuePresentKHR") == nullptr) wrong++;
            if (vulkan->deviceFunction("vkNoSuchEntryPointZVK") != nullptr) wrong++;
            looked++;
        }
    });
    churn.join();
    rebuild.join();
    lookUp.join();
    EXPECT_EQ(made, rounds);
    EXPECT_GT(rebuilt, 0);
    EXPECT_EQ(refused, 0);
    EXPECT_GT(looked, 0);
    EXPECT_EQ(wrong, 0);
    // The chain rebuilt under that traffic still presents.
    EXPECT_TRUE(presentColor(rhi::RenderColor{0.0f, 1.0f, 0.0f, 1.0f}));
}

} // namespace
