#pragma once
// What the full sync reaches outside the emulator state: the shader
// compiler, the texture cache, the draw-data descriptor sets, the
// framebuffer renderer and the framebuffer command worker, the workload
// stage's ring and the screen update. The application lends one record;
// each call does nothing by default, so a state without one still closes
// its workloads on the CPU. Called on the display-list thread only.
#include <cstdint>
#include <vector>

#include "render/buffer_upload.h"
#include "render/command_worker.h"
#include "render/vi_registers.h"
#include "render/workload.h"
#include "render/workload_records.h"

namespace render {

class RenderTarget;
class RenderTargetTable;
class RenderFramebufferCache;

// One pair handed to the framebuffer renderer to draw, with its targets
// and the framebuffers of the framebuffer cache that bind them.
struct FramebufferPairDraw {
  RenderTarget* colorTarget = nullptr;
  RenderTarget* depthTarget = nullptr;  // the dummy depth target when the pair has none
  rhi::RenderFramebuffer* framebuffer = nullptr;
  rhi::RenderFramebuffer* readOnlyDepthFramebuffer = nullptr;
  Workload* workload = nullptr;
  std::uint32_t pairIndex = 0;
  std::uint32_t width = 0;   // the pair's colour width
  std::uint32_t height = 0;  // and the rows it draws
  std::uint32_t targetWidth = 0, targetHeight = 0;
  float resolutionScale[2] = {1.0f, 1.0f};
  std::uint32_t colorAddress = 0;
  bool postBlendNoise = false;
  bool postBlendNoiseNegative = false;
};

class FullSyncServices {
 public:
  virtual ~FullSyncServices() = default;

  // Shader compiler.
  virtual void requestSpecializedShader(const RenderParams&) {}
  virtual void waitForPipelines() {}

  // Texture cache.
  virtual void holdTextureDeletion() {}
  virtual void releaseTextureDeletion() {}
  virtual bool evictUnusedTextures(std::uint64_t /*frame*/, std::vector<std::uint64_t>& /*hashes*/) { return false; }
  virtual void waitForUploadQueue() {}

  // The framebuffer command worker and the state's three upload workers;
  // without a worker nothing reaches the GPU.
  virtual CommandWorker* framebufferWorker() { return nullptr; }
  virtual BufferUploadWorker* uploadWorker(std::uint32_t /*index*/) { return nullptr; }
  virtual RenderTargetTable* renderTargets() { return nullptr; }
  virtual RenderFramebufferCache* framebufferCache() { return nullptr; }

  // Draw-data descriptor sets.
  virtual void bindWorkloadBuffers(CommandWorker*, Workload&, float /*previousWeight*/, float /*currentWeight*/) {}

  // Framebuffer renderer.
  virtual void beginWorkload(CommandWorker*, float /*ditherNoiseStrength*/) {}
  virtual void addFramebufferPair(CommandWorker*, const FramebufferPairDraw&) {}
  virtual void copyTextureCacheState() {}
  virtual void assignTileTextures(Workload&, std::uint32_t /*firstTile*/, std::uint32_t /*count*/) {}
  virtual void updateParameterBuffers(CommandWorker*, Workload&) {}
  // Records the listed workers' copies; the renderer adds its own records
  // and the draw-data bindings.
  virtual void uploadBuffers(CommandWorker* worker, const std::vector<BufferUploadWorker*>& uploadWorkers,
                             bool /*withDescriptorSets*/, Workload&) {
    for (BufferUploadWorker* u : uploadWorkers) u->barriersBeforeCopy(worker);
    for (BufferUploadWorker* u : uploadWorkers) u->recordCopies(worker);
    for (BufferUploadWorker* u : uploadWorkers) u->barriersAfterCopy(worker);
  }
  virtual void drawFramebufferPair(CommandWorker*, std::uint32_t /*drawIndex*/) {}
  virtual void waitForUploads() {}
  virtual void advanceFrameCounter() {}

  // Workload stage: the cursor of the slot being filled, the hand-over, and
  // the slot at the cursor afterwards (none keeps the state's own).
  virtual std::uint32_t writeCursor() { return 0; }
  virtual void commitSlot() {}
  virtual Workload* writeSlot() { return nullptr; }

  // Present stage and screen update; the present ring's switch, when the
  // state has the ring, stands in for ignoreTrackedFramebuffers.
  virtual bool ignoreTrackedFramebuffers() { return false; }
  virtual void updateScreen(const VIRegisters&, bool /*early*/) {}
  virtual void drawGameEditor() {}
};

}  // namespace render
