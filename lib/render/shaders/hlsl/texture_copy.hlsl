// Copies a texture region into a colour target: the target's coordinate,
// scaled and scrolled in source texels, picks the texel. With SAMPLE_COUNT
// it resolves a multisampled source to the mean of the texel's samples.
#include "pixel_pass.hlsli"

struct TextureCopyCB {
  float2 uvScroll;
  float2 uvScale;
};
[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
#if defined(SAMPLE_COUNT)
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput : register(t1, space0);
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
#endif

float4 PSMain(PixelInput i) : SV_Target {
  float2 c = i.uv * gConstants.uvScale + gConstants.uvScroll;
  uint w, h;
#if defined(SAMPLE_COUNT)
  uint samples;
  gInput.GetDimensions(w, h, samples);
  int2 p = int2(clampTexel(c, uint2(w, h)));
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  [unroll] for (int s = 0; s < SAMPLE_COUNT; s++) sum += gInput.Load(p, s);
  return sum / float(SAMPLE_COUNT);
#else
  gInput.GetDimensions(w, h);
  return gInput.Load(int3(clampTexel(c, uint2(w, h)), 0));
#endif
}
