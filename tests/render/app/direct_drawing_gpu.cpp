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

class DirectDrawing : public ApplicationGpu, public ::testing::WithParamInterface<bool> {
 protected:
  void runFillList() {
    runRDP(kList, {rdp::colorImage16(320), kImage,  //
                   rdp::kScissor, rdp::scissorW1(320, 240),
                   rdp::kFillCycle, 0,
                   rdp::kFillColor, std::uint32_t(kBlue) << 16 | kBlue,
                   rdp::fillRectW0(320, 240), rdp::fillRectW1(0, 0),
                   rdp::kFillColor, std::uint32_t(kRed) << 16 | kRed,
                   rdp::fillRectW0(120, 100), rdp::fillRectW1(40, 60),
                   rdp::kFullSync, 0});
  }
};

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

INSTANTIATE_TEST_SUITE_P(RenderToRAM, DirectDrawing, ::testing::Bool());

}  // namespace
