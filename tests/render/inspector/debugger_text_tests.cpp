/*
 * Checks the exact strings, rectangles and tint colours that the debugger's text helpers derive
 * from hand-built workloads, registers and viewports. The helpers are called directly and their
 * results compared, with no window drawn. Besides the formatting, the tests hold the helpers to
 * one rule: an unknown value or an index past a stream yields a text saying so instead of a read
 * out of bounds.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "render/color_conversion.h"
#include "render/debugger_text.h"
#include "render/vi_registers.h"

namespace {

using render::TextLine;

TEST(DebuggerText, LabelsAndValueNames) {
  render::Workload w;
  w.framebufferPairs.resize(1);
  // The count is kept apart from the vector's size, so both have to be set.
  w.framebufferPairCount = 1;
  w.framebufferPairs[0].projections.resize(5);
  w.framebufferPairs[0].projectionCount = 5;
  const std::uint32_t kinds[] = {1, 2, 3, 4, 9};
  for (int i = 0; i < 5; ++i) w.framebufferPairs[0].projections[i].kind = kinds[i];

  EXPECT_EQ(render::framebufferPairLabel(3), "Framebuffers #3");
  EXPECT_EQ(render::projectionLabel(w, 0, 0), "Perspective #0");
  EXPECT_EQ(render::projectionLabel(w, 0, 1), "Orthographic #1");
  EXPECT_EQ(render::projectionLabel(w, 0, 2), "Rectangle #2");
  EXPECT_EQ(render::projectionLabel(w, 0, 3), "Triangle #3");
  EXPECT_EQ(render::projectionLabel(w, 0, 4), "Unknown #4");
  // Positions past the workload read as unknown rather than reading past it.
  EXPECT_EQ(render::projectionLabel(w, 0, 7), "Unknown #7");
  // Pair 2 does not exist, so there is no kind to look up, but the label still carries the
  // projection index it was given.
  EXPECT_EQ(render::projectionLabel(w, 2, 0), "Unknown #0");

  struct Case {
    std::uint32_t value;
    const char* format;
    const char* size;
    const char* addressing;
  };
  // Each number is read three ways: as a format, a size and an addressing mode. Addressing is a
  // pair of flags, 1 for mirror and 2 for clamp, so 3 names both and 0 means wrap.
  const Case cases[] = {
      {0, "G_IM_FMT_RGBA", "G_IM_SIZ_4b", "G_TX_WRAP"},
      {1, "Unknown (1)", "G_IM_SIZ_8b", "G_TX_MIRROR"},
      {2, "G_IM_FMT_CI", "G_IM_SIZ_16b", "G_TX_CLAMP"},
      {3, "G_IM_FMT_IA", "G_IM_SIZ_32b", "G_TX_MIRROR | G_TX_CLAMP"},
      {4, "G_IM_FMT_I", "Unknown (4)", "Unknown (4)"},
      {7, "Unknown (7)", "Unknown (7)", "Unknown (7)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render::imageFormatName(c.value), c.format) << c.value;
    EXPECT_EQ(render::pixelSizeName(c.value), c.size) << c.value;
    EXPECT_EQ(render::textureAddressingName(c.value), c.addressing) << c.value;
  }

  const char* reasons[] = {"No valid reason provided.",
                           "The next framebuffer pair samples from this color image.",
                           "The next framebuffer pair samples from this depth image.",
                           "The color image was changed.",
                           "The depth image was changed.",
                           "All display lists were processed.",
                           "No valid reason provided."};
  // Reasons 1 to 5 have a text of their own; 0 and 6 lie on either side and share the fallback.
  for (std::uint32_t r = 0; r < 7; ++r) EXPECT_STREQ(render::flushReasonText(r), reasons[r]) << r;
}

TEST(DebuggerText, VIRegisterFields) {
  render::VIRegisters vi;
  // Puts the type in the lowest two bits, gamma correction in bit 3, the anti-aliasing mode from
  // bit 8, the pixel advance from bit 12 and the dither filter in bit 16. The gamma dither bit
  // stays clear.
  vi.status = 0x3 | (1u << 3) | (2u << 8) | (0xAu << 12) | (1u << 16);
  vi.origin = 0x100;
  // The four fields begin at bits 0, 8, 16 and 20 and read back as 18, 52, 5 and 1023.
  vi.burst = 0x12 | (0x34u << 8) | (0x5u << 16) | (0x3FFu << 20);
  vi.hSync = 0xC15 | (0x15u << 16);
  // The two values differ by one so that swapped halves would show: A is the upper half, 3094, and
  // B the lower, 3093.
  vi.leap = 0xC15 | (0xC16u << 16);
  vi.hStart = (108u << 16) | 748u;
  vi.xScale = 0;  // no scale: an infinite zoom
  // The step 512 / 1024 = 0.5 is shown as its inverse, a zoom of 2, while the offset 0x200 / 1024
  // is shown as 0.5 directly.
  vi.yScale = 512u | (0x200u << 16);
  const std::vector<TextLine> lines = render::viRegisterLines(vi);
  // Compares indent and text together, so a line at the wrong level counts as missing. The order
  // of the lines is not checked.
  auto has = [&](int indent, const std::string& text) {
    for (const TextLine& l : lines)
      if (l.indent == indent && l.text == text) return true;
    return false;
  };
  EXPECT_EQ(lines.front(), (TextLine{0, "Status:"}));
  EXPECT_TRUE(has(1, "Type: TYPE_32_BIT"));
  EXPECT_TRUE(has(1, "Gamma Correction Enable: 1"));
  EXPECT_TRUE(has(1, "Gamma Dither Enable: 0"));
  EXPECT_TRUE(has(1, "Anti-Aliasing Mode: RESAMP_ONLY"));
  EXPECT_TRUE(has(1, "Pixel Advance: 10"));
  EXPECT_TRUE(has(1, "Dither Filter: 1"));
  EXPECT_TRUE(has(0, "Origin: 256 / 0x100"));
  EXPECT_TRUE(has(1, "H Sync Width: 18"));
  EXPECT_TRUE(has(1, "Color Width: 52"));
  EXPECT_TRUE(has(1, "V Sync Width: 5"));
  EXPECT_TRUE(has(1, "Color Start: 1023"));
  EXPECT_TRUE(has(1, "H Sync: 3093"));
  EXPECT_TRUE(has(1, "Leap: 21"));
  EXPECT_TRUE(has(1, "Leap A: 3094"));
  EXPECT_TRUE(has(1, "Leap B: 3093"));
  EXPECT_TRUE(has(1, "H Start: 108"));
  EXPECT_TRUE(has(1, "H End: 748"));
  EXPECT_TRUE(has(1, "X Scale: inf"));
  EXPECT_TRUE(has(1, "X Offset: 0.000000"));
  EXPECT_TRUE(has(1, "Y Scale: 2.000000"));
  EXPECT_TRUE(has(1, "Y Offset: 0.500000"));
  EXPECT_EQ(lines.back(), (TextLine{1, "Y Offset: 0.500000"}));
}

TEST(DebuggerText, ViewportRectangleAndTextureSteps) {
  // Scale 160 x 120 about (160, 120) with ratios of 1 each way: the screen
  // 0..320 x 0..240, in quarter pixels, whatever the ratios' signs.
  const render::RSPViewport viewport{{160.0f, 120.0f, 511.0f}, {160.0f, 120.0f, 511.0f}};
  const std::int16_t ratios[4] = {1, 1, -1, -1};
  // 320 x 4 = 1280 and 240 x 4 = 960.
  EXPECT_EQ(render::viewportRect(viewport, ratios), (render::ViewportRect{0, 0, 1280, 960}));
  const std::int16_t reversed[4] = {-1, -1, 1, 1};
  EXPECT_EQ(render::viewportRect(viewport, reversed), (render::ViewportRect{0, 0, 1280, 960}));
  // Halves round away from zero.
  const render::RSPViewport half{{0.125f, 0.125f, 0.0f}, {0.0f, 0.0f, 0.0f}};
  EXPECT_EQ(render::viewportRect(half, ratios), (render::ViewportRect{-1, -1, 1, 1}));

  // The raw value is printed as unsigned, 2^32 - 1024 = 4294966272, and the bracketed one as
  // signed, -1024 / 1024.
  EXPECT_EQ(render::textureStepLine("Dsdx", -1024), "Dsdx: 4294966272 (-1.000000)");
  EXPECT_EQ(render::textureStepLine("Dtdy", 512), "Dtdy: 512 (0.500000)");
}

TEST(DebuggerText, TransformGroupTints) {
  EXPECT_EQ(render::transformGroupTint(0, 7), render::packColor8888(0.25f, 0.25f, 0.25f, 0.5f));
  // Without a group the matrix index seeds a bluish colour: no red, blue at
  // least a quarter.
  const std::uint32_t none = render::transformGroupTint(0xFFFFFFFFu, 7);
  // Packed colours hold red in the top byte, then green, blue and alpha.
  EXPECT_EQ(none >> 24, 0u);
  // 0.25 x 255 = 63.75, which is cut to 63.
  EXPECT_GE((none >> 8) & 0xFFu, 63u);
  EXPECT_EQ(none & 0xFFu, 127u);  // 127.5 rounds down
  EXPECT_EQ(render::transformGroupTint(0xFFFFFFFFu, 7), none);
  EXPECT_NE(render::transformGroupTint(0xFFFFFFFFu, 8), none);
  // The generator's first two draws from seed 7.
  std::uint32_t x = 7;
  x = x * 1664525u + 1013904223u;
  // The low 24 bits over 2^24 give a value from 0 up to just under 1.
  const float r1 = float(x & 0xFFFFFFu) / 16777216.0f;
  x = x * 1664525u + 1013904223u;
  const float r2 = float(x & 0xFFFFFFu) / 16777216.0f;
  // The first draw sets blue and the second green, so swapping the two calls would change the
  // tint.
  EXPECT_EQ(none, render::packColor8888(0.0f, 0.25f * r2, 0.25f + 0.75f * r1, 0.5f));
  // A group's own id seeds a reddish colour, whatever the matrix.
  const std::uint32_t group = render::transformGroupTint(0x1234, 1);
  EXPECT_EQ(group, render::transformGroupTint(0x1234, 99));
  EXPECT_GE(group >> 24, 63u);
  EXPECT_EQ((group >> 8) & 0xFFu, 0u);
}

TEST(DebuggerText, ContentListingsStayInsideTheirStreams) {
  render::Workload w;
  // The streams below describe one vertex only, so index 5 can be printed but not followed.
  w.faceIndices = {0, 5};  // vertex 5 does not exist
  w.positions = {1, 2, 3};
  w.texcoords = {4, 5};
  w.colorsNormals = {1, 2, 3, 4};
  w.viewProjIndices = {1};
  w.worldIndices = {2};
  w.fogIndices = {3};
  w.lightIndices = {4};
  w.lightCounts = {5};
  w.lookAtIndices = {6};
  w.clipPositions = {1, 2, 3, 4};
  w.screenPositions = {10, 20, 0.5f, 1};
  EXPECT_EQ(render::vertexContentLine(w, 0),
            "#0: INDEX 0 POS 1.00 2.00 3.00 TC 4.00 5.00 NORM/COL 1 2 3 4 VIEWPROJ 1 WORLD 2 FOG 3 LIGHT 4/5 LOOKAT 6 "
            "POS_TF 1.00 2.00 3.00 4.00 POS_SCR 10.00 20.00 0.5000");
  EXPECT_EQ(render::vertexContentLine(w, 1), "#1: INDEX 5 out of range");
  // Here the position itself is past the two face indices, so there is no vertex index to print.
  EXPECT_EQ(render::vertexContentLine(w, 2), "#2: out of range");

  // One corner's worth of data: four position values, two texture coordinates and four colour
  // values.
  w.triPositions = {1, 2, 3, 4};
  w.triTexcoords = {5, 6};
  w.triColors = {0.5f, 0.25f, 0, 1};
  EXPECT_EQ(render::triangleContentLine(w, 0),
            "#0: POS 1.000 2.000 3.000 4.000 TC 5.000 6.000 COL 0.500 0.250 0.000 1.000");
  EXPECT_EQ(render::triangleContentLine(w, 1), "#1: out of range");
}

}  // namespace
