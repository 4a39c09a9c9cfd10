/*
 * Checks packing and unpacking of 32-bit colours, 16-bit colours with one alpha bit, and 16-bit
 * depth, including clamping and the ends of each range.
 */
#include "render/color_conversion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ColorConversion, PackColor8888) {
  EXPECT_EQ(render::packColor8888(0.5f, 1.0f, 0.0f, 2.0f), 0x7FFF00FFu);  // 127.5 rounds down, 2 clamps
  EXPECT_EQ(render::packColor8888(0.502f, 0.0f, 0.0f, 0.0f), 0x80000000u);
  // Negative values clamp to 0, and NaN, which fails every ordered comparison, must come out as 0
  // too.
  EXPECT_EQ(render::packColor8888(-1.0f, NAN, 0.0f, 0.0f), 0u);
  // A byte divided by 255 is rarely exact in a float, so this checks that scaling it back does not
  // drop to the value below.
  for (std::uint32_t word : {0u, 0x12345678u, 0xFFFFFFFFu, 0x80FF017Fu}) {
    const render::Float4 c = render::unpackColor8888(word);
    EXPECT_EQ(render::packColor8888(c.x, c.y, c.z, c.w), word);
  }
}

TEST(ColorConversion, UnpackColor5551) {
  struct Case {
    std::uint16_t pixel;
    render::Float4 color;
  };
  // Red, green and blue take five bits each from the top, with alpha in the lowest bit. A channel
  // of 31 must reach 255, not 31 * 8 = 248.
  const Case cases[] = {
      {0xFFFF, {1, 1, 1, 1}},
      {0x0001, {0, 0, 0, 1}},
      {0xF800, {1, 0, 0, 0}},
      {0x0842, {8.0f / 255, 8.0f / 255, 8.0f / 255, 0}},  // 1 widens to 8
  };
  for (const Case& c : cases) EXPECT_EQ(render::unpackColor5551(c.pixel), c.color) << c.pixel;
}

TEST(ColorConversion, UnpackDepth16) {
  EXPECT_EQ(render::unpackDepth16(0), 0.0f);
  // Exponent 7 with mantissa 0x7FF gives 0x3F800 + 0x7FF = 0x3FFFF, which is 262143, the divisor.
  EXPECT_EQ(render::unpackDepth16(0xFFFC), 1.0f);
  EXPECT_EQ(render::unpackDepth16(0x0004), 64.0f / 262143.0f);
  // Each exponent's first and last mantissa.
  const std::uint32_t offsets[8] = {0, 0x20000, 0x30000, 0x38000, 0x3C000, 0x3E000, 0x3F000, 0x3F800};
  const std::uint32_t shifts[8] = {6, 5, 4, 3, 2, 1, 0, 0};
  for (std::uint32_t e = 0; e < 8; e++) {
    for (std::uint32_t m : {0u, 0x7FFu}) {
      // Three exponent bits sit on top, then eleven mantissa bits, then two low bits that are set
      // here to show they do not count.
      const auto value = static_cast<std::uint16_t>((e << 13) | (m << 2) | 3u);  // delta bits ignored
      EXPECT_EQ(render::unpackDepth16(value), static_cast<float>((m << shifts[e]) + offsets[e]) / 262143.0f)
          << e << " " << m;
    }
  }
  // The exponent ranges meet without a gap: the last of one is just below the first of the next.
  for (std::uint32_t e = 0; e < 7; e++) {
    EXPECT_LT(render::unpackDepth16(static_cast<std::uint16_t>((e << 13) | (0x7FFu << 2))),
              render::unpackDepth16(static_cast<std::uint16_t>((e + 1) << 13)));
  }
}

}  // namespace
