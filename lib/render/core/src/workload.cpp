/*
 * Collects the draws of one workload: framebuffer pairs hold projections, projections hold draw
 * calls, and the vertex and transform data lie in flat streams on the workload itself. After
 * begin, appendFramebufferPair opens a pair, appendProjection must follow before that pair takes a
 * draw call, and countDrawStreams then records how far each stream reaches. Pairs, projections and
 * draw calls stay in their lists after a reset, so the count members, not the list sizes, say what
 * is live.
 */
#include "render/workload.h"

#include <cstdio>

namespace render {

const char* loadOperationTypeName(LoadOperation::Type type) {
  switch (type) {
    case LoadOperation::Type::Tile: return "Tile";
    case LoadOperation::Type::Block: return "Block";
    case LoadOperation::Type::TLUT: return "TLUT";
  }
  return "?";
}

std::string describeTransformGroup(const TransformGroup& g) {
  return formatToString(
      "0x%08X (POS %u ROT %u SCA %u SKEW %u PERSP %u VERT %u TC %u TILE %u LOOKAT %u ORDER %u ASPECT %u EDIT %u)",
      g.groupId, g.pos, g.rot, g.sca, g.skew, g.persp, g.vert, g.tc, g.tile, g.lookAt, g.order, g.aspect, g.edit);
}

// Both steps must be 1024 or -1024, which is one texel per pixel in 5.10 fixed point. 0xFC00 is
// -1024 seen as unsigned, so a mirrored rectangle passes too.
bool DrawCall::hasUnitTexelStep() const {
  auto unit = [](std::int16_t v) {
    auto u = static_cast<std::uint16_t>(v);
    return u == 1024 || u == 0xFC00;
  };
  return unit(rectDsdx) && unit(rectDtdy);
}

// Formats twice: the first pass measures, the second writes. The measuring pass uses up its
// argument list, hence the copy. An empty result or a formatting error returns an empty string.
std::string formatToString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int size = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string out;
  if (size > 0) {
    // vsnprintf needs room for the terminating zero, which the second resize drops again.
    out.resize(static_cast<std::size_t>(size) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(size));
  }
  va_end(args);
  return out;
}

// ---------------------------------------------------------------- Projection

namespace {
// These lists never shrink, so that a reset keeps their memory: `count` says
// how many records are live and the next one takes the slot after them.
template <typename T>
void appendInReusedSlot(std::vector<T>& list, std::uint32_t& count, const T& record) {
  count += 1;
  if (list.size() < count) list.resize(count);
  list[count - 1] = record;
}
}  // namespace

// Leaves the draw call and lighting lists as they are and zeroes their counts, so later appends
// overwrite the old records.
void Projection::reset() {
  kind = 0;
  transformIndex = 0;
  drawCallCount = 0;
  lightingEstimateCount = 0;
  flag = 0;
  scissorRect.makeEmpty();
  lightAccumulator.reset();
}

void Projection::appendDrawCall(const DrawCall& call) {
  appendInReusedSlot(drawCalls, drawCallCount, call);
  // An inverted scissor encloses no pixels, so it must not widen the projection's bounds.
  if (!call.scissorRect.isInverted()) scissorRect = scissorRect.unionWith(call.scissorRect);
}

void Projection::addLightingEstimate(const SceneLight& light) {
  appendInReusedSlot(lightingEstimates, lightingEstimateCount, light);
}

// ----------------------------------------------------------- FramebufferPair

namespace {
// Reserves twice the count when memory runs out, so that appending one at a time rarely
// reallocates: a third element over a capacity of 2 reserves 6. Growth moves the elements, so
// references taken earlier are lost.
template <typename T>
void growTo(std::vector<T>& list, std::size_t count) {
  if (list.capacity() < count) list.reserve(count * 2);
  if (list.size() < count) list.resize(count);
}
}  // namespace

// Clears the contents but not the image addresses, formats and change marks, which
// appendFramebufferPair sets. fillRectOnly starts at 1 because appendDrawCall can only take it
// away.
void FramebufferPair::reset() {
  flags = 0;
  displayListAddress = 0;
  displayListCounter = 0;
  projectionCount = 0;
  drawCallCount = 0;
  depthRead = 0;
  depthWrite = 0;
  syncRequired = 0;
  for (auto& c : ditherCounts) c = 0;
  flushReason = 0;
  fillRectOnly = 1;
  scissorRect.makeEmpty();
  drawColorRect.makeEmpty();
  drawDepthRect.makeEmpty();
  discardAddresses.clear();
  startOperations.clear();
  endOperations.clear();
}

// Projections are not looked at: a pair that has some but no draws and no operations is still
// empty.
bool FramebufferPair::isEmpty() const { return drawCallCount == 0 && startOperations.empty() && endOperations.empty(); }

// Looks at the latest projection alone. Matching an older one would put new draws ahead of those
// already recorded after it.
bool FramebufferPair::matchLastProjection(std::uint32_t transformIndex, std::uint32_t kind) const {
  if (projectionCount == 0) return false;
  const Projection& p = projections[projectionCount - 1];
  return p.transformIndex == transformIndex && p.kind == kind;
}

std::uint32_t FramebufferPair::appendProjection(std::uint32_t transformIndex, std::uint32_t kind) {
  projectionCount += 1;
  growTo(projections, projectionCount);
  Projection& p = projections[projectionCount - 1];
  // The slot may still hold a projection from an earlier run, so its counts and bounds are cleared
  // before use.
  p.reset();
  p.transformIndex = transformIndex;
  p.kind = kind;
  return projectionCount - 1;
}

void FramebufferPair::appendDrawCall(const DrawCall& call) {
  Projection& last = lastProjection();
  last.appendDrawCall(call);
  const std::uint32_t l = call.otherModeL, h = call.otherModeH;
  depthRead |= (l & 0x10u) ? 1 : 0;
  depthWrite |= (l & 0x20u) ? 1 : 0;
  const bool fillCycle = (h & 0x300000u) == 0x300000u;
  // One draw that is not a fill-mode rectangle turns this off until the next reset.
  fillRectOnly = (fillRectOnly && last.kind == Projection::Rectangle && fillCycle) ? 1 : 0;
  drawCallCount += 1;
  // Fill mode writes the fill colour undithered whatever the dither field
  // holds: its draws count as "none" for the pair's write-back.
  ditherCounts[fillCycle ? 3u : (h >> 6) & 3u] += 1;
}

// Only a pair with exactly one draw call can be refused. The loop looks for the projection that
// holds it and tests the blender settings of that draw.
bool FramebufferPair::isFrameCandidate() const {
  if (drawCallCount != 1 || projectionCount == 0) return true;
  for (std::uint32_t i = 0; i < projectionCount; ++i) {
    const Projection& p = projections[i];
    if (p.drawCallCount == 0 || p.kind != Projection::Rectangle) continue;
    const std::uint32_t l = p.drawCalls[0].otherModeL, h = p.drawCalls[0].otherModeH;
    int cycles = 0;
    // Counts the blender cycles to test: one or two in the one-cycle and two-cycle modes, none in
    // copy and fill mode.
    switch ((h >> 20) & 3u) {
      case 0: cycles = 1; break;
      case 1: cycles = 2; break;
      default: cycles = 0; break;
    }
    // Without the force-blend bit the last cycle is not counted, so a two-cycle draw is tested on
    // its first cycle alone.
    if ((l & 0x4000u) == 0 && cycles > 0) cycles -= 1;
    // A rectangle that blends the blend colour over memory (a screen fade)
    // does not stand for a frame of its own.
    if (cycles >= 1 && (l & 0x0CCC0000u) == 0x0C840000u) return false;
    // The same three fields as above, two bits lower for the second cycle, again holding 3, 2 and
    // 1.
    if (cycles >= 2 && (l & 0x03330000u) == 0x03210000u) return false;
  }
  return true;
}

// ------------------------------------------------------------------ Workload

void Workload::reset() {
  sequenceNumber = 0;
  framebufferPairCount = 0;
  flushedPairCount = 0;
  drawCallCount = 0;
  loadCountAtLastUpdate = 0;
  gameRate = 0;
  workloadId = 0;
  faceTestCount = 0;
  extendedScale = 1.0f;
  workloadFlag = 0;
  warnings.clear();
  s2dCommands.clear();
  drawCallGroups.clear();
  sceneLights.clear();
  rdramUploadPool.releaseAll();
  rdramSnapshotLog.reset();
  transformIdMap.clear();
  transformIdList.clear();
  transformIdsIndexed = false;
  matrixAddressMap.clear();
  if (framebufferPairs.capacity() == 0) framebufferPairs.reserve(2);
  // Pair 0 exists even while framebufferPairCount is 0, so the reset below has an element to work
  // on.
  if (framebufferPairs.empty()) framebufferPairs.resize(1);
  framebufferPairs[0].reset();
  resetDrawData();
  for (auto& r : uploadRanges) r = UploadRange{};
  for (std::size_t i = 0; i < 6; ++i) outputBuffers[i].filled = 0;
}

void Workload::begin(std::uint64_t sequence) {
  reset();
  // Has to come after the reset, which zeroes the number.
  sequenceNumber = sequence;
}

// Empties the streams while their memory stays for the next run, then puts the default entry at
// index 0 of the transform lists.
void Workload::resetDrawData() {
  positions.clear();
  velocities.clear();
  texcoords.clear();
  texcoordVelocities.clear();
  colorsNormals.clear();
  viewProjIndices.clear();
  worldIndices.clear();
  fogIndices.clear();
  lightIndices.clear();
  lightCounts.clear();
  lookAtIndices.clear();
  faceIndices.clear();
  modifyPositions.clear();
  clipPositions.clear();
  screenPositions.clear();
  rdpParams.clear();
  materials.clear();
  renderParams.clear();
  viewTransforms.clear();
  projTransforms.clear();
  viewProjTransforms.clear();
  interpViewTransforms.clear();
  interpProjTransforms.clear();
  interpViewProjTransforms.clear();
  prevViewTransforms.clear();
  prevProjTransforms.clear();
  prevViewProjTransforms.clear();
  worldTransforms.clear();
  prevWorldTransforms.clear();
  invTWorldTransforms.clear();
  interpWorldTransforms.clear();
  rdpTiles.clear();
  interpRdpTiles.clear();
  gpuTiles.clear();
  drawTiles.clear();
  viewports.clear();
  clipRatios.clear();
  viewportOrigins.clear();
  fogs.clear();
  lights.clear();
  lookAts.clear();
  interpLookAts.clear();
  loadOperations.clear();
  triPositions.clear();
  triTexcoords.clear();
  triColors.clear();
  transformGroups.clear();
  worldTransformGroupIndices.clear();
  viewProjTransformGroupIndices.clear();
  worldTransformSegmentedAddresses.clear();
  worldTransformPhysicalAddresses.clear();
  worldTransformFirstVertices.clear();

  // Transform index 0 always exists.
  clipRatios.insert(clipRatios.end(), {1, 1, -1, -1});
  // The lists seeded here are read by shared indices. Leaving one out would shift its entries by
  // one against the others.
  viewports.push_back(RSPViewport{{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}});
  viewTransforms.push_back(identityMatrix());
  projTransforms.push_back(identityMatrix());
  viewProjTransforms.push_back(identityMatrix());
  worldTransforms.push_back(identityMatrix());
  transformGroups.push_back(TransformGroup{});
  worldTransformGroupIndices.push_back(0);
  viewProjTransformGroupIndices.push_back(0);
  worldTransformSegmentedAddresses.push_back(0);
  worldTransformPhysicalAddresses.push_back(0);
  worldTransformFirstVertices.push_back(0);
  viewportOrigins.push_back(0);
}

// Sets the end of each range and leaves first alone. The table is positional, so its order must
// match the range constants that index uploadRanges.
void Workload::countDrawStreams() {
  // Counts are in stream elements (a float of a three-float position counts one).
  const std::size_t counts[kUploadRangeCount] = {
      positions.size(), velocities.size(), texcoords.size(), texcoordVelocities.size(), colorsNormals.size(),
      viewProjIndices.size(), worldIndices.size(), fogIndices.size(), lightIndices.size(), lightCounts.size(),
      lookAtIndices.size(), faceIndices.size(), modifyPositions.size(), rdpParams.size(), materials.size(),
      renderParams.size(), viewProjTransforms.size(), worldTransforms.size(), rdpTiles.size(), gpuTiles.size(),
      drawTiles.size(), viewports.size(), fogs.size(), lights.size(), lookAts.size(), loadOperations.size(),
      triPositions.size(), triTexcoords.size(), triColors.size()};
  for (std::size_t i = 0; i < kUploadRangeCount; ++i) uploadRanges[i].end = counts[i];
}

// Makes each range empty at its present end, so the next count covers just what was added: after
// 300 elements, 90 more give 300 to 390.
void Workload::resetStreamRanges() {
  for (auto& r : uploadRanges) r.first = r.end;
}

void Workload::clearVertexOutputFill() {
  for (std::size_t i = 0; i < 3; ++i) outputBuffers[i].filled = 0;
}

void Workload::clearWorldOutputFill() {
  for (std::size_t i = 3; i < 6; ++i) outputBuffers[i].filled = 0;
}

// Reuses the last pair if nothing was recorded in it, so switching images repeatedly without
// drawing leaves no empty pairs behind. Returns true when a new pair was started, false when the
// last one was taken over.
bool Workload::appendFramebufferPair(std::uint32_t colorAddress, std::uint8_t colorFormat, std::uint8_t colorSiz,
                                     std::uint16_t colorWidth, std::uint32_t depthAddress) {
  bool started = true;
  if (framebufferPairCount > 0 && framebufferPairs[framebufferPairCount - 1].isEmpty()) {
    started = false;
  } else {
    framebufferPairCount += 1;
    growTo(framebufferPairs, framebufferPairCount);
  }
  FramebufferPair& pair = framebufferPairs[framebufferPairCount - 1];
  pair.reset();
  pair.colorAddress = colorAddress;
  pair.colorFormat = colorFormat;
  pair.colorSiz = colorSiz;
  pair.colorWidth = colorWidth;
  pair.depthAddress = depthAddress;
  // A reused slot must not carry the clear marks of the run that last held it.
  pair.colorChanged = 0;
  pair.depthChanged = 0;
  return started;
}

}  // namespace render
