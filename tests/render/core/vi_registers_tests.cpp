/*
 * Checks how raw video interface registers turn into an output size, a displayed address, zoom
 * factors and comparisons, and how a short history of them yields a frame rate. The register tests
 * start from one common register set and change a few fields. Several tests keep modifying the
 * same object, so later expectations depend on the assignments above them and the statements can't
 * be reordered freely. The history tests push entries and read back the derived rate or the newest
 * entry.
 */
#include "render/vi_registers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {
using render::VIRegisters;

// Spans 748 - 108 = 640 pixels, which xScale 0x200 / 0x400 halves to 320, and 511 - 37 = 474
// half-lines, or 237 lines at a yScale of 1.
VIRegisters ntsc() {
  VIRegisters vi;
  vi.status = 0x3002;  // 16-bit
  vi.origin = 0x100280;
  vi.width = 320;
  vi.hStart = (108u << 16) | 748u;
  vi.vStart = (37u << 16) | 511u;
  vi.xScale = 0x200;
  vi.yScale = 0x400;
  return vi;
}

// Expected heights are the next multiple of four strictly above the line count: 237 gives 240, but
// an exact 240 gives 244. A zero in either dimension empties both.
TEST(VIRegisters, OutputSizes) {
  struct Case {
    const char* name;
    VIRegisters vi;
    VIRegisters::Size size;
  };
  VIRegisters serrated = ntsc();
  serrated.status |= 1u << 6;
  serrated.width = 640;  // 640 / 1.875 = 341.3 > 640 / 2 visible: halved
  VIRegisters serratedFull = serrated;
  serratedFull.xScale = 0x400;  // visible 640: kept
  VIRegisters exact240 = ntsc();
  exact240.vStart = (37u << 16) | 517u;  // 480 half-lines: 240, then 244
  VIRegisters pal = ntsc();
  pal.vStart = (95u << 16) | 671u;  // 576 half-lines: 288, then 292
  VIRegisters blankHeight = ntsc();
  blankHeight.vStart = (37u << 16) | 37u;
  VIRegisters noWidth = ntsc();
  noWidth.width = 0;
  VIRegisters noYScale = ntsc();
  noYScale.yScale = 0;
  Case cases[] = {
      {"ntsc", ntsc(), {320, 240}},
      {"serrated", serrated, {320, 476}},
      {"serrated full width", serratedFull, {640, 240}},
      {"240 lines", exact240, {320, 244}},
      {"pal", pal, {320, 292}},
      {"no lines", blankHeight, {0, 0}},
      {"no width", noWidth, {0, 0}},
      {"no y scale", noYScale, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.vi.outputSize(), c.size) << c.name;
}

TEST(VIRegisters, ShowsImageAndPixelSize) {
  VIRegisters vi = ntsc();
  EXPECT_TRUE(vi.showsImage());
  EXPECT_EQ(vi.pixelSizeCode(), 2);
  vi.status = 3;
  EXPECT_EQ(vi.pixelSizeCode(), 3);
  vi.status = 1;
  EXPECT_EQ(vi.pixelSizeCode(), 0);
  EXPECT_TRUE(vi.showsImage());
  vi.status = 0;
  EXPECT_FALSE(vi.showsImage());
  VIRegisters noStart = ntsc();
  noStart.hStart = 748u;
  EXPECT_FALSE(noStart.showsImage());
}

// One line is width times bytes per pixel: 320 * 2 = 640, then 320 * 4 = 1280.
TEST(VIRegisters, DisplayedAddressStepsBackOneLine) {
  VIRegisters vi = ntsc();
  EXPECT_EQ(vi.displayedAddress(), 0x100280u - 640u);
  vi.status = (vi.status & ~3u) | 3u;  // 32-bit: four bytes a pixel
  EXPECT_EQ(vi.displayedAddress(), 0x100280u - 1280u);
  vi.status |= 1u << 6;
  vi.current = 1;  // odd field of a serrated image: two lines
  EXPECT_EQ(vi.displayedAddress(), 0x100280u - 2560u);
  vi.origin = 100;  // less than one line
  EXPECT_EQ(vi.displayedAddress(), 100u);
  vi.status = 1;  // no pixel type: the origin as is
  vi.origin = 0x100280;
  EXPECT_EQ(vi.displayedAddress(), 0x100280u);
}

TEST(VIRegisters, ComparisonsZoomAndGamma) {
  VIRegisters a = ntsc();
  VIRegisters b = a;
  EXPECT_FALSE(a.differsFrom(b));
  b.current = 1;
  EXPECT_TRUE(a.differsFrom(b));
  EXPECT_TRUE(a.sameOutput(b));
  // The start field is ten bits wide from bit 16, so bits 26 to 31 must not count as a change.
  b.hStart |= 0xFC000000u;  // outside the start and end fields
  EXPECT_TRUE(a.sameOutput(b));
  b.yScale = 0x200;
  EXPECT_FALSE(a.sameOutput(b));
  EXPECT_EQ(a.horizontalZoom(), 2.0f);
  EXPECT_EQ(a.verticalZoom(), 1.0f);
  a.xScale = (0x200u << 16) | 0x400u;
  EXPECT_EQ(a.horizontalSubpixelOffset(), 0.5f);
  a.xScale = 0;
  EXPECT_TRUE(std::isinf(a.horizontalZoom()));
  EXPECT_EQ(a.gammaDitherScale(), 1.0f);
  a.status |= 1u << 3;
  // Comparing as double pins the exact float, one step below the float nearest to 1 / 2.2.
  EXPECT_EQ(double(a.gammaDitherScale()), 0.45454543828964233);
}

// The rate is 60 / interval, truncated (60 / 7 gives 8), and 0 unless all three intervals are
// equal and nonzero.
TEST(RecentVIs, StableFrameRateFromThreeIntervals) {
  struct Case {
    std::uint32_t a, b, c, rate;
  } cases[] = {{2, 2, 2, 30}, {1, 1, 1, 60}, {3, 3, 2, 0}, {0, 0, 0, 0}, {7, 7, 7, 8}, {2, 3, 2, 0}};
  for (const Case& c : cases) {
    render::RecentVIs recent;
    recent.pushInterval(c.a);
    recent.pushInterval(c.b);
    recent.pushInterval(c.c);
    EXPECT_EQ(recent.stableFrameRate(), c.rate) << c.a << c.b << c.c;
  }
  render::RecentVIs recent;
  EXPECT_EQ(recent.stableFrameRate(), 0u);
  recent.pushInterval(2);
  recent.pushInterval(2);
  EXPECT_EQ(recent.stableFrameRate(), 0u);  // one slot still zero
}

TEST(RecentVIs, FourthPushOverwritesTheFirst) {
  render::RecentVIs recent;
  EXPECT_EQ(recent.latest().value, 0u);
  for (std::uint32_t i = 1; i <= 4; ++i) {
    // Origin and value differ in each push, so a mix of two entries would show.
    VIRegisters vi = ntsc();
    vi.origin = i;
    recent.pushRegisters(vi, i * 10);
  }
  EXPECT_EQ(recent.latest().value, 40u);
  EXPECT_EQ(recent.latest().registers.origin, 4u);
}
}  // namespace
