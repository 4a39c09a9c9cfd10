// The synthetic game's frame through the whole path on lavapipe: its list
// walked under its stand-in microcode, the full sync drawing it into RDRAM,
// the workload thread's drawing and the present thread's present into an
// SDL window, with the validation layer on. The frame-validation run of
// this suite switches on the layer's best-practice and synchronisation
// checks as well; every message is printed as an "[RHI] validation" line,
// an error fails the test and the warnings are counted in its output.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/synthetic_game.h"
#include "game/synthetic_microcode.h"
#include "render/application.h"
#include "synthetic_core.h"
#include "render/emulator_state.h"
#include "render/present_stage.h"
#include "render/raster_shader_compiler.h"
#include "render/rsp.h"
#include "render/uber_shader_set.h"
#include "rhi/vulkan_backend.h"

namespace {

constexpr std::uint32_t physical(std::uint32_t address) { return address & 0x1FFFFFFFu; }

struct Ram {
  // Lazily zeroed pages: only what the frame touches is ever mapped.
  std::uint8_t* base = static_cast<std::uint8_t*>(std::calloc(render::EmulatorState::kDefaultRDRAMSize, 1));
  ~Ram() { std::free(base); }
};

TEST(SyntheticFrameValidation, TheGamesFramesDrawAndPresentWithoutAValidationError) {
  // The suite starts on SDL's dummy driver; this window is a real one on
  // the X display.
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, nullptr, SDL_HINT_OVERRIDE);
    GTEST_SKIP() << "no X display: " << SDL_GetError();
  }
  // Hidden: the display is shared with tests that read their own windows
  // back from the X server, and a window mapped over theirs would show in
  // their pictures. Presenting needs no mapped window.
  SDL_Window* window = SDL_CreateWindow("synthetic frame", 0, 0, 640, 480, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
  if (window == nullptr) {
    SDL_Quit();
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, nullptr, SDL_HINT_OVERRIDE);
    GTEST_SKIP() << "no Vulkan window: " << SDL_GetError();
  }
  ASSERT_TRUE(synthetic::register_microcode());
  Ram ram;
  synthetic::load_scene(ram.base);
  rhi::setVulkanValidation(true);
  rhi::resetVulkanValidationErrorCount();

  // The game draws every frame into one framebuffer; here its list's colour
  // image alternates between two and the VI shows the one just drawn, since
  // a screen update asks for no present while the picture stays the same.
  const std::uint32_t images[2] = {physical(synthetic::kFramebuffer), 0x380000};
  const std::uint32_t image = images[0];
  SyntheticCore wiring(window, ram.base, image);
  std::uint32_t* vi = wiring.vi;
  render::ApplicationConfiguration configuration;
  configuration.detectDataPath = false;
  configuration.useConfigurationFile = false;
  {
    render::Application app(wiring.core, configuration);
    app.userConfig.idleWorkActive = false;
    ASSERT_EQ(app.setup(0), render::SetupResult::Success);
    if (app.rasterShaderCompiler && app.rasterShaderCompiler->ubershaders() != nullptr)
      app.rasterShaderCompiler->ubershaders()->waitForPipelines();
    // Three frames: the first makes the targets, the next ones draw over
    // what the earlier ones left, as the game's frames do.
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
      synthetic::build_frame_list(ram.base, frame);
      const std::uint32_t list = physical(synthetic::kListBuffers[frame & 1]);
      std::memcpy(ram.base + list + 4, &images[frame & 1], 4);  // the first command names the colour image
      const std::uint64_t requested = app.emulatorState->presentCounter;
      app.emulatorState->rsp->resetForTask();
      app.interpreter->setupMicrocode(physical(synthetic::kMicrocodeText), physical(synthetic::kMicrocodeData), true);
      app.processDisplayLists(ram.base, list, 0, true);
      vi[1] = images[frame & 1] + 0x280;
      SDL_PumpEvents();
      app.updateScreen();
      EXPECT_GT(app.emulatorState->presentCounter, requested) << "frame " << frame << " asked for a present";
      app.presentStage->blockUntilPresented(app.emulatorState->presentCounter);
    }
    app.workloadStage->blockUntilProcessed(app.emulatorState->workloadCounter);
    app.end();
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, nullptr, SDL_HINT_OVERRIDE);
  std::printf("validation: %u errors, %u warnings (each printed above as an [RHI] line)\n",
              rhi::vulkanValidationErrorCount(), rhi::vulkanValidationWarningCount());
  EXPECT_EQ(rhi::vulkanValidationErrorCount(), 0u) << "see the [RHI] validation error lines above";
}

}  // namespace
