#include "render/application.h"

namespace render {

namespace {

// The application's side of the full sync. Render targets stay out until
// the framebuffer renderer draws the pairs: without them no pair is read
// back, so RDRAM never receives an image that was not drawn.
class ApplicationFullSync final : public FullSyncServices {
 public:
  explicit ApplicationFullSync(Application& app) : app(app) {}

  void waitForPipelines() override {
    if (app.rasterShaderCompiler && app.rasterShaderCompiler->ubershaders())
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
  bool ignoreTrackedFramebuffers() override {
    return app.presentStage && app.presentStage->ignoreTrackedFramebuffers.load() != 0;
  }

 private:
  Application& app;
};

}  // namespace

std::unique_ptr<FullSyncServices> makeApplicationFullSync(Application& app) {
  return std::make_unique<ApplicationFullSync>(app);
}

}  // namespace render
