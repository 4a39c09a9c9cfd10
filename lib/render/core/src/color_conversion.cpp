/*
 * Converts packed 5551 and 8888 colours and 16-bit depth to floats, and float colours back to
 * 8888, with red in the top bits.
 */
#include "render/color_conversion.h"

#include <algorithm>

namespace render {
namespace {

// Repeats the top three bits below the five, so 31 becomes 248 | 7 = 255 and reaches exactly 1.0.
float widen5(std::uint32_t x) { return static_cast<float>((x << 3) | (x >> 2)) / 255.0f; }

std::uint32_t packComponent(float value) {
  float c = value * 255.0f;
  if (!(c > 0.0f)) c = 0.0f;  // also NaN
  c = std::min(c, 255.0f);
  const auto whole = static_cast<std::uint32_t>(c);
  // Just below 2, so a fraction of exactly one half rounds down.
  return whole + static_cast<std::uint32_t>((c - static_cast<float>(whole)) * 1.9999998807907104f);
}

}  // namespace

Float4 unpackColor5551(std::uint16_t pixel) {
  return {widen5((pixel >> 11) & 31u), widen5((pixel >> 6) & 31u), widen5((pixel >> 1) & 31u),
          (pixel & 1u) != 0 ? 1.0f : 0.0f};
}

std::uint32_t packColor8888(float r, float g, float b, float a) {
  return packComponent(r) << 24 | packComponent(g) << 16 | packComponent(b) << 8 | packComponent(a);
}

Float4 unpackColor8888(std::uint32_t word) {
  return {static_cast<float>(word >> 24) / 255.0f, static_cast<float>((word >> 16) & 0xFFu) / 255.0f,
          static_cast<float>((word >> 8) & 0xFFu) / 255.0f, static_cast<float>(word & 0xFFu) / 255.0f};
}

// The top three bits pick a segment, the next eleven a position in it, and the lowest two are
// ignored. Segments get shorter towards the far end: 0xFFFC gives 2047 + 262144 - 2048 = 262143,
// exactly 1.0.
float unpackDepth16(std::uint16_t depth) {
  const std::uint32_t exponent = depth >> 13;
  const std::uint32_t mantissa = (depth >> 2) & 0x7FFu;
  const std::uint32_t shift = exponent < 6 ? 6 - exponent : 0;
  const std::uint32_t value = (mantissa << shift) + 0x40000u - (0x40000u >> exponent);
  return static_cast<float>(value) / 262143.0f;
}

}  // namespace render
