#pragma once
// The stage that turns committed workloads into GPU frames. The graphics
// thread fills the ring slot at the write cursor and commits it; the
// "Render Workload" thread decides how many output frames each workload
// yields, renders them and hands the generated ones to the present thread
// through the shared record's frame sets. "Render Idle" keeps the GPU busy
// with a minimal dispatch while idle work is on.
//
// Lock order on the workload thread: processingMutex, then presentMutex and
// gpuMutex (a frame), then one at a time ringMutex, the shared record's
// mutex, targetsMutex, framesMutex, processedMutex, idleMutex. The shared
// record's mutex is never held while waiting for the present thread: that
// thread takes it on every present.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "render/draw_data_descriptor_sets.h"
#include "render/frame_pacing.h"
#include "render/framebuffer_renderer.h"
#include "render/interpolation.h"
#include "render/interpolation_passes.h"
#include "render/render_target_table.h"
#include "render/timing.h"
#include "render/workload.h"
#include "rhi/render_interface.h"

namespace render {

class BufferUploadWorker;
class CommandWorker;
class FixedPipelineSet;
struct Framebuffer;
class PresentStage;
class RasterShaderCompiler;
class RenderTarget;
class SharedRenderState;
class TextureCache;

// One output frame's hand-over to the present thread; guarded by the shared
// record's framesMutex.
struct InterpolatedFrameSet {
  std::uint32_t presentedCount = 0;  // frames the present thread consumed
  std::uint32_t producedCount = 0;   // generated frames handed over
  std::uint32_t frameCount = 0;      // frames the workload yields
  bool complete = true;              // no further generated frame will come
};

// The render limit's pairs: those up to lastPair (negative: every pair).
std::uint32_t pairLimitOf(const Workload& workload, std::int32_t lastPair);
// The draw calls each of the first pairLimit pairs may draw under the limit
// lastDrawCall (negative: every call). Pairs that are not drawn still count
// their calls towards the limit.
void limitPairDrawCalls(const Workload& workload, std::uint32_t pairLimit, std::int32_t lastDrawCall,
                        std::vector<std::uint32_t>& out);

class WorkloadStage {
 public:
  static constexpr std::uint32_t kSlotCount = 4;

  struct Context {
    rhi::RenderDevice* device = nullptr;
    CommandWorker* worker = nullptr;
    // U1 is kept for the application; U2 carries the matching's uploads, U3
    // the upload of a workload's GPU tiles.
    BufferUploadWorker* uploadWorkers[3] = {};
    PresentStage* presentStage = nullptr;  // none: the stage never waits for presents
    SharedRenderState* sharedState = nullptr;
    RasterShaderCompiler* shaderCompiler = nullptr;
    TextureCache* textureCache = nullptr;
    FixedPipelineSet* shaderLibrary = nullptr;
    std::uint32_t graphicsAPI = 0;
  };

  // Everything one output frame is rendered from.
  struct FrameRequest {
    std::uint32_t slot = 0;  // the workload taken from the ring
    InterpolationRecord* currentRecord = nullptr;
    InterpolationRecord* previousRecord = nullptr;
    FrameParameters parameters;
    std::int32_t renderLimit[4] = {0, -1, 0, -1};  // view depth, last pair, address, last draw call
    float currentWeight = 1.0f;   // R
    float previousWeight = 0.0f;  // S
    float timeStep = 1.0f / 30.0f;
    RenderTargetKey targetKey;
    std::int32_t targetPairIndex = -1;
    RenderTarget* generatedTarget = nullptr;
    std::uint32_t generatedTargetIndex = 0;  // index + 1; 0 without a target
    MatchSwitches switches;
  };

  // Stand-ins for the GPU work, for tests of the ring and the threads. Set
  // before start; each runs on the thread that would do the work.
  struct Hooks {
    std::function<void(WorkloadStage&, const FrameRequest&)> renderFrame;
    std::function<void(WorkloadStage&)> idleDispatch;  // called with gpuMutex held
  };

  // What one framebuffer pair of a frame draws into, filled by
  // preparePairTargets.
  struct PairTargets {
    FramebufferCacheKey cacheKey;
    Framebuffer* colorFramebuffer = nullptr;
    Framebuffer* depthFramebuffer = nullptr;
    RenderTarget* colorTarget = nullptr;
    RenderTarget* depthTarget = nullptr;
    std::uint32_t nativeWidth = 0, nativeHeight = 0;
    std::uint32_t scaledWidth = 0, scaledHeight = 0;
    std::int32_t misalignment = 0;
    std::uint32_t requiredWidth = 0, requiredHeight = 0;
    Float2 resolutionScale{1.0f, 1.0f};
    std::uint32_t downsampleMultiplier = 1;
    bool accepted = false;
  };

  WorkloadStage();
  // Stops both threads, even with work queued, and joins them; returns
  // once every blockUntilProcessed caller has left.
  ~WorkloadStage();
  WorkloadStage(const WorkloadStage&) = delete;
  WorkloadStage& operator=(const WorkloadStage&) = delete;

  // Throws std::invalid_argument without a shared record, or without a
  // device and worker when no frame hook stands in; std::logic_error when
  // already started; std::system_error when a thread cannot be made.
  void start(const Context& context);
  void setHooks(Hooks hooks);

  // Producer side (graphics thread).
  Workload& writeSlot() { return workloads[writeCursor]; }
  std::uint32_t writeSlotIndex() const { return writeCursor; }
  // Publishes the slot at the write cursor; waits while the next slot is
  // the last released one, which must stay intact for a replay.
  void commitSlot();
  void replayLastSlot();
  std::uint32_t lastCommittedSlot() const { return writeCursor == 0 ? kSlotCount - 1 : writeCursor - 1; }
  // Returns once no workload is being processed.
  void syncWithThread();
  // Returns once the workload's first frame exists, or at shutdown.
  void blockUntilProcessed(std::uint64_t workloadId);
  // After a multisampling change, while both stages are drained.
  void resetRenderTargets();

  // Workload thread. Reads the shared record under its mutex and drops
  // every target when the window size or the configuration asks for it.
  FrameParameters updateFrameParameters(const Workload& workload);
  void renderFrame(const FrameRequest& request);
  // Finds or makes the pair's framebuffers and targets and sizes what it
  // needs; false for a pair without area. Targets are not resized here.
  // Holds no lock: the caller keeps the present thread out.
  bool preparePairTargets(const Workload& workload, std::uint32_t pairIndex, const FrameParameters& parameters,
                          RenderTarget* generatedTarget, std::uint32_t generatedTargetIndex, PairTargets& out);
  bool started() const { return workloadThread.joinable(); }
  // The frame's interpolation upload passes; renderFrame runs them first.
  // Without a workload worker they blend but upload nothing.
  void runInterpolationPasses(const FrameRequest& request);

  Context context;
  std::array<Workload, kSlotCount> workloads;
  std::uint32_t readCursor = 0;
  std::uint32_t writeCursor = 0;
  std::uint32_t releasedCursor = kSlotCount - 1;
  std::mutex ringMutex;
  std::condition_variable ringCondition;
  std::condition_variable releasedCondition;  // the producer's wait for a free slot
  std::uint64_t processedWorkloadId = 0;
  std::uint64_t lastPresentId = 0;
  std::uint32_t processedWaiters = 0;  // threads inside blockUntilProcessed
  std::mutex processedMutex;
  std::condition_variable processedCondition;
  std::thread workloadThread;
  std::thread idleThread;
  bool idleActive = false;
  std::mutex idleMutex;
  std::condition_variable idleCondition;
  std::mutex gpuMutex;
  std::mutex processingMutex;
  std::atomic<bool> running{false};
  std::atomic<bool> ubershadersOnly{false};
  std::atomic<bool> ubershadersVisible{false};
  std::unique_ptr<FramebufferRenderer> framebufferRenderer;
  std::unique_ptr<RenderFramebufferCache> framebufferCache;
  std::unique_ptr<DrawDataDescriptorSets> drawDataSets;
  std::unique_ptr<RenderTarget> dummyDepthTarget;
  std::unique_ptr<rhi::RenderQueryPool> timestampPool;
  RDRAMUploadPool rdramUploadPool;
  DurationLog frameCpuLog{120};
  DurationLog gpuTimeLog{120};
  DurationLog interpolationLog{120};
  DurationLog workloadLog{120};
  TileInterpolationPass tilePass;
  LookAtInterpolationPass lookAtPass;
  WorldTransformPass worldTransformPass;
  ViewProjectionPass viewProjectionPass;
  std::unique_ptr<RSPWorldPass> worldPass;
  std::array<InterpolationRecord, 2> interpolationRecords;
  std::uint64_t appliedConfigVersion = 0;  // the configuration push the current workload read
  std::uint32_t previousRecordIndex = 1;
  std::uint32_t currentRecordIndex = 0;

 private:
  void workloadThreadLoop();
  void idleThreadLoop();
  void processWorkload(std::uint32_t slot, FramePacer& pacer);
  void resetTargets();
  void drainFrameSet();
  // Which upload passes queued uploads for this frame; cleared after the
  // first workload of the frame so later ones do not wait for them again.
  struct PassesQueued {
    bool matching = false;
    bool viewProjection = false, worldTransforms = false, tiles = false, lookAts = false;
  };
  void processFrameWorkload(const FrameRequest& request, std::uint32_t slot, std::uint32_t sampleCount);
  PassesQueued passesQueued;

  // Scratch of the workload thread's frames; keeps its capacity.
  std::vector<PairTargets> pairTargets;
  std::set<RenderTarget*> resizedTargets;
  std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs;
  std::vector<BufferUploadWorker*> waitList;
  std::vector<BufferUpload> gpuTileUploads;
  std::vector<std::uint32_t> pairDrawCalls;

  Hooks hooks;
};

}  // namespace render
