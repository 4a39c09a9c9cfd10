// Texel decoding of the RDP's formats, shared by the TMEM decode pass, the
// framebuffer passes and the raster pixel stage (raw-TMEM texels).
#ifndef RDP_DECODE_HLSLI
#define RDP_DECODE_HLSLI

static const float kByteScale = 1.0 / 255.0;

// Round half to even, whatever the compiler's round() does with ties.
float roundEven(float x) {
  float r = floor(x + 0.5);
  if (r - x == 0.5 && fmod(r, 2.0) != 0.0) r -= 1.0;
  return r;
}

// A channel in 0..1 as an integer 0..scale, ties to even.
uint unitToInt(float c, float scale) { return uint(roundEven(clamp(c, 0.0, 1.0) * scale)); }

float4 decodeRGBA5551(uint v) {
  uint3 c = uint3((v >> 11) & 31, (v >> 6) & 31, (v >> 1) & 31);
  c = (c << 3) | (c >> 2);
  return float4(float3(c) * kByteScale, (v & 1) != 0 ? 1.0 : 0.0);
}

float4 bytesToColor(uint r, uint g, uint b, uint a) { return float4(r, g, b, a) * kByteScale; }

// A palette entry as the TLUT type reads it: 0x8000 RGBA 5551, 0xC000 IA 8.8.
float4 decodePaletteEntry(uint w, uint tlutType) {
  if (tlutType == 0x8000) return decodeRGBA5551(w);
  if (tlutType == 0xC000) return bytesToColor(w >> 8, w >> 8, w >> 8, w & 255);
  return float4(0.0, 0.0, 0.0, 1.0);
}

// The console's compressed depth (exponent in bits 13-15, mantissa in 2-12).
float decodeDepth(uint v) {
  uint e = (v & 0xE000) >> 13;
  uint m = (v & 0x1FFC) >> 2;
  return float((m << (6 - min(e, 6u))) + 262144 - (262144 >> e)) / 262143.0;
}

uint encodeDepth(float d) {
  uint z = uint(roundEven(clamp(d, 0.0, 1.0) * 262143.0));
  uint zeros = (~z) & 0x3FFFF;
  uint e = zeros == 0 ? 18 : 17 - firstbithigh(zeros);
  e = min(e, 7u);
  uint m = z >> (6 - min(e, 6u));
  return (e << 13) | ((m << 2) & 0x1FFC);
}

uint tmemByte(Texture1D<uint> tmem, uint a) { return tmem.Load(int2(a & 4095, 0)) & 255; }

// TMEM address of the byte at offset p of a tile row y: odd rows read their
// 32-bit words swapped in pairs.
uint tmemAddress(uint p, uint y, uint address, uint stride, uint mask, uint high) {
  uint a = address + p;
  if ((y & 1) != 0) {
    uint r = stride > 0 ? (p / stride) * stride : 0;
    uint q = p - r;
    a = address + r + ((q / 4) ^ 1) * 4 + (p & 3);
  }
  return ((a & mask) | high) & 4095;
}

// The texel (x, y) of a tile in TMEM as RGBA in 0..1.
float4 decodeTMEMTexel(Texture1D<uint> tmem, uint x, uint y, uint fmt, uint siz, uint address, uint stride,
                       uint tlut, uint palette) {
  bool rgba32 = fmt == 0 && siz == 3;
  bool tlutOn = tlut > 0;
  uint mask = (rgba32 || tlutOn) ? 2047 : 4095;
  uint s = rgba32 ? 2 : siz;
  uint o = y * stride + ((x << s) >> 1);
  uint b0 = tmemByte(tmem, tmemAddress(o, y, address, stride, mask, 0));
  uint b1 = tmemByte(tmem, tmemAddress(o + 1, y, address, stride, mask, 0));
  uint n = (x & 1) == 0 ? (b0 >> 4) : (b0 & 15);
  bool odd = (x & 1) != 0;
  if (tlutOn) {
    uint e = siz == 0 ? 2048 + (palette << 7) + (n << 3) : 2048 + (b0 << 3);
    uint v = (tmemByte(tmem, e) << 8) | tmemByte(tmem, e + 1);
    return decodePaletteEntry(v, tlut);
  }
  uint p2 = rgba32 ? o : o + 2;
  uint high = rgba32 ? 2048 : 0;
  uint b2 = tmemByte(tmem, tmemAddress(p2, y, address, stride, mask, high));
  uint b3 = tmemByte(tmem, tmemAddress(p2 + 1, y, address, stride, mask, high));
  if (fmt == 1) return float4(0.0, 0.0, 0.0, 1.0);
  if (siz == 3) {
    if (fmt == 0) return bytesToColor(b0, b1, b2, b3);
    if (fmt <= 4) return odd ? bytesToColor(b0, b1, b0, b1) : bytesToColor(b2, b3, b2, b3);
  } else if (siz == 2) {
    if (fmt == 0) return decodeRGBA5551((b0 << 8) | b1);
    if (fmt == 3) return bytesToColor(b0, b0, b0, b1);
    if (fmt == 2 || fmt == 4) return bytesToColor(b0, b1, b0, b1);
  } else if (siz == 1) {
    if (fmt == 3) {
      uint i = b0 >> 4, a = b0 & 15;
      i = (i << 4) | i;
      a = (a << 4) | a;
      return bytesToColor(i, i, i, a);
    }
    if (fmt == 0 || fmt == 2 || fmt == 4) return bytesToColor(b0, b0, b0, b0);
  } else if (siz == 0) {
    if (fmt == 2) {
      uint v = ((palette << 4) | n) & 255;
      return bytesToColor(v, v, v, v);
    }
    if (fmt == 3) {
      uint i = n & 14;
      i = (i << 4) | (i << 1) | (i >> 2);
      return float4(float3(i, i, i) * kByteScale, (n & 1) != 0 ? 1.0 : 0.0);
    }
    if (fmt == 0 || fmt == 4) {
      uint v = (n << 4) | n;
      return bytesToColor(v, v, v, v);
    }
  }
  return float4(0.0, 0.0, 0.0, 1.0);
}

#endif
