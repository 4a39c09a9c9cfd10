// Replacement images decoded on a fake device: the upload layout and every
// refusal of a hostile file, with nothing left behind.
#include <gtest/gtest.h>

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
