#include "render/application.h"

namespace render {

namespace {

// The application's side of the full sync. Render targets stay out until
// the framebuffer renderer draws the pairs: without them no pair is read
// back, so RDRAM never receives an image that was not drawn.
class ApplicationFullSync final : public FullSyncServices {
 public:
  explicit ApplicationFullSync(Application& app) : app(app) {}

  void requestSpecializedShader(const RenderParams& key) override {
    if (app.rasterShaderCompiler) app.rasterShaderCompiler->requestSpecializedShader(key);
  }
  void waitForPipelines() override {
    if (app.rasterShaderCompiler && app.rasterShaderCompiler->ubershaders() != nullptr)
      app.rasterShaderCompiler->ubershaders()->waitForPipelines();
  }
  void holdTextureDeletion() override {
    if (app.textureCache) app.textureCache->holdTextureDeletion();
  }
  void releaseTextureDeletion() override {
    if (app.textureCache) app.textureCache->releaseTextureDeletion();
  }
  bool evictUnusedTextures(std::uint64_t frame, std::vector<std::uint64_t>& hashes) override {
    return app.textureCache && app.textureCache->evictUnusedTextures(frame, hashes);
  }
  void waitForUploadQueue() override {
    if (app.textureCache) app.textureCache->waitForUploadQueue();
  }
  CommandWorker* framebufferWorker() override { return app.framebufferGraphicsWorker.get(); }
  // The first three workers belong to the emulator state.
  BufferUploadWorker* uploadWorker(std::uint32_t index) override {
    return index < 3 ? app.bufferUploadWorkers[index].get() : nullptr;
  }
  std::uint32_t writeCursor() override { return app.workloadStage ? app.workloadStage->writeSlotIndex() : 0; }
  void commitSlot() override {
    if (app.workloadStage) app.workloadStage->commitSlot();
  }
  Workload* writeSlot() override { return app.workloadStage ? &app.workloadStage->writeSlot() : nullptr; }
  void updateScreen(const VIRegisters& registers, bool early) override {
    if (app.emulatorState) app.emulatorState->updateScreen(registers, early);
  }

 private:
  Application& app;
};

// The paused replay's view of the workload ring.
class WorkloadStageAdapter final : public WorkloadStageLink {
 public:
  explicit WorkloadStageAdapter(WorkloadStage& stage) : stage(stage) {}
  void blockUntilProcessed(std::uint64_t id) override { stage.blockUntilProcessed(id); }
  void syncWithThread() override { stage.syncWithThread(); }
  std::uint32_t lastCommittedSlot() override { return stage.lastCommittedSlot(); }
  void replayLastSlot() override { stage.replayLastSlot(); }
  Workload& slot(std::uint32_t index) override { return stage.workloads[index % WorkloadStage::kSlotCount]; }

 private:
  WorkloadStage& stage;
};

}  // namespace

std::unique_ptr<WorkloadStageLink> makeWorkloadStageLink(WorkloadStage& stage) {
  return std::make_unique<WorkloadStageAdapter>(stage);
}

std::unique_ptr<FullSyncServices> makeApplicationFullSync(Application& app) {
  return std::make_unique<ApplicationFullSync>(app);
}

}  // namespace render
