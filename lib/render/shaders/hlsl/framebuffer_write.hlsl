// Writes a render target back as RDRAM words: colour (dithered down to the
// framebuffer's format) or, with WRITE_DEPTH, compressed depth.
#include "framebuffer_common.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
[[vk::binding(1, 0)]] RWBuffer<uint> gOutput : register(u1, space0);
#if defined(MULTISAMPLED)
[[vk::binding(0, 1)]] Texture2DMS<float4> gInput : register(t0, space1);
#else
[[vk::binding(0, 1)]] Texture2D<float4> gInput : register(t0, space1);
#endif

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  if (id.x >= gConstants.resolution.x || id.y >= gConstants.resolution.y) return;
  uint b = id.y * gConstants.resolution.x + id.x;
  uint words;
  gOutput.GetDimensions(words);
  if (b >= words) return;
  uint2 q = gConstants.offset + id.xy;
  // Reads beyond the target take its last texel.
#if defined(MULTISAMPLED)
  uint w, h, samples;
  gInput.GetDimensions(w, h, samples);
  float4 texel = gInput.Load(int2(min(q, uint2(w, h) - 1)), 0);
#else
  uint w, h;
  gInput.GetDimensions(w, h);
  float4 texel = gInput.Load(int3(min(q, uint2(w, h) - 1), 0));
#endif
#if defined(WRITE_DEPTH)
  // Depth is a 16-bit value whatever size the write names.
  gOutput[b] = swapPixel(encodeDepth(texel.r), 2);
#else
  uint t = ditherValue(gConstants.ditherPattern, q, gConstants.ditherRandomSeed, b);
  gOutput[b] = swapPixel(colorToPixel(texel, gConstants.fmt, gConstants.siz, q, t, gConstants.usesHDR), gConstants.siz);
#endif
}
