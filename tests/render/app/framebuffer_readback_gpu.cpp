// A background read from a framebuffer the GPU drew, on lavapipe: the
// S2DEX2 background commands load the image through TMEM from RDRAM when
// they cannot sample a copy of it (here: read in another texel format), so
// the rows the GPU drew must be in RDRAM when the loads are replayed.
#include <gtest/gtest.h>

#include <array>

#include "application_gpu_fixture.h"

namespace {
using namespace apptest;

constexpr std::uint32_t kA = 0x300000, kB = 0x400000;
constexpr std::uint32_t kList = 0x100000, kSecondList = 0x110000;
constexpr std::uint32_t kRecord = 0x280000;
constexpr std::uint16_t kStale = 0x0842;                       // what RDRAM under A holds before any drawing
constexpr std::uint16_t kClear = 0x2229, kRect = 0xFE05;       // RGBA5551
constexpr std::uint16_t kGreen = (3u << 11) | (28u << 6) | (3u << 1) | 1u;

constexpr std::uint32_t fillWord(std::uint16_t c) { return std::uint32_t(c) << 16 | c; }
constexpr std::uint32_t corner(std::uint32_t x, std::uint32_t y) { return (x * 4) << 12 | (y * 4); }

class FramebufferReadback : public DisplayListGpu {
 protected:
  struct ListWriter {
    FramebufferReadback* t;
    std::uint32_t at;
    void operator()(std::uint32_t w0, std::uint32_t w1) {
      t->put(at, w0, w1);
      at += 8;
    }
  };
  // A: cleared, with a rectangle from (40, 60) to (120, 100).
  static void drawA(ListWriter& cmd) {
    cmd(0xFF10013Fu, kA);
    cmd(0xED000000u, corner(320, 240));
    cmd(0xEF3000C0u, 0);
    cmd(0xF7000000u, fillWord(kClear));
    cmd(0xF6000000u | corner(319, 239), corner(0, 0));
    cmd(0xF7000000u, fillWord(kRect));
    cmd(0xF6000000u | corner(119, 99), corner(40, 60));
    cmd(0xE7000000u, 0);
  }
  // B: cleared green, then the whole of A as a background at scale one,
  // read as IA16 texels: not a format A can be sampled in directly, so the
  // background takes its texels through TMEM. Texel 0's colour (the
  // intensity, the high byte of A's pixels) straight through.
  void drawBackgroundIntoB(ListWriter& cmd) {
    auto hw = [](std::uint32_t hi, std::uint32_t lo) { return (hi << 16) | (lo & 0xFFFFu); };
    const std::uint32_t record[9] = {hw(0, 1280), hw(0, 1280), hw(0, 960), hw(0, 960), kA, hw(0, 3u << 8 | 2u),
                                     hw(0, 0),    hw(1024, 1024), 0};
    for (std::uint32_t i = 0; i < 9; ++i) memory.set_u32(0x80000000u | (kRecord + 4 * i), record[i]);
    cmd(0xFF10013Fu, kB);
    cmd(0xED000000u, corner(320, 240));
    cmd(0xEF3000C0u, 0);
    cmd(0xF7000000u, fillWord(kGreen));
    cmd(0xF6000000u | corner(319, 239), corner(0, 0));
    cmd(0xE7000000u, 0);
    cmd(0xEF0000C0u, 0x0F0C4000u);  // one cycle, point sampled, no colour dither
    cmd(0xFC000000u | (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u,
        (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (1u << 9) | (1u << 6) |
            (7u << 3) | 1u);
    cmd(0x09000000u, kRecord);  // G_BG_1CYC
  }
  static void end(ListWriter& cmd) {
    cmd(0xE9000000u, 0);
    cmd(0xDF000000u, 0);
  }
  void run(std::uint32_t list) {
    app->processDisplayLists(memory.rdram(), list, 0, true);
    waitForWorkloads();
  }
  void fillStale() {
    for (std::uint32_t y = 0; y < 240; ++y)
      for (std::uint32_t x = 0; x < 320; ++x) memory.set_u16(0x80000000u | (kA + (y * 320 + x) * 2), kStale);
  }
};

struct ReadbackCase {
  const char* name;
  bool sameList;  // A drawn earlier in the list that reads it, or by the list before
};

class FramebufferReadbackCases : public FramebufferReadback, public ::testing::WithParamInterface<ReadbackCase> {};

// With render to RAM the full sync writes what the GPU drew into A back into
// RDRAM before the background's loads are replayed (a pair that loads rows
// drawn in its own workload waits for the pairs before it), so the strips
// read A as drawn, whichever list drew it.
TEST_P(FramebufferReadbackCases, ABackgroundOfADrawnFramebufferShowsWhatTheGPUDrew) {
  const ReadbackCase& c = GetParam();
  start();
  useMicrocode("S2DEX2.fifo 2.08");
  fillStale();
  ListWriter first{this, kList};
  drawA(first);
  if (c.sameList) {
    drawBackgroundIntoB(first);
    end(first);
    run(kList);
  } else {
    end(first);
    run(kList);
    ListWriter second{this, kSecondList};
    drawBackgroundIntoB(second);
    end(second);
    run(kSecondList);
  }

  const render::Workload& w = app->workloadStage->workloads[app->emulatorState->lastWorkloadSlot];
  std::uint32_t drawsIntoB = 0;
  for (std::uint32_t k = 0; k < w.framebufferPairCount; ++k)
    if (w.framebufferPairs[k].colorAddress == kB) drawsIntoB += w.framebufferPairs[k].drawCallCount;
  // The clear, then a strip for every 24 lines: 320 IA16 texels a line,
  // 21 TMEM words, fit 24 times in TMEM.
  EXPECT_GE(drawsIntoB, 11u);

  render::RenderTarget& b =
      app->sharedState->renderTargetTable.getOrCreate({kB, 320, 2, render::RenderTarget::kColorUsage});
  ASSERT_FALSE(b.isEmpty());
  const std::vector<std::uint8_t> picture = opaque(readTarget(b));
  const std::uint32_t sx = b.width / 320, sy = b.height / 240;
  ASSERT_GE(sx, 1u);
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* q = &picture[((y * sy) * b.width + x * sx) * 4];
    return std::array<int, 3>{q[0], q[1], q[2]};
  };
  // A's pixels as intensities: 0x22 of the clear and 0xFE of the rectangle,
  // in B's five bits (its coverage bit follows the texels' alpha).
  const std::array<int, 3> dim{33, 33, 33}, bright{255, 255, 255};
  struct Probe {
    std::uint32_t x, y;
    bool inRectangle;
  };
  const Probe probes[] = {{2, 2, false}, {30, 70, false}, {50, 70, true}, {110, 90, true}, {130, 90, false},
                          {317, 237, false}};
  for (const Probe& p : probes) {
    const std::array<int, 3> got = at(p.x, p.y), want = p.inRectangle ? bright : dim;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 2) << p.x << "," << p.y;
    EXPECT_EQ(rdramPixel(kB, 320, p.x, p.y) & 0xFFFEu, p.inRectangle ? 0xFFFEu : 0x2108u)
        << "B written back at " << p.x << "," << p.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FramebufferReadbackCases,
                         ::testing::Values(ReadbackCase{"SameList", true}, ReadbackCase{"NextList", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
