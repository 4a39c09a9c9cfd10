// A colour target drawn into a depth target: each pixel packed as the
// console's 16-bit colour and read back as its compressed depth. The
// multisampled form keeps the nearest depth among the samples.
#include "framebuffer_common.hlsli"
#include "pixel_pass.hlsli"

struct RenderTargetCopyCB {
  uint usesHDR;
};
[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#if defined(SAMPLE_COUNT)
[[vk::binding(1, 0)]] Texture2DMS<float4> gInput : register(t1, space0);
#else
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
#endif

float colorDepth(float4 c) { return decodeDepth(packRGBA5551(c, 0, gConstants.usesHDR)); }

float4 PSMain(PixelInput i, out float depth : SV_Depth) : SV_Target {
  uint w, h;
#if defined(SAMPLE_COUNT)
  uint samples;
  gInput.GetDimensions(w, h, samples);
  int2 p = int2(clampTexel(i.position.xy, uint2(w, h)));
  depth = 1.0;
  [unroll] for (int s = 0; s < SAMPLE_COUNT; s++) depth = min(depth, colorDepth(gInput.Load(p, s)));
#else
  gInput.GetDimensions(w, h);
  depth = colorDepth(gInput.Load(int3(clampTexel(i.position.xy, uint2(w, h)), 0)));
#endif
  return float4(0.0, 0.0, 0.0, 0.0);
}
