#pragma once
// The renderer's rectangle in quarter pixels (10.2 fixed point, as the RDP
// gives scissor and fill coordinates).
#include <cstdint>

namespace render {

struct SubpixelRect {
  std::int32_t ulx, uly, lrx, lry;

  // The empty state is inverted (lower-right before upper-left), so a union
  // with it needs no special case.
  SubpixelRect() { makeEmpty(); }
  static SubpixelRect fromCorners(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry);

  void makeEmpty();
  bool hasNoArea() const;
  bool isInverted() const;
  SubpixelRect unionWith(const SubpixelRect& other) const;
  // The empty state when either side is inverted; otherwise the intersection,
  // itself inverted when the two do not overlap.
  SubpixelRect overlapWith(const SubpixelRect& other) const;
  bool holdsPoint(std::int32_t x, std::int32_t y) const;  // edges included
  bool holdsRect(const SubpixelRect& other) const;         // no emptiness test

  // Pixel edges: rounded down, or up when asked (arithmetic shift).
  std::int32_t leftPixel(bool roundUp) const;
  std::int32_t topPixel(bool roundUp) const;
  std::int32_t rightPixel(bool roundUp) const;
  std::int32_t bottomPixel(bool roundUp) const;
  std::int32_t pixelWidth(bool roundLeft, bool roundRight) const;
  std::int32_t pixelHeight(bool roundTop, bool roundBottom) const;
  // The rectangle in a scaled resolution, rounded outward to whole pixels.
  SubpixelRect scaledBy(float scaleX, float scaleY) const;

  friend bool operator==(const SubpixelRect&, const SubpixelRect&) = default;
};

}  // namespace render
