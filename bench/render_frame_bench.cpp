// One frame of the synthetic game, three ways:
// - the screen update of a VI whose registers and displayed image did not
//   change: one copy and one XXH3 of the 320x240 16-bit image (153,600
//   bytes), with no request committed; runs without a device;
// - the whole frame on the Vulkan device (lavapipe under Xvfb) in a 640x480
//   SDL window at twice the original resolution: the game's list walked,
//   its full sync, the workload thread's drawing and the present thread's
//   present, one frame after the other; mean and 99th percentile of 300;
// - the spacing of the present thread's presents at a target rate of 144
//   over a game rate of 30, on a device and a swap chain that do nothing
//   (no present wait, no display timing): the pacing alone sets it.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "frame_samples.h"
#include "fake_passes.h"
#include "game/synthetic_game.h"
#include "game/synthetic_microcode.h"
#include "present_fakes.h"
#include "render/application.h"
#include "synthetic_core.h"
#include "render/emulator_state.h"
#include "render/present_ring.h"
#include "render/present_stage.h"
#include "render/raster_shader_compiler.h"
#include "render/rsp.h"
#include "render/timing.h"
#include "render/uber_shader_set.h"

namespace {

constexpr std::uint32_t kFramebuffer = 0x300000;
constexpr std::uint64_t kRAM = 8u << 20;
using present_fakes::imageVI;


void BM_ScreenUpdateWithoutChanges(benchmark::State& state) {
  std::vector<std::uint8_t> rdram(kRAM);
  for (std::size_t i = 0; i < rdram.size(); ++i) rdram[i] = std::uint8_t(i * 7);
  std::uint32_t mi = 0;
  render::EmulatorState emulator(rdram.data(), &mi, nullptr, kRAM);
  render::PresentRing ring;
  render::EmulatorContext context;
  context.presentStage = &ring;
  emulator.setup(context);
  const render::VIRegisters vi = imageVI(kFramebuffer);
  emulator.updateScreen(vi, false);  // the first image is a change
  ring.readCursor = ring.writeCursor.load();
  ring.advanceReleasedCursor();
  for (auto _ : state) emulator.updateScreen(vi, false);
  if (emulator.presentCounter != 1) state.SkipWithError("an unchanged VI committed a request");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * 320 * 240 * 2);
}
BENCHMARK(BM_ScreenUpdateWithoutChanges)->Unit(benchmark::kMicrosecond);

using bench::reportMilliseconds;

// --- The whole frame ---------------------------------------------------------

// The synthetic game's own scene and lists, in RDRAM as the game leaves
// them. The game draws every frame into one framebuffer; here the lists'
// colour image alternates between two and the VI shows the one just drawn,
// since the screen update commits no request for an unchanged VI.
constexpr std::uint32_t kImages[2] = {0x300000, 0x380000};  // clear of the depth image at 0x325800

constexpr std::uint32_t physical(std::uint32_t address) { return address & 0x1FFFFFFFu; }

struct Ram {
  std::uint8_t* base = nullptr;
  // Lazily zeroed pages: only what the frame touches is ever mapped.
  Ram() : base(static_cast<std::uint8_t*>(std::calloc(render::EmulatorState::kDefaultRDRAMSize, 1))) {}
  ~Ram() { std::free(base); }
  Ram(const Ram&) = delete;
  Ram& operator=(const Ram&) = delete;
};

// Frame `frame`'s list drawn into kImages[frame & 1]; gives its physical
// address. The list's first command names the colour image.
std::uint32_t putList(Ram& ram, std::uint32_t frame) {
  synthetic::build_frame_list(ram.base, frame);
  const std::uint32_t list = physical(synthetic::kListBuffers[frame & 1]);
  const std::uint32_t image = kImages[frame & 1];
  std::memcpy(ram.base + list + 4, &image, 4);
  return list;
}

void BM_WholeFrame640x480(benchmark::State& state) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no video (run under Xvfb)");
    return;
  }
  SDL_Window* window = SDL_CreateWindow("render_frame_bench", 0, 0, 640, 480, SDL_WINDOW_VULKAN);
  if (window == nullptr) {
    SDL_Quit();
    state.SkipWithError("no Vulkan window");
    return;
  }
  Ram ram;
  synthetic::load_scene(ram.base);
  const bool sceneReady = synthetic::register_microcode();
  SyntheticCore wiring(window, ram.base, kImages[0]);
  std::uint32_t* vi = wiring.vi;
  render::ApplicationConfiguration configuration;
  configuration.detectDataPath = false;
  configuration.useConfigurationFile = false;
  {
    render::Application app(wiring.core, configuration);
    // Twice the original resolution, one present per game frame, and no
    // idle work competing for the device's CPU threads.
    app.userConfig.resolution = render::UserConfiguration::Resolution::Manual;
    app.userConfig.resolutionMultiplier = 2.0;
    app.userConfig.refreshRate = render::UserConfiguration::RefreshRate::Original;
    app.userConfig.idleWorkActive = false;
    if (!sceneReady) {
      state.SkipWithError("the stand-in microcode was refused");
    } else if (app.setup(0) != render::SetupResult::Success) {
      state.SkipWithError("the renderer could not start");
    } else {
      if (app.rasterShaderCompiler && app.rasterShaderCompiler->ubershaders() != nullptr)
        app.rasterShaderCompiler->ubershaders()->waitForPipelines();
      std::uint32_t frame = 0;
      // One frame: walk and full sync on this thread, the screen update of
      // the VI now showing the new image, then until the present thread has
      // presented it.
      auto runFrame = [&] {
        const std::uint32_t k = frame & 1;
        const std::uint32_t list = putList(ram, frame++);
        const std::uint32_t presents = app.presentStage->presentLog.historyIndex();
        app.emulatorState->rsp->resetForTask();
        app.interpreter->setupMicrocode(physical(synthetic::kMicrocodeText), physical(synthetic::kMicrocodeData), true);
        app.processDisplayLists(ram.base, list, 0, true);
        vi[1] = kImages[k] + 0x280;
        SDL_PumpEvents();
        app.updateScreen();
        app.presentStage->blockUntilPresented(app.emulatorState->presentCounter);
        const std::uint64_t giveUp = render::MonotonicTime::now().ns + 1000000000ull;
        while (app.presentStage->presentLog.historyIndex() == presents && render::MonotonicTime::now().ns < giveUp)
          std::this_thread::sleep_for(std::chrono::microseconds(20));
      };
      for (int i = 0; i < 30; ++i) runFrame();  // shaders, targets and caches settle
      std::vector<double> samples;
      samples.reserve(300);
      for (auto _ : state) {
        for (int i = 0; i < 300; ++i) {
          const render::MonotonicTime start = render::MonotonicTime::now();
          runFrame();
          samples.push_back(double(render::MonotonicTime::now().ns - start.ns) / 1e6);
        }
      }
      reportMilliseconds(state, std::move(samples));
    }
    app.end();
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
}

BENCHMARK(BM_WholeFrame640x480)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Present spacing ---------------------------------------------------------

// Five frames per game frame (144 / 30 rounded up): the game's own target,
// then four generated ones, all produced at once, so that only the pacing
// spaces the presents. The next request comes once the set is consumed:
// when its generated frames count as presented, as the workload thread
// waits for them.
void BM_PresentSpacing144Over30(benchmark::State& state) {
  constexpr std::uint32_t kFrames = 5, kRequests = 24;
  present_fakes::PresentDevice device;
  render::CommandWorker worker(&device, "bench", rhi::RenderCommandListType::DIRECT);
  fake_passes::Passes passes;
  render::SharedRenderState shared;
  {
    std::lock_guard lock(shared.mutex);
    shared.targetRate = 144;
    shared.lastWorkloadRate = 30;
  }
  shared.framebufferTracker.getOrCreateFramebuffer(kFramebuffer, 2, 320, 240);
  shared.renderTargetTable.getOrCreate({kFramebuffer, 320, 2, render::RenderTarget::kColorUsage}, true)
      .resize(&worker, 320, 240);
  shared.candidateColorAddresses = {kFramebuffer};
  for (std::uint32_t g = 0; g + 1 < kFrames; ++g) {
    shared.generatedFrameTargets.push_back(std::make_unique<render::RenderTarget>(
        kFramebuffer, render::RenderTarget::kColorUsage, rhi::RenderMultisampling{}, false));
    shared.generatedFrameTargets.back()->resize(&worker, 320, 240);
  }
  present_fakes::LoggingSwapChain swapChain;
  std::vector<double> spacing;
  for (auto _ : state) {
    render::PresentStage stage;
    swapChain.stage = &stage;
    stage.start({nullptr, &device, &swapChain, &worker, nullptr, &shared, &passes.set, 0});
    std::uint64_t presentId = 0;
    for (std::uint32_t r = 0; r < kRequests; ++r) {
      {
        std::lock_guard lock(shared.framesMutex);
        shared.frameSets[0] = {0, kFrames - 1, kFrames, true};
      }
      render::PresentRequest& request = stage.writeSlot();
      request.vi = imageVI(kFramebuffer);
      request.presentId = ++presentId;
      stage.commitSlot();
      std::unique_lock lock(shared.framesMutex);
      shared.framesChanged.wait_for(lock, std::chrono::seconds(5),
                                    [&] { return shared.frameSets[0].presentedCount >= kFrames - 1; });
    }
    stage.stopThread();
    std::lock_guard lock(swapChain.mutex);
    for (std::size_t i = 1; i < swapChain.times.size(); ++i)
      spacing.push_back(double(swapChain.times[i] - swapChain.times[i - 1]) / 1e6);
    swapChain.times.clear();
    swapChain.shown.clear();
  }
  if (spacing.size() + 1 < kFrames * kRequests) state.SkipWithError("presents were lost");
  state.counters["goal_ms"] = 1000.0 / 144.0;
  reportMilliseconds(state, std::move(spacing));
}
BENCHMARK(BM_PresentSpacing144Over30)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
