#include <gtest/gtest.h>

#include <cmath>

#include "interpolation_fixture.h"

namespace {
using namespace interp_fixture;

Matrix4x4 rotationY(float radians) {
  const Matrix3x3 r = rotationMatrixY(radians);
  Matrix4x4 m = identityMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  return m;
}

void expectNear(const Matrix4x4& a, const Matrix4x4& b, float tolerance) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a(r, c), b(r, c), tolerance) << "element (" << r << ", " << c << ")";
}

// The automatic position rule over two successive movements.
TEST(TransformInterpolation, AutomaticPositionBlendsSteadyMovementOnly) {
  struct Case {
    Float3 before, now;
    bool blends;
  };
  const Case cases[] = {
      {{1, 0, 0, 0}, {3, 0, 0, 0}, true},   // faster along the same line
      {{1, 0, 0, 0}, {0, 8, 0, 0}, false},  // a right-angle turn of 8 units
      {{0, 0, 0, 0}, {1, 0, 0, 0}, false},  // starting from standing still
      {{1, 0, 0, 0}, {1, 0, 0, 0}, true},   // the next like it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before.x << "," << c.before.y << " -> " << c.now.x << "," << c.now.y);
    TransformInterpolation t;
    t.translationDelta = c.before;
    t.updatePosition(translated(10, 10, 10), translated(10 + c.now.x, 10 + c.now.y, 10), 2);
    EXPECT_EQ(t.interpolatePosition, c.blends);
    EXPECT_FLOAT_EQ(t.translationDelta.x, c.now.x);
    EXPECT_FLOAT_EQ(t.translationDelta.y, c.now.y);
  }
  // Switched on or off it blends as told and forgets the movement.
  TransformInterpolation t;
  t.translationDelta = {5, 0, 0, 0};
  t.updatePosition(translated(0), translated(100), 1);
  EXPECT_TRUE(t.interpolatePosition);
  EXPECT_EQ(t.translationDelta, Float3{});
}

TEST(TransformInterpolation, AutomaticScaleAndSkewNeedAutomaticRotation) {
  struct Case {
    std::uint8_t rot, sca, skew;
    bool rotation, scale, skewing;
  };
  const Case cases[] = {
      {1, 2, 2, true, false, false},
      {2, 2, 2, true, true, true},
      {0, 1, 0, false, true, false},
      {2, 0, 1, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ROT " << int(c.rot) << " SCA " << int(c.sca) << " SKEW " << int(c.skew));
    TransformInterpolation t;
    t.updateRotation(identityMatrix(), rotationY(0.5f), c.rot, c.sca, c.skew);
    EXPECT_EQ(t.interpolateRotation, c.rotation);
    EXPECT_EQ(t.interpolateScale, c.scale);
    EXPECT_EQ(t.interpolateSkew, c.skewing);
    EXPECT_NEAR(t.rotationAngle, c.rot == 2 ? 0.5f : 0.0f, 1e-5f);
  }
}

// A half turn with two scales negated is the same matrix, so a mirrored
// matrix blends to an unmirrored one through scale alone.
TEST(TransformInterpolation, MirroredToPlainBlendsOnlyTheMirroredScale) {
  TransformInterpolation t;
  t.mode = 1;
  t.interpolateRotation = t.interpolateScale = true;
  const Matrix4x4 mirrored = scaled(-1, 1, 1);
  t.pushSnapshot(mirrored, 1);
  t.pushSnapshot(identityMatrix(), 1);
  ASSERT_TRUE(t.snapshots[0].valid && t.snapshots[1].valid);
  ASSERT_TRUE(t.snapshots[1 - t.currentSnapshot].flipped);
  expectNear(t.interpolatedMatrix(0.5f, mirrored, identityMatrix(), true), scaled(0, 1, 1), 1e-5f);
  expectNear(t.interpolatedMatrix(0.25f, mirrored, identityMatrix(), true), scaled(-0.5f, 1, 1), 1e-5f);
}

// t = 1 is the current matrix and t = 0 the previous one, on the decomposed
// path and by parts.
TEST(TransformInterpolation, EndWeightsGiveTheTwoMatrices) {
  const Matrix4x4 previous = multiply(multiply(scaled(1, 2, 1), rotationY(0.3f)), translated(1, 2, 3));
  const Matrix4x4 current = multiply(multiply(scaled(2, 2, 1), rotationY(0.9f)), translated(4, -2, 3));
  for (std::uint8_t mode : {std::uint8_t(1), std::uint8_t(0)}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(mode));
    TransformInterpolation t;
    t.interpolatePosition = t.interpolateRotation = t.interpolateScale = t.interpolateSkew = true;
    t.pushSnapshot(previous, mode);
    t.pushSnapshot(current, mode);
    t.mode = mode;
    expectNear(t.interpolatedMatrix(1.0f, previous, current, true), current, 1e-5f);
    expectNear(t.interpolatedMatrix(0.0f, previous, current, true), previous, 1e-5f);
  }
  // With nothing flagged every weight gives the current matrix.
  TransformInterpolation none;
  expectNear(none.interpolatedMatrix(0.0f, previous, current, true), current, 0.0f);
}

TEST(TransformInterpolation, AFirstPairingBlendsByParts) {
  TransformInterpolation t;
  t.interpolatePosition = true;
  const Matrix4x4 previous = multiply(rotationY(1.0f), translated(0, 0, 0));
  const Matrix4x4 current = multiply(rotationY(0.0f), translated(10, 0, 0));
  t.pushSnapshot(current, 1);
  EXPECT_FALSE(t.snapshots[0].valid);
  EXPECT_TRUE(t.snapshots[1].valid);
  EXPECT_EQ(t.currentSnapshot, 1);
  // Only the translation is flagged: it is halfway, the rotation is the current one.
  const Matrix4x4 m = t.interpolatedMatrix(0.5f, previous, current, true);
  EXPECT_EQ(m, lerpMatrixParts(previous, current, true, false, false, 0.5f));
  EXPECT_FLOAT_EQ(m(3, 0), 5.0f);
  EXPECT_FLOAT_EQ(m(0, 0), 1.0f);
}

TEST(TransformInterpolation, ASnapshotOfModeZeroIsNotDecomposed) {
  TransformInterpolation t;
  t.pushSnapshot(translated(1), 1);
  t.pushSnapshot(translated(2), 0);
  EXPECT_FALSE(t.snapshots[t.currentSnapshot].valid);
  EXPECT_EQ(t.mode, 0);
}

}  // namespace
