// DDS headers and the DXGI format tables behind image decoding.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kit/dds_file.h"
#include "render/image_decode.h"

namespace {

using kit::ddsHeader;

// Each row feeds one synthetic header through decodeDDSHeader. Bits count a whole block when the
// block is 4 wide and a single pixel when it is 1, so BC1 at 64 bits per 4x4 block is 4 bits per
// pixel. An unknown FourCC still decodes: it reports format 0 with the fallback of 32 bits and a
// block of 1.
TEST(DdsHeader, Descriptors) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // The header size is where pixel data begins: 4 bytes of magic plus 124 of header give 128,
    // and the 20-byte DX10 extension makes it 148.
    std::uint32_t format, bits, block, headerSize;
    // Type 1 is a plain 2D texture, 2 a volume and 3 a cube. The cube row sets the cubemap flag
    // 0x200 together with all six face bits, 0xFC00.
    std::uint8_t type;
  } cases[] = {
      {"DXT1", ddsHeader(100, 60, 7, "DXT1"), 71, 64, 4, 128, 1},
      {"DXT5", ddsHeader(30, 30, 1, "DXT5"), 77, 128, 4, 128, 1},
      {"ATI2", ddsHeader(8, 8, 1, "ATI2"), 83, 128, 4, 128, 1},
      {"DX10 BC7", ddsHeader(30, 30, 1, nullptr, 98), 98, 128, 4, 148, 1},
      {"DX10 RGBA8", ddsHeader(3, 2, 1, nullptr, 28), 28, 32, 1, 148, 1},
      {"unknown FourCC", ddsHeader(4, 4, 1, "ABCD"), 0, 32, 1, 128, 1},
      {"full cube", ddsHeader(4, 4, 1, "DXT1", 0, 0xFE00), 71, 64, 4, 128, 3},
      {"volume", ddsHeader(4, 4, 1, "DXT1", 0, 0x200000), 71, 64, 4, 128, 2},
  };
  for (const auto& c : cases) {
    render::DDSDescriptor d;
    ASSERT_TRUE(render::decodeDDSHeader(c.bytes.data(), c.bytes.size(), d)) << c.what;
    EXPECT_EQ(d.dxgiFormat, c.format) << c.what;
    EXPECT_EQ(d.bitsPerPixelOrBlock, c.bits) << c.what;
    EXPECT_EQ(d.blockWidth, c.block) << c.what;
    EXPECT_EQ(d.blockHeight, c.block) << c.what;
    EXPECT_EQ(d.headerSize, c.headerSize) << c.what;
    EXPECT_EQ(d.type, c.type) << c.what;
  }
  render::DDSDescriptor d;
  const std::vector<std::uint8_t> bc1 = ddsHeader(100, 60, 7, "DXT1");
  ASSERT_TRUE(render::decodeDDSHeader(bc1.data(), bc1.size(), d));
  EXPECT_EQ(d.width, 100u);
  EXPECT_EQ(d.height, 60u);
  EXPECT_EQ(d.mipCount, 7u);
  // Zero sizes and a zero mip count are legal input and come back as 1, so later size arithmetic
  // never starts from zero.
  const std::vector<std::uint8_t> zeros = ddsHeader(0, 0, 0, "DXT1");
  ASSERT_TRUE(render::decodeDDSHeader(zeros.data(), zeros.size(), d));
  EXPECT_EQ(d.width, 1u);
  EXPECT_EQ(d.mipCount, 1u);
}

// Without a FourCC the format comes from flags, bit count and channel masks together. Masks that
// fit no row give format 0, and decoding still succeeds.
TEST(DdsHeader, LegacyMasks) {
  const struct {
    std::uint32_t flags, bits, r, g, b, a, format;
  } cases[] = {
      {0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},   {0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87},
      {0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88},             {0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0x1234, 88},
      {0x40, 16, 0xF800, 0x7E0, 0x1F, 0, 85},                {0x20000, 8, 0xFF, 0, 0, 0, 61},
      {0x20000, 16, 0xFF, 0, 0, 0xFF00, 49},                 {0x2, 8, 0, 0, 0, 0xFF, 65},
      {0x80000, 32, 0xFFFF, 0xFFFF0000, 0, 0, 37},           {0x40, 32, 0xF, 0xF0, 0xF00, 0, 0},
      {0x40 | 0x20000, 8, 0xFF, 0, 0, 0, 0},  // RGB is tried first and has no 8-bit row
  };
  for (const auto& c : cases) {
    // Four zero bytes leave the FourCC empty. A null pointer would not do here, since it selects
    // the DX10 extension as in the table above.
    std::vector<std::uint8_t> h = ddsHeader(4, 4, 1, "\0\0\0\0");
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&h[at], &v, 4); };
    // The pixel format block starts at byte 76 of the file, so its flags sit at 80, the bit count
    // at 88 and the four masks at 92 to 104.
    put(80, c.flags);
    put(88, c.bits);
    put(92, c.r);
    put(96, c.g);
    put(100, c.b);
    put(104, c.a);
    render::DDSDescriptor d;
    ASSERT_TRUE(render::decodeDDSHeader(h.data(), h.size(), d));
    EXPECT_EQ(d.dxgiFormat, c.format) << std::hex << c.flags << " " << c.bits << " " << c.r;
  }
}

TEST(DdsHeader, Refusals) {
  std::vector<std::uint8_t> bad = ddsHeader(4, 4, 1, "DXT1");
  bad[0] = 'X';
  render::DDSDescriptor d;
  EXPECT_FALSE(render::decodeDDSHeader(bad.data(), bad.size(), d));
  // The cubemap flag with only one face bit: a cube lacking any of its six faces is refused rather
  // than loaded in part.
  const std::vector<std::uint8_t> partCube = ddsHeader(4, 4, 1, "DXT1", 0, 0x200 | 0x400);
  EXPECT_FALSE(render::decodeDDSHeader(partCube.data(), partCube.size(), d));
  const std::vector<std::uint8_t> dx10 = ddsHeader(4, 4, 1, nullptr, 98);
  EXPECT_FALSE(render::decodeDDSHeader(dx10.data(), 140, d));  // cut inside the extension header
  // 100 bytes end inside the 128-byte base header, so the length has to be checked before fields
  // are read.
  EXPECT_FALSE(render::decodeDDSHeader(dx10.data(), 100, d));
  EXPECT_FALSE(render::decodeDDSHeader(nullptr, 0, d));
}

TEST(DxgiFormats, RenderFormatsBitsAndBlocks) {
  using F = rhi::RenderFormat;
  // The size lookups are independent of the render format: 19 has no render format yet reports 64
  // bits. Numbers outside the table, such as 200, fall back to 32 bits and a block of 1.
  const struct {
    std::uint32_t dxgi;
    F render;
    std::uint32_t bits, block;
  } cases[] = {
      {0, F::UNKNOWN, 32, 1},          {1, F::R32G32B32A32_TYPELESS, 128, 1}, {2, F::R32G32B32A32_FLOAT, 128, 1},
      {6, F::R32G32B32_FLOAT, 96, 1},  {18, F::R32G32_SINT, 64, 1},          {19, F::UNKNOWN, 64, 1},
      {24, F::UNKNOWN, 32, 1},         {27, F::R8G8B8A8_TYPELESS, 32, 1},    {28, F::R8G8B8A8_UNORM, 32, 1},
      {29, F::UNKNOWN, 32, 1},         {30, F::R8G8B8A8_UINT, 32, 1},        {32, F::R8G8B8A8_SINT, 32, 1},
      {33, F::R16G16_TYPELESS, 32, 1}, {38, F::R16G16_SINT, 32, 1},          {40, F::D32_FLOAT, 32, 1},
      {41, F::R32_FLOAT, 32, 1},       {43, F::R32_SINT, 32, 1},             {44, F::UNKNOWN, 32, 1},
      {48, F::R8G8_TYPELESS, 16, 1},   {55, F::D16_UNORM, 16, 1},            {61, F::R8_UNORM, 8, 1},
      {64, F::R8_SINT, 8, 1},          {65, F::UNKNOWN, 8, 1},               {70, F::BC1_TYPELESS, 64, 4},
      {71, F::BC1_UNORM, 64, 4},       {74, F::BC2_UNORM, 128, 4},           {77, F::BC3_UNORM, 128, 4},
      {80, F::BC4_UNORM, 64, 4},       {84, F::BC5_SNORM, 128, 4},           {85, F::UNKNOWN, 16, 1},
      {87, F::B8G8R8A8_UNORM, 32, 1},  {88, F::UNKNOWN, 32, 1},              {94, F::BC6H_TYPELESS, 128, 4},
      {98, F::BC7_UNORM, 128, 4},      {99, F::BC7_UNORM_SRGB, 128, 4},      {100, F::UNKNOWN, 32, 1},
      {103, F::UNKNOWN, 12, 1},        {115, F::UNKNOWN, 16, 1},             {140, F::UNKNOWN, 128, 1},
      {200, F::UNKNOWN, 32, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render::renderFormatFromDXGI(c.dxgi), c.render) << c.dxgi;
    EXPECT_EQ(render::dxgiBitsPerPixel(c.dxgi), c.bits) << c.dxgi;
    EXPECT_EQ(render::dxgiBlockSize(c.dxgi).width, c.block) << c.dxgi;
  }
}

}  // namespace
