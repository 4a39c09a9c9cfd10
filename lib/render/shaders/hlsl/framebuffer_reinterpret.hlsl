// Reads a tile copy of a framebuffer as a texture of another pixel size and
// format, as the console would see the same RDRAM bytes.
#include "framebuffer_common.hlsli"

struct FbReinterpretCB {
  uint2 resolution;
  float sampleScale;
  uint srcSiz;
  uint srcFmt;
  uint dstSiz;
  uint dstFmt;
  uint tlutFormat;
  uint ditherPattern;
  uint ditherRandomSeed;
  uint2 ditherOffset;
  uint usesHDR;
};
[[vk::push_constant]] ConstantBuffer<FbReinterpretCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInputColor : register(t1, space0);
[[vk::binding(2, 0)]] Texture1D<uint> gInputTLUT : register(t2, space0);
[[vk::binding(3, 0)]] RWTexture2D<float4> gOutput : register(u3, space0);

float4 reinterpretTexel(uint2 p, uint sx, float4 c) {
  if (gConstants.srcFmt == 0 && gConstants.srcSiz == 2 && gConstants.dstSiz == 1 && gConstants.tlutFormat > 0) {
    // A 16-bit framebuffer read as 8-bit palette indices: each byte of the packed pixel is one index.
    uint2 d = uint2(sx, p.y) + gConstants.ditherOffset;
    uint t = ditherValue(gConstants.ditherPattern, d, gConstants.ditherRandomSeed, d.y * gConstants.resolution.x + d.x);
    uint v = packRGBA5551(c, t, gConstants.usesHDR);
    uint index = (p.x & 1) == 0 ? (v >> 8) & 255 : v & 255;
    uint e = 2048 + 8 * index;
    uint w = (tmemByte(gInputTLUT, e) << 8) | tmemByte(gInputTLUT, e + 1);
    return decodePaletteEntry(w, gConstants.tlutFormat - 1);
  }
  if (gConstants.srcSiz == 1 && gConstants.dstSiz == 1 && (gConstants.dstFmt == 2 || gConstants.dstFmt == 4)) {
    uint v = packChannel8(c, sx);
    return bytesToColor(v, v, v, v);
  }
  if (gConstants.srcSiz == 1 && gConstants.dstSiz == 1 && gConstants.dstFmt == 3) {
    uint v = packChannel8(c, sx);
    uint i = v >> 4, a = v & 15;
    i = (i << 4) | i;
    a = (a << 4) | a;
    return bytesToColor(i, i, i, a);
  }
  if (gConstants.srcFmt == 0 && gConstants.srcSiz == 2 && gConstants.dstSiz == 2 && gConstants.dstFmt == 3) {
    uint r = unitToInt(c.r, 1023.0), g = unitToInt(c.g, 1023.0), b = unitToInt(c.b, 1023.0);
    uint v = (r << 22) | (g << 12) | (b << 2) | (unitToInt(c.a, 1023.0) > 0 ? 3 : 0);
    return float4(v >> 16, v >> 16, v >> 16, v & 0xFFFF) / 65535.0;
  }
  return c;
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  if (id.x >= gConstants.resolution.x || id.y >= gConstants.resolution.y) return;
  uint ow, oh;
  gOutput.GetDimensions(ow, oh);
  if (id.x >= ow || id.y >= oh) return;
  uint sx = uint(floor(float(id.x) * gConstants.sampleScale));
  uint w, h;
  gInputColor.GetDimensions(w, h);
  float4 c = gInputColor.Load(int3(min(uint2(sx, id.y), uint2(w, h) - 1), 0));
  gOutput[id.xy] = reinterpretTexel(id.xy, sx, c);
}
