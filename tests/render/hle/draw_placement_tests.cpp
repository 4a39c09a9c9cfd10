// Placement of a pair's draws in a 16:9 target and the instances they become,
// over hand-built workloads.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "render/draw_placement.h"
#include "render/uber_shader_set.h"

namespace {
using render::DrawCall;
using render::DrawInstance;
using render::InstanceKind;
using render::Projection;
using render::SubpixelRect;
using render::TargetRect;

// Does nothing by itself; the tests only compare its address to see which pipeline an instance was
// given.
struct FakePipeline : rhi::RenderPipeline {
  void setDebugName(const std::string&) override {}
  rhi::RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};

// Rectangles are stored in quarter pixels, so a right edge of 320 becomes 1280.
SubpixelRect pixels(int left, int top, int right, int bottom) {
  return SubpixelRect::fromCorners(left * 4, top * 4, right * 4, bottom * 4);
}

// The cycle type is in bits 20-21 of the high other mode: 3 is fill and 2 is copy.
constexpr std::uint32_t kFillMode = 3u << 20;
constexpr std::uint32_t kCopyMode = 2u << 20;

// A 320x240 game drawn at 1280x720: sx 4, sy 3, so K = 4/3 and the native
// image takes the middle 960 pixels (a margin c of 160 on each side).
class PlacementTest : public ::testing::Test {
 protected:
  PlacementTest() {
    params.nativeWidth = 320;
    params.nativeHeight = 240;
    params.targetWidth = 1280;
    params.targetHeight = 720;
    params.resolutionScale[0] = 4.0f;
    params.resolutionScale[1] = 3.0f;
    params.nativeAspect = 4.0f / 3.0f;
    params.targetAspect = 16.0f / 9.0f;
    params.uberShaders = &uber;
    // Each slot gets its own object, so a pipeline's address reveals the uber shader index that
    // was chosen.
    for (auto& p : uber.pipelines) p = std::make_unique<FakePipeline>();
    workload.framebufferPairs.resize(1);
    pair().scissorRect = pixels(0, 0, 320, 240);
    pair().colorSiz = 2;
  }

  render::FramebufferPair& pair() { return workload.framebufferPairs[0]; }

  // Appends a projection and keeps projectionCount in step with the vector. Resizing may move the
  // elements, so a reference returned earlier must not be used after the next call.
  Projection& addProjection(std::uint32_t kind, SubpixelRect scissor = pixels(0, 0, 320, 240)) {
    render::FramebufferPair& p = pair();
    // When a test has set projectionCount back to 0, this keeps the old first element together
    // with its draw calls. That is why such tests empty drawCalls and drawCallCount themselves.
    p.projections.resize(p.projectionCount + 1);
    Projection& projection = p.projections[p.projectionCount++];
    projection.kind = kind;
    projection.scissorRect = scissor;
    return projection;
  }
  // An RSP viewport of the given native rectangle at transform t.
  Projection& addViewport(std::uint32_t t, float left, float top, float right, float bottom,
                          std::uint16_t origin = render::kNoOrigin) {
    // The three arrays are indexed by the same transform number, with four clip ratios per
    // transform, so they have to grow together.
    if (workload.viewports.size() <= t) {
      workload.viewports.resize(t + 1);
      workload.clipRatios.resize(4 * (t + 1));
      workload.viewportOrigins.resize(t + 1, render::kNoOrigin);
    }
    // A viewport is stored as half extents and a centre: 40 to 280 becomes a scale of 120 and a
    // translation of 160.
    const float sX = (right - left) / 2, sY = (bottom - top) / 2;
    workload.viewports[t] = {{sX, sY, 0.5f}, {left + sX, top + sY, 0.5f}};
    const std::int16_t ratios[4] = {1, 1, -1, -1};
    for (int i = 0; i < 4; i++) workload.clipRatios[4 * t + i] = ratios[i];
    workload.viewportOrigins[t] = origin;
    Projection& projection = addProjection(Projection::Perspective);
    projection.transformIndex = t;
    return projection;
  }
  DrawCall& addCall(Projection& projection, DrawCall call = {}) {
    // A default call has an inverted scissor, which would count as empty and hide the draw, so it
    // gets the whole native frame. An explicitly empty scissor such as 10 to 10 is not inverted
    // and stays as given.
    if (call.scissorRect.isInverted()) call.scissorRect = pixels(0, 0, 320, 240);
    // Numbers run on across projections, as they would in a whole workload.
    call.callIndex = callCount++;
    projection.drawCalls.push_back(call);
    projection.drawCallCount++;
    return projection.drawCalls.back();
  }

  // Empties the outputs first, so a test can call it repeatedly and index instances from 0 each
  // time.
  void place() {
    renderIndices.clear();
    instances.clear();
    list.clear();
    render::placeFramebufferPair(params, workload, pair(), renderIndices, instances, list, viewport);
  }
  // The target pixels a rectangle instance covers horizontally.
  static std::pair<float, float> spanOf(const DrawInstance& d, float W) {
    // Undoes the transform for checking. Clip space is 2 wide, so the 1/W taken from the offset is
    // half a pixel. For a rectangle over 460 to 760 the scale is 300 / 1280, and the offset
    // without that half pixel is (610 - 640) / 640.
    const float width = d.screenScale[0] * W;
    const float centre = (d.screenOffset[0] - 1.0f / W) * (W / 2) + W / 2;
    return {centre - width / 2, centre + width / 2};
  }

  render::PlacementParams params;
  render::UberShaderSet uber{nullptr, rhi::RenderShaderFormat::UNKNOWN, {}, {}, 1};
  render::Workload workload;
  std::vector<render::RenderIndices> renderIndices;
  std::vector<DrawInstance> instances;
  std::vector<std::uint32_t> list;
  rhi::RenderViewport viewport;
  std::uint32_t callCount = 0;
};

// The factor is the target aspect over the native one, (16/9) / (4/3) = 4/3, or 1 when the picture
// must not be widened.
TEST_F(PlacementTest, AspectFactorFollowsTheScissorUnionAndTheFullFrameFlag) {
  struct Case {
    int unionHeight;
    std::uint8_t fullFrameFlag;
    std::uint32_t nativeHeight;
    float factor;
    std::int32_t areaRight;
  };
  const Case cases[] = {
      {240, 0, 240, 4.0f / 3.0f, 1280},  // a 4:3 union widens
      {100, 0, 240, 1.0f, 1280},         // far from 4:3: nothing widens
      {100, 1, 240, 4.0f / 3.0f, 1280},  // the flag on a 4:3 native size: the whole width
      {100, 1, 100, 1.0f, 1280},         // the flag, but the native size is not 4:3
      {100, 1, 0, 1.0f, 1280},           // the flag, height unknown
  };
  for (const Case& c : cases) {
    // The short union is 300x100, an aspect of 3, so it cannot pass for 4:3 and only the flag can
    // still ask for widening.
    pair().scissorRect = pixels(0, 0, c.unionHeight == 100 ? 300 : 320, c.unionHeight);
    workload.workloadFlag = c.fullFrameFlag;
    params.nativeHeight = c.nativeHeight;
    const render::PairAspect aspect = render::pairAspect(params, workload, pair());
    EXPECT_FLOAT_EQ(aspect.factor, c.factor) << c.unionHeight << " " << int(c.fullFrameFlag) << " " << c.nativeHeight;
    // The area edges are checked only where the flag really widens; in the other cases this table
    // makes no claim about them.
    if (c.fullFrameFlag != 0 && c.factor != 1.0f) {
      EXPECT_EQ(aspect.areaLeft, 0);
      EXPECT_EQ(aspect.areaRight, c.areaRight);
    }
  }
  // The viewport is the whole target even in the last case, where nothing widens, so placement
  // happens in the transforms.
  place();
  EXPECT_FLOAT_EQ(viewport.width, 1280.0f);
  EXPECT_FLOAT_EQ(viewport.height, 720.0f);
}

// At scale 4 the rectangle 100 to 200 covers 400 to 800. Narrowing by 0.75 around the target
// centre gives 640 - 240 * 0.75 = 460 and 640 + 160 * 0.75 = 760. Mode 2 applied to the full width
// gives 160 to 1120, the native image's own area.
TEST_F(PlacementTest, RectanglesNarrowAroundTheCentreUnlessTheirWidenModeSaysOtherwise) {
  struct Case {
    int left, right;
    std::uint8_t widenMode;
    bool tileCopy;
    float x0, x1;
  };
  const Case cases[] = {
      {100, 200, 0, false, 460, 760},  // narrowed to 0.75 around x = 160
      {100, 200, 1, false, 400, 800},  // never narrowed
      {100, 200, 0, true, 400, 800},   // samples a tile copy: kept
      {0, 320, 0, false, 0, 1280},     // spans the area: stretched over the target
      {0, 320, 2, false, 160, 1120},   // always narrowed, even when spanning
  };
  workload.drawTiles.resize(1);
  // Marks the single tile as coming from a tile copy. A call refers to it only when its tileCount
  // is 1, which is how the table switches this on and off.
  workload.drawTiles[0].fromTileCopy = 1;
  for (const Case& c : cases) {
    pair().projectionCount = 0;
    Projection& p = addProjection(Projection::Rectangle);
    DrawCall call;
    call.rect = pixels(c.left, 10, c.right, 20);
    call.rectFlag = c.widenMode;
    call.tileCount = c.tileCopy ? 1 : 0;
    // The projection's storage is reused between cases, so the previous case's call has to be
    // removed or there would be two instances.
    p.drawCalls.clear();
    p.drawCallCount = 0;
    addCall(p, call);
    place();
    ASSERT_EQ(instances.size(), 1u);
    ASSERT_EQ(instances[0].kind, InstanceKind::Rectangle);
    const auto [x0, x1] = spanOf(instances[0], 1280.0f);
    EXPECT_NEAR(x0, c.x0, 1e-2) << c.left << " mode " << int(c.widenMode);
    EXPECT_NEAR(x1, c.x1, 1e-2) << c.left << " mode " << int(c.widenMode);
    // Ten native rows at scale 3 are 30 pixels: narrowing is horizontal and leaves the height
    // alone.
    EXPECT_NEAR(instances[0].screenScale[1] * 720.0f, 30.0f, 1e-3);
  }
}

TEST_F(PlacementTest, RspProjectionsStretchOnlyWhenTheyCoverTheAreaWithoutOrigin) {
  // q is 1 / K: the target is 4/3 wider than the native image, so an unstretched projection is
  // scaled by 3/4 to keep its proportions.
  const float q = 0.75f, W = 1280.0f;
  struct Case {
    float left, top, right, bottom;
    std::uint16_t origin;
    float scaleX;
  };
  const Case cases[] = {
      {0, 0, 320, 240, render::kNoOrigin, 1.0f},  // covers, wider than tall
      {0, 0, 320, 240, 512, q},                   // an origin: never stretched
      {40, 0, 280, 240, render::kNoOrigin, q},    // does not cover the area
      {0, 0, 320, 400, render::kNoOrigin, q},     // taller than wide
  };
  for (const Case& c : cases) {
    pair().projectionCount = 0;
    Projection& p = addViewport(0, c.left, c.top, c.right, c.bottom, c.origin);
    p.drawCalls.clear();
    p.drawCallCount = 0;
    // Opens the projection's scissor to the full 400 rows of the tall viewport, so that its shape
    // and not a clipped height decides the case.
    if (c.bottom > 240) p.scissorRect = pixels(0, 0, 320, 400);
    addCall(p).triangleCount = 1;
    place();
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].kind, InstanceKind::RSPTriangles);
    EXPECT_FLOAT_EQ(instances[0].screenScale[0], c.scaleX) << c.left << " " << c.origin;
    EXPECT_FLOAT_EQ(instances[0].screenScale[1], 1.0f);
    EXPECT_FLOAT_EQ(instances[0].screenOffset[0], 1.0f / W);  // origin 512 sits at the centre
    // The remaining offsets are half a target pixel in clip space, with opposite signs because y
    // points the other way.
    EXPECT_FLOAT_EQ(instances[0].screenOffset[1], -1.0f / 720.0f);
  }
}

// The margin c of 160 pixels is 2 * 160 / 1280 = 0.25 in clip space. Origin 0 moves the image left
// by that much, 1024 moves it right, and 512 leaves it in the middle.
TEST_F(PlacementTest, ProjectionOriginsMoveTheImageToTheTargetEdgesByTheWeight) {
  const float W = 1280.0f, c = 160.0f;
  params.originWeight = 1.0f;
  struct Case {
    std::uint16_t origin;
    float offset;
  };
  const Case cases[] = {{0, 1 / W - 2 * c / W}, {1024, 1 / W + 2 * c / W}, {512, 1 / W}};
  for (const Case& k : cases) {
    // Taken as a copy, because the next round's addViewport may move the vector it came from.
    const Projection p = addViewport(0, 0, 0, 320, 240, k.origin);
    const render::ProjectionTransform t =
        render::projectionTransform(params, workload, p, render::pairAspect(params, workload, pair()));
    EXPECT_NEAR(t.screenOffset[0], k.offset, 1e-6) << k.origin;
  }
  // At weight 0 even an origin at the left edge leaves the image centred.
  params.originWeight = 0.0f;
  const Projection p = addViewport(0, 0, 0, 320, 240, 0);
  EXPECT_NEAR(render::projectionTransform(params, workload, p, render::pairAspect(params, workload, pair()))
                  .screenOffset[0],
              1 / W, 1e-6);
}

TEST(ScaleRectForAspect, AnchoredEdgesSnapToTheNativeGridLessTheMisalignment) {
  const float scale[2] = {2.625f, 2.0f};
  // A left edge at native 5 lands on 13; the grid of sy = 2 takes it to 12,
  // then the misalignment of 3 to 9.
  const TargetRect anchored = render::scaleRectForAspect(pixels(5, 1, 50, 3), scale, 320, 1.0f, 1.0f, 3, 0, 0x800);
  EXPECT_EQ(anchored.left, 9);
  // 50 * 2.625 = 131.25 becomes 132, while the left edge's 13.125 becomes 13, so unsnapped edges
  // round outwards.
  EXPECT_EQ(anchored.right, 132);  // no origin on the right: unsnapped
  EXPECT_EQ(anchored.top, 2);
  EXPECT_EQ(anchored.bottom, 6);
  const TargetRect free = render::scaleRectForAspect(pixels(5, 1, 50, 3), scale, 320, 1.0f, 1.0f, 3, 0x800, 0x800);
  EXPECT_EQ(free.left, 13);
  // Narrowed by 0.75 around the centre (native 160).
  const float unit[2] = {1.0f, 1.0f};
  // The half width of 160 shrinks to 120 around 160, giving 40 to 280. The vertical edges have no
  // aspect factor.
  const TargetRect narrowed = render::scaleRectForAspect(pixels(0, 0, 320, 240), unit, 320, 0.75f, 0.0f, 0, 0x800, 0x800);
  EXPECT_EQ(narrowed, (TargetRect{40, 0, 280, 240}));
  // The empty state scales to nothing.
  EXPECT_EQ(render::scaleRectForAspect(SubpixelRect(), unit, 320, 1.0f, 0.0f, 0, 0, 0), TargetRect{});
}

TEST(ScaleRectForAspect, ALowResolutionMultiplierKeepsAGridOfOnePixel) {
  // 0.25 rounds to a grid of 0, which would divide by zero.
  const float scale[2] = {0.25f, 0.25f};
  // With the grid held at one pixel the edges are rounded but not moved further: 13 * 0.25 = 3.25
  // gives 3, and 100 * 0.25 = 25 is exact.
  const TargetRect r = render::scaleRectForAspect(pixels(13, 0, 100, 10), scale, 320, 1.0f, 1.0f, 0, 0, 1024);
  EXPECT_EQ(r.left, 3);
  EXPECT_EQ(r.right, 25);
  const float render04[2] = {0.4f, 0.4f};  // "render.json" accepts any multiplier from 0 up
  // 0.4 also rounds to a grid of 0. The left edge 5.2 gives 5, and the bottom 10 * 0.4 gives 4.
  const TargetRect low = render::scaleRectForAspect(pixels(13, 0, 100, 10), render04, 320, 1.0f, 1.0f, 0, 0, 1024);
  EXPECT_EQ(low.left, 5);
  EXPECT_EQ(low.bottom, 4);
  // Converting NaN to an integer is undefined in C++, so the expected answer is the empty
  // rectangle and not some cast result.
  const float nan[2] = {NAN, NAN};
  const TargetRect n = render::scaleRectForAspect(pixels(13, 0, 100, 10), nan, 320, 1.0f, 1.0f, 0, 0, 1024);
  EXPECT_EQ(n, TargetRect{});
}

// The left edge follows the same steps as in scaleRectForAspect: 5 * 2.625 = 13.125, then 12 on
// the grid of 2, then 9 after the misalignment of 3. The right edge has no origin and lands on
// 131.
TEST_F(PlacementTest, RectangleEdgesWithAnOriginSnapInTheTransformToo) {
  params.resolutionScale[0] = 2.625f;
  params.resolutionScale[1] = 2.0f;
  params.targetHeight = 480;
  params.horizontalMisalignment = 3.0f;
  pair().scissorRect = pixels(0, 0, 320, 100);  // K = 1, so only the misalignment moves it
  params.originWeight = 1.0f;
  DrawCall call;
  call.rect = pixels(5, 0, 50, 10);
  call.rectLeftOrigin = 0;
  call.rectFlag = 2;
  addCall(addProjection(Projection::Rectangle), call);
  place();
  // The span is measured against the native width at this scale, 2.625 * 320 = 840 pixels, which
  // the transform is relative to.
  const auto [x0, x1] = spanOf(instances[0], 2.625f * 320);
  EXPECT_NEAR(x0, 9.0f, 1e-3);
  EXPECT_NEAR(x1, 131.0f, 1e-3);
}

TEST_F(PlacementTest, FillRectanglesBecomeClearsWithTheDecodedValue) {
  struct Case {
    bool colorTarget;
    std::uint8_t siz;
    std::uint32_t fill, highlight;
    float value[4];
  };
  // Five bits widen to eight by repeating the top bits: 16 becomes (16 << 3) | (16 >> 2) = 132.
  // 0x8421 holds 16 in each colour channel and 1 in alpha.
  const float w = 132.0f / 255.0f;
  // The depth value sits above the low two bits, so 0xFFFC is 0x3FFF, all ones, and decodes to
  // 1.0. A non-zero highlight is read as four bytes whatever the target's format, so 0x80402010
  // gives 128, 64, 32 and 16.
  const Case cases[] = {
      {false, 2, 0xFFFC, 0, {1.0f, 0, 0, 0}},                                    // depth 0xFFFC is the far plane
      {true, 2, 0x8421, 0, {w, w, w, 1.0f}},                                     // 5551, each channel widened
      {true, 3, 0x11223344, 0, {0x11 / 255.f, 0x22 / 255.f, 0x33 / 255.f, 0x44 / 255.f}},
      {true, 2, 0x8421, 0x80402010, {128 / 255.f, 64 / 255.f, 32 / 255.f, 16 / 255.f}},  // highlight wins
      {false, 2, 0xFFFC, 0x80000000, {128 / 255.f, 0, 0, 0}},                    // even for depth
  };
  for (const Case& c : cases) {
    pair().projectionCount = 0;
    pair().colorSiz = c.siz;
    params.hasColorTarget = c.colorTarget;
    Projection& p = addProjection(Projection::Rectangle);
    p.drawCalls.clear();
    p.drawCallCount = 0;
    DrawCall call;
    // Fill mode is what turns this rectangle into a clear; in the other rectangle tests the same
    // kind of projection gives a Rectangle instance.
    call.otherModeH = kFillMode;
    call.fillColor = c.fill;
    call.highlightColor = c.highlight;
    call.rect = pixels(0, 0, 320, 240);
    addCall(p, call);
    place();
    ASSERT_EQ(instances[0].kind, InstanceKind::Clear);
    // A depth clear uses only the first value, so the other three are not checked.
    const int channels = c.colorTarget ? 4 : 1;
    for (int i = 0; i < channels; i++) EXPECT_FLOAT_EQ(instances[0].clearValue[i], c.value[i]) << std::hex << c.fill;
    EXPECT_EQ(instances[0].clearRect, (TargetRect{0, 0, 1280, 720}));
  }
}

TEST_F(PlacementTest, VertexTestZGroupsRouteTheirDrawsThroughTheRunningIndex) {
  Projection& p = addViewport(0, 0, 0, 320, 240);
  DrawCall marker;
  // Mode 1 opens a group and mode 2 closes it. The draws between them take their indices from the
  // buffer that the depth test writes, not from the original face indices.
  marker.vertexTestMode = 1;
  marker.vertexTestIndex = 7;
  marker.faceIndicesStart = 30;
  addCall(p, marker);
  DrawCall draw;
  draw.faceIndicesStart = 33;
  draw.triangleCount = 2;
  addCall(p, draw);
  draw.faceIndicesStart = 39;
  draw.triangleCount = 3;
  addCall(p, draw);
  DrawCall close;
  close.vertexTestMode = 2;
  addCall(p, close);
  draw.faceIndicesStart = 48;
  addCall(p, draw);
  marker.faceIndicesStart = 60;
  addCall(p, marker);  // a second group starts where the first left the index
  place();

  ASSERT_EQ(instances.size(), 6u);
  ASSERT_EQ(renderIndices.size(), 6u);
  ASSERT_EQ(list, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(instances[0].kind, InstanceKind::VertexTestZ);
  EXPECT_EQ(instances[0].testZ.vertexIndex, 7u);
  // The source starts at the first draw after the marker, at 33, and covers both draws: (2 + 3)
  // triangles * 3 = 15 indices, up to 48. The marker's own indices from 30 to 32 are not included.
  EXPECT_EQ(instances[0].testZ.srcIndexStart, 33u);
  EXPECT_EQ(instances[0].testZ.dstIndexStart, 0u);
  EXPECT_EQ(instances[0].testZ.indexCount, 15u);
  EXPECT_FLOAT_EQ(instances[0].testZ.resolutionScale[0], 4.0f);
  // Inside the group the draws start at the running output position: 0 for the first, then 6 after
  // its two triangles.
  EXPECT_EQ(instances[1].start, 0u);
  EXPECT_EQ(instances[2].start, 6u);
  EXPECT_EQ(instances[1].flags & DrawInstance::ReadsTestZIndices, DrawInstance::ReadsTestZIndices);
  // The closing marker draws nothing but keeps an instance, so instance numbers and call numbers
  // stay equal.
  EXPECT_EQ(instances[3].kind, InstanceKind::None);
  // After the close a draw uses its own face indices again and loses the flag.
  EXPECT_EQ(instances[4].start, 48u);
  EXPECT_EQ(instances[4].flags & DrawInstance::ReadsTestZIndices, 0);
  // The second group writes behind the first one's 15 indices, so the two cannot overwrite each
  // other within a pair.
  EXPECT_EQ(instances[5].testZ.dstIndexStart, 15u);
  for (std::uint32_t i = 0; i < 6; i++) EXPECT_EQ(renderIndices[i].instanceIndex, i);
  // The render indices keep the original start of 39 even though the instance itself now reads
  // from 6.
  EXPECT_EQ(renderIndices[2].faceIndicesStart, 39u);
}

TEST_F(PlacementTest, PipelinesComeFromTheSpecializedShadersUnlessUberShadersOnly) {
  FakePipeline specialized;
  // A plain function pointer with a context pointer, so the lambda captures nothing and receives
  // the pipeline through ctx. A null result means the shader is not ready, and placement falls
  // back to an uber shader.
  params.findSpecializedShader = {[](void* ctx, const render::RenderParams& key) -> rhi::RenderPipeline* {
                                    return key.ccL == 1 ? static_cast<FakePipeline*>(ctx) : nullptr;
                                  },
                                  &specialized};
  struct Case {
    std::uint32_t ccL, omL, omH;
    std::uint8_t ubershadersOnly;
    int uberIndex;  // -1: the specialized pipeline
  };
  const std::uint32_t compare = 1u << 4, update = 1u << 5, decal = 3u << 10, alpha = 1u << 8;
  // Compare with update selects uber pipeline 3, and alpha adds 4 to make 7. Decal or copy mode
  // drops the depth bits, which gives 0.
  const Case cases[] = {
      {1, 0, 0, 0, -1},
      {1, compare | update, 0, 1, 3},  // ready, yet uber shaders only
      {2, compare | update | alpha, 0, 0, 7},
      {2, compare | decal, 0, 0, 0},           // decal never compares in the uber shader
      {2, compare | update, kCopyMode, 0, 0},  // copy mode: neither
  };
  for (const Case& c : cases) {
    pair().projectionCount = 0;
    Projection& p = addProjection(Projection::Triangle);
    p.drawCalls.clear();
    p.drawCallCount = 0;
    DrawCall call;
    call.renderParams = {c.ccL, 0, c.omL, c.omH, 0};
    // The high other mode is set both in the shader key and on the call itself, so the two agree
    // on the cycle type.
    call.otherModeH = c.omH;
    addCall(p, call);
    params.ubershadersOnly = c.ubershadersOnly;
    place();
    ASSERT_EQ(instances[0].kind, InstanceKind::RDPTriangles);
    const rhi::RenderPipeline* expected = c.uberIndex < 0 ? &specialized : uber.pipelines[c.uberIndex].get();
    EXPECT_EQ(instances[0].pipeline, expected) << c.ccL << " " << std::hex << c.omL;
  }
}

// The limit counts draws over the whole pair. The two calls of the first projection and one of the
// third make 3, and the last call is cut. The zero-width draw still uses up a record, which keeps
// the indices of later draws in line.
TEST_F(PlacementTest, MaxDrawCallsCutsAcrossProjectionsAndEmptyScissorsKeepTheirRecords) {
  Projection& first = addViewport(0, 0, 0, 320, 240);
  addCall(first);
  DrawCall offscreen;
  offscreen.scissorRect = pixels(10, 10, 10, 20);  // no width
  addCall(first, offscreen);
  // Adding this may move the projections, so the reference to the first one is not used from here
  // on.
  addProjection(Projection::Rectangle, SubpixelRect());  // empty union: contributes nothing
  Projection& third = addProjection(Projection::Rectangle);
  addCall(third);
  addCall(third);
  params.maxDrawCalls = 3;
  place();
  ASSERT_EQ(instances.size(), 3u);
  EXPECT_EQ(renderIndices.size(), 3u);
  EXPECT_TRUE(instances[1].scissor.isEmpty());
  EXPECT_EQ(instances[2].kind, InstanceKind::Rectangle);
  // Zero means no draws at all, not "no limit".
  params.maxDrawCalls = 0;
  place();
  EXPECT_TRUE(instances.empty());
}

TEST_F(PlacementTest, ScissorsOfRspDrawsAreClippedToTheirViewport) {
  // The call's own scissor is the whole frame, so the expected edges can only come from the
  // viewport. It does not cover the area and is therefore narrowed.
  Projection& p = addViewport(0, 40, 0, 280, 240);
  addCall(p);
  place();
  // 40..280 narrowed around 160 by 0.75: 70..250, at sx 4.
  EXPECT_EQ(instances[0].scissor, (TargetRect{280, 0, 1000, 720}));
}

TEST_F(PlacementTest, ADamagedTransformIndexReadsAsAnEmptyViewport) {
  Projection& p = addViewport(0, 0, 0, 320, 240);
  // Only transform 0 has a viewport, so 99 is far outside the array and must not be read from it.
  // The draw keeps its instance, but with an empty scissor it covers no pixels.
  p.transformIndex = 99;
  addCall(p).triangleCount = 1;
  place();
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_TRUE(instances[0].scissor.isEmpty());
}

}  // namespace
