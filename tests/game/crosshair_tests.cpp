// The crosshair: its pictures against small golden PNGs, the spots the
// sprite hook reports, and the overlay's elements in the recording fake.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "game_world.h"
#include "kit/build_path.h"
#include "kit/temp_folder.h"
#include "platform/dialogs.h"
#include "platform/init.h"
#include "zvk/game/crosshair.h"
#include "zvk/game/neighbours.h"

namespace {
namespace ch = zvk::crosshair;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint32_t kStack = 0x80200000u;
constexpr std::uint32_t kSprite = 751;

void write_png(const std::filesystem::path& file, const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
  stbi_write_png(file.string().c_str(), static_cast<int>(w), static_cast<int>(h), 4, rgba.data(),
                 static_cast<int>(4 * w));
}
// The lambda is passed as a C function pointer and can't capture, so the vector travels through
// the context pointer and grows by n bytes per call.
Bytes png_bytes(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
  Bytes out;
  stbi_write_png_to_func([](void* c, void* d, int n) {
    auto* o = static_cast<Bytes*>(c);
    o->insert(o->end(), static_cast<std::uint8_t*>(d), static_cast<std::uint8_t*>(d) + n);
  }, &out, static_cast<int>(w), static_cast<int>(h), 4, rgba.data(), static_cast<int>(4 * w));
  return out;
}

// Within 2 per channel; the actual picture goes beside the build when not
// (and becomes the golden with ZVK_UPDATE_GOLDENS=1).
void expect_golden(const std::string& name, const Bytes& rgba, std::uint32_t n) {
  const std::filesystem::path golden = kit::build_path(ZVK_CROSSHAIR_GOLDEN_DIR) / (name + ".png");
  // The variable counts as set whatever its value. The golden is rewritten before it is loaded, so
  // the comparison below then reads back what was just written.
  if (std::getenv("ZVK_UPDATE_GOLDENS") != nullptr) write_png(golden, rgba, n, n);
  int w = 0, h = 0, c = 0;
  stbi_uc* px = stbi_load(golden.string().c_str(), &w, &h, &c, 4);
  // The size is checked first because the loop indexes px by rgba's length. For an unreadable
  // golden or a wrong size worst stays 0, so a failure "by 0" means one of these.
  bool same = px != nullptr && w == static_cast<int>(n) && h == static_cast<int>(n);
  int worst = 0;
  for (std::size_t i = 0; same && i < rgba.size(); ++i) worst = std::max(worst, std::abs(int{px[i]} - int{rgba[i]}));
  stbi_image_free(px);
  if (!same || worst > 2) {
    write_png(name + ".actual.png", rgba, n, n);
    ADD_FAILURE() << name << ": differs from " << golden << " by " << worst << " (see " << name << ".actual.png)";
  }
}

// Connects the crosshair to fakes and picks style 1. A frame in these tests is some sprite() calls
// followed by ch::update, which turns the recorded spots into ui.elements; an update before the
// first sprite() creates the overlay.
class Crosshair : public ::testing::Test {
 protected:
  game_world::GameWorld world;
  zvk::game::FakeOverlay ui;
  zvk::game::FakeNetplay net;
  kit::TempFolder data;

  Crosshair() {
    platform::set_headless_for_tests(true);
    ch::reset_for_tests();
    ui.folder = data.path();
    zvk::game::set_overlay_port(&ui);
    zvk::game::set_netplay_port(&net);
    style(1);
  }
  // The ports point at members of this object, which are destroyed after this body, so they are
  // detached here first.
  ~Crosshair() override {
    platform::dialogs::script({});
    zvk::game::set_overlay_port(nullptr);
    zvk::game::set_netplay_port(nullptr);
    ch::reset_for_tests();
  }
  static void style(std::uint32_t s) { game_world::GameWorld::set("enhancements", "crosshair_style", s); }
  // The sprite routine drawing at (x, y) with its two scale arguments.
  bool sprite(float x, float y, float sx = 1, float sy = 1, std::uint32_t number = kSprite) {
    // The scales are the fifth and sixth arguments, which the MIPS o32 convention passes on the
    // stack at offsets 16 and 20. The position goes in as the low 16 bits of a truncated integer:
    // 100.0 becomes 0x0064, and -1 would become 0xFFFF.
    world.memory.set_f32(kStack + 16, sx);
    world.memory.set_f32(kStack + 20, sy);
    return ch::record_position(world.rdram(), number, static_cast<std::uint32_t>(static_cast<std::int32_t>(x)) & 0xFFFFu,
                               static_cast<std::uint32_t>(static_cast<std::int32_t>(y)) & 0xFFFFu, kStack);
  }
  int shown() const {
    int n = 0;
    for (const auto& e : ui.elements) n += e.shown ? 1 : 0;
    return n;
  }
  // Game coordinates of element k in a 480 x 360 window.
  float gx(int k) const { return ui.elements[k].left * 480 / 100; }
  // Positions are percentages of the window: a top of 50 is 180 here.
  float gy(int k) const { return ui.elements[k].top * 360 / 100; }
};

TEST(CrosshairPictures, PreviewsAndImagesMatchTheirGoldens) {
  zvk::game::FakeOverlay ui;
  zvk::game::set_overlay_port(&ui);
  ch::register_images();
  // The fake is a local, so it is detached before the test can end.
  zvk::game::set_overlay_port(nullptr);
  ASSERT_EQ(ui.images.size(), 9u);
  for (std::size_t v = 0; v < 9; ++v) {
    EXPECT_EQ(ui.images[v].name, "?/zvk/crosshair_preview/" + std::to_string(v));
    ASSERT_EQ(ui.images[v].width, 96u);
    expect_golden("preview_" + std::to_string(v), ui.images[v].rgba, 96);
  }
  Bytes px;
  for (std::uint32_t s = 1; s <= 7; ++s) {
    ch::rasterize(px, s, s - 1, 128);  // each in another colour
    expect_golden("style_" + std::to_string(s) + "_128", px, 128);
  }
}

TEST(CrosshairPictures, TheDotIsSolidInsideAndClearOutside) {
  Bytes px;
  ch::rasterize(px, 3, 2, 96);
  // The picture spans -1 to 1 on both axes, so a pixel is 2 / 96 wide. Samples are taken at pixel
  // centres: column 0 lies at about -0.990, column 47 at -0.010.
  const double p = 2.0 / 96;
  for (std::uint32_t i = 0; i < 96; ++i)
    for (std::uint32_t j = 0; j < 96; ++j) {
      const double x = (j + 0.5) * p - 1, y = (i + 0.5) * p - 1;
      const std::uint8_t* c = &px[4 * (i * 96 + j)];
      // Within 0.1 the colour must be exact and opaque; beyond 0.28 plus half a pixel, about
      // 0.290, alpha must be 0. The band between, where edges may be partly covered, isn't
      // checked.
      if (std::hypot(x, y) < 0.1) {
        ASSERT_EQ(c[0], 255) << i << "," << j;
        ASSERT_EQ(c[1], 51);
        ASSERT_EQ(c[2], 38);
        ASSERT_EQ(c[3], 255);
      } else if (std::hypot(x, y) > 0.28 + p / 2) {
        ASSERT_EQ(c[3], 0) << i << "," << j;
      }
    }
}

TEST(CrosshairPictures, TheRingsOutlineIsAboutFourAndAHalfPixels) {
  Bytes px;
  ch::rasterize(px, 5, 1, 128);
  // The outline's coverage along the middle row, right half: two bands.
  double outline = 0;
  for (std::uint32_t j = 64; j < 128; ++j) {
    // Red separates the fill from the outline. A pixel with red and alpha 255 has fill equal to
    // alpha and adds 0; a black one with alpha 191 has no fill and adds 191 / 255 / 0.75, about 1.
    // The sum is therefore a width in pixels.
    const std::uint8_t* c = &px[4 * (64 * 128 + j)];
    const double alpha = c[3] / 255.0, fill = alpha * c[0] / 255.0;
    outline += (alpha - fill) / 0.75;
  }
  EXPECT_NEAR(outline / 2, 4.5, 0.25);
}

TEST(CrosshairPictures, DecodesAndShrinksPictures) {
  // 512 x 2: left half opaque red, right half transparent blue, so that
  // the mean colour ignores what can't be seen.
  Bytes src(4 * 512 * 2);
  for (std::uint32_t i = 0; i < 512 * 2; ++i) {
    // Column 300 is an opaque red stripe in the transparent half, so that shrinking has to mix it
    // with column 301.
    const bool left = i % 512 < 256 || i % 512 == 300;
    const std::uint8_t c[4] = {static_cast<std::uint8_t>(left ? 200 : 0), 0, static_cast<std::uint8_t>(left ? 0 : 255),
                               static_cast<std::uint8_t>(left ? 255 : 0)};
    std::copy(c, c + 4, &src[4 * i]);
  }
  ch::Picture pic;
  ASSERT_TRUE(ch::decode_picture(png_bytes(src, 512, 2), pic));
  EXPECT_EQ(pic.width, 256u);
  EXPECT_EQ(pic.height, 1u);
  // This pixel averages a 2 x 2 block, two opaque red and two transparent blue. Alpha is 2 * 255 /
  // 4 = 127.5, rounded to 128. The colour is weighted by alpha, so red stays 200, where a plain
  // mean would give 100 and let blue in.
  const std::uint8_t* mixed = &pic.rgba[4 * 150];  // source columns 300 and 301
  EXPECT_EQ(mixed[0], 200);
  EXPECT_EQ(mixed[2], 0);
  EXPECT_EQ(mixed[3], 128);
  EXPECT_EQ(pic.rgba[4 * 200 + 3], 0);
  EXPECT_EQ(pic.rgba[4 * 200 + 2], 0) << "black where nothing shows";
  for (const Bytes& bad : {Bytes{}, Bytes{1, 2, 3, 4, 5, 6, 7, 8}})
    EXPECT_FALSE(ch::decode_picture(bad, pic));
}

TEST_F(Crosshair, TracksReportedSpots) {
  ui.width = 480, ui.height = 360;
  ch::update(true);  // the overlay comes with the first frame that wants it
  ASSERT_EQ(ui.created, 1);
  EXPECT_TRUE(sprite(100, 100));
  EXPECT_TRUE(sprite(130, 120)) << "within 40 of the first: the same spot";
  EXPECT_FALSE(sprite(0, 0, 1, 1, 750)) << "other sprites are drawn";
  ch::update(true);
  ASSERT_EQ(shown(), 1);
  // The spot follows the latest report, (130, 120), plus 7 game pixels each way; the first report
  // would have given 107.
  EXPECT_FLOAT_EQ(gx(0), 137);
  EXPECT_FLOAT_EQ(gy(0), 127);
  EXPECT_FLOAT_EQ(ui.elements[0].width, 42);
  EXPECT_EQ(ui.elements[0].source, "?/zvk/crosshair/1");

  // These spots are 50 apart, so they don't merge. The hook answers true even for those that find
  // no free place beside the old spot.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(sprite(50.0f * i, 0)) << i;  // the fifth isn't even kept
  ch::update(true);
  EXPECT_EQ(shown(), 4) << "the old spot and three new ones";

  // The old spot was last reported one update before the new ones, so after these five it has
  // reached an age of 6 and is gone, while the others are at 5.
  for (int frame = 1; frame <= 5; ++frame) ch::update(true);
  EXPECT_EQ(shown(), 3) << "spots last reported 5 frames ago are still shown";
  ch::update(true);
  EXPECT_EQ(shown(), 0) << "and gone after 6";
}

TEST_F(Crosshair, OddScalesCountAsOne) {
  ui.width = 480, ui.height = 360;
  struct Case {
    float sx, sy, x, width;
  };
  // A usable scale puts the centre at 100 + 7 * sx and makes the width 42 * sx; 0, 8 and -1 fall
  // back to 1. The third case shows that the scales are judged apart: sy = 0 leaves sx = 2 in
  // force, giving 114 and 84.
  for (const Case c : {Case{0, 0, 107, 42}, Case{8, 8, 107, 42}, Case{2, 0, 114, 84}, Case{-1, 3, 107, 42}}) {
    ch::reset_for_tests();
    ch::update(true);
    sprite(100, 100, c.sx, c.sy);
    ch::update(true);
    EXPECT_FLOAT_EQ(gx(0), c.x) << c.sx;
    EXPECT_FLOAT_EQ(ui.elements[0].width, c.width) << c.sx;
  }
}

TEST_F(Crosshair, LetterboxesTheGamesScreenInTheWindow) {
  game_world::GameWorld::set("enhancements", "crosshair_size", 150.0);
  game_world::GameWorld::set("enhancements", "crosshair_opacity", 40.0);
  ch::update(true);
  // With the offset of 7 the spot is (240, 180), the middle of the game's screen. The scale is the
  // smaller of 1920 / 480 = 4 and 1080 / 360 = 3, and the 480 pixels left over are halved into ox,
  // so both percentages come to 50.
  sprite(233, 173);
  ch::update(true);
  // s = 3, ox = 240, oy = 0.
  EXPECT_FLOAT_EQ(ui.elements[0].left, (240 * 3 + 240) * 100.0f / 1920);
  EXPECT_FLOAT_EQ(ui.elements[0].top, 180 * 3 * 100.0f / 1080);
  // The size setting scales the width; the window's factor of 3 doesn't.
  EXPECT_FLOAT_EQ(ui.elements[0].width, 1.5f * 42);
  EXPECT_FLOAT_EQ(ui.elements[0].opacity, 0.4f);
  EXPECT_FALSE(ui.is_open) << "the context is closed again";
}

TEST_F(Crosshair, DrawsNothingInMenus) {
  ch::update(true);
  sprite(100, 100);
  ui.captured = true;
  ch::update(true);
  EXPECT_EQ(shown(), 0) << "a menu over the match";
  ui.captured = false;
  // Reported just before a menu frame, this spot would turn up in the next match frame if
  // update(false) kept it.
  sprite(100, 100);
  ch::update(false);
  EXPECT_EQ(shown(), 0) << "the game's own menus";
  ch::update(true);
  EXPECT_EQ(shown(), 0) << "their spots are forgotten";
}

TEST_F(Crosshair, TheGamesStyleMakesNoOverlay) {
  style(0);
  ch::update(true);
  EXPECT_FALSE(sprite(100, 100));
  ch::update(true);
  EXPECT_EQ(ui.created, 0);
}

TEST_F(Crosshair, ImageStyleWithoutAPictureStillHidesTheGamesSprite) {
  style(8);
  ch::update(true);
  // The answer depends on the chosen style and not on whether a picture is there, so neither
  // crosshair is seen.
  EXPECT_TRUE(sprite(100, 100));
  ch::update(true);
  EXPECT_EQ(shown(), 0);
  EXPECT_TRUE(ui.images.empty());
}

TEST_F(Crosshair, AChosenPictureIsKeptWholeAndShownSmaller) {
  const Bytes file = png_bytes(Bytes(4 * 1024 * 512, 0xFF), 1024, 512);
  const std::filesystem::path chosen = data / "wide.png";
  std::ofstream(chosen, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
  // The dialogs answer in this order: the first call picks the file, the second is cancelled.
  platform::dialogs::script({{true, {chosen}}, {false, {}}});
  ch::choose_image();
  ASSERT_EQ(ui.prompts.size(), 1u);
  EXPECT_EQ(ui.prompts[0].header, "Crosshair");
  EXPECT_EQ(ui.prompts[0].text, "Picture saved. Set <b>Crosshair</b> to <b>Image</b> to use it.");
  EXPECT_EQ(ui.prompts[0].button, "OK");
  // The file is saved byte for byte. Shrinking happens on loading, which is why the image
  // registered below is 256 x 128.
  EXPECT_EQ(ch::read_file_bytes(data / "custom_crosshair"), file);
  ch::choose_image();  // cancelled
  EXPECT_EQ(ui.prompts.size(), 1u);

  style(8);
  ch::update(true);
  sprite(100, 100);
  ch::update(true);
  ASSERT_EQ(ui.images.size(), 1u);
  EXPECT_EQ(ui.images[0].width, 256u);
  EXPECT_EQ(ui.images[0].height, 128u);
  ASSERT_EQ(shown(), 1);
  EXPECT_FLOAT_EQ(ui.elements[0].width, 42);
  EXPECT_FLOAT_EQ(ui.elements[0].height, 21) << "aspect 2";
}

TEST_F(Crosshair, PicturesThatCantBeUsedAreNotSaved) {
  const std::filesystem::path text = data / "notes.txt";
  std::ofstream(text) << "not a picture";
  const Bytes good = png_bytes(Bytes(4 * 4, 0xFF), 2, 2);
  const std::filesystem::path picture = data / "p.png";
  std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(good.data()),
                                                 static_cast<std::streamsize>(good.size()));
  // One file exists but doesn't decode, the other doesn't exist; both must end in the same prompt.
  platform::dialogs::script({{true, {text}}, {true, {data / "missing.png"}}});
  ch::choose_image();
  ch::choose_image();
  ASSERT_EQ(ui.prompts.size(), 2u);
  for (const auto& p : ui.prompts)
    EXPECT_EQ(p.text, "That file couldn't be read as a picture. Use a PNG, JPG, BMP or TGA file.");
  EXPECT_FALSE(std::filesystem::exists(data / "custom_crosshair"));

  // A save that fails keeps the old picture in use.
  platform::dialogs::script({{true, {picture}}});
  ch::choose_image();
  style(8);
  ch::update(true);
  sprite(100, 100);
  ch::update(true);
  ASSERT_EQ(ui.images.size(), 1u);
  // A directory with the temporary file's name keeps that file from being opened, so the save
  // fails before the stored picture is touched.
  std::filesystem::create_directory(data / "custom_crosshair.temp");  // the rewrite can't begin
  platform::dialogs::script({{true, {picture}}});
  ch::choose_image();
  EXPECT_EQ(ui.prompts.back().text, "The picture couldn't be saved.");
  sprite(100, 100);
  ch::update(true);
  EXPECT_EQ(ui.images.size(), 1u) << "not loaded again";
  EXPECT_EQ(shown(), 1);
}

TEST_F(Crosshair, InNetplayOnlyTheLocalViewsSpotsAreDrawn) {
  net.active = true;
  ui.width = 480, ui.height = 360;
  ch::update(true);
  EXPECT_TRUE(sprite(100, 100));
  ch::update(true);
  EXPECT_EQ(shown(), 1) << "without a mapping the spot is used as it is";
}

TEST(CrosshairPictures, PreviewMarkupListsTheStyles) {
  const std::string& html = ch::preview_html();
  // 129 is the length of the expected text, which stops just before the first preview's number.
  EXPECT_EQ(html.substr(0, 129),
            "<div style=\"display: inline-block; width: 96dp; margin: 0dp 8dp 20dp 0dp; text-align: center;\">"
            "<img src=\"?/zvk/crosshair_preview/");
  EXPECT_NE(html.find("crosshair_preview/8\" style=\"width: 64dp; height: 64dp;\"/><br/>Image</div>"), std::string::npos);
  EXPECT_EQ(html.rfind("</div>"), html.size() - 6);
}
}  // namespace
