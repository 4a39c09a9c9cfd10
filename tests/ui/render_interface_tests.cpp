// The UI's render interface on lavapipe: pictures against golden PNGs, one
// and four samples agreeing, texture handles, buffer growth and the
// validation layer's silence.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <RmlUi/Core/CpuRenderInterface.h>
#include <kit/dds_file.h>
#include <kit/temp_folder.h>

#include "fixture_document.h"
#include "render/image_decode.h"
#include "render_fixture.h"

namespace {

using uirendertest::Picture;
using uirendertest::UiRenderTest;

// A 4 x 4 PNG: red, green, blue and white quarters.
std::vector<std::uint8_t> quarters_png() {
  std::vector<std::uint8_t> rgba(4 * 4 * 4);
  // q numbers the quarters row by row: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
  // Pixel x 3, y 1 gives 0 * 2 + 1 = 1, the green one, and quarter 3 sets all three channels and
  // so is white.
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) {
      std::uint8_t* p = &rgba[(y * 4 + x) * 4];
      const int q = (y / 2) * 2 + x / 2;
      p[0] = (q == 0 || q == 3) ? 255 : 0;
      p[1] = (q == 1 || q == 3) ? 255 : 0;
      p[2] = (q == 2 || q == 3) ? 255 : 0;
      p[3] = 255;
    }
  std::vector<std::uint8_t> bytes;
  // The callback appends to the vector, so the file comes out whole however many pieces the writer
  // hands over. The last argument is the row stride in bytes, 4 pixels of 4 bytes.
  stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        auto* b = static_cast<std::vector<std::uint8_t>*>(out);
        b->insert(b->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
      },
      &bytes, 4, 4, 4, rgba.data(), 16);
  return bytes;
}

// Rows of `width` pixels whose colour runs with x and y.
std::vector<std::uint8_t> ramp(std::uint32_t width, std::uint32_t height) {
  // Widened before multiplying, so the byte count is worked out in size_t and not in 32 bits.
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; y++)
    for (std::uint32_t x = 0; x < width; x++) {
      std::uint8_t* p = &rgba[(std::size_t(y) * width + x) * 4];
      // Red runs left to right and green top to bottom, both reaching 255 at the far edge: a width
      // of 3 gives 0, 127 and 255. A width or height of one takes a fixed value because width - 1
      // or height - 1 would divide by zero. Swapped axes or a slipped row therefore show up in the
      // picture.
      p[0] = std::uint8_t(width == 1 ? 255 : x * 255 / (width - 1));
      p[1] = std::uint8_t(height == 1 ? 0 : y * 255 / (height - 1));
      p[2] = 128;
      p[3] = 255;
    }
  return rgba;
}

// A queued image loaded by name, with the size it must report.
Rml::TextureHandle load(Rml::RenderInterface& r, const char* name, Rml::Vector2i expected) {
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value. After a failed load the caller still draws with whatever handle is left, and the test
  // is marked failed.
  Rml::TextureHandle handle = 0;
  Rml::Vector2i size;
  EXPECT_TRUE(r.LoadTexture(handle, size, name)) << name;
  EXPECT_EQ(size, expected) << name;
  return handle;
}

// One drawing, run at both sample counts. The name picks the golden and also becomes the suffix of
// the test's name, so it has to be unique and made of letters, digits and underscores.
struct Scene {
  const char* name;
  std::function<void(UiRenderTest&, Rml::RenderInterface&)> draw;
  // Pixels the four-sample picture may have off: lavapipe's multisampled
  // scissor lets half the samples of the pixel left of and above a region
  // through, and sloped edges are smoothed.
  int multisample_limit = 40;
};

// A row added here becomes a test by itself, because the suite's range is taken from the array's
// size.
const Scene kScenes[] = {
    {"vertex_colours",
     [](UiRenderTest& t, Rml::RenderInterface& r) {
       t.quad(r, 8, 8, 56, 56, 0, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}});
     }},
    {"queued_png",
     [](UiRenderTest& t, Rml::RenderInterface& r) {
       // The picture has to be queued before the load that asks for it: a name nobody queued still
       // loads, but as a 1 x 1 transparent texture.
       t.ui.queue_image_from_file_bytes("?quarters", quarters_png());
       t.quad(r, 8, 8, 56, 56, load(r, "?quarters", {4, 4}));
     }},
    {"rgba32_width3",
     [](UiRenderTest& t, Rml::RenderInterface& r) {
       // Three pixels make a row of 12 bytes, far from a multiple of 256, while the 64 pixels of
       // the next scene make exactly 256. Between them the two scenes cover rows that need padding
       // to a 256-byte pitch and rows that don't.
       t.ui.queue_image_from_rgba32("?three", ramp(3, 2), 3, 2);
       t.quad(r, 8, 8, 56, 40, load(r, "?three", {3, 2}));
     }},
    {"rgba32_width64",
     [](UiRenderTest& t, Rml::RenderInterface& r) {
       t.ui.queue_image_from_rgba32("?wide", ramp(64, 4), 64, 4);
       t.quad(r, 0, 16, 64, 48, load(r, "?wide", {64, 4}));
     }},
    {"scissor",
     [](UiRenderTest& t, Rml::RenderInterface& r) {
       r.EnableScissorRegion(true);
       // The region is x, y, width and height, so it covers x 10 to 40 and y 20 to 40 of a quad
       // that fills the picture.
       r.SetScissorRegion(10, 20, 30, 20);
       t.quad(r, 0, 0, 64, 64, 0, {{255, 255, 0, 255}});
       // Regions reaching past the output are clipped to it.
       r.SetScissorRegion(-20, 50, 40, 100);
       // What is left of the region is x 0 to 20 from y 50 down to the bottom edge.
       t.quad(r, 0, 0, 64, 64, 0, {{0, 255, 255, 255}});
       r.EnableScissorRegion(false);
       // This quad lies wholly outside the last region, so it appears only if switching the
       // scissor off took effect.
       t.quad(r, 48, 4, 60, 16, 0, {{255, 0, 255, 255}});
     },
     80},
    {"transform",
     [](UiRenderTest& t, Rml::RenderInterface& r) {
       // The rightmost factor acts first: the centre (32, 32) moves to the origin, the turn of 30
       // degrees happens there, and the last translation moves it back. The quad below is centred
       // on that same point and so turns in place.
       const Rml::Matrix4f rotate = Rml::Matrix4f::Translate(32, 32) * Rml::Matrix4f::RotateZ(3.14159265f / 6) *
                                    Rml::Matrix4f::Translate(-32, -32);
       r.SetTransform(&rotate);
       t.quad(r, 12, 26, 52, 38, 0, {{255, 128, 0, 255}});
       // A null transform goes back to none. The white corner quad that follows would be turned
       // out of its place if the rotation stayed on.
       r.SetTransform(nullptr);
       t.quad(r, 2, 2, 10, 10, 0, {{255, 255, 255, 255}});
     },
     80},
    {"translucent",
     [](UiRenderTest& t, Rml::RenderInterface& r) {
       // The two quads overlap from 24 to 40 on both axes, where the green blends over the result
       // of the red. Drawing them in the other order would change that square.
       t.quad(r, 8, 8, 40, 40, 0, {{255, 0, 0, 128}});
       t.quad(r, 24, 24, 56, 56, 0, {{0, 255, 0, 64}});
     }},
};

// The parameter is an index into kScenes, not a Scene, which keeps it a plain int that gtest can
// print.
class UiScenes : public UiRenderTest, public ::testing::WithParamInterface<int> {};

TEST_P(UiScenes, SingleAndMultisampledMatchTheGolden) {
  const Scene& scene = kScenes[GetParam()];
  Picture pictures[2];
  const std::uint32_t sample_counts[2] = {1, 4};
  for (int i = 0; i < 2; i++) {
    // Every round builds the interface afresh and resets it at the end, because the sample count
    // is fixed at init.
    init(sample_counts[i]);
    ASSERT_NE(ui.get_impl(), nullptr);
    // Checks that the device granted the count asked for; otherwise the second round could quietly
    // compare two single-sample pictures.
    EXPECT_EQ(ui.get_impl()->multisampling.sampleCount, sample_counts[i]);
    pictures[i] = frame([&](Rml::RenderInterface& r) { scene.draw(*this, r); });
    // A fatal assertion inside a helper returns from that helper alone, so the test has to ask
    // whether one fired before it goes on with the picture.
    ASSERT_FALSE(HasFatalFailure());
    ui.reset();
  }
  // Both pictures are held to the one golden named after the scene, the second under its own label
  // and with the scene's allowance. They are then compared with each other too, since two pictures
  // can each be near the golden while off in different pixels.
  expect_golden(scene.name, pictures[0]);
  expect_golden(scene.name, pictures[1], std::string(scene.name) + "_ms4", scene.multisample_limit);
  expect_alike(pictures[0], pictures[1], scene.name, scene.multisample_limit);
}

// The generator turns the index back into the scene's name, so a failure or a test filter reads
// "scissor" and not a number.
INSTANTIATE_TEST_SUITE_P(Scenes, UiScenes, ::testing::Range(0, int(std::size(kScenes))),
                         [](const auto& info) { return std::string(kScenes[info.param].name); });

// Exact values the pictures stand for, whatever the goldens say.
TEST_F(UiRenderTest, ColoursBlendAsTheUiExpects) {
  // Colours and scissor edges must come out the same with and without multisampling, so the same
  // checks run for both counts.
  for (std::uint32_t samples : {1u, 4u}) {
    init(samples);
    const Picture p = frame([&](Rml::RenderInterface& r) {
      quad(r, 8, 8, 40, 40, 0, {{255, 0, 0, 128}});
      r.EnableScissorRegion(true);
      r.SetScissorRegion(50, 50, 4, 4);
      quad(r, 0, 0, 64, 64, 0, {{255, 255, 255, 255}});
    });
    // Half red over the background (26, 51, 77).
    EXPECT_NEAR(p.at(20, 20)[0], 141, 2) << samples;
    // Alpha 128 leaves 127/255 of the background. Red is 128 + 26 * 127/255, about 141; green is
    // 51 * 127/255, about 25; blue is 77 * 127/255, about 38. The tolerance of 2 covers rounding.
    EXPECT_NEAR(p.at(20, 20)[1], 25, 2) << samples;
    EXPECT_NEAR(p.at(20, 20)[2], 38, 2) << samples;
    EXPECT_EQ(p.at(2, 2)[0], 26) << samples;
    EXPECT_EQ(p.at(51, 51)[0], 255) << samples;
    // The region covers x 50 to 53. Pixel 54 is the first one to its right, but on the left 48 is
    // read and not 49, because with four samples the pixel next to the region may let some samples
    // through.
    EXPECT_EQ(p.at(48, 51)[0], 26) << samples;
    EXPECT_EQ(p.at(54, 51)[0], 26) << samples;
    ui.reset();
  }
}

TEST_F(UiRenderTest, TextureHandles) {
  init(1);
  Rml::RenderInterface& r = *ui.get_rml_interface();
  ui::RmlRenderInterface_Render_impl& impl = *ui.get_impl();
  const Picture p = frame([&](Rml::RenderInterface&) {
    // Both outputs start at values no load would give here, so the checks below prove that the
    // call wrote them.
    Rml::TextureHandle handle = 77;
    Rml::Vector2i size{5, 5};
    EXPECT_TRUE(r.LoadTexture(handle, size, "?nobody"));
    // An unknown name is no failure: the load answers true and hands out the reserved handle 1.
    // Handle 0 is the other reserved one, meaning no texture.
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(size, Rml::Vector2i(1, 1));
    quad(r, 0, 0, 32, 32, handle, {{255, 0, 0, 255}});  // transparent texture: nothing shows

    // Queued once and loaded twice: the first load must not use up the picture, and each load gets
    // a handle of its own, so releasing one need not touch the other.
    ui.queue_image_from_rgba32("?twice", ramp(2, 2), 2, 2);
    Rml::TextureHandle first = 0, second = 0;
    EXPECT_TRUE(r.LoadTexture(first, size, "?twice"));
    EXPECT_TRUE(r.LoadTexture(second, size, "?twice"));
    EXPECT_GE(first, 2u);
    EXPECT_NE(first, second);

    Rml::TextureHandle generated = 99;
    // An area of zero, in either direction, succeeds with handle 0. The null pixel pointer is
    // allowed here because there is nothing to read.
    EXPECT_TRUE(r.GenerateTexture(generated, nullptr, {0, 16}));
    EXPECT_EQ(generated, 0u);
    EXPECT_TRUE(r.GenerateTexture(generated, nullptr, {16, 0}));
    EXPECT_EQ(generated, 0u);
    const std::vector<std::uint8_t> pixels = ramp(3, 3);
    EXPECT_TRUE(r.GenerateTexture(generated, pixels.data(), {3, 3}));
    // Loaded and generated textures draw from the same rising sequence of handles, so a generated
    // one is higher than those loaded before it.
    EXPECT_GT(generated, second);

    // Reserved handles survive a release; a released handle draws untextured.
    quad(r, 0, 32, 4, 36, 0, {{26, 51, 77, 255}});
    r.ReleaseTexture(0);
    r.ReleaseTexture(1);
    r.ReleaseTexture(generated);
    // A handle that was never given out; releasing it has to pass without effect.
    r.ReleaseTexture(12345);
    EXPECT_EQ(impl.textures.count(0), 1u);
    EXPECT_EQ(impl.textures.count(1), 1u);
    EXPECT_EQ(impl.textures.count(generated), 0u);
    // The handle was released just above, yet the quad must still be drawn, in its plain vertex
    // colour. The next quad asks the same of a handle that never existed.
    quad(r, 32, 32, 64, 64, generated, {{0, 255, 0, 255}});
    quad(r, 32, 0, 64, 32, 0xDEADBEEF, {{0, 0, 255, 255}});
  });
  // The red quad went through the transparent texture of handle 1, so the background's 26 remains.
  // An untextured fallback would have left 255 here.
  EXPECT_EQ(p.at(10, 10)[0], 26);
  EXPECT_EQ(p.at(48, 48)[1], 255);
  EXPECT_EQ(p.at(48, 16)[2], 255);
}

TEST_F(UiRenderTest, RefusedImages) {
  init(1);
  Rml::RenderInterface& r = *ui.get_rml_interface();
  frame([&](Rml::RenderInterface&) {
    const struct {
      const char* name;
      ui::ImageFromBytesType type;
      std::uint32_t width, height;
      std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"?text", ui::ImageFromBytesType::FileBytes, 0, 0, {'h', 'e', 'l', 'l', 'o'}},
        {"?png_header_only", ui::ImageFromBytesType::FileBytes, 0, 0, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
        {"?empty", ui::ImageFromBytesType::FileBytes, 0, 0, {}},
        {"?short", ui::ImageFromBytesType::RGBA32, 4, 4, std::vector<std::uint8_t>(4 * 4 * 4 - 1, 255)},
        {"?wrapping", ui::ImageFromBytesType::RGBA32, 0x40000000, 4, std::vector<std::uint8_t>(16, 255)},
        {"?huge", ui::ImageFromBytesType::RGBA32, 0x10000, 0x10000, std::vector<std::uint8_t>(16, 255)},
        {"?zero", ui::ImageFromBytesType::RGBA32, 0, 4, {}},
    };
    // The sizes are picked for their arithmetic. "?short" has 63 of its 64 bytes. "?wrapping" is
    // 0x40000000 * 4 pixels and "?huge" 0x10000 * 0x10000, both 2^32, which is 0 in 32 bits: a
    // size check done in 32 bits would find 16 bytes plenty and read far past them.
    for (const auto& c : cases) {
      if (c.type == ui::ImageFromBytesType::FileBytes)
        ui.queue_image_from_file_bytes(c.name, c.bytes);
      else
        ui.queue_image_from_rgba32(c.name, c.bytes, c.width, c.height);
      // A refused load must leave both outputs as they were, so they start at values that can be
      // recognised afterwards.
      Rml::TextureHandle handle = 1234;
      Rml::Vector2i size{7, 7};
      // The capture is opened and closed around the one load, so the text belongs to this case and
      // not to the one before.
      testing::internal::CaptureStderr();
      EXPECT_FALSE(r.LoadTexture(handle, size, c.name)) << c.name;
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(handle, 1234u) << c.name;
      EXPECT_EQ(size, Rml::Vector2i(7, 7)) << c.name;
      // A refused file says whose it was (a mod's thumbnail names the mod).
      if (c.type == ui::ImageFromBytesType::FileBytes && !c.bytes.empty()) {
        // The check covers files that have bytes; for the empty file and the raw pixel cases just
        // the refusal itself is tested.
        EXPECT_NE(said.find(std::string("[ZVK] image ") + c.name + " refused: "), std::string::npos) << said;
      }
    }
  });
}

TEST_F(UiRenderTest, ARequeuedNameLoadsTheNewPicture) {
  init(1);
  Rml::RenderInterface& r = *ui.get_rml_interface();
  std::vector<std::uint8_t> red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
  ui.queue_image_from_rgba32("?thumb", red, 1, 1);
  // The load sits inside the frame and is repeated in the next one: a new picture under an old
  // name is seen by loading again.
  Picture p = frame([&](Rml::RenderInterface&) { quad(r, 0, 0, 64, 64, load(r, "?thumb", {1, 1})); });
  EXPECT_EQ(p.at(30, 30)[0], 255);
  ui.queue_image_from_rgba32("?thumb", blue, 1, 1);
  p = frame([&](Rml::RenderInterface&) { quad(r, 0, 0, 64, 64, load(r, "?thumb", {1, 1})); });
  // Blue alone is not enough to check: red must be gone as well, or a blend of both pictures would
  // pass.
  EXPECT_EQ(p.at(30, 30)[0], 0);
  EXPECT_EQ(p.at(30, 30)[2], 255);
}

// 4,096 one-pixel quads: 16,384 vertices and 24,576 indices, far past the
// first buffers, each pixel its own colour.
TEST_F(UiRenderTest, AFramePastTheFirstBuffersDrawsEveryQuad) {
  for (std::uint32_t samples : {1u, 4u}) {
    init(samples);
    // Fetched anew in each round, since the reset at the end of the loop destroys the object this
    // refers to.
    ui::RmlRenderInterface_Render_impl& impl = *ui.get_impl();
    const Picture p = frame([&](Rml::RenderInterface& r) {
      for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
          quad(r, float(x), float(y), float(x + 1), float(y + 1), 0,
               {{std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t((x + y) & 1 ? 255 : 0), 255}});
    });
    // Mismatches are counted and reported once, because an expectation per pixel could print
    // thousands of failures. The largest channel value is 63 * 4 = 252, so no colour wraps in its
    // byte.
    int wrong = 0;
    for (int y = 0; y < 64; y++)
      for (int x = 0; x < 64; x++) {
        const std::uint8_t* px = p.at(x, y);
        if (px[0] != x * 4 || px[1] != y * 4 || px[2] != ((x + y) & 1 ? 255 : 0)) wrong++;
      }
    EXPECT_EQ(wrong, 0) << samples << " samples";
    // Each replacement starts empty, so the buffers grew several times.
    EXPECT_GT(impl.vertex_buffer.capacity, 10240u);
    EXPECT_GT(impl.index_buffer.capacity, 4096u);
    // Quads recorded before a replacement still read from the old buffer, which is why it waits in
    // stale_objects. That is also why the last capacity need not reach the frame's 16,384
    // vertices.
    EXPECT_GE(impl.stale_objects.size(), 4u);
    ui.reset();
  }
}

// What a recorded frame may still read is kept for the frames in flight;
// size changes rebuild the multisample targets and keep the old ones as long.
TEST_F(UiRenderTest, ReplacedObjectsOutliveTheFramesInFlight) {
  // Four samples, because the test follows the multisample target through its size changes.
  init(4);
  ui::RmlRenderInterface_Render_impl& impl = *ui.get_impl();
  frame([&](Rml::RenderInterface& r) {
    // 600 quads make 2,400 vertices and 3,600 indices in one frame, enough to outgrow both first
    // buffers.
    for (int i = 0; i < 600; i++) quad(r, 0, 0, 1, 1, 0);
  });
  const std::size_t after_growth = impl.stale_objects.size();
  EXPECT_GE(after_growth, 2u);  // both buffers grew
  // A bare address is enough for the comparison: the old target is kept alive as a stale object,
  // so the new one cannot be placed at the same address.
  rhi::RenderTexture* first_target = impl.screen_texture_ms.get();
  frame([](Rml::RenderInterface&) {}, 32, 32);
  EXPECT_NE(impl.screen_texture_ms.get(), first_target);
  EXPECT_EQ(impl.window_width, 32);
  EXPECT_GT(impl.stale_objects.size(), after_growth);
  rhi::RenderTexture* second_target = impl.screen_texture_ms.get();
  frame([](Rml::RenderInterface&) {}, 32, 32);
  EXPECT_EQ(impl.screen_texture_ms.get(), second_target);  // same size: kept
  // Frames of an unchanged size with nothing drawn add no stale objects, so the list can only
  // drain. After as many frames as can be in flight, nothing may be left in it.
  for (std::uint64_t i = 0; i < ui::kFramesInFlight; i++) frame([](Rml::RenderInterface&) {}, 32, 32);
  EXPECT_TRUE(impl.stale_objects.empty());
}

// The turn's direction and centre as the document library's CPU reference
// draws them.
TEST_F(UiRenderTest, TransformTurnsAsTheCpuReference) {
  const Rml::Matrix4f turn = Rml::Matrix4f::Translate(32, 32) * Rml::Matrix4f::RotateZ(0.5f) *
                             Rml::Matrix4f::Translate(-32, -32);
  // One lambda serves both interfaces, so any difference between the pictures comes from the
  // renderers and not from the calls.
  auto draw = [&](Rml::RenderInterface& r) {
    r.SetTransform(&turn);
    quad(r, 12, 28, 52, 36, 0, {{255, 255, 255, 255}});
    // The last argument moves the quad by (12, -4), to x 56 to 64 and y 20 to 36, before the turn
    // applies. Being red and off centre, it also tells the two ends of the white bar apart, which
    // a half turn would otherwise hide.
    quad(r, 44, 24, 52, 40, 0, {{255, 0, 0, 255}}, {12, -4});
    r.SetTransform(nullptr);
  };
  Rml::CpuRenderInterface cpu(64, 64);
  // The same background the GPU frame starts from, so the pixels around the quads agree too.
  cpu.Clear(Rml::Colourb(26, 51, 77, 255));
  draw(*cpu.GetAdaptedInterface());
  Picture reference;
  reference.width = reference.height = 64;
  reference.rgba.assign(cpu.Pixels().begin(), cpu.Pixels().end());
  init(1);
  const Picture gpu = frame(draw);
  expect_alike(reference, gpu, "turn", 60, 24);
}

TEST_F(UiRenderTest, TransformFollowsTheNewProjection) {
  init(1);
  Rml::RenderInterface& r = *ui.get_rml_interface();
  const Rml::Matrix4f scale = Rml::Matrix4f::Scale(2, 2);
  // The transform is set in a 64 x 64 frame and left on, so the next frame, at 32 x 32, must
  // combine it with its own projection. With the old projection the scaled square would land on
  // pixels 4 to 8: pixel 6 would be white and pixel 10 background, the reverse of what is checked.
  frame([&](Rml::RenderInterface&) { r.SetTransform(&scale); });
  const Picture p = frame([&](Rml::RenderInterface&) { quad(r, 4, 4, 8, 8, 0, {{255, 255, 255, 255}}); }, 32, 32);
  EXPECT_EQ(p.at(10, 10)[0], 255);  // (4..8) scaled to (8..16) on the 32 x 32 output
  EXPECT_EQ(p.at(6, 6)[0], 26);
  EXPECT_EQ(p.at(17, 17)[0], 26);
}

TEST_F(UiRenderTest, WithoutMultisamplingTheTargetArgumentIsUnused) {
  init(1);
  const Picture p = frame([&](Rml::RenderInterface& r) { quad(r, 0, 0, 8, 8, 0); }, 64, 64, /*pass_target=*/false);
  EXPECT_EQ(p.at(4, 4)[0], 255);
}

TEST_F(UiRenderTest, AFixedObjectTheDeviceRefusesLeavesTheHolderEmpty) {
  uirendertest::RefusingDevice refusing(device.get());
  // Set before init, because that is where the pipelines are created. The wrapper sits on the real
  // device, so the failure is the one it is told to make.
  refusing.refuse_pipelines = true;
  testing::internal::CaptureStderr();
  ui.init(renderInterface.get(), &refusing, 4);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ui.get_impl(), nullptr);
  EXPECT_EQ(ui.get_rml_interface(), nullptr);
  EXPECT_NE(err.find("The UI's render interface could not create"), std::string::npos) << err;
  // With no implementation behind the holder, start and end must return without touching their
  // null arguments.
  ui.start(nullptr, 64, 64);
  ui.end(nullptr, nullptr);
}

TEST_F(UiRenderTest, TexturesTheDeviceRefusesAnswerFalse) {
  uirendertest::RefusingDevice refusing(device.get());
  ui.init(renderInterface.get(), &refusing, 1);
  ASSERT_NE(ui.get_impl(), nullptr);
  Rml::RenderInterface& r = *ui.get_rml_interface();
  // Textures are refused only after init, which must succeed first for there to be an interface to
  // ask.
  refusing.refuse_textures = true;
  const std::vector<std::uint8_t> pixels = ramp(2, 2);
  Rml::TextureHandle handle = 0;
  EXPECT_FALSE(r.GenerateTexture(handle, pixels.data(), {2, 2}));
  // Whatever the refused call left in the handle, the next texture that succeeds must get a higher
  // one.
  const Rml::TextureHandle used = handle;
  ui.queue_image_from_rgba32("?refused", pixels, 2, 2);
  Rml::Vector2i size;
  EXPECT_FALSE(r.LoadTexture(handle, size, "?refused"));
  refusing.refuse_textures = false;
  EXPECT_TRUE(r.GenerateTexture(handle, pixels.data(), {2, 2}));
  EXPECT_GT(handle, used);  // the failed handle is not given out again
}

// The document library's own fixture, drawn through this interface and
// through the library's CPU reference.
TEST_F(UiRenderTest, DocumentMatchesTheCpuReference) {
  kit::TempFolder folder;
  // The stream is a temporary, closed at the end of the statement, so the icon is complete on disk
  // before the document looks for it.
  std::ofstream(folder / "icon.svg") << rmltest::kFixtureIcon;
  // A queued picture too, at its element's size so that both interfaces
  // sample it texel for texel.
  const std::string sheet =
      std::string(rmltest::kFixtureSheet) + "#pic { position: absolute; left: 110px; top: 40px; width: 30px; height: 10px; }";
  const std::string markup = std::string(rmltest::kFixtureMarkup) + "<img id='pic' src='?pic'/>";
  const std::vector<std::uint8_t> pic = ramp(30, 10);
  constexpr int kW = 160, kH = 120;
  // Renders the document once through `render`, `draw` wrapping the library's Render().
  auto render_document = [&](Rml::RenderInterface* render, const std::function<void(Rml::Context*)>& draw) {
    Rml::SetRenderInterface(render);
    Rml::Initialise();
    ASSERT_TRUE(Rml::LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    Rml::Context* context = Rml::CreateContext("main", {kW, kH});
    Rml::ElementDocument* doc = context->CreateDocument("body");
    auto container = std::make_shared<Rml::StyleSheetContainer>();
    Rml::StreamMemory stream(reinterpret_cast<const Rml::byte*>(sheet.data()), sheet.size());
    ASSERT_TRUE(container->LoadStyleSheetContainer(&stream));
    doc->SetStyleSheetContainer(container);
    Rml::DocumentHeader header;
    // The document is built from strings and has no location of its own. This gives it the
    // temporary folder, against which the relative path of the icon is resolved.
    header.source = folder.path().string() + "/";
    doc->ProcessHeader(&header);
    doc->SetInnerRML(markup);
    doc->Show(Rml::ModalFlag::None, Rml::FocusFlag::None);
    // The first update lays the document out. Before it the list has no scrollable height and a
    // scroll of 12 would be clamped away; the second update brings the scrolled state into the
    // picture.
    context->Update();
    doc->GetElementById("list")->SetScrollTop(12);
    context->Update();
    draw(context);
    // Shut down while the render interface is still set, because the library releases its textures
    // through it. Clearing it first would leave those releases nowhere to go.
    Rml::Shutdown();
    Rml::SetRenderInterface(nullptr);
  };

  Rml::CpuRenderInterface cpu(kW, kH);
  cpu.AddImage("?pic", std::vector<Rml::byte>(pic.begin(), pic.end()), {30, 10});
  render_document(cpu.GetAdaptedInterface(), [&](Rml::Context* context) {
    // Opaque black, matching the clear colour given to the GPU frame below.
    cpu.Clear(Rml::Colourb(0, 0, 0, 255));
    context->Render();
  });
  Picture reference;
  reference.width = kW;
  reference.height = kH;
  reference.rgba.assign(cpu.Pixels().begin(), cpu.Pixels().end());

  for (std::uint32_t samples : {1u, 4u}) {
    init(samples);
    // Queued again in each round because init starts a new interface, and before the document is
    // built, since the document's image loads it by name.
    ui.queue_image_from_rgba32("?pic", pic, 30, 10);
    Picture gpu;
    render_document(ui.get_rml_interface(), [&](Rml::Context* context) {
      // The library's render call runs inside a frame, so its draws are recorded between that
      // frame's start and end.
      gpu = frame([&](Rml::RenderInterface&) { context->Render(); }, kW, kH, true, {0, 0, 0, 1});
    });
    ASSERT_FALSE(HasFatalFailure());
    // One pixel in a hundred may differ, 160 * 120 / 100 = 192, which leaves room for edges that
    // the two renderers cover differently.
    expect_alike(reference, gpu, "document_ms" + std::to_string(samples), kW * kH / 100, 24);
    ui.reset();
  }
}

}  // namespace

namespace {

// A legacy DDS file ("DXT1" or "DXT5" FourCC) or a DX10 one, every block of
// every level one solid colour: BC1 blocks of red, BC3 and BC7 blocks of
// zero bytes.
std::vector<std::uint8_t> dds_file(std::uint32_t width, std::uint32_t height, std::uint32_t mips, const char* code,
                                   std::uint32_t dx10_format = 0) {
  std::vector<std::uint8_t> file = kit::ddsHeader(width, height, mips, code, dx10_format);
  // The format is tested first: a DX10 file passes a null code, and building a string from null is
  // undefined.
  const bool bc1 = dx10_format == 0 && std::string(code) == "DXT1";
  for (std::uint32_t i = 0; i < mips; i++) {
    // Sizes round up to whole 4 x 4 blocks and never fall below one: 30 x 30 gives 8 * 8 = 64
    // blocks, and 100 x 60 at level 6 is 1 x 0, raised to 1 x 1 and stored as one block.
    const std::uint32_t blocks = ((std::max(1u, width >> i) + 3) / 4) * ((std::max(1u, height >> i) + 3) / 4);
    for (std::uint32_t b = 0; b < blocks; b++) {
      // A BC1 block is 8 bytes, a BC3 or BC7 block 16.
      if (bc1) {
        const std::uint8_t red[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
        file.insert(file.end(), red, red + 8);
      } else {
        file.insert(file.end(), 16, 0);
      }
    }
  }
  return file;
}

}  // namespace

TEST_F(UiRenderTest, DdsFilesUploadEveryLevel) {
  // The first case worked through: 100 x 60 is 25 x 15 blocks, a row of 200 bytes padded to 256,
  // so 15 rows end at 3840 and the next level starts at the following multiple of 512, 4096. The
  // last level adds one row at 8704, which makes 8960.
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    std::uint32_t width, height, mips;
    rhi::RenderFormat format;
    std::uint64_t memory;
  } cases[] = {
      // Levels at 0, 4096, 6144, 7168, 7680, 8192 and 8704, each row at a 256-byte pitch.
      {"BC1 100 x 60", dds_file(100, 60, 7, "DXT1"), 100, 60, 7, rhi::RenderFormat::BC1_UNORM, 8960},
      {"BC3 30 x 30", dds_file(30, 30, 1, "DXT5"), 32, 32, 1, rhi::RenderFormat::BC3_UNORM, 2048},
      {"BC7 30 x 30", dds_file(30, 30, 1, nullptr, 98), 32, 32, 1, rhi::RenderFormat::BC7_UNORM, 2048},
      {"PNG 4 x 4", quarters_png(), 4, 4, 1, rhi::RenderFormat::R8G8B8A8_UNORM, 1024},  // rows 256 bytes apart
  };
  for (const auto& c : cases) {
    std::unique_ptr<render::CachedTexture> texture;
    std::unique_ptr<rhi::RenderBuffer> staging;
    // The staging buffer is declared outside the lambda because the recorded copy reads it when
    // the list runs, after the lambda has returned.
    runOnce([&](rhi::RenderCommandList& list) {
      texture = render::decodeImageToTexture(device.get(), &list, c.file.data(), c.file.size(), staging);
    });
    ASSERT_NE(texture, nullptr) << c.what;
    ASSERT_NE(texture->texture, nullptr) << c.what;
    // Block-compressed sizes are reported in whole blocks, so 30 becomes 32, while 100 x 60 is
    // already a multiple of 4.
    EXPECT_EQ(texture->width, c.width) << c.what;
    EXPECT_EQ(texture->height, c.height) << c.what;
    EXPECT_EQ(texture->mipmaps, c.mips) << c.what;
    EXPECT_EQ(texture->format, c.format) << c.what;
    EXPECT_EQ(texture->memorySize, c.memory) << c.what;
  }
  // Through the UI: a DDS image draws its colour.
  init(1);
  Rml::RenderInterface& r = *ui.get_rml_interface();
  ui.queue_image_from_file_bytes("?dds", dds_file(100, 60, 7, "DXT1"));
  const Picture p = frame([&](Rml::RenderInterface&) { quad(r, 0, 0, 64, 64, load(r, "?dds", {100, 60})); });
  EXPECT_EQ(p.at(32, 32)[0], 255);
  EXPECT_EQ(p.at(32, 32)[1], 0);
}

TEST_F(UiRenderTest, DdsFilesThatCannotBeUploadedAreRefused) {
  std::vector<std::uint8_t> truncated = dds_file(100, 60, 7, "DXT1");
  // One byte short, so just the smallest level is incomplete; the levels before it are all there.
  truncated.pop_back();
  std::vector<std::uint8_t> no_format = dds_file(8, 8, 1, nullptr, 88);  // B8G8R8X8: nothing samples it
  std::vector<std::uint8_t> cube = dds_file(4, 4, 1, "DXT1");
  const std::uint32_t all_faces = 0xFE00;
  // Offset 112 is the header's second capabilities field, counted from the start of the file. The
  // rest stays a valid 4 x 4 DXT1 file, so the cube flags are the one reason to refuse it.
  std::memcpy(&cube[112], &all_faces, 4);
  for (const std::vector<std::uint8_t>* file : {&truncated, &no_format, &cube}) {
    std::unique_ptr<render::CachedTexture> texture;
    std::unique_ptr<rhi::RenderBuffer> staging;
    runOnce([&](rhi::RenderCommandList& list) {
      texture = render::decodeImageToTexture(device.get(), &list, file->data(), file->size(), staging);
    });
    // Refusal is a null result, given while the command list is still being recorded, and the list
    // must then run without trouble.
    EXPECT_EQ(texture, nullptr);
  }
}
