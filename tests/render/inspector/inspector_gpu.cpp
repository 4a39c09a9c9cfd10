// The inspector's overlay on a real swap chain (Mesa's software Vulkan with
// the validation layer, on Xvfb): one ImGui window drawn over a cleared
// image reaches the X screen inside its rectangle only.
#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <thread>

#include "render/inspector.h"
#include "swap_chain_fixture.h"

namespace {

using namespace rhi;

constexpr int kWidth = 128, kHeight = 96;

class InspectorOnSwapChain : public rhi_test::SwapChainTest {
 protected:
  InspectorOnSwapChain() : SwapChainTest("inspector", kWidth, kHeight) {}

  void SetUp() override {
    SwapChainTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(swapChain->recreate());
  }

  void TearDown() override {
    if (vulkan != nullptr) vkDeviceWaitIdle(vulkan->vk);
    inspector.reset();
    SwapChainTest::TearDown();
  }

  // Clears the next image to blue, lets the inspector draw over it, presents.
  void present() {
    ASSERT_TRUE(presentColor(RenderColor{0.0f, 0.0f, 1.0f, 1.0f},
                             [this](RenderCommandList& list) { inspector->drawToCommandList(&list); }));
    swapChain->waitForPresent();
  }

  // Mesa hands images to the X server from its own thread: wait for the
  // pixel outside the window to turn blue first.
  bool waitForPicture() {
    for (int attempt = 0; attempt < 300; attempt++) {
      SDL_PumpEvents();
      if (screenPixel(120, 90) == 0x0000FF) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::unique_ptr<render::Inspector> inspector;
};

TEST_F(InspectorOnSwapChain, AnEditorWindowIsDrawnInsideItsRectangleOnly) {
  inspector = std::make_unique<render::Inspector>(device.get(), swapChain.get(), 1u, window);
  ASSERT_TRUE(inspector->valid());
  // Before a first frame the overlay records nothing.
  present();
  ASSERT_TRUE(waitForPicture());
  EXPECT_EQ(screenPixel(40, 40), 0x0000FFu);

  inspector->newFrame();
  ImGui::SetNextWindowPos(ImVec2(16, 16));
  ImGui::SetNextWindowSize(ImVec2(64, 48));
  ImGui::Begin("Game editor");
  ImGui::End();
  inspector->endFrame();
  present();
  // The dark style's window background, nearly opaque over the blue.
  bool shown = false;
  for (int attempt = 0; attempt < 300 && !shown; attempt++) {
    SDL_PumpEvents();
    const uint32_t inside = screenPixel(48, 50);
    shown = (inside & 0xFF) < 0x40 && ((inside >> 8) & 0xFF) < 0x30 && (inside >> 16) < 0x30;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(shown) << std::hex << screenPixel(48, 50);
  EXPECT_EQ(screenPixel(110, 80), 0x0000FFu);
  EXPECT_EQ(screenPixel(8, 8), 0x0000FFu);
}

}  // namespace
