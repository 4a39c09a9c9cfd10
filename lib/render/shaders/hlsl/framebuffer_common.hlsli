// RDRAM pixel values of the framebuffer passes: byte order, reading them as
// colours and depths, and the dithered packing that writes them back.
#ifndef FRAMEBUFFER_COMMON_HLSLI
#define FRAMEBUFFER_COMMON_HLSLI
#include "rdp_decode.hlsli"

struct FbCommonCB {
  uint2 offset;
  uint2 resolution;
  uint fmt;
  uint siz;
  uint ditherPattern;
  uint ditherRandomSeed;
  uint usesHDR;
};

static const uint kDepthFormat = 5;

// RDRAM words hold the console's byte order; the same swap reads and writes.
uint swapPixel(uint v, uint siz) {
  if (siz == 2) return ((v << 8) & 0xFF00) | ((v >> 8) & 0xFF);
  if (siz == 3) return (v << 24) | ((v << 8) & 0xFF0000) | ((v >> 8) & 0xFF00) | (v >> 24);
  return v;
}

float4 pixelToColor(uint v, uint fmt, uint siz) {
  if (siz == 1) {
    v &= 255;
    return bytesToColor(v, v, v, v);
  }
  if (siz == 2 && fmt == 0) return decodeRGBA5551(v);
  if (siz == 3 && fmt == 0) return bytesToColor(v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
  return float4(0.0, 0.0, 0.0, 0.0);
}

uint teaSeed(uint first, uint second) {
  uint sum = 0;
  [unroll] for (uint i = 0; i < 16; i++) {
    sum += 0x9E3779B9;
    first += ((second << 4) + 0xA341316C) ^ (second + sum) ^ ((second >> 5) + 0xC8013EA4);
    second += ((first << 4) + 0xAD90777D) ^ (first + sum) ^ ((first >> 5) + 0x7E95761E);
  }
  return first;
}

static const uint kMagicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
static const uint kBayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

// The dither added before dropping to 5 bits: pattern 0 magic square, 1 Bayer, 2 noise.
uint ditherValue(uint pattern, uint2 q, uint seed, uint index) {
  uint m = (q.y & 3) * 4 + (q.x & 3);
  if (pattern == 0) return kMagicSquare[m];
  if (pattern == 1) return kBayer[m];
  if (pattern == 2) return teaSeed(seed, index) & 7;
  return 0;
}

uint packRGBA5551(float4 c, uint t, uint usesHDR) {
  uint3 rgb = min(uint3(unitToInt(c.r, 255.0), unitToInt(c.g, 255.0), unitToInt(c.b, 255.0)) + t, 255u) >> 3;
  uint alpha = (unitToInt(c.a, usesHDR != 0 ? 65535.0 : 255.0) % 8) >> 2;
  return (rgb.r << 11) | (rgb.g << 6) | (rgb.b << 1) | alpha;
}

// An 8-bit framebuffer holds two pixels per 16-bit texel: green on odd columns.
uint packChannel8(float4 c, uint column) { return unitToInt((column & 1) != 0 ? c.g : c.r, 255.0); }

uint colorToPixel(float4 c, uint fmt, uint siz, uint2 q, uint t, uint usesHDR) {
  if (siz == 1 && (fmt == 2 || fmt == 4)) return packChannel8(c, q.x);
  if (siz == 2 && fmt == 0) return packRGBA5551(c, t, usesHDR);
  if (siz == 3 && fmt == 0) {
    return (unitToInt(c.r, 255.0) << 24) | (unitToInt(c.g, 255.0) << 16) | (unitToInt(c.b, 255.0) << 8) |
           unitToInt(c.a, 255.0);
  }
  return 0;
}

#endif
