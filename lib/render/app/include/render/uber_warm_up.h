#pragma once
// A software rasteriser compiles a pixel shader for the target formats and
// fixed-function state it meets at the first draw with a pipeline, not when
// the pipeline is made; for the uber shader that takes many seconds, and the
// game's first uber draw would pay them inside its first frame. While the
// launcher shows, a thread of its own makes the uber pipelines on a second
// device of the same GPU and draws each once off-screen in the game's formats,
// with bindings shaped like a game frame's, only so that the driver's disk
// cache holds those compiled shaders when the game's own device meets them.
// A second device has its own queue thread and lock, so neither the launcher
// nor the game's own uber build waits for it; the game never waits for it
// either. A marker file records a warm-up that completed, per driver and
// build, so that later starts skip it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "render/uber_shader_set.h"
#include "rhi/render_interface.h"

namespace render {

// The uber pipelines (UberShaderSet::pipelineIndex) in the order they are
// warmed: no depth at all (menus, the first frames), then depth-tested opaque
// and translucent surfaces, the translucent and flat ones with coverage
// accumulating (anti-aliased edges), and last depth written without a test.
inline constexpr std::uint32_t kUberWarmUpOrder[] = {0, 3, 1, 5, 4, 7, 2, 6};

// Whether the driver compiles its shaders at the first draw: true for a
// software rasteriser, whose pipelines are only intermediate code until then.
bool compilesShadersAtFirstDraw(const rhi::RenderDeviceDescription& device);

// The marker's one line: the driver (vendor, device, version, pipeline-cache
// identity), a hash of this build's uber code, and the target state the
// driver's compiled shaders are keyed by.
std::string uberWarmUpIdentity(const rhi::RenderDeviceDescription& device, rhi::RenderShaderFormat format,
                               const UberShaderCode& code, const rhi::RenderMultisampling& multisampling,
                               bool highPrecision);
// True when `marker` holds exactly `identity`; a missing or unreadable file
// is no record.
bool uberWarmUpRecorded(const std::filesystem::path& marker, std::string_view identity);

class UberWarmUp {
 public:
  struct Setup {
    rhi::RenderInterface* renderInterface = nullptr;  // outlives the warm-up
    std::string deviceName;  // the game's device, so that both are the same GPU
    rhi::RenderShaderFormat format = rhi::RenderShaderFormat::SPIRV;
    rhi::RenderMultisampling multisampling;
    bool highPrecision = false;
    std::vector<std::uint32_t> pipelines{std::begin(kUberWarmUpOrder), std::end(kUberWarmUpOrder)};
    // Written with `identity` once every draw is done; empty: nothing recorded.
    std::filesystem::path marker;
    std::string identity;
    // Tests: runs on the warm-up thread once a draw has finished on the GPU.
    std::function<void(std::uint32_t pipelineIndex)> afterDraw;
  };
  enum class Outcome : std::uint32_t { NotStarted, Running, Completed, Stopped, Failed };

  UberWarmUp() = default;
  ~UberWarmUp();  // stop()
  UberWarmUp(const UberWarmUp&) = delete;
  UberWarmUp& operator=(const UberWarmUp&) = delete;

  // Starts the thread and returns; once per object.
  void start(Setup setup);
  // The game's first frame is on its way: no further pipeline or draw starts.
  // Never waits; any thread.
  void gameStarted() { stopRequested.store(true); }
  // gameStarted(), then waits for the step under way (a draw the driver is
  // compiling for cannot be cut short) and joins the thread.
  void stop();
  // Waits for the thread to end by itself: every draw done, or a failure.
  void join();

  // Final once the thread has ended.
  Outcome outcome() const { return state.load(); }
  std::uint32_t drawsDone() const { return draws.load(); }

 private:
  void run(const Setup& setup);

  std::atomic<bool> stopRequested{false};
  std::atomic<Outcome> state{Outcome::NotStarted};
  std::atomic<std::uint32_t> draws{0};
  std::thread thread;
};

// Set-up's step: a running warm-up when the game's device compiles at first
// draw and `marker` does not yet record this driver, build and target state;
// null otherwise. `pipelines` are the uber pipelines to draw, in order.
std::unique_ptr<UberWarmUp> startUberWarmUp(rhi::RenderInterface* renderInterface, const rhi::RenderDevice& device,
                                            const rhi::RenderMultisampling& multisampling, bool highPrecision,
                                            const std::filesystem::path& marker,
                                            std::span<const std::uint32_t> pipelines = kUberWarmUpOrder);

}  // namespace render
