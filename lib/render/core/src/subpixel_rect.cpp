/*
 * Rectangle arithmetic on corners held in quarter pixels: union, overlap, containment, whole-pixel
 * edges and scaling. The empty state has its corners crossed at the integer limits, so a union can
 * be gathered starting from it. Whole-pixel edges share one helper that rounds down or up on
 * request.
 */
#include "render/subpixel_rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace render {
namespace {
// Through 64 bits, so rounding the empty state's INT32_MAX up cannot overflow.
std::int32_t edge(std::int32_t coordinate, bool roundUp) {
  // The shift rounds towards minus infinity: 5 gives 1 down and 2 up, -5 gives -2 down and -1 up.
  return static_cast<std::int32_t>((std::int64_t(coordinate) + (roundUp ? 3 : 0)) >> 2);
}
}  // namespace

SubpixelRect SubpixelRect::fromCorners(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
  SubpixelRect r;
  r.ulx = ulx;
  r.uly = uly;
  r.lrx = lrx;
  r.lry = lry;
  return r;
}

// With these limits min and max return the other operand, so uniting the empty state with a
// rectangle gives that rectangle.
void SubpixelRect::makeEmpty() {
  ulx = uly = std::numeric_limits<std::int32_t>::max();
  lrx = lry = std::numeric_limits<std::int32_t>::min();
}

// Zero width or height counts here, but is not inverted.
bool SubpixelRect::hasNoArea() const { return uly >= lry || ulx >= lrx; }

bool SubpixelRect::isInverted() const { return lrx < ulx || lry < uly; }

SubpixelRect SubpixelRect::unionWith(const SubpixelRect& o) const {
  return fromCorners(std::min(ulx, o.ulx), std::min(uly, o.uly), std::max(lrx, o.lrx), std::max(lry, o.lry));
}

// Rectangles that lie apart give an inverted result: spans 0 to 4 and 8 to 12 give 8 to 4.
SubpixelRect SubpixelRect::overlapWith(const SubpixelRect& o) const {
  if (isInverted() || o.isInverted()) return SubpixelRect();
  return fromCorners(std::max(ulx, o.ulx), std::max(uly, o.uly), std::min(lrx, o.lrx), std::min(lry, o.lry));
}

// The right and bottom edges belong to the rectangle.
bool SubpixelRect::holdsPoint(std::int32_t x, std::int32_t y) const {
  if (isInverted()) return false;
  return ulx <= x && x <= lrx && uly <= y && y <= lry;
}

// The empty state passes as held by any rectangle.
bool SubpixelRect::holdsRect(const SubpixelRect& o) const {
  return o.ulx >= ulx && o.uly >= uly && o.lrx <= lrx && o.lry <= lry;
}

std::int32_t SubpixelRect::leftPixel(bool roundUp) const { return edge(ulx, roundUp); }
std::int32_t SubpixelRect::topPixel(bool roundUp) const { return edge(uly, roundUp); }
std::int32_t SubpixelRect::rightPixel(bool roundUp) const { return edge(lrx, roundUp); }
std::int32_t SubpixelRect::bottomPixel(bool roundUp) const { return edge(lry, roundUp); }

std::int32_t SubpixelRect::pixelWidth(bool roundLeft, bool roundRight) const {
  return rightPixel(roundRight) - leftPixel(roundLeft);
}

std::int32_t SubpixelRect::pixelHeight(bool roundTop, bool roundBottom) const {
  return bottomPixel(roundBottom) - topPixel(roundTop);
}

SubpixelRect SubpixelRect::scaledBy(float scaleX, float scaleY) const {
  // Saturating, so the empty state and huge scales stay defined.
  auto quarters = [](double pixels) {
    double q = 4.0 * pixels;
    if (!(q > double(std::numeric_limits<std::int32_t>::min()))) return std::numeric_limits<std::int32_t>::min();
    if (q > double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(q);
  };
  // Edges go to whole pixels before scaling and are rounded outwards again after it: at scale 1.5
  // a left edge of 5 becomes 4, and a right edge of 9 becomes 20.
  auto down = [&](std::int32_t q, float s) { return quarters(std::floor(float(q >> 2) * s)); };
  auto up = [&](std::int32_t q, float s) { return quarters(std::ceil(float((std::int64_t(q) + 3) >> 2) * s)); };
  return fromCorners(down(ulx, scaleX), down(uly, scaleY), up(lrx, scaleX), up(lry, scaleY));
}

}  // namespace render
