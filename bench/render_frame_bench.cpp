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
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "fake_passes.h"
#include "present_fakes.h"
#include "render/application.h"
#include "render/emulator_state.h"
#include "render/gbi_database.h"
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

// Mean, 99th percentile and largest of a set of samples, into counters.
void reportMilliseconds(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / double(samples.size());
  const std::size_t p99 = std::min(samples.size() - 1, std::size_t(double(samples.size()) * 0.99));
  state.counters["mean_ms"] = mean;
  state.counters["p50_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[p99];
  state.counters["min_ms"] = samples.front();
  state.counters["max_ms"] = samples.back();
}

// --- The whole frame ---------------------------------------------------------

// Where the frame's pieces lie in RDRAM (physical addresses). The game draws
// into two framebuffers in turn and the VI shows the one just drawn, so that
// every frame is a new picture for the screen update.
constexpr std::uint32_t kImages[2] = {0x300000, 0x340000};
constexpr std::uint32_t kDepth = 0x380000;
constexpr std::uint32_t kLists[2] = {0x100000, 0x110000};
constexpr std::uint32_t kViewport = 0x260000, kProjection = 0x260040, kModel = 0x260080, kVertices = 0x260100;
constexpr std::uint32_t kMicrocodeText = 0x250000, kMicrocodeData = 0x251000;
constexpr std::uint16_t kClearColor = 0x2229, kRectColor = 0xFE05;

struct Ram {
  std::uint8_t* base = nullptr;
  // Lazily zeroed pages: only what the frame touches is ever mapped.
  Ram() : base(static_cast<std::uint8_t*>(std::calloc(render::EmulatorState::kDefaultRDRAMSize, 1))) {}
  ~Ram() { std::free(base); }
  Ram(const Ram&) = delete;
  Ram& operator=(const Ram&) = delete;
  // Words are kept in host order, as the game keeps them.
  void word(std::uint32_t physical, std::uint32_t value) { std::memcpy(base + physical, &value, 4); }
};

void putMatrix(Ram& ram, std::uint32_t physical, const double (&m)[16]) {
  for (int i = 0; i < 16; i += 2) {
    const auto a = static_cast<std::uint32_t>(static_cast<std::int32_t>(m[i] * 65536.0));
    const auto b = static_cast<std::uint32_t>(static_cast<std::int32_t>(m[i + 1] * 65536.0));
    ram.word(physical + 2 * i, (a & 0xFFFF0000u) | (b >> 16));
    ram.word(physical + 32 + 2 * i, (a << 16) | (b & 0xFFFFu));
  }
}

// The synthetic game's scene: a 320x240 viewport, its projection and model
// matrix, six shaded vertices; and stand-in microcode bytes catalogued
// under the family's name.
bool putScene(Ram& ram) {
  for (std::uint32_t half = 0; half < 16; half += 8) {
    ram.word(kViewport + half, 640u << 16 | 480u);
    ram.word(kViewport + half + 4, 511u << 16);
  }
  putMatrix(ram, kProjection, {1.0 / 160, 0, 0, 0, 0, 1.0 / 120, 0, 0, 0, 0, 1.0 / 1024, 0, 0, 0, 0, 1});
  putMatrix(ram, kModel, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 16, 8, 0, 1});
  struct Vertex {
    std::int16_t x, y;
    std::uint32_t rgba;
  };
  const Vertex vertices[6] = {{-136, -88, 0xFF0000FFu}, {-36, -88, 0x00FF00FFu}, {-86, 32, 0x0000FFFFu},
                              {4, -68, 0xFFFF00FFu},    {114, -68, 0x00FFFFFFu}, {59, 62, 0xFF00FFFFu}};
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint32_t v = kVertices + 16 * i;
    ram.word(v, std::uint32_t(std::uint16_t(vertices[i].x)) << 16 | std::uint16_t(vertices[i].y));
    ram.word(v + 4, 0);
    ram.word(v + 8, 0);
    ram.word(v + 12, vertices[i].rgba);
  }
  for (std::uint32_t i = 0; i < 64; i += 4) ram.word(kMicrocodeText + i, 0x5EED0000u ^ (i * 0x9E3779B9u));
  for (std::uint32_t i = 0; i < 32; i += 4) ram.word(kMicrocodeData + i, 0xA5A50000u ^ (i * 0x85EBCA6Bu));
  static const bool registered =
      render::GBIDatabase::registerEntry(render::GBISegment::Text, 64, XXH3_64bits(ram.base + kMicrocodeText, 64),
                                         {"F3DEX2.fifo 2.08"}) &&
      render::GBIDatabase::registerEntry(render::GBISegment::Data, 32, XXH3_64bits(ram.base + kMicrocodeData, 32),
                                         {"F3DEX2.fifo 2.08"});
  return registered;
}

constexpr std::uint32_t fillWord(std::uint16_t c) { return std::uint32_t(c) << 16 | c; }
constexpr std::uint32_t corner(std::uint32_t x, std::uint32_t y) { return (x * 4) << 12 | (y * 4); }

// The synthetic game's list: images, a fill clear and a fill rectangle, two
// shaded triangles through the matrices, the full sync, the end.
void putList(Ram& ram, std::uint32_t list, std::uint32_t image) {
  std::uint32_t at = list;
  auto cmd = [&](std::uint32_t w0, std::uint32_t w1) {
    ram.word(at, w0);
    ram.word(at + 4, w1);
    at += 8;
  };
  cmd(0xFF10013Fu, image);  // G_SETCIMG RGBA16, 320 wide
  cmd(0xFE000000u, kDepth);
  cmd(0xED000000u, corner(320, 240));
  cmd(0xEF300000u, 0);  // fill cycle
  cmd(0xF7000000u, fillWord(kClearColor));
  cmd(0xF6000000u | corner(319, 239), corner(0, 0));
  cmd(0xF7000000u, fillWord(kRectColor));
  cmd(0xF6000000u | corner(119, 99), corner(40, 40));
  cmd(0xE7000000u, 0);
  cmd(0xEF000000u, 0x0F0C4000u);  // one cycle, opaque surface
  cmd(0xFCFFFFFFu, 0xFFFE793Cu);  // shade colour in both cycles
  cmd(0xD9000000u, 0x00200004u);  // smooth shading, no culling
  cmd(0xDC080008u, kViewport);
  cmd(0xDA380007u, kProjection);
  cmd(0xDA380003u, kModel);
  cmd(0x01000000u | 6u << 12 | 6u << 1, kVertices);
  cmd(0x06000204u, 0x0006080Au);  // G_TRI2 (0, 1, 2), (3, 4, 5)
  cmd(0xE9000000u, 0);            // G_RDPFULLSYNC
  cmd(0xDF000000u, 0);            // G_ENDDL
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
  const bool sceneReady = putScene(ram);
  std::uint32_t mi = 0, cells[24] = {};
  std::uint8_t header[64] = {}, dmem[4096] = {}, imem[4096] = {};
  std::uint32_t vi[14] = {0x311E, kImages[0] + 0x280, 320, 2, 0, 0x03E52239, 0x20D, 0xC15, 0x0C150C15,
                          0x006C02EC, 0x002501FF, 0x000E0204, 0x200, 0x400};
  render::Application::Core core;
  core.window = window;
  core.header = header;
  core.rdram = ram.base;
  core.dmem = dmem;
  core.imem = imem;
  core.miInterruptRegister = &mi;
  for (std::size_t i = 0; i < core.dpCommandRegisters.size(); ++i) core.dpCommandRegisters[i] = &cells[i];
  for (std::size_t i = 0; i < core.viRegisters.size(); ++i) core.viRegisters[i] = &vi[i];
  core.checkInterrupts = [] {};
  render::ApplicationConfiguration configuration;
  configuration.detectDataPath = false;
  configuration.useConfigurationFile = false;
  {
    render::Application app(core, configuration);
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
        const std::uint32_t k = frame++ & 1;
        putList(ram, kLists[k], kImages[k]);
        const std::uint32_t presents = app.presentStage->presentLog.historyIndex();
        app.emulatorState->rsp->resetForTask();
        app.interpreter->setupMicrocode(kMicrocodeText, kMicrocodeData, true);
        app.processDisplayLists(ram.base, kLists[k], 0, true);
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
