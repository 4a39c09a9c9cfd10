/*
 * Builds the in-between state of a generated frame by blending each workload's data with that of
 * its matched earlier workload. Each pass first computes on the CPU in prepare, then queues the
 * results for the GPU in upload; upload relies on prepare having run on the same workloads.
 * RSPWorldPass afterwards records a compute dispatch that reads the uploaded matrices and vertex
 * streams and writes world positions, normals and velocities. The current weight places the frame
 * being made, and the previous weight places the one before it.
 */
#include "render/interpolation_passes.h"

#include <algorithm>
#include <cmath>

#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/rsp.h"

namespace render {
namespace {

namespace Flag = rhi::RenderBufferFlag;

// Returns a record only if the slot, its record and its earlier workload are all within range, so
// callers may index the ring with them unchecked. It does not look at c.previous; callers test
// that themselves.
const WorkloadInterpolation* interpolationOf(const InterpolationPassContext& c, std::uint32_t slot) {
  if (c.current == nullptr || slot >= InterpolationRecord::kSlotCount || slot >= c.ring.size()) return nullptr;
  const WorkloadInterpolation& r = c.current->workloadRecords[slot];
  return r.hasPrevious && r.previousWorkload < c.ring.size() ? &r : nullptr;
}

// The upload holds raw pointers to the stream's data and to the destination, so neither vector nor
// workload may move or be resized while it is pending. The count comes from the caller and must
// not exceed the stream's size.
template <typename T>
BufferUpload wholeStream(const std::vector<T>& stream, std::uint64_t count, rhi::RenderBufferFlags usage,
                         UploadDestination& destination) {
  BufferUpload u;
  u.source = stream.data();
  u.first = 0;
  u.end = count;
  u.stride = sizeof(T);
  u.usage = usage;
  u.destination = &destination;
  return u;
}

// The view is multiplied on the left of the projection, so column 0 feeds clip-space x. Scaling it
// changes the picture's width and leaves y, z and w alone.
void scaleFirstColumn(Matrix4x4& m, float a) {
  for (int r = 0; r < 4; ++r) m(r, 0) *= a;
}

// The viewport's rectangle in quarter pixels, from its clip ratios.
SubpixelRect viewportRect(const Workload& w, std::uint32_t b) {
  // The 64-bit product keeps a large index from wrapping past the bounds test. A viewport without
  // its four ratios gives a default rectangle.
  if (b >= w.viewports.size() || 4ull * b + 3 >= w.clipRatios.size()) return SubpixelRect();
  const RSPViewport& v = w.viewports[b];
  const std::int16_t* r = &w.clipRatios[4ull * b];
  // Each edge is the centre minus ratio times scale. With centre 160, scale 160 and ratios 1 and
  // -1, the edges are 0 and 320 pixels, or 0 and 1280 quarter pixels. Either sign order works,
  // because the corners are sorted below.
  const std::int32_t x0 = std::int32_t(std::lround((v.translate[0] - float(r[0]) * v.scale[0]) * 4.0f));
  const std::int32_t x1 = std::int32_t(std::lround((v.translate[0] - float(r[2]) * v.scale[0]) * 4.0f));
  const std::int32_t y0 = std::int32_t(std::lround((v.translate[1] - float(r[1]) * v.scale[1]) * 4.0f));
  const std::int32_t y1 = std::int32_t(std::lround((v.translate[1] - float(r[3]) * v.scale[1]) * 4.0f));
  return SubpixelRect::fromCorners(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
}

}  // namespace

// Normals need this matrix rather than the transform itself: under uneven scaling it keeps them
// perpendicular to their surface.
Matrix4x4 inverseTransposeOf(const Matrix4x4& m) {
  Matrix4x4 inverse;
  invertMatrix(m, inverse);
  Matrix4x4 t;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) t(r, c) = inverse(c, r);
  return t;
}

// ------------------------------------------------------------ upload passes

InterpolationUploadPass::InterpolationUploadPass() = default;
InterpolationUploadPass::~InterpolationUploadPass() = default;

// Drops the old worker before building the new one, so the two never exist together. Until this
// has run, queueList queues nothing.
void InterpolationUploadPass::setup(rhi::RenderDevice* device) {
  worker_.reset();
  worker_ = std::make_unique<BufferUploadWorker>(device);
}

// The result tells the caller whether any work was handed to the worker.
bool InterpolationUploadPass::queueList(CommandWorker* worker) {
  if (uploads_.empty() || worker_ == nullptr || worker == nullptr) return false;
  worker_->queueUploads(worker, uploads_);
  return true;
}

// Moves each matched tile from its recorded base toward its current corners: a base of 10, a
// current value of 18 and a weight of 0.25 give 12. A weight of 1 gives the current tile.
void TileInterpolationPass::prepare(const InterpolationPassContext& c) {
  if (c.previous == nullptr || c.current == nullptr) return;
  const float R = c.currentWeight;
  for (std::uint32_t slot : c.current->workloads) {
    const WorkloadInterpolation* record = interpolationOf(c, slot);
    if (record == nullptr) continue;
    Workload& w = c.ring[slot];
    // Starting from a full copy leaves unmatched tiles, and those beyond the record, at their
    // current values.
    w.interpRdpTiles = w.rdpTiles;
    const std::size_t count = std::min(w.interpRdpTiles.size(), record->tiles.size());
    for (std::size_t i = 0; i < count; ++i) {
      const TileInterpolation& t = record->tiles[i];
      if (!t.matched) continue;
      RDPTile& tile = w.interpRdpTiles[i];
      tile.uls = t.base.x + (tile.uls - t.base.x) * R;
      tile.ult = t.base.y + (tile.ult - t.base.y) * R;
      tile.lrs = t.base.z + (tile.lrs - t.base.z) * R;
      tile.lrt = t.base.w + (tile.lrt - t.base.w) * R;
    }
  }
}

bool TileInterpolationPass::upload(const InterpolationPassContext& c) {
  uploads_.clear();
  if (c.previous == nullptr || c.current == nullptr) return false;
  for (std::uint32_t slot : c.current->workloads) {
    // The same test as in prepare, so only workloads whose blended tiles were filled are queued.
    // The others keep what their buffer already holds.
    if (interpolationOf(c, slot) == nullptr) continue;
    Workload& w = c.ring[slot];
    uploads_.push_back(wholeStream(w.interpRdpTiles, w.rdpTiles.size(), Flag::STORAGE,
                                   w.bufferSets[Workload::kRdpTilesSet]));
  }
  return queueList(c.worker);
}

void LookAtInterpolationPass::prepare(const InterpolationPassContext& c) {
  if (c.previous == nullptr || c.current == nullptr) return;
  // The record holds changes rather than old values, so blending steps back from the current
  // vectors. At a weight of 0.25, a component of 0.8 with a delta of 0.4 becomes 0.8 - 0.75 * 0.4
  // = 0.5.
  const float back = 1.0f - c.currentWeight;
  for (std::uint32_t slot : c.current->workloads) {
    const WorkloadInterpolation* record = interpolationOf(c, slot);
    if (record == nullptr) continue;
    Workload& w = c.ring[slot];
    w.interpLookAts = w.lookAts;
    const std::size_t count = std::min(w.interpLookAts.size(), record->lookAts.size());
    for (std::size_t i = 0; i < count; ++i) {
      const LookAtInterpolation& l = record->lookAts[i];
      if (!l.matched) continue;
      RSPLookAt& a = w.interpLookAts[i];
      for (int k = 0; k < 3; ++k) {
        a.x[k] -= back * l.deltaX[k];
        a.y[k] -= back * l.deltaY[k];
      }
    }
  }
}

bool LookAtInterpolationPass::upload(const InterpolationPassContext& c) {
  uploads_.clear();
  if (c.previous == nullptr || c.current == nullptr) return false;
  for (std::uint32_t slot : c.current->workloads) {
    if (interpolationOf(c, slot) == nullptr) continue;
    Workload& w = c.ring[slot];
    uploads_.push_back(wholeStream(w.interpLookAts, w.lookAts.size(), Flag::STORAGE,
                                   w.bufferSets[Workload::kLookAtsSet]));
  }
  return queueList(c.worker);
}

// Unlike the tile and look-at passes, this one also works without a previous record, because the
// world pass needs inverse transposes for every workload.
void WorldTransformPass::prepare(const InterpolationPassContext& c) {
  if (c.current == nullptr) return;
  for (std::uint32_t slot : c.current->workloads) {
    if (slot >= c.ring.size() || slot >= InterpolationRecord::kSlotCount) continue;
    Workload& w = c.ring[slot];
    w.prevWorldTransforms.clear();
    w.invTWorldTransforms.clear();
    w.interpWorldTransforms.clear();
    const WorkloadInterpolation* record = c.previous != nullptr ? interpolationOf(c, slot) : nullptr;
    // Tells upload which source to use. Without a record only the inverse transposes are built,
    // and upload sends the plain transforms as both current and previous.
    blended_[slot] = record != nullptr;
    if (record == nullptr) {
      for (const Matrix4x4& m : w.worldTransforms) w.invTWorldTransforms.push_back(inverseTransposeOf(m));
      continue;
    }
    const Workload& p = c.ring[record->previousWorkload];
    for (std::size_t i = 0; i < w.worldTransforms.size(); ++i) {
      const Matrix4x4& Mc = w.worldTransforms[i];
      const TransformInterpolation* t = i < record->worldTransforms.size() ? &record->worldTransforms[i] : nullptr;
      if (t != nullptr && t->matched && t->matchedIndex < p.worldTransforms.size()) {
        const Matrix4x4& Mp = p.worldTransforms[t->matchedIndex];
        // The previous matrix is that of the last generated frame, not of the last game frame.
        // With weights 1/3 and 2/3, the velocity covers just the third between them.
        const Matrix4x4 ws = t->interpolatedMatrix(c.previousWeight, Mp, Mc, true);
        const Matrix4x4 wr = t->interpolatedMatrix(c.currentWeight, Mp, Mc, true);
        w.interpWorldTransforms.push_back(wr);
        // Taken from the blended matrix, so that normals turn together with the positions.
        w.invTWorldTransforms.push_back(inverseTransposeOf(wr));
        w.prevWorldTransforms.push_back(ws);
      } else {
        // An unmatched transform still fills its place in all three lists, since vertices refer to
        // transforms by index. Equal current and previous matrices give it no motion of its own.
        w.interpWorldTransforms.push_back(Mc);
        w.invTWorldTransforms.push_back(inverseTransposeOf(Mc));
        w.prevWorldTransforms.push_back(Mc);
      }
    }
  }
}

bool WorldTransformPass::upload(const InterpolationPassContext& c) {
  uploads_.clear();
  if (c.current == nullptr) return false;
  for (std::uint32_t slot : c.current->workloads) {
    if (slot >= c.ring.size() || slot >= InterpolationRecord::kSlotCount) continue;
    Workload& w = c.ring[slot];
    const std::uint64_t count = w.worldTransforms.size();
    // The inverse transposes exist only for what prepare saw.
    if (w.invTWorldTransforms.size() < count) continue;
    // Both blended lists must be complete. Mixing one with the plain transforms would show up as
    // false velocity.
    const bool blended = blended_[slot] && w.interpWorldTransforms.size() >= count && w.prevWorldTransforms.size() >= count;
    const std::vector<Matrix4x4>& current = blended ? w.interpWorldTransforms : w.worldTransforms;
    const std::vector<Matrix4x4>& previous = blended ? w.prevWorldTransforms : w.worldTransforms;
    uploads_.push_back(wholeStream(current, count, Flag::STORAGE, w.bufferSets[Workload::kWorldTransformsSet]));
    uploads_.push_back(wholeStream(previous, count, Flag::STORAGE, w.bufferSets[Workload::kPrevWorldTransformsSet]));
    uploads_.push_back(
        wholeStream(w.invTWorldTransforms, count, Flag::STORAGE, w.bufferSets[Workload::kInvTWorldTransformsSet]));
  }
  return queueList(c.worker);
}

void ViewProjectionPass::prepare(const InterpolationPassContext& c) {
  if (c.current == nullptr) return;
  for (std::uint32_t slot : c.current->workloads) {
    if (slot >= c.ring.size()) continue;
    Workload& w = c.ring[slot];
    // Every matrix starts as the current one, so those that no projection group mentions are still
    // valid to upload.
    w.interpViewTransforms = w.viewTransforms;
    w.prevViewTransforms = w.viewTransforms;
    w.interpProjTransforms = w.projTransforms;
    w.prevProjTransforms = w.projTransforms;
    w.interpViewProjTransforms = w.viewProjTransforms;
    w.prevViewProjTransforms = w.viewProjTransforms;
  }
  for (std::uint32_t g = 0; g < c.current->perspectiveGroups.size(); ++g)
    adjustProjections(c, c.current->perspectiveGroups[g], g);
  // Group numbers start again at 0 here. The camera override also tests for a perspective
  // projection, so an orthographic group with the same number does not take it.
  for (std::uint32_t g = 0; g < c.current->orthographicGroups.size(); ++g)
    adjustProjections(c, c.current->orthographicGroups[g], g);
}

// Works in three steps for each projection: find the matching earlier view, choose the horizontal
// scale, then rebuild the view, projection and combined matrices for both the current and previous
// weights.
void ViewProjectionPass::adjustProjections(const InterpolationPassContext& c, const ProjectionGroup& group,
                                           std::uint32_t groupIndex) {
  for (const ProjectionRef& ref : group) {
    if (ref.slot >= c.ring.size()) continue;
    Workload& w = c.ring[ref.slot];
    if (ref.pair >= w.framebufferPairs.size() || ref.projection >= w.framebufferPairs[ref.pair].projections.size())
      continue;
    const FramebufferPair& pair = w.framebufferPairs[ref.pair];
    const Projection& P = pair.projections[ref.projection];
    const std::uint32_t b = P.transformIndex;
    if (b >= w.viewTransforms.size() || b >= w.projTransforms.size() || b >= w.viewProjTransforms.size() ||
        b >= w.interpViewTransforms.size() || b >= w.interpProjTransforms.size() ||
        b >= w.interpViewProjTransforms.size())
      continue;
    // No draw call gave it a scissor: nothing of it is drawn.
    if (P.scissorRect.isInverted()) continue;

    // An active override turns off view blending for the whole workload, so the override matrices
    // and a matched earlier view never meet below.
    const bool overrideActive = w.cameraOverride.enabled != 0;
    const WorkloadInterpolation* record = c.previous != nullptr ? interpolationOf(c, ref.slot) : nullptr;
    const TransformInterpolation* view = nullptr;
    const Matrix4x4 *previousView = nullptr, *previousProjection = nullptr;
    if (record != nullptr && !overrideActive && b < record->viewTransforms.size() &&
        record->viewTransforms[b].matched) {
      const Workload& p = c.ring[record->previousWorkload];
      const std::uint32_t m = record->viewTransforms[b].matchedIndex;
      if (m < p.viewTransforms.size() && m < p.projTransforms.size()) {
        view = &record->viewTransforms[b];
        previousView = &p.viewTransforms[m];
        previousProjection = &p.projTransforms[m];
      }
    }

    // This is the factor for clip-space x. With an aspect scale of 4/3 the adjusted value is 0.75.
    // An aspect setting of 2 forces the adjustment, 0 decides by the rectangle, and other values
    // leave 1. A missing transform group counts as 0.
    float a = 1.0f;
    const TransformGroup* g = nullptr;
    if (b < w.viewProjTransformGroupIndices.size() && w.viewProjTransformGroupIndices[b] < w.transformGroups.size())
      g = &w.transformGroups[w.viewProjTransformGroupIndices[b]];
    const std::uint8_t aspect = g != nullptr ? g->aspect : 0;
    if (aspect == 2) {
      a = 1.0f / c.aspectScale;
    } else if (aspect == 0) {
      SubpixelRect rect = P.scissorRect;
      // Projections of other kinds are judged by their scissor alone.
      if (P.kind == Projection::Perspective || P.kind == Projection::Orthographic)
        rect = rect.overlapWith(viewportRect(w, b));
      // A viewport across the whole wider-than-high screen is stretched to
      // the output's aspect; one for a part of the screen keeps its own.
      if (!rect.hasNoArea() && b < w.viewportOrigins.size() && w.viewportOrigins[b] == 2048 &&
          rect.pixelWidth(true, true) > rect.pixelHeight(true, true) && rect.ulx <= pair.scissorRect.ulx &&
          rect.lrx >= pair.scissorRect.lrx)
        a = 1.0f / c.aspectScale;
    }

    Matrix4x4& iv = w.interpViewTransforms[b];
    Matrix4x4& ip = w.interpProjTransforms[b];
    Matrix4x4& ivp = w.interpViewProjTransforms[b];
    Matrix4x4& pv = w.prevViewTransforms[b];
    Matrix4x4& pp = w.prevProjTransforms[b];
    Matrix4x4& pvp = w.prevViewProjTransforms[b];
    // Starts again from the workload's own matrices, so a projection reached twice does not have
    // its column scaled twice.
    iv = w.viewTransforms[b];
    ip = w.projTransforms[b];
    ivp = w.viewProjTransforms[b];
    const bool cameraApplied =
        P.kind == Projection::Perspective && overrideActive && groupIndex == w.cameraOverride.groupIndex;
    if (cameraApplied) {
      iv = w.cameraOverride.viewMatrix;
      ip = w.cameraOverride.projMatrix;
    }
    // Comes after the override, so the override's projection gets the same horizontal scale.
    scaleFirstColumn(ip, a);

    if (view != nullptr) {
      // Kept as a copy because the first blend overwrites iv, while the second still needs the
      // unblended view.
      const Matrix4x4 currentView = iv;
      iv = view->interpolatedMatrix(c.currentWeight, *previousView, currentView, true);
      pv = view->interpolatedMatrix(c.previousWeight, *previousView, currentView, true);
      if (view->interpolatePosition || view->interpolateRotation) {
        Matrix4x4 from = *previousProjection;
        // Both ends of the blend need the same horizontal scale; otherwise the picture would
        // change width as the weight moves.
        scaleFirstColumn(from, a);
        const Matrix4x4 to = ip;
        ip = lerpMatrix(from, to, c.currentWeight);
        pp = lerpMatrix(from, to, c.previousWeight);
      } else {
        // When neither position nor rotation is blended, the projection is not blended either and
        // adds no motion.
        pp = ip;
      }
      // The combined matrices are built from the blended parts. The workload's stored product
      // belongs to the current game frame only.
      ivp = multiply(iv, ip);
      pvp = multiply(pv, pp);
    } else {
      pv = iv;
      pp = ip;
      if (!cameraApplied) {
        // Scaling column 0 of the product equals scaling it in the projection before multiplying,
        // so the stored product can be kept. Under the override both factors were replaced, and
        // the product has to be built anew.
        scaleFirstColumn(ivp, a);
        pvp = ivp;
      } else {
        ivp = multiply(iv, ip);
        pvp = multiply(pv, pp);
      }
    }
  }
}

// Sends only the combined matrices of the current weight. Workloads without an earlier match are
// sent too, since prepare fills every list; one that it has not filled to full length is skipped.
bool queueViewProjectionUploads(ViewProjectionPass& pass, const InterpolationRecord& current, std::span<Workload> ring,
                                CommandWorker* worker) {
  pass.uploads_.clear();
  for (std::uint32_t slot : current.workloads) {
    if (slot >= ring.size()) continue;
    Workload& w = ring[slot];
    const std::uint64_t count = w.viewProjTransforms.size();
    if (w.interpViewProjTransforms.size() < count) continue;
    pass.uploads_.push_back(
        wholeStream(w.interpViewProjTransforms, count, Flag::STORAGE, w.bufferSets[Workload::kViewProjTransformsSet]));
  }
  return pass.queueList(worker);
}

// ---------------------------------------------------------------- world pass

RSPWorldPass::RSPWorldPass() = default;
RSPWorldPass::~RSPWorldPass() = default;

void RSPWorldPass::setup(rhi::RenderDevice* device) {
  set_.reset();
  set_ = std::make_unique<RSPWorldDescriptorSet>(device);
}

// Selects the vertices not yet processed and points the descriptor set at this workload's buffers.
// The constants, outputs and set are single members, so recordDispatch works on whichever workload
// was prepared last. The output buffers must already be large enough, as nothing here grows them.
void RSPWorldPass::prepare(Workload& w, float currentWeight, float previousWeight) {
  OutputBuffer& positions = w.outputBuffers[Workload::kWorldPositionsOutput];
  OutputBuffer& normals = w.outputBuffers[Workload::kWorldNormalsOutput];
  OutputBuffer& velocities = w.outputBuffers[Workload::kVelocitiesOutput];
  // A count past the workload's vertices leaves nothing rather than wrapping.
  const std::uint64_t start = std::min<std::uint64_t>(positions.filled / kOutputStride, w.vertexCount());
  // The fill level of the positions stands for all three outputs. If 100 of 140 vertices are
  // filled, the dispatch starts at 100 and handles 40.
  constants_.start = std::uint32_t(start);
  constants_.count = w.vertexCount() - constants_.start;
  constants_.weightS = previousWeight;
  constants_.weightR = currentWeight;
  const std::uint64_t bytes = std::uint64_t(constants_.count) * kOutputStride;
  // The fill levels advance before any work is recorded. A second prepare without new vertices
  // therefore yields a count of 0, and recordDispatch does nothing.
  positions.filled += bytes;
  normals.filled += bytes;
  velocities.filled += bytes;
  // These are borrowed pointers: the buffers must not be replaced before recordDispatch has used
  // them.
  outputs_[0] = positions.buffer.get();
  outputs_[1] = normals.buffer.get();
  outputs_[2] = velocities.buffer.get();
  if (set_ == nullptr || set_->descriptorSet == nullptr) return;

  rhi::RenderDescriptorSet& set = *set_->descriptorSet;
  // A missing buffer or view is written as an empty binding, so nothing from an earlier workload
  // stays in the set.
  auto formatted = [&](std::uint32_t index, const UploadDestination& d, std::size_t view) {
    const rhi::RenderBufferFormattedView* v = d.formattedViews.size() > view ? d.formattedViews[view].get() : nullptr;
    if (d.gpuBuffer == nullptr || v == nullptr)
      set.writeBuffer(index, nullptr, 0, nullptr, nullptr);
    else
      set.writeBuffer(index, d.gpuBuffer.get(), 0, nullptr, v);
  };
  auto structured = [&](std::uint32_t index, const rhi::RenderBuffer* buffer, std::uint32_t stride) {
    const rhi::RenderBufferStructuredView view{stride, 0};
    set.writeBuffer(index, buffer, 0, buffer != nullptr ? &view : nullptr, nullptr);
  };
  const auto& s = w.bufferSets;
  formatted(set_->srcPos, s[Workload::kPositionsSet], 0);
  formatted(set_->srcVel, s[Workload::kVelocitiesSet], 0);
  // The shader reads normals as signed bytes: the stream's second view.
  formatted(set_->srcNorm, s[Workload::kColorsNormalsSet], 1);
  formatted(set_->srcIndices, s[Workload::kWorldIndicesSet], 0);
  structured(set_->worldMats, s[Workload::kWorldTransformsSet].gpuBuffer.get(), 64);
  structured(set_->invTWorldMats, s[Workload::kInvTWorldTransformsSet].gpuBuffer.get(), 64);
  structured(set_->prevWorldMats, s[Workload::kPrevWorldTransformsSet].gpuBuffer.get(), 64);
  structured(set_->dstPos, outputs_[0], kOutputStride);
  structured(set_->dstNorm, outputs_[1], kOutputStride);
  structured(set_->dstVel, outputs_[2], kOutputStride);
}

// Returns without recording if there are no new vertices, or if the descriptor set, an output, the
// pipeline or its layout is missing.
void RSPWorldPass::recordDispatch(CommandWorker* worker, const FixedPipelineSet& pipelines) {
  if (constants_.count == 0 || set_ == nullptr || set_->descriptorSet == nullptr) return;
  if (outputs_[0] == nullptr || outputs_[1] == nullptr || outputs_[2] == nullptr) return;
  if (pipelines.rspWorldPipeline == nullptr || pipelines.rspWorldLayout == nullptr) return;
  rhi::RenderCommandList* list = worker->commandList.get();
  rhi::RenderBufferBarrier barriers[3] = {{outputs_[0], rhi::RenderBufferAccess::WRITE},
                                          {outputs_[1], rhi::RenderBufferAccess::WRITE},
                                          {outputs_[2], rhi::RenderBufferAccess::WRITE}};
  // Makes the outputs writable for the compute shader before the dispatch touches them.
  list->insertBarriers(rhi::RenderBarrierStage::COMPUTE, barriers, 3, nullptr, 0);
  list->bindPipeline(pipelines.rspWorldPipeline.get());
  list->bindComputeLayout(pipelines.rspWorldLayout.get());
  list->pushComputeConstants(0, &constants_, 0, sizeof(constants_));
  list->bindComputeDescriptorSet(set_->descriptorSet.get(), 0);
  // Rounds up so that a partly filled last group still runs: with a group size of 64, 100 vertices
  // would need 2 groups. The pushed count tells the shader how many vertices are real.
  list->dispatch((constants_.count + kThreadGroupSize - 1) / kThreadGroupSize, 1, 1);
  // The same barriers are reused for reading, so that later draws and compute work wait for the
  // finished vertices.
  for (rhi::RenderBufferBarrier& b : barriers) b.accessBits = rhi::RenderBufferAccess::READ;
  list->insertBarriers(rhi::RenderBarrierStage::GRAPHICS | rhi::RenderBarrierStage::COMPUTE, barriers, 3, nullptr, 0);
}

}  // namespace render
