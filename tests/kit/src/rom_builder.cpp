/*
 * Builds a synthetic N64 ROM image in memory and converts images between the three byte orders.
 * The buffer is kept big-endian; setters write into it directly, so a later call overwrites an
 * earlier one where they overlap. image() reorders a copy, and hash() covers the big-endian bytes
 * whichever order is exported. to_big_endian() goes the other way, telling the order from the
 * first four bytes.
 */
#include "kit/rom_builder.h"

#include <xxhash.h>

#include <algorithm>

namespace kit {
namespace {
// Does no bounds check: v must already reach off + 3.
void put_be32(std::vector<std::uint8_t>& v, std::size_t off, std::uint32_t w) {
  v[off] = std::uint8_t(w >> 24);
  v[off + 1] = std::uint8_t(w >> 16);
  v[off + 2] = std::uint8_t(w >> 8);
  v[off + 3] = std::uint8_t(w);
}
}  // namespace

// The minimum leaves room for the header fields written below, and rounding keeps whole words: 0
// becomes 0x1000 and 0x1001 becomes 0x1004.
RomBuilder::RomBuilder(std::size_t size) : rom_((std::max<std::size_t>(size, 0x1000) + 3) & ~std::size_t(3), 0) {
  put_be32(rom_, 0x00, 0x80371240);  // PI domain settings: the big-endian magic
  put_be32(rom_, 0x04, 0x0000000F);  // clock rate
  put_be32(rom_, 0x08, 0x80000400);  // boot address
  put_be32(rom_, 0x0C, 0x00001444);  // release
  name("SYNTHETIC");
}

RomBuilder& RomBuilder::name(std::string_view internal_name) {
  // The field is always 20 bytes: longer names are cut, shorter ones are filled with spaces, which
  // also clears a previous name.
  for (std::size_t i = 0; i < 20; ++i) rom_[0x20 + i] = i < internal_name.size() ? std::uint8_t(internal_name[i]) : ' ';
  return *this;
}

RomBuilder& RomBuilder::entry(std::uint32_t boot_address) {
  put_be32(rom_, 0x08, boot_address);
  return *this;
}

RomBuilder& RomBuilder::bytes(std::uint32_t offset, std::span<const std::uint8_t> data) {
  // Gaps are filled with zeros and the end is rounded up: 5 bytes at 0x1000 grow a 0x1000-byte
  // image to 0x1008.
  if (offset + data.size() > rom_.size()) rom_.resize((offset + data.size() + 3) & ~std::size_t(3), 0);
  std::copy(data.begin(), data.end(), rom_.begin() + offset);
  return *this;
}

// Growth is not rounded here, so offset should be a multiple of four to keep the image in whole
// words.
RomBuilder& RomBuilder::words(std::uint32_t offset, std::span<const std::uint32_t> data) {
  if (offset + 4 * data.size() > rom_.size()) rom_.resize(offset + 4 * data.size(), 0);
  for (std::size_t i = 0; i < data.size(); ++i) put_be32(rom_, offset + 4 * i, data[i]);
  return *this;
}

std::vector<std::uint8_t> RomBuilder::image(RomOrder order) const {
  std::vector<std::uint8_t> out = rom_;
  // The word 80 37 12 40 becomes 37 80 40 12 byte-swapped or 40 12 37 80 little-endian; any other
  // order leaves the copy as it is.
  for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
    if (order == RomOrder::ByteSwapped) {
      std::swap(out[i], out[i + 1]);
      std::swap(out[i + 2], out[i + 3]);
    } else if (order == RomOrder::LittleEndian) {
      std::reverse(out.begin() + std::ptrdiff_t(i), out.begin() + std::ptrdiff_t(i + 4));
    }
  }
  return out;
}

std::uint64_t RomBuilder::hash() const { return xxh3(rom_); }

std::vector<std::uint8_t> to_big_endian(std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> out(image.begin(), image.end());
  // Whole words let the loops below touch i + 3 without a check. Only empty input is still under
  // four bytes after this.
  out.resize((out.size() + 3) & ~std::size_t(3), 0);
  if (out.size() < 4) return {};
  auto first = [&](std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return out[0] == a && out[1] == b && out[2] == c && out[3] == d;
  };
  if (first(0x80, 0x37, 0x12, 0x40)) return out;
  if (first(0x37, 0x80, 0x40, 0x12)) {
    for (std::size_t i = 0; i < out.size(); i += 4) {
      std::swap(out[i], out[i + 1]);
      std::swap(out[i + 2], out[i + 3]);
    }
    return out;
  }
  if (first(0x40, 0x12, 0x37, 0x80)) {
    for (std::size_t i = 0; i < out.size(); i += 4)
      std::reverse(out.begin() + std::ptrdiff_t(i), out.begin() + std::ptrdiff_t(i + 4));
    return out;
  }
  // An unknown first word gives an empty result, which callers must tell apart from an image.
  return {};
}

std::uint64_t xxh3(std::span<const std::uint8_t> bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }
}  // namespace kit
