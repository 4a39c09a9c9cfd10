/*
 * Checks a rectangle whose edges are stored in quarter pixels. The tests go from the empty state
 * through union, overlap and containment to rounding and scaling. Inverted rectangles are legal
 * values here, and several operations return or accept them. Rounding has to stay correct for
 * negative edges and for the extreme edges of the empty state.
 */
#include "render/subpixel_rect.h"

#include <gtest/gtest.h>

#include <climits>

namespace {
using render::SubpixelRect;

TEST(SubpixelRect, EmptyStateIsInvertedAndNeutralForUnion) {
  SubpixelRect empty;
  EXPECT_TRUE(empty.isInverted());
  EXPECT_TRUE(empty.hasNoArea());
  EXPECT_FALSE(empty.holdsPoint(0, 0));
  SubpixelRect r = SubpixelRect::fromCorners(4, 8, 40, 80);
  // A union keeps the smaller left and top and the larger right and bottom, so the inverted
  // extremes of the empty state lose against real edges on either side of the call.
  EXPECT_EQ(empty.unionWith(r), r);
  EXPECT_EQ(r.unionWith(empty), r);
  EXPECT_EQ(r.overlapWith(empty), SubpixelRect());
  EXPECT_EQ(empty.overlapWith(r), SubpixelRect());
}

TEST(SubpixelRect, OverlapAndContainment) {
  SubpixelRect a = SubpixelRect::fromCorners(0, 0, 40, 40);
  SubpixelRect b = SubpixelRect::fromCorners(20, 10, 60, 30);
  EXPECT_EQ(a.overlapWith(b), SubpixelRect::fromCorners(20, 10, 40, 30));
  EXPECT_EQ(a.unionWith(b), SubpixelRect::fromCorners(0, 0, 60, 40));
  // The overlap takes the larger left, 50, and the smaller right, 40, and leaves them crossed. The
  // result is inverted but differs from the default empty rectangle, so test for it with
  // isInverted and not by equality.
  SubpixelRect disjoint = a.overlapWith(SubpixelRect::fromCorners(50, 50, 60, 60));
  EXPECT_TRUE(disjoint.isInverted());
  EXPECT_EQ(disjoint, SubpixelRect::fromCorners(50, 50, 40, 40));
  EXPECT_TRUE(a.holdsPoint(40, 0));  // edges included
  EXPECT_FALSE(a.holdsPoint(41, 0));
  EXPECT_TRUE(a.holdsRect(SubpixelRect::fromCorners(0, 10, 40, 20)));
  EXPECT_FALSE(a.holdsRect(b));
  // Equal left and right edges give no area, yet the rectangle is not inverted; the two questions
  // are separate.
  EXPECT_TRUE(SubpixelRect::fromCorners(0, 0, 0, 10).hasNoArea());
  EXPECT_FALSE(SubpixelRect::fromCorners(0, 0, 0, 10).isInverted());
}

TEST(SubpixelRect, PixelEdgesRoundDownOrUp) {
  // Negative values need true floor and ceiling: -5 quarters is -1.25 pixels, so down is -2 and up
  // is -1. Plain integer division would give -1 for both.
  struct Case {
    std::int32_t quarters, down, up;
  } cases[] = {{5, 1, 2}, {-1, -1, 0}, {0, 0, 0}, {4, 1, 1}, {7, 1, 2}, {-4, -1, -1}, {-5, -2, -1}};
  for (const Case& c : cases) {
    SubpixelRect r = SubpixelRect::fromCorners(c.quarters, c.quarters, c.quarters, c.quarters);
    EXPECT_EQ(r.leftPixel(false), c.down) << c.quarters;
    EXPECT_EQ(r.leftPixel(true), c.up) << c.quarters;
    EXPECT_EQ(r.topPixel(true), c.up);
    EXPECT_EQ(r.rightPixel(false), c.down);
    EXPECT_EQ(r.bottomPixel(true), c.up);
  }
  // The first flag rounds the left or top edge up, the second the right or bottom edge.
  SubpixelRect r = SubpixelRect::fromCorners(5, 2, 23, 17);
  EXPECT_EQ(r.pixelWidth(false, false), 4);  // 5 -> 1, 23 -> 5
  EXPECT_EQ(r.pixelWidth(true, true), 4);    // 2 .. 6
  EXPECT_EQ(r.pixelHeight(false, true), 5);  // 0 .. 5
  // Rounding the empty state's INT32_MAX up must not overflow.
  EXPECT_EQ(SubpixelRect().leftPixel(true), INT32_MAX / 4 + 1);
}

TEST(SubpixelRect, ScalingRoundsOutwardToWholePixels) {
  // Rounding outward happens before and after scaling. In the last row 6..10 first widens to
  // 4..12, times 1.5 is 6..18, and that widens to 4..20. In the first row 1..5 becomes 0..8 and
  // then 0..16; scaling first would have ended at 12.
  struct Case {
    SubpixelRect in;
    float sx, sy;
    SubpixelRect out;
  } cases[] = {
      {SubpixelRect::fromCorners(1, 1, 5, 5), 2.0f, 2.0f, SubpixelRect::fromCorners(0, 0, 16, 16)},
      {SubpixelRect::fromCorners(0, 0, 1280, 960), 1.5f, 1.5f, SubpixelRect::fromCorners(0, 0, 1920, 1440)},
      {SubpixelRect::fromCorners(6, 6, 10, 10), 1.5f, 1.0f, SubpixelRect::fromCorners(4, 4, 20, 12)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.in.scaledBy(c.sx, c.sy), c.out);
  // The empty state stays inverted instead of overflowing.
  EXPECT_TRUE(SubpixelRect().scaledBy(4.0f, 4.0f).isInverted());
}
}  // namespace
