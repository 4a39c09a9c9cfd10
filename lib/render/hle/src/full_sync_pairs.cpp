// Render to RAM: the full sync draws the pairs of the workload it closes on
// the framebuffer command worker, in batches that end at the pairs' sync
// points, and writes the drawn rows back into RDRAM so that the game, and
// the texture pass of later pairs, see them. Graphics thread only.
#include <algorithm>
#include <set>
#include <utility>

#include "render/emulator_state.h"
#include "render/render_target.h"
#include "render/render_target_table.h"

namespace render {

namespace {
// Thread-local scratch of the display-list thread; each keeps its capacity
// between workloads.
thread_local std::set<RenderTarget*> resizedTargets;
// Filled while renderToRAM sizes the targets and read again by forgetResizedTargets, so a depth
// target can follow its colour target when a later pair has made that one larger.
thread_local std::vector<std::pair<RenderTarget*, RenderTarget*>> targetPairs;
// Rebuilt by renderPairsUpTo for its current batch. The workers listed here are the ones it waits
// for before submitting the command list.
thread_local std::vector<BufferUploadWorker*> batchUploadWorkers;

// Pixel edges are signed and can lie left of or above the framebuffer. Clamping first stops a
// value such as -3 from becoming a huge unsigned size; it gives 0, while 5 stays 5.
std::uint32_t nonNegative(std::int32_t v) { return v < 0 ? 0u : static_cast<std::uint32_t>(v); }
}  // namespace

// Rebuilds record k from the pair's draw rectangles and looks up its framebuffers. A colour
// rectangle without area returns false and leaves the record freshly reset, so nothing from an
// earlier workload survives in it.
bool EmulatorState::preparePairFramebuffers(std::uint32_t k) {
  Workload& w = workload();
  if (pairRecords.size() <= k) pairRecords.resize(k + 1);
  PairRecord& rec = pairRecords[k];
  rec = PairRecord{};
  FramebufferPair& pair = w.framebufferPairs[k];
  if (pair.drawColorRect.hasNoArea()) return false;
  const std::uint32_t rows = nonNegative(pair.drawColorRect.bottomPixel(true));
  std::uint32_t width = pair.colorWidth;
  // A draw of at most one row is narrowed to its right edge, so the read-back leaves the rest of
  // the row alone: width 320 with a right edge of 64 gives 64. Taller draws keep the full width.
  if (rows <= 1) width = std::min(width, nonNegative(pair.drawColorRect.rightPixel(true)));
  rec.color = &framebufferTracker.getOrCreateFramebuffer(pair.colorAddress, pair.colorSiz, pair.colorWidth, rows);
  rec.colorRows = rows;
  rec.colorWidth = width;
  rec.colorTop = std::max(0, pair.drawColorRect.topPixel(false));
  rec.colorBottom = static_cast<std::int32_t>(rows);
  if (pair.depthRead || pair.depthWrite) {
    const SubpixelRect& area = pair.drawDepthRect;
    // An inverted depth rectangle leaves the depth extent at its reset values. The framebuffer is
    // still fetched below, because the pair may test against depth, but renderPairsUpTo skips the
    // depth read-back when depthWidth is 0.
    if (!area.isInverted()) {
      rec.depthRows = nonNegative(area.bottomPixel(true));
      rec.depthWidth = pair.colorWidth;
      if (rec.depthRows <= 1) rec.depthWidth = std::min(rec.depthWidth, nonNegative(area.rightPixel(true)));
      rec.depthTop = std::max(0, area.topPixel(false));
      rec.depthBottom = static_cast<std::int32_t>(rec.depthRows);
    }
    // The depth framebuffer is requested with the colour row count, not depthRows, so that it
    // covers the whole area the colour draw can reach.
    rec.depth = &framebufferTracker.getOrCreateFramebuffer(pair.depthAddress, 2, pair.colorWidth, rows);
    rec.depth->usedAsDepth = 1;
  }
  return true;
}

// Adds render targets to the record and picks one size that fits them all. Taking the maximum with
// the present target size keeps the request from shrinking a target: a 320x240 framebuffer on a
// 640x200 target asks for 640x240.
bool EmulatorState::preparePairTargets(std::uint32_t k) {
  if (!preparePairFramebuffers(k)) return false;
  RenderTargetTable* table = services().renderTargets();
  if (table == nullptr) return false;
  PairRecord& rec = pairRecords[k];
  rec.colorTarget = &table->getOrCreate({rec.color->address, rec.color->width, rec.color->siz, RenderTarget::kColorUsage});
  rec.targetWidth = std::max(rec.color->width, rec.colorTarget->width);
  rec.targetHeight = std::max(rec.color->height, rec.colorTarget->height);
  if (rec.depth != nullptr) {
    rec.depthTarget = &table->getOrCreate({rec.depth->address, rec.depth->width, 2, RenderTarget::kDepthUsage});
    // Colour and depth are attached together, so the larger of the two decides the size requested
    // for both.
    rec.targetWidth = std::max({rec.targetWidth, rec.depth->width, rec.depthTarget->width});
    rec.targetHeight = std::max({rec.targetHeight, rec.depth->height, rec.depthTarget->height});
  }
  // Set last, once the pointers and sizes are filled in. The loops of renderPairsUpTo use this
  // flag to decide whether the record may be read.
  rec.hasTargets = true;
  return true;
}

// Cached framebuffers refer to the targets they were built from, so entries of a resized target
// have to go before the next cache lookup. Growing depth comes first because it can add to the
// set. Example: pair 0 uses colour A with depth D at 240 rows, then pair 1 enlarges A to 480; D
// must follow to 480.
void EmulatorState::forgetResizedTargets(bool growDepthTargets) {
  CommandWorker* worker = services().framebufferWorker();
  if (growDepthTargets && worker != nullptr) {
    for (const auto& [color, depth] : targetPairs)
      if (depth->resize(worker, color->width, color->height)) resizedTargets.insert(depth);
  }
  if (RenderFramebufferCache* cache = services().framebufferCache())
    for (RenderTarget* target : resizedTargets) cache->forgetTarget(target);
  resizedTargets.clear();
}

// Runs in two passes over the pairs. The first sizes the targets; the second processes textures
// pair by pair and flushes the pairs before a sync point through renderPairsUpTo. loadIndex and
// tileIndex are the workload's starting positions and move on as pairs are processed.
void EmulatorState::renderToRAM(Workload& w, std::uint32_t loadIndex, std::uint32_t tileIndex) {
  FullSyncServices& s = services();
  CommandWorker* worker = s.framebufferWorker();
  RenderTargetTable* table = s.renderTargets();
  resizedTargets.clear();
  targetPairs.clear();
  batchUploadWorkers.clear();
  pairRecords.resize(w.framebufferPairCount);
  firstUnrenderedPair = 0;
  // Tiles from firstTileWithoutTexture up to texturePassTile are hashed but have no texture record
  // yet. Both start at the same index, so the range is empty until a pair has been processed.
  firstTileWithoutTexture = tileIndex;
  texturePassTile = tileIndex;
  drawStreamWorkersJoined = false;
  pairDrawIndex = 0;

  // All pairs are sized before any is drawn, so a target shared by several pairs has reached the
  // largest size they ask for when the first draw uses it.
  for (std::uint32_t k = 0; k < w.framebufferPairCount; ++k) {
    if (!preparePairTargets(k)) continue;
    PairRecord& rec = pairRecords[k];
    rec.color->storage.resetUploadSlots();
    if (rec.depth != nullptr) rec.depth->storage.resetUploadSlots();
    if (rec.colorTarget->resize(worker, rec.targetWidth, rec.targetHeight)) {
      resizedTargets.insert(rec.colorTarget);
      // Zero valid rows make renderPairsUpTo clear the resized target and upload its rows from
      // RDRAM again.
      rec.color->validHeight = 0;
    }
    RenderTarget* depth = rec.depthTarget;
    if (depth == nullptr) {
      if (!dummyDepthTarget)
        dummyDepthTarget = std::make_unique<RenderTarget>(0, RenderTarget::kDepthUsage, table->currentMultisampling(),
                                                          table->currentHighPrecisionColor());
      depth = dummyDepthTarget.get();
      rec.depthTarget = depth;
    }
    targetPairs.emplace_back(rec.colorTarget, depth);
    if (depth->resize(worker, rec.targetWidth, rec.targetHeight)) resizedTargets.insert(depth);
  }
  forgetResizedTargets(true);
  s.holdTextureDeletion();
  w.rdramUploadPool.releaseAll();
  // Opens the command list that renderPairsUpTo ends and submits. Each further call needs a newly
  // opened list, which is why the sync branch below repeats this setup.
  worker->commandList->beginRecording();
  framebufferTracker.resetReinterpretSets();
  s.beginWorkload(worker, w.extendedScale);
  const bool copyWithGPU = emulatorConfiguration().copyWithGPU;
  for (std::uint32_t k = 0; k < w.framebufferPairCount; ++k) {
    FramebufferPair& pair = w.framebufferPairs[k];
    // Without GPU tile copies a pair can only sample what an earlier pair
    // drew after it is back in RDRAM: every pair after the first waits.
    if (!copyWithGPU) pair.syncRequired = k != 0 ? 1 : 0;
    // The pairs before k must be back in RDRAM before k's textures are hashed. With three pairs
    // and no GPU copies, pair 0 is drawn before pair 1 is processed, pair 1 before pair 2, and the
    // call after the loop draws pair 2.
    if (pair.syncRequired) {
      renderPairsUpTo(k);
      // renderPairsUpTo has waited on the fence, so the GPU has finished with the uploads of the
      // last batch and the pool can take them back.
      w.rdramUploadPool.releaseAll();
      worker->commandList->beginRecording();
      framebufferTracker.resetReinterpretSets();
      s.beginWorkload(worker, w.extendedScale);
    }
    processPairTextures(w, pair, loadIndex, tileIndex);
    texturePassTile = tileIndex;
  }
  // Every pair's textures are hashed now; tiles no call samples get their
  // records too.
  texturePassTile = static_cast<std::uint32_t>(w.drawTiles.size());
  // Also needed when there are no pairs at all, since it closes and submits the list opened above.
  renderPairsUpTo(w.framebufferPairCount);
}

// Draws the pairs from firstUnrenderedPair up to, but not including, last, and returns after their
// rows are in RDRAM. Expects the worker's command list to be recording and leaves it submitted and
// finished.
void EmulatorState::renderPairsUpTo(std::uint32_t last) {
  FullSyncServices& s = services();
  Workload& w = workload();
  CommandWorker* worker = s.framebufferWorker();
  if (worker == nullptr) return;
  RenderTargetTable* table = s.renderTargets();
  RenderFramebufferCache* cache = s.framebufferCache();
  const FixedPasses* passes = context.fixedPasses;
  last = std::min(last, w.framebufferPairCount);
  if (pairRecords.size() < last) pairRecords.resize(last);
  const std::uint32_t first = std::min(firstUnrenderedPair, last);

  // Direct drawing is at native resolution.
  const Float2 unitScale{1.0f, 1.0f};
  // Tile operations can resize targets too, so they are prepared for the whole batch before
  // framebuffers are fetched from the cache. Fetching first could leave a draw with a framebuffer
  // built on the old size.
  if (table != nullptr) {
    for (std::uint32_t k = first; k < last; ++k) {
      framebufferTracker.prepareTileOperations(worker, w.framebufferPairs[k].startOperations, unitScale, *table,
                                               resizedTargets);
      framebufferTracker.prepareTileOperations(worker, w.framebufferPairs[k].endOperations, unitScale, *table,
                                               resizedTargets);
    }
  }
  forgetResizedTargets(!resizedTargets.empty());

  const EmulatorConfiguration& config = emulatorConfiguration();
  // Registers the batch's draws before any is recorded. This loop and the recording loop skip the
  // same pairs, so registration order matches pairDrawIndex: if pair 1 has no targets, pair 2 is
  // draw 1. The counter runs on across the batches of a workload.
  for (std::uint32_t k = first; k < last; ++k) {
    const PairRecord& rec = pairRecords[k];
    if (!rec.hasTargets) continue;
    FramebufferPairDraw draw;
    draw.colorTarget = rec.colorTarget;
    draw.depthTarget = rec.depthTarget;
    if (cache != nullptr) {
      FramebufferCacheKey key;
      key.color = {rec.color->address, rec.color->width, rec.color->siz, RenderTarget::kColorUsage};
      // Without depth the key's depth part keeps its default, although the shared dummy target is
      // still passed to the cache.
      if (rec.depth != nullptr) key.depth = {rec.depth->address, rec.depth->width, 2, RenderTarget::kDepthUsage};
      RenderFramebufferCache::Entry& entry = cache->getFramebuffer(key, rec.colorTarget, rec.depthTarget);
      draw.framebuffer = entry.framebuffer.get();
      draw.readOnlyDepthFramebuffer = entry.readOnlyDepthFramebuffer.get();
    }
    const FramebufferPair& pair = w.framebufferPairs[k];
    draw.workload = &w;
    draw.pairIndex = k;
    draw.width = pair.colorWidth;
    draw.height = rec.colorRows;
    draw.targetWidth = rec.targetWidth;
    draw.targetHeight = rec.targetHeight;
    draw.colorAddress = pair.colorAddress;
    draw.postBlendNoise = config.postBlendNoise;
    draw.postBlendNoiseNegative = config.postBlendNoiseNegative;
    s.addFramebufferPair(worker, draw);
  }

  s.waitForUploadQueue();
  s.copyTextureCacheState();
  batchUploadWorkers.clear();
  // Only tiles the texture pass has hashed: a batch drawn at a sync point
  // must not give the tiles of later pairs records of textures not made yet,
  // or they would never be looked up again.
  const auto tileCount = std::min(static_cast<std::uint32_t>(w.drawTiles.size()), texturePassTile);
  // Each batch handles just the tiles hashed since the last one. If the first batch ends at tile
  // 12, it covers 0 to 11 and the next starts at 12; with no new tiles, worker 2 is left out.
  if (tileCount > firstTileWithoutTexture) {
    s.assignTileTextures(w, firstTileWithoutTexture, tileCount - firstTileWithoutTexture);
    if (BufferUploadWorker* tiles = s.uploadWorker(2)) {
      tileUploads.clear();
      BufferUpload u;
      // The upload holds a raw pointer into gpuTiles, so that array must not be reallocated until
      // awaitUploads has returned for this worker.
      u.source = w.gpuTiles.data();
      u.first = firstTileWithoutTexture;
      u.end = std::min<std::uint64_t>(tileCount, w.gpuTiles.size());
      u.stride = sizeof(GPUTile);
      u.usage = rhi::RenderBufferFlag::STORAGE;
      u.destination = &w.bufferSets[Workload::kGpuTilesSet];
      tileUploads.push_back(u);
      tiles->queueUploads(worker, tileUploads);
      batchUploadWorkers.push_back(tiles);
    }
    firstTileWithoutTexture = tileCount;
  }
  // Workers 0 and 1 join the first batch of a workload only; later batches reuse what those
  // uploaded.
  const bool firstBatch = !drawStreamWorkersJoined;
  if (firstBatch) {
    for (std::uint32_t i = 0; i < 2; ++i)
      if (BufferUploadWorker* u = s.uploadWorker(i)) batchUploadWorkers.push_back(u);
    drawStreamWorkersJoined = true;
  }
  s.updateParameterBuffers(worker, w);
  s.uploadBuffers(worker, batchUploadWorkers, firstBatch, w);

  const std::uint32_t ditherSeed = static_cast<std::uint32_t>(frameCounter);
  const FixedPipelineSet* pipelines = context.fixedPipelines;
  auto recordOperations = [&](const std::vector<FramebufferOperation>& operations, std::uint32_t k) {
    if (pipelines == nullptr || table == nullptr || operations.empty()) return;
    framebufferTracker.recordOperations(worker, w.rdramUploadPool, &w.rdramSnapshotLog, *pipelines,
                                        context.textureCache, operations, *table, unitScale, k, frameCounter);
  };
  for (std::uint32_t k = first; k < last; ++k) {
    FramebufferPair& pair = w.framebufferPairs[k];
    // Commands run in recorded order: start operations, the fill of missing rows, the draw, the
    // read-back, then end operations. Moving one changes which pixels the others see.
    recordOperations(pair.startOperations, k);
    PairRecord& rec = pairRecords[k];
    if (rec.hasTargets) {
      Framebuffer& color = *rec.color;
      bool converted = false;
      if (pair.colorChanged) {
        // A changed colour image drops the old draw area, then falls into the clear and full
        // upload below instead of a conversion.
        color.resetDrawArea();
      } else if (color.drawnAsOtherKind(1) && table != nullptr && passes != nullptr) {
        // The newest pixels sit in the depth target of the same address, so they are converted
        // into the colour target. An empty source has nothing to convert, and the ordinary clear
        // and upload rules apply.
        RenderTarget& source = table->getOrCreate({color.address, color.width, color.siz, RenderTarget::kDepthUsage});
        if (!source.isEmpty()) {
          rec.colorTarget->convertFromTarget(worker, source, nonNegative(color.drawArea.leftPixel(false)),
                                             nonNegative(color.drawArea.topPixel(false)),
                                             nonNegative(color.drawArea.pixelWidth(false, true)),
                                             nonNegative(color.drawArea.pixelHeight(false, true)), *passes);
          color.resetDrawArea();
          converted = true;
        }
      }
      // The clear is skipped after a conversion because it would wipe the pixels just converted.
      if ((!converted && color.validHeight == 0) || pair.colorChanged) {
        rec.colorTarget->clearColor(worker);
        color.validHeight = 0;
      }
      // Fetches just the rows below the valid ones: 200 valid of 240 uploads 40. The height is
      // marked valid whatever the upload returns, so rows outside RAM are not tried again for the
      // next pair.
      if (color.validHeight < color.height) {
        uploadMissingRows(w, k, color, *rec.colorTarget, 1, pair.colorFormat);
        color.validHeight = color.height;
      }

      bool depthUploaded = false;
      // Depth follows the same steps as colour, with the kinds swapped: the source of a conversion
      // is now the colour target. depthUploaded is kept for the ownership test after the draw.
      if (rec.depth != nullptr) {
        Framebuffer& depth = *rec.depth;
        bool depthConverted = false;
        if (pair.depthChanged) {
          depth.resetDrawArea();
        } else if (depth.drawnAsOtherKind(2) && table != nullptr && passes != nullptr) {
          RenderTarget& source = table->getOrCreate({depth.address, depth.width, depth.siz, RenderTarget::kColorUsage});
          if (!source.isEmpty()) {
            rec.depthTarget->convertFromTarget(worker, source, nonNegative(depth.drawArea.leftPixel(false)),
                                               nonNegative(depth.drawArea.topPixel(false)),
                                               nonNegative(depth.drawArea.pixelWidth(false, true)),
                                               nonNegative(depth.drawArea.pixelHeight(false, true)), *passes);
            depth.resetDrawArea();
            depthConverted = true;
          }
        }
        if ((!depthConverted && depth.validHeight == 0) || pair.depthChanged) {
          rec.depthTarget->clearDepth(worker);
          depth.validHeight = 0;
        }
        if (depth.validHeight < depth.height) {
          depthUploaded = uploadMissingRows(w, k, depth, *rec.depthTarget, 2, 5);
          depth.validHeight = depth.height;
        }
      }

      s.drawFramebufferPair(worker, pairDrawIndex++);
      const std::uint64_t id = framebufferTracker.nextRenderId();
      color.renderId = id;
      color.drawArea = color.drawArea.unionWith(pair.drawColorRect);
      color.lastWriteKind = 1;
      // A pair that merely reads depth does not claim the framebuffer as depth, unless its
      // contents were just uploaded or last written as colour. The claim decides whether a later
      // pair has to convert.
      if (rec.depth != nullptr && rec.depthWidth != 0 &&
          (depthUploaded || rec.depth->lastWriteKind == 1 || pair.depthWrite)) {
        rec.depth->drawArea = rec.depth->drawArea.unionWith(pair.drawDepthRect);
        rec.depth->lastWriteKind = 2;
      }
      if (passes != nullptr) {
        // Recorded right after the draw, so it takes the pixels before later pairs draw on the
        // same target. It only queues GPU work; the bytes reach RDRAM after the fence below.
        color.recordReadback(worker, *rec.colorTarget, rec.colorWidth, nonNegative(rec.colorTop),
                             nonNegative(rec.colorBottom), pair.colorFormat, ditherSeed, *passes);
        if (rec.depth != nullptr && rec.depthWidth != 0)
          rec.depth->recordReadback(worker, *rec.depthTarget, rec.depthWidth, nonNegative(rec.depthTop),
                                    nonNegative(rec.depthBottom), 5, ditherSeed, *passes);
      }
    }
    recordOperations(pair.endOperations, k);
  }

  worker->commandList->endRecording();
  s.waitForUploads();
  // The recorded copies read the upload buffers: their CPU copies must be
  // done before the list runs, whoever recorded them.
  for (BufferUploadWorker* u : batchUploadWorkers) u->awaitUploads();
  worker->submitList();
  // The read-back data may be read by the CPU only once the GPU has finished writing it.
  worker->awaitFence();

  // The read-back is bounded by the emulated RAM: a framebuffer that
  // reaches past it has only its rows inside written.
  for (std::uint32_t k = first; k < last; ++k) {
    // Runs in pair order, so where two pairs cover the same RDRAM the later one's pixels remain.
    PairRecord& rec = pairRecords[k];
    if (!rec.hasTargets || passes == nullptr) continue;
    rec.color->readbackIntoRDRAM(rdram, rdramSize, std::min(rec.colorWidth, rec.color->width),
                                 nonNegative(rec.colorTop), nonNegative(rec.colorBottom));
    if (rec.depth != nullptr && rec.depthWidth != 0)
      rec.depth->readbackIntoRDRAM(rdram, rdramSize, std::min(rec.depthWidth, rec.depth->width),
                                   nonNegative(rec.depthTop), nonNegative(rec.depthBottom));
  }
  // The next batch starts here, so no pair is drawn twice.
  firstUnrenderedPair = last;
}

// Copies the rows from validHeight to the framebuffer's end out of RDRAM, logs them under the
// pair, and records their upload into the target. Returns true only if an upload was recorded.
// Callers ensure validHeight is below height, since the row count is an unsigned subtraction. Rows
// drawn earlier in the same batch are not in RDRAM yet, so this reads the state before the batch.
bool EmulatorState::uploadMissingRows(Workload& w, std::uint32_t pairIndex, Framebuffer& framebuffer,
                                      RenderTarget& target, std::uint32_t kind, std::uint8_t format) {
  const std::uint64_t rowBytes = framebuffer.rowBytes(framebuffer.width);
  const std::uint32_t firstRow = framebuffer.validHeight;
  // Computed in 64 bits so an address near the top of the 32-bit range cannot wrap round and pass
  // the bounds test. With 640-byte rows and 200 valid, the start lies 128000 bytes past the
  // address.
  const std::uint64_t start = std::uint64_t(framebuffer.address) + firstRow * rowBytes;
  std::uint64_t length = std::uint64_t(framebuffer.height - firstRow) * rowBytes;
  // Framebuffer addresses come from display lists and may end past the
  // emulated RAM: only the bytes inside it are logged.
  if (start >= rdramSize || length == 0) return false;
  length = std::min(length, rdramSize - start);
  if (framebuffer.swapBuffer.size() < length) framebuffer.swapBuffer.resize(length);
  swapCopyFromRDRAM(framebuffer.swapBuffer.data(), rdram, rdramSize, static_cast<std::uint32_t>(start),
                    static_cast<std::uint32_t>(length));
  w.rdramSnapshotLog.append(pairIndex, static_cast<std::uint32_t>(start), framebuffer.swapBuffer.data(),
                            static_cast<std::uint32_t>(length));
  CommandWorker* worker = services().framebufferWorker();
  // Tested after the append, so the snapshot log holds the rows even when no upload can be
  // recorded.
  if (context.fixedPasses == nullptr || worker == nullptr) return false;
  RDRAMUpload* upload = framebuffer.uploadFromSnapshot(worker, w.rdramSnapshotLog, w.rdramUploadPool, kind, format,
                                                       pairIndex, firstRow, framebuffer.height - firstRow,
                                                       *context.fixedPasses);
  if (upload == nullptr) return false;
  // Counts whole rows left after the cut at the end of RAM: 10000 bytes with 640-byte rows gives
  // 15, and the last 400 bytes are not applied.
  const auto rows = static_cast<std::uint32_t>(length / std::max<std::uint64_t>(rowBytes, 1));
  target.applyRDRAMUpload(worker, *upload, framebuffer.width, rows, firstRow, *context.fixedPasses);
  return true;
}

}  // namespace render
