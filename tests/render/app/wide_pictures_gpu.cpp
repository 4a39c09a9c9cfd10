// A hand-built list drawn by the workload stage into a target wider than the
// game's 4:3: "Expand" in a 16:9 window, extended elements anchored at the
// edges (origin weight 1). On lavapipe, compared with a golden checked by eye.
#include <gtest/gtest.h>

#include <array>

#include "application_gpu_fixture.h"

namespace {
using namespace apptest;

constexpr std::uint32_t kImage = 0x300000;
constexpr std::uint32_t kList = 0x100000;
constexpr std::uint16_t kClear = 0x2229, kLeft = 0x07C1, kCentre = 0xFFC1, kRight = 0xF801;  // RGBA5551
constexpr std::uint32_t kPrim = 0xFF00FFFFu;                                               // RGBA8, magenta
constexpr std::uint32_t kMarker = 0xE05A564Bu;
constexpr std::uint32_t kFillRectAligned = 0x64000003u, kScissorAligned = 0x64000005u;
constexpr std::uint32_t kOriginLeft = 0, kOriginRight = 1024;

constexpr std::uint32_t fillWord(std::uint16_t c) { return std::uint32_t(c) << 16 | c; }
constexpr std::uint32_t corner(std::uint32_t x, std::uint32_t y) { return (x * 4) << 12 | (y * 4); }
// The extended rectangle's corners: signed 16-bit quarter pixels, x from the
// edge its origin names.
constexpr std::uint32_t quarterPair(std::int32_t a, std::int32_t b) {
  return std::uint32_t(std::uint16_t(a * 4)) << 16 | std::uint16_t(b * 4);
}

class WidePictures : public DisplayListGpu {
 protected:
  void SetUp() override {
    DisplayListGpu::SetUp();
    if (HasFatalFailure()) return;
    app->userConfig.aspectRatio = render::UserConfiguration::AspectRatio::Expand;
    app->userConfig.extAspectRatio = render::UserConfiguration::AspectRatio::Expand;
    app->userConfig.resolution = render::UserConfiguration::Resolution::Original;
  }
  // A 16:9 window as the present stage would publish it.
  void useWideWindow() {
    std::lock_guard lock(app->sharedState->mutex);
    app->sharedState->swapChainWidth = 1280;
    app->sharedState->swapChainHeight = 720;
  }

  // A clear over the whole image; fill rectangles anchored left, centred
  // without origin and anchored right; a one-cycle rectangle of the primitive
  // colour anchored left, drawn as a rectangle rather than as a clear. A drawn
  // rectangle is clipped by its scissor, which is narrowed around the centre
  // unless it has origins too: the list widens it to the target's edges, as
  // the port's patches do for elements at the sides.
  void writeList() {
    std::uint32_t at = kList;
    auto cmd = [&](std::uint32_t w0, std::uint32_t w1) {
      put(at, w0, w1);
      at += 8;
    };
    cmd(kMarker, 0x10000000u | (kFillRectAligned >> 24));  // the extended commands under opcode 0x64
    cmd(0xFF10013Fu, kImage);                               // G_SETCIMG RGBA16, 320 wide
    cmd(0xED000000u, corner(320, 240));
    cmd(0xEF3000C0u, 0);  // fill cycle, no colour dither
    cmd(0xF7000000u, fillWord(kClear));
    cmd(0xF6000000u | corner(319, 239), corner(0, 0));
    cmd(0xF7000000u, fillWord(kLeft));
    cmd(kFillRectAligned, kOriginLeft << 12 | kOriginLeft);  // both edges anchored left
    cmd(quarterPair(16, 16), quarterPair(55, 55));              // [16, 56) x [16, 56), inclusive corner
    cmd(0xF7000000u, fillWord(kCentre));
    cmd(0xF6000000u | corner(179, 55), corner(140, 16));  // [140, 180): narrowed around the centre
    cmd(0xF7000000u, fillWord(kRight));
    cmd(kFillRectAligned, kOriginRight << 12 | kOriginRight);  // both edges anchored right
    cmd(quarterPair(264 - 320, 16), quarterPair(303 - 320, 55));  // [264, 304) natively
    cmd(0xE7000000u, 0);           // G_RDPPIPESYNC
    cmd(0xEF0000C0u, 0x0F0C4000u);  // one cycle, opaque surface, no colour dither
    // The primitive colour in both cycles, colour and alpha.
    cmd(0xFC000000u | (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u,
        (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (3u << 15) | (7u << 12) | (3u << 9) | (3u << 6) |
            (7u << 3) | 3u);
    cmd(0xFA000000u, kPrim);
    cmd(kScissorAligned, kOriginRight << 14 | kOriginLeft << 2);  // from the left edge to the right edge
    cmd(quarterPair(0, 0), quarterPair(0, 240));
    cmd(kFillRectAligned, kOriginLeft << 12 | kOriginLeft);
    cmd(quarterPair(16, 120), quarterPair(56, 160));  // [16, 56) x [120, 160)
    cmd(0xE9000000u, 0);
    cmd(0xDF000000u, 0);
  }
};

std::array<int, 3> expand5551(std::uint16_t c) {
  auto e = [](int v) { return (v << 3) | (v >> 2); };
  return {e((c >> 11) & 31), e((c >> 6) & 31), e((c >> 1) & 31)};
}

TEST_F(WidePictures, RectanglesAnchoredByExtendedCommandsKeepTheirEdgesInAWideTarget) {
  start();
  useWideWindow();
  useMicrocode("F3DEX2.fifo 2.08");
  writeList();
  app->processDisplayLists(memory.rdram(), kList, 0, true);
  waitForWorkloads();

  // The workload stage's own target: 4/3 wider than the image.
  render::RenderTarget& target =
      app->sharedState->renderTargetTable.getOrCreate({kImage, 320, 2, render::RenderTarget::kColorUsage});
  ASSERT_FALSE(target.isEmpty());
  const std::uint32_t W = target.width;
  EXPECT_NEAR(double(W), 320.0 * 4.0 / 3.0, 2.0);
  EXPECT_EQ(target.height, 240u);
  const std::vector<std::uint8_t> picture = opaque(readTarget(target));
  ASSERT_EQ(picture.size(), std::size_t(W) * 240u * 4u);
  auto rgb = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* q = &picture[(std::size_t(y) * W + x) * 4];
    return std::array<int, 3>{q[0], q[1], q[2]};
  };
  const std::array<int, 3> prim{255, 0, 255};
  // The clear spans the image and is widened over the whole target.
  EXPECT_EQ(rgb(1, 1), expand5551(kClear));
  EXPECT_EQ(rgb(W - 2, 238), expand5551(kClear));
  // Anchored left: the left edge stays 16 pixels in, the width about 40
  // pixels (a clear's right edge rounds up, a rectangle's to nearest).
  EXPECT_EQ(rgb(15, 30), expand5551(kClear));
  EXPECT_EQ(rgb(16, 30), expand5551(kLeft));
  EXPECT_EQ(rgb(55, 30), expand5551(kLeft));
  EXPECT_EQ(rgb(58, 30), expand5551(kClear));
  EXPECT_EQ(rgb(15, 130), expand5551(kClear));
  EXPECT_EQ(rgb(16, 130), prim);
  EXPECT_EQ(rgb(55, 130), prim);
  EXPECT_EQ(rgb(56, 130), expand5551(kClear));
  // Anchored right: 16 pixels in from the target's right edge.
  EXPECT_EQ(rgb(W - 17, 30), expand5551(kRight));
  EXPECT_EQ(rgb(W - 15, 30), expand5551(kClear));
  // Without origin: narrowed to three quarters around the centre.
  EXPECT_EQ(rgb(W / 2 - 12, 30), expand5551(kCentre));
  EXPECT_EQ(rgb(W / 2 + 12, 30), expand5551(kCentre));
  EXPECT_EQ(rgb(W / 2 - 22, 30), expand5551(kClear));
  EXPECT_EQ(rgb(W / 2 + 22, 30), expand5551(kClear));
  expectMatchesGolden(picture, W, 240, "wide_anchored_rectangles");
}

}  // namespace
