// Every digest is checked against XXH3-64 of the byte spans the texture is
// expected to occupy, concatenated here, followed by its trailing fields.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>
#include <xxhash.h>

#include "render/tmem_hash.h"

namespace {

using render::TileDescriptor;
using Spans = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // {address, length}

std::array<std::uint8_t, 4096> patternTMEM() {
  std::array<std::uint8_t, 4096> t{};
  // The seed is fixed, so each run sees the same bytes. The low 8 bits of such a generator repeat
  // every 256 steps; taking the top byte keeps addresses 256 apart from looking alike.
  std::uint32_t x = 0x12345678;
  for (auto& b : t) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return t;
}

TileDescriptor tile(std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                    std::uint8_t palette = 0) {
  TileDescriptor t;
  t.fmt = fmt;
  t.siz = siz;
  t.line = line;
  t.tmem = tmem;
  t.palette = palette;
  return t;
}

std::uint64_t expected(const std::uint8_t* tmem, const Spans& spans, const TileDescriptor& t, std::uint16_t w,
                       std::uint16_t h, std::uint32_t tlut) {
  std::vector<std::uint8_t> bytes;
  // Nothing wraps here: a case whose texels cross byte 4096 must split the span itself, or this
  // reads past the array.
  for (auto [address, length] : spans) bytes.insert(bytes.end(), tmem + address, tmem + address + length);
  // Fields go in low byte first whatever the host's order: width 1000 (0x03E8) becomes E8 03.
  // `tmem` and `palette` are not among them, so they count only through the spans they select.
  const std::uint8_t trailer[12] = {std::uint8_t(w),           std::uint8_t(w >> 8),         std::uint8_t(h),
                                    std::uint8_t(h >> 8),      std::uint8_t(tlut),           std::uint8_t(tlut >> 8),
                                    std::uint8_t(tlut >> 16),  std::uint8_t(tlut >> 24),     std::uint8_t(t.line),
                                    std::uint8_t(t.line >> 8), t.siz,                        t.fmt};
  bytes.insert(bytes.end(), trailer, trailer + 12);
  return XXH3_64bits(bytes.data(), bytes.size());
}

// All the `versions` of a case must give the digest of the same `spans`, which stand in feeding
// order.
struct Case {
  const char* name;
  TileDescriptor tile;
  std::uint16_t width, height;
  std::uint32_t tlut;
  std::vector<std::uint32_t> versions;
  Spans spans;
};

TEST(TMEMHash, DigestsAreThoseOfTheListedSpans) {
  auto tmem = patternTMEM();
  // CI4 texels naming entries 0 and 3; CI8 texels naming all of the first 64.
  tmem[0] = 0x03;
  tmem[1] = 0x30;
  for (int i = 0; i < 64; i++) tmem[1024 + i] = static_cast<std::uint8_t>(i);
  // Row r starts at (tmem + r x line) x 8. From version 4 an odd row swaps the 4-byte halves of
  // each 8 bytes: 6 bytes at 8..13 become 12..15 and 8..9, fed in address order. Palette entries
  // take 8 bytes each, so palette 2 starts at 2048 + 2 x 128 = 2304 and its entry 3 at 2304 + 3 x
  // 8 = 2328.
  const Case cases[] = {
      // RGBA16, 4 texels = 8 bytes a row, rows contiguous: one span either way.
      {"contiguous rows", tile(0, 2, 1, 4), 4, 3, 0, {1, 2, 5}, {{32, 24}}},
      {"40 bytes from 16 before the bank's end", tile(0, 2, 5, 510), 20, 1, 0, {2, 5}, {{4080, 16}, {0, 24}}},
      // 2,400 x 1 + 2,000 bytes from 4,000: to the end, then up to the start.
      {"span longer than the bank", tile(0, 2, 300, 500), 1000, 2, 0, {1}, {{4000, 96}, {0, 4000}}},
      {"odd row of 4 bytes, version 3", tile(0, 2, 1, 0), 2, 2, 0, {2, 3}, {{0, 4}, {8, 4}}},
      {"odd row of 4 bytes, version 4 on", tile(0, 2, 1, 0), 2, 2, 0, {4, 5}, {{0, 4}, {12, 4}}},
      {"odd row of 6 bytes", tile(0, 2, 1, 0), 3, 2, 0, {4, 5}, {{0, 6}, {8, 2}, {12, 4}}},
      {"RGBA32 upper half", tile(0, 3, 1, 0), 2, 2, 0, {5}, {{0, 4}, {12, 4}, {2048, 4}, {2060, 4}}},
      {"CI4 entries 0 and 3 of palette 2", tile(2, 0, 1, 0, 2), 4, 1, 0x8000, {5}, {{0, 2}, {2304, 8}, {2328, 8}}},
      {"CI4 whole palette before version 5", tile(2, 0, 1, 0, 2), 4, 1, 0x8000, {4}, {{0, 2}, {2304, 128}}},
      {"CI8 whole group of 64", tile(2, 1, 8, 128), 64, 1, 0xC000, {5}, {{1024, 64}, {2048, 512}}},
      {"CI8 whole palette before version 5", tile(2, 1, 8, 128), 64, 1, 0xC000, {4}, {{1024, 64}, {2048, 2048}}},
      {"no TLUT, no palette", tile(2, 0, 1, 0, 2), 4, 1, 0, {1, 5}, {{0, 2}}},
      {"width 0 is a row of one byte", tile(0, 2, 0, 2), 0, 1, 0, {1, 5}, {{16, 1}}},
      {"height 0 feeds no texels", tile(0, 2, 1, 2), 4, 0, 0, {1, 5}, {}},
  };
  for (const Case& c : cases) {
    for (std::uint32_t v : c.versions) {
      SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(v));
      EXPECT_EQ(render::computeTMEMHash(tmem.data(), c.tile, c.width, c.height, c.tlut, v),
                expected(tmem.data(), c.spans, c.tile, c.width, c.height, c.tlut));
    }
  }
}

// Rows that wrap around the bank again and again feed more bytes than TMEM holds.
TEST(TMEMHash, RowsFeedingMoreThanTMEMHoldsDigestAsTheirConcatenation) {
  const auto tmem = patternTMEM();
  const TileDescriptor t = tile(0, 2, 32, 0);  // 128-byte rows every 256 bytes
  Spans spans;
  // Row 16 is back at 4096 & 4095 = 0, and 100 rows feed 12,800 bytes. Rows are whole groups of 8
  // bytes, so the swap in odd rows leaves their spans unchanged.
  for (std::uint32_t r = 0; r < 100; r++) spans.push_back({(r * 256) & 4095u, 128});
  EXPECT_EQ(render::computeTMEMHash(tmem.data(), t, 64, 100, 0, 5), expected(tmem.data(), spans, t, 64, 100, 0));
}

TEST(TMEMHash, VersionsBelowTwoActAsOne) {
  const auto tmem = patternTMEM();
  const TileDescriptor t = tile(0, 2, 4, 0);  // stride 32 > 8 row bytes: versions 1 and 2 differ
  // Version 1 feeds one span of 3 x 32 + 8 = 104 bytes, version 2 four rows of 8. The inequality
  // below proves this tile can tell versions apart, so the equality for version 0 means something.
  const std::uint64_t v1 = render::computeTMEMHash(tmem.data(), t, 4, 4, 0, 1);
  EXPECT_EQ(render::computeTMEMHash(tmem.data(), t, 4, 4, 0, 0), v1);
  EXPECT_NE(render::computeTMEMHash(tmem.data(), t, 4, 4, 0, 2), v1);
}

TEST(TMEMHash, TlutLineSizAndFmtChangeTheTrailingBytes) {
  const std::array<std::uint8_t, 4096> zeros{};
  struct Variant {
    TileDescriptor tile;
    std::uint32_t tlut;
  };
  // The first variant is the base; each other one changes a single field, so two equal digests
  // would shrink the set below five.
  const Variant variants[] = {
      {tile(0, 2, 1, 0), 0}, {tile(0, 2, 1, 0), 0x8000}, {tile(0, 2, 2, 0), 0},
      {tile(0, 1, 1, 0), 0}, {tile(3, 2, 1, 0), 0},
  };
  std::set<std::uint64_t> hashes;
  for (const Variant& v : variants) hashes.insert(render::computeTMEMHash(zeros.data(), v.tile, 4, 1, v.tlut, 5));
  EXPECT_EQ(hashes.size(), std::size(variants));
}

}  // namespace
