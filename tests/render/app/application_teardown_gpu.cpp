// An application whose set-up stops after the device was made, destroyed
// without end(): what it made goes before the render interface it came
// from, which libvulkan otherwise aborts on.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <stdexcept>

#include "application_gpu_fixture.h"
#include "render/render_hooks.h"

namespace {
using namespace apptest;

TEST_F(ApplicationGpu, ASetUpStoppedAfterTheDeviceIsReleasedByTheDestructorAlone) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("teardown", 0, 0, 320, 240, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  // Set-up opens the fixture's own interface, the validation layer on.
  queue.reset();
  device.reset();
  std::unique_ptr<rhi::RenderInterface> opened = std::move(renderInterface);
  render::RenderInterfaceOpeners openers;
  openers.vulkan = [&opened] { return std::move(opened); };
  render::Application::Core core;
  core.window = window;
  core.rdram = memory.rdram();
  core.miInterruptRegister = &mi;
  render::ApplicationConfiguration configuration;
  configuration.detectDataPath = false;
  configuration.useConfigurationFile = false;
  app = std::make_unique<render::Application>(core, configuration, openers);

  render::set_device_created_hook([](rhi::RenderInterface*, rhi::RenderDevice*) {
    throw std::runtime_error("refused by the device hook");
  });
  testing::internal::CaptureStdout();
  EXPECT_THROW(app->setup(0), std::runtime_error);
  testing::internal::GetCapturedStdout();
  render::set_device_created_hook(nullptr);
  EXPECT_NE(app->device, nullptr);
  EXPECT_NE(app->renderInterface, nullptr);
  app.reset();

  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
