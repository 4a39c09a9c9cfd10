// RSP viewports, geometry and other modes, image forwarding, projections,
// triangles, the vertex test and the depth and w branches.
#include <algorithm>
#include <cmath>

#include "render/emulator_state.h"
#include "render/rsp.h"
#include "state_stack.h"

namespace render {

namespace {
// Joins two big-endian bytes and keeps the sign: 0xFF, 0xFC gives -4.
std::int16_t be16(const std::uint8_t* p) { return static_cast<std::int16_t>((p[0] << 8) | p[1]); }
}  // namespace

// A zero in the last diagonal element marks a perspective matrix. The second test keeps a matrix
// of zeros, which also has that zero, from passing as one.
std::uint32_t RSP::currentProjectionKind() const {
  const Matrix4x4& p = currentProjection().projection;
  return (p(3, 3) == 0.0f && std::fabs(p(1, 1)) > 1e-6f) ? Projection::Perspective : Projection::Orthographic;
}

// Rebuilds the top viewport from the raw bytes kept in rawViewport, so a changed origin can be
// applied without reading memory again. X and Y are in quarter pixels, so a raw 640 becomes 160;
// the offsets are added before the division, so a dx of 4 moves the viewport by one pixel.
void RSP::recomputeViewport(std::uint16_t origin, std::int16_t dx, std::int16_t dy) {
  const std::uint8_t* r = rawViewport.data();
  ViewportEntry& e = viewportStack[viewportSize - 1];
  e.scale[0] = be16(r + 0) / 4.0f;
  e.scale[1] = be16(r + 2) / 4.0f;
  e.scale[2] = be16(r + 4) / 1024.0f;
  // The origin moves only the horizontal position; vertically just dy applies.
  e.translate[0] = (state->rdp->movedByOrigin(be16(r + 8), origin) + dx) / 4.0f;
  e.translate[1] = (be16(r + 10) + dy) / 4.0f;
  e.translate[2] = be16(r + 12) / 1024.0f;
  viewportOrigins[viewportSize - 1] = origin;
  viewportChanged = true;
}

void RSP::loadViewportWithOrigin(std::uint32_t address, std::uint16_t origin, std::int16_t dx, std::int16_t dy) {
  const std::uint32_t physical = translateSegmentedMasked(address);
  // A refused range leaves the current viewport and the raw bytes as they were.
  if (!state->rdramHolds(physical, 16)) return;
  state->readRDRAMBytes(physical, rawViewport.data(), 16);
  viewportLoaded = true;
  recomputeViewport(origin, dx, dy);
}

void RSP::loadViewport(std::uint32_t address) {
  loadViewportWithOrigin(address, viewportOrigin, viewportOffsetX, viewportOffsetY);
}

// The values are kept for later loadViewport calls and applied at once if a viewport has been
// read; before that there are no bytes to rebuild from.
void RSP::setViewportOrigin(std::uint16_t origin, std::int16_t dx, std::int16_t dy) {
  viewportOrigin = origin;
  viewportOffsetX = dx;
  viewportOffsetY = dy;
  if (viewportLoaded) recomputeViewport(origin, dx, dy);
}

void RSP::pushViewport() { pushStackTop(viewportSize, kStackSize, viewportStack, viewportOrigins); }

void RSP::popViewport() {
  // A pop that finds only the bottom entry changes nothing and must not cause a new projection
  // record.
  if (popStackTop(viewportSize)) viewportChanged = true;
}

void RSP::setClipRatio(std::uint32_t index, std::int16_t value) {
  if (index > 3) return;  // G_MW_CLIP offsets outside 0x04-0x1C
  clipRatios[index] = value;
  // The ratios are recorded beside the viewport in beginProjection, so a change needs a new
  // record.
  viewportChanged = true;
}

void RSP::setClipRatios(std::int16_t r) {
  // Positive ratios come first, then negative ones: 2 gives 2, 2, -2, -2, the order recordTriangle
  // reads them in.
  clipRatios = {r, r, static_cast<std::int16_t>(-r), static_cast<std::int16_t>(-r)};
  viewportChanged = true;
}

void RSP::setGeometryMode(std::uint32_t bits) {
  geometryModeStack[geometryModeSize - 1] |= bits;
  state->markDrawAttributeChanged(attribute::kGeometryMode);
}

void RSP::clearGeometryMode(std::uint32_t bits) {
  geometryModeStack[geometryModeSize - 1] &= ~bits;
  state->markDrawAttributeChanged(attribute::kGeometryMode);
}

void RSP::modifyGeometryMode(std::uint32_t andMask, std::uint32_t orBits) {
  std::uint32_t& m = geometryModeStack[geometryModeSize - 1];
  // The mask is applied first, so a bit in both arguments ends up set: mode 0x5 with mask
  // 0xFFFFFFFE and bits 0x2 gives 0x6.
  m = (m & andMask) | orBits;
  state->markDrawAttributeChanged(attribute::kGeometryMode);
}

void RSP::pushGeometryMode() { pushStackTop(geometryModeSize, kStackSize, geometryModeStack); }

void RSP::popGeometryMode() {
  if (popStackTop(geometryModeSize)) state->markDrawAttributeChanged(attribute::kGeometryMode);
}

// The RDP is told of the whole mode after each change, so every path that alters the top entry,
// pops included, must end here.
void RSP::forwardOtherMode() { state->rdp->setOtherMode(otherModeHigh(), otherModeLow()); }

void RSP::setOtherMode(std::uint32_t high, std::uint32_t low) {
  otherModeStack[otherModeSize - 1] = {low, high};
  forwardOtherMode();
}

namespace {
// The data must already stand at its final bit position; it is neither shifted nor masked here.
// With word 0xFF, length 2, shift 4 and data 0x10 the mask is 0x30 and the result 0xDF.
std::uint32_t replaceBits(std::uint32_t word, std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
  // A full-width length replaces the word whatever the shift.
  if (length >= 32) return data;
  if (shift >= 32) return word;
  // Built in 64 bits so that a field reaching past bit 31 is cut off by the cast.
  const std::uint32_t mask = static_cast<std::uint32_t>(((1ull << length) - 1) << shift);
  return (word & ~mask) | data;
}
}  // namespace

void RSP::setOtherModeL(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
  auto& top = otherModeStack[otherModeSize - 1];
  top[0] = replaceBits(top[0], length, shift, data);
  forwardOtherMode();
}

void RSP::setOtherModeH(std::uint32_t length, std::uint32_t shift, std::uint32_t data) {
  auto& top = otherModeStack[otherModeSize - 1];
  top[1] = replaceBits(top[1], length, shift, data);
  forwardOtherMode();
}

void RSP::pushOtherMode() { pushStackTop(otherModeSize, kStackSize, otherModeStack); }

void RSP::popOtherMode() {
  if (popStackTop(otherModeSize)) forwardOtherMode();
}

void RSP::setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
  // Only the segment is resolved here; unlike matrix addresses, this one keeps its low bits.
  state->rdp->setColorImage(fmt, siz, width, translateSegmented(address));
}

void RSP::setTextureImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
  state->rdp->setTextureImage(fmt, siz, width, translateSegmented(address));
}

void RSP::setDepthImage(std::uint32_t address) { state->rdp->setDepthImage(translateSegmented(address)); }

void RSP::setObjRenderMode(std::uint32_t mode) {
  objRenderMode = mode;
  state->markDrawAttributeChanged(attribute::kExtendedValue);
}

void RSP::clearObjectState() {
  objectBuffer.fill(0);
  objectStatus.fill(0);
}

// Records the current view, projection and viewport if they changed, then opens a projection in
// the last framebuffer pair. When nothing changed, the earlier viewProjIndex is used again, so
// returning to a new pair costs no duplicate matrices.
void RSP::beginProjection(std::uint32_t kind) {
  Workload& w = state->workload();
  // Must come before the records below, which store lastIndex.
  appendPendingGroup(projectionGroups);
  if (projectionChanged || viewportChanged) {
    viewProjIndex = static_cast<std::uint16_t>(w.viewTransforms.size());
    const ProjectionEntry& e = currentProjection();
    // The map takes the index the next push will fill, so this has to precede the push to
    // viewProjTransformGroupIndices.
    w.matrixAddressMap.emplace(e.physicalAddress, static_cast<std::uint32_t>(w.viewProjTransformGroupIndices.size()));
    // The inverse adjustments stand on the left here to cancel the adjustment recordTransforms
    // puts on the right of each world matrix.
    w.viewTransforms.push_back(multiply(viewAdjustmentInverse, e.view));
    w.projTransforms.push_back(multiply(projectionAdjustmentInverse, e.projection));
    w.viewProjTransforms.push_back(multiply(adjustmentProductInverse, e.merged));
    w.viewProjTransformGroupIndices.push_back(projectionGroups.lastIndex);
    const ViewportEntry& vp = currentViewport();
    w.viewports.push_back(RSPViewport{{vp.scale[0], vp.scale[1], vp.scale[2]},
                                      {vp.translate[0], vp.translate[1], vp.translate[2]}});
    w.viewportOrigins.push_back(viewportOrigins[viewportSize - 1]);
    // Four ratios are added per viewport, so those of viewport i begin at 4 * i.
    w.clipRatios.insert(w.clipRatios.end(), clipRatios.begin(), clipRatios.end());
    projectionChanged = false;
    viewportChanged = false;
  }
  currentProjectionIndex = static_cast<std::int32_t>(w.lastFramebufferPair().appendProjection(viewProjIndex, kind));
}

void RSP::checkProjection() {
  if (currentProjectionIndex < 0 || projectionChanged || viewportChanged) {
    // Triangles gathered so far belong to the old projection and have to be submitted before a new
    // one opens.
    state->submitDrawCall();
    beginProjection(currentProjectionKind());
  }
}

// Adds one triangle to the current draw call. The corners are vertex slots, or positions in the
// workload's own vertex lists when workloadIndices is set. State changes are settled first, since
// each may submit the gathered draw call; only then are indices, transform range and drawn area
// extended.
void RSP::recordTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c, bool workloadIndices) {
  const std::uint32_t mode = geometryMode();
  const std::uint32_t cullBoth = microcode.cullBothMask;
  // With both faces culled nothing can appear. The zero test matters because a microcode without
  // such a mask would otherwise match every mode.
  if (cullBoth != 0 && (mode & cullBoth) == cullBoth) return;
  Workload& w = state->workload();
  if (!workloadIndices && (a >= kVertexCount || b >= kVertexCount || c >= kVertexCount)) return;
  if (workloadIndices && (a >= w.vertexCount() || b >= w.vertexCount() || c >= w.vertexCount())) return;

  // Settled before lastFramebufferPair is read, so the projection is matched against the pair this
  // triangle will land in.
  state->rdp->checkFramebufferPair();
  const std::uint32_t kind = currentProjectionKind();
  if (!w.lastFramebufferPair().matchLastProjection(viewProjIndex, kind)) {
    state->submitDrawCall();
    beginProjection(kind);
  }
  DrawCall& call = state->drawCall;
  if (call.textureOn != textureOn || call.textureTile != textureTile || call.textureLevels != textureLevels) {
    call.textureOn = textureOn;
    call.textureTile = textureTile;
    call.textureLevels = textureLevels;
    state->markDrawAttributeChanged(attribute::kTexture);
  }
  // A changed attribute closes the gathered call, so this triangle starts the next one under the
  // new state.
  if (state->submitDrawCallIfChanged()) state->updateDrawCall();

  std::uint32_t order[3] = {a, b, c};
  // Swapping the outer corners reverses the winding, so culling front faces turns into culling
  // back faces and the area test below needs one sign only.
  if ((mode & cullBoth) == microcode.cullFrontMask && microcode.cullFrontMask != 0) {
    order[0] = c;
    order[2] = a;
  }
  if (!workloadIndices) {
    for (std::uint32_t& i : order) {
      // Slots are marked as used before being exchanged for workload indices; a call with workload
      // indices has no slot to mark.
      referenced.set(i);
      i = vertexIndices[i];
    }
    // A slot loaded in an earlier workload has no entry in this one.
    for (std::uint32_t i : order)
      if (i >= w.vertexCount()) return;
  }
  // All refusals lie above this loop, so faceIndices never receives part of a triangle.
  for (std::uint32_t i : order) {
    state->rdp->extendTileTexcoordBounds(w.texcoords[2 * i], w.texcoords[2 * i + 1]);
    w.faceIndices.push_back(i);
    const std::uint16_t world = w.worldIndices[i];
    // The call keeps the lowest and highest world transform its corners use.
    call.minWorldTransformIndex = std::min(call.minWorldTransformIndex, world);
    call.maxWorldTransformIndex = std::max(call.maxWorldTransformIndex, world);
  }

  const SubpixelRect& scissor = state->rdp->currentScissor();
  if ((mode & cullBoth) != 0 && !scissor.isInverted()) {
    const float* p0 = &w.screenPositions[4 * order[0]];
    const float* p1 = &w.screenPositions[4 * order[1]];
    const float* p2 = &w.screenPositions[4 * order[2]];
    const float e1x = p1[0] - p0[0], e1y = p1[1] - p0[1], e2x = p2[0] - p0[0], e2y = p2[1] - p0[1];
    const float cross = e1y * e2x - e1x * e2y;
    if (!(cross < 0.0f) && !std::isnan(cross)) {
      FramebufferPair& pair = w.lastFramebufferPair();
      pair.scissorRect = pair.scissorRect.unionWith(scissor);
      // Casting a double outside the range of int32 is undefined, so far-off corners are clamped
      // first. The upper limit is the largest float below 2 to the power 31.
      auto clampToInt = [](double v) {
        return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483520.0));
      };
      double minX = 1e30, minY = 1e30, maxX = -1e30, maxY = -1e30;
      for (const float* p : {p0, p1, p2}) {
        // Bounds are in quarter pixels: the minimum stops at a quarter, the maximum goes up to a
        // whole pixel. For x = 10.3 that gives 41 and 44.
        minX = std::min(minX, std::trunc(double(p[0]) * 4.0));
        minY = std::min(minY, std::trunc(double(p[1]) * 4.0));
        maxX = std::max(maxX, std::ceil(double(p[0])) * 4.0);
        maxY = std::max(maxY, std::ceil(double(p[1])) * 4.0);
      }
      SubpixelRect tri = SubpixelRect::fromCorners(clampToInt(minX), clampToInt(minY), clampToInt(maxX), clampToInt(maxY));
      const ViewportEntry& vp = currentViewport();
      // Finds a clip edge in quarter pixels. With translate 160 and scale 160, ratio 1 gives 0 and
      // ratio -1 gives 1280, which is pixel 320.
      auto q = [&](float t, std::int16_t ratio, float s) {
        return clampToInt(std::round((double(t) - double(ratio) * double(s)) * 4.0));
      };
      const std::int32_t x0 = q(vp.translate[0], clipRatios[0], vp.scale[0]);
      const std::int32_t y0 = q(vp.translate[1], clipRatios[1], vp.scale[1]);
      const std::int32_t x1 = q(vp.translate[0], clipRatios[2], vp.scale[0]);
      const std::int32_t y1 = q(vp.translate[1], clipRatios[3], vp.scale[1]);
      // Sorting the edges keeps the rectangle upright when a scale or ratio has the opposite sign.
      SubpixelRect view = SubpixelRect::fromCorners(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
      SubpixelRect visible = view.overlapWith(scissor.overlapWith(tri));
      if (!visible.isInverted()) {
        pair.drawColorRect = pair.drawColorRect.unionWith(visible);
        // The depth area grows only while this bit of the low mode word is set, so color-only
        // draws leave it alone.
        if (state->rdp->otherModeLow() & 0x20u) pair.drawDepthRect = pair.drawDepthRect.unionWith(visible);
      }
    }
  }
  call.triangleCount += 1;
}

void RSP::drawTriangle(std::uint32_t a, std::uint32_t b, std::uint32_t c) { recordTriangle(a, b, c, false); }

// Records a triangle with all three corners on one vertex, in test mode 1. The attribute is marked
// before and after, so the test gets a draw call of its own and later triangles don't join it.
void RSP::beginVertexTest(std::uint32_t v) {
  if (v >= kVertexCount) return;
  vertexTestMode = 1;
  // The workload index is kept, not the slot, because the slot may be loaded with another vertex
  // before endVertexTest.
  vertexTestSavedIndex = vertexIndices[v];
  state->markDrawAttributeChanged(attribute::kVertexTest);
  recordTriangle(v, v, v, false);
  vertexTestMode = 0;
  state->markDrawAttributeChanged(attribute::kVertexTest);
}

void RSP::endVertexTest() {
  vertexTestMode = 2;
  state->markDrawAttributeChanged(attribute::kVertexTest);
  // Passing true makes recordTriangle take the saved number as a workload index and not look it up
  // among the slots.
  recordTriangle(vertexTestSavedIndex, vertexTestSavedIndex, vertexTestSavedIndex, true);
  vertexTestMode = 0;
  state->markDrawAttributeChanged(attribute::kVertexTest);
}

namespace {
// The branch commands jump when the loaded vertex passes their test or the
// branch is forced; a slot with nothing recorded yet never passes. The
// pointer is left on the word before the target, which the walk steps past.
template <typename Test>
void branchOnVertex(EmulatorState& state, bool forced, std::uint32_t v,
                    const std::array<std::uint32_t, RSP::kVertexCount>& vertexIndices, std::uint32_t target,
                    const std::uint8_t*& command, Test passes) {
  // A forced branch never reads the vertex, so it works even with a slot out of range or empty.
  bool taken = forced;
  if (!taken) {
    if (v >= RSP::kVertexCount) return;
    const Workload& w = state.workload();
    const std::uint32_t k = vertexIndices[v];
    if (k >= w.vertexCount()) return;
    taken = passes(w, k);
  }
  if (!taken) return;
  // The first test keeps target - 8 below from wrapping around zero.
  if (target < 8 || !state.rdramHolds(target, 8)) return;  // not a display-list address
  command = state.fromRDRAM(target - 8);
}
}  // namespace

void RSP::branchZ(std::uint32_t address, std::uint32_t v, std::uint32_t threshold, const std::uint8_t*& command) {
  branchOnVertex(*state, state->enhancementConfiguration().forceBranch || branchOverride, v, vertexIndices,
                 translateSegmentedMasked(address), command, [threshold](const Workload& w, std::uint32_t k) {
                   // The threshold is 16.16 fixed point, and the factor 1024 undoes the division
                   // in recomputeViewport. A threshold of 0x01000000 is 256, so a vertex at depth
                   // 0.2, or 204.8, takes the branch.
                   return float(threshold) / 65536.0f > w.screenPositions[4 * k + 2] * 1024.0f;
                 });
}

void RSP::branchW(std::uint32_t address, std::uint32_t v, std::uint32_t threshold, const std::uint8_t*& command) {
  branchOnVertex(*state, state->enhancementConfiguration().forceBranch || branchOverride, v, vertexIndices,
                 translateSegmentedMasked(address), command, [threshold](const Workload& w, std::uint32_t k) {
                   // Here the threshold is a whole number compared with clip-space w; an equal
                   // value does not branch.
                   return float(threshold) > w.clipPositions[4 * k + 3];
                 });
}

void RSP::setBranchOverride(bool enabled) { branchOverride = enabled; }

void RSP::setNoNearClipping(bool enabled) {
  if (enabled == microcode.noNearClipping) return;
  // The gathered triangles are submitted under the old setting before it changes. The test above
  // avoids splitting a draw call when the value stays the same.
  state->submitDrawCall();
  microcode.noNearClipping = enabled;
}

}  // namespace render
