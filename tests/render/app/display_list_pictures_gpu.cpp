// Pictures of hand-built display lists on lavapipe: lists written word by
// word into RDRAM, walked by the interpreter under a stand-in microcode of
// the family, closed by the full sync, which draws the pairs itself (render
// to RAM). The pictures are the emulator state's own targets at native
// size, compared with goldens checked by eye.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <array>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <string_view>

#include "application_gpu_fixture.h"
#include "image_pack.h"
#include "kit/synthetic_texture_hash.h"
#include "kit/temp_folder.h"
#include "render/gbi_database.h"

namespace {
using namespace apptest;

constexpr std::uint32_t kImage = 0x300000, kDepth = 0x325800;
constexpr std::uint32_t kList = 0x100000;
constexpr std::uint32_t kScene = 0x260000;  // viewport, matrices, vertices
constexpr std::uint32_t kViewport = kScene, kProjection = kScene + 0x40, kModel = kScene + 0x80,
                        kVertices = kScene + 0x100;
constexpr std::uint32_t kTexture = 0x270000;
constexpr std::uint16_t kClear = 0x2229, kRect = 0xFE05;  // RGBA5551
constexpr std::uint16_t kLight = 0xFFFF, kDark = (2u << 11) | (14u << 6) | (4u << 1) | 1u;

class DisplayListPictures : public DisplayListGpu {
 protected:
  // A 320x240 viewport, a projection that maps x -160..160 and y -120..120
  // onto it, a model matrix moving by (16, 8), and six shaded vertices.
  void putScene() {
    for (std::uint32_t half = 0; half < 16; half += 8) {
      memory.set_u32(0x80000000u | (kViewport + half), 640u << 16 | 480u);
      memory.set_u32(0x80000000u | (kViewport + half + 4), 511u << 16);
    }
    putMatrix(kProjection, {1.0 / 160, 0, 0, 0, 0, 1.0 / 120, 0, 0, 0, 0, 1.0 / 1024, 0, 0, 0, 0, 1});
    putMatrix(kModel, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 16, 8, 0, 1});
    struct Vertex {
      std::int16_t x, y;
      std::uint32_t rgba;
    };
    const Vertex vertices[6] = {{-136, -88, 0xFF0000FFu}, {-36, -88, 0x00FF00FFu}, {-86, 32, 0x0000FFFFu},
                                {4, -68, 0xFFFF00FFu},    {114, -68, 0x00FFFFFFu}, {59, 62, 0xFF00FFFFu}};
    for (std::uint32_t i = 0; i < 6; ++i) {
      const std::uint32_t v = 0x80000000u | (kVertices + 16 * i);
      memory.set_u32(v, std::uint32_t(std::uint16_t(vertices[i].x)) << 16 | std::uint16_t(vertices[i].y));
      memory.set_u32(v + 4, 0);
      memory.set_u32(v + 8, 0);
      memory.set_u32(v + 12, vertices[i].rgba);
    }
    // A 16x16 RGBA16 texture of 4x4 checks.
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x)
        memory.set_u16(0x80000000u | (kTexture + (y * 16 + x) * 2), ((x / 4 + y / 4) & 1) ? kDark : kLight);
  }

  static constexpr std::uint32_t fillWord(std::uint16_t c) { return std::uint32_t(c) << 16 | c; }
  static constexpr std::uint32_t corner(std::uint32_t x, std::uint32_t y) { return (x * 4) << 12 | (y * 4); }

  // The F3DEX2 list: images, a fill clear and a fill rectangle, two shaded
  // triangles, a textured rectangle scaled 4x, the full sync.
  void writeF3DEX2List(bool textured = true) {
    std::uint32_t at = kList;
    auto cmd = [&](std::uint32_t w0, std::uint32_t w1) {
      put(at, w0, w1);
      at += 8;
    };
    cmd(0xFF10013Fu, kImage);  // G_SETCIMG RGBA16, 320 wide
    cmd(0xFE000000u, kDepth);  // G_SETZIMG
    cmd(0xED000000u, corner(320, 240));
    cmd(0xEF3000C0u, 0);  // fill cycle, no colour dither
    cmd(0xF7000000u, fillWord(kClear));
    cmd(0xF6000000u | corner(319, 239), corner(0, 0));
    cmd(0xF7000000u, fillWord(kRect));
    cmd(0xF6000000u | corner(119, 99), corner(40, 40));
    cmd(0xE7000000u, 0);               // G_RDPPIPESYNC
    cmd(0xEF0000C0u, 0x0F0C4000u);     // one cycle, opaque surface, no colour dither
    cmd(0xFCFFFFFFu, 0xFFFE793Cu);     // shade colour in both cycles
    cmd(0xD9000000u, 0x00200004u);     // smooth shading, no culling
    cmd(0xDC080008u, kViewport);       // G_MOVEMEM viewport
    cmd(0xDA380007u, kProjection);     // load projection
    cmd(0xDA380003u, kModel);          // load model view
    cmd(0x01000000u | 6u << 12 | 6u << 1, kVertices);
    cmd(0x06000204u, 0x0006080Au);     // G_TRI2 (0, 1, 2), (3, 4, 5)
    if (!textured) {
      cmd(0xE9000000u, 0);
      cmd(0xDF000000u, 0);
      return;
    }
    cmd(0xE7000000u, 0);
    // Texel 0 in both cycles, colour and alpha; point sampled.
    cmd(0xFC000000u | (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u,
        (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (1u << 9) | (1u << 6) |
            (7u << 3) | 1u);
    cmd(0xFD10000Fu, kTexture);                   // G_SETTIMG RGBA16, 16 wide
    cmd(0xF5100000u, 0x07000000u);                // load tile 7
    cmd(0xE6000000u, 0);                          // G_RDPLOADSYNC
    cmd(0xF3000000u, 0x07000000u | 255u << 12 | 512u);  // G_LOADBLOCK 256 texels, 4 words a line
    cmd(0xE7000000u, 0);
    cmd(0xF5100800u, (4u << 14) | (4u << 4));     // tile 0: 4 words a line, masks 16x16
    cmd(0xF2000000u, corner(15, 15));             // G_SETTILESIZE 16x16
    cmd(0xE4000000u | corner(264, 214), corner(200, 150));  // G_TEXRECT
    cmd(0xE1000000u, 0);                          // s, t = 0
    cmd(0xF1000000u, 256u << 16 | 256u);          // a quarter texel a pixel
    cmd(0xE9000000u, 0);                          // G_RDPFULLSYNC
    cmd(0xDF000000u, 0);                          // G_ENDDL
  }
  void runList() {
    app->processDisplayLists(memory.rdram(), kList, 0, true);
    waitForWorkloads();
  }
  // The emulator state's own colour target of the image, as drawn.
  std::vector<std::uint8_t> directPicture() {
    render::RenderTarget& target =
        app->emulatorState->renderTargetTable.getOrCreate({kImage, 320, 2, render::RenderTarget::kColorUsage});
    EXPECT_FALSE(target.isEmpty());
    EXPECT_EQ(target.width, 320u);
    EXPECT_EQ(target.height, 240u);
    if (target.isEmpty()) return {};
    return opaque(readTarget(target));
  }
};

std::array<int, 3> rgbAt(const std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* q = &p[(y * 320 + x) * 4];
  return {q[0], q[1], q[2]};
}

std::array<int, 3> expand5551(std::uint16_t c) {
  auto e = [](int v) { return (v << 3) | (v >> 2); };
  return {e((c >> 11) & 31), e((c >> 6) & 31), e((c >> 1) & 31)};
}

TEST_F(DisplayListPictures, AnF3DEX2ListOfFillsShadedTrianglesAndATexturedRectangleMatchesItsGolden) {
  start();
  useMicrocode("F3DEX2.fifo 2.08");
  putScene();
  writeF3DEX2List();
  runList();
  const std::vector<std::uint8_t> picture = directPicture();
  ASSERT_EQ(picture.size(), 320u * 240u * 4u);
  EXPECT_EQ(rgbAt(picture, 2, 2), expand5551(kClear)) << "the clear";
  EXPECT_EQ(rgbAt(picture, 100, 45), expand5551(kRect)) << "the rectangle beside the first triangle";
  EXPECT_EQ(rgbAt(picture, 201, 151), expand5551(kLight)) << "the first check of the texture";
  EXPECT_EQ(rgbAt(picture, 218, 151), expand5551(kDark)) << "four texels on, the next check";
  EXPECT_EQ(rgbAt(picture, 230, 220), expand5551(kClear)) << "below the textured rectangle";
  expectMatchesGolden(picture, 320, 240, "f3dex2_scene");
}

// A workload without textures has no tile tables: the draws still find every
// binding of the raster shaders written (the fixture fails on a validation
// error).
TEST_F(DisplayListPictures, ShadedTrianglesWithoutAnyTextureDrawWithEveryBindingWritten) {
  start();
  useMicrocode("F3DEX2.fifo 2.08");
  putScene();
  writeF3DEX2List(false);
  runList();
  const std::vector<std::uint8_t> picture = directPicture();
  ASSERT_EQ(picture.size(), 320u * 240u * 4u);
  EXPECT_NE(rgbAt(picture, 90, 150), expand5551(kClear)) << "inside the first triangle";
  EXPECT_EQ(rgbAt(picture, 2, 2), expand5551(kClear));
}

TEST_F(DisplayListPictures, APictureDrawnIntoAFramebufferAndLoadedAsATextureShowsInTheNextImage) {
  start();
  useMicrocode("F3DEX2.fifo 2.08");
  constexpr std::uint32_t kB = 0x400000;
  constexpr std::uint16_t kGreen = (3u << 11) | (28u << 6) | (3u << 1) | 1u;
  std::uint32_t at = kList;
  auto cmd = [&](std::uint32_t w0, std::uint32_t w1) {
    put(at, w0, w1);
    at += 8;
  };
  // A: the clear and the rectangle of the first list.
  cmd(0xFF10013Fu, kImage);
  cmd(0xED000000u, corner(320, 240));
  cmd(0xEF3000C0u, 0);
  cmd(0xF7000000u, fillWord(kClear));
  cmd(0xF6000000u | corner(319, 239), corner(0, 0));
  cmd(0xF7000000u, fillWord(kRect));
  cmd(0xF6000000u | corner(119, 99), corner(40, 60));
  cmd(0xE7000000u, 0);
  // B: cleared green, then 32x32 texels of A from (24, 44), over the
  // rectangle's top-left corner, drawn 1:1 at (100, 100).
  cmd(0xFF10013Fu, kB);
  cmd(0xF7000000u, fillWord(kGreen));
  cmd(0xF6000000u | corner(319, 239), corner(0, 0));
  cmd(0xE7000000u, 0);
  cmd(0xEF0000C0u, 0x0F0C4000u);
  cmd(0xFC000000u | (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u,
      (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (1u << 9) | (1u << 6) |
          (7u << 3) | 1u);
  cmd(0xFD10013Fu, kImage);                                   // G_SETTIMG A, RGBA16 320 wide
  cmd(0xF5101000u, 0x07000000u);                              // load tile 7, 8 words a line
  cmd(0xE6000000u, 0);
  cmd(0xF4000000u | corner(24, 44), 0x07000000u | corner(55, 75));  // G_LOADTILE
  cmd(0xE7000000u, 0);
  cmd(0xF5101000u, 0);                                        // tile 0
  cmd(0xF2000000u | corner(24, 44), corner(55, 75));
  cmd(0xE4000000u | corner(132, 132), corner(100, 100));      // G_TEXRECT
  cmd(0xE1000000u, (24u << 5) << 16 | (44u << 5));
  cmd(0xF1000000u, 1024u << 16 | 1024u);
  cmd(0xE9000000u, 0);
  cmd(0xDF000000u, 0);
  runList();

  render::RenderTarget& b =
      app->emulatorState->renderTargetTable.getOrCreate({kB, 320, 2, render::RenderTarget::kColorUsage});
  ASSERT_FALSE(b.isEmpty());
  const std::vector<std::uint8_t> picture = opaque(readTarget(b));
  ASSERT_EQ(picture.size(), 320u * 240u * 4u);
  EXPECT_EQ(rgbAt(picture, 98, 98), expand5551(kGreen)) << "B's own clear";
  EXPECT_EQ(rgbAt(picture, 101, 101), expand5551(kClear)) << "A's clear";
  EXPECT_EQ(rgbAt(picture, 117, 117), expand5551(kRect)) << "A's rectangle from its corner on";
  EXPECT_EQ(rgbAt(picture, 131, 131), expand5551(kRect));
  EXPECT_EQ(rgbAt(picture, 115, 131), expand5551(kClear)) << "left of the corner";
  EXPECT_EQ(rgbAt(picture, 133, 133), expand5551(kGreen));
}

TEST_F(DisplayListPictures, AnS2DEX2OneCycleBackgroundAtScaleOneReproducesItsImage) {
  start();
  useMicrocode("S2DEX2.fifo 2.08");
  constexpr std::uint32_t kBgImage = 0x400000, kRecord = 0x280000;
  auto texel = [](std::uint32_t x, std::uint32_t y) {
    return std::uint16_t(((x / 10) % 32) << 11 | ((y / 8) % 32) << 6 | ((x + y) % 32) << 1 | 1u);
  };
  for (std::uint32_t y = 0; y < 240; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) memory.set_u16(0x80000000u | (kBgImage + (y * 320 + x) * 2), texel(x, y));
  // uObjScaleBg: image and frame of 320x240 in 10.2, the image, RGBA16,
  // scale 1.0 in 5.10 both ways.
  auto hw = [](std::uint32_t hi, std::uint32_t lo) { return (hi << 16) | (lo & 0xFFFFu); };
  const std::uint32_t record[9] = {hw(0, 1280), hw(0, 1280), hw(0, 960), hw(0, 960), kBgImage, hw(0, 2u), hw(0, 0),
                                   hw(1024, 1024), 0};
  for (std::uint32_t i = 0; i < 9; ++i) memory.set_u32(0x80000000u | (kRecord + 4 * i), record[i]);
  std::uint32_t at = kList;
  auto cmd = [&](std::uint32_t w0, std::uint32_t w1) {
    put(at, w0, w1);
    at += 8;
  };
  cmd(0xFF10013Fu, kImage);
  cmd(0xED000000u, corner(320, 240));
  cmd(0xEF0000C0u, 0x0F0C4000u);  // one cycle, point sampled, no colour dither
  cmd(0xFC000000u | (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u,
      (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (1u << 9) | (1u << 6) |
          (7u << 3) | 1u);
  cmd(0x09000000u, kRecord);  // G_BG_1CYC
  cmd(0xE9000000u, 0);
  cmd(0xDF000000u, 0);
  runList();
  const std::vector<std::uint8_t> picture = directPicture();
  ASSERT_EQ(picture.size(), 320u * 240u * 4u);
  int differing = 0;
  for (std::uint32_t y = 0; y < 240; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) {
      const std::array<int, 3> want = expand5551(texel(x, y)), got = rgbAt(picture, x, y);
      bool off = false;
      for (int c = 0; c < 3; ++c) off |= std::abs(want[c] - got[c]) > 2;
      if (off && differing++ < 5)
        ADD_FAILURE() << x << "," << y << ": " << got[0] << " " << got[1] << " " << got[2] << " for " << want[0]
                      << " " << want[1] << " " << want[2];
    }
  EXPECT_EQ(differing, 0);
}

// Copy-mode backgrounds of an RGBA16 image at kBgImage whose texels tell
// every place in a 64x64 image apart, drawn from a record at kRecord, and
// a pack's replacement of the image (twice its size, each colour inverted).
class CopyBackgroundPictures : public DisplayListPictures {
 protected:
  static constexpr std::uint32_t kBgImage = 0x400000, kRecord = 0x280000;
  static std::uint16_t texel(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t b = ((x >> 5) | ((y >> 5) << 1)) * 8 + ((x + y) & 7);
    return std::uint16_t((x & 31) << 11 | (y & 31) << 6 | b << 1 | 1u);
  }
  static std::array<int, 3> inverse(std::array<int, 3> c) { return {255 - c[0], 255 - c[1], 255 - c[2]}; }

  struct Background {
    const char* name;
    std::uint32_t ix, iy;            // the scroll, in texels
    std::uint32_t scissorW, scissorH;
    std::uint32_t frameW, frameH;    // in pixels
    std::uint32_t stripLines;
  };

  void SetUp() override {
    DisplayListPictures::SetUp();
    if (HasFatalFailure()) return;
    start();
    useMicrocode("S2DEX2.fifo 2.08");
    app->textureCache->setTexturePoolLimit(64ull << 20);
  }
  // The image of w x h texels and the pack that replaces it, in `folder`.
  std::filesystem::path putImage(std::uint32_t w, std::uint32_t h, const std::filesystem::path& folder) {
    imageW = w;
    imageH = h;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) memory.set_u16(0x80000000u | (kBgImage + (y * w + x) * 2), texel(x, y));
    const std::uint64_t hash = kit::background_image_hash(memory.rdram() + kBgImage, 2, 0, w, h);
    return writeImagePack(folder, "inverse", hash, 2 * w, 2 * h, [&](std::uint32_t x, std::uint32_t y) {
      return inverse(expand5551(texel(x / 2, y / 2)));
    });
  }
  // The background over the whole target cleared to kClear first (when
  // `clear`), as the target holds it afterwards.
  std::vector<std::uint8_t> draw(const Background& c, bool clear) {
    // uObjBg: the image's texel (ix, iy) in 10.5, the frame at the origin,
    // RGBA16, the strip height in 10.2.
    auto hw = [](std::uint32_t hi, std::uint32_t lo) { return (hi << 16) | (lo & 0xFFFFu); };
    const std::uint32_t record[8] = {hw(c.ix * 32, imageW * 4), hw(0, c.frameW * 4), hw(c.iy * 32, imageH * 4),
                                     hw(0, c.frameH * 4),       kBgImage,            hw(0, 2u),
                                     hw(0, 0),                  hw(0, c.stripLines * 4)};
    for (std::uint32_t i = 0; i < 8; ++i) memory.set_u32(0x80000000u | (kRecord + 4 * i), record[i]);
    std::uint32_t at = kList;
    auto cmd = [&](std::uint32_t w0, std::uint32_t w1) {
      put(at, w0, w1);
      at += 8;
    };
    cmd(0xFF10013Fu, kImage);
    if (clear) {
      cmd(0xED000000u, corner(320, 240));
      cmd(0xEF3000C0u, 0);  // fill cycle
      cmd(0xF7000000u, fillWord(kClear));
      cmd(0xF6000000u | corner(319, 239), corner(0, 0));
      cmd(0xE7000000u, 0);
    }
    cmd(0xED000000u, corner(c.scissorW, c.scissorH));
    cmd(0xEF2000C0u, 0);        // copy cycle, no colour dither
    cmd(0x0A000000u, kRecord);  // G_BG_COPY
    cmd(0xE9000000u, 0);
    cmd(0xDF000000u, 0);
    runList();
    // The target is as tall as what was drawn into it.
    render::RenderTarget& target =
        app->emulatorState->renderTargetTable.getOrCreate({kImage, 320, 2, render::RenderTarget::kColorUsage});
    EXPECT_GE(target.height, clear ? 240u : std::min({imageH, c.frameH, c.scissorH}));
    return target.isEmpty() ? std::vector<std::uint8_t>{} : opaque(readTarget(target));
  }
  // Drawn again until the upload thread, which installs the replacement
  // between frames, has: its first pixel is then the inverse of the
  // game's own.
  std::vector<std::uint8_t> drawReplaced(const Background& c, bool clear) {
    std::vector<std::uint8_t> replaced;
    for (int i = 0; i < 50; ++i) {
      replaced = draw(c, clear);
      if (replaced.empty() || rgbAt(replaced, 0, 0) == inverse(expand5551(texel(c.ix % imageW, c.iy % imageH))))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return replaced;
  }
  // Pixels of [0, w) x [0, h) of the picture that are not `want`(x, y).
  template <typename Want>
  static int wrongPixels(const std::vector<std::uint8_t>& picture, const char* name, std::uint32_t w,
                         std::uint32_t h, Want want) {
    int wrong = 0;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::array<int, 3> expected = want(x, y), got = rgbAt(picture, x, y);
        bool off = false;
        for (int k = 0; k < 3; ++k) off |= std::abs(expected[k] - got[k]) > 2;
        if (off && wrong++ < 3)
          ADD_FAILURE() << name << " at " << x << "," << y << ": " << got[0] << " " << got[1] << " " << got[2]
                        << " for " << expected[0] << " " << expected[1] << " " << expected[2];
      }
    return wrong;
  }
  std::uint32_t imageW = 0, imageH = 0;
};

// A copy-mode background scrolled by its record to texel (ix, iy) of its
// 64x48 image: the game's own picture starts at that texel and wraps at the
// image's right and bottom edges, and the replacement is drawn from the
// same texel, wrapping alike, so each of its pixels is the inverse of the
// game's own. Three cases cross each edge and both; in one the scissor
// keeps what is drawn inside the image.
TEST_F(CopyBackgroundPictures, AScrolledCopyBackgroundAndItsReplacementStartAtTheScrolledTexel) {
  constexpr std::uint32_t kW = 64, kH = 48;
  kit::TempFolder folder;
  const std::filesystem::path pack = putImage(kW, kH, folder.path());
  const Background cases[] = {
      {"across the right edge", 40, 0, 320, 240, kW, kH, 8},
      {"across the bottom edge", 0, 30, 320, 240, kW, kH, 8},
      {"across both", 40, 30, 320, 240, kW, kH, 8},
      {"inside the image", 8, 10, 40, 30, kW, kH, 8},
  };
  // The frame inside the scissor shows the image's texel at the scrolled
  // place, taken through `colour`.
  auto check = [&](const std::vector<std::uint8_t>& picture, const Background& c, auto colour, const char* whose) {
    ASSERT_GE(picture.size(), 320u * kH * 4u);
    EXPECT_EQ(wrongPixels(picture, c.name, std::min(kW, c.scissorW), std::min(kH, c.scissorH),
                          [&](std::uint32_t x, std::uint32_t y) {
                            return colour(expand5551(texel((x + c.ix) % kW, (y + c.iy) % kH)));
                          }),
              0)
        << c.name << ": " << whose;
  };
  for (const Background& c : cases) check(draw(c, false), c, [](std::array<int, 3> v) { return v; }, "the game's own");
  ASSERT_TRUE(app->textureCache->loadTexturePacks({{pack, ""}}));
  for (const Background& c : cases) check(drawReplaced(c, false), c, inverse, "the replacement");
  app->textureCache->unloadTexturePacks();
}

// Frames of 32 columns over an image of 32x16, unscrolled and scrolled
// across both edges: shorter than the image, in strips of 6 lines, they
// show their 8 lines (the second strip cut at the frame's bottom); taller,
// they show the image once, as many lines as its whole strips hold (two of
// 6, or four of 4), wrapping inside the image when scrolled, and leave the
// frame's lines below as they were. The game's own picture and the
// replacement both: pixel for pixel the replacement is the inverse of the
// game's own on those lines and the same beside and below them.
TEST_F(CopyBackgroundPictures, ACopyBackgroundDrawsTheLinesItsStripsCoverOwnAndReplacedAlike) {
  constexpr std::uint32_t kW = 32, kH = 16, kAround = 40;
  kit::TempFolder folder;
  const std::filesystem::path pack = putImage(kW, kH, folder.path());
  struct Case {
    Background bg;
    std::uint32_t lines;  // drawn from the frame's top
  };
  const Case cases[] = {
      {{"shorter, unscrolled", 0, 0, 320, 240, kW, 8, 6}, 8},
      {{"shorter, scrolled across both edges", 20, 12, 320, 240, kW, 8, 6}, 8},
      {{"taller", 0, 0, 320, 240, kW, 24, 6}, 12},
      {{"taller, scrolled across both edges", 20, 12, 320, 240, kW, 24, 6}, 12},
      {{"taller, strips of 4", 0, 0, 320, 240, kW, 24, 4}, 16},
      {{"taller, strips of 4, scrolled across both edges", 20, 12, 320, 240, kW, 24, 4}, 16},
  };
  std::vector<std::vector<std::uint8_t>> own;
  for (const Case& k : cases) {
    const Background& c = k.bg;
    own.push_back(draw(c, true));
    ASSERT_EQ(own.back().size(), 320u * 240u * 4u) << c.name;
    EXPECT_EQ(wrongPixels(own.back(), c.name, kAround, kAround,
                          [&](std::uint32_t x, std::uint32_t y) {
                            return x < kW && y < k.lines ? expand5551(texel((x + c.ix) % kW, (y + c.iy) % kH))
                                                         : expand5551(kClear);
                          }),
              0)
        << c.name << ": the game's own";
  }
  ASSERT_TRUE(app->textureCache->loadTexturePacks({{pack, ""}}));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Background& c = cases[i].bg;
    const std::vector<std::uint8_t> replaced = drawReplaced(c, true);
    ASSERT_EQ(replaced.size(), 320u * 240u * 4u) << c.name;
    EXPECT_EQ(wrongPixels(replaced, c.name, kAround, kAround,
                          [&](std::uint32_t x, std::uint32_t y) {
                            const std::array<int, 3> game = rgbAt(own[i], x, y);
                            return x < kW && y < cases[i].lines ? inverse(game) : game;
                          }),
              0)
        << c.name << ": the replacement against the game's own";
  }
  app->textureCache->unloadTexturePacks();
}

}  // namespace
