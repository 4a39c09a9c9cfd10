// The raster stages on lavapipe: one quad per case through the harness, each
// drawn with the uber pipeline and with the specialized modules, which must
// agree with each other as well as with the expected pixel.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "raster_harness.h"
#include "render/fixed_pipeline_set.h"
#include "render/raster_shader_compiler.h"
#include "render/uber_shader_set.h"

namespace {

using namespace raster_test;
using render::RenderParams;

// The cycle type is a two-bit field at bits 20 and 21 of the high other-mode word, so the three
// values exclude each other and are not flags to be combined.
constexpr std::uint32_t kOneCycle = 0u << 20, kTwoCycle = 1u << 20, kCopy = 2u << 20;
constexpr std::uint32_t kPerspective = 1u << 19;
// Combiner selectors.
constexpr std::uint32_t kCombined = 0, kTexel0 = 1, kTexel1 = 2, kPrim = 3, kShade = 4, kEnv = 5, kOne = 6;
// This number has its meaning in the C slot of the colour combiner; the selector lists differ from
// slot to slot, so the constants above cannot stand in for it.
constexpr std::uint32_t kCPrimAlpha = 10;
constexpr std::uint32_t kAlphaOne = 6;
// Flags.
constexpr std::uint32_t kRect = 1u << 0, kCull = 1u << 2, kSmooth = 1u << 3, kReadsTexel0 = 1u << 17,
                        kReadsTexel1 = 1u << 18, kHighPrecision = 1u << 29;
constexpr std::uint32_t kFlagsBase = kSmooth | (1u << 27);  // smooth shading, no snapping to native pixels
// Other-mode low.
constexpr std::uint32_t kPrimDepthSource = 1u << 2, kDecal = 3u << 10, kCoverageTimesAlpha = 1u << 12,
                        kForceBlend = 1u << 14;

// Packs the eight two-bit selectors of the blender. Each first-cycle field sits two bits above its
// second-cycle partner, from bits 30 and 28 down to 18 and 16. For example, blender(0, 0, 1, 0, 0,
// 0, 1, 0) sets bits 22 and 20 and gives 0x00500000. Arguments have to lie in 0 to 3, since
// nothing masks them.
constexpr std::uint32_t blender(std::uint32_t p0, std::uint32_t a0, std::uint32_t m0, std::uint32_t b0, std::uint32_t p1,
                                std::uint32_t a1, std::uint32_t m1, std::uint32_t b1) {
  return (p0 << 30) | (a0 << 26) | (m0 << 22) | (b0 << 18) | (p1 << 28) | (a1 << 24) | (m1 << 20) | (b1 << 16);
}

// Sets just the added term of colour and alpha. The other selectors keep the defaults of Combiner,
// and the expected pixels count on those adding nothing, so the output equals d and ad.
Combiner output(std::uint32_t d, std::uint32_t ad) {
  Combiner c;
  c.d = d;
  c.ad = ad;
  return c;
}

// The low other-mode word comes before the high one. Both are plain integers, so swapping them
// compiles and produces a different key.
RenderParams keyOf(const Combiner& c, std::uint32_t omL, std::uint32_t omH, std::uint32_t flags) {
  return {c.ccL(), c.ccH(), omL, omH, flags};
}

void setColor(float (&to)[4], float r, float g, float b, float a) {
  to[0] = r;
  to[1] = g;
  to[2] = b;
  to[3] = a;
}

constexpr float kByte = 1.0f / 255.0f;
// Opaque blue marks a pixel nobody drew. Tests that only ask whether something was drawn compare
// with it, so their draws must not produce this colour.
const Pixel kClear = {0.0f, 0.0f, 1.0f, 1.0f};

// Compares channel by channel. The default tolerance accepts a difference of one 8-bit step with a
// little rounding on top and rejects two steps.
bool same(const Pixel& a, const Pixel& b, float tolerance = 1.25f * kByte) {
  for (int i = 0; i < 4; i++)
    if (std::fabs(a[i] - b[i]) > tolerance) return false;
  return true;
}

std::string text(const Pixel& p) {
  char s[96];
  std::snprintf(s, sizeof(s), "(%.4f %.4f %.4f %.4f)", p[0], p[1], p[2], p[3]);
  return s;
}

class RasterGpu : public RasterHarness {
 protected:
  // The centre pixel in every form; the forms must agree.
  Pixel both(const DrawCase& c) {
    // Draws the case three times. Both other forms are compared with the specialized one, whose
    // pixel is returned, so a test's own expectation is checked against a single form and carries
    // over to the others within the tolerance.
    const Pixel uber = pixel(c, Form::Uber);
    const Pixel specialized = pixel(c, Form::Specialized);
    const Pixel program = pixel(c, Form::Program);
    EXPECT_TRUE(same(uber, specialized)) << "uber " << text(uber) << " specialized " << text(specialized);
    EXPECT_TRUE(same(program, specialized)) << "program " << text(program) << " specialized " << text(specialized);
    return specialized;
  }
  // The tolerance given here applies to the expected value alone; the comparison between the forms
  // inside both() keeps its default.
  void expectPixel(const DrawCase& c, const Pixel& expected, float tolerance = 1.25f * kByte) {
    const Pixel p = both(c);
    EXPECT_TRUE(same(p, expected, tolerance)) << "got " << text(p) << " expected " << text(expected);
  }
  static DrawCase base(const RenderParams& key) {
    DrawCase c;
    c.key = key;
    c.clear = kClear;
    return c;
  }
  // A strip of distinct texels, one texture in slot 0 with a plain tile.
  static void strip(DrawCase& c, std::uint32_t width) {
    // Texel i has red 40 * (i + 1), so a strip of four holds 40, 80, 120 and 160 and a neighbour
    // read by mistake is far outside the tolerance. The width must not exceed 6, because the
    // seventh texel would need 280.
    TextureData t{width, 1, {}};
    for (std::uint32_t i = 0; i < width; i++) t.texels.push_back(rgba(40 * (i + 1), 0, 0, 255));
    c.textures = {t};
    c.rdpTiles = {plainTile()};
    c.gpuTiles = {plainGpuTile(0, width, 1)};
  }
  // The colour strip() puts in column i, as floats. Its alpha is the texel's; tests replace it
  // with the coverage value that is written to the target.
  static Pixel stripTexel(std::uint32_t i) { return {40.0f * (i + 1) * kByte, 0.0f, 0.0f, 1.0f}; }
  static void constantUV(DrawCase& c, float u, float v) {
    // Both ends of the quad get the same coordinate, so every pixel reads one known spot and the
    // texture gradient is zero.
    c.uv0[0] = c.uv1[0] = u;
    c.uv0[1] = c.uv1[1] = v;
  }
};

// Alpha of a drawn pixel with coverage destination 0 on an 8-bit target.
constexpr float kFullCoverage = 7.0f * kByte;

TEST_F(RasterGpu, ShadeColourReachesTheTarget) {
  DrawCase c = base(keyOf(output(kShade, kShade), 0, kOneCycle, kFlagsBase));
  setColor(c.color, 0.2f, 0.4f, 0.6f, 1.0f);
  expectPixel(c, {0.2f, 0.4f, 0.6f, kFullCoverage});
  // Every pixel of the quad is drawn.
  for (const Pixel& p : draw(c, Form::Specialized)) EXPECT_TRUE(same(p, {0.2f, 0.4f, 0.6f, kFullCoverage}));
}

// With smooth shading off, the colour of the first corner has to fill the quad, including the
// triangle on the other side of the diagonal. The smooth run shows that the corner colours really
// differ across the quad.
TEST_F(RasterGpu, FlatShadingTakesEveryTrianglesFirstVertexColour) {
  const Pixel topLeft = {0.8f, 0.2f, 0.0f, 1.0f};
  for (bool smooth : {false, true}) {
    SCOPED_TRACE(smooth ? "smooth" : "flat");
    DrawCase c = base(keyOf(output(kShade, kShade), 0, kOneCycle, smooth ? kFlagsBase : kFlagsBase & ~kSmooth));
    // Only the first corner has any red above zero, so a triangle that took its colour from
    // another vertex is noticed at once.
    c.cornerColors = {topLeft, {0.0f, 0.8f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.8f, 1.0f}, {0.0f, 0.8f, 0.8f, 1.0f}};
    const Pixel centre = both(c);
    const std::vector<Pixel> pixels = draw(c, Form::Specialized);
    if (!smooth) {
      EXPECT_TRUE(same(centre, {topLeft[0], topLeft[1], topLeft[2], kFullCoverage})) << text(centre);
      // Both triangles, every pixel: one colour.
      for (const Pixel& p : pixels) EXPECT_TRUE(same(p, centre)) << text(p);
    } else {
      // Interpolated: the centre mixes the corners, and the quad is not one colour.
      EXPECT_FALSE(same(centre, {topLeft[0], topLeft[1], topLeft[2], kFullCoverage})) << text(centre);
      // Compares the first and the last pixel of the target, which lie near opposite corners.
      EXPECT_FALSE(same(pixels.front(), pixels.back()));
    }
  }
}

// Despite the cull flag, a clockwise quad in copy mode is drawn, while the same winding in
// one-cycle mode is dropped. The counter-clockwise case shows that one-cycle draws are not dropped
// altogether.
TEST_F(RasterGpu, FrontFacesAreCulledUnlessCopying) {
  struct Case {
    const char* name;
    std::uint32_t cycle;
    bool clockwise, drawn;
  };
  const Case cases[] = {{"one-cycle front", kOneCycle, true, false},
                        {"one-cycle back", kOneCycle, false, true},
                        {"copy front", kCopy, true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DrawCase c = base(keyOf(output(kPrim, kAlphaOne), 0, k.cycle, kFlagsBase | kCull | kReadsTexel0));
    strip(c, 1);
    setColor(c.rdp.primColor, 1.0f, 0.0f, 0.0f, 1.0f);
    c.clockwise = k.clockwise;
    const Pixel p = both(c);
    // Asks only whether the target changed, because copy mode need not show the combiner's colour.
    EXPECT_EQ(same(p, kClear), !k.drawn) << text(p);
  }
}

// The same key colour and depth are used three times; what differs is where the depth comes from.
// Only the draw that takes it from its vertices is rejected.
TEST_F(RasterGpu, DepthLimitAppliesToVertexDepthOnly) {
  struct Case {
    const char* name;
    std::uint32_t omL, flags;
    bool drawn;
  };
  const Case cases[] = {{"vertex depth", 0, 0, false},
                        {"primitive depth", kPrimDepthSource, 0, true},
                        {"rectangle", 0, kRect, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DrawCase c = base(keyOf(output(kPrim, kAlphaOne), k.omL, kOneCycle, kFlagsBase | k.flags));
    setColor(c.rdp.primColor, 1.0f, 0.0f, 0.0f, 1.0f);
    c.z = 0.9985f;
    // Both sources hold 0.9985, so a different outcome cannot come from the value itself.
    c.rdp.primDepth[0] = 0.9985f;
    EXPECT_EQ(same(both(c), kClear), !k.drawn);
  }
}

// The surface behind lies at 0.25. Being 0.0004 in front of it or behind it still counts as
// touching, while 0.001 behind does not, so the accepted distance lies between those two numbers.
TEST_F(RasterGpu, DecalDrawsWithinTheDepthTolerance) {
  for (const auto& [offset, drawn] : {std::pair{0.0004f, true}, std::pair{0.001f, false}, std::pair{-0.0004f, true}}) {
    SCOPED_TRACE(offset);
    DrawCase c = base(keyOf(output(kPrim, kAlphaOne), kDecal, kOneCycle, kFlagsBase));
    setColor(c.rdp.primColor, 1.0f, 0.0f, 0.0f, 1.0f);
    c.backgroundDepth = 0.25f;
    c.z = 0.25f + offset;
    EXPECT_EQ(same(both(c), kClear), !drawn);
  }
}

TEST_F(RasterGpu, TwoCycleTexelOneComesFromTheNextTile) {
  // Tile 0 is red, tile 1 green; the second cycle's texel 0 is texel 1.
  struct Case {
    const char* name;
    Combiner combiner;
  };
  // The first cycle outputs texel 1 and the second passes the combined colour on. The other case
  // leaves the first cycle alone and reads texel 0 in the second.
  Combiner firstCycle = output(kCombined, kAlphaOne);
  firstCycle.d1 = kTexel1;
  const Case cases[] = {{"first cycle texel 1", firstCycle}, {"second cycle texel 0", output(kTexel0, kAlphaOne)}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DrawCase c = base(keyOf(k.combiner, 0, kTwoCycle | kPerspective, kFlagsBase | kReadsTexel0 | kReadsTexel1));
    c.textures = {{1, 1, {rgba(255, 0, 0, 255)}}, {1, 1, {rgba(0, 255, 0, 255)}}};
    c.rdpTiles = {plainTile(), plainTile()};
    c.gpuTiles = {plainGpuTile(0, 1, 1), plainGpuTile(1, 1, 1)};
    constantUV(c, 0.5f, 0.5f);
    // Green is the colour of tile 1, so both routes must end there; red would mean that tile 0 was
    // read.
    expectPixel(c, {0.0f, 1.0f, 0.0f, kFullCoverage});
  }
}

// Column -1 lies just outside a strip of four. Mirroring reflects it to column 0 and wrapping
// carries it round to column 3, so the two modes read red 40 and red 160.
TEST_F(RasterGpu, HandAddressingMirrorsOrWrapsAroundTheMask) {
  for (const auto& [cms, texel] : {std::pair{1u, 0u}, std::pair{0u, 3u}}) {
    SCOPED_TRACE(cms);
    DrawCase c = base(keyOf(output(kTexel0, kTexel0), 0, kOneCycle | kPerspective,
                            kFlagsBase | kReadsTexel0 | (cms << 9)));
    strip(c, 4);
    c.rdpTiles[0].masks = 4;
    // -0.75 rounds down to column -1; truncating towards zero would read column 0 and hide the
    // difference between the modes.
    constantUV(c, -0.75f, 0.5f);  // texel column -1
    const Pixel t = stripTexel(texel);
    expectPixel(c, {t[0], t[1], t[2], kFullCoverage});
  }
}

TEST_F(RasterGpu, AverageAndThreePointFilters) {
  // Taps: (0,0) 0, (1,0) 200, (0,1) 100, (1,1) 50 in red.
  const TextureData quad{2, 2, {rgba(0, 0, 0, 255), rgba(200, 0, 0, 255), rgba(100, 0, 0, 255), rgba(50, 0, 0, 255)}};
  // 0.2 * 128 is 25.6, which rounds to 26, so the weight is 0.203125 and not 0.2.
  const float f = 26.0f / 128.0f;  // 0.2 on the 1/128 grid
  struct Case {
    const char* name;
    float uv;
    float red;
  };
  // The mode bits are the same in both cases and only the coordinate moves. At the centre the four
  // taps average to 350 / 4 = 87.5, where three taps would give 150. Off the centre the three
  // nearest give 300 * 0.203125, about 60.9, and a four-tap blend would give about 50.6.
  const Case cases[] = {{"average at the centre", 0.5f, 87.5f}, {"three-point off the centre", 0.2f, 200 * f + 100 * f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DrawCase c = base(keyOf(output(kTexel0, kTexel0), 0, kOneCycle | kPerspective | (3u << 12), kFlagsBase | kReadsTexel0));
    c.textures = {quad};
    c.rdpTiles = {plainTile()};
    c.gpuTiles = {plainGpuTile(0, 2, 2)};
    constantUV(c, k.uv, k.uv);
    // The wider tolerance leaves room for the rounding of the filter weights and is still much
    // smaller than the gap to the other filters' results.
    expectPixel(c, {k.red * kByte, 0.0f, 0.0f, kFullCoverage}, 1.6f * kByte);
  }
}

// The coordinate 1.5 falls in column 1. Texel 0 reads it, and texel 1 reads column 2 of the same
// tile, although there is no second tile to take it from.
TEST_F(RasterGpu, OneCycleRectangleTexelOneIsTheNextTexel) {
  for (const auto& [selector, texel] : {std::pair{kTexel0, 1u}, std::pair{kTexel1, 2u}}) {
    SCOPED_TRACE(selector);
    DrawCase c = base(keyOf(output(selector, kAlphaOne), 0, kOneCycle, kFlagsBase | kRect | kReadsTexel0 | kReadsTexel1));
    strip(c, 4);
    constantUV(c, 1.5f, 0.5f);
    const Pixel t = stripTexel(texel);
    expectPixel(c, {t[0], t[1], t[2], kFullCoverage});
  }
}

// Pixels of a 1:1 rectangle read their texels at the corner: a high-resolution
// coordinate (a tile copy's or a replacement's) that interpolation left just
// short of a texel edge still reads the texel at the edge, in the texels of
// the texture read; a sixteenth of a texel short is the texel before.
TEST_F(RasterGpu, HighResolutionCoordinatesJustShortOfATexelEdgeReadTheTexelAtTheEdge) {
  struct Case {
    const char* name;
    std::uint32_t gpuFlags;  // bit 0 a tile copy sampled directly, bit 1 high resolution
    float tcScale;
    float u;
    std::uint32_t texel;
  };
  // At twice the resolution the edge is judged after scaling: (1.5 - 1/2048) * 2 is 3 - 1/1024,
  // which is close enough to read column 3. A sixteenth short, 1.9375, stays in column 1.
  const Case cases[] = {
      {"tile copy just short", 7u, 1.0f, 2.0f - 1.0f / 1024.0f, 2},
      {"tile copy a sixteenth short", 7u, 1.0f, 2.0f - 1.0f / 16.0f, 1},
      {"tile copy at twice the resolution", 7u, 2.0f, 1.5f - 1.0f / 2048.0f, 3},
      {"replacement just short", 2u, 1.0f, 3.0f - 1.0f / 1024.0f, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DrawCase c = base(keyOf(output(kTexel0, kAlphaOne), 0, kCopy, kFlagsBase | kRect | kReadsTexel0));
    strip(c, 4);
    c.gpuTiles[0].flags = k.gpuFlags;
    // Only the horizontal scale changes; the strip is one texel high.
    c.gpuTiles[0].tcScale[0] = k.tcScale;
    constantUV(c, k.u, 0.5f);
    const Pixel t = stripTexel(k.texel);
    expectPixel(c, {t[0], t[1], t[2], kFullCoverage});
  }
}

TEST_F(RasterGpu, ExactFetchesStayInsideTheTexture) {
  // No mask and no clamp: column 5 of a 2-texel-wide tile is its last column.
  DrawCase c = base(keyOf(output(kTexel0, kTexel0), 0, kOneCycle | kPerspective, kFlagsBase | kReadsTexel0));
  strip(c, 2);
  // Row 3 lies outside the one-texel height as well, so both axes have to be limited to the
  // texture. Column 5 ends at column 1, which has red 80.
  constantUV(c, 5.5f, 3.5f);
  const Pixel t = stripTexel(1);
  expectPixel(c, {t[0], t[1], t[2], kFullCoverage});
}

TEST_F(RasterGpu, MagnifiedMipmappedReplacementReadsLevelZero) {
  // Level 0 red, level 1 green; the gradient is far below one texel per pixel.
  DrawCase c = base(keyOf(output(kTexel0, kTexel0), 0, kOneCycle | kPerspective, kFlagsBase | kReadsTexel0));
  TextureData mipmapped{2, 2, {}, 2};
  for (int i = 0; i < 4; i++) mipmapped.texels.push_back(rgba(255, 0, 0, 255));
  // The texels of level 1 follow those of level 0 in the same list; a 2 by 2 texture has a single
  // texel there.
  mipmapped.texels.push_back(rgba(0, 255, 0, 255));
  c.textures = {mipmapped};
  c.rdpTiles = {plainTile()};
  c.gpuTiles = {plainGpuTile(0, 2, 2)};
  c.gpuTiles[0].flags = (1u << 4) | (1u << 1);  // a loaded replacement with mipmaps
  // Matches the two levels of the texture above.
  c.gpuTiles[0].textureDimensions[2] = 2.0f;
  c.uv0[0] = c.uv0[1] = 0.5f;
  // The coordinate moves by just 0.02 over the whole quad, so the texture is strongly magnified
  // and any trace of green would come from a wrong level choice.
  c.uv1[0] = c.uv1[1] = 0.52f;
  expectPixel(c, {1.0f, 0.0f, 0.0f, kFullCoverage});
}

// In one-cycle mode the selectors of the second cycle count, here env, and those of the first,
// here prim, are ignored. The two-cycle run passes the first cycle through and shows prim, which
// proves that the first-cycle selector was set.
TEST_F(RasterGpu, OneCycleRunsTheSecondCycleSelectors) {
  Combiner c = output(kEnv, kAlphaOne);
  c.d1 = kPrim;
  for (const auto& [cycle, expected] : {std::pair{kOneCycle, 0.0f}, std::pair{kTwoCycle, 1.0f}}) {
    SCOPED_TRACE(cycle);
    Combiner k = c;
    if (cycle == kTwoCycle) k.d = kCombined;
    DrawCase d = base(keyOf(k, 0, cycle, kFlagsBase));
    setColor(d.rdp.primColor, 1.0f, 0.0f, 0.0f, 1.0f);
    setColor(d.rdp.envColor, 0.0f, 1.0f, 0.0f, 1.0f);
    // The expectation is red for prim and green for env, so one number describes both cases.
    expectPixel(d, {expected, 1.0f - expected, 0.0f, kFullCoverage});
  }
}

TEST_F(RasterGpu, SecondCycleWrapsTheCombinedColourNarrowlyOnlyThroughC) {
  // First cycle: prim + 1 = 300/255 in red. Second: half of it, once through
  // C (narrow wrap: -212/255, clamped to 0) and once through A (150/255).
  Combiner first;
  // The alpha of the primitive colour is 1, so A times C leaves 45/255, and adding one gives
  // 300/255.
  first.a1 = kPrim;
  first.c1 = kCPrimAlpha;
  first.d1 = kOne;
  struct Case {
    const char* name;
    std::uint32_t a, c;
    float red;
  };
  const Case cases[] = {{"through C", kEnv, kCombined, 0.0f}, {"through A", kCombined, kEnv, 150.0f * kByte}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Combiner cc = first;
    cc.a = k.a;
    // With b = 15 and d = 7 nothing is subtracted or added, and the second cycle is the bare
    // product of A and C.
    cc.b = 15;
    cc.c = k.c;
    cc.d = 7;
    cc.ad = kAlphaOne;
    DrawCase d = base(keyOf(cc, 0, kTwoCycle, kFlagsBase));
    setColor(d.rdp.primColor, 45.0f * kByte, 0.0f, 0.0f, 1.0f);
    setColor(d.rdp.envColor, 0.5f, 0.5f, 0.5f, 1.0f);
    const Pixel p = both(d);
    // Only red is compared, because the worked values are those of the red channel; green and blue
    // start from a primitive colour of zero.
    EXPECT_NEAR(p[0], k.red, 1.25f * kByte);
  }
}

// The threshold is the alpha of the blend colour. If the final alpha of one were tested, both
// cases would draw; the threshold of 0.5 rejecting the quad shows that the 0.4 of the first cycle
// is used.
TEST_F(RasterGpu, AlphaCompareTestsTheFirstCycleAlpha) {
  // First-cycle alpha 0.4; the second cycle raises it to one.
  Combiner k = output(kPrim, kAlphaOne);
  k.ad1 = kPrim;
  for (const auto& [threshold, drawn] : {std::pair{0.5f, false}, std::pair{0.3f, true}}) {
    SCOPED_TRACE(threshold);
    // The 1 in the low other-mode word turns the comparison on.
    DrawCase d = base(keyOf(k, 1, kTwoCycle, kFlagsBase));
    setColor(d.rdp.primColor, 1.0f, 0.0f, 0.0f, 0.4f);
    d.rdp.blendColor[3] = threshold;
    EXPECT_EQ(same(both(d), kClear), !drawn);
  }
}

// The two alphas lie on either side of the cutoff: 0.1 leaves the target as it was and 0.2 is
// drawn. The exact cutoff is not pinned down.
TEST_F(RasterGpu, CoverageTimesAlphaDiscardsFaintPixels) {
  for (const auto& [alpha, drawn] : {std::pair{0.1f, false}, std::pair{0.2f, true}}) {
    SCOPED_TRACE(alpha);
    DrawCase d = base(keyOf(output(kPrim, kPrim), kCoverageTimesAlpha, kOneCycle, kFlagsBase));
    setColor(d.rdp.primColor, 1.0f, 0.0f, 0.0f, alpha);
    EXPECT_EQ(same(both(d), kClear), !drawn);
  }
}

TEST_F(RasterGpu, BlenderCyclesMixWithTheTargetOrInTheShader) {
  // C = (0.8, 0.2, 0.4), Ca = 0.25 over a target of (0, 0.4, 0.8); blend colour 0.4.
  const Pixel blended = {0.8f * 0.25f, 0.2f * 0.25f + 0.4f * 0.75f, 0.4f * 0.25f + 0.8f * 0.75f, kFullCoverage};
  struct Case {
    const char* name;
    std::uint32_t omL, cycle;
    Pixel expected;
  };
  // The case that mixes the blend colour with C does not involve the target and gives (0.7, 0.25,
  // 0.4). The last case keeps the target's colour, yet its alpha still changes from 0 to the
  // coverage value, so the quad is known to have been drawn.
  const Case cases[] = {
      {"one-cycle C x Ca over the target", blender(0, 0, 1, 0, 0, 0, 1, 0) | kForceBlend, kOneCycle, blended},
      {"two-cycle with a deferred first cycle", blender(0, 3, 0, 2, 0, 0, 1, 0) | kForceBlend, kTwoCycle, blended},
      {"one-cycle mix of blend colour and C", blender(2, 0, 0, 0, 0, 0, 0, 0) | kForceBlend, kOneCycle,
       {0.4f * 0.25f + 0.8f * 0.75f, 0.4f * 0.25f + 0.2f * 0.75f, 0.4f * 0.25f + 0.4f * 0.75f, kFullCoverage}},
      {"two-cycle keeping the target", blender(0, 0, 0, 0, 1, 0, 0, 0), kTwoCycle, {0.0f, 0.4f, 0.8f, kFullCoverage}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Combiner cc = output(kPrim, kPrim);
    cc.d1 = kPrim;
    cc.ad1 = kPrim;
    // Lets the second cycle pass the first one's result on, so the blender receives the primitive
    // colour and its alpha whatever the cycle type.
    if (k.cycle == kTwoCycle) {
      cc.d = kCombined;
      cc.ad = kCombined;
    }
    DrawCase d = base(keyOf(cc, k.omL, k.cycle, kFlagsBase));
    setColor(d.rdp.primColor, 0.8f, 0.2f, 0.4f, 0.25f);
    setColor(d.rdp.blendColor, 0.4f, 0.4f, 0.4f, 0.0f);
    d.clear = {0.0f, 0.4f, 0.8f, 0.0f};
    expectPixel(d, k.expected, 1.6f * kByte);
  }
}

// The alpha written is the number 7 in units of the target format and does not depend on the
// source alpha of 0.6.
TEST_F(RasterGpu, CoverageDestinationTwoWritesSeven) {
  for (std::uint32_t flags : {0u, kHighPrecision}) {
    SCOPED_TRACE(flags);
    DrawCase d = base(keyOf(output(kPrim, kPrim), 2u << 8, kOneCycle, kFlagsBase | flags));
    setColor(d.rdp.primColor, 1.0f, 0.0f, 0.0f, 0.6f);
    // The step is 1/65535 on a high-precision target and 1/255 otherwise. Half a step of tolerance
    // means exactly 7 is required.
    const float q = flags != 0 ? 65535.0f : 255.0f;
    expectPixel(d, {1.0f, 0.0f, 0.0f, 7.0f / q}, 0.5f / q);
  }
}

TEST_F(RasterGpu, HighlightColourMixesOverTheDraw) {
  DrawCase d = base(keyOf(output(kPrim, kAlphaOne), 0, kOneCycle, kFlagsBase));
  setColor(d.rdp.primColor, 0.0f, 0.0f, 1.0f, 1.0f);
  // Red in the highest byte and alpha in the lowest: 0x80 is 128, so the highlight is mixed in at
  // 128/255, about half.
  d.highlightColor = 0xFF000080u;
  const float t = 128.0f * kByte;
  // Alpha is mixed by the same factor, from the coverage value towards the highlight's alpha:
  // 0.0275 + (0.502 - 0.0275) * 0.502 is about 0.266.
  expectPixel(d, {t, 0.0f, 1.0f - t, kFullCoverage + (t - kFullCoverage) * t});
}

// The forms are meant to differ here, so they are drawn one by one and not through both(), which
// would report the tint as a mismatch.
TEST_F(RasterGpu, UberFormTintsWhenAsked) {
  DrawCase d = base(keyOf(output(kPrim, kAlphaOne), 0, kOneCycle, kFlagsBase));
  setColor(d.rdp.primColor, 0.0f, 0.0f, 1.0f, 1.0f);
  d.frame.viewUbershaders = 1;
  EXPECT_TRUE(same(pixel(d, Form::Uber), {0.5f, 0.0f, 0.5f, kFullCoverage}));
  EXPECT_TRUE(same(pixel(d, Form::Specialized), {0.0f, 0.0f, 1.0f, kFullCoverage}));
}

// The first pixel at which two draws differ, or -1.
int firstDifference(const std::vector<Pixel>& a, const std::vector<Pixel>& b, float tolerance) {
  // The index follows a, so b must hold at least as many pixels.
  for (std::size_t i = 0; i < a.size(); i++)
    if (!same(a[i], b[i], tolerance)) return int(i);
  return -1;
}

// The passes work on the cleared target, so the clear colour is the reference for all comparisons.
// Strength zero must leave it alone, strength one must move the colour within a bound, and a
// change of either seed value must change the pattern.
TEST_F(RasterGpu, NoisePassesMoveTheTargetByAtMostHalfTheStrength) {
  render::UberShaderSet set(device.get(), rhi::RenderShaderFormat::SPIRV, {}, {&linear, &nearest, true}, 2);
  // The pipelines are taken out of the set as raw pointers further down, so they have to be
  // finished first, and the set must outlive the draws.
  set.waitForPipelines();
  DrawCase d = base(keyOf(output(kPrim, kAlphaOne), 0, kOneCycle, kFlagsBase | kHighPrecision));
  d.clear = {0.5f, 0.5f, 0.5f, 0.25f};
  d.renderIndex = 1;
  d.frame.ditherNoiseStrength = 0.0f;
  d.passes = {set.noiseAddPipeline.get(), set.noiseSubtractAltPipeline.get()};
  for (const Pixel& p : draw(d, Form::Uber)) ASSERT_TRUE(same(p, {0.5f, 0.5f, 0.5f, 0.25f}, 0.5f / 65535)) << text(p);

  d.frame.ditherNoiseStrength = 1.0f;
  const float halfK = 3.5f / 255.0f;
  d.passes = {set.noiseAddPipeline.get(), set.noiseSubtractPipeline.get()};
  const std::vector<Pixel> first = draw(d, Form::Uber);
  bool moved = false;
  for (const Pixel& p : first) {
    for (int ch = 0; ch < 3; ch++) {
      EXPECT_LE(std::fabs(p[ch] - 0.5f), halfK + 1.0f / 65535);
      // A shift of more than two 16-bit steps counts as noise; anything smaller could be rounding.
      // Without this check a pass that did nothing would satisfy the upper bound.
      moved = moved || std::fabs(p[ch] - 0.5f) > 2.0f / 65535;
    }
    // The noise passes may touch the colour but not the alpha of the target.
    EXPECT_NEAR(p[3], 0.25f, 0.5f / 65535);
  }
  EXPECT_TRUE(moved);
  d.renderIndex = 2;
  EXPECT_GE(firstDifference(first, draw(d, Form::Uber), 1.0f / 65535), 0);
  // Back to the first render index, so that the next difference comes from the frame count alone.
  d.renderIndex = 1;
  d.frame.frameCount = 1;
  EXPECT_GE(firstDifference(first, draw(d, Form::Uber), 1.0f / 65535), 0);
}

TEST_F(RasterGpu, UberSetBuildsEveryPipeline) {
  render::UberShaderSet set(device.get(), rhi::RenderShaderFormat::SPIRV, {}, {&linear, &nearest, false}, 3);
  set.waitForPipelines();
  for (int i = 0; i < 8; i++) EXPECT_NE(set.pipelines[i], nullptr) << i;
  EXPECT_NE(set.noiseAddPipeline, nullptr);
  EXPECT_NE(set.noiseSubtractPipeline, nullptr);
  EXPECT_NE(set.noiseSubtractAltPipeline, nullptr);
}

// Random keys over one scene of two tiles, textures and TMEM: the uber
// pipeline and the specialized modules draw the same pixels. The keys come
// in batches of ten, a test each, so that the batches run side by side: 40
// keys in a plain run, all 200 with ZVK_ALL_RASTER_KEYS=1 (minutes on a busy
// machine). Every batch draws the same keys either way.
constexpr int kRandomKeyBatch = 10;
// Returns 20 batches when the variable is exactly "1" and 4 otherwise. The number is needed when
// the tests are registered, so setting the variable later has no effect.
int randomKeyBatches() {
  const char* all = std::getenv("ZVK_ALL_RASTER_KEYS");
  return (all != nullptr && std::string(all) == "1" ? 200 : 40) / kRandomKeyBatch;
}
class RasterGpuRandomKeys : public RasterGpu, public testing::WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(Batches, RasterGpuRandomKeys, testing::Range(0, randomKeyBatches()),
                         [](const testing::TestParamInfo<int>& i) {
                           // The name carries the first key's number, such as KeysFrom30, and so
                           // matches the number printed by a failing comparison. Test names have
                           // to be unique and free of punctuation.
                           return "KeysFrom" + std::to_string(i.param * kRandomKeyBatch);
                         });

TEST_P(RasterGpuRandomKeys, DrawTheSameInBothForms) {
  // A fixed seed makes scene and keys repeatable. Every draw from the generator counts: adding,
  // removing or moving one changes all the values after it, in every batch.
  std::mt19937 rng(27);
  DrawCase scene;
  scene.clear = {0.25f, 0.5f, 0.75f, 0.125f};
  // The two tiles are made different on purpose in format, address, mirroring, sampler choice and
  // flags, so that reading the wrong one shows.
  for (int t = 0; t < 2; t++) {
    TextureData tex{4, 4, {}};
    for (int i = 0; i < 16; i++) tex.texels.push_back(std::uint32_t(rng()));
    scene.textures.push_back(tex);
    render::RDPTile r = plainTile();
    r.fmt = t == 0 ? 0 : 3;
    r.siz = 2;
    r.stride = 8;
    r.address = 512 * t;
    r.masks = 4;
    r.maskt = 4;
    r.lrs = r.lrt = 12.0f;
    r.cms = t;
    r.cmt = 2;
    r.nativeSampler = t == 0 ? 1 : 0;
    scene.rdpTiles.push_back(r);
    render::GPUTile g = plainGpuTile(std::uint32_t(t), 4, 4);
    g.flags = t == 0 ? 0u : 8u;
    g.texelMask[0] = g.texelMask[1] = 3;
    scene.gpuTiles.push_back(g);
  }
  for (int i = 0; i < 4096; i++) scene.tmem.push_back(std::uint8_t(rng()));
  // Gives multiples of 1/255 with both 0 and 1 possible, values an 8-bit colour register can hold.
  auto unit = [&] { return float(rng() % 256) / 255.0f; };
  for (float* v : {scene.rdp.primColor, scene.rdp.envColor, scene.rdp.fogColor, scene.rdp.blendColor})
    for (int i = 0; i < 4; i++) v[i] = unit();
  for (int i = 0; i < 3; i++) {
    scene.rdp.keyCenter[i] = unit();
    scene.rdp.keyScale[i] = unit();
  }
  scene.rdp.primLOD[0] = unit();
  scene.rdp.primLOD[1] = unit();
  scene.rdp.convertK[4] = 100;
  scene.rdp.convertK[5] = -50;
  setColor(scene.color, 0.3f, 0.6f, 0.9f, 0.7f);
  // Horizontally the coordinates run from -3 to 9 over textures four texels wide, so pixels fall
  // before, inside and after the texture and exercise the addressing modes.
  scene.uv0[0] = -3.0f;
  scene.uv0[1] = 1.0f;
  scene.uv1[0] = 9.0f;
  scene.uv1[1] = 7.0f;
  scene.z = 0.5f;
  scene.clearDepth = 0.75f;
  scene.frame.frameCount = 5;
  scene.instanceIndex = 1;
  scene.renderIndex = 2;

  // The earlier batches' keys are drawn from the generator and dropped, so
  // this batch's keys are those a run of every batch in turn would make.
  const int batch = kRandomKeyBatch, mine = GetParam() * kRandomKeyBatch;
  int compared = 0;
  // For parameter 2, mine is 20: the rounds for 0 and 10 only use up random numbers, and the round
  // for 20 draws.
  for (int first = 0; first <= mine; first += batch) {
    std::vector<DrawCase> cases;
    std::vector<RenderParams> batchKeys;
    for (int n = 0; n < batch; n++) {
      DrawCase c = scene;
      std::uint32_t omH = std::uint32_t(rng()) & ~(3u << 20);
      // The remainder is 0, 1 or 2, so the fourth value of the two-bit field does not occur.
      omH |= (rng() % 3) << 20;  // one-cycle, two-cycle or copy
      // The two highest bits stay clear; the four-sample decal test below sets them for its
      // multisampled target.
      std::uint32_t flags = std::uint32_t(rng()) & 0x3FFFFFFFu;
      // Keep high-precision targets rare, so most keys share the uber pipelines' format.
      if (rng() % 4 != 0) flags &= ~kHighPrecision;
      // Calls inside braces are evaluated from left to right, which keeps the order of the random
      // words fixed between compilers.
      c.key = {std::uint32_t(rng()), std::uint32_t(rng()), std::uint32_t(rng()), omH, flags};
      // About one case in five gets a highlight; the others pass zero.
      c.highlightColor = rng() % 5 == 0 ? std::uint32_t(rng()) : 0u;
      cases.push_back(c);
      batchKeys.push_back(c.key);
    }
    // This check has to come after the keys were generated, so that a skipped batch uses up the
    // same random numbers as a drawn one.
    if (first != mine) continue;
    prepareSpecialized(batchKeys, 4);
    prepareSpecialized(batchKeys, 4, Form::Program);
    for (int n = 0; n < batch; n++) {
      const DrawCase& c = cases[n];
      const std::vector<Pixel> uber = draw(c, Form::Uber);
      const std::vector<Pixel> specialized = draw(c, Form::Specialized);
      const std::vector<Pixel> program = draw(c, Form::Program);
      // Allows one 8-bit step plus rounding. The high-precision target adds two of its own steps
      // instead of the hundredth.
      const float tolerance = (c.key.flags & kHighPrecision) ? 1.0f / 255 + 2.0f / 65535 : 1.01f / 255;
      // A lambda, so the text is put together only when a comparison fails; the five words are
      // enough to rebuild the key.
      auto keyText = [&] {
        std::ostringstream o;
        o << "key " << first + n << ": " << std::hex << c.key.ccL << " " << c.key.ccH << " " << c.key.omL << " "
          << c.key.omH << " " << c.key.flags;
        return o.str();
      };
      int at = firstDifference(uber, specialized, tolerance);
      EXPECT_LT(at, 0) << keyText() << " pixel " << at << " uber " << (at >= 0 ? text(uber[at]) : "")
                       << " specialized " << (at >= 0 ? text(specialized[at]) : "");
      // All three pairs are compared, since two forms that each lie within the tolerance of a
      // third may still be further apart from one another.
      at = firstDifference(program, specialized, tolerance);
      EXPECT_LT(at, 0) << keyText() << " pixel " << at << " program " << (at >= 0 ? text(program[at]) : "")
                       << " specialized " << (at >= 0 ? text(specialized[at]) : "");
      at = firstDifference(program, uber, tolerance);
      EXPECT_LT(at, 0) << keyText() << " pixel " << at << " program " << (at >= 0 ? text(program[at]) : "")
                       << " uber " << (at >= 0 ? text(uber[at]) : "");
      compared++;
    }
    // One batch of specialized pipelines at a time; the uber ones serve every key.
    std::erase_if(pipelines, [](const auto& entry) { return (entry.first >> 63) != 0; });
    programShaders.clear();
    buffers.clear();
    textures.clear();
    framebuffers.clear();
    sets.clear();
  }
  // Guards against an empty pass: had the loop never reached this batch, no comparison would have
  // run and nothing else would report it.
  EXPECT_EQ(compared, batch);
}

// The compiler's own threads build 50 keys on the device, through the
// program's specializer, while draws could go on with the uber set.
TEST_F(RasterGpu, CompilerBuildsFiftyKeysOnTheDevice) {
  render::FixedPipelineSet fixed(false, false);
  render::createSamplerSet(device.get(), fixed.linearSamplers, rhi::RenderFilter::LINEAR, false);
  render::createSamplerSet(device.get(), fixed.nearestSamplers, rhi::RenderFilter::NEAREST, false);
  std::mt19937 rng(50);
  std::vector<RenderParams> keys;
  for (int i = 0; i < 50; i++) {
    std::uint32_t omH = (std::uint32_t(rng()) & ~(3u << 20)) | ((rng() % 3) << 20);
    // The high-precision bit is cleared as well, so none of the fifty keys asks for that target
    // format.
    keys.push_back({std::uint32_t(rng()), std::uint32_t(rng()), std::uint32_t(rng()), omH,
                    std::uint32_t(rng()) & 0x3FFFFFFFu & ~kHighPrecision});
  }
  {
    // The inner block destroys the compiler before the fixed set's samplers are released below,
    // since the compiler was handed the address of that set.
    render::RasterShaderCompiler compiler(4, 2);
    compiler.createUbershaders(device.get(), rhi::RenderShaderFormat::SPIRV, &fixed, {});
    // Requested before the uber pipelines are awaited, so both kinds of work are under way
    // together.
    for (const RenderParams& k : keys) compiler.requestSpecializedShader(k);
    compiler.ubershaders()->waitForPipelines();
    for (int i = 0; i < 8; i++) EXPECT_NE(compiler.ubershaders()->pipelines[i], nullptr);
    // A generous limit that turns a stuck build into a failed count below instead of a test that
    // never ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(20);
    while (compiler.specializedShaderCount() < keys.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    compiler.cancelPendingShaders();
    ASSERT_EQ(compiler.specializedShaderCount(), keys.size());
    for (const RenderParams& k : keys) {
      const render::RasterShader* shader = compiler.findSpecializedShader(k);
      ASSERT_NE(shader, nullptr);
      // Finding an entry is not enough; it must carry the very key that was asked for.
      EXPECT_EQ(shader->params, k);
      EXPECT_EQ(shader->device, device.get());
      EXPECT_NE(shader->pipeline, nullptr);
    }
  }
  // Drops the samplers while the fixture's device still exists.
  fixed.linearSamplers = {};
  fixed.nearestSamplers = {};
}

class RasterGpuFourSamples : public RasterGpu {
 protected:
  void SetUp() override {
    RasterGpu::SetUp();
    // Set after the base fixture is ready and before any test body draws, so every case of this
    // fixture uses a four-sample target.
    samples = 4;
  }
};

// The offsets are two of those in the single-sample test, so the tolerance around 0.25 must come
// out the same with four samples.
TEST_F(RasterGpuFourSamples, DecalReadsTheMeanOfTheSamples) {
  for (const auto& [offset, drawn] : {std::pair{0.0004f, true}, std::pair{0.001f, false}}) {
    SCOPED_TRACE(offset);
    // The two highest flag bits hold 2 here, which goes with four samples, as two to the power of
    // 2 is 4. The key has to agree with the fixture's sample count.
    DrawCase c = base(keyOf(output(kPrim, kAlphaOne), kDecal, kOneCycle, kFlagsBase | (2u << 30)));
    setColor(c.rdp.primColor, 1.0f, 0.0f, 0.0f, 1.0f);
    c.z = 0.25f + offset;
    EXPECT_EQ(same(both(c), kClear), !drawn);
  }
}

// Repeats the completeness check with four samples, since the set takes the sample count when it
// is constructed.
TEST_F(RasterGpuFourSamples, UberSetBuildsEveryPipeline) {
  const rhi::RenderMultisampling four{4, {}, false};
  render::UberShaderSet set(device.get(), rhi::RenderShaderFormat::SPIRV, four, {&linear, &nearest, false}, 3);
  set.waitForPipelines();
  for (int i = 0; i < 8; i++) EXPECT_NE(set.pipelines[i], nullptr) << i;
  EXPECT_NE(set.noiseSubtractAltPipeline, nullptr);
}

}  // namespace
