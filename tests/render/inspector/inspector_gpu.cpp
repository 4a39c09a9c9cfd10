// The inspector's overlay on a real swap chain (Mesa's software Vulkan with
// the validation layer, on Xvfb): one ImGui window drawn over a cleared
// image reaches the X screen inside its rectangle only.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <imgui.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "render/inspector.h"
#include "vulkan_fixture.h"

namespace {

using namespace rhi;

constexpr int kWidth = 128, kHeight = 96;

class InspectorOnSwapChain : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    bool opened = false;
    for (int attempt = 0; attempt < 100 && !opened; attempt++) {
      opened = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
      if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(opened) << SDL_GetError();
    window = SDL_CreateWindow("inspector", 0, 0, kWidth, kHeight, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
    // Keeps the window's pixels when another test's window covers it.
    XSetWindowAttributes attributes{};
    attributes.backing_store = Always;
    XChangeWindowAttributes(info.info.x11.display, info.info.x11.window, CWBackingStore, &attributes);
    XSync(info.info.x11.display, False);
    pump();
    VulkanTest::SetUp();
    RenderSwapChainSpec spec;
    spec.window = window;
    spec.format = RenderFormat::B8G8R8A8_UNORM;
    spec.textureCount = 2;
    swapChain = queue->createSwapChain(spec);
    ASSERT_TRUE(swapChain->recreate());
    acquired = device->createCommandSemaphore();
    rendered = device->createCommandSemaphore();
    fence = device->createCommandFence();
    list = queue->createCommandList();
  }

  void TearDown() override {
    if (window == nullptr) return;
    if (vulkan != nullptr) vkDeviceWaitIdle(vulkan->vk);
    inspector.reset();
    list.reset();
    fence.reset();
    rendered.reset();
    acquired.reset();
    swapChain.reset();
    VulkanTest::TearDown();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void pump() {
    SDL_Event event;
    for (int i = 0; i < 10; i++) {
      while (SDL_PollEvent(&event)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Clears the next image to blue, lets the inspector draw over it, presents.
  void present() {
    uint32_t index = 0;
    ASSERT_TRUE(swapChain->acquireNextTexture(acquired.get(), &index));
    RenderTexture* texture = swapChain->textureAt(index);
    const RenderTexture* attachments[] = {texture};
    RenderFramebufferSpec spec;
    spec.colorAttachments = attachments;
    spec.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(spec);
    list->beginRecording();
    const RenderTextureBarrier toColor{texture, RenderTextureLayout::COLOR_WRITE};
    list->insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
    list->bindFramebuffer(framebuffer.get());
    list->clearColorAttachment(0, RenderColor{0.0f, 0.0f, 1.0f, 1.0f});
    inspector->drawToCommandList(list.get());
    const RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
    list->insertBarriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
    list->endRecording();
    const RenderCommandList* lists[] = {list.get()};
    RenderCommandSemaphore* waits[] = {acquired.get()};
    RenderCommandSemaphore* signals[] = {rendered.get()};
    queue->submitCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
    RenderCommandSemaphore* presentWaits[] = {rendered.get()};
    ASSERT_TRUE(swapChain->presentImage(index, presentWaits, 1));
    queue->waitForFence(fence.get());
    swapChain->waitForPresent();
  }

  uint32_t screenPixel(int x, int y) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return 0;
    XSync(info.info.x11.display, False);
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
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

  SDL_Window* window = nullptr;
  std::unique_ptr<RenderSwapChain> swapChain;
  std::unique_ptr<RenderCommandSemaphore> acquired, rendered;
  std::unique_ptr<RenderCommandFence> fence;
  std::unique_ptr<RenderCommandList> list;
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
