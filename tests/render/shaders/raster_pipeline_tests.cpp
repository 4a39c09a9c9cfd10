// Raster pipeline state from draw keys and descriptions, on a fake device
// that keeps every pipeline spec it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "null_rhi.h"
#include "render/raster_pipeline.h"

namespace {

using namespace rhi;
using render::RenderParams;

// The tests only compare the created pipeline with null, so these overrides need no behaviour of
// their own.
struct FakePipeline : RenderPipeline {
  void setDebugName(const std::string&) override {}
  RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};

// Keeps a copy of each spec, so a test can inspect it after createRasterPipeline has returned.
// Entry i of blends is the first render target's blend state from entry i of specs; the two lists
// grow together.
struct SpecDevice : null_rhi::NullDevice {
  std::vector<RenderGraphicsPipelineSpec> specs;
  std::vector<RenderBlendSpec> blends;
  std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineSpec& spec) override {
    specs.push_back(spec);
    blends.push_back(spec.renderTargetBlend[0]);
    return std::make_unique<FakePipeline>();
  }
};

// Puts the cycle type at bit 20 of omH, so cycle(2) is 0x200000. The cases use 0 for one-cycle, 1
// for two-cycle, 2 for copy and 3 for fill.
constexpr std::uint32_t cycle(std::uint32_t c) { return c << 20; }
// Blender selectors of the two cycles, as the render mode packs them.
constexpr std::uint32_t blender(std::uint32_t p0, std::uint32_t a0, std::uint32_t m0, std::uint32_t b0, std::uint32_t p1,
                                std::uint32_t a1, std::uint32_t m1, std::uint32_t b1) {
  // Each selector is two bits wide, and a second-cycle field lies two bits below its first-cycle
  // partner. blender(1, 0, 0, 0, 0, 0, 0, 0) is 0x40000000. Arguments are not masked, so p1 = 4
  // would land in p0's bits.
  return (p0 << 30) | (a0 << 26) | (m0 << 22) | (b0 << 18) | (p1 << 28) | (a1 << 24) | (m1 << 20) | (b1 << 16);
}
constexpr std::uint32_t kForceBlend = 1u << 14;
// kDecal sets both bits of a two-bit field, while the other three are single switches.
constexpr std::uint32_t kZCompare = 1u << 4, kZUpdate = 1u << 5, kDecal = 3u << 10, kAlphaAdd = 1u << 8;

// A key lists ccL, ccH, omL, omH and flags in that order. Among the flags used here, 2 turns depth
// clipping off, 4 culls front faces and bit 29 selects high precision.
TEST(RasterPipelineDescription, KeysGiveTheirSwitches) {
  struct Case {
    const char* name;
    RenderParams key;
    // The rows fill these by position, so a new switch has to go into every row at the same place.
    bool blend, cull, noClip, compare, write, alphaAdd, hdr;
  };
  const std::uint32_t readsFb = blender(1, 0, 0, 0, 0, 0, 0, 0);
  // The first copy row sets the blender, both depth bits and flags 4 and 2, yet only noClip comes
  // out true. Additive alpha is the other switch shown to survive copy mode. In the decal row the
  // compare bit is set but depthCompare stays false, because the decal bits override it.
  const Case cases[] = {
      {"copy ignores blender, culling and depth", {0, 0, readsFb | kZCompare | kZUpdate, cycle(2), 4u | 2u},
       false, false, true, false, false, false, false},
      {"copy keeps additive alpha", {0, 0, kAlphaAdd, cycle(2), 0}, false, false, false, false, false, true, false},
      {"one-cycle reading the framebuffer", {0, 0, readsFb | kZCompare | kZUpdate, cycle(0), 4u},
       true, true, false, true, true, false, false},
      {"update without compare", {0, 0, kZUpdate, cycle(0), 0}, false, false, false, false, true, false, false},
      {"decal compares nothing", {0, 0, kZCompare | kDecal, cycle(0), 0}, false, false, false, false, false, false, false},
      {"two-cycle first cycle reads the framebuffer",
       {0, 0, blender(1, 0, 0, 0, 0, 0, 0, 0) | kForceBlend, cycle(1), 0}, true, false, false, false, false, false, false},
      {"high precision and no clipping", {0, 0, 0, cycle(0), (1u << 29) | 2u}, false, false, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four samples with location support go in, so the count of 4 checked below shows that the
    // multisampling state is carried over into the description.
    const render::RasterPipelineDescription d = render::describeRasterPipeline(c.key, render::describeMultisampling(4, true));
    EXPECT_EQ(d.blendEnabled, c.blend);
    EXPECT_EQ(d.cullFront, c.cull);
    EXPECT_EQ(d.noDepthClip, c.noClip);
    EXPECT_EQ(d.depthCompare, c.compare);
    EXPECT_EQ(d.depthWrite, c.write);
    EXPECT_EQ(d.alphaAdd, c.alphaAdd);
    EXPECT_EQ(d.usesHDR, c.hdr);
    EXPECT_TRUE(d.specConstants.empty());
    EXPECT_EQ(d.multisampling.sampleCount, 4u);
  }
}

TEST(RasterPipelineDescription, BlenderRule) {
  struct Case {
    const char* name;
    std::uint32_t omL, cycleType;
    bool reads;
  };
  // Without force blend, P selecting the framebuffer (1) counts as a read even when its factor A
  // is 3, the zero factor, and M is ignored. With force blend, P counts unless A is 3, and M
  // counts unless B is 3. In two-cycle mode a read in either cycle is enough, and fill never
  // reads.
  const Case cases[] = {
      {"one-cycle P0 framebuffer", blender(1, 3, 0, 3, 0, 0, 0, 0), 0, true},
      {"one-cycle P0 combined", blender(0, 0, 1, 0, 0, 0, 0, 0), 0, false},
      {"one-cycle forced, M0 framebuffer", blender(0, 0, 1, 0, 0, 0, 0, 0) | kForceBlend, 0, true},
      {"one-cycle forced, M0 framebuffer times zero", blender(0, 0, 1, 3, 0, 0, 0, 0) | kForceBlend, 0, false},
      {"one-cycle forced, P0 framebuffer times zero", blender(1, 3, 0, 0, 0, 0, 0, 0) | kForceBlend, 0, false},
      {"two-cycle P1 framebuffer", blender(0, 0, 0, 0, 1, 3, 0, 0), 1, true},
      {"two-cycle forced, P1 framebuffer times zero", blender(0, 0, 0, 0, 1, 3, 0, 0) | kForceBlend, 1, false},
      {"two-cycle forced, M1 framebuffer", blender(0, 0, 0, 0, 0, 0, 1, 0) | kForceBlend, 1, true},
      {"two-cycle, only the first cycle reads it", blender(1, 0, 0, 0, 0, 0, 0, 0), 1, true},
      {"fill", blender(1, 0, 1, 0, 1, 0, 1, 0), 3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render::blenderReadsFramebuffer({0, 0, c.omL, cycle(c.cycleType), 0}), c.reads) << c.name;
  }
}

TEST(RasterPipelineDescription, MultisamplingFollowsTheLocationsSupport) {
  // Without support for sample locations the request for 8 samples falls back to 1 instead of
  // using some default pattern.
  const RenderMultisampling noLocations = render::describeMultisampling(8, false);
  EXPECT_EQ(noLocations.sampleCount, 1u);
  EXPECT_FALSE(noLocations.sampleLocationsEnabled);
  const RenderMultisampling one = render::describeMultisampling(1, true);
  EXPECT_EQ(one.sampleCount, 1u);
  EXPECT_FALSE(one.sampleLocationsEnabled);
  const RenderMultisampling four = render::describeMultisampling(4, true);
  EXPECT_EQ(four.sampleCount, 4u);
  ASSERT_TRUE(four.sampleLocationsEnabled);
  const int expected[4][2] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(four.sampleLocations[i].x, expected[i][0]) << i;
    EXPECT_EQ(four.sampleLocations[i].y, expected[i][1]) << i;
  }
  // Entries past the sample count keep their zero value; the four-sample pattern fills entries 0
  // to 3.
  EXPECT_EQ(four.sampleLocations[4].x, 0);
  const RenderMultisampling eight = render::describeMultisampling(8, true);
  EXPECT_EQ(eight.sampleLocations[7].x, 7);
  EXPECT_EQ(eight.sampleLocations[7].y, 0);
  // A count without a pattern of its own keeps the count and the enabled switch, but its locations
  // stay zero. Entry 0 of the four-sample pattern would have x = 3.
  const RenderMultisampling odd = render::describeMultisampling(3, true);
  EXPECT_EQ(odd.sampleCount, 3u);
  EXPECT_TRUE(odd.sampleLocationsEnabled);
  EXPECT_EQ(odd.sampleLocations[0].x, 0);
}

TEST(RasterPipelineState, DescriptionBecomesThePipelineSpec) {
  struct Case {
    const char* name;
    RenderParams key;
    bool depthEnabled, depthWrite;
    // A depth write without a compare still needs the depth test enabled, since the test stage
    // does the writing. That row therefore expects depthEnabled with the function ALWAYS.
    RenderComparisonFunction depthFunction;
    RenderCullMode cull;
    bool depthClip;
    bool blend;
    // Colour and alpha blend separately. Reading the framebuffer takes the colour factors from the
    // shader's second output (SRC1_ALPHA), while additive alpha leaves colour at ONE and ZERO and
    // raises only the destination alpha factor to ONE. That is why the decal row has blending on
    // although its colour is simply replaced.
    RenderBlend src, dst, dstAlpha;
    RenderFormat color;
  };
  const std::uint32_t readsFb = blender(1, 0, 0, 0, 0, 0, 0, 0);
  const Case cases[] = {
      {"copy with depth compare", {0, 0, kZCompare | kZUpdate | readsFb, cycle(2), 0}, false, false,
       RenderComparisonFunction::ALWAYS, RenderCullMode::NONE, true, false, RenderBlend::ONE, RenderBlend::ZERO,
       RenderBlend::ZERO, RenderFormat::R8G8B8A8_UNORM},
      {"update without compare", {0, 0, kZUpdate, cycle(0), 0}, true, true, RenderComparisonFunction::ALWAYS,
       RenderCullMode::NONE, true, false, RenderBlend::ONE, RenderBlend::ZERO, RenderBlend::ZERO,
       RenderFormat::R8G8B8A8_UNORM},
      {"compare, culled, blended, high precision", {0, 0, kZCompare | readsFb, cycle(0), 4u | (1u << 29)}, true, false,
       RenderComparisonFunction::LESS, RenderCullMode::FRONT, true, true, RenderBlend::SRC1_ALPHA,
       RenderBlend::INV_SRC1_ALPHA, RenderBlend::ZERO, RenderFormat::R16G16B16A16_UNORM},
      {"decal, additive alpha, no clipping", {0, 0, kZCompare | kDecal | kAlphaAdd, cycle(0), 2u}, false, false,
       RenderComparisonFunction::ALWAYS, RenderCullMode::NONE, false, true, RenderBlend::ONE, RenderBlend::ZERO,
       RenderBlend::ONE, RenderFormat::R8G8B8A8_UNORM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpecDevice device;
    render::RasterPipelineDescription d = render::describeRasterPipeline(c.key, {});
    // describeRasterPipeline gets no device, so the caller has to fill it in before creating the
    // pipeline.
    d.device = &device;
    std::unique_ptr<RenderPipeline> pipeline;
    render::createRasterPipeline(pipeline, d);
    EXPECT_NE(pipeline, nullptr);
    // Stops the test here on a wrong count, because the lines below index entry 0 of both recorded
    // lists.
    ASSERT_EQ(device.specs.size(), 1u);
    const RenderGraphicsPipelineSpec& s = device.specs[0];
    EXPECT_EQ(s.depthEnabled, c.depthEnabled);
    EXPECT_EQ(s.depthWriteEnabled, c.depthWrite);
    EXPECT_EQ(s.depthFunction, c.depthFunction);
    EXPECT_EQ(s.cullMode, c.cull);
    EXPECT_EQ(s.frontFace, RenderFrontFace::CLOCKWISE);
    EXPECT_EQ(s.depthClipEnabled, c.depthClip);
    EXPECT_FALSE(s.stencilEnabled);
    EXPECT_EQ(s.primitiveTopology, RenderPrimitiveTopology::TRIANGLE_LIST);
    EXPECT_EQ(s.renderTargetCount, 1u);
    EXPECT_EQ(s.renderTargetFormat[0], c.color);
    EXPECT_EQ(s.depthTargetFormat, RenderFormat::D32_FLOAT);
    const RenderBlendSpec& b = device.blends[0];
    EXPECT_EQ(b.blendEnabled, c.blend);
    EXPECT_EQ(b.srcBlend, c.src);
    EXPECT_EQ(b.dstBlend, c.dst);
    EXPECT_EQ(b.srcBlendAlpha, RenderBlend::ONE);
    EXPECT_EQ(b.dstBlendAlpha, c.dstAlpha);
    EXPECT_EQ(b.blendOp, RenderBlendOperation::ADD);
    EXPECT_EQ(b.renderTargetWriteMask, RenderColorWriteEnable::ALL);
    ASSERT_EQ(s.inputSlotsCount, 3u);
    ASSERT_EQ(s.inputElementsCount, 3u);
    // One slot per attribute: four floats of position (16 bytes), two of texture coordinate (8)
    // and four of colour (16). Slot and element counts are asserted first so that these indexes
    // are valid.
    EXPECT_EQ(s.inputSlots[0].stride, 16u);
    EXPECT_EQ(s.inputSlots[1].stride, 8u);
    EXPECT_EQ(s.inputSlots[2].stride, 16u);
    EXPECT_STREQ(s.inputElements[1].semanticName, "TEXCOORD");
    EXPECT_EQ(s.inputElements[1].slotIndex, 1u);
    EXPECT_EQ(s.inputElements[2].format, RenderFormat::R32G32B32A32_FLOAT);
    EXPECT_EQ(s.specConstantsCount, 0u);
  }
}

TEST(RasterPipelineState, NoDeviceMakesNoPipeline) {
  // Starts from a live pipeline, so the null check proves that the old object is dropped and not
  // merely left alone.
  std::unique_ptr<RenderPipeline> pipeline = std::make_unique<FakePipeline>();
  render::createRasterPipeline(pipeline, {});
  EXPECT_EQ(pipeline, nullptr);
}

}  // namespace
