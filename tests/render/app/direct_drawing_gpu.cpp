// A full sync of the application on lavapipe: a raw RDP list (a fill clear
// and a fill rectangle into a 320x240 16-bit colour image, then a full
// sync) run through the interpreter. The workload stage draws the committed
// workload into its target; with render to RAM the full sync also draws the
// pairs itself and writes them back into RDRAM.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "application_gpu_fixture.h"

namespace {
using namespace apptest;

constexpr std::uint32_t kImage = 0x300000;
constexpr std::uint32_t kList = 0x100000;
constexpr std::uint16_t kBlue = (20u << 1) | 1u;               // 5551: blue 20 of 31, opaque
constexpr std::uint16_t kRed = (31u << 11) | (6u << 1) | 1u;  // red with a little blue

std::array<int, 3> expand5551(std::uint16_t c) {
  auto e = [](int v) { return (v << 3) | (v >> 2); };
  return {e((c >> 11) & 31), e((c >> 6) & 31), e((c >> 1) & 31)};
}

class FillList : public ApplicationGpu {
 protected:
  void runFillList(std::uint32_t list = kList, std::uint32_t fillCycle = rdp::kFillCycle) {
    runRDP(list, {rdp::colorImage16(320), kImage,  //
                  rdp::kScissor, rdp::scissorW1(320, 240),
                  fillCycle, 0,
                  rdp::kFillColor, std::uint32_t(kBlue) << 16 | kBlue,
                  rdp::fillRectW0(320, 240), rdp::fillRectW1(0, 0),
                  rdp::kFillColor, std::uint32_t(kRed) << 16 | kRed,
                  rdp::fillRectW0(120, 100), rdp::fillRectW1(40, 60),
                  rdp::kFullSync, 0});
  }
};

class DirectDrawing : public FillList, public ::testing::WithParamInterface<bool> {};

// Fill mode writes the fill colour as it stands: whatever dither the other
// modes name, the write-back gives back the 16-bit colours exactly. The
// blue clear and the red rectangle both have channels that a dither step
// would carry into the next 5-bit value.
TEST_F(FillList, FillRectanglesComeBackUnditheredWhateverDitherTheOtherModesName) {
  app->emulatorConfig.renderToRAM = true;
  start();
  struct Case {
    const char* name;
    std::uint32_t ditherField;  // other-mode high bits 6-7
  };
  const Case cases[] = {{"magic square", 0}, {"Bayer", 1}, {"noise", 2}};
  std::uint32_t list = kList;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runFillList(list, (rdp::kFillCycle & ~(3u << 6)) | (c.ditherField << 6));
    list += 0x1000;
    waitForWorkloads();
    std::uint32_t wrong = 0;
    for (std::uint32_t y = 0; y < 240; ++y)
      for (std::uint32_t x = 0; x < 320; ++x) {
        const bool inRect = x >= 40 && x < 120 && y >= 60 && y < 100;
        wrong += rdramPixel(kImage, 320, x, y) != (inRect ? kRed : kBlue) ? 1u : 0u;
      }
    EXPECT_EQ(wrong, 0u) << "pixels that differ from their fill colour";
  }
}

TEST_P(DirectDrawing, AFillListCommittedByTheFullSyncShowsItsColoursInTheTargetAndInRDRAM) {
  const bool renderToRAM = GetParam();
  app->emulatorConfig.renderToRAM = renderToRAM;
  start();
  // RDRAM starts as something no fill writes.
  for (std::uint32_t y = 0; y < 240; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) memory.set_u16(0x80000000u | (kImage + (y * 320 + x) * 2), 0x0842);
  runFillList();
  waitForWorkloads();
  ASSERT_EQ(app->emulatorState->workloadCounter, 1u);
  EXPECT_GE(app->workloadStage->gpuTimeLog.historyIndex(), 1u) << "the frame's GPU time was logged";

  render::RenderTarget* target =
      &app->sharedState->renderTargetTable.getOrCreate({kImage, 320, 2, render::RenderTarget::kColorUsage});
  ASSERT_FALSE(target->isEmpty()) << "the workload stage drew the pair";
  const std::vector<std::uint8_t> picture = readTarget(*target);
  const std::uint32_t sx = target->width / 320, sy = target->height / 240;
  ASSERT_GE(sx, 1u);
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &picture[((y * sy) * target->width + x * sx) * 4];
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(at(5, 5), expand5551(kBlue)) << "the clear";
  EXPECT_EQ(at(319, 239), expand5551(kBlue)) << "up to the last pixel";
  EXPECT_EQ(at(40, 60), expand5551(kRed)) << "the rectangle's first pixel";
  EXPECT_EQ(at(119, 99), expand5551(kRed)) << "and its last";
  EXPECT_EQ(at(120, 100), expand5551(kBlue));

  struct Probe {
    std::uint32_t x, y;
    std::uint16_t fill;
  };
  const Probe probes[] = {{0, 0, kBlue}, {319, 239, kBlue}, {39, 60, kBlue}, {40, 60, kRed}, {119, 99, kRed},
                          {120, 99, kBlue}};
  for (const Probe& p : probes) {
    const std::uint16_t expected = renderToRAM ? p.fill : 0x0842;
    EXPECT_EQ(rdramPixel(kImage, 320, p.x, p.y), expected) << p.x << "," << p.y;
  }
  if (renderToRAM) {
    // The write-back is the renderer's own: the next list finds no CPU write
    // to patch in and discards nothing.
    runRDP(kList + 0x1000, {rdp::colorImage16(320), kImage, rdp::kFullSync, 0});
    waitForWorkloads();
    const render::Workload& next = app->workloadStage->workloads[app->emulatorState->lastWorkloadSlot];
    for (std::uint32_t k = 0; k < next.framebufferPairCount; ++k) {
      EXPECT_TRUE(next.framebufferPairs[k].discardAddresses.empty()) << k;
      EXPECT_TRUE(next.framebufferPairs[k].startOperations.empty()) << k;
    }
  }
}

// At twice the native resolution with render to RAM: framebuffer A gets a
// blue fill and a red square over [16, 32) x [16, 32); a background-style
// draw points tile 0 straight at the copy of A's top-left 32 x 32 and
// copies it into B. Two trackers prepare that copy: the workload stage's,
// in its target pixels, and the full sync's direct drawing, at native
// resolution. The tile records the copy's native width, the workload stage
// scales it to its target, and both pictures hold the whole square; the
// second frame reuses the copy id after both prepared it.
class DirectDrawingScaled : public ApplicationGpu {};

TEST_F(DirectDrawingScaled, ATilePointedStraightAtACopyKeepsItsNativeSizeAtTwiceTheResolution) {
  constexpr std::uint32_t kB = 0x380000;
  app->emulatorConfig.renderToRAM = true;
  app->userConfig.resolution = render::UserConfiguration::Resolution::Manual;
  app->userConfig.resolutionMultiplier = 2.0;
  start();
  render::EmulatorState& state = *app->emulatorState;
  render::GBIRdpOps& ops = app->emulatorStateHost->rdp();
  constexpr std::uint16_t kGreen = (25u << 6) | 1u;
  for (int frame = 0; frame < 2; ++frame) {
    SCOPED_TRACE(frame == 0 ? "first frame" : "second frame");
    const std::uint32_t list = kList + 0x1000 * std::uint32_t(frame);
    runRDP(list, {rdp::colorImage16(320), kImage,  //
                  rdp::kScissor, rdp::scissorW1(320, 240),
                  rdp::kFillCycle, 0,
                  rdp::kFillColor, std::uint32_t(kBlue) << 16 | kBlue,
                  rdp::fillRectW0(320, 240), rdp::fillRectW1(0, 0),
                  rdp::kFillColor, std::uint32_t(kRed) << 16 | kRed,
                  rdp::fillRectW0(32, 32), rdp::fillRectW1(16, 16),
                  rdp::colorImage16(320), kB,
                  rdp::kFillColor, std::uint32_t(kGreen) << 16 | kGreen,
                  rdp::fillRectW0(320, 240), rdp::fillRectW1(0, 0),
                  0xDF000000, 0});
    // What a background drawn whole over a framebuffer asks of the RDP.
    ops.setOtherMode((2u << 20) | (3u << 6), 0);  // copy mode, no dither
    ops.setTextureImage(0, 2, 320, kImage);
    ops.setTile(7, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    ops.setTile(0, 0, 2, 8, 0, 0, 0, 0, 0, 0, 0, 0);
    std::uint64_t copy = 0;
    ASSERT_TRUE(ops.findTileCopy(7, 0, 0, 31 << 2, 31 << 2, 2, 0, 0, 0, copy));
    app->emulatorStateHost->beginTileCopyDraws(copy);
    ops.setTileCopy(0, copy);
    ops.setTileSize(0, 0, 0, 31 << 2, 31 << 2);
    ops.loadTile(7, 0, 0, 31 << 2, 31 << 2);
    ops.texRect(0, 0, 31 << 2, 31 << 2, 0, 0, 0, 4096, 1024, false);
    ops.clearTileCopy(0);
    app->emulatorStateHost->endTileCopyDraws();
    runRDP(list + 0x800, {rdp::kFullSync, 0});
    waitForWorkloads();

    const render::Workload& w = app->workloadStage->workloads[state.lastWorkloadSlot];
    const render::DrawCallTile* sampling = nullptr;
    for (std::uint32_t k = 0; k < w.framebufferPairCount; ++k) {
      const render::FramebufferPair& pair = w.framebufferPairs[k];
      for (std::uint32_t j = 0; j < pair.projectionCount; ++j) {
        const render::Projection& p = pair.projections[j];
        for (std::uint32_t c = 0; c < p.drawCallCount; ++c)
          if (p.drawCalls[c].tileCount != 0 && w.drawTiles[p.drawCalls[c].tileIndex].fromTileCopy != 0)
            sampling = &w.drawTiles[p.drawCalls[c].tileIndex];
      }
    }
    ASSERT_NE(sampling, nullptr) << "a draw call samples the copy";
    EXPECT_EQ(sampling->hash, copy);
    EXPECT_EQ(sampling->tileCopyWidth, 32) << "native pixels";
    EXPECT_EQ(sampling->tileCopyHeight, 32);
    const render::TileCopy* direct = state.framebufferTracker.findTileCopy(copy);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->width, 32u) << "direct drawing prepares at native resolution";
    const render::TileCopy* staged = app->sharedState->framebufferTracker.findTileCopy(copy);
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(staged->width, 64u) << "the workload stage prepares in its target pixels";

    render::RenderTarget& target =
        app->sharedState->renderTargetTable.getOrCreate({kB, 320, 2, render::RenderTarget::kColorUsage});
    ASSERT_EQ(target.width, 640u);
    const std::vector<std::uint8_t> picture = readTarget(target);
    auto at = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* px = &picture[(std::size_t(y) * target.width + x) * 4];
      return std::array<int, 3>{px[0], px[1], px[2]};
    };
    struct Probe {
      std::uint32_t x, y;  // native pixels of B
      std::uint16_t colour;
    };
    // Inside the square and the blue around it, and the rectangle's far
    // corner: a copy sampled at the wrong size would move the square by
    // half or by all of its size.
    const Probe probes[] = {{4, 4, kBlue},  {12, 12, kBlue}, {28, 8, kBlue},  {8, 28, kBlue},   {20, 20, kRed},
                            {28, 28, kRed}, {28, 20, kRed},  {20, 28, kRed},  {31, 31, kRed},   {32, 32, kGreen},
                            {40, 20, kGreen}};
    for (const Probe& p : probes) {
      EXPECT_EQ(rdramPixel(kB, 320, p.x, p.y), p.colour) << "RDRAM " << p.x << "," << p.y;
      EXPECT_EQ(at(2 * p.x, 2 * p.y), expand5551(p.colour)) << "target " << p.x << "," << p.y;
      EXPECT_EQ(at(2 * p.x + 1, 2 * p.y + 1), expand5551(p.colour)) << "target " << p.x << "," << p.y << " + 1";
    }
  }
}

// A 40 x 40 texture whose texels all differ is copied 1:1 into framebuffer
// A, and that region of A, loaded back as a texture, into framebuffer B:
// both copy-mode rectangles, in one list. A rectangle drawn one texel off
// moves the pattern by one, which every pixel of it shows. With render to
// RAM both pictures are checked twice: in RDRAM, as the full sync's direct
// drawing wrote them back at native resolution, and in the workload stage's
// targets at the case's resolution. Where B's copy lies decides how far the
// interpolated coordinates miss the texel edges they should hit.
struct CopyModeCase {
  const char* name;
  std::uint32_t scale;   // resolution multiplier of the workload stage
  std::uint32_t bx, by;  // where B's rectangle starts
};

class CopyModeRectangles : public ApplicationGpu, public ::testing::WithParamInterface<CopyModeCase> {
 protected:
  static constexpr std::uint32_t kB = 0x380000, kTexture = 0x280000, kSize = 40;
  static constexpr std::uint32_t kAx = 24, kAy = 16;  // the pattern in A
  static constexpr std::uint16_t kGreen = (25u << 6) | 1u;

  // Red and green count the texel's column and row, blue tells 32 and more
  // apart; never the blue of A's clear or of B's.
  static constexpr std::uint16_t texel(std::uint32_t x, std::uint32_t y) {
    return std::uint16_t((x & 31u) << 11 | (y & 31u) << 6 | (4u | x >> 5 | (y >> 5) << 1) << 1 | 1u);
  }
  // What image A or B holds at native pixel (x, y).
  static std::uint16_t expected(bool b, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t ox = b ? GetParam().bx : kAx, oy = b ? GetParam().by : kAy;
    if (x >= ox && x < ox + kSize && y >= oy && y < oy + kSize) return texel(x - ox, y - oy);
    return b ? kGreen : kBlue;
  }

  // A copy-mode rectangle of kSize x kSize pixels at (x, y) from the image
  // at `image` (`width` texels a row), texel (s, t) at its first pixel.
  static std::vector<std::uint32_t> copyRectangle(std::uint32_t image, std::uint32_t width, std::uint32_t s,
                                                  std::uint32_t t, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t tileFormat = 0xF5000000u | (2u << 19) | ((kSize * 2 / 8) << 9);  // RGBA16, TMEM 0
    const std::uint32_t ul = (s * 4) << 12 | (t * 4), lr = ((s + kSize - 1) * 4) << 12 | ((t + kSize - 1) * 4);
    return {0xE7000000u, 0,
            0xEF000000u | (2u << 20) | (3u << 6) | (3u << 4), 0,  // copy mode, no dither
            0xFD000000u | (2u << 19) | (width - 1), image,
            tileFormat, 0x07000000u,
            0xE6000000u, 0,
            0xF4000000u | ul, 0x07000000u | lr,  // load tile 7
            0xE7000000u, 0,
            tileFormat, 0,
            0xF2000000u | ul, lr,  // tile 0's size
            // The lower right corner is inclusive in copy mode; four texels
            // a pixel in s, as copy mode reads them.
            0xE4000000u | ((x + kSize - 1) * 4) << 12 | ((y + kSize - 1) * 4), (x * 4) << 12 | (y * 4),
            (s * 32) << 16 | (t * 32), 4096u << 16 | 1024u};
  }

  // Pixels of one image, `step` to a native pixel, that differ from what
  // it holds; the first few named.
  static std::uint32_t wrongPixels(const char* what, bool b, std::uint32_t step,
                                   const std::function<std::array<int, 3>(std::uint32_t, std::uint32_t)>& at) {
    std::uint32_t wrong = 0;
    for (std::uint32_t y = 0; y < 240 * step; ++y)
      for (std::uint32_t x = 0; x < 320 * step; ++x) {
        const std::array<int, 3> want = expand5551(expected(b, x / step, y / step)), got = at(x, y);
        bool off = false;
        for (int c = 0; c < 3; ++c) off |= std::abs(got[c] - want[c]) > 2;
        if (off && wrong++ < 4)
          ADD_FAILURE() << what << " at " << x << "," << y << ": " << got[0] << " " << got[1] << " " << got[2]
                        << " for " << want[0] << " " << want[1] << " " << want[2];
      }
    return wrong;
  }
};

TEST_P(CopyModeRectangles, ARectangleOfATileCopyShowsEachTexelAtItsOwnPixel) {
  const CopyModeCase& c = GetParam();
  app->emulatorConfig.renderToRAM = true;
  app->userConfig.resolution = render::UserConfiguration::Resolution::Manual;
  app->userConfig.resolutionMultiplier = double(c.scale);
  start();
  for (std::uint32_t y = 0; y < kSize; ++y)
    for (std::uint32_t x = 0; x < kSize; ++x)
      memory.set_u16(0x80000000u | (kTexture + (y * kSize + x) * 2), texel(x, y));
  std::vector<std::uint32_t> words = {rdp::colorImage16(320), kImage,  //
                                      rdp::kScissor, rdp::scissorW1(320, 240),
                                      rdp::kFillCycle, 0,
                                      rdp::kFillColor, std::uint32_t(kBlue) << 16 | kBlue,
                                      rdp::fillRectW0(320, 240), rdp::fillRectW1(0, 0)};
  const std::vector<std::uint32_t> intoA = copyRectangle(kTexture, kSize, 0, 0, kAx, kAy);
  words.insert(words.end(), intoA.begin(), intoA.end());
  words.insert(words.end(), {0xE7000000u, 0, rdp::colorImage16(320), kB, rdp::kFillCycle, 0, rdp::kFillColor,
                             std::uint32_t(kGreen) << 16 | kGreen, rdp::fillRectW0(320, 240), rdp::fillRectW1(0, 0)});
  const std::vector<std::uint32_t> intoB = copyRectangle(kImage, 320, kAx, kAy, c.bx, c.by);
  words.insert(words.end(), intoB.begin(), intoB.end());
  words.insert(words.end(), {rdp::kFullSync, 0});
  memory.write_words(0x80000000u | kList, words);
  app->processDisplayLists(memory.rdram(), kList, kList + std::uint32_t(words.size() * 4), false);
  waitForWorkloads();

  const render::Workload& w = app->workloadStage->workloads[app->emulatorState->lastWorkloadSlot];
  bool sampled = false;
  for (const render::DrawCallTile& tile : w.drawTiles) sampled |= tile.fromTileCopy != 0;
  ASSERT_TRUE(sampled) << "B's rectangle samples a tile copy of A";

  for (const bool b : {false, true}) {
    const std::uint32_t image = b ? kB : kImage;
    SCOPED_TRACE(b ? "B, from the tile copy" : "A, from the RDRAM texture");
    EXPECT_EQ(wrongPixels("RDRAM", b, 1,
                          [&](std::uint32_t x, std::uint32_t y) { return expand5551(rdramPixel(image, 320, x, y)); }),
              0u);
    render::RenderTarget& target =
        app->sharedState->renderTargetTable.getOrCreate({image, 320, 2, render::RenderTarget::kColorUsage});
    ASSERT_EQ(target.width, 320u * c.scale);
    ASSERT_GE(target.height, 240u * c.scale);
    const std::vector<std::uint8_t> picture = readTarget(target);
    EXPECT_EQ(wrongPixels("target", b, c.scale,
                          [&](std::uint32_t x, std::uint32_t y) {
                            const std::uint8_t* p = &picture[(std::size_t(y) * target.width + x) * 4];
                            return std::array<int, 3>{p[0], p[1], p[2]};
                          }),
              0u);
  }
}

const CopyModeCase kCopyModeCases[] = {
    {"NativeAtTheCorner", 1, 0, 0},
    {"NativeInside", 1, 100, 60},
    {"TwiceAtTheCorner", 2, 0, 0},
    {"ThreeTimesInside", 3, 30, 30},
};
INSTANTIATE_TEST_SUITE_P(Cases, CopyModeRectangles, ::testing::ValuesIn(kCopyModeCases),
                         [](const ::testing::TestParamInfo<CopyModeCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(RenderToRAM, DirectDrawing, ::testing::Bool());

}  // namespace
