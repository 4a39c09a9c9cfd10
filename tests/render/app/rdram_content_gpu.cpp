// What the CPU wrote into a framebuffer reaches the workload stage's render
// target, on lavapipe without render to RAM (so that only the workload
// side can put it there): under a first draw, in all the rows of a target
// that grows, and after a clear the target needs.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "application_gpu_fixture.h"

namespace {
using namespace apptest;

constexpr std::uint32_t kA = 0x300000;
constexpr std::uint16_t kRed = (31u << 11) | (6u << 1) | 1u;
constexpr std::uint16_t kBlue = (20u << 1) | 1u;
constexpr std::uint16_t kGreen = (3u << 11) | (28u << 6) | (3u << 1) | 1u;

// A colour of its own for every row, so that a row drawn one off shows.
constexpr std::uint16_t rowColour(std::uint32_t y) {
  return std::uint16_t(((y & 31u) << 11) | (((y >> 5) & 7u) << 8) | (((31u - (y & 31u)) & 31u) << 1) | 1u);
}

std::array<int, 3> expand5551(std::uint16_t c) {
  auto e = [](int v) { return (v << 3) | (v >> 2); };
  return {e((c >> 11) & 31), e((c >> 6) & 31), e((c >> 1) & 31)};
}

struct Rect {
  std::uint32_t x0, y0, x1, y1;
  bool contains(std::uint32_t x, std::uint32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

class RDRAMContent : public ApplicationGpu {
 protected:
  void SetUp() override {
    ApplicationGpu::SetUp();
    if (HasFatalFailure()) return;
    app->emulatorConfig.renderToRAM = false;
    start();
  }
  void cpuRows(std::uint32_t address, std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end; ++y)
      for (std::uint32_t x = 0; x < 320; ++x) memory.set_u16(0x80000000u | (address + (y * 320 + x) * 2), rowColour(y));
  }
  // Fill rectangles into 320-wide images, one list, a full sync at its end.
  struct Fill {
    std::uint32_t image;
    std::uint16_t colour;
    Rect rect;
  };
  void runFills(std::initializer_list<Fill> fills) {
    std::vector<std::uint32_t> words;
    for (const Fill& f : fills) {
      const std::uint32_t commands[] = {rdp::colorImage16(320), f.image, rdp::kScissor, rdp::scissorW1(320, 240),
                                        rdp::kFillCycle, 0, rdp::kFillColor, std::uint32_t(f.colour) << 16 | f.colour,
                                        rdp::fillRectW0(f.rect.x1, f.rect.y1), rdp::fillRectW1(f.rect.x0, f.rect.y0)};
      words.insert(words.end(), std::begin(commands), std::end(commands));
    }
    words.push_back(rdp::kFullSync);
    words.push_back(0);
    memory.write_words(0x80000000u | list, words);
    app->processDisplayLists(memory.rdram(), list, list + std::uint32_t(words.size() * 4), false);
    list += 0x1000;
    waitForWorkloads();
  }
  // The target's colour at native pixel (x, y).
  struct Picture {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0, sx = 1, sy = 1;
    std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
      const std::uint8_t* p = &rgba[((y * sy) * width + x * sx) * 4];
      return {p[0], p[1], p[2]};
    }
  };
  Picture picture() {
    render::RenderTarget& t = app->sharedState->renderTargetTable.getOrCreate({kA, 320, 2, render::RenderTarget::kColorUsage});
    Picture p;
    if (t.isEmpty()) return p;
    p.rgba = readTarget(t);
    p.width = t.width;
    p.height = t.height;
    p.sx = std::max(1u, t.width / 320);
    p.sy = p.sx;
    return p;
  }
  // Rows [first, end) of the picture: the rectangle's colour inside it, the
  // CPU's row colours elsewhere; the count of pixels that differ.
  static std::uint32_t wrongPixels(const Picture& p, std::uint32_t first, std::uint32_t end, const Rect& rect,
                                   std::uint16_t fill) {
    std::uint32_t wrong = 0;
    for (std::uint32_t y = first; y < end; ++y)
      for (std::uint32_t x = 0; x < 320; x += 7) {
        const std::array<int, 3> want = expand5551(rect.contains(x, y) ? fill : rowColour(y)), got = p.at(x, y);
        for (int c = 0; c < 3; ++c) wrong += std::abs(got[c] - want[c]) > 2 ? 1u : 0u;
      }
    return wrong;
  }

  std::uint32_t list = 0x100000;
};

TEST_F(RDRAMContent, WhatTheCPUWroteBeforeTheFirstDrawIsUnderIt) {
  cpuRows(kA, 0, 240);
  const Rect rect{40, 60, 120, 100};
  runFills({{kA, kRed, rect}});
  const Picture p = picture();
  ASSERT_GE(p.height, 100u * p.sy);
  EXPECT_EQ(wrongPixels(p, 0, 100, rect, kRed), 0u);
}

TEST_F(RDRAMContent, ATargetThatGrowsGetsTheRowsBelowItsOldHeight) {
  cpuRows(kA, 0, 240);
  runFills({{kA, kRed, {40, 60, 120, 100}}});
  ASSERT_EQ(picture().height, 100u * picture().sy);
  const Rect low{0, 200, 40, 240};
  runFills({{kA, kBlue, low}});
  const Picture p = picture();
  ASSERT_EQ(p.height, 240u * p.sy);
  EXPECT_EQ(wrongPixels(p, 100, 240, low, kBlue), 0u);
  // The grown target is made anew: the rows above the first rectangle,
  // within the old height, come again from RDRAM.
  EXPECT_EQ(wrongPixels(p, 0, 60, low, kBlue), 0u) << "rows within the old height";
}

// A framebuffer drawn over in RDRAM by another one is cleared when it is
// drawn next; the rows the CPU wrote meanwhile come back after the clear.
TEST_F(RDRAMContent, AClearedTargetGetsTheRowsTheCPUWrote) {
  runFills({{kA, kBlue, {0, 0, 320, 240}}});
  cpuRows(kA, 100, 140);
  const Rect strip{0, 0, 40, 240};
  runFills({{kA + 320 * 2 * 230, kRed, {0, 0, 320, 4}}, {kA, kGreen, strip}});
  const render::Workload& w = app->workloadStage->workloads[app->emulatorState->lastWorkloadSlot];
  ASSERT_EQ(w.framebufferPairCount, 2u);
  ASSERT_EQ(w.framebufferPairs[1].colorChanged, 1) << "the overlap clears A";
  EXPECT_EQ(wrongPixels(picture(), 100, 140, strip, kGreen), 0u);
}

}  // namespace
