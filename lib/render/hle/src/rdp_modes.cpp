// RDP images, combiner, other modes, colour registers, scissor, alignment
// and the rectangle and triangle paths.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "render/emulator_state.h"
#include "render/rdp.h"

namespace render {

namespace {
// Red comes from the top byte and alpha from the lowest, so 0xFF800000 gives 1.0, about 0.502, 0
// and 0.
Color4 unpackColor(std::uint32_t rgba) {
  Color4 c;
  for (int i = 0; i < 4; ++i) c.v[i] = static_cast<float>((rgba >> (24 - 8 * i)) & 0xFFu) / 255.0f;
  return c;
}

// Has a defined result even when lo exceeds hi, where std::clamp has none: a value above hi gives
// hi, and the rest give lo.
std::int32_t clampTo(std::int64_t v, std::int32_t lo, std::int32_t hi) {
  if (v > hi) return hi;
  if (v > lo) return static_cast<std::int32_t>(v);
  return lo;
}

// Narrows a 64-bit sum to the nearest 32-bit limit, so a far-off edge stays on its own side
// instead of wrapping round.
std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}
}  // namespace

void RDP::reset() {
  otherMode.reset();
  combine.reset();
  envColor.reset();
  primColor.reset();
  primLOD.reset();
  primDepth.reset();
  blendColor.reset();
  fogColor.reset();
  fillColor.reset();
  for (auto& k : convertK) k = 0;
  for (int i = 0; i < 4; ++i) keyCenter[i] = keyScale[i] = 0.0f;
  // Setting the count to one drops the pushed scissors. The slot left spans 8192 quarter pixels,
  // or 2048 pixels, each way, and an origin of 2048 means no origin, since the alignment code
  // applies one only below that value.
  scissor.count = 1;
  scissor.slots[0] = SubpixelRect::fromCorners(0, 0, 8192, 8192);
  scissorModes[0] = 0;
  scissorOriginLeft[0] = scissorOriginRight[0] = 2048;
  carryBytesHeld = carryBytesMissing = 0;
  resetExtended();
}

void RDP::resetExtended() {
  rectAlign = RectAlign{};
  scissorAlign = RectAlign{};
  scissorOriginLeft[0] = scissorOriginRight[0] = 2048;
  extendedFlags = 0;
  rectFlag = 0;
  rectAutoAlign = false;
}

// Addresses are compared after masking, so two spellings of one address count as the same image. A
// change only raises a flag here; the new framebuffer pair is opened by checkFramebufferPair at
// the next draw, so several image changes in a row with no draw between them cost one pair.
void RDP::setColorImage(std::uint8_t fmt, std::uint8_t siz, std::uint16_t width, std::uint32_t address) {
  const std::uint32_t masked = maskImageAddress(address);
  if (colorImage.fmt == fmt && colorImage.siz == siz && colorImage.width == width && colorImage.address == masked)
    return;
  colorImage = ColorImage{masked, fmt, static_cast<std::uint8_t>(siz & 3u), width};
  colorImageChanged = true;
}

void RDP::setDepthImage(std::uint32_t address) {
  const std::uint32_t masked = maskImageAddress(address);
  if (masked == depthImageAddress) return;
  depthImageAddress = masked;
  depthImageChanged = true;
}

void RDP::checkFramebufferPair() {
  Workload& w = state->workload();
  // A draw always lands in a counted pair, even before any image was set.
  if (!colorImageChanged && !depthImageChanged && w.framebufferPairCount != 0) return;
  // The pending draw call belongs to the old pair, so it has to be submitted before that pair is
  // flushed and a new one appended. The flush gets 3 when the colour image changed and 4
  // otherwise.
  state->submitDrawCall();
  state->flushFramebufferPair(4 - (colorImageChanged ? 1 : 0));
  w.appendFramebufferPair(colorImage.address, colorImage.fmt, colorImage.siz, colorImage.width, depthImageAddress);
  colorImageChanged = depthImageChanged = false;
  state->markDrawAttributeChanged(attribute::kFramebufferPair);
}

void RDP::setCombine(std::uint64_t value) {
  if (combine.top() == value) return;
  combine.top() = value;
  state->markDrawAttributeChanged(attribute::kCombiner);
}

// The two halves count as one attribute: a change in either marks it, and writing back the same
// pair of words marks nothing.
void RDP::setOtherMode(std::uint32_t high, std::uint32_t low) {
  auto& top = otherMode.top();
  if (top[0] == high && top[1] == low) return;
  top = {high, low};
  state->markDrawAttributeChanged(attribute::kOtherMode);
}

// Unlike setCombine and setOtherMode, this does not compare with the old value, so rewriting the
// same colour still marks the attribute.
void RDP::setColor(ValueStack<Color4>& stack, std::uint32_t rgba, std::uint32_t a) {
  stack.top() = unpackColor(rgba);
  state->markDrawAttributeChanged(a);
}

void RDP::setEnvColor(std::uint32_t rgba) { setColor(envColor, rgba, attribute::kEnvColor); }
void RDP::setBlendColor(std::uint32_t rgba) { setColor(blendColor, rgba, attribute::kBlendColor); }
void RDP::setFogColor(std::uint32_t rgba) { setColor(fogColor, rgba, attribute::kFogColor); }

// The level values share the primitive colour's attribute flag. They are fractions of 256 and of
// 32: a levelFraction of 128 gives 0.5, and so does a minLevel of 16.
void RDP::setPrimColor(std::uint8_t levelFraction, std::uint8_t minLevel, std::uint32_t rgba) {
  primColor.top() = unpackColor(rgba);
  primLOD.top().v[0] = float(levelFraction & 0xFFu) * (1.0f / 256.0f);
  primLOD.top().v[1] = float(minLevel & 0xFFu) * (1.0f / 32.0f);
  state->markDrawAttributeChanged(attribute::kPrimColor);
}

void RDP::setFillColor(std::uint32_t word) {
  fillColor.top() = word;
  state->markDrawAttributeChanged(attribute::kFillColor);
}

// Bit 15 of z is dropped, so 0x7FFF is the largest depth and maps to 1.0. All sixteen bits of dz
// count, and 0xFFFF maps to 1.0.
void RDP::setPrimDepth(std::uint16_t z, std::uint16_t dz) {
  primDepth.top().v[0] = float(z & 0x7FFFu) * (1.0f / 32767.0f);
  primDepth.top().v[1] = float(dz & 0xFFFFu) * (1.0f / 65535.0f);
  state->markDrawAttributeChanged(attribute::kPrimDepth);
}

void RDP::setConvert(std::int32_t k0, std::int32_t k1, std::int32_t k2, std::int32_t k3, std::int32_t k4,
                     std::int32_t k5) {
  const std::int32_t k[6] = {k0, k1, k2, k3, k4, k5};
  std::copy(k, k + 6, convertK);
  state->markDrawAttributeChanged(attribute::kConvert);
}

// Fills the red entry, index 0, of the arrays whose green and blue entries setKeyGB fills. The
// unnamed parameter is ignored in both.
void RDP::setKeyR(std::uint32_t centre, std::uint32_t scale, std::uint32_t) {
  keyCenter[0] = float(centre & 0xFFu) / 255.0f;
  keyScale[0] = float(scale & 0xFFu) / 255.0f;
  state->markDrawAttributeChanged(attribute::kKey);
}

void RDP::setKeyGB(std::uint32_t centreG, std::uint32_t scaleG, std::uint32_t, std::uint32_t centreB,
                   std::uint32_t scaleB) {
  keyCenter[1] = float(centreG & 0xFFu) / 255.0f;
  keyCenter[2] = float(centreB & 0xFFu) / 255.0f;
  keyScale[1] = float(scaleG & 0xFFu) / 255.0f;
  keyScale[2] = float(scaleB & 0xFFu) / 255.0f;
  state->markDrawAttributeChanged(attribute::kKey);
}

// A pop that reports failure changed nothing, so it must not mark the attribute either.
void RDP::popValue(bool popped, std::uint32_t a) {
  if (popped) state->markDrawAttributeChanged(a);
}

void RDP::pushCombine() { combine.push(); }
void RDP::popCombine() { popValue(combine.pop(), attribute::kCombiner); }
void RDP::pushEnvColor() { envColor.push(); }
void RDP::popEnvColor() { popValue(envColor.pop(), attribute::kEnvColor); }
void RDP::pushPrimColor() {
  // primLOD follows primColor and moves only when that stack did. Otherwise the two would differ
  // in depth, and a later pop would pair a colour with the wrong level values.
  if (primColor.push()) primLOD.push();
}
void RDP::popPrimColor() {
  const bool popped = primColor.pop();
  if (popped) primLOD.pop();
  popValue(popped, attribute::kPrimColor);
}
void RDP::pushBlendColor() { blendColor.push(); }
void RDP::popBlendColor() { popValue(blendColor.pop(), attribute::kBlendColor); }
void RDP::pushFogColor() { fogColor.push(); }
void RDP::popFogColor() { popValue(fogColor.pop(), attribute::kFogColor); }
void RDP::pushFillColor() { fillColor.push(); }
void RDP::popFillColor() { popValue(fillColor.pop(), attribute::kFillColor); }

void RDP::pushScissor() {
  // The mode and origins live in arrays beside the stack, indexed by count - 1. The old index is
  // read before the push changes the count, and the copy makes the new top start out equal to the
  // one below it.
  const std::uint32_t from = scissor.count - 1;
  if (!scissor.push()) return;
  scissorModes[from + 1] = scissorModes[from];
  scissorOriginLeft[from + 1] = scissorOriginLeft[from];
  scissorOriginRight[from + 1] = scissorOriginRight[from];
}

// The side arrays need no work here, because they are indexed by the count and the lower slot's
// entries were left in place.
void RDP::popScissor() { popValue(scissor.pop(), attribute::kScissor); }

void RDP::setScissor(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
  setScissorAligned(mode, ulx, uly, lrx, lry, scissorAlign);
}

void RDP::setScissorAligned(std::uint8_t mode, std::int32_t ulx, std::int32_t uly, std::int32_t lrx,
                            std::int32_t lry, const RectAlign& a) {
  const std::int64_t w = colorImage.width;
  // An origin is a fraction of the image width in 1024ths, and the shift by 8 yields quarter
  // pixels. With a width of 320, origin 512 gives 640, which is pixel 160, and origin 1024 gives
  // 1280, the right edge. The product uses the width at the time of the call; setColorImage does
  // not rescale a scissor already set.
  const std::int64_t left = a.originLeft < 2048 ? (w * a.originLeft) >> 8 : 0;
  const std::int64_t right = a.originRight < 2048 ? (w * a.originRight) >> 8 : 0;
  const std::uint32_t slot = scissor.count - 1;
  // Offset and origin are added in 64 bits before the clamp, so the limits in the alignment apply
  // to the final position.
  scissor.top() = SubpixelRect::fromCorners(clampTo(std::int64_t(ulx) + a.offsetUlx + left, a.minX, a.maxX),
                                            clampTo(std::int64_t(uly) + a.offsetUly, a.minY, a.maxY),
                                            clampTo(std::int64_t(lrx) + a.offsetLrx + right, a.minX, a.maxX),
                                            clampTo(std::int64_t(lry) + a.offsetLry, a.minY, a.maxY));
  scissorModes[slot] = mode;
  scissorOriginLeft[slot] = a.originLeft;
  scissorOriginRight[slot] = a.originRight;
  state->markDrawAttributeChanged(attribute::kScissor);
}

void RDP::setExtendedFlagBit0(std::uint32_t bit) {
  extendedFlags = (extendedFlags & ~1u) | (bit & 1u);
  state->markDrawAttributeChanged(attribute::kExtendedFlags);
}

void RDP::setExtendedFlagBits1to2(std::uint32_t bits) {
  // Only bits 1 and 2 are replaced, so the fields set by the other two methods survive. A value of
  // 3 becomes 6 after the shift.
  extendedFlags = (extendedFlags & ~6u) | ((bits & 3u) << 1);
  state->markDrawAttributeChanged(attribute::kExtendedFlags);
}

void RDP::setExtendedFlagBit3(std::uint32_t bit) {
  extendedFlags = (extendedFlags & ~8u) | ((bit & 1u) << 3);
  state->markDrawAttributeChanged(attribute::kExtendedFlags);
}

void RDP::fillRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry) {
  fillRectAligned(ulx, uly, lrx, lry, rectAlign);
}

void RDP::fillRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry,
                          const RectAlign& alignment) {
  // Equal edges pass this test on purpose of the rounding below: in copy and fill modes a
  // rectangle from 40 to 40 becomes 40 to 43, which covers one pixel.
  if (lrx < ulx || lry < uly) return;
  // Copy and fill modes draw the lower-right edge inclusively.
  if (otherModeHigh() & 0x200000u) {
    lrx |= 3;
    lry |= 3;
  }
  drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, alignment);
}

void RDP::texRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                  std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip) {
  texRectAligned(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlign);
}

void RDP::texRectAligned(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::uint8_t tile,
                         std::int16_t s, std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip,
                         const RectAlign& alignment) {
  DrawCall& call = state->drawCall;
  tile &= 7u;
  // A rectangle samples one level of one tile. The shared draw call is changed to match, and the
  // attribute is marked only if something differed, so a run of rectangles with the same tile does
  // not mark it again.
  if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != 1) {
    call.textureOn = 1;
    call.textureTile = tile;
    call.textureLevels = 1;
    state->markDrawAttributeChanged(attribute::kTexture);
  }
  if (((otherModeHigh() >> 20) & 3u) == 2) {
    // Copy mode steps four texels per pixel.
    lrx |= 3;
    lry |= 3;
    // A step of 1024 is one texel per pixel, so the usual copy mode step of 4096 becomes 1024
    // here.
    dsdx = static_cast<std::int16_t>(dsdx >> 2);
  }
  drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, alignment);
}

// Places the rectangle in quarter pixels, starts a draw call for it and appends two triangles. The
// vertices are plain unit corners; the real position travels in call.rect, together with the
// origins.
void RDP::drawRect(std::int32_t ulx, std::int32_t uly, std::int32_t lrx, std::int32_t lry, std::int16_t s,
                   std::int16_t t, std::int16_t dsdx, std::int16_t dtdy, bool flip, const RectAlign& a) {
  const std::int64_t W = colorImage.width;
  std::uint16_t oL = a.originLeft, oR = a.originRight;
  std::int64_t offL = a.offsetUlx, offR = a.offsetLrx;
  if (rectAutoAlign && oL >= 2048 && oR >= 2048 && W != 0) {
    const std::int64_t cx = (std::int64_t(ulx) + lrx) / 2, cy = (std::int64_t(uly) + lry) / 2;
    const std::uint64_t ucx = static_cast<std::uint64_t>(cx), ucy = static_cast<std::uint64_t>(cy);
    const std::uint64_t uW = static_cast<std::uint64_t>(W);
    int side;  // 0 left, 1 right, 2 none
    // The centre picks the side. Positions are quarter pixels, so 2 * W is the middle of the
    // image. With a width of 320, centres above row 60 go to the nearer side. From there to row 80
    // only those left of pixel 96 or right of pixel 224 do. The rest down to row 180 stay
    // unaligned, and below that pixel 192 divides left from right.
    if (cy < ((3 * W) >> 2))
      side = cx < 2 * W ? 0 : 1;
    else if (ucy < uW && (cx < (12 * W) / 10 || ucx > (28 * uW) / 10))
      side = cx < 2 * W ? 0 : 1;
    else if (ucy <= ((9 * uW) >> 2))
      side = 2;
    else
      side = cx < (12 * W) / 5 ? 0 : 1;
    if (side == 0) {
      oL = oR = 0;
    } else if (side == 1) {
      // Origin 1024 is the right edge, and the term added for it later is 4 * W. Taking the same
      // amount off the offsets keeps the rectangle where it was at this width, while the draw call
      // still records that it belongs to the right side.
      oL = oR = 1024;
      offL -= 4 * W;
      offR -= 4 * W;
    }
  }
  std::int64_t x0 = ulx, y0 = uly, x1 = lrx, y1 = lry;
  if (otherModeHigh() & 0x200000u) {
    // Upper-left edges go down to a whole pixel, so 42 becomes 40. The mask is 64 bits wide and
    // also rounds negative edges downwards, -1 to -4.
    x0 &= ~std::int64_t(3);
    y0 &= ~std::int64_t(3);
  }
  x0 += offL;
  y0 += a.offsetUly;
  x1 += offR;
  y1 += a.offsetLry;
  const SubpixelRect& S = scissor.top();
  if (state->enhancementConfiguration().fixRectLR && !S.isInverted()) {
    // A lower-right edge within four quarter pixels of the scissor's edge is moved onto it: 1276
    // against 1280 becomes 1280. The second test keeps a rectangle that starts at or past that
    // edge from being turned inside out.
    if (std::llabs(std::int64_t(S.lrx) - x1) < 5 && x0 < S.lrx) x1 = S.lrx;
    if (std::llabs(std::int64_t(S.lry) - y1) < 5 && y0 < S.lry) y1 = S.lry;
  }
  if (oR < 2048) x1 += (W * oR) >> 8;
  if (oL < 2048) x0 += (W * oL) >> 8;
  const SubpixelRect R = SubpixelRect::fromCorners(saturate(x0), saturate(y0), saturate(x1), saturate(y1));
  // Leaving before checkFramebufferPair means that an empty rectangle opens no pair and submits no
  // draw call.
  if (R.hasNoArea()) return;

  checkFramebufferPair();
  // Submitted without a condition, since a draw call holds one rect, dsdx and dtdy. Triangles, in
  // contrast, can share a call.
  state->submitDrawCall();
  Workload& w = state->workload();
  FramebufferPair& pair = w.lastFramebufferPair();
  if (!pair.matchLastProjection(0, Projection::Rectangle)) pair.appendProjection(0, Projection::Rectangle);

  const SubpixelRect V = S.overlapWith(R);
  // These unions collect what the pair has drawn. checkImageOverlap later compares texture loads
  // with the colour and depth areas, so the depth area grows only when bit 0x20 of the low mode
  // word is set.
  if (!S.isInverted()) pair.scissorRect = pair.scissorRect.unionWith(S);
  if (!V.isInverted()) {
    pair.drawColorRect = pair.drawColorRect.unionWith(V);
    if (otherModeLow() & 0x20u) pair.drawDepthRect = pair.drawDepthRect.unionWith(V);
  }

  DrawCall& call = state->drawCall;
  call.minWorldTransformIndex = call.maxWorldTransformIndex = 0;
  call.rect = R;
  call.rectDsdx = dsdx;
  call.rectDtdy = dtdy;
  call.rectLeftOrigin = oL;
  call.rectRightOrigin = oR;
  call.rectFlag = rectFlag;
  if (state->changeFlags.any()) state->updateDrawCall();

  // Vertex order is upper left, upper right, lower left, lower right, upper right, lower left. The
  // texture coordinates inserted below have to follow the same order.
  static const float corners[12] = {-1, 1, 1, 1, -1, -1, 1, -1, 1, 1, -1, -1};
  for (int i = 0; i < 6; ++i) w.triPositions.insert(w.triPositions.end(), {corners[2 * i], corners[2 * i + 1], 0.0f, 1.0f});
  w.triColors.insert(w.triColors.end(), 24, 0.0f);

  // Texture coordinates at pixel offsets (dx, dy) from the upper-left edge.
  const std::int64_t fracY = (R.uly & 3) ? 1 : 0;
  // A top edge off the pixel grid moves t on by one row's step: with dtdy at 1024 that is 32 / 32,
  // or one texel. The horizontal direction has no such term.
  const float yfix = fracY ? float(std::int32_t(dtdy) >> 5) / 32.0f : 0.0f;
  // Both terms are brought to 1/4096 texel, cut to 1/32 and then turned into texels. With s = 64,
  // dsdx = 1024 and px = 10 the sum is 49152, which shifts to 384 and gives 12: the 2 texels of s
  // plus 10 steps.
  auto sAt = [&](std::int64_t px) { return float((px * dsdx * 4 + std::int64_t(s) * 128) >> 7) / 32.0f; };
  auto tAt = [&](std::int64_t py) { return float((py * dtdy * 4 + std::int64_t(t) * 128) >> 7) / 32.0f + yfix; };
  // Edges round up to whole pixels before the subtraction, so 40 to 43 gives 11 - 10, a width of
  // one.
  std::int64_t width = ((std::int64_t(R.lrx) + 3) >> 2) - ((std::int64_t(R.ulx) + 3) >> 2);
  std::int64_t height = ((std::int64_t(R.lry) + 3) >> 2) - ((std::int64_t(R.uly) + 3) >> 2);
  // In a flipped rectangle s runs down the screen and t across, so s1 needs the height and t1 the
  // width.
  if (flip) std::swap(width, height);
  const float s0 = s / 32.0f, t0 = t / 32.0f + yfix, s1 = sAt(width), t1 = tAt(height);
  if (!flip)
    w.triTexcoords.insert(w.triTexcoords.end(), {s0, t0, s1, t0, s0, t1, s1, t1, s1, t0, s0, t1});
  else
    w.triTexcoords.insert(w.triTexcoords.end(), {s0, t0, s0, t1, s1, t0, s1, t1, s0, t1, s1, t0});
  call.triangleCount += 2;

  if (call.tileCount != 0) {
    // A rectangle wholly inside the scissor reports its full texture range. A clipped one reports
    // only the visible part, measured in pixels from the rectangle's own upper-left corner, so
    // hidden texels do not widen the tile bounds.
    if (S.isInverted() || S.holdsRect(R)) {
      extendTileTexcoordBounds(s0, t0);
      extendTileTexcoordBounds(s1, t1);
    } else if (!V.isInverted()) {
      auto edge = [](std::int64_t c) { return (c + 3) >> 2; };
      std::int64_t left = edge(V.ulx) - edge(R.ulx), top = edge(V.uly) - edge(R.uly);
      std::int64_t right = edge(V.lrx) - edge(R.ulx), bottom = edge(V.lry) - edge(R.uly);
      if (flip) {
        std::swap(left, top);
        std::swap(right, bottom);
      }
      extendTileTexcoordBounds(left == 0 ? s0 : sAt(left), top == 0 ? t0 : tAt(top));
      extendTileTexcoordBounds(sAt(right), tAt(bottom));
    }
  }
}

// Expects n triangles of three vertices, with four position, two texture and four colour floats
// per vertex. Successive calls add to the same draw call until an attribute, the pair or the
// projection changes.
void RDP::drawTriangle(std::uint32_t n, const float* positions, const float* texcoords, const float* colors,
                       std::uint8_t tile, std::uint8_t levels) {
  DrawCall& call = state->drawCall;
  tile &= 7u;
  // The argument counts levels from zero: 0 means one level and 7 means eight.
  const std::uint8_t levelCount = static_cast<std::uint8_t>((levels & 7u) + 1);
  if (call.textureOn != 1 || call.textureTile != tile || call.textureLevels != levelCount) {
    call.textureOn = 1;
    call.textureTile = tile;
    call.textureLevels = levelCount;
    state->markDrawAttributeChanged(attribute::kTexture);
  }
  checkFramebufferPair();
  Workload& w = state->workload();
  FramebufferPair& pair = w.lastFramebufferPair();
  if (!pair.matchLastProjection(0, Projection::Triangle)) {
    state->submitDrawCall();
    pair.appendProjection(0, Projection::Triangle);
  }
  // The flags are read once, so that the submit and the update after it agree. Vertices gathered
  // so far were drawn with the old state and have to be submitted before the call takes the new
  // one.
  const bool marked = state->changeFlags.any();
  if (marked) state->submitDrawCall();
  call.minWorldTransformIndex = call.maxWorldTransformIndex = 0;
  if (marked) state->updateDrawCall();
  const std::size_t vertexCount = std::size_t(n) * 3;
  w.triPositions.insert(w.triPositions.end(), positions, positions + vertexCount * 4);
  w.triTexcoords.insert(w.triTexcoords.end(), texcoords, texcoords + vertexCount * 2);
  w.triColors.insert(w.triColors.end(), colors, colors + vertexCount * 4);
  call.triangleCount += n;
  // The tiles' bounds decide whether a tile copy can stand in for TMEM.
  if (call.tileCount != 0)
    for (std::size_t i = 0; i < vertexCount; ++i) extendTileTexcoordBounds(texcoords[2 * i], texcoords[2 * i + 1]);

  const SubpixelRect& S = scissor.top();
  // The vertices are already appended at this point; an inverted scissor only skips the tracking
  // of the drawn area.
  if (S.isInverted() || vertexCount == 0) return;
  pair.scissorRect = pair.scissorRect.unionWith(S);
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  for (std::size_t i = 0; i < vertexCount; ++i) {
    const double x = positions[4 * i], y = positions[4 * i + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    // The low edge is cut to a quarter pixel and the high edge goes up to a whole one, so x from
    // 10.3 to 20.1 gives 41 to 84. Vertices that are not finite are left out, and if none remain
    // the minimum stays above the maximum.
    minX = std::min(minX, std::trunc(x * 4.0));
    minY = std::min(minY, std::trunc(y * 4.0));
    maxX = std::max(maxX, std::ceil(x) * 4.0);
    maxY = std::max(maxY, std::ceil(y) * 4.0);
  }
  if (minX > maxX) return;
  // 2147483520 is the largest float below 2^31, so the cast cannot overflow.
  auto toInt = [](double v) { return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483520.0)); };
  const SubpixelRect B = SubpixelRect::fromCorners(toInt(minX), toInt(minY), toInt(maxX), toInt(maxY));
  const SubpixelRect V = S.overlapWith(B);
  if (V.isInverted()) return;
  pair.drawColorRect = pair.drawColorRect.unionWith(V);
  if (otherModeLow() & 0x20u) pair.drawDepthRect = pair.drawDepthRect.unionWith(V);
}

// Widens the rectangle of each tile in the current draw call to take in one point. A point at s =
// 3.25 adds 3 to 4. The tile range is cut to the size of drawTiles, and a point that is not finite
// is ignored.
void RDP::extendTileTexcoordBounds(float s, float t) {
  const DrawCall& call = state->drawCall;
  Workload& w = state->workload();
  if (!std::isfinite(s) || !std::isfinite(t)) return;
  auto toInt = [](double v) { return static_cast<std::int32_t>(std::clamp(v, -2147483648.0, 2147483520.0)); };
  const std::int32_t lowS = toInt(std::trunc(s)), lowT = toInt(std::trunc(t));
  const std::int32_t highS = toInt(std::ceil(s)), highT = toInt(std::ceil(t));
  const std::size_t end = std::min<std::size_t>(std::size_t(call.tileIndex) + call.tileCount, w.drawTiles.size());
  for (std::size_t i = call.tileIndex; i < end; ++i) {
    SubpixelRect& r = w.drawTiles[i].rect;
    r = r.unionWith(SubpixelRect::fromCorners(lowS, lowT, highS, highT));
  }
}

}  // namespace render
