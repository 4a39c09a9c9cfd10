// A depth target drawn into a colour target as the console's framebuffer
// would hold it: the compressed depth read as an RGBA 5551 pixel. The
// multisampled form keeps the nearest of the pixel's samples.
#include "pixel_pass.hlsli"
#include "rdp_decode.hlsli"

#if defined(SAMPLE_COUNT)
[[vk::binding(1, 0)]] Texture2DMS<float> gInput : register(t1, space0);
#else
[[vk::binding(1, 0)]] Texture2D<float> gInput : register(t1, space0);
#endif

float4 PSMain(PixelInput i) : SV_Target {
  uint w, h;
#if defined(SAMPLE_COUNT)
  uint samples;
  gInput.GetDimensions(w, h, samples);
  int2 p = int2(clampTexel(i.position.xy, uint2(w, h)));
  float d = 1.0;
  [unroll] for (int s = 0; s < SAMPLE_COUNT; s++) d = min(d, gInput.Load(p, s));
#else
  gInput.GetDimensions(w, h);
  float d = gInput.Load(int3(clampTexel(i.position.xy, uint2(w, h)), 0));
#endif
  return decodeRGBA5551(encodeDepth(d));
}
