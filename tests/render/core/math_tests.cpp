/*
 * Checks the matrix and quaternion arithmetic that frame interpolation rests on, against values
 * worked out by hand or taken from the standard library. Matrices are split into scale, skew,
 * rotation, translation and perspective, put together again and blended, and combined
 * view-projection matrices are separated into their factors. The later tests decode s15.16
 * fixed-point matrices from big-endian halves held in host-order words, and cover the random and
 * barycentric helpers. Vectors are rows on the left throughout, so in a product the left matrix
 * acts first and translation sits in row 3.
 */
#include "render/math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {
using render::Float3;
using render::Float4;
using render::Matrix4x4;
using render::Quaternion;

Matrix4x4 scaleMatrix(float x, float y, float z) {
  Matrix4x4 m = render::identityMatrix();
  m(0, 0) = x;
  m(1, 1) = y;
  m(2, 2) = z;
  return m;
}

Matrix4x4 from3x3(const render::Matrix3x3& r) {
  Matrix4x4 m = render::identityMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  return m;
}

void expectNear(const Matrix4x4& a, const Matrix4x4& b, float tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), tolerance) << "element (" << r << ", " << c << ")";
}

// Right-handed projection with an aspect ratio of 1.5. The -1 in column 3 makes w equal to -z, and
// depth runs from -1 at the near plane to 1 at the far one: with n = 1 and f = 100, z = -1 gives
// -1.02 * -1 - 2.02 = -1 over w = 1.
Matrix4x4 perspective(float n, float f, float fov) {
  Matrix4x4 p = render::identityMatrix();
  float cot = 1.0f / std::tan(fov / 2.0f);
  p(0, 0) = cot / 1.5f;
  p(1, 1) = cot;
  p(2, 2) = (f + n) / (n - f);
  p(3, 2) = 2.0f * f * n / (n - f);
  p(2, 3) = -1.0f;
  p(3, 3) = 0.0f;
  return p;
}

TEST(MatrixDecompose, RecomposesWhatItSplit) {
  Matrix4x4 skewY = render::identityMatrix();
  skewY(2, 0) = 0.4f;
  Matrix4x4 skewZ = render::identityMatrix();
  skewZ(1, 0) = -0.3f;
  Matrix4x4 rotation = render::multiply(from3x3(render::rotationMatrixY(0.7f)), from3x3(render::rotationMatrixX(-1.2f)));
  Matrix4x4 rotated = render::multiply(rotation, render::translationMatrix({3.0f, -2.0f, 7.5f}));
  Matrix4x4 projective = rotated;
  // Non-zero values in column 3 make the matrix projective, so the perspective part has to survive
  // the round trip too.
  projective(0, 3) = 0.01f;
  projective(2, 3) = -0.2f;
  Matrix4x4 cases[] = {
      render::identityMatrix(),
      render::translationMatrix({1.0f, 2.0f, 3.0f}),
      render::multiply(scaleMatrix(2.0f, 0.5f, 3.0f), rotated),
      render::multiply(render::multiply(scaleMatrix(1.5f, 2.0f, 0.75f), render::multiply(skewZ, skewY)), rotated),
      // A rotation by 180 degrees about Y takes the trace <= 0 branch.
      render::multiply(from3x3(render::rotationMatrixY(3.14159265f)), render::translationMatrix({0, 1, 0})),
      render::multiply(scaleMatrix(-1.0f, 2.0f, 1.0f), rotated),
      projective,
  };
  for (const Matrix4x4& m : cases) {
    render::DecomposedTransform d(m);
    ASSERT_TRUE(d.valid);
    // A matching product is not enough: the rotation must be a unit quaternion, because blending
    // relies on it.
    float len = std::sqrt(d.rotation.x * d.rotation.x + d.rotation.y * d.rotation.y + d.rotation.z * d.rotation.z +
                          d.rotation.w * d.rotation.w);
    EXPECT_NEAR(len, 1.0f, 1e-5f);
    expectNear(d.recompose(), m, 1e-5f);
  }
}

// A quaternion cannot hold a mirror, so a negative determinant negates all three scales and the
// rotation absorbs the rest. Here that is a half turn about X, diag(1, -1, -1), which times a
// scale of -1 on each axis gives back diag(-1, 1, 1).
TEST(MatrixDecompose, MirrorIsFlippedWithNegativeScale) {
  render::DecomposedTransform d(scaleMatrix(-1.0f, 1.0f, 1.0f));
  ASSERT_TRUE(d.valid);
  EXPECT_TRUE(d.flipped);
  EXPECT_EQ(d.scale.x, -1.0f);
  EXPECT_EQ(d.scale.y, -1.0f);
  EXPECT_EQ(d.scale.z, -1.0f);
  EXPECT_EQ(d.rotation, (Quaternion{1.0f, 0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(d.perspective, (Float4{0.0f, 0.0f, 0.0f, 1.0f}));
  expectNear(d.recompose(), scaleMatrix(-1.0f, 1.0f, 1.0f), 1e-6f);
}

TEST(MatrixDecompose, FailsWithoutWritingAnything) {
  Matrix4x4 noW = render::identityMatrix();
  noW(3, 3) = 0.0f;
  Matrix4x4 singular = scaleMatrix(1.0f, 0.0f, 1.0f);
  // A pure perspective has m33 = 0 as well.
  for (const Matrix4x4& m : {noW, singular, perspective(1.0f, 100.0f, 1.0f)}) {
    // The nines, and the true in the flag, are markers: a failed split must leave the caller's
    // values alone, and a stray write would show.
    Quaternion q{9, 9, 9, 9};
    Float3 s{9, 9, 9, 9}, k{9, 9, 9, 9}, t{9, 9, 9, 9};
    Float4 p{9, 9, 9, 9};
    bool flipped = true;
    EXPECT_FALSE(render::decomposeMatrix(m, q, s, k, t, p, flipped));
    EXPECT_EQ(q, (Quaternion{9, 9, 9, 9}));
    EXPECT_EQ(p, (Float4{9, 9, 9, 9}));
    EXPECT_TRUE(flipped);
    // The constructor reports the same failure through its valid flag and leaves its parts at
    // their defaults, so callers have to test valid before recomposing.
    render::DecomposedTransform d(m);
    EXPECT_FALSE(d.valid);
    EXPECT_FALSE(d.flipped);
    EXPECT_EQ(d.scale, Float3{});
    EXPECT_EQ(d.rotation, Quaternion{});
  }
}

TEST(MatrixInterpolation, DecomposedTransformsBlendAlongTheShorterArc) {
  render::DecomposedTransform a(render::translationMatrix({0, 0, 0}));
  render::DecomposedTransform b(render::multiply(from3x3(render::rotationMatrixY(1.0f)),
                                                 render::translationMatrix({10, 0, 0})));
  // -q is the same rotation as q; the blend must not take the long way round.
  render::DecomposedTransform bNegated = b;
  bNegated.rotation = {-b.rotation.x, -b.rotation.y, -b.rotation.z, -b.rotation.w};
  for (bool spherical : {false, true}) {
    for (const auto& to : {b, bNegated}) {
      auto half = render::interpolateDecomposed(a, to, 0.5f, true, true, true, true, true, spherical);
      EXPECT_TRUE(half.valid);
      EXPECT_FALSE(half.flipped);
      EXPECT_NEAR(half.translation.x, 5.0f, 1e-6f);
      Matrix4x4 expected = render::multiply(from3x3(render::rotationMatrixY(0.5f)), render::translationMatrix({5, 0, 0}));
      // The normalised linear blend is exact half way; the spherical weight
      // sin(t theta) / sin(theta) on the chord lands a little past the middle.
      expectNear(half.recompose(), expected, spherical ? 2e-2f : 1e-5f);
    }
    auto start = render::interpolateDecomposed(a, b, 0.0f, true, true, true, true, true, spherical);
    expectNear(start.recompose(), a.recompose(), 1e-4f);
    auto end = render::interpolateDecomposed(a, b, 1.0f, true, true, true, true, true, spherical);
    expectNear(end.recompose(), b.recompose(), 1e-4f);
  }
  // Components whose flag is off take the target's value.
  auto off = render::interpolateDecomposed(a, b, 0.25f, false, false, false, false, false, true);
  // The weight of 0.25 has no effect on parts that are switched off; they equal the target
  // exactly, not just closely.
  EXPECT_EQ(off.translation, b.translation);
  EXPECT_EQ(off.rotation, b.rotation);
}

// Between equal quaternions the angle is zero and a spherical weight would divide by sin(0), so
// the blend has to turn linear to return the input unchanged.
TEST(MatrixInterpolation, EqualQuaternionsBlendLinearly) {
  Quaternion q{0.0f, 0.6f, 0.0f, 0.8f};
  Quaternion r = render::blendQuaternions(q, q, 0.3f);
  EXPECT_EQ(r, q);
}

TEST(MatrixInterpolation, FastAcosAndSinFollowTheLibrary) {
  for (float x : {-1.0f, -0.7f, -0.1f, 0.0f, 0.3f, 0.9f, 1.0f}) {
    EXPECT_NEAR(render::fastAcos({x, x, x, x}).x, std::acos(x), 1e-5f) << x;
  }
  // Input outside -1 to 1 gives NaN, as the library function does, so callers must clamp a dot
  // product that rounding may have pushed past 1.
  EXPECT_TRUE(std::isnan(render::fastAcos({1.5f, 0, 0, 0}).x));
  // The inputs go well beyond one period, 12 being nearly two full turns, so the reduction of the
  // angle is tested along with the approximation.
  for (float v : {-7.0f, -3.0f, -1.0f, 0.0f, 0.5f, 2.0f, 3.1f, 6.0f, 12.0f}) {
    EXPECT_NEAR(render::fastSin({v, 0, 0, 0}).x, std::sin(v), 2e-5f) << v;
  }
}

TEST(MatrixInterpolation, LerpByPartsTakesTheTargetForUnflaggedParts) {
  // A default matrix is all zeros. Against a target of all twos at weight 0.5, a blended part
  // reads 1 and a part taken from the target reads 2.
  Matrix4x4 a;
  Matrix4x4 b;
  for (int i = 0; i < 16; ++i) b.m[i / 4][i % 4] = 2.0f;
  struct Case {
    bool translation, linear, projective;
    float linearValue, translationValue, projectiveValue;
  } cases[] = {{false, false, false, 2, 2, 2}, {true, false, false, 2, 1, 2}, {false, true, false, 1, 2, 2},
               {false, false, true, 2, 2, 1},  {true, true, true, 1, 1, 1}};
  for (const Case& c : cases) {
    Matrix4x4 m = render::lerpMatrixParts(a, b, c.translation, c.linear, c.projective, 0.5f);
    EXPECT_EQ(m(1, 2), c.linearValue);
    EXPECT_EQ(m(3, 1), c.translationValue);
    EXPECT_EQ(m(0, 3), c.projectiveValue);
    // The corner element belongs to the projective part together with column 3, not to the
    // translation, although it lies in row 3.
    EXPECT_EQ(m(3, 3), c.projectiveValue);
  }
}

TEST(ViewProjection, EstimateSplitsAViewTimesAPerspective) {
  Matrix4x4 view = render::multiply(from3x3(render::rotationMatrixY(0.4f)), render::translationMatrix({2, -1, 5}));
  Matrix4x4 projection = perspective(0.5f, 200.0f, 1.1f);
  Matrix4x4 combined = render::multiply(view, projection);
  EXPECT_TRUE(render::looksLikeViewProjection(combined));
  // Neither factor alone may pass as a combined matrix, or a plain projection or view would be
  // split needlessly.
  EXPECT_FALSE(render::looksLikeViewProjection(projection));
  EXPECT_FALSE(render::looksLikeViewProjection(view));
  Matrix4x4 v, p;
  render::estimateViewProjection(combined, v, p);
  expectNear(v, view, 1e-5f);
  EXPECT_NEAR(render::projectionNearPlane(p), 0.5f, 1e-4f);
  // The far plane needs a wider tolerance: it comes from dividing by the third diagonal element
  // plus 1, here about -0.005, which magnifies rounding errors.
  EXPECT_NEAR(render::projectionFarPlane(p), 200.0f, 0.05f);
  EXPECT_NEAR(render::projectionFieldOfView(p), 1.1f, 1e-5f);
}

TEST(ViewProjection, NaNEstimateFallsBackToIdentityAndInput) {
  Matrix4x4 m = render::translationMatrix({1, 2, 3});
  m(0, 0) = 2.0f;  // column 3 is zero in rows 0-2: 0 / 0
  Matrix4x4 v, p;
  render::estimateViewProjection(m, v, p);
  EXPECT_TRUE(render::isIdentityMatrix(v));
  EXPECT_EQ(p, m);
}

TEST(MatrixProbes, TableOfSmallOperations) {
  Matrix4x4 id = render::identityMatrix();
  EXPECT_TRUE(render::isIdentityMatrix(id));
  EXPECT_TRUE(render::isAffineMatrix(id));
  Matrix4x4 nan = id;
  nan(3, 3) = std::nanf("");
  // Comparisons with NaN are false, so a test written as "differs by more than" would let this
  // matrix through; both probes have to reject it.
  EXPECT_FALSE(render::isAffineMatrix(nan));
  EXPECT_FALSE(render::isIdentityMatrix(nan));
  EXPECT_EQ(render::matrixDistanceL1(id, render::translationMatrix({1, -2, 0.5f})), 3.5f);
  EXPECT_EQ(render::trace3x3(render::upperLeft3x3(scaleMatrix(1, 2, 3))), 6.0f);
  // Each row is divided by its length, which keeps its sign: -2 becomes -1 and not 1.
  auto n = render::normalizeRows3x3(render::upperLeft3x3(scaleMatrix(4, -2, 0.5f)));
  EXPECT_EQ(n(0, 0), 1.0f);
  EXPECT_EQ(n(1, 1), -1.0f);
  EXPECT_EQ(n(2, 2), 1.0f);
  EXPECT_EQ(n(0, 3), 0.0f);
  // Points are row vectors on the left: the translation lands in row 3.
  Float4 p = render::transformRow({1, 1, 1, 1}, render::translationMatrix({2, 3, 4}));
  EXPECT_EQ(p, (Float4{3, 4, 5, 1}));
  EXPECT_EQ(render::lerpMatrix(id, render::translationMatrix({4, 0, 0}), 0.25f)(3, 0), 1.0f);
}

// Words as the host copy of RDRAM holds them: each 32-bit word in host order,
// so the element in the word's high half comes second in memory.
struct FixedMatrix {
  // Eight words of whole halves come first, then eight of fraction halves, with two elements to a
  // word.
  std::uint32_t words[16] = {};
  void set(int r, int c, std::uint16_t whole, std::uint16_t fraction) {
    int element = 4 * r + c;
    // Even elements take the high half of their word. Element 6 is the high half of word 3, with
    // its fraction in the high half of word 11; the masks keep the neighbouring element intact.
    int shift = (element & 1) ? 0 : 16;
    words[element / 2] = (words[element / 2] & ~(0xFFFFu << shift)) | (std::uint32_t(whole) << shift);
    words[8 + element / 2] = (words[8 + element / 2] & ~(0xFFFFu << shift)) | (std::uint32_t(fraction) << shift);
  }
  const std::uint8_t* bytes() const { return reinterpret_cast<const std::uint8_t*>(words); }
};

TEST(FixedPointMatrix, DecodesSignedIntegerAndFractionHalves) {
  // The two halves form one signed 32-bit number divided by 65536: 0xFFFF and 0x8000 make -32768 /
  // 65536 = -0.5, so the fraction always adds upwards, even below zero.
  struct Case {
    std::uint16_t whole, fraction;
    float value;
  } cases[] = {{0xFFFF, 0x8000, -0.5f}, {1, 0, 1.0f}, {0, 0x4000, 0.25f}, {0x8000, 0, -32768.0f},
               {0x7FFF, 0xFFFF, 32767.0f + 65535.0f / 65536.0f}, {0xFFFE, 0, -2.0f}};
  for (const Case& c : cases) {
    // The positions cover both halves of a word as well as the first and last elements.
    for (int element : {0, 1, 6, 15}) {
      FixedMatrix fm;
      fm.set(element / 4, element % 4, c.whole, c.fraction);
      Matrix4x4 m = render::decodeFixedPointMatrix(fm.bytes());
      EXPECT_EQ(m(element / 4, element % 4), c.value) << c.whole << ":" << c.fraction << " at " << element;
      // The distance to a zero matrix equals the one value set, which proves that nothing leaked
      // into the other fifteen elements.
      EXPECT_EQ(render::matrixDistanceL1(m, Matrix4x4{}), std::fabs(c.value));
    }
  }
}

TEST(FixedPointMatrix, HalvesReplaceOnlyTheirOwnPart) {
  Matrix4x4 m;
  // In fixed point 3.25 is 0x00034000. Replacing the upper half gives 0xFFFF4000, or -0.75, and
  // then the lower half gives 0xFFFF8000, or -0.5.
  m(1, 2) = 3.25f;
  render::setMatrixIntegerHalf(m, 1, 2, 0xFFFF);
  EXPECT_EQ(m(1, 2), -0.75f);  // 0xFFFF4000
  render::setMatrixFractionHalf(m, 1, 2, 0x8000);
  EXPECT_EQ(m(1, 2), -0.5f);
  m(0, 0) = 32767.5f;  // near the top of s15.16
  render::setMatrixFractionHalf(m, 0, 0, 0);
  EXPECT_EQ(m(0, 0), 32767.0f);
  render::setMatrixIntegerHalf(m, 0, 0, 2);
  EXPECT_EQ(m(0, 0), 2.0f);
}

TEST(SmallHelpers, RandomAndBarycentric) {
  std::uint32_t state = 0;
  float r = render::nextRandomUnit(state);
  // From state 0 the multiplier of the generator drops out, leaving just its additive constant.
  EXPECT_EQ(state, 1013904223u);
  // The low 24 bits over 2^24 fit a float exactly, so the result never rounds up to 1.
  EXPECT_EQ(r, float(1013904223u & 0xFFFFFFu) / 16777216.0f);
  for (int i = 0; i < 1000; ++i) {
    float u = render::nextRandomUnit(state);
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
  }
  // The point lies 0.5 along an edge of length 2 and 1 along an edge of length 4, so both weights
  // are 0.25.
  auto uv = render::barycentricCoordinates({1.5f, 2.0f, 0, 0}, {1, 1, 0, 0}, {3, 1, 0, 0}, {1, 5, 0, 0});
  EXPECT_FLOAT_EQ(uv.x, 0.25f);
  EXPECT_FLOAT_EQ(uv.y, 0.25f);
  // The three corners lie on one line, so the division is by a zero area. The helper does not
  // guard against this, and callers must test the result for being finite.
  auto degenerate = render::barycentricCoordinates({0, 0, 0, 0}, {1, 1, 0, 0}, {2, 2, 0, 0}, {3, 3, 0, 0});
  EXPECT_FALSE(std::isfinite(degenerate.x));
}
}  // namespace
