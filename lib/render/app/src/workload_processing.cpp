// The GPU work of one output frame, on the workload thread while it holds
// processingMutex.
#include <mutex>

#include "render/application.h"
#include "render/render_target.h"
#include "render/workload_stage.h"

namespace render {

void WorkloadStage::renderFrame(const FrameRequest& request) {
  SharedRenderState& shared = *context.sharedState;
  // Keeps the present thread out of the tracker and the targets for the
  // whole frame.
  std::lock_guard present(shared.presentMutex);
  const std::uint32_t sampleCount = shared.renderTargetTable.currentMultisampling().sampleCount;
  frameCpuLog.beginInterval();
  shared.framebufferTracker.resetPerFrameState();

  // Without multisampling an interpolated frame is drawn straight into its
  // generated target: every lookup of the game's framebuffer finds it.
  const bool overridden = sampleCount < 2 && request.generatedTarget != nullptr && !request.targetKey.isEmpty();
  if (overridden) shared.renderTargetTable.storeTarget(request.targetKey, request.generatedTarget);

  if (overridden) shared.renderTargetTable.erase(request.targetKey);
  frameCpuLog.endInterval();
  frameCpuLog.commitToHistory();
  frameCpuLog.resetAccumulated();
}

}  // namespace render
