// How one paired matrix remembers its movement and is blended between two
// workloads.
#include <algorithm>
#include <cmath>

#include "render/interpolation.h"

namespace render {
namespace {

// Translation sits in row 3, the row-vector layout, which also fixes the order of the matrix
// product in updateRotation.
Float3 rowTranslation(const Matrix4x4& m) { return {m(3, 0), m(3, 1), m(3, 2), 0.0f}; }

float length3(const Float3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

float dot3(const Float3& a, const Float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Float3 scaled3(const Float3& v, float s) { return {v.x * s, v.y * s, v.z * s, 0.0f}; }

// Cofactors over the determinant; a singular matrix gives non-finite values,
// which only reach the stored angle.
Matrix3x3 inverse3x3(const Matrix3x3& m) {
  const float a = m(0, 0), b = m(0, 1), c = m(0, 2);
  const float d = m(1, 0), e = m(1, 1), f = m(1, 2);
  const float g = m(2, 0), h = m(2, 1), i = m(2, 2);
  // These first-row cofactors serve twice: they expand the determinant, and they fill the first
  // column of the result, because the inverse uses the transposed cofactors.
  const float c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
  const float det = a * c00 + b * c01 + c * c02;
  const float k = 1.0f / det;
  Matrix3x3 r;
  r(0, 0) = c00 * k;
  r(0, 1) = (c * h - b * i) * k;
  r(0, 2) = (b * f - c * e) * k;
  r(1, 0) = c01 * k;
  r(1, 1) = (a * i - c * g) * k;
  r(1, 2) = (c * d - a * f) * k;
  r(2, 0) = c02 * k;
  r(2, 1) = (b * g - a * h) * k;
  r(2, 2) = (a * e - b * d) * k;
  return r;
}

Matrix3x3 multiply3x3(const Matrix3x3& a, const Matrix3x3& b) {
  Matrix3x3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = a(i, 0) * b(0, j) + a(i, 1) * b(1, j) + a(i, 2) * b(2, j);
  return r;
}

// The order of the factors matters. Components are stored x, y, z, w, so {1, 0, 0, 0} is a half
// turn about x, not the identity.
Quaternion hamilton(const Quaternion& a, const Quaternion& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

float dot4(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

}  // namespace

// currentSnapshot has to travel with the two snapshots, since it says which slot is the newer.
// Taking translationDelta as well lets the next updatePosition compare against the other object's
// last movement.
void TransformInterpolation::takeStateOf(const TransformInterpolation& other) {
  snapshots[0] = other.snapshots[0];
  snapshots[1] = other.snapshots[1];
  translationDelta = other.translationDelta;
  rotationAngle = other.rotationAngle;
  currentSnapshot = other.currentSnapshot;
  interpolatePosition = other.interpolatePosition;
  interpolateRotation = other.interpolateRotation;
  interpolateScale = other.interpolateScale;
  interpolateSkew = other.interpolateSkew;
  interpolatePerspective = other.interpolatePerspective;
  mode = other.mode;
}

// A pos of 0 or 1 forces the flag off or on, while 2 decides from the movement. Forcing also
// clears the stored delta, so a later detection starts as if from standstill.
void TransformInterpolation::updatePosition(const Matrix4x4& previous, const Matrix4x4& current, std::uint8_t pos) {
  if (pos != 2) {
    interpolatePosition = pos == 1;
    translationDelta = Float3{};
    return;
  }
  const Float3 pc = rowTranslation(current), pp = rowTranslation(previous);
  const Float3 c{pc.x - pp.x, pc.y - pp.y, pc.z - pp.z, 0.0f};
  const Float3 b = translationDelta;
  const float lc = length3(c), lb = length3(b);
  const Float3 cn = scaled3(c, 1.0f / std::max(lc, 1e-6f));
  // The floor on the length turns a zero delta into a zero vector instead of dividing by zero.
  const Float3 bn = scaled3(b, 1.0f / std::max(lb, 1e-6f));
  // A movement that turns sharply, or that starts from standing still, is
  // taken as a jump rather than motion.
  const float d = std::max(dot3(bn, cn), 1e-6f);
  // Without the floor on d, a reversal would make r negative and pass the first test. With a
  // previous delta of (1, 0, 0) and a new one of (8, 0, 0), d is 1 and r is 8: the first test
  // fails, but 8 / 1 is below 10, so it still counts as motion.
  const float r = lc / d;
  interpolatePosition = r < 5.0f || r / std::max(lb, 1e-6f) < 10.0f;
  // Stored even after a jump, so a steady movement is accepted on the following update.
  translationDelta = c;
}

void TransformInterpolation::updateRotation(const Matrix4x4& previous, const Matrix4x4& current, std::uint8_t rot,
                                            std::uint8_t sca, std::uint8_t skew) {
  // Set before the early return, so a sca or skew of 2 ends up true only when rot is 2 as well.
  interpolateScale = sca == 1;
  interpolateSkew = skew == 1;
  if (rot != 2) {
    interpolateRotation = rot == 1;
    rotationAngle = 0.0f;
    return;
  }
  const Matrix3x3 n0 = normalizeRows3x3(upperLeft3x3(previous));
  const Matrix3x3 n1 = normalizeRows3x3(upperLeft3x3(current));
  // With row vectors, n0 * m = n1, so m is the turn from the previous to the current orientation.
  const Matrix3x3 m = multiply3x3(inverse3x3(n0), n1);
  // A rotation by angle θ has trace 1 + 2cos θ. A quarter turn has trace 1, giving acos(0), or π/2
  // radians. The flag below does not depend on this angle.
  rotationAngle = std::acos((trace3x3(m) - 1.0f) * 0.5f);
  interpolateRotation = true;
  if (sca == 2) interpolateScale = true;
  if (skew == 2) interpolateSkew = true;
}

// The matrices are not consulted, so a persp of 2 leaves the flag off.
void TransformInterpolation::updatePerspective(const Matrix4x4&, const Matrix4x4&, std::uint8_t persp) {
  interpolatePerspective = persp == 1;
}

void TransformInterpolation::pushSnapshot(const Matrix4x4& current, std::uint8_t snapshotMode) {
  // Two slots alternate: the older one is overwritten and becomes the current one. Mode 0 still
  // advances, replacing the old decomposition with a default one.
  const std::uint8_t s = std::uint8_t(1 - currentSnapshot);
  snapshots[s] = snapshotMode != 0 ? DecomposedTransform(current) : DecomposedTransform();
  currentSnapshot = s;
  mode = snapshotMode;
}

Matrix4x4 TransformInterpolation::interpolatedMatrix(float t, const Matrix4x4& previous, const Matrix4x4& current,
                                                     bool spherical) const {
  const DecomposedTransform& prior = snapshots[1 - currentSnapshot];
  const DecomposedTransform& to = snapshots[currentSnapshot];
  // The fallback blends the matrices passed in and ignores the scale, skew and spherical settings.
  if (mode != 1 || !prior.valid || !to.valid)
    return lerpMatrixParts(previous, current, interpolatePosition, interpolateRotation, interpolatePerspective, t);

  DecomposedTransform from = prior;
  if (from.flipped != to.flipped) {
    // A half turn about one axis with the other two scales negated leaves
    // the matrix as it is, so the mirrored side can be brought to the
    // rotation nearest the other before blending.
    const Quaternion q = prior.rotation;
    // The absolute value is needed because q and -q describe the same rotation.
    float best = std::fabs(dot4(q, to.rotation));
    const Quaternion halfTurns[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    for (int axis = 0; axis < 3; ++axis) {
      const Quaternion qa = hamilton(q, halfTurns[axis]);
      const float closeness = std::fabs(dot4(qa, to.rotation));
      if (closeness > best) {
        best = closeness;
        from.rotation = qa;
        // Restart from the prior scale, since an earlier axis may already have negated parts of
        // it. If q is the identity and the target is (1, 0, 0, 0), closeness rises from 0 to 1 at
        // axis 0, and the y and z scales are negated.
        from.scale = prior.scale;
        for (int k = 0; k < 3; ++k)
          if (k != axis) from.scale[k] = -prior.scale[k];
      }
    }
  }
  return interpolateDecomposed(from, to, t, interpolatePosition, interpolateRotation, interpolateScale,
                               interpolateSkew, interpolatePerspective, spherical)
      .recompose();
}

}  // namespace render
