/*
 * Turns the recorded draws of one framebuffer pair into instances to render, with their place on a
 * target that may be wider than the native picture. placeFramebufferPair walks projections and
 * calls in order; pairAspect first settles how far the pair is widened, and each RSP projection
 * then gets one transform for its calls. Horizontal edges go through one formula, (x - anchor) *
 * factor + anchor, where factor 1 stretches an element with the target and 1 / widening keeps its
 * native shape. Calls after a vertex test share a running index count, so their order matters.
 */
#include "render/draw_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "render/color_conversion.h"
#include "render/uber_shader_set.h"

namespace render {
namespace {

// These two are values of the two-bit cycle field that cycleIs reads; the bit masks below apply to
// the low other-mode word.
constexpr std::uint32_t kFillCycle = 3;
constexpr std::uint32_t kCopyCycle = 2;
constexpr std::uint32_t kDepthCompareBit = 1u << 4;
constexpr std::uint32_t kDepthUpdateBit = 1u << 5;
constexpr std::uint32_t kAlphaCoverageBit = 1u << 8;
constexpr std::uint32_t kDecalDepthMode = 3;
constexpr std::uint32_t kNoiseDither = 2;

// Each value from kNoOrigin upwards counts as having no origin, not just kNoOrigin itself.
bool hasOrigin(std::uint16_t origin) { return origin < kNoOrigin; }

// Float to int without the undefined behaviour of an out-of-range cast:
// scales and sizes come from settings and display lists, so NaN and huge
// values are possible.
std::int32_t saturate(float v) {
  // NaN is the one value that differs from itself, and it would pass both range tests below and
  // reach the cast.
  if (!(v == v)) return 0;
  if (v <= float(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  // The largest int32 has no exact float and rounds up to 2147483648, which no longer fits; the
  // test must therefore be >= and not >.
  if (v >= float(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}
std::int32_t roundToInt(float v) { return saturate(std::round(v)); }

// The native x that stays put while an element is squeezed; a float for the
// transform formulas. Divisions are on integers, as the N64 positions are.
float floatAnchor(std::uint16_t origin, std::uint32_t nativeWidth, float weight) {
  // Without an origin the element is squeezed about the exact middle, so an odd width of 321 gives
  // 160.5.
  if (!hasOrigin(origin)) return float(nativeWidth) * 0.5f;
  // Origins count in 1024ths of the width: for 320 pixels, 0 is the left edge, 512 gives 160 and
  // 1024 gives 320. The product is 64-bit so that a large width cannot wrap it.
  const float edge = float((std::uint64_t(nativeWidth) * origin) / 1024);
  const float centre = float(nativeWidth / 2);
  // Weight 1 anchors at the origin itself, weight 0 at the centre; with origin 1024, width 320 and
  // weight 0.5 the anchor is 240.
  return edge * weight + centre * (1.0f - weight);
}

// The same anchor in whole native pixels, for the integer rectangles of scaleRectForAspect.
// Without an origin the half is cut rather than kept: 321 gives 160 here and 160.5 in floatAnchor.
std::int32_t wholeAnchor(std::uint16_t origin, std::uint32_t nativeWidth, float weight) {
  if (!hasOrigin(origin)) return std::int32_t(nativeWidth / 2);
  return roundToInt(floatAnchor(origin, nativeWidth, weight));
}

// Only the horizontal extent counts, and touching both borders is enough. Both sides are in
// quarter pixels.
bool spansArea(const SubpixelRect& rect, const PairAspect& aspect) {
  return rect.ulx <= aspect.areaLeft && aspect.areaRight <= rect.lrx;
}

bool cycleIs(std::uint32_t otherModeH, std::uint32_t cycle) { return ((otherModeH >> 20) & 3u) == cycle; }

// Prefers the shader made for exactly this key and falls back to an uber shader, which differs
// only by depth compare, depth write and the coverage bit. The result is null when neither is
// available, and the instance then carries a null pipeline.
rhi::RenderPipeline* choosePipeline(const PlacementParams& params, const RenderParams& key) {
  if (params.ubershadersOnly != 1) {
    if (rhi::RenderPipeline* specialized = params.findSpecializedShader(key)) return specialized;
  }
  if (params.uberShaders == nullptr) return nullptr;
  bool depthCompare = false, depthWrite = false;
  // In copy cycle the depth bits of the low word are ignored, so both flags stay false.
  if (!cycleIs(key.omH, kCopyCycle)) {
    depthWrite = (key.omL & kDepthUpdateBit) != 0;
    // Decal depth mode (bits 10 and 11 both set) picks the pipeline without depth compare even
    // though the compare bit is on.
    depthCompare = (key.omL & kDepthCompareBit) != 0 && ((key.omL >> 10) & 3u) != kDecalDepthMode;
  }
  return params.uberShaders->pipelineFor(depthCompare, depthWrite, (key.omL & kAlphaCoverageBit) != 0);
}

bool samplesTileCopy(const Workload& workload, const DrawCall& call) {
  const std::size_t tiles = workload.drawTiles.size();
  if (call.tileIndex >= tiles) return false;
  // The range is cut to the table, so a call whose tile count runs past the end reads only the
  // tiles that exist.
  const std::size_t end = std::min<std::size_t>(tiles, std::size_t(call.tileIndex) + call.tileCount);
  for (std::size_t i = call.tileIndex; i < end; i++) {
    if (workload.drawTiles[i].fromTileCopy != 0) return true;
  }
  return false;
}

// The per-pair numbers every draw of the pair uses.
struct PairFrame {
  // W is the horizontal scale times the native width, H the target height, both in target pixels;
  // invK is 1 / aspect.factor, the squeeze of elements that keep their shape.
  float W = 0.0f, H = 0.0f;
  float invK = 1.0f;
  PairAspect aspect;
};

void fillClear(const PlacementParams& params, const FramebufferPair& pair, const DrawCall& call,
               const PairFrame& frame, DrawInstance& out) {
  out.kind = InstanceKind::Clear;
  Float4 value;
  // A highlight colour other than 0 replaces the fill colour, and is read as 8888 whatever the
  // target's size.
  if (call.highlightColor != 0) {
    value = unpackColor8888(call.highlightColor);
  } else if (params.hasColorTarget) {
    // A 32-bit target takes the whole fill word as one colour; other sizes take the low 16 bits as
    // 5551.
    value = pair.colorSiz == 3 ? unpackColor8888(call.fillColor)
                               : unpackColor5551(static_cast<std::uint16_t>(call.fillColor & 0xFFFFu));
  } else {
    // With no colour target the fill clears depth, and the depth value travels in the first
    // component.
    value.x = unpackDepth16(static_cast<std::uint16_t>(call.fillColor & 0xFFFFu));
  }
  for (int i = 0; i < 4; i++) out.clearValue[i] = value[i];
  float factor = 1.0f;
  std::int32_t misalignment = 0;
  // A fill across the whole area stretches with the target, so that a full clear leaves no
  // unfilled borders. Flag 2 forces the squeeze even then.
  if (!(spansArea(call.rect, frame.aspect) && call.rectFlag != 2)) {
    factor = frame.invK;
    misalignment = saturate(std::trunc(params.horizontalMisalignment));
  }
  // The misalignment takes effect only at edges that have an origin, since scaleRectForAspect
  // applies it while snapping.
  out.clearRect = scaleRectForAspect(call.rect, params.resolutionScale, params.nativeWidth, factor,
                                     params.originWeight, misalignment, call.rectLeftOrigin, call.rectRightOrigin);
}

// Rectangles carry their own transform: the quad's corners are placed here.
void placeRectangle(const PlacementParams& params, const Workload& workload, const DrawCall& call,
                    const PairFrame& frame, DrawInstance& out, float& factor, float& misalignment) {
  const float sx = params.resolutionScale[0], sy = params.resolutionScale[1];
  const bool tileCopy = samplesTileCopy(workload, call);
  const bool full =
      !hasOrigin(call.rectLeftOrigin) && !hasOrigin(call.rectRightOrigin) && spansArea(call.rect, frame.aspect);
  // Flag 2 always squeezes and flag 1 always stretches. Otherwise a rectangle stretches if it
  // samples a tile copy or, having no origins, spans the whole area.
  if (call.rectFlag == 2 || (!tileCopy && !full && call.rectFlag != 1)) {
    factor = frame.invK;
    misalignment = params.horizontalMisalignment;
  } else {
    factor = 1.0f;
    misalignment = 0.0f;
  }
  const float aL = floatAnchor(call.rectLeftOrigin, params.nativeWidth, params.originWeight);
  const float aR = floatAnchor(call.rectRightOrigin, params.nativeWidth, params.originWeight);
  // With native width 320, horizontal scale 4, factor 0.75 and no origin, x = 0 becomes (0 - 160)
  // * 0.75 + 160 = 40, then 160 in target pixels. Each edge uses its own anchor, so a rectangle
  // can be pinned at both ends.
  float x0 = std::round(((float(call.rect.leftPixel(true)) - aL) * factor + aL) * sx);
  float x1 = std::round(((float(call.rect.rightPixel(true)) - aR) * factor + aR) * sx);
  // Anchored edges snap to the grid of whole native pixels, so that HUD
  // pieces drawn side by side stay joined.
  if (hasOrigin(call.rectLeftOrigin)) x0 -= std::fmod(x0, sy) + misalignment;
  if (hasOrigin(call.rectRightOrigin)) x1 -= std::fmod(x1, sy) + misalignment;
  const float y0 = std::round(float(call.rect.topPixel(true)) * sy);
  const float y1 = std::round(float(call.rect.bottomPixel(true)) * sy);
  const float W = frame.W, H = frame.H;
  // The scale is the share of the target the quad covers. For W = 1280 and edges 160 and 1120 it
  // is 0.75.
  out.screenScale[0] = (x1 - x0) / W;
  out.screenScale[1] = (y1 - y0) / H;
  // The quad's centre moves to the -1 to 1 range, in which one pixel is 2 / W wide; the added 1 /
  // W is thus half a pixel.
  out.screenOffset[0] = (x0 + (x1 - x0) / 2.0f - W / 2.0f) / (W / 2.0f) + 1.0f / W;
  // The subtraction runs the other way than for x, because target rows count downwards while this
  // offset grows upwards.
  out.screenOffset[1] = (H / 2.0f - (y0 + (y1 - y0) / 2.0f)) / (H / 2.0f) - 1.0f / H;
  if (params.noisePasses == 1) {
    const RenderParams& key = call.renderParams;
    // Noise passes need dither mode 2 in bits 6 and 7 of the high word, and a draw that neither
    // compares nor updates depth.
    const bool noise = ((key.omH >> 6) & 3u) == kNoiseDither && (key.omL & (kDepthCompareBit | kDepthUpdateBit)) == 0;
    if (noise) out.flags |= DrawInstance::NoisePasses;
    if (params.singleNoisePass != 0) out.flags |= DrawInstance::SingleNoisePass;
  }
}

// Rectangles that do not meet give a result whose left exceeds its right, or top its bottom;
// nothing is normalised here.
TargetRect intersect(const TargetRect& a, const TargetRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

}  // namespace

PairAspect pairAspect(const PlacementParams& params, const Workload& workload, const FramebufferPair& pair) {
  PairAspect aspect;
  aspect.areaLeft = pair.scissorRect.ulx;
  aspect.areaRight = pair.scissorRect.lrx;
  // An empty scissor makes this infinite or NaN. Both comparisons below are then false for it, so
  // the ratio alone never widens such a pair.
  const float ratio = float(pair.scissorRect.pixelWidth(false, true)) / float(pair.scissorRect.pixelHeight(false, true));
  const float widening = params.targetAspect / params.nativeAspect;
  // Within 10 percent of the native shape counts as a full picture: for a 4:3 native aspect
  // 320x220 passes (1.09 times) and 320x200 does not (1.2 times). A 16:9 target then gives a
  // factor of about 1.33.
  if (std::fabs(ratio / params.nativeAspect - 1.0f) < 0.1f) {
    aspect.factor = widening;
  } else if (workload.workloadFlag != 0 && params.nativeHeight != 0 &&
             std::fabs((float(params.nativeWidth) / float(params.nativeHeight)) / params.nativeAspect - 1.0f) < 0.1f) {
    // Here the pair's own scissor is not picture-shaped but the native size is, so the area to
    // span becomes the whole native width in quarter pixels: 320 gives 0 to 1280.
    aspect.areaLeft = 0;
    aspect.areaRight = saturate(4.0f * float(params.nativeWidth));
    aspect.factor = widening;
  }
  return aspect;
}

// Works out how one RSP projection is scaled and shifted on the target, and the target rectangle
// its viewport allows. The viewport's origin and its visible width decide between stretching and
// squeezing.
ProjectionTransform projectionTransform(const PlacementParams& params, const Workload& workload,
                                        const Projection& projection, const PairAspect& aspect) {
  const float sx = params.resolutionScale[0], sy = params.resolutionScale[1];
  const float nW = float(params.nativeWidth);
  const float W = sx * nW;
  const float w = params.originWeight;
  const std::uint32_t t = projection.transformIndex;
  // A transform index the workload lacks (a damaged list) reads as a
  // zero-sized viewport without origin rather than past the tables.
  RSPViewport vp{};
  std::int16_t ratios[4] = {};
  std::uint16_t origin = kNoOrigin;
  if (t < workload.viewports.size()) vp = workload.viewports[t];
  // Four ratios belong to each transform, and all four must be present or none is taken.
  if (std::size_t(t) * 4 + 3 < workload.clipRatios.size()) {
    for (int i = 0; i < 4; i++) ratios[i] = workload.clipRatios[std::size_t(t) * 4 + i];
  }
  if (t < workload.viewportOrigins.size()) origin = workload.viewportOrigins[t];

  // A corner lies ratio times scale away from the centre, in quarter pixels: translate 160 and
  // scale 160 give 0 for ratio 1 and 1280 for ratio -1.
  auto corner = [](float translate, std::int16_t ratio, float scale) {
    return roundToInt((translate - float(ratio) * scale) * 4.0f);
  };
  const std::int32_t xa = corner(vp.translate[0], ratios[0], vp.scale[0]);
  const std::int32_t xb = corner(vp.translate[0], ratios[2], vp.scale[0]);
  const std::int32_t ya = corner(vp.translate[1], ratios[1], vp.scale[1]);
  const std::int32_t yb = corner(vp.translate[1], ratios[3], vp.scale[1]);
  // The signs of ratios and scales decide which corner is the smaller, so the corners are sorted
  // to keep the rectangle from being inverted.
  const SubpixelRect V = SubpixelRect::fromCorners(std::min(xa, xb), std::min(ya, yb), std::max(xa, xb), std::max(ya, yb));
  // The part left by the scissor only decides about stretching. The clip below comes from the
  // unscissored viewport, as each call intersects its own scissor later.
  const SubpixelRect Vs = V.overlapWith(projection.scissorRect);

  ProjectionTransform out;
  // The share of the width that the unstretched picture takes, and half of what remains: with
  // scales 4 and 3 and width 320, q is 0.75 and c is (1280 - 960) / 2 = 160 pixels.
  const float q = (sy * nW) / W;
  const float c = (W - sy * nW) / 2.0f;
  // The visible part must also be wider than it is high, so a tall view keeps its shape even if it
  // spans the area.
  const bool stretched = !hasOrigin(origin) && !Vs.hasNoArea() && Vs.ulx <= aspect.areaLeft &&
                         aspect.areaRight <= Vs.lrx && Vs.pixelWidth(true, true) > Vs.pixelHeight(true, true);
  float offsetX = 1.0f / W;
  if (stretched) {
    out.horizontalFactor = 1.0f;
    out.screenScale[0] = 1.0f;
  } else {
    out.horizontalFactor = 1.0f / aspect.factor;
    out.screenScale[0] = q;
    // Pushes the squeezed picture towards its origin. With c = 160, W = 1280 and weight 1, origin
    // 0 shifts by -0.25 to the left border, 512 by nothing and 1024 by +0.25; weight 0 always
    // keeps it centred.
    if (hasOrigin(origin)) offsetX = (float(origin) * c * w / 512.0f + c * (1.0f - w) - c) / (W / 2.0f) + 1.0f / W;
  }
  out.screenScale[1] = 1.0f;
  out.screenOffset[0] = offsetX;
  out.screenOffset[1] = -1.0f / params.targetHeight;

  const float f = out.horizontalFactor;
  const float a = floatAnchor(origin, params.nativeWidth, w);
  float x0 = std::round(((float(V.leftPixel(true)) - a) * f + a) * sx);
  float x1 = std::round(((float(V.rightPixel(true)) - a) * f + a) * sx);
  // The same snapping as for anchored rectangles, so 3D views and HUD pieces with an origin share
  // one pixel grid.
  if (hasOrigin(origin)) {
    x0 -= std::fmod(x0, sy);
    x1 -= std::fmod(x1, sy);
  }
  const float y0 = std::round(float(V.topPixel(true)) * sy);
  const float y1 = std::round(float(V.bottomPixel(true)) * sy);
  // Rounded outwards, because a snapped edge can be fractional when the vertical scale is.
  out.clip = {saturate(std::floor(x0)), saturate(std::floor(y0)), saturate(std::ceil(x1)), saturate(std::ceil(y1))};
  return out;
}

// The integer counterpart of the rectangle placement, used for clears and scissors. Left and right
// edges have their own anchors, while the vertical scale needs no aspect correction.
TargetRect scaleRectForAspect(const SubpixelRect& rect, const float scale[2], std::uint32_t nativeWidth, float factor,
                              float weight, std::int32_t misalignment, std::uint16_t leftOrigin,
                              std::uint16_t rightOrigin) {
  if (rect.isInverted()) return {};
  const float sx = scale[0], sy = scale[1];
  const float aL = float(wholeAnchor(leftOrigin, nativeWidth, weight));
  const float aR = float(wholeAnchor(rightOrigin, nativeWidth, weight));
  TargetRect out;
  // Left rounds down and right rounds up, so a squeezed rectangle never loses a partly covered
  // column.
  out.left = saturate(std::floor(((float(rect.leftPixel(true)) - aL) * factor + aL) * sx));
  out.right = saturate(std::ceil(((float(rect.rightPixel(true)) - aR) * factor + aR) * sx));
  out.top = roundToInt(float(rect.topPixel(true)) * sy);
  out.bottom = roundToInt(float(rect.bottomPixel(true)) * sy);
  // The grid of whole native pixels; at least one target pixel, since a
  // resolution multiplier below 0.5 would round it to 0.
  const std::int64_t grid = std::max<std::int64_t>(1, roundToInt(sy));
  auto snap = [&](std::int32_t edge) {
    // With a grid of 3, edge 161 moves to 159 before the misalignment is taken off. The remainder
    // has the edge's sign, so negative edges move towards 0. The 64-bit sum cannot overflow before
    // the clamp.
    const std::int64_t moved = std::int64_t(edge) - (std::int64_t(edge) % grid) - misalignment;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(moved, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  if (hasOrigin(leftOrigin)) out.left = snap(out.left);
  if (hasOrigin(rightOrigin)) out.right = snap(out.right);
  return out;
}

// Appends to the three lists rather than replacing them, so pairs can be placed one after another.
// Every call reached adds one entry to each list, even one that draws nothing, which keeps the
// lists in step.
void placeFramebufferPair(const PlacementParams& params, const Workload& workload, const FramebufferPair& pair,
                          std::vector<RenderIndices>& renderIndices, std::vector<DrawInstance>& instances,
                          std::vector<std::uint32_t>& instanceList, rhi::RenderViewport& viewport) {
  const float sx = params.resolutionScale[0], sy = params.resolutionScale[1];
  PairFrame frame;
  frame.aspect = pairAspect(params, workload, pair);
  frame.invK = 1.0f / frame.aspect.factor;
  frame.W = sx * float(params.nativeWidth);
  frame.H = float(params.targetHeight);
  viewport = {0.0f, 0.0f, frame.W, frame.H, 0.0f, 1.0f};
  const float W = frame.W, H = frame.H;

  std::uint32_t added = 0;
  std::uint32_t testZRunning = 0;             // D: the running vertex test-Z index
  constexpr std::size_t kNoGroup = SIZE_MAX;  // G
  std::size_t group = kNoGroup;

  // The smaller of the count and the vector's size bounds the walk, since the vector may hold more
  // entries than are in use.
  const std::uint32_t projectionCount = std::min<std::uint32_t>(pair.projectionCount, pair.projections.size());
  for (std::uint32_t p = 0; p < projectionCount && added < params.maxDrawCalls; p++) {
    const Projection& projection = pair.projections[p];
    // An inverted scissor leaves nothing visible, so the whole projection is skipped and its calls
    // add no entries.
    if (projection.scissorRect.isInverted()) continue;
    const bool rsp = projection.isRSPProjection();
    ProjectionTransform transform;
    if (rsp) {
      transform = projectionTransform(params, workload, projection, frame.aspect);
    } else {
      transform.screenOffset[0] = 1.0f / W;
      transform.screenOffset[1] = -1.0f / H;
    }
    const std::uint32_t callCount = std::min<std::uint32_t>(projection.drawCallCount, projection.drawCalls.size());
    for (std::uint32_t i = 0; i < callCount && added < params.maxDrawCalls; i++, added++) {
      const DrawCall& call = projection.drawCalls[i];
      // The index is taken before the instance is appended and so names it, also when earlier
      // pairs already filled the list.
      const std::uint32_t index = static_cast<std::uint32_t>(instances.size());
      renderIndices.push_back({call.callIndex, call.faceIndicesStart, call.tileIndex, call.tileCount,
                               call.highlightColor});
      instanceList.push_back(index);
      DrawInstance& out = instances.emplace_back();

      // Tested before the vertex test modes: a fill becomes a clear and leaves an open group
      // untouched.
      if (cycleIs(call.otherModeH, kFillCycle)) {
        fillClear(params, pair, call, frame, out);
        continue;
      }
      // Mode 2 ends the group. Its entry stays as a placeholder of kind None.
      if (call.vertexTestMode == 2) {
        out.kind = InstanceKind::None;
        group = kNoGroup;
        continue;
      }
      if (call.vertexTestMode == 1) {
        out.kind = InstanceKind::VertexTestZ;
        out.testZ.resolutionScale[0] = sx;
        out.testZ.resolutionScale[1] = sy;
        out.testZ.vertexIndex = call.vertexTestIndex;
        // The source indices start three after the call's own, and the results go where the
        // running count stands.
        out.testZ.srcIndexStart = call.faceIndicesStart + 3;
        out.testZ.dstIndexStart = testZRunning;
        // Starts empty and grows with each RSP draw of the group, further down.
        out.testZ.indexCount = 0;
        group = index;
        continue;
      }

      out.renderParams = call.renderParams;
      out.pipeline = choosePipeline(params, call.renderParams);
      out.triangleCount = call.triangleCount;
      const bool grouped = group != kNoGroup;
      if (grouped) out.flags |= DrawInstance::ReadsTestZIndices;
      float factor = frame.invK;
      float rectMisalignment = 0.0f;
      if (rsp) {
        out.kind = InstanceKind::RSPTriangles;
        // A grouped draw reads the indices its vertex test writes. Two draws of 2 and 5 triangles
        // after a test at 0 start at 0 and 6, and the test ends with 21 indices.
        out.start = grouped ? testZRunning : call.faceIndicesStart;
        out.screenScale[0] = transform.screenScale[0];
        out.screenScale[1] = transform.screenScale[1];
        out.screenOffset[0] = transform.screenOffset[0];
        out.screenOffset[1] = transform.screenOffset[1];
        factor = transform.horizontalFactor;
      } else if (projection.kind == Projection::Rectangle) {
        out.kind = InstanceKind::Rectangle;
        out.start = call.vertexStart;
        placeRectangle(params, workload, call, frame, out, factor, rectMisalignment);
      } else {
        out.kind = InstanceKind::RDPTriangles;
        out.start = call.vertexStart;
        out.screenOffset[0] = 1.0f / W;
        out.screenOffset[1] = -1.0f / H;
      }

      float scissorFactor = factor, scissorWeight = params.originWeight;
      // A scissor with an origin of its own is always squeezed and pinned fully to that origin,
      // whatever the draw inside it does.
      if (hasOrigin(call.scissorLeftOrigin) || hasOrigin(call.scissorRightOrigin)) {
        scissorFactor = frame.invK;
        scissorWeight = 1.0f;
      }
      out.scissor = scaleRectForAspect(call.scissorRect, params.resolutionScale, params.nativeWidth, scissorFactor,
                                       scissorWeight, saturate(std::trunc(rectMisalignment)), call.scissorLeftOrigin,
                                       call.scissorRightOrigin);
      if (rsp) {
        // RSP triangles must also stay inside their viewport; other kinds have no viewport and use
        // the scissor alone.
        out.scissor = intersect(out.scissor, transform.clip);
        if (grouped) {
          const std::uint32_t indices = 3 * call.triangleCount;
          instances[group].testZ.indexCount += indices;
          testZRunning += indices;
        }
      }
    }
  }
}

}  // namespace render
