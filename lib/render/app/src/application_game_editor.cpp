/*
 * Gives the in-game editor its access to the application: direct references to the configurations,
 * figures about the device and caches, timing logs, and the calls that make edits take effect. The
 * editor changes the application's own configuration objects in place, and the publish methods
 * then copy them into the shared record under its mutex. Queries fall back to zero, empty or
 * default values while the object behind them is absent. A separate function works out where the
 * game's picture lies in the swap chain.
 */
#include "render/application_game_editor.h"

#include <algorithm>
#include <mutex>

#include "render/application.h"
#include "render/fixed_pipeline_set.h"
#include "render/post_effects.h"
#include "render/raster_shader_compiler.h"
#include "render/texture_cache.h"

namespace render {

namespace {

class ApplicationGameEditor final : public GameEditorRenderer {
 public:
  explicit ApplicationGameEditor(Application& app) : app(app) {}

  UserConfiguration& userConfig() override { return app.userConfig; }
  EmulatorConfiguration& emulatorConfig() override { return app.emulatorConfig; }
  EnhancementConfiguration& enhancementConfig() override { return app.enhancementConfig; }

  UserConfiguration::GraphicsAPI graphicsAPIInUse() override { return app.chosenGraphicsAPI; }
  const rhi::RenderDeviceCapabilities& deviceCapabilities() override {
    // The fallback is a member because the method returns a reference, and a temporary would be
    // gone before the caller could read it.
    return app.device ? app.device->deviceCapabilities() : noCapabilities;
  }
  rhi::RenderDeviceDescription deviceDescription() override {
    return app.device ? app.device->deviceDescription() : rhi::RenderDeviceDescription{};
  }
  rhi::RenderSampleCounts supportedSampleCounts(rhi::RenderFormat format) override {
    // Without a device only the single sample is known to work.
    return app.device ? app.device->supportedSampleCounts(format) : 1u;
  }
  bool highPrecisionColor() override { return app.shaderLibrary && app.shaderLibrary->usesHDR; }
  // The workload thread's resolves read the set's switch at once; the copy
  // the graphics and present threads share follows with the next rebuild of
  // the multisampled passes, which stops those threads first.
  void setHardwareResolve(bool enabled) override {
    if (app.shaderLibrary) app.shaderLibrary->hardwareResolve.store(enabled);
  }
  std::uint32_t displayRefreshRate() override { return app.appWindow ? app.appWindow->displayRefreshRate() : 0; }
  std::uint32_t swapChainRefreshRate() override {
    return app.presentStage ? app.presentStage->swapChainRefreshRate() : 0;
  }

  EditorTimingLogs timingLogs() override {
    // Entries start out null and stay so while their owner is absent, so a reader has to test each
    // one. Slots 5 and 7 are filled in every case, as those logs belong to the application itself.
    EditorTimingLogs logs{};
    if (app.presentStage) logs[0] = &app.presentStage->presentLog;
    if (WorkloadStage* w = app.workloadStage.get()) {
      logs[1] = &w->frameCpuLog;
      logs[2] = &w->gpuTimeLog;
      logs[3] = &w->interpolationLog;
      logs[4] = &w->workloadLog;
    }
    logs[5] = &app.displayListTimes;
    logs[7] = &app.screenUpdateTimes;
    if (EmulatorState* e = app.emulatorState.get()) {
      logs[6] = &e->displayListLog;
      logs[8] = &e->viChangeLog;
      logs[9] = &e->screenUpdateLog;
    }
    return logs;
  }
  TexturePoolFigures texturePool() override {
    TexturePoolFigures f;
    if (app.textureCache) {
      app.textureCache->getTexturePoolStats(f.usedBytes, f.cachedBytes, f.limitBytes);
      f.averageStreamMicroseconds = app.textureCache->averageStreamMicroseconds();
    }
    return f;
  }
  std::uint32_t specializedShaderCount() override {
    return app.rasterShaderCompiler ? app.rasterShaderCompiler->specializedShaderCount() : 0;
  }
  std::atomic<bool>& ubershadersOnly() override {
    // The caller needs a real atomic to refer to, so a private one stands in without a stage. What
    // is written there changes no rendering and is not carried over to a stage.
    return app.workloadStage ? app.workloadStage->ubershadersOnly : unusedOnly;
  }
  std::atomic<bool>& ubershadersVisible() override {
    return app.workloadStage ? app.workloadStage->ubershadersVisible : unusedVisible;
  }

  // Blocks until both stages have finished their work, and does nothing when the device lacks
  // sample locations.
  void rebuildMultisampling() override { app.applyAntialiasingChange(); }
  // Only raises a flag. processDisplayLists() writes the file later, once the published settings
  // are marked as applied.
  void requestConfigurationSave() override {
    if (app.emulatorState) app.emulatorState->saveConfigurationRequested = true;
  }
  // A changed resolution is passed on as the request to reset the render targets.
  void publishUserConfig(bool resolutionChanged) override { app.updateUserConfig(resolutionChanged); }
  void publishEnhancementConfig() override { app.updateEnhancementConfig(); }
  void publishEmulatorConfig() override {
    if (!app.sharedState) return;
    std::lock_guard lock(app.sharedState->mutex);
    app.sharedState->emulatorConfig = app.emulatorConfig;
  }

 private:
  Application& app;
  rhi::RenderDeviceCapabilities noCapabilities;
  std::atomic<bool> unusedOnly{false};
  std::atomic<bool> unusedVisible{false};
};

}  // namespace

// The result keeps a reference to app, which must outlive it.
std::unique_ptr<GameEditorRenderer> makeApplicationGameEditor(Application& app) {
  return std::make_unique<ApplicationGameEditor>(app);
}

EditorViewport editorViewportOf(Application& app, const VIRegisters& vi) {
  EditorViewport viewport;
  // Without a swap chain there is nothing to fit into, and the default viewport is returned.
  if (!app.swapChain) return viewport;
  Float2 scale{1.0f, 1.0f};
  bool useViSize = false;
  if (app.sharedState) {
    // The lock covers just the copying of these values and is released before the viewport is
    // worked out.
    std::lock_guard lock(app.sharedState->mutex);
    scale = {app.sharedState->resolutionScale[0], app.sharedState->resolutionScale[1]};
    useViSize = app.sharedState->enhancementConfig.removeBlackBorders;
  }
  // The clamp to 1 comes before the cast: a multiplier of -1 would otherwise turn into 4294967295.
  const auto downsample = static_cast<std::uint32_t>(std::max(app.userConfig.downsampleMultiplier, 1));
  const OutputViewport fit = fitOutputViewport(app.swapChain.get(), vi, scale, downsample, useViSize);
  // The last value is the ratio of horizontal to vertical scale: 4 by 2 gives 2.0. A vertical
  // scale of zero or less gives 1.0 instead of a division by zero.
  viewport = {fit.viewport.x, fit.viewport.y, fit.viewport.width, fit.viewport.height,
              scale.y > 0.0f ? scale.x / scale.y : 1.0f};
  return viewport;
}

}  // namespace render
