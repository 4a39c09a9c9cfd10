// The synthetic game's textured rectangle on lavapipe, through the
// interpreter, the full sync and the workload stage: drawn in the game's own
// checkerboard, named by the hash the whole-program cases build their packs
// with (kit/synthetic_texture_hash.h), and drawn with a pack's image once a
// pack of that hash is loaded; of two packs that both replace it, the later.
// The frame's background and its HUD strip on the same path.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "application_gpu_fixture.h"
#include "image_pack.h"
#include "game/synthetic_game.h"
#include "game/synthetic_microcode.h"
#include "kit/png_file.h"
#include "kit/synthetic_texture_hash.h"
#include "kit/build_path.h"
#include "kit/temp_folder.h"
#include "render/texture_database.h"

namespace {
using namespace apptest;
namespace fs = std::filesystem;
using Rgb = std::array<int, 3>;

constexpr std::uint32_t physicalOf(std::uint32_t address) { return address & 0x1FFFFFFFu; }

Rgb expand(std::uint16_t c) {
  auto e = [](int v) { return (v << 3) | (v >> 2); };
  return {e((c >> 11) & 31), e((c >> 6) & 31), e((c >> 1) & 31)};
}

// Not DisplayListGpu: the game's microcode stays registered for the
// process, as the program registers it once.
class SyntheticTexturePack : public ApplicationGpu {
 protected:
  kit::TempFolder folder;
  std::uint32_t frame = 0;

  void begin() {
    start();
    ASSERT_TRUE(synthetic::register_microcode());
    synthetic::load_scene(memory.rdram());
    app->textureCache->setTexturePoolLimit(64ull << 20);
  }
  // One of the game's frames, drawn; the emulator state's own colour target.
  std::vector<std::uint8_t> drawFrame() {
    synthetic::build_frame_list(memory.rdram(), frame);
    const std::uint32_t list = physicalOf(synthetic::kListBuffers[frame & 1]);
    ++frame;
    app->emulatorState->rsp->resetForTask();
    app->interpreter->setupMicrocode(physicalOf(synthetic::kMicrocodeText), physicalOf(synthetic::kMicrocodeData),
                                     true);
    app->processDisplayLists(memory.rdram(), list, 0, true);
    waitForWorkloads();
    render::RenderTarget& target = app->emulatorState->renderTargetTable.getOrCreate(
        {physicalOf(synthetic::kFramebuffer), 320, 2, render::RenderTarget::kColorUsage});
    if (target.isEmpty()) return {};
    return readTarget(target);
  }
  static Rgb at(const std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* q = &p[(y * 320 + x) * 4];
    return {q[0], q[1], q[2]};
  }
  // The screen pixel in the middle of texel (x, y) of the rectangle.
  static std::array<std::uint32_t, 2> texelPixel(std::uint32_t x, std::uint32_t y) {
    return {synthetic::kTexRect[0] + x * synthetic::kTextureScale + synthetic::kTextureScale / 2,
            synthetic::kTexRect[1] + y * synthetic::kTextureScale + synthetic::kTextureScale / 2};
  }
  // Frames until the rectangle's first texel shows the colour (the upload
  // thread installs a replacement between frames); the last picture.
  std::vector<std::uint8_t> drawUntil(const Rgb& colour, std::array<std::uint32_t, 2> pixel = texelPixel(0, 0)) {
    std::vector<std::uint8_t> picture;
    for (int i = 0; i < 50; ++i) {
      picture = drawFrame();
      if (picture.empty()) return picture;
      if (at(picture, pixel[0], pixel[1]) == colour) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return picture;
  }
  // A folder pack whose one image, of one colour, replaces the game's
  // texture.
  fs::path pack(const std::string& name, const Rgb& colour) {
    return pack(name, kit::synthetic_texture_hash(), 32, 32, [&](std::uint32_t, std::uint32_t) { return colour; });
  }
  // A folder pack whose one image, width x height of pixel(x, y), replaces
  // the texture of that hash.
  template <class Pixel>
  fs::path pack(const std::string& name, std::uint64_t hash, std::uint32_t width, std::uint32_t height,
                Pixel pixel) {
    return writeImagePack(folder.path(), name, hash, width, height, pixel);
  }
};

TEST_F(SyntheticTexturePack, TheGamesRectangleShowsItsCheckerboardUnderTheHashPacksAreMadeWith) {
  begin();
  const std::vector<std::uint8_t> picture = drawFrame();
  ASSERT_FALSE(picture.empty());
  for (const auto& [x, y] : {texelPixel(0, 0), texelPixel(5, 5), texelPixel(15, 15)})
    EXPECT_EQ(at(picture, x, y), expand(synthetic::kTextureLight)) << x << "," << y;
  for (const auto& [x, y] : {texelPixel(4, 0), texelPixel(0, 7), texelPixel(11, 14)})
    EXPECT_EQ(at(picture, x, y), expand(synthetic::kTextureDark)) << x << "," << y;
  EXPECT_EQ(at(picture, synthetic::kTexRect[0] - 2, synthetic::kTexRect[1] + 2), expand(synthetic::kClearColor))
      << "the rectangle ends where it says";
  EXPECT_EQ(app->emulatorState->tmemHashSet.queuedHashes.count(kit::synthetic_texture_hash()), 1u)
      << "the renderer names the texture by the hash the fixtures compute";
}

TEST_F(SyntheticTexturePack, APackOfThatHashReplacesItAndOfTwoTheLaterWins) {
  begin();
  const Rgb violet{0x90, 0x30, 0xD0}, green{0x20, 0xC0, 0x40};
  const fs::path first = pack("violet", violet), second = pack("green", green);
  ASSERT_FALSE(drawFrame().empty());

  ASSERT_TRUE(app->textureCache->loadTexturePacks({{first, ""}}));
  std::vector<std::uint8_t> picture = drawUntil(violet);
  ASSERT_FALSE(picture.empty());
  for (const auto& [x, y] : {texelPixel(0, 0), texelPixel(4, 0), texelPixel(15, 15)})
    EXPECT_EQ(at(picture, x, y), violet) << x << "," << y;

  ASSERT_TRUE(app->textureCache->loadTexturePacks({{first, ""}, {second, ""}}));
  picture = drawUntil(green);
  EXPECT_EQ(at(picture, texelPixel(4, 4)[0], texelPixel(4, 4)[1]), green) << "the later pack wins";
  ASSERT_TRUE(app->textureCache->loadTexturePacks({{second, ""}, {first, ""}}));
  picture = drawUntil(violet);
  EXPECT_EQ(at(picture, texelPixel(4, 4)[0], texelPixel(4, 4)[1]), violet) << "the later pack wins";

  app->textureCache->unloadTexturePacks();
  picture = drawUntil(expand(synthetic::kTextureLight));
  EXPECT_EQ(at(picture, texelPixel(4, 0)[0], texelPixel(4, 0)[1]), expand(synthetic::kTextureDark))
      << "unloaded: the game's own texture again";
}

// The README's asset mod, its database as the README prints it and a
// violet picture where it says: the checker square shows the picture.
TEST_F(SyntheticTexturePack, TheReadmesAssetModShowsItsPicture) {
  begin();
  const std::string readme = kit::read_file(kit::build_path(ZVK_README));
  const std::string fence = "```json\n";
  std::string database;
  for (std::size_t at = readme.find(fence); at != std::string::npos && database.empty();
       at = readme.find(fence, at + 1)) {
    const std::size_t end = readme.find("```", at + fence.size());
    ASSERT_NE(end, std::string::npos);
    const std::string text = readme.substr(at + fence.size(), end - at - fence.size());
    if (text.find("\"textures\"") != std::string::npos) database = text;
  }
  ASSERT_FALSE(database.empty()) << "the README shows a render.json";
  const Rgb violet{0x90, 0x30, 0xD0};
  const fs::path dir = pack("readme", kit::synthetic_texture_hash(), 64, 64,
                            [&](std::uint32_t, std::uint32_t) { return violet; });
  fs::create_directories(dir / "textures");
  fs::rename(dir / "image.png", dir / "textures" / "checker.png");
  std::ofstream(dir / "render.json") << database;
  ASSERT_FALSE(drawFrame().empty());
  ASSERT_TRUE(app->textureCache->loadTexturePacks({{dir, ""}}));
  const std::vector<std::uint8_t> picture = drawUntil(violet);
  ASSERT_FALSE(picture.empty());
  for (const auto& [x, y] : {texelPixel(0, 0), texelPixel(4, 0), texelPixel(15, 15)})
    EXPECT_EQ(at(picture, x, y), violet) << x << "," << y;
}

// The rest of the game's frame on the same path: the brick wall drawn
// under the 2D microcode twice as large as its image, and the HUD strip the
// game writes by CPU before its first frame, which no draw of the frame
// covers and which reaches the target only from RDRAM.
using SyntheticFrame = SyntheticTexturePack;

TEST_F(SyntheticFrame, TheWallShowsItsBricksAndTheStripWhatTheCpuWrote) {
  begin();
  synthetic::draw_hud(memory.rdram());
  const std::vector<std::uint8_t> picture = drawFrame();
  ASSERT_FALSE(picture.empty());
  struct Area {
    const char* what;
    std::uint32_t left, top, right, bottom;
    std::uint16_t (*expected)(std::uint32_t x, std::uint32_t y);
  };
  const auto [wl, wt, wr, wb] = synthetic::kBackgroundFrame;
  const auto [hl, ht, hr, hb] = synthetic::kHudRect;
  // The wall's last column and row of pixels are left out: a scaled
  // background ends at its image's last texel centre.
  const Area areas[] = {
      {"the wall", wl, wt, wr - 1, wb - 1,
       [](std::uint32_t x, std::uint32_t y) {
         return synthetic::background_texel((x - synthetic::kBackgroundFrame[0]) / synthetic::kBackgroundScale,
                                            (y - synthetic::kBackgroundFrame[1]) / synthetic::kBackgroundScale);
       }},
      {"the strip", hl, ht, hr, hb, synthetic::hud_pixel},
  };
  for (const Area& a : areas) {
    int wrong = 0;
    for (std::uint32_t y = a.top; y < a.bottom; ++y)
      for (std::uint32_t x = a.left; x < a.right; ++x)
        if (at(picture, x, y) != expand(a.expected(x, y)) && wrong++ < 4)
          ADD_FAILURE() << a.what << " at " << x << "," << y;
    EXPECT_EQ(wrong, 0) << a.what;
  }
  using Pixel = std::array<std::uint32_t, 2>;
  for (const auto& [x, y] : {Pixel{wr, wt + 4}, Pixel{wl + 4, wb}, Pixel{wl - 1, wt + 4}, Pixel{wl + 4, wt - 1}})
    EXPECT_EQ(at(picture, x, y), expand(synthetic::kClearColor)) << "beside the wall at " << x << "," << y;
}

// A pack entry named by the wall's hash, the one the debugger lists its S2D
// command by, replaces the whole wall, however the background would be
// drawn: a picture of four quadrants, twice the image's size, fills the
// wall's frame pixel for pixel, with the framebuffer fast path on or off.
class SyntheticBackgroundPack : public SyntheticTexturePack, public ::testing::WithParamInterface<bool> {
 protected:
  static Rgb quadrant(std::uint32_t x, std::uint32_t y) {
    static const Rgb colours[4] = {{0xE0, 0x20, 0x20}, {0x20, 0xE0, 0x20}, {0x20, 0x20, 0xE0}, {0xF0, 0xF0, 0x30}};
    return colours[(x >= synthetic::kBackgroundWidth ? 1 : 0) + (y >= synthetic::kBackgroundHeight ? 2 : 0)];
  }
};

TEST_P(SyntheticBackgroundPack, APackOfTheBackgroundsHashReplacesTheWholeWall) {
  app->enhancementConfig.framebufferFastPath = GetParam();
  begin();
  constexpr std::uint32_t kWidth = synthetic::kBackgroundWidth * synthetic::kBackgroundScale;
  constexpr std::uint32_t kHeight = synthetic::kBackgroundHeight * synthetic::kBackgroundScale;
  const fs::path bricks = pack("bricks", kit::synthetic_background_hash(), kWidth, kHeight, quadrant);
  const std::vector<std::uint8_t> own = drawFrame();
  ASSERT_FALSE(own.empty());
  const auto [wl, wt, wr, wb] = synthetic::kBackgroundFrame;
  ASSERT_EQ(at(own, wl + 1, wt + 1), expand(synthetic::kBrickMortar)) << "the game's own wall first";

  ASSERT_TRUE(app->textureCache->loadTexturePacks({{bricks, ""}}));
  const std::vector<std::uint8_t> picture = drawUntil(quadrant(0, 0), {wl + 4, wt + 4});
  ASSERT_FALSE(picture.empty());
  // Every pixel of the frame but the seams between the quadrants, which
  // the filter may blend, and the last column and row (a scaled background
  // ends at its image's last texel centre).
  int wrong = 0;
  for (std::uint32_t y = wt; y < wb - 1; ++y)
    for (std::uint32_t x = wl; x < wr - 1; ++x) {
      const std::uint32_t px = x - wl, py = y - wt;
      if (px + 1 == kWidth / 2 || px == kWidth / 2 || py + 1 == kHeight / 2 || py == kHeight / 2) continue;
      if (at(picture, x, y) != quadrant(px, py) && wrong++ < 4) ADD_FAILURE() << "the wall at " << x << "," << y;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(at(picture, wr + 1, wt + 4), expand(synthetic::kClearColor)) << "the frame ends where it says";
  expectMatchesGolden(opaque(picture), 320, 240, "synthetic_background_pack");
}

// The wall scrolled half its image right and half down: the game's own
// image wraps at its right and bottom edges, and so does the pack's, each
// pixel showing the replacement's texel at the wrapped place rather than
// its edge texel.
TEST_P(SyntheticBackgroundPack, AScrolledWallShowsThePackWrappedAtTheImagesEdges) {
  app->enhancementConfig.framebufferFastPath = GetParam();
  begin();
  constexpr std::uint32_t kWidth = synthetic::kBackgroundWidth * synthetic::kBackgroundScale;
  constexpr std::uint32_t kHeight = synthetic::kBackgroundHeight * synthetic::kBackgroundScale;
  constexpr std::uint32_t kScrollX = synthetic::kBackgroundWidth / 2, kScrollY = synthetic::kBackgroundHeight / 2;
  // Image x and y in 10.5, beside the image's width and height in 10.2.
  runtime::store_u32(memory.rdram(), synthetic::kBackgroundRecord, (kScrollX * 32) << 16 | synthetic::kBackgroundWidth * 4);
  runtime::store_u32(memory.rdram(), synthetic::kBackgroundRecord + 8,
                     (kScrollY * 32) << 16 | synthetic::kBackgroundHeight * 4);
  const fs::path bricks = pack("bricks", kit::synthetic_background_hash(), kWidth, kHeight, quadrant);
  ASSERT_TRUE(app->textureCache->loadTexturePacks({{bricks, ""}}));
  const auto [wl, wt, wr, wb] = synthetic::kBackgroundFrame;
  // The frame's first pixel shows the image's texel (kScrollX, kScrollY).
  const std::vector<std::uint8_t> picture =
      drawUntil(quadrant(2 * kScrollX, 2 * kScrollY), {wl + 4, wt + 4});
  ASSERT_FALSE(picture.empty());
  // The replacement's pixel under each of the frame's: one a pixel, the
  // image's texels wrapped. Its quadrant seams and the wrap's, where the
  // filter may blend, are left out, and the last column and row as above.
  auto wrapped = [](std::uint32_t p, std::uint32_t scroll, std::uint32_t size) {
    return ((p / synthetic::kBackgroundScale + scroll) % size) * synthetic::kBackgroundScale +
           p % synthetic::kBackgroundScale;
  };
  auto seam = [](std::uint32_t p, std::uint32_t size) { return p % (size / 2) == 0 || (p + 1) % (size / 2) == 0; };
  int wrong = 0, checked = 0;
  for (std::uint32_t y = wt; y < wb - 1; ++y)
    for (std::uint32_t x = wl; x < wr - 1; ++x) {
      const std::uint32_t px = x - wl, py = y - wt;
      if (seam(px, kWidth) || seam(py, kHeight)) continue;
      ++checked;
      const Rgb expected = quadrant(wrapped(px, kScrollX, synthetic::kBackgroundWidth),
                                    wrapped(py, kScrollY, synthetic::kBackgroundHeight));
      if (at(picture, x, y) != expected && wrong++ < 4) ADD_FAILURE() << "the wall at " << x << "," << y;
    }
  EXPECT_GT(checked, 1000);
  EXPECT_EQ(wrong, 0) << "of " << checked;
  expectMatchesGolden(opaque(picture), 320, 240, "synthetic_background_pack_wrapped");
}

INSTANTIATE_TEST_SUITE_P(, SyntheticBackgroundPack, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FastPath" : "Strips");
                         });

}  // namespace
