// The tracker's render side: a pair's framebuffer operations as GPU work.
// Preparing sizes the tile-copy textures and the render targets they are
// taken from before the framebuffer renderer binds anything; recording
// draws the CPU-write patches at once and gathers copies and
// reinterpretations into scratch lists, so that each group is recorded
// between a single barrier batch before and a single one after.
#include <algorithm>
#include <cmath>

#include "render/fixed_pipeline_set.h"
#include "render/framebuffer_tracker.h"
#include "render/render_target.h"
#include "render/render_target_table.h"
#include "render/texture_cache.h"
#include "render/texture_specs.h"
#include "render/unmade_notice.h"

namespace render {

namespace {

using rhi::RenderTextureLayout;

// Largest side, in texels, that a tile copy is given. It is a multiple of 32, so rounding an
// accepted size up with roundUp32 can't push a texture past it.
constexpr std::uint32_t kMaxTileCopySize = 16384;

// Keeps a side within 1 to kMaxTileCopySize, so an empty region still gets a one-texel texture
// instead of a zero-sized one that a device can't create.
std::uint32_t clampTileSize(long value) {
  if (value < 1) return 1;
  return value > long(kMaxTileCopySize) ? kMaxTileCopySize : std::uint32_t(value);
}

// Unlike a size, a position may be 0. Positions and sizes both stop at 16384, so the sum of the
// two formed in recordTileCopy is at most 32768 and can't wrap.
std::uint32_t clampTilePosition(long value) {
  if (value < 0) return 0;
  return value > long(kMaxTileCopySize) ? kMaxTileCopySize : std::uint32_t(value);
}

// Next multiple of 32, with exact multiples kept: 33 gives 64 / 32 * 32 = 64, and 32 gives 63 / 32
// * 32 = 32.
std::uint32_t roundUp32(std::uint32_t value) { return (value + 31) / 32 * 32; }

// One gathered copy draw. The pointers are borrowed from the tile copy and the source target, so
// both must keep their textures until the lists have been recorded.
struct CopyEntry {
  rhi::RenderTexture* source = nullptr;
  rhi::RenderTexture* destination = nullptr;
  const rhi::RenderFramebuffer* framebuffer = nullptr;
  rhi::RenderDescriptorSet* set = nullptr;
  float rect[4] = {};  // left, top, width, height in source texels
  // False for a region wholly outside the source target: the texture still
  // goes through the barriers so that draws sampling it find it readable.
  bool draw = false;
};

// One gathered dispatch. The constants are held by value because they are pushed only after the
// whole operation list has been walked.
struct ReinterpretEntry {
  rhi::RenderTexture* source = nullptr;
  rhi::RenderTexture* destination = nullptr;
  FbReinterpretCB constants;
  rhi::RenderDescriptorSet* set = nullptr;
};

// Per thread, so that the workload and present threads can each record
// without sharing them; emptied, never freed, at every recording.
struct OperationScratch {
  std::vector<CopyEntry> copies;
  std::vector<RenderTarget*> sourceTargets;  // ordered by identity, each once
  std::vector<ReinterpretEntry> reinterprets;
  std::vector<rhi::RenderTexture*> discards;
  std::vector<rhi::RenderTextureBarrier> discardBarriers, beforeBarriers, afterBarriers;

  void clear() {
    copies.clear();
    sourceTargets.clear();
    reinterprets.clear();
    discards.clear();
    discardBarriers.clear();
    beforeBarriers.clear();
    afterBarriers.clear();
  }
};

// The reference is to the calling thread's own instance, so it must not be handed to another
// thread or kept across a second recording on the same thread, which empties it.
OperationScratch& threadScratch() {
  thread_local OperationScratch scratch;
  return scratch;
}

// One barrier per texture in a batch: a texture named twice would be moved
// from a layout it is no longer in.
void addBarrier(std::vector<rhi::RenderTextureBarrier>& barriers, rhi::RenderTexture* texture,
                RenderTextureLayout layout) {
  // A linear search is enough for the few textures of one batch. When a texture is added again,
  // the later layout replaces the earlier one.
  for (rhi::RenderTextureBarrier& b : barriers) {
    if (b.texture == texture) {
      b.layout = layout;
      return;
    }
  }
  barriers.push_back({texture, layout});
}

void recordBarriers(rhi::RenderCommandList* list, rhi::RenderBarrierStages stages,
                    const std::vector<rhi::RenderTextureBarrier>& barriers) {
  // An empty batch records nothing, so callers don't have to test their lists first.
  if (barriers.empty()) return;
  list->insertBarriers(stages, nullptr, 0, barriers.data(), static_cast<std::uint32_t>(barriers.size()));
}

// Several tile copies often read one target. The sorted insert keeps the list free of duplicates,
// so the target's resolved texture gets one barrier however many copies use it.
void addSourceTarget(std::vector<RenderTarget*>& targets, RenderTarget* target) {
  auto at = std::lower_bound(targets.begin(), targets.end(), target);
  if (at == targets.end() || *at != target) targets.insert(at, target);
}

}  // namespace

// What the record steps share during one recordOperations call. It is mostly references and
// borrowed pointers, so it must not outlive that call.
struct FramebufferTracker::RecordContext {
  CommandWorker* worker;
  RDRAMUploadPool& workloadUploads;
  const RDRAMSnapshotLog* snapshotLog;
  const FixedPipelineSet& pipelines;
  FixedPasses passes;
  TextureCache* textureCache;
  RenderTargetTable& table;
  std::uint32_t pairIndex;
  std::uint64_t frameIndex;
  OperationScratch& scratch;
};

// Looks up without inserting, unlike tileCopies[id]. The record steps use it so that an id nobody
// prepared stays absent and its operation is passed over.
TileCopy* FramebufferTracker::findTileCopy(std::uint64_t id) {
  auto it = tileCopies.find(id);
  return it == tileCopies.end() ? nullptr : &it->second;
}

// ------------------------------------------------------------- prepare

void FramebufferTracker::prepareTileOperations(CommandWorker* worker, std::span<const FramebufferOperation> operations,
                                               Float2 resolutionScale, RenderTargetTable& table,
                                               std::set<RenderTarget*>& resizedTargets) {
  // Operations are taken in list order, because a reinterpretation derives its size and dither
  // values from its source copy, which an earlier operation in the list has to have brought up to
  // date. Recording walks the list in the same order.
  for (const FramebufferOperation& op : operations) {
    switch (op.type) {
      case FramebufferOperation::Type::ReinterpretTile:
        prepareReinterpretation(worker, op.reinterpretTile, table.currentHighPrecisionColor());
        break;
      case FramebufferOperation::Type::CreateTileCopy:
        prepareTileCopy(worker, op.createTileCopy, resolutionScale, table, resizedTargets);
        break;
      // CPU writes need no tile texture, and the target they go to is looked up when they are
      // recorded.
      case FramebufferOperation::Type::WriteChanges:
        break;
    }
  }
}

namespace {
// Every tile copy of every tracker: one line however many copies meet it.
UnmadeNotice tileCopyNotice;
}  // namespace

// Grows the texture when the wanted size no longer fits and otherwise keeps it, so it can be
// larger than copy.width by copy.height. Users must therefore go by the copy's own size and not
// the texture's. A failed creation leaves the pointer null, so the next preparation tries again.
void FramebufferTracker::ensureTileCopyTexture(CommandWorker* worker, TileCopy& copy, bool highPrecision) {
  if (copy.texture != nullptr && (copy.textureWidth < copy.width || copy.textureHeight < copy.height)) {
    // The framebuffer refers to the texture as its attachment, so it goes first. prepareTileCopy
    // then sees it missing and builds one for the new texture.
    copy.framebuffer.reset();
    copy.texture.reset();
  }
  if (copy.texture != nullptr) return;
  // Rounding up leaves room for small changes of size: a copy 75 texels wide gets 96 and is not
  // made again until it needs more than 96.
  copy.textureWidth = roundUp32(copy.width);
  copy.textureHeight = roundUp32(copy.height);
  copy.texture = worker->device->createTexture(texture2DSpec(
      copy.textureWidth, copy.textureHeight, colorBufferFormat(highPrecision),
      rhi::RenderTextureFlag::RENDER_TARGET | rhi::RenderTextureFlag::STORAGE |
          rhi::RenderTextureFlag::UNORDERED_ACCESS));
  // Tells recording that the content is still undefined. The flag stays up until a record step has
  // queued the texture for its discard, even if that happens in a later recording.
  copy.newTexture = 1;
}

void FramebufferTracker::prepareTileCopy(CommandWorker* worker, const FramebufferOperation::CreateTileCopyFields& o,
                                         Float2 scale, RenderTargetTable& table,
                                         std::set<RenderTarget*>& resizedTargets) {
  // The entry is created even when no framebuffer is found, so the skip mark has somewhere to live
  // and both recording and later reinterpretations can see it.
  TileCopy& tc = tileCopies[o.tileCopyId];
  Framebuffer* fb = findFramebuffer(o.address);
  if (fb == nullptr) {
    tc.skip = 1;
    return;
  }
  const TileCopyDescription& d = o.description;
  // An inverted region is empty, not a wrapped four-billion-pixel one.
  const float regionWidth = d.right > d.left ? float(d.right - d.left) : 0.0f;
  const float regionHeight = d.bottom > d.top ? float(d.bottom - d.top) : 0.0f;
  tc.id = o.tileCopyId;
  tc.address = o.address;
  // Edges are scaled and rounded to the nearest texel. With a scale of 1.5, a region from 10 to 60
  // has width 50 * 1.5 = 75 and left 15. The size is not yet cut to the target's edge;
  // recordTileCopy does that.
  tc.width = clampTileSize(std::lroundf(regionWidth * scale.x));
  tc.height = clampTileSize(std::lroundf(regionHeight * scale.y));
  tc.left = clampTilePosition(std::lroundf(float(d.left) * scale.x));
  tc.top = clampTilePosition(std::lroundf(float(d.top) * scale.y));
  // A plain copy is sampled without scale, shift or mask, so these are set to neutral values.
  // prepareReinterpretation writes real ones into its destination.
  tc.ulScaleS = 1;
  tc.ulScaleT = 1;
  tc.texelShift[0] = tc.texelShift[1] = 0;
  tc.texelMask[0] = tc.texelMask[1] = 0xFFFFFFFFu;
  tc.ditherOffset[0] = tc.left;
  tc.ditherOffset[1] = tc.top;
  tc.ditherPattern = d.ditherPattern;
  // Ids come back in later generations; one that was a reinterpretation's
  // destination must not keep its texel scale as a plain copy.
  tc.sampleScale = 1.0f;
  // The resize marks belong to this preparation alone. They have to be cleared here because the
  // code below only ever raises them.
  tc.colorTargetResized = tc.depthTargetResized = tc.skip = 0;

  const bool highPrecision = table.currentHighPrecisionColor();
  ensureTileCopyTexture(worker, tc, highPrecision);
  // Also reached when the texture was kept but an earlier framebuffer creation failed, so the
  // attempt is repeated without making the texture again.
  if (tc.framebuffer == nullptr && tc.texture != nullptr) {
    const rhi::RenderTexture* attachments[] = {tc.texture.get()};
    rhi::RenderFramebufferSpec spec;
    spec.colorAttachments = attachments;
    spec.colorAttachmentsCount = 1;
    tc.framebuffer = worker->device->createFramebuffer(spec);
  }
  // The copy is not made (its draws sample none); the next one asks again.
  tileCopyNotice.check(tc.texture != nullptr && tc.framebuffer != nullptr,
                       "A tile copy of %ux%u gets no texture or framebuffer from the device; it is skipped until it "
                       "gets them.",
                       tc.width, tc.height);

  std::uint32_t scaledWidth = 0, scaledHeight = 0;
  std::int32_t misalignment = 0;
  RenderTarget::computeScaledSize(fb->width, fb->height, scale, scaledWidth, scaledHeight, misalignment);
  // The colour target is needed even for a framebuffer last drawn as depth, since recordTileCopy
  // converts the depth values into it and copies from there.
  RenderTarget& color = table.getOrCreate({fb->address, fb->width, fb->siz, RenderTarget::kColorUsage});
  // A true result means the old content is gone. The mark goes on the copy that caused the resize,
  // so that recordTileCopy clears and refills the target just before that copy. A later copy of
  // the same framebuffer finds the size already right and leaves the pixels alone.
  if (color.resize(worker, scaledWidth, scaledHeight)) {
    color.resolutionScale = scale;
    resizedTargets.insert(&color);
    tc.colorTargetResized = 1;
  }
  if (fb->usedAsDepth) {
    RenderTarget& depth = table.getOrCreate({fb->address, fb->width, fb->siz, RenderTarget::kDepthUsage});
    if (depth.resize(worker, scaledWidth, scaledHeight)) {
      depth.resolutionScale = scale;
      resizedTargets.insert(&depth);
      tc.depthTargetResized = 1;
    }
  }
}

// Sizes the destination from the source's current size, so the source must have been prepared
// first. A chain works the same way: the destination of one reinterpretation can be the source of
// the next, and a skip is passed along with it.
void FramebufferTracker::prepareReinterpretation(CommandWorker* worker,
                                                 const FramebufferOperation::ReinterpretTileFields& o,
                                                 bool highPrecision) {
  TileCopy& src = tileCopies[o.srcTileCopyId];
  // A source this workload could not copy still holds an older copy's
  // pixels; neither it nor a destination left from an earlier workload may
  // be read.
  if (src.texture == nullptr || src.skip) {
    // The mark is also set on an entry that the lookup has just created, so recording rejects it
    // as well. The destination is only searched for, as there is no point in creating an entry
    // just to skip it.
    src.skip = 1;
    if (auto it = tileCopies.find(o.dstTileCopyId); it != tileCopies.end()) it->second.skip = 1;
    return;
  }
  // The same bytes read with larger texels give fewer of them, and the
  // reverse. Pixel-size codes are two bits; anything larger is taken as 3.
  const std::uint32_t srcSiz = std::min<std::uint32_t>(o.srcSiz, 3), dstSiz = std::min<std::uint32_t>(o.dstSiz, 3);
  // Each step of the size code halves or doubles the width; the height is unchanged. A source 64
  // wide going from code 1 to 2 becomes 64 >> 1 = 32 with a sample scale of 2, and from code 2 to
  // 1 it becomes 128 with 0.5. The 64-bit width leaves room for the largest shift before clamping.
  std::uint64_t w = src.width, h = src.height;
  float sampleScale = 1.0f;
  if (dstSiz > srcSiz) {
    w >>= dstSiz - srcSiz;
    sampleScale = float(1u << (dstSiz - srcSiz));
  } else if (dstSiz < srcSiz) {
    w <<= srcSiz - dstSiz;
    sampleScale = 1.0f / float(1u << (srcSiz - dstSiz));
  }
  // This may insert while src is still in use, so tileCopies must be a container whose references
  // survive an insertion.
  TileCopy& dst = tileCopies[o.dstTileCopyId];
  dst.id = o.dstTileCopyId;
  dst.skip = 0;
  dst.ulScaleS = o.ulScaleS;
  dst.ulScaleT = o.ulScaleT;
  dst.texelShift[0] = o.texelShift[0];
  dst.texelShift[1] = o.texelShift[1];
  dst.texelMask[0] = o.texelMask[0];
  dst.texelMask[1] = o.texelMask[1];
  // The limit is applied in 64 bits before the narrowing to long, which has only 32 bits on some
  // platforms. A width shifted down to 0 is raised to 1.
  dst.width = clampTileSize(long(std::min<std::uint64_t>(w, kMaxTileCopySize)));
  dst.height = clampTileSize(long(std::min<std::uint64_t>(h, kMaxTileCopySize)));
  dst.sampleScale = sampleScale;
  // The dither position and pattern follow the pixels from the source copy, so the result stays
  // aligned with where the region lay in the framebuffer.
  dst.ditherOffset[0] = src.ditherOffset[0];
  dst.ditherOffset[1] = src.ditherOffset[1];
  dst.ditherPattern = src.ditherPattern;
  // Only the texture is ensured: the destination is written by a compute pass and needs no
  // framebuffer.
  ensureTileCopyTexture(worker, dst, highPrecision);
}

// -------------------------------------------------------------- record

void FramebufferTracker::recordOperations(CommandWorker* worker, RDRAMUploadPool& workloadUploads,
                                          const RDRAMSnapshotLog* snapshotLog, const FixedPipelineSet& pipelines,
                                          TextureCache* textureCache,
                                          std::span<const FramebufferOperation> operations, RenderTargetTable& table,
                                          Float2 /*resolutionScale: the targets were sized when prepared*/,
                                          std::uint32_t pairIndex, std::uint64_t frameIndex) {
  OperationScratch& scratch = threadScratch();
  scratch.clear();
  RecordContext context{worker,      workloadUploads, snapshotLog, pipelines, pipelines.passes(),
                        textureCache, table,           pairIndex,   frameIndex, scratch};

  // This walk already records some work: CPU-write patches, target clears and conversions,
  // resolves and the palette placeholder's barrier all go into the command list here. The gathered
  // copies and dispatches follow after the loop, so they find that work done.
  for (const FramebufferOperation& op : operations) {
    switch (op.type) {
      case FramebufferOperation::Type::WriteChanges: {
        Framebuffer* fb = findFramebuffer(op.writeChanges.address);
        // lastWriteKind also serves as the usage in the target's key below, so it selects whether
        // the colour or the depth target is patched. With 0 there is no such target.
        if (fb == nullptr || fb->lastWriteKind == 0) break;
        RDRAMUpload* upload = workloadUploads.find(op.writeChanges.uploadId);
        if (upload == nullptr) break;
        RenderTarget& target = table.getOrCreate({fb->address, fb->width, fb->siz, fb->lastWriteKind});
        // An empty target is left alone, because it has no texture to draw the patch into.
        if (!target.isEmpty()) target.applyRDRAMUpload(worker, *upload, fb->width, fb->height, 0, context.passes);
        break;
      }
      case FramebufferOperation::Type::CreateTileCopy:
        recordTileCopy(context, op.createTileCopy);
        break;
      case FramebufferOperation::Type::ReinterpretTile:
        recordReinterpretation(context, op.reinterpretTile);
        break;
    }
  }

  rhi::RenderCommandList* list = worker->commandList.get();
  // New textures are discarded before their first use, as their memory holds nothing defined. The
  // discard requires the write layout, so the barriers come first. The second loop runs over the
  // barriers and not the discards, since addBarrier has already reduced them to one per texture.
  if (!scratch.discards.empty()) {
    for (rhi::RenderTexture* t : scratch.discards) addBarrier(scratch.discardBarriers, t, RenderTextureLayout::COLOR_WRITE);
    recordBarriers(list, rhi::RenderBarrierStage::GRAPHICS, scratch.discardBarriers);
    for (const rhi::RenderTextureBarrier& b : scratch.discardBarriers) list->discardTexture(b.texture);
  }

  // Compute is included because the reinterpretations below sample the copies made just before
  // them, while later draws sample them in the graphics stages.
  constexpr rhi::RenderBarrierStages kReadStages = rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE;
  if (!scratch.copies.empty()) {
    for (const CopyEntry& e : scratch.copies)
      addBarrier(scratch.beforeBarriers, e.destination, RenderTextureLayout::COLOR_WRITE);
    for (RenderTarget* t : scratch.sourceTargets)
      addBarrier(scratch.beforeBarriers, t->getResolvedTexture(), RenderTextureLayout::SHADER_READ);
    recordBarriers(list, rhi::RenderBarrierStage::GRAPHICS, scratch.beforeBarriers);
    list->bindPipeline(pipelines.textureCopyPipeline.get());
    list->bindGraphicsLayout(pipelines.textureCopyLayout.get());
    // No vertex buffer is bound: the three vertices drawn for each copy have to be derived from
    // the vertex index by the shader.
    list->bindVertexBuffers(0, nullptr, 0, nullptr);
    const rhi::RenderDescriptorSet* bound = nullptr;
    for (const CopyEntry& e : scratch.copies) {
      if (!e.draw) continue;
      list->bindFramebuffer(e.framebuffer);
      // The viewport starts at the destination's corner and has the size of the clipped region.
      // Where that region lies in the source goes to the shader through the constants instead.
      const rhi::RenderViewport viewport{0.0f, 0.0f, e.rect[2], e.rect[3], 0.0f, 1.0f};
      const rhi::RenderRect scissor{0, 0, std::int32_t(std::lroundf(e.rect[2])), std::int32_t(std::lroundf(e.rect[3]))};
      list->setViewports(&viewport, 1);
      list->setScissors(&scissor, 1);
      // Neighbouring copies from one target share its descriptor set, so it is bound again only
      // when the source changes.
      if (e.set != bound) {
        list->bindGraphicsDescriptorSet(e.set, 0);
        bound = e.set;
      }
      const TextureCopyCB constants{{e.rect[0], e.rect[1]}, {e.rect[2], e.rect[3]}};
      list->pushGraphicsConstants(0, &constants, 0, sizeof(constants));
      list->drawInstanced(3, 1, 0, 0);
    }
    // Entries that were not drawn are included, matching the batch before the draws. Source
    // targets are not, since they stay in the readable layout.
    for (const CopyEntry& e : scratch.copies)
      addBarrier(scratch.afterBarriers, e.destination, RenderTextureLayout::SHADER_READ);
    recordBarriers(list, kReadStages, scratch.afterBarriers);
  }

  if (!scratch.reinterprets.empty()) {
    // The lists still hold the copies' barriers. Left in, they would move finished copies back to
    // the layout for writing.
    scratch.beforeBarriers.clear();
    scratch.afterBarriers.clear();
    // Only destinations are moved. Sources are expected to be in the readable layout already,
    // which is where the barriers after the copies, or after an earlier recording, leave them.
    for (const ReinterpretEntry& e : scratch.reinterprets)
      addBarrier(scratch.beforeBarriers, e.destination, RenderTextureLayout::GENERAL);
    recordBarriers(list, rhi::RenderBarrierStage::COMPUTE, scratch.beforeBarriers);
    list->bindPipeline(pipelines.framebufferReinterpretPipeline.get());
    list->bindComputeLayout(pipelines.framebufferReinterpretLayout.get());
    for (const ReinterpretEntry& e : scratch.reinterprets) {
      list->bindComputeDescriptorSet(e.set, 0);
      list->pushComputeConstants(0, &e.constants, 0, sizeof(e.constants));
      // One group for every started block of 8 texels: a width of 100 gives 107 / 8 = 13 groups,
      // the last of them partly outside the image.
      list->dispatch((e.constants.resolution[0] + 7) / 8, (e.constants.resolution[1] + 7) / 8, 1);
    }
    for (const ReinterpretEntry& e : scratch.reinterprets)
      addBarrier(scratch.afterBarriers, e.destination, RenderTextureLayout::SHADER_READ);
    recordBarriers(list, kReadStages, scratch.afterBarriers);
  }
}

// Prepares and records in one go. The order matters: recording relies on the textures, sizes and
// skip or resize marks that preparing leaves in the tile copies.
void FramebufferTracker::performOperations(CommandWorker* worker, RDRAMUploadPool& workloadUploads,
                                           const RDRAMSnapshotLog* snapshotLog, const FixedPipelineSet& pipelines,
                                           TextureCache* textureCache,
                                           std::span<const FramebufferOperation> operations, RenderTargetTable& table,
                                           Float2 resolutionScale, std::uint32_t pairIndex, std::uint64_t frameIndex,
                                           std::set<RenderTarget*>& resizedTargets) {
  resetReinterpretSets();
  const Float2 scale = resolutionScale;
  prepareTileOperations(worker, operations, scale, table, resizedTargets);
  recordOperations(worker, workloadUploads, snapshotLog, pipelines, textureCache, operations, table, resolutionScale,
                   pairIndex, frameIndex);
}

namespace {

// Draws the framebuffer's rows as the snapshot log held them at the pair
// into a target whose content was lost when it was made again. The upload
// is drawn with the rows the snapshot really holds: past them the pooled
// upload keeps whatever an earlier use left.
void reapplySnapshot(CommandWorker* worker, const RDRAMSnapshotLog* log, RDRAMUploadPool& pool, Framebuffer& fb,
                     RenderTarget& target, std::uint32_t kind, std::uint32_t pairIndex, const FixedPasses& passes) {
  if (log == nullptr) return;
  const std::uint32_t rowBytes = fb.rowBytes(fb.width);
  // Guards the division below, which takes the number of whole rows from the entry's length.
  if (rowBytes == 0) return;
  const RDRAMSnapshotLog::Entry* entry = log->findLast(pairIndex, fb.address);
  if (entry == nullptr) return;
  // With 640 bytes per row and an entry of 64000 bytes, 100 rows are drawn even if the framebuffer
  // has 240. A partial last row is dropped.
  const std::uint32_t rows = std::min(fb.height, entry->length / rowBytes);
  RDRAMUpload* upload = fb.uploadFromSnapshot(worker, *log, pool, kind, fb.format, pairIndex, 0, rows, passes);
  if (upload != nullptr) target.applyRDRAMUpload(worker, *upload, fb.width, rows, 0, passes);
}

}  // namespace

// Brings the source target up to date, then queues the copy. Refilling and depth conversion change
// the target's pixels, so both must come before the resolve, and the resolve before the gathered
// draw that reads the resolved texture.
void FramebufferTracker::recordTileCopy(RecordContext& c, const FramebufferOperation::CreateTileCopyFields& o) {
  TileCopy* tc = findTileCopy(o.tileCopyId);
  if (tc == nullptr || tc->skip || tc->texture == nullptr || tc->framebuffer == nullptr) return;
  Framebuffer* fb = findFramebuffer(o.address);
  if (fb == nullptr) return;
  RenderTarget& color = c.table.getOrCreate({fb->address, fb->width, fb->siz, RenderTarget::kColorUsage});
  if (color.isEmpty()) return;
  // The clear comes first because the snapshot may cover only some of the rows, and the remainder
  // would otherwise be undefined.
  if (tc->colorTargetResized) {
    color.clearColor(c.worker);
    reapplySnapshot(c.worker, c.snapshotLog, uploadPool, *fb, color, 1, c.pairIndex, c.passes);
  }
  if (fb->lastWriteKind == 2) {
    // Last drawn as a depth buffer: the copy reads the depth values as colour.
    RenderTarget& depth = c.table.getOrCreate({fb->address, fb->width, fb->siz, RenderTarget::kDepthUsage});
    // The depth target needs its own refill before it is converted, or the conversion would carry
    // undefined values into the colour target.
    if (tc->depthTargetResized) {
      depth.clearDepth(c.worker);
      reapplySnapshot(c.worker, c.snapshotLog, uploadPool, *fb, depth, 2, c.pairIndex, c.passes);
    }
    const SubpixelRect& area = fb->drawArea;
    if (!area.isInverted()) {
      // Negative edges are raised to 0 because the conversion takes unsigned values: -5 would turn
      // into a position of over four billion. After that the area may be empty, hence the test
      // below.
      const std::int32_t left = std::max(area.leftPixel(false), 0), top = std::max(area.topPixel(false), 0);
      const std::int32_t right = area.rightPixel(true), bottom = area.bottomPixel(true);
      if (right > left && bottom > top)
        color.convertFromTarget(c.worker, depth, std::uint32_t(left), std::uint32_t(top), std::uint32_t(right - left),
                                std::uint32_t(bottom - top), c.passes);
    }
    fb->resetDrawArea();
  }
  color.resolve(c.worker, c.passes);
  addSourceTarget(c.scratch.sourceTargets, &color);
  if (tc->newTexture) {
    c.scratch.discards.push_back(tc->texture.get());
    tc->newTexture = 0;
  }
  // The set is made once per target and written only then, so it stays valid just as long as the
  // target keeps the same resolved texture.
  if (color.tileCopySourceSet == nullptr) {
    color.tileCopySourceSet = std::make_unique<TextureCopyDescriptorSet>(c.worker->device);
    if (color.tileCopySourceSet->descriptorSet != nullptr)
      color.tileCopySourceSet->descriptorSet->writeTexture(color.tileCopySourceSet->gInput, color.getResolvedTexture(),
                                                           RenderTextureLayout::SHADER_READ,
                                                           color.getResolvedTextureView());
  }

  CopyEntry entry;
  entry.source = color.getResolvedTexture();
  entry.destination = tc->texture.get();
  entry.framebuffer = tc->framebuffer.get();
  entry.set = color.tileCopySourceSet->descriptorSet.get();
  // After a resolution change the region can reach past the target, or lie
  // wholly beyond its right or bottom edge: then nothing is copied.
  entry.draw = tc->left < color.width && tc->top < color.height;
  // The region is cut at the target's right and bottom edges. With left 300, width 64 and a target
  // 320 wide, 320 - 300 = 20 columns are copied. The test above guarantees that these unsigned
  // subtractions don't wrap.
  if (entry.draw) {
    entry.rect[0] = float(tc->left);
    entry.rect[1] = float(tc->top);
    entry.rect[2] = float(std::min(tc->left + tc->width, color.width) - tc->left);
    entry.rect[3] = float(std::min(tc->top + tc->height, color.height) - tc->top);
  }
  c.scratch.copies.push_back(entry);
}

// Returns the palette's cached data texture, or a small placeholder made on first need. A hash of
// 0 stands for no palette. The result is borrowed from the cache or the tracker, and may be null
// if the placeholder can't be created.
const rhi::RenderTexture* FramebufferTracker::paletteTexture(CommandWorker* worker, TextureCache* textureCache,
                                                             std::uint64_t tlutHash, std::uint64_t frameIndex) {
  if (tlutHash != 0 && textureCache != nullptr) {
    std::uint32_t slot = 0;
    if (textureCache->lookupTextureIndex(tlutHash, frameIndex, slot)) {
      const CachedTexture* cached = textureCache->textureAt(slot);
      if (cached != nullptr && cached->tmem != nullptr) return cached->tmem.get();
    }
  }
  // Without a palette (or with one the cache lost) the pass reads the
  // placeholder, never a binding left from an earlier recording whose
  // texture may be gone.
  if (dummyTlutTexture == nullptr) {
    rhi::RenderTextureSpec spec;
    spec.dimension = rhi::RenderTextureDimension::TEXTURE_1D;
    spec.width = 4;
    spec.height = 1;
    spec.depth = 1;
    spec.mipLevels = 1;
    spec.arraySize = 1;
    spec.format = rhi::RenderFormat::R8_UINT;
    dummyTlutTexture = worker->device->createTexture(spec);
    // Without it the binding holds none (asked for again next time).
    if (dummyTlutTexture != nullptr) {
      // Recorded once, when the placeholder is made. Nothing here moves it again, so later calls
      // can return it as it is. The barrier goes straight into the command list and so comes
      // before the gathered dispatches.
      const rhi::RenderTextureBarrier barrier{dummyTlutTexture.get(), RenderTextureLayout::SHADER_READ};
      worker->commandList->insertBarriers(rhi::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
    }
  }
  return dummyTlutTexture.get();
}

// Fills a descriptor set and the constants for one dispatch and queues them. Nothing is dispatched
// here, so source and destination textures have to stay alive until recordOperations has gone
// through its list.
void FramebufferTracker::recordReinterpretation(RecordContext& c,
                                                const FramebufferOperation::ReinterpretTileFields& o) {
  TileCopy* src = findTileCopy(o.srcTileCopyId);
  if (src == nullptr || src->skip || src->texture == nullptr) return;
  TileCopy* dst = findTileCopy(o.dstTileCopyId);
  // A copy cannot be read and written by one dispatch.
  if (dst == nullptr || dst == src || dst->skip || dst->texture == nullptr) return;

  FbReinterpretCB k;
  // The copy's own size is used because the texture can be larger after rounding, and the dispatch
  // is counted from these values too.
  k.resolution[0] = dst->width;
  k.resolution[1] = dst->height;
  k.sampleScale = dst->sampleScale;
  k.srcSiz = o.srcSiz;
  k.srcFmt = o.srcFmt;
  k.dstSiz = o.dstSiz;
  k.dstFmt = o.dstFmt;
  // 0 is kept for no palette, so the kinds are shifted by one: kind 0 is passed as 1 and kind 1 as
  // 2.
  k.tlutFormat = o.tlutHash != 0 ? o.tlutKind + 1 : 0;
  k.ditherPattern = dst->ditherPattern;
  // Both parts are cut to 32 bits and their unsigned sum may wrap, which does no harm to a seed.
  // Destinations with different ids get different noise under the same counter.
  k.ditherRandomSeed = std::uint32_t(o.dstTileCopyId) + std::uint32_t(renderIdCounter);
  k.ditherOffset[0] = dst->ditherOffset[0];
  k.ditherOffset[1] = dst->ditherOffset[1];
  k.usesHDR = c.pipelines.usesHDR ? 1 : 0;

  if (dst->newTexture) {
    c.scratch.discards.push_back(dst->texture.get());
    dst->newTexture = 0;
  }
  // Each dispatch takes a set of its own. Rewriting one that an earlier dispatch in the same
  // command list uses would change what that dispatch reads. The sets are kept and reused by
  // position, so the device objects are created only when a recording needs more than before.
  if (reinterpretSetsUsed == reinterpretDescriptorSets.size()) reinterpretDescriptorSets.emplace_back();
  std::unique_ptr<FramebufferReinterpretDescriptorSet>& slot = reinterpretDescriptorSets[reinterpretSetsUsed++];
  if (slot == nullptr) slot = std::make_unique<FramebufferReinterpretDescriptorSet>(c.worker->device);
  const rhi::RenderTexture* palette = paletteTexture(c.worker, c.textureCache, o.tlutHash, c.frameIndex);
  if (rhi::RenderDescriptorSet* set = slot->descriptorSet.get(); set != nullptr) {
    set->writeTexture(slot->gInputColor, src->texture.get(), RenderTextureLayout::SHADER_READ);
    set->writeTexture(slot->gOutput, dst->texture.get(), RenderTextureLayout::GENERAL);
    set->writeTexture(slot->gInputTLUT, palette, RenderTextureLayout::SHADER_READ);
  }
  c.scratch.reinterprets.push_back({src->texture.get(), dst->texture.get(), k, slot->descriptorSet.get()});
}

}  // namespace render
