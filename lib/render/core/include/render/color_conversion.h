#pragma once
// Conversions between N64 pixel and depth values and floating-point colours.
// Colours are (R, G, B, A) in x, y, z, w.
#include <cstdint>

#include "render/math.h"

namespace render {

Float4 unpackColor5551(std::uint16_t pixel);
// Each component scaled by 255 and clamped (NaN counts as 0); rounds to
// nearest, an exact half down. R lands in the most significant byte.
std::uint32_t packColor8888(float r, float g, float b, float a);
Float4 unpackColor8888(std::uint32_t word);
// A 16-bit depth-buffer value (3-bit exponent, 11-bit mantissa, 2 delta bits)
// as a depth in 0..1.
float unpackDepth16(std::uint16_t depth);

}  // namespace render
