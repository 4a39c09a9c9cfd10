// The synthetic game's frames through the whole path on lavapipe while the
// device refuses one creation of a kind: at the start, after the window is
// resized and after the resolution changes. The renderer must not crash, must
// say so in one line, and must show the game's picture again on the frame
// after the one that went without.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "game/synthetic_game.h"
#include "game/synthetic_microcode.h"
#include "render/application.h"
#include "render/emulator_state.h"
#include "render/present_stage.h"
#include "render/raster_shader_compiler.h"
#include "render/rsp.h"
#include "render/uber_shader_set.h"
#include "render/unmade_notice.h"
#include "render/workload_stage.h"
#include "rhi/creation_checks.h"
#include "synthetic_core.h"

namespace {

using rhi::CreationKind;

constexpr std::uint32_t physical(std::uint32_t address) { return address & 0x1FFFFFFFu; }

struct Ram {
  std::uint8_t* base = static_cast<std::uint8_t*>(std::calloc(render::EmulatorState::kDefaultRDRAMSize, 1));
  ~Ram() { std::free(base); }
};

struct Window {
  SDL_Window* window = nullptr;
  std::string why;
  Window() {
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      why = std::string("no X display: ") + SDL_GetError();
      return;
    }
    // Hidden, as the frame validation's: other tests read their windows back.
    window = SDL_CreateWindow("refused creation", 0, 0, 640, 480, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
    if (window == nullptr) why = std::string("no Vulkan window: ") + SDL_GetError();
  }
  ~Window() {
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_Quit();
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, nullptr, SDL_HINT_OVERRIDE);
  }
};

// Returns once no specialized pipeline is queued or being built.
void waitForCompiles(render::Application& app) {
  render::RasterShaderCompiler* compiler = app.rasterShaderCompiler.get();
  if (compiler == nullptr) return;
  for (;;) {
    {
      std::lock_guard lock(compiler->queueMutex);
      if (compiler->pendingKeys.empty() && compiler->activeThreads <= 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class RefusedCreation : public testing::TestWithParam<CreationKind> {
 protected:
  void TearDown() override {
    for (std::size_t k = 0; k < std::size_t(CreationKind::COUNT); ++k) rhi::failCreation(CreationKind(k), 0);
  }
};

TEST_P(RefusedCreation, TheFrameAfterARefusalIsShownAndTheRefusalSaidOnce) {
  const CreationKind kind = GetParam();
  Window w;
  if (w.window == nullptr) GTEST_SKIP() << w.why;
  ASSERT_TRUE(synthetic::register_microcode());
  Ram ram;
  synthetic::load_scene(ram.base);
  const std::uint32_t images[2] = {physical(synthetic::kFramebuffer), 0x380000};
  SyntheticCore wiring(w.window, ram.base, images[0]);
  render::ApplicationConfiguration configuration;
  configuration.detectDataPath = false;
  configuration.useConfigurationFile = false;
  render::Application app(wiring.core, configuration);
  app.userConfig.idleWorkActive = false;

  std::uint32_t frame = 0;
  // One frame of the game shown through the VI; true when the present drew
  // the game's picture rather than black.
  auto runFrame = [&]() {
    synthetic::build_frame_list(ram.base, frame);
    const std::uint32_t list = physical(synthetic::kListBuffers[frame & 1]);
    std::memcpy(ram.base + list + 4, &images[frame & 1], 4);
    app.emulatorState->rsp->resetForTask();
    app.interpreter->setupMicrocode(physical(synthetic::kMicrocodeText), physical(synthetic::kMicrocodeData), true);
    app.processDisplayLists(ram.base, list, 0, true);
    wiring.vi[1] = images[frame & 1] + 0x280;
    SDL_PumpEvents();
    const std::uint64_t requested = app.emulatorState->presentCounter;
    app.updateScreen();
    EXPECT_GT(app.emulatorState->presentCounter, requested) << "frame " << frame << " asks for a present";
    app.presentStage->blockUntilPresented(app.emulatorState->presentCounter);
    ++frame;
    return app.presentStage->shownTexture != nullptr;
  };

  struct Phase {
    const char* name;
    std::function<void()> change;
  };
  bool setUp = false;
  const Phase phases[] = {
      {"start",
       [&] {
         setUp = app.setup(0) == render::SetupResult::Success;
         if (setUp && app.rasterShaderCompiler && app.rasterShaderCompiler->ubershaders() != nullptr)
           app.rasterShaderCompiler->ubershaders()->waitForPipelines();
       }},
      {"resize", [&] { SDL_SetWindowSize(w.window, 1024, 768); }},
      {"resolution change",
       [&] {
         app.userConfig.resolution = render::UserConfiguration::Resolution::Manual;
         app.userConfig.resolutionMultiplier = 3.0;
         app.updateUserConfig(false);
       }},
  };
  std::uint32_t fired = 0;
  for (const Phase& phase : phases) {
    SCOPED_TRACE(phase.name);
    const std::uint64_t refusedBefore = rhi::failedCreations();
    const std::uint64_t saidBefore = render::unmadeNotices();
    testing::internal::CaptureStderr();
    rhi::failCreation(kind, 1);
    phase.change();
    if (!setUp) {
      testing::internal::GetCapturedStderr();
      FAIL() << "the set-up goes on without the " << rhi::creationKindName(kind);
    }
    // The frame that meets the refusal may go without. Whatever went
    // without is asked for again when its owner next draws: the game's two
    // images take turns, and each workload slot of the ring comes round
    // again after the others. From then on every frame shows the picture.
    const std::uint32_t settled = render::WorkloadStage::kSlotCount + 1;
    std::uint32_t after = 0, shown = 0;
    auto runFrames = [&] {
      for (std::uint32_t n = 0; n < 3 * settled && after < settled + 2; ++n) {
        const bool picture = runFrame();
        if (rhi::failedCreations() == refusedBefore) continue;
        if (++after > settled) shown += picture ? 1 : 0;
      }
    };
    runFrames();
    // The frames ask for specialized pipelines, which the compile threads
    // build while the frames go on: on a cold shader cache one may meet the
    // refusal, and say so, only after the last frame. Its line and its
    // frames are counted once every build asked for has ended.
    waitForCompiles(app);
    if (rhi::failedCreations() != refusedBefore) runFrames();
    rhi::failCreation(kind, 0);
    const std::string said = testing::internal::GetCapturedStderr();
    if (rhi::failedCreations() == refusedBefore) continue;
    ++fired;
    EXPECT_EQ(shown, 2u) << "the game's picture is shown after the refused " << rhi::creationKindName(kind);
    EXPECT_EQ(render::unmadeNotices() - saidBefore, 1u) << "one line for the refused " << rhi::creationKindName(kind)
                                                         << ":\n" << said;
    // Lines of the device's own, at the start, aside.
    std::size_t lines = 0;
    for (std::size_t at = 0; at < said.size();) {
      const std::size_t end = std::min(said.find('\n', at), said.size());
      if (said.compare(at, 6, "[ZVK] ") != 0) ++lines;
      at = end + 1;
    }
    EXPECT_EQ(lines, 1u) << said;
  }
  EXPECT_GT(fired, 0u) << "some phase makes a " << rhi::creationKindName(kind);
  app.workloadStage->blockUntilProcessed(app.emulatorState->workloadCounter);
  app.end();
}

INSTANTIATE_TEST_SUITE_P(EachKind, RefusedCreation,
                         testing::Values(CreationKind::TEXTURE, CreationKind::TEXTURE_VIEW, CreationKind::BUFFER,
                                         CreationKind::FORMATTED_VIEW, CreationKind::FRAMEBUFFER,
                                         CreationKind::DESCRIPTOR_SET, CreationKind::PIPELINE,
                                         CreationKind::PIPELINE_LAYOUT, CreationKind::SHADER, CreationKind::SAMPLER),
                         [](const testing::TestParamInfo<CreationKind>& info) {
                           std::string name = rhi::creationKindName(info.param);
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
