/*
 * Does matrix and quaternion arithmetic on 4x4 matrices that act on row vectors: translation sits
 * in row 3, and multiply(a, b) applies a first. The largest part splits a matrix into scale, skew,
 * rotation, translation and perspective, blends two such sets and multiplies a set back together;
 * splitting and rebuilding share one factor order and must change together. Around it stand camera
 * estimates read out of projection matrices, polynomial sine and arccosine for blending rotations,
 * and 16.16 fixed-point conversions. The random generator's state belongs to its caller.
 */
#include "render/math.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace render {
// Writes the transposed cofactors without dividing by the determinant, so a singular matrix still
// gives a finite result for moderate elements. The output is row-major like the input, and
// inverse() finishes the job with the division.
void adjugate(const Matrix4x4& m, float (&inv)[16]) {
  const float* a = m.data();
  inv[0] = a[5] * a[10] * a[15] - a[5] * a[11] * a[14] - a[9] * a[6] * a[15] + a[9] * a[7] * a[14] +
           a[13] * a[6] * a[11] - a[13] * a[7] * a[10];
  inv[4] = -a[4] * a[10] * a[15] + a[4] * a[11] * a[14] + a[8] * a[6] * a[15] - a[8] * a[7] * a[14] -
           a[12] * a[6] * a[11] + a[12] * a[7] * a[10];
  inv[8] = a[4] * a[9] * a[15] - a[4] * a[11] * a[13] - a[8] * a[5] * a[15] + a[8] * a[7] * a[13] +
           a[12] * a[5] * a[11] - a[12] * a[7] * a[9];
  inv[12] = -a[4] * a[9] * a[14] + a[4] * a[10] * a[13] + a[8] * a[5] * a[14] - a[8] * a[6] * a[13] -
            a[12] * a[5] * a[10] + a[12] * a[6] * a[9];
  inv[1] = -a[1] * a[10] * a[15] + a[1] * a[11] * a[14] + a[9] * a[2] * a[15] - a[9] * a[3] * a[14] -
           a[13] * a[2] * a[11] + a[13] * a[3] * a[10];
  inv[5] = a[0] * a[10] * a[15] - a[0] * a[11] * a[14] - a[8] * a[2] * a[15] + a[8] * a[3] * a[14] +
           a[12] * a[2] * a[11] - a[12] * a[3] * a[10];
  inv[9] = -a[0] * a[9] * a[15] + a[0] * a[11] * a[13] + a[8] * a[1] * a[15] - a[8] * a[3] * a[13] -
           a[12] * a[1] * a[11] + a[12] * a[3] * a[9];
  inv[13] = a[0] * a[9] * a[14] - a[0] * a[10] * a[13] - a[8] * a[1] * a[14] + a[8] * a[2] * a[13] +
            a[12] * a[1] * a[10] - a[12] * a[2] * a[9];
  inv[2] = a[1] * a[6] * a[15] - a[1] * a[7] * a[14] - a[5] * a[2] * a[15] + a[5] * a[3] * a[14] +
           a[13] * a[2] * a[7] - a[13] * a[3] * a[6];
  inv[6] = -a[0] * a[6] * a[15] + a[0] * a[7] * a[14] + a[4] * a[2] * a[15] - a[4] * a[3] * a[14] -
           a[12] * a[2] * a[7] + a[12] * a[3] * a[6];
  inv[10] = a[0] * a[5] * a[15] - a[0] * a[7] * a[13] - a[4] * a[1] * a[15] + a[4] * a[3] * a[13] +
            a[12] * a[1] * a[7] - a[12] * a[3] * a[5];
  inv[14] = -a[0] * a[5] * a[14] + a[0] * a[6] * a[13] + a[4] * a[1] * a[14] - a[4] * a[2] * a[13] -
            a[12] * a[1] * a[6] + a[12] * a[2] * a[5];
  inv[3] = -a[1] * a[6] * a[11] + a[1] * a[7] * a[10] + a[5] * a[2] * a[11] - a[5] * a[3] * a[10] -
           a[9] * a[2] * a[7] + a[9] * a[3] * a[6];
  inv[7] = a[0] * a[6] * a[11] - a[0] * a[7] * a[10] - a[4] * a[2] * a[11] + a[4] * a[3] * a[10] +
           a[8] * a[2] * a[7] - a[8] * a[3] * a[6];
  inv[11] = -a[0] * a[5] * a[11] + a[0] * a[7] * a[9] + a[4] * a[1] * a[11] - a[4] * a[3] * a[9] -
            a[8] * a[1] * a[7] + a[8] * a[3] * a[5];
  inv[15] = a[0] * a[5] * a[10] - a[0] * a[6] * a[9] - a[4] * a[1] * a[10] + a[4] * a[2] * a[9] +
            a[8] * a[1] * a[6] - a[8] * a[2] * a[5];
}

namespace {
constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

float dot3(const Float4& a, const Float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float dot4(const Float4& a, const Float4& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
Float4 cross3(const Float4& a, const Float4& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
Float4 scaled(const Float4& a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }
Float4 minus(const Float4& a, const Float4& b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
Float4 plus(const Float4& a, const Float4& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Float4 lerp4(const Float4& a, const Float4& b, float t) { return plus(a, scaled(minus(b, a), t)); }
float lerp1(float a, float b, float t) { return a + (b - a) * t; }

// Sets w to zero because scaled, minus and plus work on four lanes, and a stray w would travel
// along with the row.
Float4 row3(const Matrix4x4& m, int r) { return {m(r, 0), m(r, 1), m(r, 2), 0.0f}; }

float det3x3(const Matrix4x4& m) {
  return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
         m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// General inverse by cofactors; the caller has checked the determinant.
Matrix4x4 inverse(const Matrix4x4& src) {
  float inv[16];
  adjugate(src, inv);
  const float* a = src.data();
  // Row 0 of the source times column 0 of the adjugate is the determinant, so the cofactors
  // already worked out are reused.
  float det = a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] + a[3] * inv[12];
  Matrix4x4 out;
  for (int i = 0; i < 16; ++i) out.m[i / 4][i % 4] = inv[i] / det;
  return out;
}

// Looks for NaN alone; an infinite element passes.
bool anyNaN(const Matrix4x4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (std::isnan(m(r, c))) return true;
  return false;
}

}  // namespace

// Built once, on the first call, and shared by reference, so callers that want to modify it take a
// copy. Setting just the diagonal relies on a new Matrix4x4 starting out as zeros.
const Matrix4x4& identityMatrix() {
  static const Matrix4x4 identity = [] {
    Matrix4x4 m;
    for (int i = 0; i < 4; ++i) m(i, i) = 1.0f;
    return m;
  }();
  return identity;
}

Matrix4x4 multiply(const Matrix4x4& a, const Matrix4x4& b) {
  Matrix4x4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      out(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c) + a(r, 3) * b(3, c);
  return out;
}

// Computes p * m. With p.w = 1 row 3 is added in full and moves the point; with p.w = 0 it drops
// out and a direction is left unmoved. The result is not divided by w.
Float4 transformRow(const Float4& p, const Matrix4x4& m) {
  Float4 out;
  for (int c = 0; c < 4; ++c) out[c] = p.x * m(0, c) + p.y * m(1, c) + p.z * m(2, c) + p.w * m(3, c);
  return out;
}

Matrix4x4 translationMatrix(const Float3& t) {
  Matrix4x4 m = identityMatrix();
  m(3, 0) = t.x;
  m(3, 1) = t.y;
  m(3, 2) = t.z;
  return m;
}

// The sine signs follow the column-vector layout: this is the transpose of what quaternionMatrix
// gives for the same angle about Y. Used with row vectors, it turns the opposite way.
// rotationMatrixX follows the same layout.
Matrix3x3 rotationMatrixY(float a) {
  Matrix3x3 m;
  float c = std::cos(a), s = std::sin(a);
  m(0, 0) = c;
  m(0, 2) = s;
  m(1, 1) = 1.0f;
  m(2, 0) = -s;
  m(2, 2) = c;
  return m;
}

Matrix3x3 rotationMatrixX(float a) {
  Matrix3x3 m;
  float c = std::cos(a), s = std::sin(a);
  m(0, 0) = 1.0f;
  m(1, 1) = c;
  m(1, 2) = -s;
  m(2, 1) = s;
  m(2, 2) = c;
  return m;
}

Matrix3x3 upperLeft3x3(const Matrix4x4& m) {
  Matrix3x3 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out(r, c) = m(r, c);
  return out;
}

// Strips scale from each row but does not make rows perpendicular, so skew survives. A zero row
// divides 0 by 0 and becomes NaN.
Matrix3x3 normalizeRows3x3(const Matrix3x3& m) {
  Matrix3x3 out;
  for (int r = 0; r < 3; ++r) {
    float len = std::sqrt(m(r, 0) * m(r, 0) + m(r, 1) * m(r, 1) + m(r, 2) * m(r, 2));
    for (int c = 0; c < 3; ++c) out(r, c) = m(r, c) / len;
  }
  return out;
}

float trace3x3(const Matrix3x3& m) { return m(0, 0) + m(1, 1) + m(2, 2); }

float matrixDistanceL1(const Matrix4x4& a, const Matrix4x4& b) {
  float sum = 0.0f;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) sum += std::fabs(a(r, c) - b(r, c));
  return sum;
}

// Compares exactly, with no tolerance: a last column of 0, 0, 0, 1 means transformRow leaves w as
// it was.
bool isAffineMatrix(const Matrix4x4& m) {
  return m(0, 3) == 0.0f && m(1, 3) == 0.0f && m(2, 3) == 0.0f && m(3, 3) == 1.0f;
}

bool isIdentityMatrix(const Matrix4x4& m) { return m == identityMatrix(); }

// Tests for a corner element that is neither 0 nor 1. An affine matrix has 1 there and a bare
// perspective projection 0, while their product holds the view's depth offset: v(3, 2) = -5 with
// p(2, 3) = -1 and p(3, 3) = 0 gives 5.
bool looksLikeViewProjection(const Matrix4x4& m) {
  return std::fabs(m(3, 3)) >= 1e-6f && std::fabs(1.0f - m(3, 3)) >= 1e-6f;
}

// Solves clip z = -w for the distance along -z; the far plane solves z = w. For near 1 and far 3,
// p(2, 2) = -2, p(3, 2) = -3, p(2, 3) = -1 and p(3, 3) = 0: here -3 / -3 = 1, and below -3 / -1 =
// 3.
float projectionNearPlane(const Matrix4x4& p) {
  return std::max((p(3, 2) + p(3, 3)) / (p(2, 2) + p(2, 3)), 1e-5f);
}

float projectionFarPlane(const Matrix4x4& p) {
  return std::max((p(3, 2) - p(3, 3)) / (p(2, 2) - p(2, 3)), 1e-4f);
}

// The full vertical angle in radians. With p(2, 3) = -1 and p(1, 1) = 1 the half angle is atan(1),
// so the result is a quarter turn.
float projectionFieldOfView(const Matrix4x4& p) { return std::max(2.0f * std::atan(-p(2, 3) / p(1, 1)), 0.01f); }

Matrix4x4 lerpMatrix(const Matrix4x4& a, const Matrix4x4& b, float t) {
  Matrix4x4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out(r, c) = lerp1(a(r, c), b(r, c), t);
  return out;
}

// Blends chosen parts and takes the others from b, not from a. The linear part is the upper left
// 3x3, the translation is the first three elements of row 3, and the projective part is the whole
// of column 3.
Matrix4x4 lerpMatrixParts(const Matrix4x4& a, const Matrix4x4& b, bool translationFlag, bool linearFlag,
                          bool projectiveFlag, float t) {
  Matrix4x4 out = b;
  for (int r = 0; r < 4; ++r) {
    bool rowFlag = r < 3 ? linearFlag : translationFlag;
    if (rowFlag)
      for (int c = 0; c < 3; ++c) out(r, c) = lerp1(a(r, c), b(r, c), t);
    if (projectiveFlag) out(r, 3) = lerp1(a(r, 3), b(r, 3), t);
  }
  return out;
}

// Splits m into view * projection, assuming a centred perspective projection with p(2, 3) = -1 and
// p(3, 3) = 0. The view's z column can then be read straight from m's column 3, negated. The
// view's other two columns are taken to be unit vectors, so the column lengths in m are the
// projection's x and y scales.
void estimateViewProjection(const Matrix4x4& m, Matrix4x4& view, Matrix4x4& projection) {
  Matrix4x4 v = identityMatrix();
  Matrix4x4 p = identityMatrix();
  for (int i = 0; i < 4; ++i) v(i, 2) = -m(i, 3);
  // Least squares over the first three rows, where V's column 3 is zero.
  float num = -m(0, 3) * m(0, 2) - m(1, 3) * m(1, 2) - m(2, 3) * m(2, 2);
  float den = m(0, 3) * m(0, 3) + m(1, 3) * m(1, 3) + m(2, 3) * m(2, 3);
  p(2, 2) = num / den;
  // Row 3 is where the view's last column is 1, so what p(2, 2) does not account for there must be
  // p(3, 2).
  p(3, 2) = m(3, 2) - p(2, 2) * v(3, 2);
  p(0, 0) = std::sqrt(m(0, 0) * m(0, 0) + m(1, 0) * m(1, 0) + m(2, 0) * m(2, 0));
  p(1, 1) = std::sqrt(m(0, 1) * m(0, 1) + m(1, 1) * m(1, 1) + m(2, 1) * m(2, 1));
  p(2, 3) = -1.0f;
  p(3, 3) = 0.0f;
  for (int i = 0; i < 4; ++i) {
    v(i, 0) = m(i, 0) / p(0, 0);
    v(i, 1) = m(i, 1) / p(1, 1);
  }
  // An affine m has zeros in the first three rows of column 3, so num / den is 0 / 0. The fallback
  // still multiplies back to m. It writes view before reading m, so the two must not be the same
  // object.
  if (anyNaN(v) || anyNaN(p)) {
    view = identityMatrix();
    projection = m;
    return;
  }
  view = v;
  projection = p;
}

// Factors m / m(3, 3) as scale * skew * rotation * translation * perspective, the order
// recomposeMatrix multiplies in. On failure it returns false and leaves the outputs untouched,
// since they are assigned only at the end.
bool decomposeMatrix(const Matrix4x4& m, Quaternion& rotation, Float3& scale, Float3& skew, Float3& translation,
                     Float4& perspective, bool& flipped) {
  if (std::fabs(m(3, 3)) < kEpsilon) return false;
  Matrix4x4 l;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) l(r, c) = m(r, c) / m(3, 3);

  Matrix4x4 q = l;
  q(0, 3) = q(1, 3) = q(2, 3) = 0.0f;
  q(3, 3) = 1.0f;
  // The limit is absolute, so small scales count as singular too: a uniform 0.004 has determinant
  // 6.4e-8 and is refused.
  if (std::fabs(det3x3(q)) < kEpsilon) return false;

  Float4 persp;
  if (std::fabs(l(0, 3)) < kEpsilon && std::fabs(l(1, 3)) < kEpsilon && std::fabs(l(2, 3)) < kEpsilon) {
    persp = {0.0f, 0.0f, 0.0f, 1.0f};
  } else {
    // l equals q times an identity whose column 3 is persp, so persp is the inverse of q times l's
    // column 3. With q a translation by 2 in x and a column of 0.5, 0, 0, 1, persp.w is 1 - 2 *
    // 0.5 = 0.
    Matrix4x4 qi = inverse(q);
    Float4 rhs{l(0, 3), l(1, 3), l(2, 3), l(3, 3)};
    for (int i = 0; i < 4; ++i) persp[i] = qi(i, 0) * rhs.x + qi(i, 1) * rhs.y + qi(i, 2) * rhs.z + qi(i, 3) * rhs.w;
    l(0, 3) = l(1, 3) = l(2, 3) = 0.0f;
    l(3, 3) = 1.0f;
  }

  Float3 trans{l(3, 0), l(3, 1), l(3, 2), 0.0f};
  Float4 r0 = row3(l, 0), r1 = row3(l, 1), r2 = row3(l, 2);
  Float3 sc, sk;
  // Gram-Schmidt: each row loses its share along the earlier unit rows before its own length is
  // taken, so the order matters. Rows (2, 0, 0) and (3, 4, 0) give sc.x = 2, a raw sk.z of 3 and
  // sc.y = 4.
  sc.x = std::sqrt(dot3(r0, r0));
  r0 = scaled(r0, 1.0f / sc.x);
  sk.z = dot3(r0, r1);
  r1 = minus(r1, scaled(r0, sk.z));
  sc.y = std::sqrt(dot3(r1, r1));
  r1 = scaled(r1, 1.0f / sc.y);
  // Skew is stored relative to the row's scale because recomposeMatrix scales after skewing: 3 / 4
  // = 0.75, and 4 * (0.75, 1, 0) restores (3, 4, 0).
  sk.z /= sc.y;
  sk.y = dot3(r0, r2);
  r2 = minus(r2, scaled(r0, sk.y));
  sk.x = dot3(r1, r2);
  r2 = minus(r2, scaled(r1, sk.x));
  sc.z = std::sqrt(dot3(r2, r2));
  r2 = scaled(r2, 1.0f / sc.z);
  sk.y /= sc.z;
  sk.x /= sc.z;
  r0.w = r1.w = r2.w = 0.0f;

  // A quaternion cannot hold a reflection. Negating three rows makes the basis right-handed, and
  // negating the scales with them keeps the product unchanged; the skews need no change.
  bool mirror = dot3(r0, cross3(r1, r2)) < 0.0f;
  if (mirror) {
    sc = scaled(sc, -1.0f);
    r0 = scaled(r0, -1.0f);
    r1 = scaled(r1, -1.0f);
    r2 = scaled(r2, -1.0f);
  }

  Quaternion quat;
  float tr = r0.x + r1.y + r2.z;
  // Here root is 2w, and f = 1 / (4w) turns the off-diagonal differences into x, y and z. The
  // identity has trace 3, so root = 2 and w = 1.
  if (tr > 0.0f) {
    float root = std::sqrt(tr + 1.0f);
    quat.w = root / 2.0f;
    float f = 0.5f / root;
    quat.x = f * (r1.z - r2.y);
    quat.y = f * (r2.x - r0.z);
    quat.z = f * (r0.y - r1.x);
  } else {
    const Float4* rows[3] = {&r0, &r1, &r2};
    int i = 0;
    if (r1.y > r0.x) i = 1;
    // Picking the largest diagonal element keeps root well away from zero. A half turn about x has
    // diagonal 1, -1, -1: i = 0, root = 2, and quat.x = 1. j and k follow i cyclically, which
    // keeps the sign of w right.
    if (r2.z > (*rows[i])[i]) i = 2;
    int j = (i + 1) % 3, k = (j + 1) % 3;
    const Float4& ri = *rows[i];
    const Float4& rj = *rows[j];
    const Float4& rk = *rows[k];
    float root = std::sqrt(ri[i] - rj[j] - rk[k] + 1.0f);
    quat[i] = root / 2.0f;
    float f = 0.5f / root;
    quat[j] = f * (ri[j] + rj[i]);
    quat[k] = f * (ri[k] + rk[i]);
    quat.w = f * (rj[k] - rk[j]);
  }

  rotation = quat;
  scale = sc;
  skew = sk;
  translation = trans;
  perspective = persp;
  flipped = mirror;
  return true;
}

// Expects a unit quaternion; other lengths do not give a pure rotation. It is the inverse of the
// extraction in decomposeMatrix: a quarter turn about z has r(0, 1) = 1, taking x to y.
Matrix4x4 quaternionMatrix(const Quaternion& q) {
  Matrix4x4 r = identityMatrix();
  float x = q.x, y = q.y, z = q.z, w = q.w;
  r(0, 0) = 1.0f - 2.0f * (y * y + z * z);
  r(0, 1) = 2.0f * (x * y + w * z);
  r(0, 2) = 2.0f * (x * z - w * y);
  r(1, 0) = 2.0f * (x * y - w * z);
  r(1, 1) = 1.0f - 2.0f * (x * x + z * z);
  r(1, 2) = 2.0f * (y * z + w * x);
  r(2, 0) = 2.0f * (x * z + w * y);
  r(2, 1) = 2.0f * (y * z - w * x);
  r(2, 2) = 1.0f - 2.0f * (x * x + y * y);
  return r;
}

// Each step multiplies on the left, so the factors are built from last applied to first. The
// result matches the decomposed matrix after its division by m(3, 3), and a mirror returns through
// the negative scales.
Matrix4x4 recomposeMatrix(const Quaternion& rotation, const Float3& scale, const Float3& skew,
                          const Float3& translation, const Float4& perspective) {
  Matrix4x4 m = identityMatrix();
  for (int i = 0; i < 4; ++i) m(i, 3) = perspective[i];
  m = multiply(translationMatrix(translation), m);
  m = multiply(quaternionMatrix(rotation), m);
  // The order x, y, z is part of the format: skew.x adds row 1 to row 2 while row 1 is still free
  // of skew.z. Reversed, row 2 would also pick up skew.x * skew.z of row 0.
  if (skew.x != 0.0f) {
    Matrix4x4 k = identityMatrix();
    k(2, 1) = skew.x;
    m = multiply(k, m);
  }
  if (skew.y != 0.0f) {
    Matrix4x4 k = identityMatrix();
    k(2, 0) = skew.y;
    m = multiply(k, m);
  }
  if (skew.z != 0.0f) {
    Matrix4x4 k = identityMatrix();
    k(1, 0) = skew.z;
    m = multiply(k, m);
  }
  for (int c = 0; c < 4; ++c) {
    m(0, c) *= scale.x;
    m(1, c) *= scale.y;
    m(2, c) *= scale.z;
  }
  return m;
}

DecomposedTransform::DecomposedTransform(const Matrix4x4& m) {
  valid = decomposeMatrix(m, rotation, scale, skew, translation, perspective, flipped);
}

DecomposedTransform interpolateDecomposed(const DecomposedTransform& from, const DecomposedTransform& to, float t,
                                          bool translationFlag, bool rotationFlag, bool scaleFlag, bool skewFlag,
                                          bool perspectiveFlag, bool sphericalFlag) {
  DecomposedTransform out;
  out.flipped = false;
  out.valid = true;
  auto lerp3 = [t](const Float3& a, const Float3& b) {
    Float3 r = lerp4(a, b, t);
    r.w = b.w;
    return r;
  };
  out.translation = translationFlag ? lerp3(from.translation, to.translation) : to.translation;
  out.scale = scaleFlag ? lerp3(from.scale, to.scale) : to.scale;
  out.skew = skewFlag ? lerp3(from.skew, to.skew) : to.skew;
  out.perspective = perspectiveFlag ? lerp4(from.perspective, to.perspective, t) : to.perspective;
  if (rotationFlag) {
    // Quaternions q and -q are the same rotation: blend along the shorter arc.
    Quaternion target = dot4(from.rotation, to.rotation) > 0.0f ? to.rotation : scaled(to.rotation, -1.0f);
    // blendQuaternions takes the weight of its first argument, hence 1 - t: at t = 0 it returns
    // from.rotation.
    Quaternion blend =
        sphericalFlag ? blendQuaternions(from.rotation, target, 1.0f - t) : lerp4(from.rotation, target, t);
    // Both blends move along a straight line between the quaternions and fall short of unit
    // length, which quaternionMatrix needs.
    out.rotation = scaled(blend, 1.0f / std::sqrt(dot4(blend, blend)));
  } else {
    out.rotation = to.rotation;
  }
  return out;
}

Float4 fastSin(const Float4& in) {
  Float4 out;
  for (int i = 0; i < 4; ++i) {
    float v = in[i];
    float turns = v / kTwoPi;
    float n = std::trunc(turns);
    // f is 1 or -1 when more than half a turn remains, bringing v into -pi to pi. For v = 5, turns
    // is 0.796, f = 1 and v becomes -1.283. The factor just under 2 leaves an exact half turn
    // where it is.
    float f = std::trunc((turns - n) * 1.9999999f);
    v = v - kTwoPi * (n + f);
    // Folds into a quarter turn either side of zero, where the polynomial is used, by sin(pi - v)
    // = sin(v).
    if (v > kPi / 2.0f)
      v = kPi - v;
    else if (v < -kPi / 2.0f)
      v = -kPi - v;
    float v2 = v * v;
    out[i] = v * (1.0f + v2 * (-0.16665578f + v2 * (0.0083109383f + v2 * (-0.00018447748f))));
  }
  return out;
}

Float4 fastAcos(const Float4& x) {
  Float4 out;
  for (int i = 0; i < 4; ++i) {
    float v = x[i];
    float u = std::fabs(v);
    // Written as a negation so that a NaN input takes this branch as well as values beyond 1; both
    // yield NaN.
    if (!(u <= 1.0f)) {
      out[i] = std::bit_cast<float>(0x7FFFFFFFu);
      continue;
    }
    float r = std::sqrt(1.0f - u) *
              (1.5707964f + u * (-0.21453293f + u * (0.087973088f + u * (-0.045130268f + u * (0.019467467f +
                                                                                             u * -0.0043601324f)))));
    out[i] = v >= 0.0f ? r : kPi - r;
  }
  return out;
}

Quaternion blendQuaternions(const Quaternion& a, const Quaternion& b, float s) {
  // Rounding can push the dot product of two unit quaternions just past 1, which fastAcos would
  // answer with NaN.
  float d = std::clamp(dot4(a, b), -1.0f, 1.0f);
  float theta = fastAcos({d, 0.0f, 0.0f, 0.0f}).x;
  Float4 sines = fastSin({(1.0f - s) * theta, s * theta, theta, 0.0f});
  // Equal inputs give theta = 0 and would divide 0 by 0; the plain linear weight takes over.
  float w = sines.z == 0.0f ? 1.0f - s : sines.x / sines.z;
  return plus(a, scaled(minus(b, a), w));
}

// Reads 64 bytes: sixteen integer halves, then sixteen fraction halves, in the machine's byte
// order.
Matrix4x4 decodeFixedPointMatrix(const std::uint8_t* bytes) {
  Matrix4x4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      // Columns are stored swapped in pairs, so c = 0, 1, 2, 3 reads slots 1, 0, 3, 2.
      int pos = 4 * r + (c ^ 1);
      std::uint16_t whole, frac;
      std::memcpy(&whole, bytes + 2 * pos, 2);
      std::memcpy(&frac, bytes + 32 + 2 * pos, 2);
      // The joined word is signed while the fraction counts upward: halves 0xFFFF and 0x8000 make
      // -32768, which is -0.5.
      auto fixed = static_cast<std::int32_t>((std::uint32_t(whole) << 16) | frac);
      out(r, c) = static_cast<float>(fixed) * (1.0f / 65536.0f);
    }
  return out;
}

namespace {
std::uint32_t fixedBits(float element) {
  // Through 64 bits: an integer half near 32768 overflows a 32-bit product.
  return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::trunc(double(element) * 65536.0)));
}
}  // namespace

// Replaces the upper 16 bits and keeps the fraction bits, not the decimal digits: -0.75 is
// 0xFFFF4000, so writing 2 gives 2.25. A float holds the word exactly while the value stays below
// 256 in magnitude.
void setMatrixIntegerHalf(Matrix4x4& m, int row, int column, std::uint16_t value) {
  std::uint32_t bits = (std::uint32_t(value) << 16) | (fixedBits(m(row, column)) & 0xFFFFu);
  m(row, column) = static_cast<float>(static_cast<std::int32_t>(bits)) * (1.0f / 65536.0f);
}

void setMatrixFractionHalf(Matrix4x4& m, int row, int column, std::uint16_t value) {
  std::uint32_t bits = (fixedBits(m(row, column)) & 0xFFFF0000u) | value;
  m(row, column) = static_cast<float>(static_cast<std::int32_t>(bits)) * (1.0f / 65536.0f);
}

// Advances the caller's state modulo 2^32, so equal seeds repeat the sequence. The low 24 bits fit
// a float exactly, which keeps the result below 1; state 0 yields about 0.4334.
float nextRandomUnit(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(state & 0xFFFFFFu) * (1.0f / 16777216.0f);
}

// Returns the weights of b and c; a has the remainder. z is ignored, and winding does not matter
// because both areas change sign together. For a = (0, 0), b = (4, 0), c = (0, 2) and p = (1, 1),
// d is 8 and the weights are 0.25 and 0.5. A triangle without area divides by zero.
Float2 barycentricCoordinates(const Float3& p, const Float3& a, const Float3& b, const Float3& c) {
  auto cross2 = [](float ax, float ay, float bx, float by) { return ax * by - ay * bx; };
  float bax = b.x - a.x, bay = b.y - a.y;
  float cax = c.x - a.x, cay = c.y - a.y;
  float pax = p.x - a.x, pay = p.y - a.y;
  float d = cross2(bax, bay, cax, cay);
  return {cross2(pax, pay, cax, cay) / d, cross2(bax, bay, pax, pay) / d};
}

}  // namespace render
