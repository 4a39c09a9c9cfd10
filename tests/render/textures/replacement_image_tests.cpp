// Replacement images decoded on a fake device: the upload layout and every
// refusal of a hostile file, with nothing left behind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "counting_rhi.h"
#include "kit/dds_file.h"
#include "kit/png_file.h"
#include "render/image_decode.h"

namespace {
using namespace rhi;

struct Footprints : null_rhi::NullCommandList {
  std::vector<std::pair<std::uint32_t, RenderTextureCopyPlacedFootprint>> copies;
  void copyTextureRegion(const RenderTextureCopyLocation& dst, const RenderTextureCopyLocation& src, uint32_t,
                         uint32_t, uint32_t, const RenderBox*) override {
    copies.emplace_back(dst.subresource.mipLevel, src.placedFootprint);
  }
};

std::vector<std::uint8_t> ddsWithData(std::vector<std::uint8_t> header, std::size_t dataBytes) {
  header.resize(header.size() + dataBytes, 0x5A);
  return header;
}

// BC1: 8 bytes per 4 x 4 block; the levels' bytes back to back.
std::size_t bc1Bytes(std::uint32_t w, std::uint32_t h, std::uint32_t mips) {
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < mips; ++i)
    total += ((std::max(1u, w >> i) + 3) / 4) * ((std::max(1u, h >> i) + 3) / 4) * 8;
  return total;
}

std::vector<std::uint8_t> png(int w, int h) {
  std::vector<std::uint8_t> pixels(std::size_t(w) * h * 4, 0x7F);
  return kit::pngFile(pixels.data(), w, h);
}

// PNG files written chunk by chunk, so that every filter type, colour type
// and bit depth, interlacing and each kind of damage can be made on purpose.
struct PngSpec {
  std::uint32_t width = 5, height = 4;
  std::uint8_t depth = 8, colourType = 6, interlace = 0;
  std::vector<std::uint8_t> samples;  // rows of channel samples, 16-bit ones big-endian
  int filter = -1;                    // -1: rows take the types 0 to 4 in turn
  std::vector<std::uint8_t> palette, transparency;
  std::size_t idatPieces = 1;
  std::vector<std::uint8_t> rowFilters;  // when given, each row's type, over `filter`
};

std::uint32_t channelsOf(std::uint8_t colourType) {
  return colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
}

void appendChunk(std::vector<std::uint8_t>& file, const char* type, const std::uint8_t* body, std::size_t length) {
  const std::size_t at = file.size();
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(std::uint8_t(length >> shift));
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), body, body + length);
  const std::uint32_t crc = std::uint32_t(crc32(0, file.data() + at + 4, uInt(length + 4)));
  for (int shift = 24; shift >= 0; shift -= 8) file.push_back(std::uint8_t(crc >> shift));
}

int paethOf(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Filtered rows of one (sub)image: each sample minus its predictor.
void appendFiltered(std::vector<std::uint8_t>& out, const std::vector<std::vector<std::uint8_t>>& rows,
                    std::size_t bpp, int filter, const std::vector<std::uint8_t>& rowFilters = {}) {
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const std::uint8_t type =
        y < rowFilters.size() ? rowFilters[y] : std::uint8_t(filter >= 0 ? filter : int(y % 5));
    out.push_back(type);
    const std::vector<std::uint8_t>& row = rows[y];
    for (std::size_t i = 0; i < row.size(); ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = y > 0 ? rows[y - 1][i] : 0;
      const int c = i >= bpp && y > 0 ? rows[y - 1][i - bpp] : 0;
      const int predictor = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? paethOf(a, b, c) : 0;
      out.push_back(std::uint8_t(row[i] - predictor));
    }
  }
}

std::vector<std::uint8_t> pngOf(const PngSpec& spec) {
  const std::size_t bitsPerPixel = std::size_t(channelsOf(spec.colourType)) * spec.depth;
  const std::size_t bpp = std::max<std::size_t>(1, bitsPerPixel / 8), pixelBytes = bitsPerPixel / 8;
  // Whole-byte pixels only: the sub-byte depths are written with filter 0 and no interlacing.
  const std::size_t rowBytes = (spec.width * bitsPerPixel + 7) / 8;
  std::vector<std::uint8_t> filtered;
  if (spec.interlace == 0) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (std::size_t y = 0; y < spec.height; ++y)
      rows.emplace_back(spec.samples.begin() + std::ptrdiff_t(y * rowBytes),
                        spec.samples.begin() + std::ptrdiff_t((y + 1) * rowBytes));
    appendFiltered(filtered, rows, bpp, pixelBytes == 0 ? 0 : spec.filter, spec.rowFilters);
  } else {
    static const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                     {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& [x0, y0, dx, dy] : passes) {
      std::vector<std::vector<std::uint8_t>> rows;
      for (std::size_t y = std::size_t(y0); y < spec.height; y += std::size_t(dy)) {
        std::vector<std::uint8_t> row;
        for (std::size_t x = std::size_t(x0); x < spec.width; x += std::size_t(dx))
          row.insert(row.end(), spec.samples.begin() + std::ptrdiff_t(y * rowBytes + x * pixelBytes),
                     spec.samples.begin() + std::ptrdiff_t(y * rowBytes + (x + 1) * pixelBytes));
        if (!row.empty()) rows.push_back(row);
      }
      appendFiltered(filtered, rows, bpp, spec.filter);
    }
  }
  std::vector<std::uint8_t> deflated(compressBound(uLong(filtered.size())));
  uLongf deflatedSize = uLongf(deflated.size());
  compress2(deflated.data(), &deflatedSize, filtered.data(), uLong(filtered.size()), 9);
  deflated.resize(deflatedSize);

  std::vector<std::uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::uint8_t header[13] = {std::uint8_t(spec.width >> 24), std::uint8_t(spec.width >> 16),
                                   std::uint8_t(spec.width >> 8),  std::uint8_t(spec.width),
                                   std::uint8_t(spec.height >> 24), std::uint8_t(spec.height >> 16),
                                   std::uint8_t(spec.height >> 8), std::uint8_t(spec.height),
                                   spec.depth, spec.colourType, 0, 0, spec.interlace};
  appendChunk(file, "IHDR", header, 13);
  const std::uint8_t text[] = "Comment\0made here";
  appendChunk(file, "tEXt", text, sizeof text - 1);
  if (!spec.palette.empty()) appendChunk(file, "PLTE", spec.palette.data(), spec.palette.size());
  if (!spec.transparency.empty()) appendChunk(file, "tRNS", spec.transparency.data(), spec.transparency.size());
  const std::size_t piece = (deflated.size() + spec.idatPieces - 1) / spec.idatPieces;
  for (std::size_t at = 0; at < deflated.size(); at += piece)
    appendChunk(file, "IDAT", deflated.data() + at, std::min(piece, deflated.size() - at));
  appendChunk(file, "IEND", nullptr, 0);
  return file;
}

// Samples that differ from pixel to pixel and row to row, so that every
// predictor matters.
std::vector<std::uint8_t> samplesOf(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> samples(count);
  for (auto& s : samples) {
    seed = seed * 1664525u + 1013904223u;
    s = std::uint8_t(seed >> 24);
  }
  return samples;
}

struct Decoder {
  counting_rhi::Device device;
  Footprints list;
  std::unique_ptr<RenderBuffer> upload;
  std::unique_ptr<render::CachedTexture> decode(const std::vector<std::uint8_t>& file) {
    return render::decodeImageToTexture(&device, &list, file.data(), file.size(), upload);
  }
};

TEST(ReplacementImage, Bc1LevelsArePitched256AndPlaced512Apart) {
  Decoder d;
  auto t = d.decode(ddsWithData(kit::ddsHeader(100, 60, 7, "DXT1"), bc1Bytes(100, 60, 7)));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 100u);
  EXPECT_EQ(t->height, 60u);
  EXPECT_EQ(t->mipmaps, 7u);
  ASSERT_EQ(d.list.copies.size(), 7u);
  // Level 0: 25 blocks of 8 bytes a row, 15 block rows at a pitch of 256.
  EXPECT_EQ(d.list.copies[0].second.rowWidth, 256u / 8 * 4);
  EXPECT_EQ(d.list.copies[1].second.offset, 4096u);  // 15 rows of 256 end at 3840
  for (const auto& [mip, footprint] : d.list.copies) EXPECT_EQ(footprint.offset % 512, 0u) << mip;
  EXPECT_EQ(d.list.copies[6].second.width, 1u);
  EXPECT_EQ(t->memorySize, d.list.copies[6].second.offset + 256);
  auto* buffer = static_cast<counting_rhi::Buffer*>(d.upload.get());
  EXPECT_EQ(buffer->bytes[199], 0x5A);
  EXPECT_EQ(buffer->bytes[200], 0);  // row padding is cleared
}

// A chain whose sides are no multiple of 4: the texture has whole blocks,
// each level gets its own bytes and zeros where the file has no block.
TEST(ReplacementImage, EachLevelTakesOnlyItsOwnBlocks) {
  for (const std::uint32_t side : {17u, 36u, 100u, 1000u}) {
    std::uint32_t levels = 1;
    while ((side >> levels) != 0) levels++;
    std::vector<std::uint8_t> file = kit::ddsHeader(side, side, levels, "DXT1");
    for (std::uint32_t i = 0; i < levels; ++i) file.resize(file.size() + bc1Bytes(side >> i, side >> i, 1), std::uint8_t(0x10 + i));
    Decoder d;
    auto t = d.decode(file);
    ASSERT_NE(t, nullptr) << side;
    ASSERT_EQ(d.list.copies.size(), levels);
    const auto* buffer = static_cast<counting_rhi::Buffer*>(d.upload.get());
    for (std::uint32_t i = 0; i < levels; ++i) {
      const RenderTextureCopyPlacedFootprint& f = d.list.copies[i].second;
      const std::uint32_t own = (std::max(1u, side >> i) + 3) / 4, made = (std::max(1u, t->width >> i) + 3) / 4;
      const std::uint32_t pitch = f.rowWidth / 4 * 8;
      for (std::uint32_t row = 0; row < made; ++row)
        for (std::uint32_t block = 0; block < made; ++block) {
          const std::uint8_t want = row < own && block < own ? std::uint8_t(0x10 + i) : 0;
          ASSERT_EQ(buffer->bytes[f.offset + row * pitch + block * 8], want)
              << side << " level " << i << " row " << row << " block " << block;
        }
    }
  }
}

TEST(ReplacementImage, Bc3SidesRoundUpToWholeBlocks) {
  Decoder d;
  std::size_t bytes = 8 * 8 * 16;
  auto t = d.decode(ddsWithData(kit::ddsHeader(30, 30, 1, "DXT5"), bytes));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->width, 32u);
  EXPECT_EQ(t->height, 32u);
  EXPECT_EQ(t->format, RenderFormat::BC3_UNORM);
}

TEST(ReplacementImage, SmallPngRowsAre256Apart) {
  Decoder d;
  auto t = d.decode(png(3, 2));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->memorySize, 512u);
  EXPECT_EQ(t->format, RenderFormat::R8G8B8A8_UNORM);
  auto* buffer = static_cast<counting_rhi::Buffer*>(d.upload.get());
  EXPECT_EQ(buffer->bytes[256 + 11], 0x7F);
}

std::vector<std::uint8_t> uploadedRows(const Decoder& d, std::uint32_t width, std::uint32_t height) {
  const auto* buffer = static_cast<const counting_rhi::Buffer*>(d.upload.get());
  const std::size_t pitch = (width * 4 + 255) / 256 * 256;
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y)
    rgba.insert(rgba.end(), buffer->bytes.begin() + std::ptrdiff_t(y * pitch),
                buffer->bytes.begin() + std::ptrdiff_t(y * pitch + width * 4));
  return rgba;
}

// Every colour type and bit depth PNG has, each filter type, interlacing,
// colour keys and data split over chunks: the pixels arrive as RGBA8.
TEST(ReplacementImage, EveryKindOfPngArrivesAsTheSameRgba) {
  const std::uint32_t w = 11, h = 9;
  const std::size_t n = std::size_t(w) * h;
  std::vector<std::uint8_t> rgba = samplesOf(n * 4, 3);
  auto expand = [&](auto pixel) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n; ++i) {
      const std::array<std::uint8_t, 4> p = pixel(i);
      out.insert(out.end(), p.begin(), p.end());
    }
    return out;
  };
  // Samples of a few values: Paeth's predictors tie often, and ties decide by a fixed order.
  std::vector<std::uint8_t> close = rgba, closeRgb;
  for (auto& sample : close) sample &= 3;
  std::vector<std::uint8_t> rgb, grey, greyAlpha, rgb16, indices, palette, alphas;
  for (std::size_t i = 0; i < n; ++i) {
    rgb.insert(rgb.end(), {rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2]});
    grey.push_back(rgba[i * 4]);
    greyAlpha.insert(greyAlpha.end(), {rgba[i * 4], rgba[i * 4 + 3]});
    for (int c = 0; c < 3; ++c) rgb16.insert(rgb16.end(), {rgba[i * 4 + c], std::uint8_t(~rgba[i * 4 + c])});
    indices.push_back(std::uint8_t(i % 7));
    closeRgb.insert(closeRgb.end(), {close[i * 4], close[i * 4 + 1], close[i * 4 + 2]});
  }
  for (int k = 0; k < 7; ++k) {
    palette.insert(palette.end(), {std::uint8_t(k * 30), std::uint8_t(200 - k), std::uint8_t(k * 7)});
    alphas.push_back(std::uint8_t(k * 40));
  }
  // 2-bit palette indices, four to a byte, the first in the high bits; rows start on a byte.
  std::vector<std::uint8_t> packed;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; x += 4) {
      std::uint8_t byte = 0;
      for (std::uint32_t k = 0; k < 4; ++k)
        byte = std::uint8_t(byte << 2 | (x + k < w ? (y * w + x + k) % 4 : 0));
      packed.push_back(byte);
    }
  // An RGB colour key: the pixel of that colour becomes transparent.
  const std::uint8_t key[6] = {0, rgb[3], 0, rgb[4], 0, rgb[5]};

  const std::vector<std::uint8_t> opaqueRgb = expand([&](std::size_t i) {
    return std::array<std::uint8_t, 4>{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], 255};
  });
  const struct {
    const char* what;
    PngSpec spec;
    std::vector<std::uint8_t> expected;
  } cases[] = {
      {"RGBA, filters in turn", {w, h, 8, 6, 0, rgba}, rgba},
      {"RGBA, none", {w, h, 8, 6, 0, rgba, 0}, rgba},
      {"RGBA, sub", {w, h, 8, 6, 0, rgba, 1}, rgba},
      {"RGBA, up", {w, h, 8, 6, 0, rgba, 2}, rgba},
      {"RGBA, average", {w, h, 8, 6, 0, rgba, 3}, rgba},
      {"RGBA, Paeth", {w, h, 8, 6, 0, rgba, 4}, rgba},
      {"RGBA, Paeth ties", {w, h, 8, 6, 0, close, 4}, close},
      {"RGBA in three data chunks", {w, h, 8, 6, 0, rgba, -1, {}, {}, 3}, rgba},
      {"RGBA, interlaced", {w, h, 8, 6, 1, rgba}, rgba},
      {"RGB, filters in turn", {w, h, 8, 2, 0, rgb}, opaqueRgb},
      {"RGB, Paeth", {w, h, 8, 2, 0, rgb, 4}, opaqueRgb},
      {"RGB, Paeth ties", {w, h, 8, 2, 0, closeRgb, 4}, expand([&](std::size_t i) {
         return std::array<std::uint8_t, 4>{closeRgb[i * 3], closeRgb[i * 3 + 1], closeRgb[i * 3 + 2], 255};
       })},
      {"RGB, average", {w, h, 8, 2, 0, rgb, 3}, opaqueRgb},
      {"RGB, interlaced", {w, h, 8, 2, 1, rgb}, opaqueRgb},
      {"RGB with a suggested palette", {w, h, 8, 2, 0, rgb, -1, palette}, opaqueRgb},
      {"RGB with a colour key",
       {w, h, 8, 2, 0, rgb, -1, {}, {key, key + 6}},
       expand([&](std::size_t i) {
         const bool keyed = rgb[i * 3] == rgb[3] && rgb[i * 3 + 1] == rgb[4] && rgb[i * 3 + 2] == rgb[5];
         return std::array<std::uint8_t, 4>{rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2],
                                            std::uint8_t(keyed ? 0 : 255)};
       })},
      {"RGB, 16 bits", {w, h, 16, 2, 0, rgb16}, opaqueRgb},
      {"grey", {w, h, 8, 0, 0, grey}, expand([&](std::size_t i) {
         return std::array<std::uint8_t, 4>{grey[i], grey[i], grey[i], 255};
       })},
      {"grey and alpha", {w, h, 8, 4, 0, greyAlpha}, expand([&](std::size_t i) {
         return std::array<std::uint8_t, 4>{greyAlpha[i * 2], greyAlpha[i * 2], greyAlpha[i * 2], greyAlpha[i * 2 + 1]};
       })},
      {"palette with transparency", {w, h, 8, 3, 0, indices, -1, palette, alphas}, expand([&](std::size_t i) {
         const std::size_t k = indices[i];
         return std::array<std::uint8_t, 4>{palette[k * 3], palette[k * 3 + 1], palette[k * 3 + 2], alphas[k]};
       })},
      {"palette, 2 bits", {w, h, 2, 3, 0, packed, 0, {palette.begin(), palette.begin() + 12}},
       expand([&](std::size_t i) {
         const std::size_t k = i % 4;
         return std::array<std::uint8_t, 4>{palette[k * 3], palette[k * 3 + 1], palette[k * 3 + 2], 255};
       })},
  };
  for (const auto& c : cases) {
    Decoder d;
    auto t = d.decode(pngOf(c.spec));
    ASSERT_NE(t, nullptr) << c.what;
    EXPECT_EQ(t->width, w) << c.what;
    EXPECT_EQ(t->height, h) << c.what;
    EXPECT_EQ(uploadedRows(d, w, h), c.expected) << c.what;
  }
}

// Every filter type as the first row and after every other, for 3- and
// 4-byte pixels, over widths that end a row at each place the unfiltering
// works in steps of several pixels or bytes, and over samples whose Paeth
// predictors tie often: the rows arrive as they were before filtering.
TEST(ReplacementImage, EveryFilterAfterEveryOtherUndoesToTheSamePixels) {
  // The first row's type, then each ordered pair of types in turn.
  std::vector<std::vector<std::uint8_t>> sequences;
  for (std::uint8_t first = 0; first < 5; ++first) {
    std::vector<std::uint8_t> types{first};
    for (std::uint8_t a = 0; a < 5; ++a)
      for (std::uint8_t b = 0; b < 5; ++b) types.insert(types.end(), {a, b});
    sequences.push_back(types);
  }
  for (const std::uint8_t colourType : {std::uint8_t(2), std::uint8_t(6)})
    for (const std::uint32_t width : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 16u, 33u, 64u, 70u})
      for (const bool ties : {false, true})
        for (const std::vector<std::uint8_t>& types : sequences) {
          const std::uint32_t height = std::uint32_t(types.size()), channels = colourType == 6 ? 4 : 3;
          std::vector<std::uint8_t> samples = samplesOf(std::size_t(width) * height * channels, width * 7 + types[0]);
          if (ties)
            for (auto& sample : samples) sample &= 3;
          PngSpec spec{width, height, 8, colourType, 0, samples};
          spec.rowFilters = types;
          std::vector<std::uint8_t> expected;
          for (std::size_t i = 0; i < samples.size(); i += channels) {
            expected.insert(expected.end(), samples.begin() + std::ptrdiff_t(i), samples.begin() + std::ptrdiff_t(i + 3));
            expected.push_back(channels == 4 ? samples[i + 3] : 255);
          }
          Decoder d;
          const auto t = d.decode(pngOf(spec));
          const std::string what = std::to_string(channels) + " channels, width " + std::to_string(width) +
                                   (ties ? ", close samples" : "") + ", first type " + std::to_string(types[0]);
          ASSERT_NE(t, nullptr) << what;
          ASSERT_EQ(uploadedRows(d, width, height), expected) << what;
        }
}

// Damage anywhere in a PNG refuses it with a line naming it, and a good
// file decodes after it on the same thread.
TEST(ReplacementImage, DamagedPngsAreRefusedByName) {
  const PngSpec good{6, 5, 8, 6, 0, samplesOf(6 * 5 * 4, 9)};
  const std::vector<std::uint8_t> file = pngOf(good);
  auto idat = [&](const std::vector<std::uint8_t>& f) {
    for (std::size_t at = 8; at + 8 <= f.size();) {
      const std::size_t length = std::size_t(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
      if (std::memcmp(&f[at + 4], "IDAT", 4) == 0) return at;
      at += length + 12;
    }
    return std::size_t{0};
  };
  // A chunk's CRC made right again after its body was changed.
  auto resealed = [](std::vector<std::uint8_t> f, std::size_t at) {
    const std::size_t length = std::size_t(f[at]) << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
    const std::uint32_t crc = std::uint32_t(crc32(0, &f[at + 4], uInt(length + 4)));
    for (int k = 0; k < 4; ++k) f[at + 8 + length + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
    return f;
  };
  const std::size_t data = idat(file);
  std::vector<std::uint8_t> badCrc = file, badAdler = file;
  badCrc[data + 9] ^= 0x40;
  badAdler[data + 8 + (std::size_t(file[data + 2]) << 8 | file[data + 3]) - 1] ^= 1;
  badAdler = resealed(badAdler, data);
  PngSpec badFilter = good;
  badFilter.filter = 5;
  PngSpec badDepth = good;
  badDepth.depth = 7;
  const PngSpec sixRows{6, 6, 8, 6, 0, samplesOf(6 * 6 * 4, 9)};
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"data CRC", badCrc},
      {"adler-32", badAdler},
      {"filter type 5", pngOf(badFilter)},
      {"bit depth 7", pngOf(badDepth)},
      {"rows missing", [&] {
         // The header chunk of six rows over the data of five.
         const std::vector<std::uint8_t> six = pngOf(sixRows);
         std::vector<std::uint8_t> mixed = file;
         std::copy(six.begin() + 8, six.begin() + 33, mixed.begin() + 8);
         return mixed;
       }()},
      {"cut in the data", std::vector<std::uint8_t>(file.begin(), file.begin() + std::ptrdiff_t(data + 20))},
  };
  for (const auto& c : cases) {
    Decoder d;
    testing::internal::CaptureStderr();
    const std::vector<std::uint8_t>& bytes = c.file;
    auto t = render::decodeImageToTexture(&d.device, &d.list, bytes.data(), bytes.size(), d.upload, nullptr, nullptr,
                                          "damaged.png");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t, nullptr) << c.what;
    EXPECT_TRUE(d.list.copies.empty()) << c.what;
    EXPECT_NE(said.find("image damaged.png refused: "), std::string::npos) << c.what << ": " << said;
  }
  Decoder d;
  ASSERT_NE(d.decode(file), nullptr);
  EXPECT_EQ(uploadedRows(d, 6, 5), good.samples);
}

TEST(ReplacementImage, HostileFilesAreRefused) {
  auto put = [](std::vector<std::uint8_t> h, std::size_t at, std::uint32_t v) {
    std::memcpy(&h[at], &v, 4);
    return h;
  };
  const std::vector<std::uint8_t> bc1 = kit::ddsHeader(8, 8, 1, "DXT1");
  std::vector<std::uint8_t> rgb24 = kit::ddsHeader(4, 4, 1, "\0\0\0\0");
  rgb24 = put(put(put(put(put(rgb24, 80, 0x40), 88, 24), 92, 0xFF0000), 96, 0xFF00), 100, 0xFF);
  std::vector<std::uint8_t> array = kit::ddsHeader(8, 8, 1, nullptr, 71);
  array = put(array, 140, 6);
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
  } cases[] = {
      {"one byte short", ddsWithData(bc1, bc1Bytes(8, 8, 1) - 1)},
      {"levels short", ddsWithData(kit::ddsHeader(8, 8, 4, "DXT1"), bc1Bytes(8, 8, 3))},
      {"24-bit RGB", ddsWithData(rgb24, 4 * 4 * 4)},
      {"no render format", ddsWithData(kit::ddsHeader(4, 4, 1, nullptr, 85), 64)},
      {"one-dimensional", ddsWithData(put(kit::ddsHeader(8, 1, 1, nullptr, 28), 132, 2), 64)},
      {"volume", ddsWithData(kit::ddsHeader(4, 4, 1, "DXT1", 0, 0x200000), 64)},
      {"cube", ddsWithData(kit::ddsHeader(4, 4, 1, "DXT1", 0, 0xFE00), 6 * 8)},
      {"array", ddsWithData(array, 6 * 32)},
      {"too wide", ddsWithData(kit::ddsHeader(16385, 4, 1, "DXT1"), 4100 * 8)},
      {"past the chain", ddsWithData(kit::ddsHeader(8, 8, 5, "DXT1"), bc1Bytes(8, 8, 5))},
      {"huge sides, no data", kit::ddsHeader(0xFFFFFFFF, 0xFFFFFFFF, 1, "DXT1")},
      {"png too tall", png(1, 16385)},
      {"png cut", [] { auto p = png(16, 16); p.resize(p.size() / 2); return p; }()},
      {"neither", {'G', 'I', 'F', '8', '9', 'a'}},
  };
  for (const auto& c : cases) {
    Decoder d;
    EXPECT_EQ(d.decode(c.file), nullptr) << c.what;
    EXPECT_TRUE(d.list.copies.empty()) << c.what;
  }
  Decoder d;
  EXPECT_NE(d.decode(ddsWithData(kit::ddsHeader(8, 8, 4, "DXT1"), bc1Bytes(8, 8, 4))), nullptr);
}

}  // namespace
