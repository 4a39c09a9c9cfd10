// The GPU work of one output frame, on the workload thread while it holds
// processingMutex: the pairs' targets, the framebuffer renderer's records
// and one command list with every pair of the workload in order.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "render/application.h"
#include "render/framebuffer_tracker.h"
#include "render/raster_shader_compiler.h"
#include "render/specialized_shader.h"
#include "render/render_target.h"
#include "render/texture_cache.h"
#include "render/workload_stage.h"

namespace render {
namespace {

// Turns one workload's framebuffer pairs into a single GPU submission, repeated for each workload
// slot of a frame's record. renderFrame takes the present lock, queues the interpolation uploads
// and calls processFrameWorkload per slot. That method first settles the framebuffers, targets and
// sizes of its pairs through preparePairTargets, then describes the accepted pairs to the
// framebuffer renderer, and only then records, submits and waits. The sizes have to be final
// before framebuffers are fetched, because a target made again invalidates the cached ones.
// Framebuffer state such as appliedRows, drawArea and lastWriteKind carries from pair to pair and
// decides what is cleared, converted or uploaded before each draw.
void growDrawArea(Framebuffer& framebuffer, const SubpixelRect& rect, Float2 scale) {
  framebuffer.drawArea = framebuffer.drawArea.unionWith(rect.scaledBy(scale.x, scale.y));
}

// Gives the target the rows of RDRAM the workload's snapshot log holds for
// the framebuffer at the pair beyond those it already has: what the CPU
// wrote before the game drew there. True when rows were drawn into it.
bool applySnapshotRows(CommandWorker* worker, const Workload& w, RDRAMUploadPool& pool, Framebuffer& fb,
                       RenderTarget& target, std::uint32_t kind, std::uint8_t format, std::uint32_t pairIndex,
                       const FixedPasses& passes) {
  // A row size of zero skips the lookup, which also keeps the division below from dividing by
  // zero. An entry shorter than one row counts as no rows.
  const std::uint32_t rowBytes = fb.rowBytes(fb.width);
  const RDRAMSnapshotLog::Entry* entry = rowBytes != 0 ? w.rdramSnapshotLog.findLast(pairIndex, fb.address) : nullptr;
  fb.snapshotRows = entry != nullptr ? std::min(fb.height, entry->length / rowBytes) : 0;
  // Only the rows past those already applied are uploaded. With 640 bytes per row and an entry of
  // 6400 bytes, snapshotRows is 10; if appliedRows was 4, first is 4 and rows is 6. Setting
  // appliedRows back to 0 elsewhere is what makes a target receive its rows again from the top.
  if (fb.snapshotRows <= fb.appliedRows) return false;
  const std::uint32_t first = fb.appliedRows, rows = fb.snapshotRows - first;
  fb.appliedRows = fb.snapshotRows;
  RDRAMUpload* upload = fb.uploadFromSnapshot(worker, w.rdramSnapshotLog, pool, kind, format, pairIndex, first, rows,
                                              passes);
  if (upload == nullptr) return false;
  target.applyRDRAMUpload(worker, *upload, fb.width, rows, first, passes);
  return true;
}

}  // namespace

// lastPair is the index of the last pair to process, not a count: 2 allows up to three pairs and a
// negative value allows them all. The count is also capped by the vector's size, so callers can
// index framebufferPairs with anything below the result.
std::uint32_t pairLimitOf(const Workload& w, std::int32_t lastPair) {
  const std::uint32_t count = std::min<std::uint32_t>(w.framebufferPairCount, std::uint32_t(w.framebufferPairs.size()));
  return lastPair < 0 ? count : std::min<std::uint32_t>(count, std::uint32_t(lastPair) + 1);
}

// Spreads a limit counted over the whole workload across its pairs. lastDrawCall is an inclusive
// index: with pairs of 5, 3 and 4 calls and lastDrawCall 6, the limit is 7 and out becomes 5, 2,
// 0. A pair past the limit still gets its entry of 0, so out can be indexed by pair number.
void limitPairDrawCalls(const Workload& w, std::uint32_t pairLimit, std::int32_t lastDrawCall,
                        std::vector<std::uint32_t>& out) {
  out.clear();
  // The sums are 64-bit so that neither the largest lastDrawCall plus one nor the running total
  // wraps. All bits set stands for no limit.
  const std::uint64_t limit = lastDrawCall < 0 ? ~std::uint64_t(0) : std::uint64_t(lastDrawCall) + 1;
  std::uint64_t before = 0;
  for (std::uint32_t l = 0; l < pairLimit && l < w.framebufferPairs.size(); ++l) {
    const std::uint32_t calls = std::uint32_t(std::max(0, w.framebufferPairs[l].drawCallCount));
    out.push_back(before >= limit ? 0u : std::uint32_t(std::min<std::uint64_t>(calls, limit - before)));
    before += calls;
  }
}

// Finds the framebuffers and targets a pair draws to and the size they need, but resizes nothing:
// the caller does that from requiredWidth and requiredHeight. False means the pair has an empty
// color rect and is not drawn; out then holds only the resolution scale, and accepted stays unset.
bool WorkloadStage::preparePairTargets(const Workload& w, std::uint32_t k, const FrameParameters& parameters,
                                       RenderTarget* generatedTarget, std::uint32_t generatedTargetIndex,
                                       PairTargets& out) {
  SharedRenderState& shared = *context.sharedState;
  const FramebufferPair& pair = w.framebufferPairs[k];
  // The entries of pairTargets are reused between workloads, so pointers and flags of an earlier
  // pair have to be wiped before the early return.
  out = PairTargets{};
  Float2 scale{parameters.resolutionScale[0], parameters.resolutionScale[1]};
  std::uint32_t downsample = parameters.downsampleMultiplier;
  out.resolutionScale = scale;  // an undrawn pair's operations still use it
  if (pair.drawColorRect.hasNoArea()) return false;

  const std::uint32_t width = pair.colorWidth;
  const std::uint32_t height = std::uint32_t(std::max(0, pair.drawColorRect.bottomPixel(true)));
  // A framebuffer taller than the VI shows is already high resolution: it
  // is not scaled as much.
  const std::uint32_t threshold = w.viOutputHeight != 0 ? (w.viOutputHeight * 3) / 2 : 360;
  // With a VI height of 240 the threshold is 360, so a 480-row pair at scale 4 with downsample 2
  // goes to scale 2 with downsample 1. Only the vertical scale decides, but both axes are halved,
  // and none of the three values falls below 1.
  if (height >= threshold && scale.y >= 2.0f) {
    scale.x = std::max(scale.x / 2.0f, 1.0f);
    scale.y = std::max(scale.y / 2.0f, 1.0f);
    downsample = downsample >= 2 ? downsample / 2 : 1;
  }

  FramebufferTracker& tracker = shared.framebufferTracker;
  RenderTargetTable& table = shared.renderTargetTable;
  // When the color image is itself the depth buffer, the pair gets a depth framebuffer at the
  // color address and colorFramebuffer stays null. Later steps read that null as "this pair draws
  // depth through its color image" and switch to the color rect and colorChanged.
  const bool colorIsDepth = (pair.flags & 1u) != 0;
  if (pair.depthRead != 0 || pair.depthWrite != 0 || colorIsDepth) {
    out.depthFramebuffer =
        &tracker.getOrCreateFramebuffer(colorIsDepth ? pair.colorAddress : pair.depthAddress, 2, width, height);
    out.depthFramebuffer->usedAsDepth = 1;
  }
  if (!colorIsDepth) out.colorFramebuffer = &tracker.getOrCreateFramebuffer(pair.colorAddress, pair.colorSiz, width, height);

  if (out.colorFramebuffer != nullptr) {
    out.cacheKey.color = {out.colorFramebuffer->address, width, pair.colorSiz, RenderTarget::kColorUsage};
    out.colorTarget = &table.getOrCreate(out.cacheKey.color);
    // The generated target is found under the game framebuffer's own key, so the address cannot
    // tell the two apart in the framebuffer cache. The tag does: index 0 gives tag 1, which leaves
    // 0 free for the ordinary target.
    if (generatedTarget != nullptr && out.colorTarget == generatedTarget) out.cacheKey.tag = generatedTargetIndex + 1;
  }

  // The alignment comes before the size is computed and before the scale is stored, so that the
  // targets, the scaled size and out all agree on one scale.
  RenderTarget::alignScaleToEvenWidth(width, scale);
  RenderTarget::computeScaledSize(width, height, scale, out.scaledWidth, out.scaledHeight, out.misalignment);
  // The required size is never below what either target already has, so a pair does not ask for a
  // shrink and its color and depth end up equal. A pair scaled to 1280x960 whose depth target is
  // already 1280x1440 asks for 1280x1440 for both.
  out.requiredWidth = out.scaledWidth;
  out.requiredHeight = out.scaledHeight;
  if (out.depthFramebuffer != nullptr) {
    out.cacheKey.depth = {out.depthFramebuffer->address, width, 2, RenderTarget::kDepthUsage};
    out.depthTarget = &table.getOrCreate(out.cacheKey.depth);
    out.depthTarget->resolutionScale = scale;
    out.requiredWidth = std::max(out.requiredWidth, out.depthTarget->width);
    out.requiredHeight = std::max(out.requiredHeight, out.depthTarget->height);
  }
  if (out.colorTarget != nullptr) {
    out.requiredWidth = std::max(out.requiredWidth, out.colorTarget->width);
    out.requiredHeight = std::max(out.requiredHeight, out.colorTarget->height);
  }
  // The color target carries the scale and alignment data for the pair; a depth-only pair keeps
  // them on its depth target. For a vertical scale of 3 and a misalignment of 1, offsetX is 2;
  // without misalignment it is 0.
  RenderTarget* main = out.colorTarget != nullptr ? out.colorTarget : out.depthTarget;
  if (main != nullptr) {
    main->resolutionScale = scale;
    main->downsampleMultiplier = downsample;
    main->misalignmentX = out.misalignment;
    main->offsetX = out.misalignment != 0 ? std::int32_t(std::lround(scale.y)) - out.misalignment : 0;
  }
  out.nativeWidth = width;
  out.nativeHeight = height;
  out.resolutionScale = scale;
  out.downsampleMultiplier = downsample;
  out.accepted = true;
  return true;
}

// Draws one output frame, real or interpolated. A request without a current record draws no
// workload, but still resets the tracker's per-frame state and logs the CPU interval.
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
  // This replaces what the table returns for the key until the erase after the last workload. Both
  // happen under presentMutex, so the present thread cannot find the generated target under the
  // game's key.
  if (overridden) shared.renderTargetTable.storeTarget(request.targetKey, request.generatedTarget);

  runInterpolationPasses(request);
  if (request.currentRecord != nullptr)
    for (std::uint32_t slot : request.currentRecord->workloads)
      if (slot < kSlotCount) {
        processFrameWorkload(request, slot, sampleCount);
        // The interpolation uploads are queued once for the frame. The first workload processed
        // waits for them, and clearing the flags keeps later workloads from putting the same
        // workers on their wait lists again.
        passesQueued = PassesQueued{};
      }

  if (overridden) shared.renderTargetTable.erase(request.targetKey);
  if (framebufferRenderer) framebufferRenderer->advanceFrameCounter();
  frameCpuLog.endInterval();
  frameCpuLog.commitToHistory();
  frameCpuLog.resetAccumulated();
}

// Prepares and queues the uploads that depend on the frame's weights, and notes in passesQueued
// which ones the first workload has to wait for. The matching uploads were queued earlier, so
// their flag is only copied from the request.
void WorkloadStage::runInterpolationPasses(const FrameRequest& request) {
  passesQueued = PassesQueued{};
  passesQueued.matching = request.switches.uploadsQueued;
  if (request.currentRecord == nullptr) return;
  const bool previousValid = request.previousRecord != nullptr && request.previousRecord->valid;
  InterpolationPassContext c;
  c.worker = context.worker;
  c.ring = workloads;
  c.current = request.currentRecord;
  c.previous = previousValid ? request.previousRecord : nullptr;
  c.currentWeight = request.currentWeight;
  c.previousWeight = request.previousWeight;
  c.aspectScale = request.parameters.aspectScale;
  // View and projection matrices are redone when the aspect changes, when there is a valid
  // previous frame to blend with, or when a free camera is in use. The tolerance keeps rounding in
  // an aspect scale of 1 from triggering the pass.
  if (std::fabs(c.aspectScale - 1.0f) > 0.000001f || previousValid ||
      request.currentRecord->anyFreeCamera(workloads)) {
    viewProjectionPass.prepare(c);
    passesQueued.viewProjection = queueViewProjectionUploads(viewProjectionPass, *c.current, workloads, c.worker);
  }
  // World transforms are blended between two frames, so without a valid previous record there is
  // nothing to compute.
  if (previousValid) {
    worldTransformPass.prepare(c);
    passesQueued.worldTransforms = worldTransformPass.upload(c);
  }
  if (request.switches.tilesChanged) {
    tilePass.prepare(c);
    passesQueued.tiles = tilePass.upload(c);
  }
  if (request.switches.lookAtsChanged) {
    lookAtPass.prepare(c);
    passesQueued.lookAts = lookAtPass.upload(c);
  }
}

// Runs one workload from target setup to a finished GPU submission. The first loops over the pairs
// only settle sizes, the next one registers the accepted pairs, and the last records their
// commands in workload order. It returns once the fence is reached, which is what lets the next
// workload reuse the same pools, lists and descriptor sets.
void WorkloadStage::processFrameWorkload(const FrameRequest& request, std::uint32_t slot,
                                         std::uint32_t sampleCount) {
  SharedRenderState& shared = *context.sharedState;
  Workload& w = workloads[slot];
  CommandWorker* worker = context.worker;
  if (worker == nullptr || !framebufferRenderer || !drawDataSets || !framebufferCache) return;
  // Without a buffer the draws read (the device gave none, and said so)
  // nothing reads the streams this frame: the framebuffer work is done and
  // the pairs are not drawn.
  bool drawable = w.drawBuffersMade();
  FramebufferTracker& tracker = shared.framebufferTracker;
  RenderTargetTable& table = shared.renderTargetTable;
  const FrameParameters& parameters = request.parameters;

  // Every frame reprocesses all vertices at its own weights.
  w.clearVertexOutputFill();
  // The call stands left of the && so that the bindings are updated even when drawable is already
  // false.
  drawable = drawDataSets->bindWorkloadBuffers(workloadDrawDataBindings(w, request.previousWeight, request.currentWeight)) &&
             drawable;
  const bool worldPassRuns = request.previousRecord != nullptr && request.previousRecord->valid && worldPass != nullptr;
  if (worldPassRuns) {
    w.clearWorldOutputFill();
    worldPass->prepare(w, request.currentWeight, request.previousWeight);
  }

  resizedTargets.clear();
  targetPairs.clear();
  const std::uint32_t pairLimit = pairLimitOf(w, request.renderLimit[1]);
  // A pair's discards came before its draws, as the full sync dropped them:
  // gone before its targets are found, so that none of them is a
  // framebuffer dropped under it.
  for (std::uint32_t k = 0; k < pairLimit; ++k) tracker.discardFramebuffers(w.framebufferPairs[k].discardAddresses);
  // The vector only grows, so entries past pairLimit may belong to an earlier workload. Every loop
  // over it has to stop at pairLimit.
  if (pairTargets.size() < pairLimit) pairTargets.resize(pairLimit);
  for (std::uint32_t k = 0; k < pairLimit; ++k) {
    PairTargets& p = pairTargets[k];
    if (!preparePairTargets(w, k, parameters, request.generatedTarget, request.generatedTargetIndex, p)) continue;
    if (p.colorFramebuffer != nullptr) p.colorFramebuffer->storage.resetUploadSlots();
    if (p.depthFramebuffer != nullptr) p.depthFramebuffer->storage.resetUploadSlots();
    if (p.colorTarget != nullptr && p.colorTarget->resize(worker, p.requiredWidth, p.requiredHeight))
      resizedTargets.insert(p.colorTarget);
    if (p.depthFramebuffer != nullptr) {
      if (p.depthTarget != nullptr) {
        // The couple is remembered because a later pair may still enlarge this color target while
        // using another depth target.
        if (p.colorTarget != nullptr) targetPairs.emplace_back(p.colorTarget, p.depthTarget);
        if (p.depthTarget->resize(worker, p.requiredWidth, p.requiredHeight)) resizedTargets.insert(p.depthTarget);
      }
    } else {
      // One depth target serves every pair without a depth image; it only
      // ever grows.
      if (!dummyDepthTarget) {
        dummyDepthTarget = std::make_unique<RenderTarget>(0, RenderTarget::kDepthUsage, table.currentMultisampling(),
                                                          table.currentHighPrecisionColor());
        dummyDepthTarget->setupDepth(worker, p.requiredWidth, p.requiredHeight);
        resizedTargets.insert(dummyDepthTarget.get());
      } else if (dummyDepthTarget->resize(worker, p.requiredWidth, p.requiredHeight)) {
        resizedTargets.insert(dummyDepthTarget.get());
      }
      if (p.colorTarget != nullptr) targetPairs.emplace_back(p.colorTarget, dummyDepthTarget.get());
    }
    const FramebufferPair& pair = w.framebufferPairs[k];
    tracker.prepareTileOperations(worker, pair.startOperations, p.resolutionScale, table, resizedTargets);
    tracker.prepareTileOperations(worker, pair.endOperations, p.resolutionScale, table, resizedTargets);
  }
  // Brings each depth target up to the final size of the colors it is used with. If pair 0 draws
  // to A with depth D, and pair 1 then grows A from 480 to 960 rows using depth E, D is still at
  // 480 rows until this loop resizes it.
  for (auto& [color, depth] : targetPairs)
    if (depth->resize(worker, color->width, color->height)) resizedTargets.insert(depth);
  // Cached framebuffers still refer to the textures the resized targets had before. They have to
  // be dropped before getFramebuffer is called for the pairs below.
  for (RenderTarget* target : resizedTargets) framebufferCache->forgetTarget(target);
  // A target made again has lost what RDRAM gave it.
  for (std::uint32_t k = 0; k < pairLimit; ++k) {
    PairTargets& p = pairTargets[k];
    if (!p.accepted) continue;
    if (p.colorFramebuffer != nullptr && resizedTargets.contains(p.colorTarget)) p.colorFramebuffer->appliedRows = 0;
    if (p.depthFramebuffer != nullptr && resizedTargets.contains(p.depthTarget)) p.depthFramebuffer->appliedRows = 0;
  }

  limitPairDrawCalls(w, pairLimit, request.renderLimit[3], pairDrawCalls);

  waitList.clear();
  if (context.textureCache != nullptr) {
    // Textures the command list refers to must outlive its execution. Deletion is therefore held
    // from here until after the fence wait, and an early return added in between would have to
    // release it.
    context.textureCache->holdTextureDeletion();
    framebufferRenderer->copyTextureCacheState(*context.textureCache);
  }
  // This is the stage's own pool, filled by applySnapshotRows, not the workload's pool that
  // recordOperations reads. Its uploads can be reused because the previous workload's list was
  // waited for.
  rdramUploadPool.releaseAll();
  tracker.resetReinterpretSets();

  framebufferRenderer->beginWorkload(worker, ubershadersVisible.load(), w.extendedScale, table.currentMultisampling());
  FramebufferRenderer::DrawBuffers buffers = drawBuffersOf(w);
  for (std::uint32_t l = 0; l < pairLimit; ++l) {
    PairTargets& p = pairTargets[l];
    if (p.accepted) {
      // The dummy exists by now: the sizing loop made it for the first accepted pair that had no
      // depth framebuffer.
      RenderTarget* depth = p.depthTarget != nullptr ? p.depthTarget : dummyDepthTarget.get();
      RenderFramebufferCache::Entry& entry = framebufferCache->getFramebuffer(p.cacheKey, p.colorTarget, depth);
      FramebufferRenderer::PairDescription d;
      d.worker = worker;
      d.targets = FramebufferRenderer::PairTargets::of(entry);
      d.workload = &w;
      // The renderer gets a pointer, so buffers has to stay alive until the list is recorded, and
      // the tile buffer set on it further down is seen by pairs added here.
      d.buffers = &buffers;
      d.pairIndex = l;
      d.nativeWidth = p.nativeWidth;
      d.nativeHeight = p.nativeHeight;
      d.targetWidth = p.scaledWidth;
      d.targetHeight = p.scaledHeight;
      d.resolutionScale[0] = p.resolutionScale.x;
      d.resolutionScale[1] = p.resolutionScale.y;
      d.nativeAspect = parameters.aspectSource;
      d.targetAspect = parameters.aspectTarget;
      d.originWeight = parameters.extendedAspectFraction;
      const RenderTarget* main = p.colorTarget != nullptr ? p.colorTarget : p.depthTarget;
      d.horizontalMisalignment = main != nullptr ? float(main->misalignmentX) : 0.0f;
      d.ubershadersOnly = ubershadersOnly.load() ? 1 : 0;
      d.noisePasses = parameters.postBlendNoise ? 1 : 0;
      d.singleNoisePass = parameters.postBlendNoiseNegative ? 0 : 1;
      d.maxDrawCalls = pairDrawCalls[l];
      if (context.shaderCompiler != nullptr) {
        d.findSpecializedShader = specializedShadersOf(*context.shaderCompiler);
        d.uberShaders = context.shaderCompiler->ubershaders();
      }
      framebufferRenderer->addFramebufferPair(d);
    }
  }

  const bool tilesAssigned = !w.gpuTiles.empty() && context.textureCache != nullptr;
  // The raster shaders declare the tile records, so a workload without
  // tiles still gets a (small, empty) buffer to bind.
  const bool tileBufferMissing = w.bufferSets[Workload::kGpuTilesSet].gpuBuffer == nullptr;
  if (tilesAssigned || tileBufferMissing) {
    if (tilesAssigned) {
      TrackerTileCopies tileCopies(tracker);
      framebufferRenderer->assignTileTextures(w.drawTiles.data(), std::uint32_t(w.gpuTiles.size()), w.gpuTiles.data(),
                                              tileCopies.lookup(), *context.textureCache, w.sequenceNumber);
    }
    if (BufferUploadWorker* tiles = context.uploadWorkers[2]) {
      BufferUpload upload;
      upload.source = w.gpuTiles.data();
      upload.first = 0;
      // Without assigned tiles the range is empty: the upload then serves only to have the buffer
      // made, with no records copied.
      upload.end = tilesAssigned ? w.gpuTiles.size() : 0;
      upload.stride = sizeof(GPUTile);
      upload.usage = rhi::RenderBufferFlag::STORAGE;
      upload.destination = &w.bufferSets[Workload::kGpuTilesSet];
      gpuTileUploads.assign(1, upload);
      tiles->queueUploads(worker, gpuTileUploads);
      waitList.push_back(tiles);
      // buffers was filled before this upload could make the buffer, so the pointer has to be
      // taken again.
      buffers.gpuTiles = w.bufferSets[Workload::kGpuTilesSet].gpuBuffer.get();
    }
  }
  if (passesQueued.matching && context.uploadWorkers[1] != nullptr) waitList.push_back(context.uploadWorkers[1]);
  const std::pair<bool, InterpolationUploadPass*> passes[] = {{passesQueued.viewProjection, &viewProjectionPass},
                                                              {passesQueued.worldTransforms, &worldTransformPass},
                                                              {passesQueued.tiles, &tilePass},
                                                              {passesQueued.lookAts, &lookAtPass}};
  for (const auto& [queued, pass] : passes)
    if (queued && pass->uploadWorker() != nullptr) waitList.push_back(pass->uploadWorker());

  {
    // The mutex covers recording, submission and the fence wait, so other holders of gpuMutex
    // cannot get in between while the list is open or running.
    std::lock_guard gpu(gpuMutex);
    rhi::RenderCommandList* list = worker->commandList.get();
    list->beginRecording();
    if (timestampPool) {
      list->resetQueries(timestampPool.get(), 0, 2);
      list->writeTimestamp(timestampPool.get(), 0);
    }
    framebufferRenderer->updateParameterBuffers(worker, buffers);
    // Without the streams their copies are waited for, but no pass reads them.
    framebufferRenderer->uploadBuffers(worker, waitList, drawable ? drawDataSets.get() : nullptr, rspOutputBuffersOf(w));
    // The world pass reads the blended world matrices the copies above made
    // readable.
    if (drawable && worldPassRuns && context.shaderLibrary != nullptr)
      worldPass->recordDispatch(worker, *context.shaderLibrary);

    // Counts accepted pairs, since only those were added to the renderer. If pair 1 of three is
    // not accepted, pair 2 is the renderer's entry 1, so m cannot be used for drawFramebufferPair.
    std::uint32_t drawn = 0;
    for (std::uint32_t m = 0; m < pairLimit; ++m) {
      PairTargets& p = pairTargets[m];
      const FramebufferPair& pair = w.framebufferPairs[m];
      // A pair that is not drawn still does its framebuffer work.
      if (context.shaderLibrary != nullptr)
        tracker.recordOperations(worker, w.rdramUploadPool, &w.rdramSnapshotLog, *context.shaderLibrary,
                                 context.textureCache, pair.startOperations, table, p.resolutionScale, m,
                                 w.sequenceNumber);
      // With no draws in between, the end operations follow the start operations directly. drawn
      // is left alone, as the renderer has no entry for this pair.
      if (!p.accepted) {
        if (context.shaderLibrary != nullptr)
          tracker.recordOperations(worker, w.rdramUploadPool, &w.rdramSnapshotLog, *context.shaderLibrary,
                                   context.textureCache, pair.endOperations, table, p.resolutionScale, m,
                                   w.sequenceNumber);
        continue;
      }
      if (Framebuffer* color = p.colorFramebuffer; color != nullptr && p.colorTarget != nullptr) {
        // A clear wipes the rows that came from RDRAM too, so appliedRows goes back to 0 and
        // applySnapshotRows below draws them again over the cleared target.
        if (pair.colorChanged != 0) {
          color->resetDrawArea();
          p.colorTarget->clearColor(worker);
          color->appliedRows = 0;
        } else if (color->drawnAsOtherKind(RenderTarget::kColorUsage)) {
          // The key uses lastWriteKind, so it finds the target that holds the current contents,
          // not the one about to be drawn. The lookup may also create a target with nothing in it,
          // hence the isEmpty check.
          RenderTarget& source =
              table.getOrCreate({color->address, color->width, color->siz, color->lastWriteKind});
          if (!source.isEmpty() && context.shaderLibrary != nullptr) {
            // Only the area drawn so far is converted. Its edges are clamped at 0 because a
            // negative value would become a huge unsigned one.
            const SubpixelRect area = color->drawArea;
            p.colorTarget->convertFromTarget(worker, source, std::uint32_t(std::max(0, area.leftPixel(false))),
                                             std::uint32_t(std::max(0, area.topPixel(false))),
                                             std::uint32_t(std::max(0, area.pixelWidth(false, true))),
                                             std::uint32_t(std::max(0, area.pixelHeight(false, true))),
                                             context.shaderLibrary->passes());
          }
          // From here the area counts only what is drawn as color; growDrawArea adds this pair's
          // rect after the draws.
          color->resetDrawArea();
        }
        // The rows go in after the clear or conversion, which would overwrite them, and before the
        // draws, which have to land on top.
        if (context.shaderLibrary != nullptr)
          applySnapshotRows(worker, w, rdramUploadPool, *color, *p.colorTarget, RenderTarget::kColorUsage,
                            pair.colorFormat, m, context.shaderLibrary->passes());
      }
      bool depthWasColor = false;
      bool depthUploaded = false;
      if (Framebuffer* depth = p.depthFramebuffer; depth != nullptr && p.depthTarget != nullptr) {
        // For a pair whose color image is the depth buffer, the change to that image is reported
        // in colorChanged.
        const bool cleared = p.colorFramebuffer != nullptr ? pair.depthChanged != 0 : pair.colorChanged != 0;
        // Has to be read before the bookkeeping after the draws sets lastWriteKind to depth.
        depthWasColor = depth->lastWriteKind == RenderTarget::kColorUsage;
        if (cleared) {
          depth->resetDrawArea();
          p.depthTarget->clearDepth(worker);
          depth->appliedRows = 0;
        } else if (depth->drawnAsOtherKind(RenderTarget::kDepthUsage)) {
          RenderTarget& source =
              table.getOrCreate({depth->address, depth->width, depth->siz, depth->lastWriteKind});
          if (!source.isEmpty() && context.shaderLibrary != nullptr) {
            const SubpixelRect area = depth->drawArea;
            p.depthTarget->convertFromTarget(worker, source, std::uint32_t(std::max(0, area.leftPixel(false))),
                                             std::uint32_t(std::max(0, area.topPixel(false))),
                                             std::uint32_t(std::max(0, area.pixelWidth(false, true))),
                                             std::uint32_t(std::max(0, area.pixelHeight(false, true))),
                                             context.shaderLibrary->passes());
          }
          depth->resetDrawArea();
        }
        if (context.shaderLibrary != nullptr)
          depthUploaded = applySnapshotRows(worker, w, rdramUploadPool, *depth, *p.depthTarget,
                                            RenderTarget::kDepthUsage, 5, m, context.shaderLibrary->passes());
      }

      if (drawable) framebufferRenderer->drawFramebufferPair(worker, drawn);

      // The targets are left readable by shaders, since the copy to the generated target, the end
      // operations and later pairs may sample them.
      rhi::RenderTextureBarrier barriers[2];
      std::uint32_t barrierCount = 0;
      if (p.colorTarget != nullptr && p.colorTarget->texture)
        barriers[barrierCount++] = {p.colorTarget->texture.get(), rhi::RenderTextureLayout::SHADER_READ};
      if (p.depthTarget != nullptr && p.depthTarget->texture)
        barriers[barrierCount++] = {p.depthTarget->texture.get(), rhi::RenderTextureLayout::SHADER_READ};
      if (barrierCount != 0)
        list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE, nullptr, 0,
                             barriers, barrierCount);

      // With multisampling the frame could not be drawn straight into the generated target, so it
      // is copied there once the chosen pair is drawn. The resize comes first so that the copy has
      // a destination of the same size.
      if (std::int32_t(m) == request.targetPairIndex && sampleCount >= 2 && request.generatedTarget != nullptr &&
          p.colorTarget != nullptr && context.shaderLibrary != nullptr) {
        request.generatedTarget->resize(worker, p.colorTarget->width, p.colorTarget->height);
        request.generatedTarget->copyFromTarget(worker, *p.colorTarget, context.shaderLibrary->passes());
      }

      const std::uint64_t id = tracker.nextRenderId();
      if (Framebuffer* color = p.colorFramebuffer) {
        growDrawArea(*color, pair.drawColorRect, p.resolutionScale);
        color->lastWriteKind = RenderTarget::kColorUsage;
        color->format = pair.colorFormat;
        color->renderId = id;
      }
      if (Framebuffer* depth = p.depthFramebuffer) {
        // A pair that only tests depth leaves the depth area as it was. It grows when the pair
        // draws depth alone, writes depth, had rows uploaded, or took over contents last written
        // as color. A depth-only pair has its extent in the color rect, and an inverted rect
        // covers nothing and is skipped.
        if (p.colorFramebuffer == nullptr || depthUploaded || depthWasColor || pair.depthWrite != 0) {
          const SubpixelRect& rect = p.colorFramebuffer != nullptr ? pair.drawDepthRect : pair.drawColorRect;
          if (!rect.isInverted()) growDrawArea(*depth, rect, p.resolutionScale);
        }
        depth->lastWriteKind = RenderTarget::kDepthUsage;
        depth->format = 5;
        depth->renderId = id;
      }
      drawn += 1;
      if (context.shaderLibrary != nullptr)
        tracker.recordOperations(worker, w.rdramUploadPool, &w.rdramSnapshotLog, *context.shaderLibrary,
                                 context.textureCache, pair.endOperations, table, p.resolutionScale, m,
                                 w.sequenceNumber);
    }

    if (timestampPool) list->writeTimestamp(timestampPool.get(), 1);
    list->endRecording();
    // The upload workers run alongside the recording. They have to be finished before the list is
    // submitted, because its copies read what they write.
    framebufferRenderer->waitForUploads();
    worker->submitList();
    // Everything after this relies on the GPU being done: the timestamps can be read and held
    // textures may be deleted.
    worker->awaitFence();
  }
  if (timestampPool) {
    timestampPool->readResults();
    if (timestampPool->resultCount() >= 2) {
      const std::uint64_t* ticks = timestampPool->resultData();
      // The difference is divided by a million before it is logged: 5,000,000 ticks are recorded
      // as 5.0.
      gpuTimeLog.recordValue(double(ticks[1] - ticks[0]) / 1'000'000.0);
    }
  }
  if (context.textureCache != nullptr) context.textureCache->releaseTextureDeletion();
}

}  // namespace render
