// The emulator state's answer to a VI interrupt: decide whether anything
// visible changed since the last present and, if so, hand the present
// thread one request. Graphics thread only.
#include <xxhash.h>

#include <algorithm>
#include <set>

#include "render/emulator_state.h"

namespace render {
namespace {

// Receives the tracker's discard output; discarding is never allowed here,
// so it only keeps its capacity between updates.
thread_local std::vector<std::uint32_t> discardScratch;

void applyRenderLimit(const RenderLimit& limit, PresentRequest& request) {
  request.overrideAddress = limit.viewedAddress;
  request.hasOverride = limit.pairIndex >= 0;
}

}  // namespace

bool EmulatorState::replayPausedFrame() {
  DebuggerState& debug = debugger();
  if (developerMode()) services().drawGameEditor();
  WorkloadStageLink* workloads = context.workloadStage;
  PresentRing* presents = context.presentStage;
  if (workloads != nullptr) workloads->blockUntilProcessed(workloadCounter);
  if (presents != nullptr) presents->blockUntilPresented(presentCounter);
  if (workloads != nullptr) workloads->syncWithThread();
  if (presents != nullptr) presents->syncWithThread();

  const RenderLimit limit = debug.renderLimit;
  if (workloads != nullptr) {
    Workload& w = workloads->slot(workloads->lastCommittedSlot());
    w.workloadId = ++workloadCounter;
    w.presentId = presentCounter;
    w.renderLimit[0] = limit.viewDepth;
    w.renderLimit[1] = limit.pairIndex;
    w.renderLimit[2] = static_cast<std::int32_t>(limit.viewedAddress);
    w.renderLimit[3] = limit.drawCallIndex;
    w.renderLimitWeight = limit.interpolationWeight;
    w.replay = true;
  }
  if (presents != nullptr) {
    PresentRequest& r = presents->requests[presents->lastCommittedSlot()];
    r.presentId = ++presentCounter;
    r.workloadId = workloadCounter;
    r.replay = true;
    applyRenderLimit(limit, r);
  }
  if (workloads != nullptr) workloads->replayLastSlot();
  if (presents != nullptr) presents->replayLastSlot();
  // The game editor or the inspector may have resumed meanwhile.
  return debug.paused.load();
}

void EmulatorState::updateScreen(const VIRegisters& vi, bool early) {
  if (!early && debugger().paused.load() && replayPausedFrame()) return;

  PresentRing* presents = context.presentStage;
  PresentRequest* r = presents != nullptr ? &presents->writeSlot() : nullptr;
  if (r != nullptr) {
    r->framebufferOperations.clear();
    r->rdramCopy.clear();
  }
  const bool presentEarlyMode =
      (presents == nullptr || presents->ignoreTrackedFramebuffers.load() == 0) &&
      enhancementConfiguration().presentationMode == EnhancementConfiguration::PresentationMode::PresentEarly;

  const std::uint32_t address = vi.displayedAddress();
  const VIRegisters::Size size = vi.outputSize();
  const std::uint8_t siz = vi.pixelSizeCode();
  const bool shows = vi.showsImage();

  bool viChanged = false;
  if (!early) {
    viChanged = vi.differsFrom(lastVIRegisters);
    lastVIRegisters = vi;
    if (shows && viChanged) {
      viChangeLog.lap();
      recentVIs.pushRegisters(vi, size.width);
      // This VI is not yet counted: the frame lasted the unchanged ones and it.
      recentVIs.pushInterval(unchangedVICount + 1);
      unchangedVICount = 0;
    } else if (shows) {
      ++unchangedVICount;
    }
    // Presents then come from the full sync alone.
    if (presentEarlyMode) return;
  }
  if (r == nullptr) return;

  screenUpdateLog.beginInterval();
  bool trackedChanged = false;
  bool imageChanged = false;
  if (shows) {
    Framebuffer* f = framebufferTracker.findFramebuffer(address);
    if (f != nullptr && f->width == size.width && f->siz == siz && f->maxDrawnBytes != 0 && f->address < rdramSize) {
      const std::uint64_t bytes = std::min<std::uint64_t>(f->maxDrawnBytes, rdramSize - f->address);
      const std::uint64_t h = XXH3_64bits(rdram + f->address, bytes);
      // The CPU wrote into the displayed framebuffer: bring its GPU copy up
      // to date before the present. Without a GPU channel it stays as drawn.
      // Which pixels the CPU changed shows only against bytes the GPU side
      // already holds (an earlier upload or read-back): without them every
      // pixel would count, and RAM the GPU never wrote back to (render to
      // RAM off) would be painted over everything it drew.
      if (h != f->rdramHash && f->storage.uploadSlotsInUse() != 0 && context.framebufferWorker != nullptr &&
          context.fixedPasses != nullptr) {
        {
          CommandWorkerRun run(*context.framebufferWorker);
          std::lock_guard lock(presents->rdramMutex);
          const std::vector<Framebuffer*> changed{f};
          framebufferTracker.uploadChangedFramebuffers(context.framebufferWorker, changed, presents->operationsPool,
                                                       rdram, rdramSize, false, r->framebufferOperations,
                                                       discardScratch, *context.fixedPasses);
          discardScratch.clear();
          // The state's own target of the framebuffer takes the CPU's pixels
          // too, so that a pair drawn over it next starts from them.
          if (!r->framebufferOperations.empty() && context.fixedPipelines != nullptr) {
            std::set<RenderTarget*> resized;
            framebufferTracker.performOperations(context.framebufferWorker, presents->operationsPool, nullptr,
                                                 *context.fixedPipelines, context.textureCache,
                                                 r->framebufferOperations, renderTargetTable, {1.0f, 1.0f}, 0,
                                                 frameCounter, resized);
          }
        }
        if (!r->framebufferOperations.empty() &&
            r->framebufferOperations.front().type == FramebufferOperation::Type::WriteChanges) {
          f->rdramHash = h;
          trackedChanged = true;
        } else {
          r->framebufferOperations.clear();
        }
      }
    }
    if (siz >= 2) {
      const std::uint32_t n = (size.width * size.height) << (siz - 1);
      r->rdramCopy.resize(n);
      // Bounded by the emulated RAM: a VI origin near its end reads zeros
      // past it instead of the bytes beyond the reservation's start.
      swapCopyFromRDRAM(r->rdramCopy.data(), rdram, rdramSize, address, n);
      const std::uint64_t g = XXH3_64bits(r->rdramCopy.data(), n);
      imageChanged = g != lastImageHash;
      lastImageHash = g;
    }
  }

  if (viChanged || trackedChanged || early || imageChanged) {
    r->vi = vi;
    r->presentId = ++presentCounter;
    r->workloadId = workloadCounter;
    r->replay = false;
    applyRenderLimit(debugger().renderLimit, *r);
    presents->commitSlot();
    if (!viChanged && !trackedChanged && !early) {
      recentVIs.pushInterval(unchangedVICount);
      unchangedVICount = 0;
    }
  }
  screenUpdateLog.endInterval();
}

}  // namespace render
