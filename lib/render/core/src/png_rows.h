#pragma once
// Undoing the row filters of inflated 8-bit RGB and RGBA PNG data, each row
// going out as RGBA8.
#include <cstddef>
#include <cstdint>

namespace render::png_rows {

// Bytes the inflated rows' buffer needs past its end: pixels are read four
// bytes at a time, so a 3-byte pixel at the very end reads one more.
constexpr std::size_t kSlackBytes = 16;

// Each row of `rowBytes` after its filter type byte; false when a type is
// none PNG defines (0 to 4).
bool filterTypesKnown(const std::uint8_t* filtered, std::size_t rowBytes, std::uint32_t height);

// Rows of `channels` (3 or 4) bytes a pixel, filter types already checked,
// unfiltered and written to `out` as RGBA8 rows `outPitch` apart, opaque
// for 3 channels. `out` is only written, never read: it may be
// write-combined upload memory.
void unfilterToRgba(const std::uint8_t* filtered, std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                    std::uint8_t* out, std::size_t outPitch);

}  // namespace render::png_rows
