// The synthetic game's frame list as the port's frame hook patches it: in a
// wide picture the hook fills the native area black, and that fill must come
// before the game's own clear and drawing, or it covers the whole picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "game/synthetic_game.h"
#include "kit/game_memory.h"
#include "n64os/renderer.h"
#include "zvk/game/hooks.h"

namespace {

constexpr std::uint32_t kGameModeWord = 0x801407B8u, kScreenWidthWord = 0x8014B510u;
constexpr std::uint32_t kMatchMode = 25;
constexpr std::uint32_t kBlack = 0x00010001u;  // the hook's fill colour

struct Fill {
  std::uint32_t color;  // the fill colour in force
  std::size_t position;  // command index in the list
  std::uint32_t left, top, right, bottom;  // pixels, the lower right inclusive
};

class SyntheticFrameList : public ::testing::TestWithParam<bool> {
 protected:
  kit::GameMemory memory;

  void SetUp() override {
    n64os::renderer::GraphicsConfig c;
    c.ar_option = GetParam() ? 1 : 0;  // "Expand" or "Original"
    n64os::renderer::update_graphics_config(c);
    zvk::dl_patch::reset_for_tests();
    memory.set_u32(kGameModeWord, kMatchMode);
    memory.set_u32(kScreenWidthWord, 320);
    synthetic::set_frame_hook(zvk::dl_patch::on_frame);
  }
  void TearDown() override {
    synthetic::set_frame_hook(nullptr);
    zvk::dl_patch::reset_for_tests();
    n64os::renderer::update_graphics_config({});
  }

  // The fill rectangles of a frame's list in order, and the index of its
  // first triangle command.
  std::vector<Fill> fills(std::uint32_t frame, std::size_t& firstTriangle) {
    const std::uint32_t start = synthetic::kListBuffers[frame & 1];
    const std::uint32_t end = synthetic::build_frame_list(memory.rdram(), frame);
    std::vector<Fill> out;
    std::uint32_t color = 0;
    firstTriangle = SIZE_MAX;
    for (std::uint32_t at = start, i = 0; at < end; at += 8, ++i) {
      const std::uint32_t w0 = memory.u32(at), w1 = memory.u32(at + 4);
      switch (w0 >> 24) {
        case 0xF7: color = w1; break;
        case 0xF6:
          out.push_back({color, i, (w1 >> 14) & 0x3FF, (w1 >> 2) & 0x3FF, (w0 >> 14) & 0x3FF, (w0 >> 2) & 0x3FF});
          break;
        case 0x05:
        case 0x06:
          if (firstTriangle == SIZE_MAX) firstTriangle = i;
          break;
        default: break;
      }
    }
    return out;
  }
};

TEST_P(SyntheticFrameList, TheGameClearsAndDrawsOverWhatTheHookAdds) {
  const bool wide = GetParam();
  const std::uint32_t clear = std::uint32_t(synthetic::kClearColor) << 16 | synthetic::kClearColor;
  const std::uint32_t rect = std::uint32_t(synthetic::kRectColor) << 16 | synthetic::kRectColor;
  // Two frames: the second is the hook's first call in the other buffer.
  for (std::uint32_t frame = 0; frame < 2; ++frame) {
    std::size_t firstTriangle = 0;
    const std::vector<Fill> f = fills(frame, firstTriangle);
    std::vector<std::uint32_t> colors;
    for (const Fill& fill : f) colors.push_back(fill.color);
    if (wide) {
      EXPECT_EQ(colors, (std::vector<std::uint32_t>{kBlack, clear, rect})) << "frame " << frame;
    } else {
      EXPECT_EQ(colors, (std::vector<std::uint32_t>{clear, rect})) << "frame " << frame;
    }
    ASSERT_FALSE(f.empty());
    EXPECT_LT(f.back().position, firstTriangle) << "the triangles come last, frame " << frame;
  }
}

// The HUD strip the CPU writes shows only where the game's clear leaves it;
// any other pixel the clear misses would show what RDRAM last held.
TEST_P(SyntheticFrameList, TheClearCoversTheScreenButTheHudStrip) {
  const std::uint32_t clear = std::uint32_t(synthetic::kClearColor) << 16 | synthetic::kClearColor;
  std::size_t firstTriangle = 0;
  std::vector<int> covered(320 * 240, 0);
  for (const Fill& f : fills(0, firstTriangle)) {
    if (f.color != clear) continue;
    for (std::uint32_t y = f.top; y <= f.bottom && y < 240; ++y)
      for (std::uint32_t x = f.left; x <= f.right && x < 320; ++x) covered[y * 320 + x] += 1;
  }
  const auto [left, top, right, bottom] = synthetic::kHudRect;
  int wrong = 0;
  for (std::uint32_t y = 0; y < 240; ++y)
    for (std::uint32_t x = 0; x < 320; ++x) {
      const bool hud = x >= left && x < right && y >= top && y < bottom;
      if ((covered[y * 320 + x] == 0) != hud) {
        if (wrong++ < 4) ADD_FAILURE() << "pixel " << x << "," << y << " cleared " << covered[y * 320 + x] << " times";
      }
    }
  EXPECT_EQ(wrong, 0);
}

// The textured rectangle a pack replaces: its texture loaded from game
// memory by a load block, then one rectangle of the render tile, between
// the fills and the triangles.
TEST_P(SyntheticFrameList, TheGameLoadsItsTextureAndDrawsOneTexturedRectangle) {
  std::size_t firstTriangle = 0;
  const std::vector<Fill> f = fills(0, firstTriangle);
  const std::uint32_t start = synthetic::kListBuffers[0];
  std::vector<std::uint32_t> opcodes;
  std::uint32_t image = 0;
  std::size_t rect = SIZE_MAX;
  for (std::uint32_t at = start, i = 0; i < firstTriangle; at += 8, ++i) {
    const std::uint32_t w0 = memory.u32(at), w1 = memory.u32(at + 4);
    if ((w0 >> 24) == 0xFD) image = w1;
    if ((w0 >> 24) == 0xE4) rect = i;
    opcodes.push_back(w0 >> 24);
  }
  EXPECT_EQ(image, synthetic::kTexture & 0x1FFFFFFFu) << "the texture image is the game's texture";
  ASSERT_NE(rect, SIZE_MAX) << "a textured rectangle before the triangles";
  EXPECT_GT(rect, f.back().position) << "drawn over the fills";
  EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), 0xF3u), 1) << "one load block";
  const std::uint32_t w0 = memory.u32(start + 8 * static_cast<std::uint32_t>(rect));
  const std::uint32_t w1 = memory.u32(start + 8 * static_cast<std::uint32_t>(rect) + 4);
  EXPECT_EQ(w0 & 0xFFFFFFu, (synthetic::kTexRect[2] * 4) << 12 | synthetic::kTexRect[3] * 4);
  EXPECT_EQ(w1, (synthetic::kTexRect[0] * 4) << 12 | synthetic::kTexRect[1] * 4) << "tile 0, the upper left";
}

INSTANTIATE_TEST_SUITE_P(AspectRatio, SyntheticFrameList, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Expand" : "Original";
                         });

}  // namespace
