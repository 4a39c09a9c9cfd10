#include "render/workload_stage.h"

#include <algorithm>
#include <stdexcept>

#include "render/application.h"
#include "render/fixed_pipeline_set.h"
#include "render/render_target.h"
#include "render/thread_naming.h"

namespace render {

WorkloadStage::WorkloadStage() {
  for (Workload& slot : workloads) slot.reset();
}

WorkloadStage::~WorkloadStage() {
  if (!running.exchange(false)) {
    // Never started, or start failed part way: nothing is waiting.
    if (workloadThread.joinable()) workloadThread.join();
    if (idleThread.joinable()) idleThread.join();
    return;
  }
  // Each condition is broadcast under its mutex, so a thread between its
  // check of running and its wait cannot miss the wake-up.
  {
    std::lock_guard lock(ringMutex);
  }
  ringCondition.notify_all();
  {
    std::lock_guard lock(idleMutex);
  }
  idleCondition.notify_all();
  if (context.sharedState != nullptr) {
    {
      std::lock_guard lock(context.sharedState->framesMutex);
    }
    context.sharedState->framesChanged.notify_all();
  }
  if (workloadThread.joinable()) workloadThread.join();
  if (idleThread.joinable()) idleThread.join();
  // The present thread outlives this stage and may be waiting here: it must
  // have left the wait before the mutex and the condition go away.
  std::unique_lock lock(processedMutex);
  processedCondition.notify_all();
  processedCondition.wait(lock, [&] { return processedWaiters == 0; });
}

void WorkloadStage::setHooks(Hooks replacement) {
  if (started()) throw std::logic_error("The workload stage's hooks must be set before it starts.");
  hooks = std::move(replacement);
}

void WorkloadStage::start(const Context& startContext) {
  if (started()) throw std::logic_error("The workload stage has already been started.");
  if (startContext.sharedState == nullptr)
    throw std::invalid_argument("The workload stage needs the shared render state.");
  if (!hooks.renderFrame && (startContext.device == nullptr || startContext.worker == nullptr))
    throw std::invalid_argument("The workload stage needs a device and a workload worker.");
  context = startContext;
  if (context.device != nullptr) {
    drawDataSets = std::make_unique<DrawDataDescriptorSets>(context.device);
    framebufferRenderer = std::make_unique<FramebufferRenderer>(context.device, context.shaderLibrary);
    framebufferCache = std::make_unique<RenderFramebufferCache>(context.device);
    timestampPool = context.device->createQueryPool(2);
    worldPass = std::make_unique<RSPWorldPass>();
    worldPass->setup(context.device);
    tilePass.setup(context.device);
    lookAtPass.setup(context.device);
    worldTransformPass.setup(context.device);
    viewProjectionPass.setup(context.device);
  }
  running = true;
  try {
    workloadThread = std::thread([this] { workloadThreadLoop(); });
    idleThread = std::thread([this] { idleThreadLoop(); });
  } catch (...) {
    // The destructor joins what did start.
    running = false;
    {
      std::lock_guard lock(ringMutex);
    }
    ringCondition.notify_all();
    if (workloadThread.joinable()) workloadThread.join();
    throw;
  }
}

void WorkloadStage::commitSlot() {
  const std::uint32_t next = (writeCursor + 1) % kSlotCount;
  {
    // Sleep, not spin: a workload can hold its slot for seconds while a
    // software driver compiles a shader at its first draw, and a spinning
    // graphics thread takes a core from that very work.
    std::unique_lock lock(ringMutex);
    releasedCondition.wait(lock, [&] { return next != releasedCursor; });
    writeCursor = next;
  }
  ringCondition.notify_all();
}

void WorkloadStage::replayLastSlot() {
  {
    std::lock_guard lock(ringMutex);
    readCursor = lastCommittedSlot();
  }
  ringCondition.notify_all();
}

void WorkloadStage::syncWithThread() { std::lock_guard lock(processingMutex); }

void WorkloadStage::blockUntilProcessed(std::uint64_t workloadId) {
  std::unique_lock lock(processedMutex);
  processedWaiters += 1;
  processedCondition.wait(lock, [&] { return processedWorkloadId >= workloadId || !running.load(); });
  processedWaiters -= 1;
  // The destructor waits for the last waiter to leave.
  if (!running.load()) processedCondition.notify_all();
}

void WorkloadStage::resetRenderTargets() {
  if (framebufferCache) framebufferCache->clear();
  dummyDepthTarget.reset();
  if (framebufferRenderer) framebufferRenderer->releaseDummyTargets();
}

void WorkloadStage::resetTargets() {
  SharedRenderState& shared = *context.sharedState;
  // A present drawing the game's own target holds presentMutex while it
  // reads it; the frame-set drain covers only generated frames, and a
  // request of one frame counts nothing there.
  std::lock_guard present(shared.presentMutex);
  std::lock_guard lock(shared.targetsMutex);
  if (framebufferCache) framebufferCache->clear();
  shared.renderTargetTable.clear();
  shared.framebufferTracker.clearTileCopies();
  shared.generatedFrameTargets.clear();
}

// Waits until the present thread consumed every generated frame of the
// current set, so none of them is destroyed while it may be shown.
void WorkloadStage::drainFrameSet() {
  SharedRenderState& shared = *context.sharedState;
  std::unique_lock lock(shared.framesMutex);
  shared.framesChanged.wait(lock, [&] {
    const InterpolatedFrameSet& set = shared.frameSets[shared.currentFrameSet];
    return set.presentedCount >= set.producedCount || !running.load();
  });
}

FrameParameters WorkloadStage::updateFrameParameters(const Workload& workload) {
  SharedRenderState& shared = *context.sharedState;
  FrameParameters parameters;
  bool resetRequested = false;
  bool configChanged = false;
  bool idleWork = false;
  {
    std::lock_guard lock(shared.mutex);
    const bool sizeChanged = shared.swapChainSizeChanged;
    shared.swapChainSizeChanged = false;
    parameters = computeFrameParameters(shared.userConfig, shared.swapChainWidth, shared.swapChainHeight,
                                        shared.displayRefreshRate, shared.emulatorConfig, workload.viOutputWidth,
                                        workload.viOutputHeight);
    shared.resolutionScale[0] = parameters.resolutionScale[0];
    shared.resolutionScale[1] = parameters.resolutionScale[1];
    shared.targetRate = parameters.targetRate;
    resetRequested = shared.targetsResetRequested || sizeChanged;
    shared.targetsResetRequested = false;
    configChanged = shared.userConfigChanged;
    appliedConfigVersion = shared.userConfigVersion;
    idleWork = shared.userConfig.idleWorkActive;
  }
  // The wait for the present thread happens with the shared mutex released:
  // the present thread takes it at the start of every present and in its
  // resize step, and would otherwise never consume the frames waited for.
  if (resetRequested) {
    drainFrameSet();
    resetTargets();
  }
  if (configChanged) {
    {
      std::lock_guard lock(idleMutex);
      idleActive = idleWork;
    }
    idleCondition.notify_all();
  }
  return parameters;
}

void WorkloadStage::workloadThreadLoop() {
  nameCurrentThread(kWorkloadThreadName);
  FramePacer pacer;
  while (running.load()) {
    std::uint32_t slot = 0;
    bool taken = false;
    {
      std::unique_lock lock(ringMutex);
      ringCondition.wait(lock, [&] { return readCursor != writeCursor || !running.load(); });
      if (running.load()) {
        slot = readCursor;
        readCursor = (slot + 1) % kSlotCount;
        taken = true;
      }
    }
    if (!taken) continue;
    std::lock_guard processing(processingMutex);
    if (context.presentStage != nullptr) context.presentStage->blockUntilPresented(workloads[slot].presentId);
    if (!running.load()) continue;
    processWorkload(slot, pacer);
  }
}

void WorkloadStage::processWorkload(std::uint32_t slot, FramePacer& pacer) {
  SharedRenderState& shared = *context.sharedState;
  Workload& workload = workloads[slot];
  const MonotonicTime workloadStart = MonotonicTime::now();
  workloadLog.beginInterval();

  FrameRequest request;
  request.slot = slot;
  request.parameters = updateFrameParameters(workload);

  // A replay of the workload the current record already holds keeps both
  // records, so it is drawn exactly as before.
  InterpolationRecord& held = interpolationRecords[currentRecordIndex];
  if (!workload.replay || (!held.workloads.empty() && held.workloads.front() != slot)) {
    previousRecordIndex = currentRecordIndex;
    currentRecordIndex = 1 - currentRecordIndex;
  }
  InterpolationRecord& current = interpolationRecords[currentRecordIndex];
  InterpolationRecord& previous = interpolationRecords[previousRecordIndex];
  current.rebuild(workloads, slot);
  request.currentRecord = &current;
  request.previousRecord = &previous;

  FrameCandidates candidates;
  std::uint32_t sampleCount = 1;
  {
    std::lock_guard lock(shared.targetsMutex);
    candidates = findFrameCandidates(workload, shared.framebufferTracker, shared.candidateColorAddresses,
                                     shared.seenPairAddresses);
    sampleCount = shared.renderTargetTable.currentMultisampling().sampleCount;
  }
  request.targetKey = candidates.targetKey;
  request.targetPairIndex = candidates.targetPairIndex;
  for (int i = 0; i < 4; ++i) request.renderLimit[i] = workload.renderLimit[i];

  const FramePacer::Plan plan = pacer.plan(workload.gameRate, request.parameters.targetRate, workload.replay,
                                           workload.renderLimitWeight, !candidates.targetKey.isEmpty());
  request.timeStep = plan.timeStep;
  if (request.parameters.targetRate != 0) {
    interpolationLog.resetAccumulated();
    interpolationLog.beginInterval();
    request.switches = current.matchWithPrevious(context.worker, workloads, previous, context.uploadWorkers[1]);
    interpolationLog.endInterval();
    interpolationLog.commitToHistory();
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.lastWorkloadRate = workload.gameRate;
  }

  // Frame sets: a workload of a new present opens the other set; another
  // workload of the same present reuses the set once the present thread is
  // done with what it started showing of it.
  std::uint32_t oldSet = 0;
  std::uint32_t currentSet = 0;
  bool openedNewSet = false;
  {
    std::unique_lock lock(shared.framesMutex);
    oldSet = shared.currentFrameSet;
    if (lastPresentId != workload.presentId) {
      shared.currentFrameSet = 1 - shared.currentFrameSet;
      lastPresentId = workload.presentId;
      openedNewSet = true;
    } else if (plan.interpolate) {
      shared.framesChanged.wait(lock, [&] {
        const InterpolatedFrameSet& set = shared.frameSets[shared.currentFrameSet];
        return set.presentedCount == 0 || set.presentedCount >= set.producedCount || !running.load();
      });
    }
    currentSet = shared.currentFrameSet;
    InterpolatedFrameSet& set = shared.frameSets[currentSet];
    set.presentedCount = 0;
    set.producedCount = 0;
    set.complete = false;
    set.frameCount = plan.frames;
  }
  const std::uint32_t targetsNeeded = generatedTargetsNeeded(plan.frames, sampleCount, plan.interpolate);
  if (shared.generatedFrameTargets.size() < targetsNeeded) {
    std::lock_guard lock(shared.targetsMutex);
    rhi::RenderMultisampling single;
    single.sampleCount = 1;
    const bool highPrecision = shared.renderTargetTable.currentHighPrecisionColor();
    while (shared.generatedFrameTargets.size() < targetsNeeded)
      shared.generatedFrameTargets.push_back(std::make_unique<RenderTarget>(
          candidates.targetKey.address, RenderTarget::kColorUsage, single, highPrecision));
  }

  const FrameBudget budget(workload.gameRate, MonotonicTime::microsecondsSince(workloadStart), plan.frames);
  const MonotonicTime loopStart = MonotonicTime::now();
  std::uint32_t nextTarget = 0;
  std::uint32_t rendered = 0;
  std::int64_t renderedUs = 0;
  bool skippedAny = false;
  bool cutShort = false;
  for (std::uint32_t i = 0; i < plan.frames && running.load(); ++i) {
    if (budget.skips(i, MonotonicTime::microsecondsSince(loopStart), renderedUs, rendered)) {
      pacer.spendFrames(1);
      skippedAny = true;
      continue;
    }
    const FramePacer::Weights weights = pacer.nextWeights(plan);
    request.currentWeight = weights.current;
    request.previousWeight = weights.previous;
    request.generatedTarget = nullptr;
    request.generatedTargetIndex = 0;
    if (plan.interpolate && (i > 0 || sampleCount >= 2)) {
      if (openedNewSet) {
        // The previous present may still show this target: it is never
        // overwritten before that, and the next workload makes up the time.
        std::unique_lock lock(shared.framesMutex);
        const InterpolatedFrameSet& old = shared.frameSets[oldSet];
        if (old.producedCount != 0 && nextTarget < old.producedCount && old.presentedCount <= nextTarget) {
          pacer.markLagging();
          shared.framesChanged.wait(lock, [&] { return old.presentedCount > nextTarget || !running.load(); });
        }
      }
      request.generatedTarget = shared.generatedFrameTargets[nextTarget].get();
      request.generatedTargetIndex = nextTarget + 1;
      nextTarget += 1;
    }

    const MonotonicTime frameStart = MonotonicTime::now();
    if (hooks.renderFrame)
      hooks.renderFrame(*this, request);
    else
      renderFrame(request);
    renderedUs += MonotonicTime::microsecondsSince(frameStart);
    rendered += 1;

    if (i == 0) {
      // Waiters are released once the workload's own image exists.
      {
        std::lock_guard lock(processedMutex);
        processedWorkloadId = workload.workloadId;
      }
      processedCondition.notify_all();
    }

    if (request.generatedTarget != nullptr) {
      bool newerWaits = false;
      {
        std::lock_guard lock(ringMutex);
        newerWaits = readCursor != writeCursor;
      }
      cutShort = i + 1 < plan.frames && newerWaits;
      {
        std::lock_guard lock(shared.framesMutex);
        InterpolatedFrameSet& set = shared.frameSets[currentSet];
        set.complete = cutShort;
        set.producedCount += 1;
      }
      shared.framesChanged.notify_all();
      if (cutShort) {
        pacer.spendFrames(plan.frames - (i + 1));
        break;
      }
    }
  }

  if (skippedAny && !cutShort) {
    {
      std::lock_guard lock(shared.framesMutex);
      shared.frameSets[currentSet].complete = true;
    }
    shared.framesChanged.notify_all();
  }
  {
    std::lock_guard lock(shared.mutex);
    // A push that came while this workload ran stays pending for the next.
    if (shared.userConfigChanged && shared.userConfigVersion == appliedConfigVersion) {
      shared.userConfigChanged = false;
      shared.userConfigApplied = true;
    }
  }
  if (!workload.replay) {
    {
      std::lock_guard lock(ringMutex);
      releasedCursor = (releasedCursor + 1) % kSlotCount;
    }
    releasedCondition.notify_all();
  }
  workloadLog.endInterval();
  workloadLog.commitToHistory();
  workloadLog.resetAccumulated();
}

void WorkloadStage::idleThreadLoop() {
  nameCurrentThread(kIdleThreadName);
  while (running.load()) {
    {
      std::unique_lock lock(idleMutex);
      idleCondition.wait(lock, [&] { return idleActive || !running.load(); });
    }
    if (!running.load()) break;
    std::unique_lock gpu(gpuMutex, std::try_to_lock);
    if (gpu.owns_lock()) {
      if (hooks.idleDispatch) {
        hooks.idleDispatch(*this);
      } else if (context.worker != nullptr && context.shaderLibrary != nullptr &&
                 context.shaderLibrary->idlePipeline != nullptr) {
        rhi::RenderCommandList* list = context.worker->commandList.get();
        list->beginRecording();
        list->bindPipeline(context.shaderLibrary->idlePipeline.get());
        list->bindComputeLayout(context.shaderLibrary->idleLayout.get());
        list->dispatch(1, 1, 1);
        list->endRecording();
        context.worker->submitList();
        context.worker->awaitFence();
      }
      gpu.unlock();
    }
    sleepMilliseconds(1);
  }
}

}  // namespace render
