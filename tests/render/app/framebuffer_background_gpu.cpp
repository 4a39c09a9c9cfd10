// A background drawn from the framebuffer the previous display list drew
// into, as games make pause screens and motion blur: list 1 fills a pattern
// into framebuffer A, list 2 draws an S2DEX2 background whose image is A
// into framebuffer B. RDRAM at A holds something else the whole time unless
// render to RAM writes the pattern back, so without render to RAM B can only
// show the pattern through a copy of what the GPU drew into A. The picture
// is the workload stage's target of B, at native pixels.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "application_gpu_fixture.h"

namespace {
using namespace apptest;

constexpr std::uint32_t kA = 0x300000, kB = 0x380000;
constexpr std::uint32_t kFirstList = 0x100000, kSecondList = 0x110000;
constexpr std::uint32_t kRecord = 0x280000;
constexpr std::uint16_t kOld = (9u << 11) | (9u << 6) | (9u << 1) | 1u;  // grey, what RDRAM holds at A
constexpr std::uint16_t kClear = (2u << 11) | (4u << 6) | (20u << 1) | 1u;

// The pattern's rectangles over A's clear, [x0, x1) x [y0, y1); edges one
// pixel apart so that an image off by a texel shows.
struct Fill {
  std::uint32_t x0, y0, x1, y1;
  std::uint16_t colour;
};
constexpr Fill kPattern[] = {
    {0, 0, 320, 240, kClear},
    {16, 12, 120, 80, (31u << 11) | (6u << 1) | 1u},
    {121, 12, 122, 200, (31u << 11) | (31u << 6) | 1u},
    {200, 40, 304, 228, (3u << 11) | (28u << 6) | (3u << 1) | 1u},
    {40, 150, 180, 151, (31u << 11) | (31u << 6) | (31u << 1) | 1u},
    {0, 239, 320, 240, (31u << 11) | (31u << 1) | 1u},
};

std::uint16_t patternAt(std::uint32_t x, std::uint32_t y) {
  std::uint16_t c = 0;
  for (const Fill& f : kPattern)
    if (x >= f.x0 && x < f.x1 && y >= f.y0 && y < f.y1) c = f.colour;
  return c;
}

std::array<int, 3> expand5551(std::uint16_t c) {
  auto e = [](int v) { return (v << 3) | (v >> 2); };
  return {e((c >> 11) & 31), e((c >> 6) & 31), e((c >> 1) & 31)};
}

enum class Background { OneCycle, Copy };

// With the framebuffer fast path the background is one rectangle over the
// copy; without it a copy-mode background's strips load A through TMEM and
// each strip samples the copy of its rows. (A one-cycle background's tile
// may address all of TMEM, more than any strip loads: no copy serves it.)
struct Case {
  const char* name;
  Background background;
  bool fastPath;
  bool renderToRAM;
};

class FramebufferBackground : public DisplayListGpu, public ::testing::WithParamInterface<Case> {
 protected:
  static constexpr std::uint32_t corner(std::uint32_t x, std::uint32_t y) { return (x * 4) << 12 | (y * 4); }

  void runList(std::uint32_t physical, const std::vector<std::array<std::uint32_t, 2>>& commands) {
    std::uint32_t at = physical;
    for (const auto& c : commands) {
      put(at, c[0], c[1]);
      at += 8;
    }
    app->processDisplayLists(memory.rdram(), physical, 0, true);
    waitForWorkloads();
  }

  void drawPatternIntoA() {
    std::vector<std::array<std::uint32_t, 2>> list = {
        {0xFF10013Fu, kA},  // G_SETCIMG RGBA16, 320 wide
        {0xED000000u, corner(320, 240)},
        {0xEF3000C0u, 0},  // fill cycle, no colour dither
    };
    for (const Fill& f : kPattern) {
      list.push_back({0xF7000000u, std::uint32_t(f.colour) << 16 | f.colour});
      list.push_back({0xF6000000u | corner(f.x1 - 1, f.y1 - 1), corner(f.x0, f.y0)});
    }
    list.push_back({0xE9000000u, 0});
    list.push_back({0xDF000000u, 0});
    runList(kFirstList, list);
  }

  // A 320x240 RGBA16 background of A over all of B, at scale one.
  void drawBackgroundFromAIntoB(Background kind) {
    auto hw = [](std::uint32_t hi, std::uint32_t lo) { return (hi << 16) | (lo & 0xFFFFu); };
    // G_BG_1CYC reads scale x and y at 28 and 30; G_BG_COPY the strip height
    // at 30 (eight lines).
    const std::uint32_t last = kind == Background::OneCycle ? hw(1024, 1024) : hw(0, 32);
    const std::uint32_t record[9] = {hw(0, 1280), hw(0, 1280), hw(0, 960), hw(0, 960), kA, hw(0, 2u), hw(0, 0), last,
                                     0};
    for (std::uint32_t i = 0; i < 9; ++i) memory.set_u32(0x80000000u | (kRecord + 4 * i), record[i]);
    const std::uint32_t cycle = kind == Background::OneCycle ? 0xEF0000C0u : 0xEF2000C0u;  // no colour dither
    runList(kSecondList,
            {{0xFF10013Fu, kB},
             {0xED000000u, corner(320, 240)},
             {cycle, 0x0F0C4000u},
             // Texel 0 in both cycles, colour and alpha.
             {0xFC000000u | (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u,
              (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) | (1u << 9) | (1u << 6) |
                  (7u << 3) | 1u},
             {kind == Background::OneCycle ? 0x09000000u : 0x0A000000u, kRecord},
             {0xE9000000u, 0},
             {0xDF000000u, 0}});
  }

  // B's target as the workload stage drew it, one sample per native pixel.
  std::vector<std::uint8_t> pictureOfB() {
    render::RenderTarget& t =
        app->sharedState->renderTargetTable.getOrCreate({kB, 320, 2, render::RenderTarget::kColorUsage});
    EXPECT_FALSE(t.isEmpty());
    if (t.isEmpty()) return {};
    const std::vector<std::uint8_t> rgba = readTarget(t);
    const std::uint32_t sx = std::max(1u, t.width / 320), sy = std::max(1u, t.height / 240);
    std::vector<std::uint8_t> native(320u * 240u * 4u);
    for (std::uint32_t y = 0; y < 240 && y * sy < t.height; ++y)
      for (std::uint32_t x = 0; x < 320; ++x)
        for (std::uint32_t c = 0; c < 4; ++c)
          native[(y * 320 + x) * 4 + c] = rgba[((y * sy) * t.width + x * sx) * 4 + c];
    return opaque(native);
  }
};

TEST_P(FramebufferBackground, ABackgroundOverThePreviousListsFramebufferShowsWhatTheGPUDrewThere) {
  const Case c = GetParam();
  app->emulatorConfig.renderToRAM = c.renderToRAM;
  app->enhancementConfig.framebufferFastPath = c.fastPath;
  start();
  useMicrocode("S2DEX2.fifo 2.08");
  for (std::uint32_t i = 0; i < 320 * 240; ++i) memory.set_u16(0x80000000u | (kA + i * 2), kOld);
  drawPatternIntoA();
  if (!c.renderToRAM) {
    ASSERT_EQ(rdramPixel(kA, 320, 20, 20), kOld) << "without render to RAM A keeps its old bytes";
  }
  drawBackgroundFromAIntoB(c.background);

  const std::vector<std::uint8_t> picture = pictureOfB();
  ASSERT_EQ(picture.size(), 320u * 240u * 4u);
  struct Probe {
    std::uint32_t x, y;
    const char* what;
  };
  // Inside the red rectangle neither RDRAM's old grey nor A's clear at the
  // copy's top-left pixel (the whole background sampled at one texel).
  const Probe probes[] = {{60, 40, "the red rectangle"}, {250, 200, "the green one"}, {5, 120, "the clear"}};
  for (const Probe& p : probes) {
    const std::array<int, 3> want = expand5551(patternAt(p.x, p.y));
    const std::uint8_t* got = &picture[(p.y * 320 + p.x) * 4];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(int(got[k]), want[k], 2) << p.what << " at " << p.x << "," << p.y;
    // The full sync's own drawing of B, written back.
    if (c.renderToRAM) {
      EXPECT_EQ(rdramPixel(kB, 320, p.x, p.y), patternAt(p.x, p.y)) << p.what << " in RDRAM at " << p.x << "," << p.y;
    }
  }
  // The golden is the pattern itself, one pixel each.
  expectMatchesGolden(picture, 320, 240, "background_from_framebuffer");
}

INSTANTIATE_TEST_SUITE_P(, FramebufferBackground,
                         ::testing::Values(Case{"OneCycleWithoutRenderToRAM", Background::OneCycle, true, false},
                                           Case{"OneCycleWithRenderToRAM", Background::OneCycle, true, true},
                                           Case{"CopyWithoutRenderToRAM", Background::Copy, true, false},
                                           Case{"CopyWithRenderToRAM", Background::Copy, true, true},
                                           Case{"CopyStripsWithoutRenderToRAM", Background::Copy, false, false},
                                           Case{"CopyStripsWithRenderToRAM", Background::Copy, false, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
