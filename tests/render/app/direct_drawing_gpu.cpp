// A full sync of the application on lavapipe: a raw RDP list (a fill clear
// and a fill rectangle into a 320x240 16-bit colour image, then a full
// sync) run through the interpreter. The workload stage draws the committed
// workload into its target; with render to RAM the full sync also draws the
// pairs itself and writes them back into RDRAM.
#include <gtest/gtest.h>

#include <array>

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

INSTANTIATE_TEST_SUITE_P(RenderToRAM, DirectDrawing, ::testing::Bool());

}  // namespace
