// Dither noise drawn over a draw's pixels after the main pass. The add and
// subtract passes together move each channel by u x k - k/2; the
// alternative pass alone lowers it by up to k. NOISE_MODE: 0 add,
// 1 subtract, 2 the alternative subtract.
#include "raster_resources.hlsli"

// The inputs are those the uber vertex shader writes, unread: declared so
// that the two stages' interfaces match. The build keeps them (no
// optimisation, which would drop unread inputs).
float4 PSMain(in float4 position : SV_POSITION, [[vk::location(0)]] in float2 vertexUV : TEXCOORD,
              [[vk::location(1)]] in float4 vertexSmoothColor : COLOR0,
              [[vk::location(2)]] nointerpolation in float4 vertexFlatColor : COLOR1) : SV_TARGET0 {
  const uint x = uint(floor(position.x));
  const uint y = uint(floor(position.y));
  uint s = teaSeed(FrParams.frameCount, gConstants.renderIndex * (y * 65536u + x));
  float3 u;
  u.r = nextRandom(s);
  u.g = nextRandom(s);
  u.b = nextRandom(s);
  const float k = FrParams.ditherNoiseStrength * 7.0 / 255.0;
#if NOISE_MODE == 0
  return float4(max(u * k - k / 2.0, 0.0), 0.0);
#elif NOISE_MODE == 1
  return float4(max(k / 2.0 - u * k, 0.0), 0.0);
#else
  return float4(max(k - u * k, 0.0), 0.0);
#endif
}
