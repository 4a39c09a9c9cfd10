// The fixed pipeline set on a real Vulkan device (the software rasteriser)
// with the validation layer on: every pass builds, and the graphics passes
// draw what they should. lavapipe renders 1 and 4 samples, so the
// multisampled passes are drawn at 4.
#include <gtest/gtest.h>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/build_path.h"
#include "fixed_set_gpu.h"
#include "fixed_set_members.h"

namespace {

using namespace shaders_test;

// Rebuilds the set for each of the four combinations of precision and sample count, then checks
// the pipeline and layout of each pass and all ten samplers of both filters.
TEST_F(FixedSetGpu, BothCallsBuildEveryPassAndSamplerAtOneAndFourSamples) {
  for (bool hdr : {false, true}) {
    for (uint32_t count : {1u, 4u}) {
      SCOPED_TRACE(testing::Message() << (hdr ? "high precision, " : "8 bits, ") << count << " samples");
      build(hdr, count);
      int built = 0;
      for (const shaders_test::PassMembers& pass : shaders_test::passMembers(*set)) {
        // These three passes read multisampled images, so they are left out of the check at one
        // sample.
        const bool multisampledOnly = std::string(pass.name) == "colorToDepthMS" ||
                                      std::string(pass.name) == "depthToColorMS" ||
                                      std::string(pass.name) == "msaaResolve";
        if (count == 1 && multisampledOnly) continue;
        EXPECT_NE(*pass.pipeline, nullptr) << pass.name;
        EXPECT_NE(*pass.layout, nullptr) << pass.name;
        built++;
      }
      // The count guards against a pass list that shrinks unnoticed: 27 passes in all, less the
      // three multisampled ones gives 24.
      EXPECT_EQ(built, count == 1 ? 24 : 27);
      for (const render::SamplerSet* s : {&set->linearSamplers, &set->nearestSamplers}) {
        for (const auto* sampler : {&s->wrapWrap, &s->wrapMirror, &s->wrapClamp, &s->mirrorWrap, &s->mirrorMirror,
                                    &s->mirrorClamp, &s->clampWrap, &s->clampMirror, &s->clampClamp, &s->borderBorder})
          EXPECT_NE(*sampler, nullptr);
      }
    }
  }
}

// Handed to the draw as raw bytes, so the order and size of the fields must match what the shader
// reads: scroll first, then scale, 16 bytes in all.
struct TextureCopyCB {
  float uvScroll[2], uvScale[2];
};

// The copy reads the texel its scaled, scrolled coordinate names; one past
// the source's edge, on either side, reads the edge texel.
TEST_F(FixedSetGpu, TextureCopyScrollsScalesAndStaysInsideTheSource) {
  build(false, 1);
  constexpr uint32_t sw = 8, sh = 8, tw = 4, th = 4;
  std::vector<uint8_t> source(sw * sh * 4);
  for (uint32_t y = 0; y < sh; y++)
    for (uint32_t x = 0; x < sw; x++) {
      uint8_t* p = &source[(y * sw + x) * 4];
      // Red and green hold the texel's own coordinates times 32, so an output colour tells which
      // texel was read. The largest value is 7 x 32 = 224, which still fits a byte.
      p[0] = uint8_t(x * 32), p[1] = uint8_t(y * 32), p[2] = 7, p[3] = 255;
    }
  // In turn: a shifted 1:1 copy, a 2:1 reduction, a scroll past the far edge and one before the
  // near edge. With scroll 6, output x = 2 gives 2.5 + 6 = 8.5, which is held to texel 7. With
  // scroll -3, all four columns land on texel 0.
  const TextureCopyCB cases[] = {{{2, 1}, {4, 4}}, {{0, 0}, {8, 8}}, {{6, 6}, {4, 4}}, {{-3, -3}, {4, 4}}};
  for (const TextureCopyCB& c : cases) {
    SCOPED_TRACE(testing::Message() << "scroll " << c.uvScroll[0] << " scale " << c.uvScale[0]);
    auto& copySet = descriptorSet<render::TextureCopyDescriptorSet>();
    // The lambda only records the copy into this buffer; its contents are read once runOnce has
    // returned.
    RenderBuffer* out = nullptr;
    runOnce([&](RenderCommandList& list) {
      RenderTexture* input = filled(list, sw, sh, RenderFormat::R8G8B8A8_UNORM, 4, source.data());
      copySet.descriptorSet->writeTexture(copySet.gInput, input, RenderTextureLayout::SHADER_READ);
      RenderTexture* target = image(tw, th, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
      bindTargets(list, target, nullptr, tw, th);
      drawPass(list, set->textureCopyPipeline.get(), set->textureCopyLayout.get(), copySet.descriptorSet.get(), &c,
               sizeof(c));
      out = readback(list, target, tw, th, RenderFormat::R8G8B8A8_UNORM, 4);
    });
    const std::vector<uint8_t> pixels = read<uint8_t>(out, tw * th * 4);
    for (uint32_t y = 0; y < th; y++)
      for (uint32_t x = 0; x < tw; x++) {
        // The expected coordinate is worked out as the shader should do it: the pixel centre over
        // the target size of 4, times the scale, plus the scroll, then floored and clamped. With
        // scale 8 and no scroll, x = 0 gives 0.5 / 4 x 8 = 1, so texel 1.
        auto texel = [&](float uv, float scale, float scroll, uint32_t size) {
          return uint32_t(std::clamp(std::floor(uv / 4.0f * scale + scroll), 0.0f, float(size - 1)));
        };
        const uint32_t sx = texel(x + 0.5f, c.uvScale[0], c.uvScroll[0], sw);
        const uint32_t sy = texel(y + 0.5f, c.uvScale[1], c.uvScroll[1], sh);
        EXPECT_EQ(int(pixels[(y * tw + x) * 4 + 0]), int(sx * 32)) << x << "," << y;
        EXPECT_EQ(int(pixels[(y * tw + x) * 4 + 1]), int(sy * 32)) << x << "," << y;
      }
  }
}

struct FbChangesDrawCommonCB {
  uint32_t resolution[2];
};

// Pixels whose change flag is 0 keep what the target held.
TEST_F(FixedSetGpu, ChangeDrawingDiscardsUnchangedPixelsAndWritesDepthAsDepth) {
  build(false, 1);
  const uint8_t colors[4][4] = {{200, 10, 20, 255}, {30, 40, 50, 255}, {60, 70, 80, 255}, {90, 100, 110, 255}};
  // Together with depthFlags this gives the four pixels all four combinations of flags: colour
  // only, depth only, both, neither. A pass given the wrong mask therefore fails on pixels 0 and
  // 1.
  const uint32_t colorFlags[4] = {1, 0, 1, 0};
  const float depths[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  const uint32_t depthFlags[4] = {0, 1, 1, 0};
  const FbChangesDrawCommonCB k{{4, 1}};
  // Both draws are recorded into one list, so each has its own set. Rewriting a set already bound
  // in the list would disturb the first draw, which has not run yet.
  auto& colorSet = descriptorSet<render::FramebufferChangesReadDescriptorSet>();
  auto& depthSet = descriptorSet<render::FramebufferChangesReadDescriptorSet>();
  RenderBuffer *colorOut = nullptr, *depthOut = nullptr;
  runOnce([&](RenderCommandList& list) {
    RenderTexture* color = filled(list, 4, 1, RenderFormat::R8G8B8A8_UNORM, 4, colors);
    RenderTexture* colorMask = filled(list, 4, 1, RenderFormat::R32_UINT, 4, colorFlags);
    RenderTexture* depth = filled(list, 4, 1, RenderFormat::R32_FLOAT, 4, depths);
    RenderTexture* depthMask = filled(list, 4, 1, RenderFormat::R32_UINT, 4, depthFlags);
    colorSet.descriptorSet->writeTexture(colorSet.gColor, color, RenderTextureLayout::SHADER_READ);
    colorSet.descriptorSet->writeTexture(colorSet.gDepth, depth, RenderTextureLayout::SHADER_READ);
    colorSet.descriptorSet->writeTexture(colorSet.gBoolean, colorMask, RenderTextureLayout::SHADER_READ);
    // Same colour and depth inputs as the other set; only the mask in gBoolean differs.
    depthSet.descriptorSet->writeTexture(depthSet.gColor, color, RenderTextureLayout::SHADER_READ);
    depthSet.descriptorSet->writeTexture(depthSet.gDepth, depth, RenderTextureLayout::SHADER_READ);
    depthSet.descriptorSet->writeTexture(depthSet.gBoolean, depthMask, RenderTextureLayout::SHADER_READ);

    RenderTexture* colorTarget = image(4, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    bindTargets(list, colorTarget, nullptr, 4, 1);
    // Blue is in none of the source colours, so a discarded pixel is recognised by reading back 0,
    // 0, 255, 255.
    list.clearColorAttachment(0, RenderColor{0.0f, 0.0f, 1.0f, 1.0f});
    drawPass(list, set->framebufferChangesDrawColorPipeline.get(), set->framebufferChangesDrawColorLayout.get(),
             colorSet.descriptorSet.get(), &k, sizeof(k));
    colorOut = readback(list, colorTarget, 4, 1, RenderFormat::R8G8B8A8_UNORM, 4);

    // The depth draw is bound with a colour target beside the depth one. Nothing reads what it
    // holds afterwards.
    RenderTexture* scratch = image(4, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    RenderTexture* depthTarget = image(4, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    bindTargets(list, scratch, depthTarget, 4, 1);
    // 0.5 is none of the four source depths, so a kept pixel cannot pass for a written one.
    list.clearDepthAttachment(true, false, 0.5f, 0);
    drawPass(list, set->framebufferChangesDrawDepthPipeline.get(), set->framebufferChangesDrawDepthLayout.get(),
             depthSet.descriptorSet.get(), &k, sizeof(k));
    depthOut = readback(list, depthTarget, 4, 1, RenderFormat::D32_FLOAT, 4);
  });
  const std::vector<uint8_t> pixels = read<uint8_t>(colorOut, 16);
  for (int x = 0; x < 4; x++)
    for (int c = 0; c < 4; c++) {
      // A pixel with flag 0 must show the blue clear: channels 2 and 3 are 255 and the first two
      // are 0.
      const int expected = colorFlags[x] != 0 ? colors[x][c] : (c >= 2 ? 255 : 0);
      EXPECT_EQ(int(pixels[x * 4 + c]), expected) << x << "," << c;
    }
  const std::vector<float> written = read<float>(depthOut, 4);
  // The values pass from a float texture to a float depth target without compression, so they must
  // come back unchanged up to float rounding, unlike in the conversion tests below.
  for (int x = 0; x < 4; x++) EXPECT_FLOAT_EQ(written[x], depthFlags[x] != 0 ? depths[x] : 0.5f) << x;
}

// Includes both ends of the depth range and two values close together near 1. Tests below take its
// length, 8, as their picture width, so the two must change together.
constexpr float kRamp[8] = {0.0f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 0.999f, 1.0f};

// A depth ramp drawn into a colour target and back into a depth target: each
// depth returns as its compressed value. The targets are two pixels wider
// than the ramp, so the last two read the ramp's last texel.
TEST_F(FixedSetGpu, DepthToColorAndBackGivesEachDepthItsCompressedValue) {
  constexpr uint32_t rw = 8, tw = 10;
  for (bool hdr : {false, true}) {
    SCOPED_TRACE(hdr ? "high precision" : "8 bits");
    build(hdr, 1);
    const RenderFormat colorFormat = render::colorBufferFormat(hdr);
    // Bytes per pixel of the colour format: four 16-bit channels in high precision, four bytes
    // otherwise. The readback and the indexing below both depend on it.
    const uint32_t colorBytes = hdr ? 8 : 4;
    // Two sets of the same class, since the first draw's input is the ramp and the second's is the
    // colour image that the first draw fills.
    auto& toColorSet = descriptorSet<render::RenderTargetCopyDescriptorSet>();
    auto& toDepthSet = descriptorSet<render::RenderTargetCopyDescriptorSet>();
    const uint32_t usesHDR = hdr ? 1 : 0;
    RenderBuffer *colorOut = nullptr, *depthOut = nullptr;
    runOnce([&](RenderCommandList& list) {
      RenderTexture* ramp = filled(list, rw, 1, RenderFormat::D32_FLOAT, 4, kRamp, RenderTextureFlag::DEPTH_TARGET);
      toColorSet.descriptorSet->writeTexture(toColorSet.gInput, ramp, RenderTextureLayout::SHADER_READ);
      RenderTexture* color = image(tw, 1, colorFormat, RenderTextureFlag::RENDER_TARGET);
      bindTargets(list, color, nullptr, tw, 1);
      drawPass(list, set->depthToColorPipeline.get(), set->depthToColorLayout.get(), toColorSet.descriptorSet.get(),
               &usesHDR, 4);
      colorOut = readback(list, color, tw, 1, colorFormat, colorBytes);
      // The colour image was just drawn and copied from. It must be in the shader-read layout
      // before the second draw samples it, and the descriptor written next names that layout.
      const RenderTextureBarrier toRead{color, RenderTextureLayout::SHADER_READ};
      list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
      toDepthSet.descriptorSet->writeTexture(toDepthSet.gInput, color, RenderTextureLayout::SHADER_READ);
      RenderTexture* scratch = image(tw, 1, colorFormat, RenderTextureFlag::RENDER_TARGET);
      RenderTexture* depth = image(tw, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
      bindTargets(list, scratch, depth, tw, 1);
      // A pixel that the draw fails to write would keep 0.25 instead of its decoded depth, which
      // shows for example in pixel 0, where 0 is expected.
      list.clearDepthAttachment(true, false, 0.25f, 0);
      drawPass(list, set->colorToDepthPipeline.get(), set->colorToDepthLayout.get(), toDepthSet.descriptorSet.get(),
               &usesHDR, 4);
      depthOut = readback(list, depth, tw, 1, RenderFormat::D32_FLOAT, 4);
    });
    const std::vector<uint8_t> colorBytesOut = read<uint8_t>(colorOut, tw * colorBytes);
    const std::vector<float> depths = read<float>(depthOut, tw);
    for (uint32_t x = 0; x < tw; x++) {
      // Pixels 8 and 9 lie past the ramp and are held to entry 7, depth 1.0. The value v is the
      // compressed depth, from which both the colour bytes and the returned depth are predicted.
      const uint32_t v = encodeDepth(kRamp[std::min(x, rw - 1)]);
      const std::array<uint8_t, 4> expected = bytes5551(v);
      // In high precision a pixel takes 8 bytes with the low byte of each channel first: pixel 1,
      // channel 2 has its high byte at 8 + 4 + 1 = 13.
      for (int c = 0; c < 4; c++) {
        // A 16-bit channel holds the byte times 257; its high byte is the byte.
        const int got = hdr ? colorBytesOut[x * 8 + c * 2 + 1] : colorBytesOut[x * 4 + c];
        EXPECT_EQ(got, int(expected[c])) << x << "," << c;
      }
      // The depth is compared with the decoded form of v, not with the ramp, because the
      // compression loses precision on the way.
      EXPECT_NEAR(depths[x], decodeDepth(v), 1e-6f) << x;
    }
  }
}

// The multisampled conversions at 4 samples, each result resolved by the
// shader resolve and read as colour: the ramp survives depth -> colour ->
// depth -> colour.
TEST_F(FixedSetGpu, MultisampledConversionsKeepTheCompressedRamp) {
  constexpr uint32_t w = 8;
  build(false, 4);
  const RenderFormat colorFormat = render::colorBufferFormat(false);
  // Every change flag is set, so the draw that puts the ramp into the multisampled depth target
  // discards no pixel. That target is not cleared first.
  const uint32_t ones[w] = {1, 1, 1, 1, 1, 1, 1, 1};
  const uint32_t usesHDR = 0;
  const FbChangesDrawCommonCB drawConstants{{w, 1}};
  // With no scroll and a scale equal to the target's size the resolve reads 1:1: pixel 3 gives 3.5
  // / 8 x 8 = 3.5, so texel 3.
  const TextureCopyCB resolveConstants{{0, 0}, {float(w), 1}};
  // One set for each of the six draws. They all go into one list, and no set may be rewritten once
  // a draw recorded there uses it.
  auto& uploadSet = descriptorSet<render::FramebufferChangesReadDescriptorSet>();
  auto& toColorSet = descriptorSet<render::RenderTargetCopyDescriptorSet>();
  auto& toDepthSet = descriptorSet<render::RenderTargetCopyDescriptorSet>();
  auto& backSet = descriptorSet<render::RenderTargetCopyDescriptorSet>();
  auto& resolveFirst = descriptorSet<render::TextureCopyDescriptorSet>();
  auto& resolveSecond = descriptorSet<render::TextureCopyDescriptorSet>();
  RenderBuffer *first = nullptr, *second = nullptr;
  runOnce([&](RenderCommandList& list) {
    RenderTexture* ramp = filled(list, w, 1, RenderFormat::R32_FLOAT, 4, kRamp);
    RenderTexture* mask = filled(list, w, 1, RenderFormat::R32_UINT, 4, ones);
    uploadSet.descriptorSet->writeTexture(uploadSet.gColor, ramp, RenderTextureLayout::SHADER_READ);
    uploadSet.descriptorSet->writeTexture(uploadSet.gDepth, ramp, RenderTextureLayout::SHADER_READ);
    uploadSet.descriptorSet->writeTexture(uploadSet.gBoolean, mask, RenderTextureLayout::SHADER_READ);
    // Each call makes a new image, so the calls passed straight to bindTargets below give colour
    // targets that only accompany a depth draw and are not read.
    auto msColor = [&] { return image(w, 1, colorFormat, RenderTextureFlag::RENDER_TARGET, 4); };
    auto msDepth = [&] { return image(w, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET, 4); };
    auto toRead = [&](RenderTexture* t) {
      const RenderTextureBarrier b{t, RenderTextureLayout::SHADER_READ};
      list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
    };
    // Moves the source to the shader-read layout and leaves it there, draws it into a new
    // single-sample target and records the readback. Later steps rely on the layout it leaves.
    auto resolve = [&](render::TextureCopyDescriptorSet& s, RenderTexture* source) {
      toRead(source);
      s.descriptorSet->writeTexture(s.gInput, source, RenderTextureLayout::SHADER_READ);
      RenderTexture* single = image(w, 1, colorFormat, RenderTextureFlag::RENDER_TARGET);
      bindTargets(list, single, nullptr, w, 1);
      drawPass(list, set->msaaResolvePipeline.get(), set->msaaResolveLayout.get(), s.descriptorSet.get(),
               &resolveConstants, sizeof(resolveConstants));
      return readback(list, single, w, 1, colorFormat, 4);
    };
    // A buffer cannot be copied into a multisampled image, so the ramp is uploaded to a
    // single-sample texture and drawn into this target with the change-drawing depth pass.
    RenderTexture* depth = msDepth();
    bindTargets(list, msColor(), depth, w, 1);
    drawPass(list, set->framebufferChangesDrawDepthPipeline.get(), set->framebufferChangesDrawDepthLayout.get(),
             uploadSet.descriptorSet.get(), &drawConstants, sizeof(drawConstants));
    toRead(depth);
    toColorSet.descriptorSet->writeTexture(toColorSet.gInput, depth, RenderTextureLayout::SHADER_READ);
    RenderTexture* color = msColor();
    bindTargets(list, color, nullptr, w, 1);
    drawPass(list, set->depthToColorMSPipeline.get(), set->depthToColorMSLayout.get(), toColorSet.descriptorSet.get(),
             &usesHDR, 4);
    // This must come before the colour image is read below: the barrier inside resolve is the only
    // one that makes it readable for the conversion back to depth.
    first = resolve(resolveFirst, color);
    toDepthSet.descriptorSet->writeTexture(toDepthSet.gInput, color, RenderTextureLayout::SHADER_READ);
    RenderTexture* depthAgain = msDepth();
    bindTargets(list, msColor(), depthAgain, w, 1);
    drawPass(list, set->colorToDepthMSPipeline.get(), set->colorToDepthMSLayout.get(), toDepthSet.descriptorSet.get(),
             &usesHDR, 4);
    toRead(depthAgain);
    backSet.descriptorSet->writeTexture(backSet.gInput, depthAgain, RenderTextureLayout::SHADER_READ);
    RenderTexture* colorAgain = msColor();
    bindTargets(list, colorAgain, nullptr, w, 1);
    drawPass(list, set->depthToColorMSPipeline.get(), set->depthToColorMSLayout.get(), backSet.descriptorSet.get(),
             &usesHDR, 4);
    second = resolve(resolveSecond, colorAgain);
  });
  // Both results are held to the same bytes. The second can only match if encoding a decoded depth
  // gives the same value again, so a repeated round trip does not drift. The four samples of a
  // pixel are equal here, so their mean changes nothing.
  const std::vector<uint8_t> a = read<uint8_t>(first, w * 4), b = read<uint8_t>(second, w * 4);
  for (uint32_t x = 0; x < w; x++) {
    const std::array<uint8_t, 4> expected = bytes5551(encodeDepth(kRamp[x]));
    for (int c = 0; c < 4; c++) {
      EXPECT_EQ(int(a[x * 4 + c]), int(expected[c])) << "first conversion " << x << "," << c;
      EXPECT_EQ(int(b[x * 4 + c]), int(expected[c])) << "after the way back " << x << "," << c;
    }
  }
}

// One pixel's four samples, three the clear colour and one drawn red: a
// viewport a quarter pixel wide covers only the sample left of x = 0.25.
TEST_F(FixedSetGpu, MsaaResolveOfFourSamplesIsTheirMean) {
  build(false, 4);
  const uint8_t red[4] = {255, 0, 0, 255};
  const uint32_t one = 1;
  // The three inputs are a single texel each, hence 1 x 1, although the target is four pixels
  // wide.
  const FbChangesDrawCommonCB drawConstants{{1, 1}};
  const TextureCopyCB resolveConstants{{0, 0}, {4, 1}};
  auto& uploadSet = descriptorSet<render::FramebufferChangesReadDescriptorSet>();
  auto& resolveSet = descriptorSet<render::TextureCopyDescriptorSet>();
  RenderBuffer* out = nullptr;
  runOnce([&](RenderCommandList& list) {
    RenderTexture* color = filled(list, 1, 1, RenderFormat::R8G8B8A8_UNORM, 4, red);
    RenderTexture* mask = filled(list, 1, 1, RenderFormat::R32_UINT, 4, &one);
    // Only the first entry of the ramp is uploaded, as the texture is one texel. It fills the
    // depth binding, while the colour result is what the test checks.
    RenderTexture* depth = filled(list, 1, 1, RenderFormat::R32_FLOAT, 4, kRamp);
    uploadSet.descriptorSet->writeTexture(uploadSet.gColor, color, RenderTextureLayout::SHADER_READ);
    uploadSet.descriptorSet->writeTexture(uploadSet.gDepth, depth, RenderTextureLayout::SHADER_READ);
    uploadSet.descriptorSet->writeTexture(uploadSet.gBoolean, mask, RenderTextureLayout::SHADER_READ);
    RenderTexture* ms = image(4, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET, 4);
    bindTargets(list, ms, nullptr, 4, 1);
    list.clearColorAttachment(0, RenderColor{0.0f, 0.0f, 1.0f, 1.0f});
    // Vulkan's standard four sample positions have x = 0.125, 0.375, 0.625 and 0.875. Only the
    // first is left of 0.25, so one sample of pixel 0 turns red and the other three stay blue, as
    // do pixels 1 to 3.
    const RenderViewport quarter{0.0f, 0.0f, 0.25f, 1.0f, 0.0f, 1.0f};
    list.setViewports(&quarter, 1);
    drawPass(list, set->framebufferChangesDrawColorPipeline.get(), set->framebufferChangesDrawColorLayout.get(),
             uploadSet.descriptorSet.get(), &drawConstants, sizeof(drawConstants));
    const RenderTextureBarrier toRead{ms, RenderTextureLayout::SHADER_READ};
    list.insertBarriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    resolveSet.descriptorSet->writeTexture(resolveSet.gInput, ms, RenderTextureLayout::SHADER_READ);
    RenderTexture* single = image(4, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    bindTargets(list, single, nullptr, 4, 1);
    drawPass(list, set->msaaResolvePipeline.get(), set->msaaResolveLayout.get(), resolveSet.descriptorSet.get(),
             &resolveConstants, sizeof(resolveConstants));
    out = readback(list, single, 4, 1, RenderFormat::R8G8B8A8_UNORM, 4);
  });
  const std::vector<uint8_t> pixels = read<uint8_t>(out, 16);
  // 255 / 4 = 63.75 for red and 3 x 255 / 4 = 191.25 for blue; the tolerance of 1 covers rounding.
  EXPECT_NEAR(pixels[0], 64, 1) << "one red sample of four";
  EXPECT_NEAR(pixels[2], 191, 1);
  // These pixels have four equal samples, so their mean must be exactly the clear colour. It also
  // shows that the narrow viewport did not spill over.
  for (int x = 1; x < 4; x++) {
    EXPECT_EQ(pixels[x * 4 + 0], 0) << x;
    EXPECT_EQ(pixels[x * 4 + 2], 255) << x;
  }
}

// Copied to the shader as raw bytes, 36 in all, so fields cannot be reordered. gamma and
// screenFilter take bytes 16 to 23, and the source resolution then fits at 24 without crossing a
// 16-byte row.
struct VideoInterfaceCB {
  float videoResolution[2], textureResolution[2];
  float gamma;
  uint32_t screenFilter;
  float sourceResolution[2];
  float bloomStrength;
};

// Draws a VI pass into a w x h B8G8R8A8 target and returns its bytes.
class VideoInterfaceGpu : public FixedSetGpu {
 protected:
  enum class Pass { Linear, PixelScaling };
  std::vector<uint8_t> drawVI(Pass pass, const VideoInterfaceCB& k, uint32_t fw, uint32_t fh,
                              const std::vector<uint8_t>& frame, const std::vector<uint8_t>& bloom, uint32_t w,
                              uint32_t h) {
    // This set needs a border and a clamp sampler at construction, so it is made here. Moving the
    // pointer into sets does not move the object: the reference s stays good, and the set outlives
    // the recording.
    auto owned = std::make_unique<render::VideoOutputDescriptorSet>(set->linearSamplers.borderBorder.get(),
                                                                    set->linearSamplers.clampClamp.get(), device.get());
    render::VideoOutputDescriptorSet& s = *owned;
    sets.push_back(std::move(owned));
    RenderBuffer* out = nullptr;
    runOnce([&](RenderCommandList& list) {
      RenderTexture* frameTexture = filled(list, fw, fh, RenderFormat::R8G8B8A8_UNORM, 4, frame.data());
      // The bloom picture must have the frame's size, as the same fw and fh are used for both. It
      // feeds both bloom bindings.
      RenderTexture* bloomTexture = filled(list, fw, fh, RenderFormat::R8G8B8A8_UNORM, 4, bloom.data());
      s.descriptorSet->writeTexture(s.frameTexture, frameTexture, RenderTextureLayout::SHADER_READ);
      s.descriptorSet->writeTexture(s.bloomTexture1, bloomTexture, RenderTextureLayout::SHADER_READ);
      s.descriptorSet->writeTexture(s.bloomTexture2, bloomTexture, RenderTextureLayout::SHADER_READ);
      RenderTexture* target = image(w, h, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
      bindTargets(list, target, nullptr, w, h);
      // One flag picks both pipeline and layout, so they cannot be mismatched.
      const bool scaling = pass == Pass::PixelScaling;
      drawPass(list, scaling ? set->videoInterfacePixelScalingPipeline.get() : set->videoInterfaceLinearPipeline.get(),
               scaling ? set->videoInterfacePixelScalingLayout.get() : set->videoInterfaceLinearLayout.get(),
               s.descriptorSet.get(), &k, sizeof(k));
      out = readback(list, target, w, h, RenderFormat::B8G8R8A8_UNORM, 4);
    });
    // The bytes are tightly packed and in blue, green, red, alpha order; callers that want red
    // read offset 2 of a pixel.
    return read<uint8_t>(out, size_t(w) * h * 4);
  }
  // Every texel is the same grey with alpha 255, so any change of level in the output comes from
  // the pass and not from which texel it read.
  static std::vector<uint8_t> uniform(uint32_t w, uint32_t h, uint8_t level) {
    std::vector<uint8_t> texels(size_t(w) * h * 4, level);
    for (size_t i = 3; i < texels.size(); i += 4) texels[i] = 255;
    return texels;
  }
};

// Scanlines with one source line per output line (so no mask and the widest
// beam): the bottom row's taps below the video area read black, the rows
// inside see the source everywhere.
TEST_F(VideoInterfaceGpu, ReadsAtOrPastTheVideoAreasEdgeAreBlack) {
  build(false, 1);
  constexpr uint32_t n = 8;
  const float level = 51.0f / 255.0f;
  // Filter 1 is the scanline one. Equal output and source sizes give the one line per output line
  // that the expectation relies on.
  const VideoInterfaceCB k{{n, n}, {n, n}, 1.0f, 1, {n, n}, 0.0f};
  const std::vector<uint8_t> pixels = drawVI(Pass::Linear, k, n, n, uniform(n, n, 51), uniform(n, n, 255), n, n);
  // The filter with k = 0 over a uniform source, counting only the lines n (-2..2) below the edge.
  auto expected = [&](int lastInside) {
    const float l = std::pow(level, 2.2f);
    float a = 0.0f, b = 0.0f;
    // Sums the weights 2^(-1.5 n²) for n from -2 to 2, about 1.7384. The factor 0.57525587 below
    // is its reciprocal, so a uniform source passes through that sum at its own level.
    const float sumW = 1.0f + 2.0f * 0.35355338f + 2.0f * 0.015625f;
    for (int line = -2; line <= 2; line++) {
      // Lines past the edge add nothing, which is how black enters the sum. Row 7 has only lines
      // -2 to 0 inside, while row 4 has all five.
      if (line > lastInside) continue;
      if (std::abs(line) <= 1) a += l * std::exp2(-0.5f * float(line * line));
      b += 0.57525587f * std::exp2(-2.0f * float(line * line)) * l * sumW;
    }
    // Back from linear light to the output's gamma. For level 51 this gives about 79 with all five
    // lines inside and about 68 for the bottom row.
    return 255.0f * std::pow(a + 0.15f * b, 1.0f / 2.2f);
  };
  auto red = [&](uint32_t x, uint32_t y) { return int(pixels[(y * n + x) * 4 + 2]); };
  EXPECT_NEAR(red(4, 4), expected(2), 1.5f);
  EXPECT_NEAR(red(4, 7), expected(0), 1.5f) << "the lines below the last one are black";
  // The prediction leaves a gap of about 11 levels, so a drop of more than 5 shows the edge
  // darkening even apart from the exact filter values.
  EXPECT_LT(red(4, 7), red(4, 4) - 5);
}

// Filter 3 tints in the source's own gamma; a pass through linear light
// would come out brighter.
TEST_F(VideoInterfaceGpu, ScreenFilterThreeKeepsTheSourceGamma) {
  build(false, 1);
  constexpr uint32_t n = 8;
  const float level = 204.0f / 255.0f;
  // Two source lines over eight output lines: fwidth 0.25, so the tint is at full strength.
  const VideoInterfaceCB k{{n, n}, {n, n}, 1.0f, 3, {2, 2}, 0.0f};
  const std::vector<uint8_t> pixels = drawVI(Pass::Linear, k, n, n, uniform(n, n, 204), uniform(n, n, 255), n, n);
  const float pi = 3.14159265f;
  // The three channels use sines a third of a turn apart, at 90, -30 and -150 degrees.
  const float phases[3] = {pi / 2.0f, -pi / 6.0f, -5.0f * pi / 6.0f};
  for (uint32_t y = 0; y < n; y++)
    for (uint32_t x = 0; x < n; x++) {
      const float ax = 2.0f * pi * (x + 0.5f) / 4.0f, ay = 2.0f * pi * (y + 0.5f) / 4.0f;
      for (int c = 0; c < 3; c++) {
        // The tint repeats every 4 output pixels, the size of one source pixel, and ranges from
        // 0.2 x 3 x 15 / 17 = 0.53 to 1. Red at pixel 0,0 gets about 0.925, so 204 becomes about
        // 189.
        const float tint = 0.2f * (4.0f + std::sin(ax + phases[c])) * (16.0f + std::sin(ay)) / 17.0f;
        const int got = pixels[(y * n + x) * 4 + (2 - c)];  // B8G8R8A8
        EXPECT_NEAR(got, 255.0f * level * tint, 2.0f) << x << "," << y << " channel " << c;
      }
    }
}

// White bloom levels would lift the picture: with strength 0 they are not read.
TEST_F(VideoInterfaceGpu, BloomStrengthZeroReadsNoBloom) {
  build(false, 1);
  constexpr uint32_t n = 8;
  struct Case {
    float strength;
    int level;  // of a grey 102 source: 1 - (1 - 0.4) x (1 - glow 0.6) with the bloom on
  };
  // The second case proves that the bloom textures are bound and do lift the picture: 0.76 x 255 =
  // 193.8, so 194. Without it the first case would also pass if bloom never worked.
  for (const Case& c : {Case{0.0f, 102}, Case{1.0f, 194}}) {
    SCOPED_TRACE(c.strength);
    const VideoInterfaceCB k{{n, n}, {n, n}, 1.0f, 0, {n, n}, c.strength};
    const std::vector<uint8_t> pixels = drawVI(Pass::Linear, k, n, n, uniform(n, n, 102), uniform(n, n, 255), n, n);
    for (size_t i = 0; i < pixels.size(); i += 4)
      for (int ch = 0; ch < 3; ch++) ASSERT_NEAR(int(pixels[i + ch]), c.level, 1) << i / 4;
  }
}

// A 320 x 240 picture of flat bars, a checkerboard and thin lines.
std::vector<uint8_t> testPicture() {
  constexpr uint32_t w = 320, h = 240;
  const uint8_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                              {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
  std::vector<uint8_t> p(w * h * 4);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* t = &p[(y * w + x) * 4];
      if (y < 120) {
        std::memcpy(t, bars[x / 40], 3);
      } else {
        // Squares of 20 pixels: at y = 120, x = 0 gives 0 + 6, even, so 25, and x = 20 gives 7, so
        // 230.
        const uint8_t v = ((x / 20 + y / 20) & 1) != 0 ? 230 : 25;
        t[0] = t[1] = t[2] = v;
      }
      // One-pixel lines at columns 3, 67, 131, 195 and 259 and rows 5, 53, 101, 149 and 197, laid
      // over both halves. Their unequal channels would show swapped red and blue.
      if (x % 64 == 3 || y % 48 == 5) t[0] = 255, t[1] = 64, t[2] = 0;
      t[3] = 255;
    }
  return p;
}

TEST_F(VideoInterfaceGpu, TestPictureMatchesTheGoldenPictures) {
  build(false, 1);
  constexpr uint32_t fw = 320, fh = 240, ow = 640, oh = 480;
  // The output is exactly twice the source in both directions, with no screen filter and bloom
  // strength 0.
  const VideoInterfaceCB k{{fw, fh}, {fw, fh}, 1.0f, 0, {fw, fh}, 0.0f};
  const std::vector<uint8_t> picture = testPicture();
  const std::vector<uint8_t> black = uniform(fw, fh, 0);
  struct Case {
    Pass pass;
    const char* name;
  };
  for (const Case& c : {Case{Pass::Linear, "vi_linear_640"}, Case{Pass::PixelScaling, "vi_pixel_scaling_640"}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> pixels = drawVI(c.pass, k, fw, fh, picture, black, ow, oh);
    // The target's bytes are blue first, while the PNG functions read and write red first. The
    // swap comes before both the comparison and the saving.
    for (size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);  // to RGBA
    const std::filesystem::path golden =
        kit::build_path(RHI_TEST_SOURCE_DIR) / "golden" / (std::string(c.name) + ".png");
    const std::filesystem::path actual =
        kit::build_path(RHI_TEST_BINARY_DIR) / (std::string(c.name) + ".actual.png");
    int w = 0, h = 0, channels = 0;
    stbi_uc* expected = stbi_load(golden.c_str(), &w, &h, &channels, 4);
    // A missing golden picture or one of another size cannot be compared. The result is saved and
    // a non-fatal failure recorded, so the loop still goes on to the other pass. Freeing a null
    // picture does nothing.
    if (expected == nullptr || w != int(ow) || h != int(oh)) {
      stbi_image_free(expected);
      stbi_write_png(actual.c_str(), ow, oh, 4, pixels.data(), ow * 4);
      ADD_FAILURE() << "no usable golden picture at " << golden << "; the actual one is at " << actual;
      continue;
    }
    int differing = 0;
    // Counts channels, not pixels, and alpha is included. A difference of up to 2 levels is
    // accepted; 3 or more counts.
    for (size_t i = 0; i < pixels.size(); i++) differing += std::abs(int(pixels[i]) - int(expected[i])) > 2 ? 1 : 0;
    stbi_image_free(expected);
    // Written only on a mismatch, and to the build directory, so a run never overwrites the golden
    // picture.
    if (differing > 0) stbi_write_png(actual.c_str(), ow, oh, 4, pixels.data(), ow * 4);
    EXPECT_EQ(differing, 0) << "channels differ from " << golden << "; the actual picture is at " << actual;
  }
}

}  // namespace
