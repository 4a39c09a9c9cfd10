// RSP segments, matrix stacks, adjustment matrices and transform groups.
#include <cmath>
#include <cstring>

#include "render/emulator_state.h"
#include "render/rsp.h"
#include "state_stack.h"

namespace render {

namespace {
bool allFinite(const Matrix4x4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m(r, c))) return false;
  return true;
}

Matrix3x3 firstRows(const Matrix4x4& m) { return upperLeft3x3(m); }
}  // namespace

// The inverse is written on every path: a singular or non-finite result gives the identity and
// false, so callers that ignore the return value still hold usable numbers. As m is copied first,
// both arguments may be the same object.
bool invertMatrix(const Matrix4x4& m, Matrix4x4& inverse) {
  // Gauss-Jordan with partial pivoting, in double for headroom.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // The left half starts as m and the right half as the identity; the row steps that turn the
      // left into the identity turn the right into the inverse. A diagonal of 2, 4, 1, 1 ends as
      // 0.5, 0.25, 1, 1.
      a[r][c] = m(r, c);
      a[r][c + 4] = (r == c) ? 1.0 : 0.0;
    }
  for (int col = 0; col < 4; ++col) {
    // Taking the largest remaining value in the column keeps the division below from magnifying
    // rounding errors, and avoids a zero on the diagonal where a row swap can help.
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // Written as a negated comparison so that a NaN pivot fails too.
    if (!(std::fabs(a[pivot][col]) > 1e-30)) {
      inverse = identityMatrix();
      return false;
    }
    if (pivot != col)
      for (int c = 0; c < 8; ++c) std::swap(a[pivot][c], a[col][c]);
    double p = a[col][col];
    for (int c = 0; c < 8; ++c) a[col][c] /= p;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      double f = a[r][col];
      if (f == 0.0) continue;
      for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
    }
  }
  Matrix4x4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out(r, c) = static_cast<float>(a[r][c + 4]);
  // Values that fit a double can leave the range of a float, so the check comes after narrowing.
  if (!allFinite(out)) {
    inverse = identityMatrix();
    return false;
  }
  inverse = out;
  return true;
}

RSP::RSP(EmulatorState* owner) : state(owner) {
  // All records are cleared here because resetForTask resets only the bottom one of each stack.
  for (auto& r : modelviewGroups.records) r = TransformGroup{};
  for (auto& r : projectionGroups.records) r = TransformGroup{};
  resetForTask();
}

// Every stack goes back to one entry, not zero: the top is read at size - 1 throughout, so a size
// must never fall below 1.
void RSP::resetForTask() {
  modelviewSize = 1;
  projectionIndex = 1;
  viewportSize = 1;
  geometryModeSize = 1;
  otherModeSize = 1;
  referenced.reset();
  modelview.fill(Matrix4x4{});
  modelviewSegmented.fill(0);
  modelviewPhysical.fill(0);
  projections[0] = ProjectionEntry{};
  vertices.fill(Vertex{});
  vertexIndices.fill(0);
  for (auto& l : lights) l.fill(0);
  segments.fill(0);
  viewportStack[0] = ViewportEntry{};
  clipRatios = {1, 1, -1, -1};
  textureTile = textureLevels = textureOn = 0;
  textureScaleS = textureScaleT = 0;
  viewProjIndex = worldIndex = fogIndex = lightIndex = lookAtWord = 0;
  lightCountForBatch = 0;
  // A negative index makes the next checkProjection begin a projection even if no matrix has
  // changed.
  currentProjectionIndex = -1;
  projectionChanged = inverseValid = viewportChanged = lightsChanged = false;
  fogMultiplier = fogOffset = 0.0f;
  combined = Matrix4x4{};
  combinedDirty = combinedForced = false;
  lightCount = 0;
  fogRecordIndex = lightRecordIndex = lightRecordCount = lookAtRecordIndex = 0;
  vertexColorBase = 0;
  lookAtX = lookAtY = Float3{};
  // Stored low word first, the order setOtherMode and the bit setters use.
  otherModeStack[0] = {0u, 0x00080CFFu};
  geometryModeStack[0] = 0x00800000u;
  fogChanged = lookAtChanged = true;
  // Keeps setViewportOrigin from rebuilding a viewport out of bytes read for an earlier task.
  viewportLoaded = false;
  clearWorkloadTransforms();
}

void RSP::clearWorkloadTransforms() {
  vertexTestMode = 0;
  vertexTestSavedIndex = 0;
  for (TransformGroupStack* s : {&modelviewGroups, &projectionGroups}) {
    s->size = 1;
    s->records[0] = TransformGroup{};
    // With nothing pending and lastIndex 0, matrices recorded before a group is set name group 0
    // of the workload.
    s->pending = false;
    s->lastIndex = 0;
  }
  viewportOrigin = 0x800;
  viewportOffsetX = viewportOffsetY = 0;
  viewportOrigins[0] = 0x800;
  // The matrices, their product and the inverses are derived from one another and have to be reset
  // together.
  viewAdjustment = projectionAdjustment = adjustmentProduct = identityMatrix();
  viewAdjustmentInverse = projectionAdjustmentInverse = adjustmentProductInverse = identityMatrix();
  adjustmentRows = firstRows(identityMatrix());
  for (auto& o : overrides) o = VertexOverride{};
  branchOverride = false;
}

void RSP::configureForMicrocode(const RSPMicrocodeSettings& settings) { microcode = settings; }

// Bits 24 to 27 pick the segment and the low 24 bits are the offset: with segment 6 at 0x00200000,
// 0x06001234 becomes 0x00201234. Under extended addressing an address with the top bit set
// bypasses the segments.
std::uint32_t RSP::translateSegmented(std::uint32_t a) const {
  if ((a & 0x80000000u) && state->extendedAddressing) return a;
  return segments[(a >> 24) & 0xFu] + (a & 0x00FFFFFFu);
}

// The normal path keeps 24 bits and aligns down to 8 bytes, so 0x00201235 becomes 0x00201230. An
// extended address loses only its top bit and keeps its low bits: 0x80400004 becomes 0x00400004.
std::uint32_t RSP::translateSegmentedMasked(std::uint32_t a) const {
  std::uint32_t t = translateSegmented(a);
  if (state->extendedAddressing && (t & 0x80000000u)) return t & 0x7FFFFFFFu;
  return t & 0x00FFFFF8u;
}

void RSP::setSegment(std::uint32_t index, std::uint32_t base) { segments[index & 0xFu] = base; }

// On a refused range the output is left untouched, so callers must check the result before using
// it.
bool RSP::readRDRAM(std::uint32_t physical, void* out, std::size_t length) const {
  // Host-order words are copied as they lie; callers decode them.
  if (!state->rdramHolds(physical, length)) return false;
  std::memcpy(out, state->rdram + physical, length);
  return true;
}

void RSP::loadFixedMatrix(std::uint32_t address, std::uint8_t parameters) {
  std::uint8_t bytes[64];
  if (!readRDRAM(translateSegmentedMasked(address), bytes, sizeof bytes)) return;
  applyMatrix(decodeFixedPointMatrix(bytes), address, parameters);
}

void RSP::loadFloatMatrix(std::uint32_t address, std::uint8_t parameters) {
  Matrix4x4 m;
  if (!readRDRAM(translateSegmentedMasked(address), &m.m[0][0], 64)) return;
  if (!allFinite(m)) return;  // would spread NaN through every product
  applyMatrix(m, address, parameters);
}

// New matrices multiply from the left, so the latest one acts on a vertex first. The projection
// side keeps the full product in merged, and a split into view and projection beside it; the flag
// bits are read through the microcode's masks because their meaning depends on the microcode.
void RSP::applyMatrix(const Matrix4x4& m, std::uint32_t address, std::uint8_t p) {
  const std::uint32_t physical = translateSegmentedMasked(address);
  if (p & microcode.matrixProjectionMask) {
    ProjectionEntry& e = currentProjection();
    if (p & microcode.matrixLoadMask) {
      e.merged = m;
      // A single matrix can hold camera and projection together, in which case the two parts are
      // estimated; otherwise the view starts again from the identity.
      if (looksLikeViewProjection(m)) {
        estimateViewProjection(m, e.view, e.projection);
      } else {
        e.projection = m;
        e.view = identityMatrix();
      }
    } else {
      e.merged = multiply(m, e.merged);
      // An affine matrix is taken as camera movement and goes to the view. The identity takes the
      // projection path, where it changes nothing.
      if (!isAffineMatrix(m) || isIdentityMatrix(m))
        e.projection = multiply(m, e.projection);
      else
        e.view = multiply(m, e.view);
    }
    e.segmentedAddress = address;
    e.physicalAddress = physical;
    // The first flag makes beginProjection record a new view and projection, the second makes
    // recordTransforms invert merged again before using it.
    projectionChanged = true;
    inverseValid = false;
  } else {
    // At 32 entries the push is skipped and the command writes the top.
    if (p & microcode.matrixPushMask)
      pushStackTop(modelviewSize, kModelviewStackSize, modelview, modelviewSegmented, modelviewPhysical);
    // Bound only after the push, since the push moves the top.
    Matrix4x4& top = modelview[modelviewSize - 1];
    top = (p & microcode.matrixLoadMask) ? m : multiply(m, top);
    modelviewSegmented[modelviewSize - 1] = address;
    modelviewPhysical[modelviewSize - 1] = physical;
  }
  combinedDirty = true;
}

// The bottom matrix is never popped: with three entries, a count of 5 removes two and stops.
void RSP::popMatrices(std::uint32_t count) {
  for (std::uint32_t i = 0; i < count && modelviewSize >= 2; ++i) {
    modelviewSize -= 1;
    combinedDirty = true;
  }
}

void RSP::pushProjection() { pushStackTop(projectionIndex, kProjectionStackSize, projections); }

void RSP::popProjection() {
  if (!popStackTop(projectionIndex)) return;
  combinedDirty = true;
  projectionChanged = true;
  inverseValid = false;
}

// Adding 0x80 with 16-bit wrap lines three 64-byte matrices up: 0x00 to 0x3F is the modelview top,
// 0x40 to 0x7F the merged projection, 0x80 to 0xBF the combined matrix. Offset 0x0022 becomes
// 0xA2, which is the fraction half of row 0, column 1 of the combined matrix, and the low half of
// the value goes to column 2.
void RSP::modifyMatrixWord(std::uint16_t offset, std::uint32_t value) {
  const std::uint32_t o = (offset + 0x80u) & 0xFFFFu;
  if (o > 0xBF) return;
  Matrix4x4* target;
  if (o >= 0x80) {
    target = &combined;
    combinedForced = true;
  } else if (o >= 0x40) {
    target = &currentProjection().merged;
    projectionChanged = true;
    inverseValid = false;
  } else {
    target = &modelview[modelviewSize - 1];
  }
  // Each matrix holds 32 bytes of integer halves followed by 32 bytes of fractions, with 8 bytes
  // to a row and 2 to a column.
  std::uint32_t e = o & 0x3Fu;
  const bool fraction = e >= 0x20;
  if (fraction) e -= 0x20;
  const int row = static_cast<int>(e >> 3), column = static_cast<int>((e >> 1) & 3u);
  auto set = fraction ? setMatrixFractionHalf : setMatrixIntegerHalf;
  set(*target, row, column, static_cast<std::uint16_t>(value >> 16));
  // A word covers columns (c, c + 1); an unaligned offset can name column 3,
  // whose neighbour lies outside the row.
  if (column + 1 < 4) set(*target, row, column + 1, static_cast<std::uint16_t>(value & 0xFFFFu));
}

void RSP::forceMatrix(std::uint32_t address) {
  std::uint8_t bytes[64];
  if (!readRDRAM(translateSegmentedMasked(address), bytes, sizeof bytes)) return;
  combined = decodeFixedPointMatrix(bytes);
  // A set dirty flag would make recordTransforms recompute the product and lose the forced matrix.
  // Any later matrix command sets it again and so ends the forcing.
  combinedDirty = false;
  combinedForced = true;
}

// Both flags are cleared without recording a world transform, so a later recordTransforms appends
// nothing until a matrix command or setCombinedMatrixDirty raises a flag again.
void RSP::recomputeCombinedMatrix() {
  combined = multiply(modelviewTop(), currentProjection().merged);
  combinedDirty = false;
  combinedForced = false;
}

void RSP::setCombinedMatrixDirty(bool dirty) { combinedDirty = dirty; }

// Replaces one adjustment and rebuilds all that depends on it. A matrix that can't be read or
// holds a non-finite value leaves the old adjustment in force; a singular one is taken, with the
// identity as its inverse.
void RSP::loadAdjustmentMatrix(std::uint32_t address, Matrix4x4& target, Matrix4x4& inverseTarget) {
  Matrix4x4 m;
  if (!readRDRAM(translateSegmentedMasked(address), &m.m[0][0], 64)) return;
  if (!allFinite(m)) return;  // a NaN here would reach every recorded transform
  target = m;
  invertMatrix(target, inverseTarget);
  adjustmentProduct = multiply(viewAdjustment, projectionAdjustment);
  adjustmentRows = firstRows(adjustmentProduct);
  invertMatrix(adjustmentProduct, adjustmentProductInverse);
  // Recorded projections and world transforms both contain the adjustments, so they have to be
  // recorded anew along with lights and look-at vectors.
  projectionChanged = true;
  combinedDirty = true;
  lightsChanged = true;
  lookAtChanged = true;
}

void RSP::setViewAdjustment(std::uint32_t address) {
  loadAdjustmentMatrix(address, viewAdjustment, viewAdjustmentInverse);
}

void RSP::setProjectionAdjustment(std::uint32_t address) {
  loadAdjustmentMatrix(address, projectionAdjustment, projectionAdjustmentInverse);
}

// Works in two ways: a new group is written to the stack top and reaches the workload only when a
// matrix is next recorded, while an edit rewrites groups the workload already holds.
void RSP::setTransformGroup(std::uint32_t idOrAddress, bool push, bool projection, std::uint8_t mode,
                            const std::uint8_t settings[12], bool editExisting) {
  auto fill = [&](TransformGroup& g) {
    g.mode = mode;
    g.pos = settings[0];
    g.rot = settings[1];
    g.sca = settings[2];
    g.skew = settings[3];
    g.persp = settings[4];
    g.vert = settings[5];
    g.tc = settings[6];
    g.tile = settings[7];
    g.lookAt = settings[8];
    g.order = settings[9];
    g.aspect = settings[10];
    g.edit = settings[11];
  };
  TransformGroupStack& stack = projection ? projectionGroups : modelviewGroups;
  if (!editExisting) {
    // On a full stack the push is skipped and the current top is overwritten.
    if (push && stack.size < kTransformGroupStackSize) stack.size += 1;
    TransformGroup& top = stack.records[stack.size - 1];
    top.groupId = idOrAddress;
    fill(top);
    stack.pending = true;
    return;
  }
  Workload& w = state->workload();
  const std::uint32_t physical = translateSegmentedMasked(idOrAddress);
  // An edit reaches every matrix recorded from the address on: a game
  // edits a block of matrices it keeps in one array by naming its start.
  for (auto it = w.matrixAddressMap.lower_bound(physical); it != w.matrixAddressMap.end(); ++it) {
    const std::uint32_t value = it->second;
    std::uint32_t groupIndex;
    if (projection && value < w.viewProjTransformGroupIndices.size())
      groupIndex = w.viewProjTransformGroupIndices[value];
    else if (value < w.worldTransformGroupIndices.size())
      groupIndex = w.worldTransformGroupIndices[value];
    else
      continue;
    if (groupIndex >= w.transformGroups.size()) continue;
    TransformGroup& g = w.transformGroups[groupIndex];
    // Only a group whose edit field is 1 accepts changes. The fill replaces that field too, so an
    // edit carrying another value closes the group to later ones. The groupId is left as it was.
    if (g.edit == 1) fill(g);
  }
}

void RSP::popTransformGroups(std::uint8_t count, bool projection) {
  TransformGroupStack& stack = projection ? projectionGroups : modelviewGroups;
  for (std::uint32_t i = 0; i < count && stack.size >= 2; ++i) {
    stack.size -= 1;
    // The uncovered group is appended again, so the matrices that follow stop naming the popped
    // one.
    stack.pending = true;
  }
}

// Appending is put off until a matrix needs the group, so several settings in a row leave one
// record. With five groups in the workload, the new one gets index 5 and lastIndex names it until
// the next change.
void RSP::appendPendingGroup(TransformGroupStack& stack) {
  if (!stack.pending) return;
  Workload& w = state->workload();
  stack.lastIndex = static_cast<std::uint32_t>(w.transformGroups.size());
  w.transformGroups.push_back(stack.records[stack.size - 1]);
  stack.pending = false;
}

// Records a world transform if the matrices changed since the last one; otherwise worldIndex stays
// and further vertices share it. The world matrix carries adjustmentProduct on its right and
// beginProjection puts the inverse on the left of the projection, so the two cancel when
// multiplied.
void RSP::recordTransforms() {
  Workload& w = state->workload();
  appendPendingGroup(modelviewGroups);
  bool appended = false;
  Matrix4x4 world;
  if (combinedDirty) {
    combined = multiply(modelviewTop(), currentProjection().merged);
    combinedDirty = combinedForced = false;
    world = multiply(modelviewTop(), adjustmentProduct);
    appended = true;
  } else if (combinedForced) {
    combinedForced = false;
    // A forced matrix already contains the projection, so multiplying by the inverse of merged
    // brings the world part back out.
    ProjectionEntry& e = currentProjection();
    if (!inverseValid) {
      invertMatrix(e.merged, e.mergedInverse);
      inverseValid = true;
    }
    world = multiply(multiply(combined, e.mergedInverse), adjustmentProduct);
    appended = true;
  }
  if (!appended) return;
  if (!allFinite(world)) world = identityMatrix();
  // The index is the size before the push. The world lists below run in parallel and must each
  // grow by one entry here.
  worldIndex = static_cast<std::uint16_t>(w.worldTransforms.size());
  w.worldTransforms.push_back(world);
  w.matrixAddressMap.emplace(modelviewPhysical[modelviewSize - 1], worldIndex);
  w.worldTransformGroupIndices.push_back(modelviewGroups.lastIndex);
  w.worldTransformSegmentedAddresses.push_back(modelviewSegmented[modelviewSize - 1]);
  w.worldTransformPhysicalAddresses.push_back(modelviewPhysical[modelviewSize - 1]);
  w.worldTransformFirstVertices.push_back(w.vertexCount());
}

}  // namespace render
