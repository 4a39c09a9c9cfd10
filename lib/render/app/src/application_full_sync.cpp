/*
 * Connects the emulator state's full sync, and the debugger's paused replay, to the application's
 * renderer, texture cache and workload stage. The full sync side looks up the application's
 * objects at each call and forwards to those that exist; where one is absent the call mostly does
 * nothing or returns null, zero or false. The replay side wraps the workload stage directly. Both
 * adapters keep references and own neither the application nor the stage, so stopStages() drops
 * them before the stage is destroyed.
 */
#include <algorithm>

#include "render/application.h"
#include "render/application_game_editor.h"
#include "render/game_editor.h"
#include "render/inspected_texture_cache.h"
#include "render/post_effects.h"
#include "render/raster_shader_compiler.h"
#include "render/texture_cache.h"

namespace render {

namespace {

// The application's side of the full sync. Direct drawing (render to RAM)
// goes to the emulator state's own framebuffer renderer, render targets,
// framebuffer cache and RSP passes; the workload stage draws the committed
// workload again with its own.
class ApplicationFullSync final : public FullSyncServices {
 public:
  explicit ApplicationFullSync(Application& app) : app(app) {}

  // On the display-list thread, at each full sync and at each screen update
  // while the debugger pauses.
  void drawGameEditor() override {
    if (!app.presentStage || !app.emulatorState) return;
    EmulatorState& e = *app.emulatorState;
    // Built on the first call that finds a texture cache and then reused; until then the context
    // carries a null pointer.
    if (!editorTextures && app.textureCache) editorTextures = std::make_unique<TextureCacheInspection>(*app.textureCache);
    GameEditorContext c;
    // toggleDebugFeature() opens and closes the inspector from the event side, so the context
    // carries the mutex and the address of the owning pointer instead of the inspector itself. No
    // lock is taken here.
    c.presentMutex = &app.presentStage->inspectorMutex;
    c.inspector = &app.presentStage->inspector;
    // toggleDebugFeature() sets this flag when it has opened a new inspector.
    c.inspectorOpened = &app.freshInspector;
    c.debugger = &e.debugger();
    // The cursor position lives in this object, so it carries over from one call to the next.
    c.previousCursor = &previousCursor;
    c.presetEditor = &e.drawCallPresetEditor;
    c.tracker = &e.framebufferTracker;
    c.textureCache = editorTextures.get();
    if (!editorRenderer) editorRenderer = makeApplicationGameEditor(app);
    c.renderer = editorRenderer.get();
    c.textureDumpFolder = &e.textureDumpFolder;
    c.dumpedTextureHashes = &e.tmemHashSet.dumpedHashes;
    const VIRegisters& vi = e.recentVIs.latest().registers;
    // The qualifier is needed: inside this method the plain name finds the method itself, which
    // takes no arguments.
    render::drawGameEditor(c, vi, e.workload(), editorViewportOf(app, vi));
  }

  RenderTargetTable* renderTargets() override {
    // The table is a member of the emulator state and exists without a renderer, so it is withheld
    // until there is a framebuffer renderer to draw into it.
    return app.emulatorState && app.emulatorState->framebufferRenderer ? &app.emulatorState->renderTargetTable
                                                                       : nullptr;
  }
  RenderFramebufferCache* framebufferCache() override {
    return app.emulatorState ? app.emulatorState->framebufferCache.get() : nullptr;
  }
  // Binds into the emulator state's own descriptor sets, the same ones uploadBuffers() passes on;
  // the worker is not used.
  void bindWorkloadBuffers(CommandWorker*, Workload& w, float previousWeight, float currentWeight) override {
    if (app.emulatorState && app.emulatorState->drawDataSets)
      app.emulatorState->drawDataSets->bindWorkloadBuffers(workloadDrawDataBindings(w, previousWeight, currentWeight));
  }
  void beginWorkload(CommandWorker* worker, float ditherNoiseStrength) override {
    // The multisampling is read from the render target table at each call, so a change made there
    // applies from the next workload begun.
    if (FramebufferRenderer* r = renderer())
      r->beginWorkload(worker, false, ditherNoiseStrength, app.emulatorState->renderTargetTable.currentMultisampling());
  }
  // Repacks the pair into the renderer's own description. Without a renderer or a workload the
  // pair is dropped.
  void addFramebufferPair(CommandWorker* worker, const FramebufferPairDraw& draw) override {
    FramebufferRenderer* r = renderer();
    if (r == nullptr || draw.workload == nullptr) return;
    // Views of the uploads; the renderer copies what it keeps.
    const FramebufferRenderer::DrawBuffers buffers = drawBuffersOf(*draw.workload);
    FramebufferRenderer::PairDescription d;
    d.worker = worker;
    d.targets = {draw.colorTarget, draw.depthTarget, draw.framebuffer, draw.readOnlyDepthFramebuffer};
    d.workload = draw.workload;
    d.buffers = &buffers;
    d.pairIndex = draw.pairIndex;
    d.nativeWidth = draw.width;
    d.nativeHeight = draw.height;
    d.targetWidth = draw.targetWidth;
    d.targetHeight = draw.targetHeight;
    d.resolutionScale[0] = draw.resolutionScale[0];
    d.resolutionScale[1] = draw.resolutionScale[1];
    // The second flag is inverted. Plain post-blend noise gives 1 and 1, adding the negative flag
    // gives 1 and 0, and no noise at all gives 0 and 1.
    d.noisePasses = draw.postBlendNoise ? 1 : 0;
    d.singleNoisePass = draw.postBlendNoiseNegative ? 0 : 1;
    // Without a compiler both shader fields keep their defaults.
    if (app.rasterShaderCompiler) {
      d.findSpecializedShader = specializedShadersOf(*app.rasterShaderCompiler);
      d.uberShaders = app.rasterShaderCompiler->ubershaders();
    }
    r->addFramebufferPair(d);
  }
  void copyTextureCacheState() override {
    if (FramebufferRenderer* r = renderer(); r != nullptr && app.textureCache) r->copyTextureCacheState(*app.textureCache);
  }
  void assignTileTextures(Workload& w, std::uint32_t firstTile, std::uint32_t count) override {
    FramebufferRenderer* r = renderer();
    if (r == nullptr || !app.textureCache) return;
    // Tiles are handled in pairs from two arrays, so the shorter one sets the limit. With 100 draw
    // tiles, 96 GPU tiles, firstTile 90 and count 10, available is 96 and count drops to 6.
    const std::size_t available = std::min(w.drawTiles.size(), w.gpuTiles.size());
    // Must come before the subtraction below, which is unsigned and would wrap to a huge number if
    // firstTile were past the end.
    if (firstTile >= available) return;
    count = static_cast<std::uint32_t>(std::min<std::size_t>(count, available - firstTile));
    TrackerTileCopies copies(app.emulatorState->framebufferTracker);
    r->assignTileTextures(w.drawTiles.data() + firstTile, count, w.gpuTiles.data() + firstTile, copies.lookup(),
                          *app.textureCache, app.emulatorState->frameCounter);
  }
  void updateParameterBuffers(CommandWorker* worker, Workload& w) override {
    if (FramebufferRenderer* r = renderer()) r->updateParameterBuffers(worker, drawBuffersOf(w));
  }
  void uploadBuffers(CommandWorker* worker, const std::vector<BufferUploadWorker*>& uploadWorkers,
                     bool withDescriptorSets, Workload& w) override {
    FramebufferRenderer* r = renderer();
    if (r == nullptr) {
      // Unlike the neighbouring methods, this one does not drop the call when there is no renderer
      // but leaves it to the base class.
      FullSyncServices::uploadBuffers(worker, uploadWorkers, withDescriptorSets, w);
      return;
    }
    // A null set pointer tells the renderer to go without descriptor sets; it is also what results
    // when the emulator state has none.
    r->uploadBuffers(worker, uploadWorkers, withDescriptorSets ? app.emulatorState->drawDataSets.get() : nullptr,
                     rspOutputBuffersOf(w));
  }
  void drawFramebufferPair(CommandWorker* worker, std::uint32_t drawIndex) override {
    if (FramebufferRenderer* r = renderer()) r->drawFramebufferPair(worker, drawIndex);
  }
  void waitForUploads() override {
    if (FramebufferRenderer* r = renderer()) r->waitForUploads();
  }
  void advanceFrameCounter() override {
    if (FramebufferRenderer* r = renderer()) r->advanceFrameCounter();
  }

  void requestSpecializedShader(const RenderParams& key) override {
    if (app.rasterShaderCompiler) app.rasterShaderCompiler->requestSpecializedShader(key);
  }
  void waitForPipelines() override {
    if (app.rasterShaderCompiler && app.rasterShaderCompiler->ubershaders() != nullptr)
      app.rasterShaderCompiler->ubershaders()->waitForPipelines();
    // Follows the wait, so the present stage gets its permission once the ubershader pipelines are
    // ready. It is given even when there is no compiler to wait for.
    if (app.presentStage) app.presentStage->allowFirstFramePasses();
  }
  void holdTextureDeletion() override {
    if (app.textureCache) app.textureCache->holdTextureDeletion();
  }
  void releaseTextureDeletion() override {
    if (app.textureCache) app.textureCache->releaseTextureDeletion();
  }
  // Without a texture cache this returns false and leaves hashes untouched.
  bool evictUnusedTextures(std::uint64_t frame, std::vector<std::uint64_t>& hashes) override {
    return app.textureCache && app.textureCache->evictUnusedTextures(frame, hashes);
  }
  void waitForUploadQueue() override {
    if (app.textureCache) app.textureCache->waitForUploadQueue();
  }
  CommandWorker* framebufferWorker() override { return app.framebufferGraphicsWorker.get(); }
  // The first three workers belong to the emulator state.
  BufferUploadWorker* uploadWorker(std::uint32_t index) override {
    // An index of 3 or more gives null, although the application has further workers: setup()
    // handed those to the workload stage.
    return index < 3 ? app.bufferUploadWorkers[index].get() : nullptr;
  }
  // The 0 returned without a stage is also a valid slot index; the null from writeSlot() is what
  // tells the two cases apart.
  std::uint32_t writeCursor() override { return app.workloadStage ? app.workloadStage->writeSlotIndex() : 0; }
  void commitSlot() override {
    if (app.workloadStage) app.workloadStage->commitSlot();
  }
  Workload* writeSlot() override { return app.workloadStage ? &app.workloadStage->writeSlot() : nullptr; }
  // Leads back into the emulator state that was given this object, so it can be entered from
  // within that state's own full sync.
  void updateScreen(const VIRegisters& registers, bool early) override {
    if (app.emulatorState) app.emulatorState->updateScreen(registers, early);
  }

 private:
  // A non-null result implies that app.emulatorState is set, which is why callers dereference it
  // after testing only the renderer. It is looked up afresh each time and not kept.
  FramebufferRenderer* renderer() { return app.emulatorState ? app.emulatorState->framebufferRenderer.get() : nullptr; }

  Application& app;
  CursorPosition previousCursor{};
  std::unique_ptr<TextureCacheInspection> editorTextures;
  std::unique_ptr<GameEditorRenderer> editorRenderer;
};

// The paused replay's view of the workload ring.
class WorkloadStageAdapter final : public WorkloadStageLink {
 public:
  explicit WorkloadStageAdapter(WorkloadStage& stage) : stage(stage) {}
  void blockUntilProcessed(std::uint64_t id) override { stage.blockUntilProcessed(id); }
  void syncWithThread() override { stage.syncWithThread(); }
  std::uint32_t lastCommittedSlot() override { return stage.lastCommittedSlot(); }
  void replayLastSlot() override { stage.replayLastSlot(); }
  // The index wraps round the ring, so a caller may count past the end: in a ring of 4 slots,
  // index 5 would give slot 1.
  Workload& slot(std::uint32_t index) override { return stage.workloads[index % WorkloadStage::kSlotCount]; }

 private:
  // Not owned; the stage has to outlive this adapter.
  WorkloadStage& stage;
};

}  // namespace

// The caller owns the link and must drop it before the stage, to which it keeps a reference.
std::unique_ptr<WorkloadStageLink> makeWorkloadStageLink(WorkloadStage& stage) {
  return std::make_unique<WorkloadStageAdapter>(stage);
}

// Only stores the reference, so it may be called while parts of the application are still missing;
// the editor's helpers are made on first use.
std::unique_ptr<FullSyncServices> makeApplicationFullSync(Application& app) {
  return std::make_unique<ApplicationFullSync>(app);
}

}  // namespace render
