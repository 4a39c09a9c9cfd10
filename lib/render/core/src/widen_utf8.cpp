/*
 * Converts UTF-8 to UTF-16, decoding one code point per pass and appending one or two units for
 * it. Malformed input throws instead of being replaced or skipped, so a caller gets the whole text
 * or nothing.
 */
#include "render/widen_utf8.h"

#include <limits>

namespace win32 {
namespace {

[[noreturn]] void invalid() {
  throw Utf8ConversionException("Invalid UTF-8 sequence found in input string.", kNoUnicodeTranslation);
}

}  // namespace

std::u16string widenUtf8(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    throw std::overflow_error("Input string too long: size_t-length doesn't fit into int.");
  }
  std::u16string out;
  // No sequence yields more units than it has bytes, so this one reservation is enough.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char lead = p[i];
    std::size_t length = 0;
    std::uint32_t value = 0, minimum = 0;
    if (lead < 0x80) {
      out.push_back(static_cast<char16_t>(lead));
      i += 1;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, value = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, value = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, value = lead & 0x07u, minimum = 0x10000;
    } else {
      invalid();  // a continuation byte or 0xF8..0xFF in lead position
    }
    if (i + length > n) invalid();  // cut short
    for (std::size_t k = 1; k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) invalid();
      value = (value << 6) | (p[i + k] & 0x3Fu);
    }
    // Refuses overlong forms, values past the Unicode range and encoded surrogates: C0 80 decodes
    // to 0, below its minimum of 0x80.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) invalid();
    // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
    if (value >= 0x10000) {
      value -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(value));
    }
    i += length;
  }
  return out;
}

}  // namespace win32
