// Decodes a tile's TMEM bytes into an RGBA texture, one thread per texel.
#include "rdp_decode.hlsli"

struct TextureDecodeCB {
  uint2 Resolution;
  uint fmt;
  uint siz;
  uint address;
  uint stride;
  uint tlut;
  uint palette;
};
[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
[[vk::binding(1, 0)]] Texture1D<uint> TMEM : register(t1, space0);
[[vk::binding(2, 0)]] RWTexture2D<float4> RGBA32 : register(u2, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  if (id.x >= gConstants.Resolution.x || id.y >= gConstants.Resolution.y) return;
  uint w, h;
  RGBA32.GetDimensions(w, h);
  if (id.x >= w || id.y >= h) return;
  RGBA32[id.xy] = decodeTMEMTexel(TMEM, id.x, id.y, gConstants.fmt, gConstants.siz, gConstants.address,
                                  gConstants.stride, gConstants.tlut, gConstants.palette);
}
