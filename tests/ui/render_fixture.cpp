/*
 * Draws single UI frames offscreen and compares the pictures, either with a golden file or with
 * each other. frame() is the centre: it makes or reuses a target of the wanted size, records the
 * UI's drawing and a copy into a readback buffer, and returns the pixels as RGBA. The comparisons
 * count differing pixels and write PNG files only when they fail. init() has to set up the UI's
 * renderer before frames can draw through it.
 */
#include "render_fixture.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <filesystem>

#include "kit/build_path.h"

namespace uirendertest {

// The UI's renderer goes first and the framebuffer before the texture it refers to; the base
// class, which holds the device they were made from, comes last.
void UiRenderTest::TearDown() {
  ui.reset();
  readback.reset();
  framebuffer.reset();
  target.reset();
  VulkanTest::TearDown();
}

void UiRenderTest::init(std::uint32_t samples) { ui.init(renderInterface.get(), device.get(), samples); }

void UiRenderTest::make_target(std::uint32_t width, std::uint32_t height) {
  // Frames of the same size share one target. On a change the framebuffer is dropped before its
  // texture is replaced, so it never refers to a destroyed one.
  if (target != nullptr && width == target_width && height == target_height) return;
  framebuffer.reset();
  target = device->createTexture(
      rhi::texture2DSpec(width, height, rhi::RenderFormat::B8G8R8A8_UNORM, rhi::RenderTextureFlag::RENDER_TARGET));
  const rhi::RenderTexture* attachments[] = {target.get()};
  rhi::RenderFramebufferSpec spec;
  spec.colorAttachments = attachments;
  spec.colorAttachmentsCount = 1;
  framebuffer = device->createFramebuffer(spec);
  // The product is taken in 64 bits; a 64 by 64 target needs 16384 bytes.
  readback = device->createBuffer({std::uint64_t(width) * height * 4, rhi::RenderHeapType::READBACK, 0, false});
  target_width = width;
  target_height = height;
}

Picture UiRenderTest::frame(const std::function<void(Rml::RenderInterface&)>& draw, std::uint32_t width,
                            std::uint32_t height, bool pass_target, rhi::RenderColor background) {
  make_target(width, height);
  Picture picture;
  // The buffer is mapped right after this call, so it relies on runOnce returning only when the
  // GPU has finished the copy.
  runOnce([&](rhi::RenderCommandList& list) {
    const rhi::RenderTextureBarrier to_color{target.get(), rhi::RenderTextureLayout::COLOR_WRITE};
    list.insertBarriers(rhi::RenderBarrierStage::GRAPHICS, nullptr, 0, &to_color, 1);
    list.bindFramebuffer(framebuffer.get());
    list.clearColorAttachment(0, background);
    ui.start(&list, width, height);
    // Without an interface the draw is skipped, but start and end still run, and the picture shows
    // what they leave on the background.
    if (ui.get_rml_interface() != nullptr) draw(*ui.get_rml_interface());
    ui.end(&list, pass_target ? framebuffer.get() : nullptr);
    const rhi::RenderTextureBarrier to_copy{target.get(), rhi::RenderTextureLayout::COPY_SOURCE};
    list.insertBarriers(rhi::RenderBarrierStage::COPY, nullptr, 0, &to_copy, 1);
    // The row width given is the picture's own width, so rows lie back to back and the loop below
    // can walk the buffer as one run.
    list.copyTextureRegion(rhi::RenderTextureCopyLocation::PlacedFootprint(
                               readback.get(), rhi::RenderFormat::B8G8R8A8_UNORM, width, height, 1, width),
                           rhi::RenderTextureCopyLocation::Subresource(target.get()));
  });
  picture.width = width;
  picture.height = height;
  const auto* bgra = static_cast<const std::uint8_t*>(readback->mapMemory());
  picture.rgba.resize(std::size_t(width) * height * 4);
  // Swaps blue and red: the default background lies in memory as 77, 51, 26, 255 and comes out as
  // 26, 51, 77, 255.
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
    picture.rgba[i + 0] = bgra[i + 2];
    picture.rgba[i + 1] = bgra[i + 1];
    picture.rgba[i + 2] = bgra[i + 0];
    picture.rgba[i + 3] = bgra[i + 3];
  }
  readback->unmapMemory();
  return picture;
}

void UiRenderTest::quad(Rml::RenderInterface& r, float x0, float y0, float x1, float y1, Rml::TextureHandle texture,
                        std::initializer_list<Rml::Colourb> colours, Rml::Vector2f translation) {
  Rml::Colourb c[4];
  // Anything but four colours means the first one is used for every corner, so the list must hold
  // at least one.
  for (int i = 0; i < 4; i++) c[i] = colours.size() == 4 ? colours.begin()[i] : *colours.begin();
  Rml::Vertex v[4] = {
      {{x0, y0}, c[0], {0, 0}},
      {{x1, y0}, c[1], {1, 0}},
      {{x1, y1}, c[2], {1, 1}},
      {{x0, y1}, c[3], {0, 1}},
  };
  // Two triangles that share the diagonal from top left to bottom right.
  int indices[6] = {0, 1, 2, 0, 2, 3};
  r.RenderGeometry(v, 4, indices, 6, texture, translation);
}

namespace {

// A pixel counts once, however many of its channels are off. The step itself still passes: with a
// step of 8, a difference of 8 is alike and 9 is not.
int count_differing(const std::uint8_t* a, const std::uint8_t* b, std::size_t pixels, int step) {
  int differing = 0;
  for (std::size_t i = 0; i < pixels * 4; i += 4) {
    for (int c = 0; c < 4; c++) {
      if (std::abs(int(a[i + c]) - int(b[i + c])) > step) {
        differing++;
        break;
      }
    }
  }
  return differing;
}

std::filesystem::path actual_path(const std::string& name) {
  return kit::build_path(RHI_TEST_BINARY_DIR) / (name + ".actual.png");
}

}  // namespace

void UiRenderTest::expect_golden(const std::string& name, const Picture& picture, const std::string& actual_name,
                                 int limit) {
  const std::filesystem::path golden = kit::build_path(RHI_TEST_SOURCE_DIR) / "golden" / (name + ".png");
  const std::filesystem::path actual = actual_path(actual_name.empty() ? name : actual_name);
  int w = 0, h = 0, channels = 0;
  stbi_uc* expected = stbi_load(golden.c_str(), &w, &h, &channels, 4);
  // A missing file and one of another size end the same way, before any comparison, since the
  // count below needs both pictures to have the same number of pixels.
  if (expected == nullptr || std::uint32_t(w) != picture.width || std::uint32_t(h) != picture.height) {
    if (expected != nullptr) stbi_image_free(expected);
    stbi_write_png(actual.c_str(), int(picture.width), int(picture.height), 4, picture.rgba.data(),
                   int(picture.width) * 4);
    ADD_FAILURE() << "no golden picture of that size at " << golden << "; the actual one is at " << actual;
    return;
  }
  const int differing = count_differing(expected, picture.rgba.data(), std::size_t(w) * h, 8);
  stbi_image_free(expected);
  if (differing > limit) {
    stbi_write_png(actual.c_str(), w, h, 4, picture.rgba.data(), w * 4);
    ADD_FAILURE() << differing << " pixels differ from " << golden << "; the actual picture is at " << actual;
  }
}

// For two pictures drawn in the same test, with no file to compare against. A size mismatch ends
// only this function, not the test that called it.
void UiRenderTest::expect_alike(const Picture& a, const Picture& b, const std::string& name, int limit, int step) {
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  const int differing = count_differing(a.rgba.data(), b.rgba.data(), std::size_t(a.width) * a.height, step);
  if (differing > limit) {
    stbi_write_png(actual_path(name + "_first").c_str(), int(a.width), int(a.height), 4, a.rgba.data(),
                   int(a.width) * 4);
    stbi_write_png(actual_path(name + "_second").c_str(), int(b.width), int(b.height), 4, b.rgba.data(),
                   int(b.width) * 4);
    ADD_FAILURE() << name << ": " << differing << " pixels differ; both pictures are at "
                  << actual_path(name + "_first");
  }
}

}  // namespace uirendertest
