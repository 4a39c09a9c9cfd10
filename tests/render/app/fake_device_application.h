#pragma once
// The renderer application in a hidden SDL window over the fake device: the
// test sets the device's facts before start(), and the application is set
// up from scratch with no configuration file, its data under a temporary
// folder.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <memory>

#include "fake_rhi.h"
#include "kit/game_memory.h"
#include "kit/temp_folder.h"
#include "render/application.h"

namespace apptest {

class FakeDeviceApplication : public testing::Test {
 protected:
  explicit FakeDeviceApplication(const char* windowTitle) : windowTitle_(windowTitle) {}

  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow(windowTitle_, 0, 0, 320, 240, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    backend.device = fake_rhi::DeviceFacts{};
  }

  void TearDown() override {
    if (app) app->end();
    app.reset();
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // `core` brings what the test wires into the application besides the
  // window and RDRAM. Set-up's report on stdout is swallowed.
  void startWith(render::Application::Core core, bool developerMode) {
    core.window = window;
    core.rdram = memory.rdram();
    render::ApplicationConfiguration configuration;
    configuration.detectDataPath = false;
    configuration.appDataPath = folder.path() / "native";
    configuration.useConfigurationFile = false;
    configuration.warmUpUberShaders = warmUpUberShaders;
    render::RenderInterfaceOpeners openers;
    openers.vulkan = fake_rhi::opener(backend);
    app = std::make_unique<render::Application>(core, configuration, openers);
    app->userConfig.developerMode = developerMode;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app->setup(0), render::SetupResult::Success);
    testing::internal::GetCapturedStdout();
  }

  kit::TempFolder folder;
  kit::GameMemory memory;
  SDL_Window* window = nullptr;
  fake_rhi::Backend backend;
  bool warmUpUberShaders = false;  // the configuration's, set before startWith()
  std::unique_ptr<render::Application> app;

 private:
  const char* windowTitle_;
};

}  // namespace apptest
