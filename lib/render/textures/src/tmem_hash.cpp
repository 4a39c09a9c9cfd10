#include "render/tmem_hash.h"

#include <algorithm>
#include <cstring>
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>
#if defined(__x86_64__)
// The library picks the widest vector unit the processor has at run time.
#include <xxh_x86dispatch.h>
#endif

namespace render {
namespace {

// Feeds TMEM bytes to one digest and, when asked, notes which palette
// entries the fed texels name. A texture feeds a few KiB at most unless its
// rows overlap; gathered, they take one single-shot digest, which costs far
// less than the set-up and finish of a streaming state. Rows beyond the
// buffer go on in a streaming state: both give the same digest.
class Feeder {
 public:
  Feeder(const std::uint8_t* tmem, bool trackPalette, bool nibbles)
      : tmem_(tmem), trackPalette_(trackPalette), nibbles_(nibbles) {}

  // [address, address + length) lies inside TMEM.
  void feed(std::uint32_t address, std::uint32_t length) {
    if (length == 0) return;
    append(tmem_ + address, length);
    if (trackPalette_) track(tmem_ + address, length);
  }
  // Palette bytes name no entries.
  void stopTracking() { trackPalette_ = false; }
  void feedValue(const void* bytes, std::size_t length) { append(bytes, length); }

  bool used(std::uint32_t entry) const { return (used_[entry >> 6] >> (entry & 63u)) & 1u; }
  bool groupFull(std::uint32_t group) const { return used_[group] == ~std::uint64_t{0}; }
  bool firstSixteenUsed() const { return (used_[0] & 0xFFFFu) == 0xFFFFu; }
  std::uint64_t digest() { return streaming_ ? XXH3_64bits_digest(&state_) : XXH3_64bits(gathered_, gatheredBytes_); }

 private:
  void append(const void* bytes, std::size_t length) {
    if (!streaming_) {
      if (gatheredBytes_ + length <= sizeof gathered_) {
        std::memcpy(gathered_ + gatheredBytes_, bytes, length);
        gatheredBytes_ += length;
        return;
      }
      streaming_ = true;
      XXH3_64bits_reset(&state_);
      XXH3_64bits_update(&state_, gathered_, gatheredBytes_);
    }
    XXH3_64bits_update(&state_, bytes, length);
  }

  // Texels usually name every entry soon, so tracking stops once all are named.
  void track(const std::uint8_t* bytes, std::uint32_t length) {
    if (nibbles_) {
      std::uint64_t named = used_[0];
      for (std::uint32_t i = 0; i < length && named != 0xFFFFu; i++)
        named |= (std::uint64_t{1} << (bytes[i] & 0xFu)) | (std::uint64_t{1} << (bytes[i] >> 4));
      used_[0] = named;
      return;
    }
    for (std::uint32_t i = 0; i < length; i++) {
      const std::uint8_t b = bytes[i];
      used_[b >> 6] |= std::uint64_t{1} << (b & 63u);
      if ((i & 63u) == 63u && (used_[0] & used_[1] & used_[2] & used_[3]) == ~std::uint64_t{0}) return;
    }
  }

  // Both halves of TMEM, a whole palette and the trailing fields.
  std::uint8_t gathered_[8192];
  std::size_t gatheredBytes_ = 0;
  bool streaming_ = false;
  XXH3_state_t state_;
  const std::uint8_t* tmem_;
  bool trackPalette_;
  bool nibbles_;
  std::uint64_t used_[4] = {};
};

struct Bank {
  std::uint32_t size;
  std::uint32_t mask;
};

// The bytes of the bank that start at offset, wrapping to the bank's start.
// Only the odd-row tail can reach past the bank: a row that ends inside its
// last word takes bytes up to four further on.
void feedWrapped(Feeder& f, const Bank& bank, std::uint32_t base, std::uint32_t offset, std::uint32_t length) {
  offset &= bank.mask;
  const std::uint32_t first = std::min(length, bank.size - offset);
  f.feed(base | offset, first);
  f.feed(base, length - first);
}

void feedSpan(Feeder& f, const Bank& bank, std::uint32_t offset, std::uint32_t base, std::uint32_t length, bool odd,
              std::uint32_t version) {
  if (std::uint64_t{offset} + length > bank.size) {
    const std::uint32_t head = bank.size - offset;
    f.feed(base | offset, head);
    length = std::min(length - head, offset);
    offset = 0;
  }
  if (odd && version >= 4) {
    const std::uint32_t whole = length & ~7u;
    f.feed(base | offset, whole);
    offset += whole;
    const std::uint32_t tail = length & 7u;
    if (tail >= 5) {
      f.feed(base | offset, tail - 4);
      feedWrapped(f, bank, base, offset + 4, 4);
    } else if (tail >= 1) {
      feedWrapped(f, bank, base, offset + 4, tail);
    }
    return;
  }
  f.feed(base | offset, length);
}

}  // namespace

std::uint64_t computeTMEMHash(const std::uint8_t* tmem, const TileDescriptor& tile, std::uint16_t width,
                              std::uint16_t height, std::uint32_t tlut, std::uint32_t version) {
  if (version < 2) version = 1;
  const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
  const std::uint32_t bankSize = (rgba32 || (tlut != 0 && version >= 3)) ? 2048u : 4096u;
  const Bank bank{bankSize, bankSize - 1};
  // siz is two bits on the RDP; the cap only keeps a corrupt value from an undefined shift.
  const std::uint32_t shift = rgba32 ? 2u : std::min<std::uint32_t>(tile.siz, 31u);
  const std::uint32_t rowBytes = std::max<std::uint32_t>((std::uint32_t{width} << shift) >> 1, 1u);
  const std::uint32_t stride = std::uint32_t{tile.line} * 8u;
  const std::uint32_t start = (std::uint32_t{tile.tmem} * 8u) & bank.mask;

  Feeder f(tmem, version >= 5 && tlut != 0, tile.siz == 0);
  const int halves = rgba32 ? 2 : 1;
  if (version < 2 || stride <= rowBytes) {
    // 32-bit arithmetic on purpose: height 0 wraps, as the recorded hashes do.
    const std::uint32_t length = stride * (std::uint32_t{height} - 1u) + rowBytes;
    for (int h = 0; h < halves; h++) feedSpan(f, bank, start, h * bankSize, length, false, version);
  } else {
    for (int h = 0; h < halves; h++) {
      for (std::uint32_t r = 0; r < height; r++)
        feedSpan(f, bank, (start + r * stride) & bank.mask, h * bankSize, rowBytes, (r & 1u) != 0, version);
    }
  }

  f.stopTracking();
  if (tlut != 0) {
    // The palette number is four bits on the RDP; more would leave TMEM.
    const std::uint32_t paletteBase = tile.siz == 0 ? 2048u + (tile.palette & 15u) * 128u : 2048u;
    if (version < 5) {
      f.feed(paletteBase, tile.siz == 0 ? 128u : 2048u);
    } else if (tile.siz == 0 && f.firstSixteenUsed()) {
      f.feed(paletteBase, 128u);
    } else {
      const std::uint32_t groups = tile.siz == 0 ? 1u : 4u;
      for (std::uint32_t g = 0; g < groups; g++) {
        if (f.groupFull(g)) {
          f.feed(paletteBase + g * 512u, 512u);
          continue;
        }
        for (std::uint32_t e = 0; e < 64; e++)
          if (f.used(g * 64 + e)) f.feed(paletteBase + g * 512u + e * 8u, 8u);
      }
    }
  }

  std::uint8_t trailer[12];
  const auto put16 = [&](int at, std::uint32_t v) {
    trailer[at] = static_cast<std::uint8_t>(v);
    trailer[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(0, width);
  put16(2, height);
  put16(4, tlut);
  put16(6, tlut >> 16);
  put16(8, tile.line);
  trailer[10] = tile.siz;
  trailer[11] = tile.fmt;
  f.feedValue(trailer, sizeof trailer);
  return f.digest();
}

}  // namespace render
