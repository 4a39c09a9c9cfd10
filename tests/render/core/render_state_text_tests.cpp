/*
 * Checks the text and the analysis that render state words are turned into: attribute names,
 * combiner formulas and blender facts. Each table row packs raw bits by hand and states the
 * expected outcome, so the expectations also fix the bit layout. The functions under test are
 * called with plain numbers and keep no state between rows, so rows can be added or reordered
 * freely.
 */
#include "render/render_state_text.h"

#include <gtest/gtest.h>

namespace {

TEST(RenderStateText, DrawAttributeNames) {
  // The position in the array is the attribute number, so a new name must replace the "Unknown" at
  // its own index and not be inserted.
  const char* expected[28] = {"Zero",      "UID",       "Tris",         "Unknown",   "Unknown",    "Scissor",
                              "Unknown",   "Combine",   "Texture",      "OtherMode", "Unknown",    "GeometryMode",
                              "PrimColor", "EnvColor",  "FogColor",     "FillColor", "BlendColor", "Unknown",
                              "Lights",    "Unknown",   "Unknown",      "Unknown",   "Unknown",    "Unknown",
                              "Unknown",   "Unknown",   "Extended",     "Unknown"};
  for (std::uint32_t i = 0; i < 28; i++) EXPECT_STREQ(render::drawAttributeName(i), expected[i]) << i;
  // An index far past the table must give the same text as a gap inside it, instead of reading
  // beyond the end.
  EXPECT_STREQ(render::drawAttributeName(0xFFFFFFFFu), "Unknown");
}

TEST(RenderStateText, CombinerFormulas) {
  // Colour cycle 0: A first 20-23, B second 28-31, C first 15-19, D second 15-17.
  const std::uint32_t exampleFirst = (1u << 20) | (4u << 15), exampleSecond = (15u << 28) | (7u << 15);
  struct Case {
    const char* name;
    bool alpha;
    std::uint32_t first, second, cycle;
    const char* text;
  };
  // The same number means different inputs in different slots: 6 is C_ONE in A and D but
  // C_KEY_CENTER in B. Cycle 1 uses other bits: in 31 | (6 << 5) the low five bits give C = 31 and
  // the next field gives A = 6. A cycle above 1 gives an empty string.
  const Case cases[] = {
      {"example", false, exampleFirst, exampleSecond, 0, "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)"},
      {"zeros", false, 0, 0, 0, "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)"},
      {"colour C 31, cycle 1", false, 31u | (6u << 5), (6u << 24) | (6u << 6), 1,
       "(C_ONE(6) - C_KEY_CENTER(6)) * C_ZERO(31) + C_ONE(6)"},
      {"colour high inputs", false, (7u << 20) | (15u << 15), 7u << 28, 0,
       "(C_NOISE(7) - C_K4(7)) * C_K5(15) + C_COMBINED(0)"},
      {"alpha C 0", true, 0, 0, 0, "(A_COMBINED(0) - A_COMBINED(0)) * A_LOD_FRACTION(0) + A_COMBINED(0)"},
      {"alpha cycle 1", true, 0, (6u << 21) | (1u << 3) | (6u << 18) | 7u, 1,
       "(A_ONE(6) - A_TEXEL0(1)) * A_PRIM_LOD_FRAC(6) + A_ZERO(7)"},
      {"bad cycle", false, 0, 0, 2, ""},
  };
  for (const Case& c : cases) {
    const std::string text = c.alpha ? render::alphaCombinerFormula(c.first, c.second, c.cycle)
                                     : render::colorCombinerFormula(c.first, c.second, c.cycle);
    EXPECT_EQ(text, c.text) << c.name;
  }
  // 21 has no name, so the lookup must answer with a placeholder that can still be printed.
  EXPECT_STREQ(render::colorCombinerInputName(21), "C_UNKNOWN");
}

TEST(RenderStateText, BlenderAnalysis) {
  // The force bit sits in the low word, while the cycle type is bits 20-21 of the high word.
  constexpr std::uint32_t kForce = 1u << 14;
  constexpr std::uint32_t kOneCycle = 0, kTwoCycle = 1u << 20, kCopy = 2u << 20, kFill = 3u << 20;
  // Shifted up, 0x0050 sets bits 22 and 20, which selects the framebuffer as M in both cycles and
  // leaves P, A and B at 0.
  constexpr std::uint32_t k0050 = 0x0050u << 16;
  // Cycle 0: P 30-31, A 26-27, M 22-23, B 18-19. M framebuffer, B one: overflows.
  constexpr std::uint32_t kOverflowingOverFramebuffer = (1u << 22) | (2u << 18);
  // P0 blend colour, A0 fog alpha, M both framebuffer, B both 1-A, P1 combined.
  constexpr std::uint32_t kApproximation2 = (2u << 30) | (1u << 26) | (1u << 22) | (1u << 20);
  struct Case {
    const char* name;
    std::uint32_t l, h;
    int used, computed;
    bool simple;
    int approximation;
  };
  // Copy and fill use no blender cycle even with every low bit set, force included. Without force
  // the last cycle is not computed: one cycle computes 0 of 1, two cycles compute 1 of 2. With
  // force all used cycles are computed and simple emulation ends.
  const Case cases[] = {
      {"copy", 0xFFFFFFFFu, kCopy, 0, 0, true, 0},
      {"fill", 0xFFFFFFFFu, kFill, 0, 0, true, 0},
      {"one cycle", kOverflowingOverFramebuffer, kOneCycle, 1, 0, true, 0},
      {"one cycle forced", kOverflowingOverFramebuffer | kForce, kOneCycle, 1, 1, false, 0},
      {"0x0050 two cycles", k0050, kTwoCycle, 2, 1, true, 0},
      {"0x0050 two cycles forced", k0050 | kForce, kTwoCycle, 2, 2, false, 1},
      {"approximation 2", kApproximation2 | kForce, kTwoCycle, 2, 2, false, 2},
  };
  for (const Case& c : cases) {
    const render::BlenderAnalysis r = render::analyzeBlender(c.l, c.h);
    EXPECT_EQ(r.cyclesUsed, c.used) << c.name;
    EXPECT_EQ(r.cyclesComputed, c.computed) << c.name;
    EXPECT_EQ(r.simpleEmulation, c.simple) << c.name;
    EXPECT_EQ(r.approximation, c.approximation) << c.name;
  }
  // With B fixed at one, P * A + M * B can reach 1 * 1 + 1 * 1 = 2, hence the overflow flag. Index
  // 0 is the first cycle.
  const render::BlenderAnalysis forced = render::analyzeBlender(kOverflowingOverFramebuffer | kForce, kOneCycle);
  EXPECT_FALSE(forced.passthrough[0]);
  EXPECT_TRUE(forced.numeratorCanOverflow[0]);
  EXPECT_TRUE(forced.usesFramebufferColor[0]);
  EXPECT_STREQ(render::blenderInputName(render::BlenderInput::B, 0), "ONE_MINUS_A");
  EXPECT_STREQ(render::blenderInputName(render::BlenderInput::A, 3), "ZERO");
}

}  // namespace
