#pragma once
// Matrices, quaternions and the small numeric helpers the renderer shares.
//
// A 4x4 matrix is 16 floats row by row, element (r, c) at 4r + c. Points are
// row vectors multiplied on the left (p' = p x M): the translation sits in
// row 3 and the projective terms in column 3, and A x B applies A first.
// A 3x3 matrix is three rows of four floats whose fourth float is 0 and
// means nothing. Everything here is pure computation on values.
#include <cstdint>

namespace render {

struct alignas(16) Float4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
  float& operator[](int i) { return (&x)[i]; }
  float operator[](int i) const { return (&x)[i]; }
  friend bool operator==(const Float4&, const Float4&) = default;
};

// A 3-component vector held in a four-float slot; w carries no meaning.
using Float3 = Float4;
// (x, y, z, w), w the scalar part; products are Hamilton products.
using Quaternion = Float4;

struct alignas(16) Matrix4x4 {
  float m[4][4] = {};
  float& operator()(int r, int c) { return m[r][c]; }
  float operator()(int r, int c) const { return m[r][c]; }
  const float* data() const { return &m[0][0]; }
  friend bool operator==(const Matrix4x4&, const Matrix4x4&) = default;
};

struct alignas(16) Matrix3x3 {
  float m[3][4] = {};
  float& operator()(int r, int c) { return m[r][c]; }
  float operator()(int r, int c) const { return m[r][c]; }
  friend bool operator==(const Matrix3x3&, const Matrix3x3&) = default;
};

// The one shared identity, built on first use (thread-safe).
const Matrix4x4& identityMatrix();

Matrix4x4 multiply(const Matrix4x4& a, const Matrix4x4& b);  // a x b: a applies first
Float4 transformRow(const Float4& p, const Matrix4x4& m);    // p x m

Matrix4x4 translationMatrix(const Float3& t);
Matrix3x3 rotationMatrixY(float radians);
Matrix3x3 rotationMatrixX(float radians);
Matrix3x3 upperLeft3x3(const Matrix4x4& m);
// No guard against a zero row: that row becomes NaN.
Matrix3x3 normalizeRows3x3(const Matrix3x3& m);
float trace3x3(const Matrix3x3& m);
float matrixDistanceL1(const Matrix4x4& a, const Matrix4x4& b);
bool isAffineMatrix(const Matrix4x4& m);
bool isIdentityMatrix(const Matrix4x4& m);
// m33 neither about 0 (a pure perspective) nor about 1 (affine or orthographic).
bool looksLikeViewProjection(const Matrix4x4& m);
// These three assume the layout estimateViewProjection produces (m23 = -1, m33 = 0).
float projectionNearPlane(const Matrix4x4& projection);
float projectionFarPlane(const Matrix4x4& projection);
float projectionFieldOfView(const Matrix4x4& projection);  // vertical, radians
Matrix4x4 lerpMatrix(const Matrix4x4& a, const Matrix4x4& b, float t);
// Interpolates only the flagged parts; every other element takes b's value.
Matrix4x4 lerpMatrixParts(const Matrix4x4& a, const Matrix4x4& b, bool translationFlag, bool linearFlag,
                          bool projectiveFlag, float t);
// Splits M into an affine view V and a perspective P with M ~ V x P. When the
// estimate produces a NaN, view is the identity and projection is M itself.
void estimateViewProjection(const Matrix4x4& m, Matrix4x4& view, Matrix4x4& projection);

// The transposed cofactors of m in m's element order: m's inverse times its
// determinant, which is a[0] * inv[0] + a[1] * inv[4] + a[2] * inv[8] +
// a[3] * inv[12].
void adjugate(const Matrix4x4& m, float (&inv)[16]);

// Decomposition into scale, skew, rotation, translation and perspective.
// Fails (returns false, writes nothing) when m33 or the upper-left 3x3
// determinant is below 2^-23 in magnitude.
bool decomposeMatrix(const Matrix4x4& m, Quaternion& rotation, Float3& scale, Float3& skew, Float3& translation,
                     Float4& perspective, bool& flipped);
// The exact inverse order: M = S x Kz x Ky x Kx x R x T x P0.
Matrix4x4 recomposeMatrix(const Quaternion& rotation, const Float3& scale, const Float3& skew,
                          const Float3& translation, const Float4& perspective);
// The rotation matrix of a unit quaternion in the row-vector convention.
Matrix4x4 quaternionMatrix(const Quaternion& q);

struct DecomposedTransform {
  Quaternion rotation;
  Float3 scale;
  Float3 skew;  // x = YZ, y = XZ, z = XY shear
  Float3 translation;
  Float4 perspective;
  bool flipped = false;
  bool valid = false;

  DecomposedTransform() = default;
  // All zeros with valid false when the matrix cannot be decomposed.
  explicit DecomposedTransform(const Matrix4x4& m);
  Matrix4x4 recompose() const { return recomposeMatrix(rotation, scale, skew, translation, perspective); }
};

DecomposedTransform interpolateDecomposed(const DecomposedTransform& from, const DecomposedTransform& to, float t,
                                          bool translationFlag, bool rotationFlag, bool scaleFlag, bool skewFlag,
                                          bool perspectiveFlag, bool sphericalFlag);
// a + w (b - a) with w = sin((1 - s) theta) / sin theta (1 - s when sin theta is 0).
Quaternion blendQuaternions(const Quaternion& a, const Quaternion& b, float s);
// Four lanes of a polynomial arc cosine; |x| > 1 gives NaN.
Float4 fastAcos(const Float4& x);
// Four lanes of a polynomial sine after reduction to [-pi/2, pi/2].
Float4 fastSin(const Float4& v);

// N64 matrices: 16 signed integer halves then 16 fraction halves, s15.16 each,
// read from the host copy of RDRAM (32-bit words in host order, so the two
// halves of every word appear swapped).
Matrix4x4 decodeFixedPointMatrix(const std::uint8_t* rdramBytes);
void setMatrixIntegerHalf(Matrix4x4& m, int row, int column, std::uint16_t value);
void setMatrixFractionHalf(Matrix4x4& m, int row, int column, std::uint16_t value);

// A linear congruential step; the result lies in [0, 1).
float nextRandomUnit(std::uint32_t& state);

struct Float2 {
  float x = 0.0f, y = 0.0f;
  friend bool operator==(const Float2&, const Float2&) = default;
};
// (u, v) with p = a + u (b - a) + v (c - a), from x and y only. A degenerate
// triangle gives infinities or NaN.
Float2 barycentricCoordinates(const Float3& p, const Float3& a, const Float3& b, const Float3& c);

}  // namespace render
