// The VI output: the frame's video area fitted to the swap chain, gamma,
// one of the screen filters, and the bloom glow laid over it with a screen
// blend. With PIXEL_SCALING, filter 0 samples each source pixel as a sharp
// square whose edges alone are filtered.
#include "bright_pass.hlsli"
#include "pixel_pass.hlsli"

struct VideoInterfaceCB {
  float2 videoResolution;
  float2 textureResolution;
  float gamma;
  uint screenFilter;
  float2 sourceResolution;
  float bloomStrength;
};
[[vk::push_constant]] ConstantBuffer<VideoInterfaceCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
[[vk::binding(2, 0)]] SamplerState gSampler : register(s2, space0);
[[vk::binding(3, 0)]] Texture2D<float4> gBloomSmall : register(t3, space0);
[[vk::binding(4, 0)]] Texture2D<float4> gBloomLarge : register(t4, space0);
[[vk::binding(5, 0)]] SamplerState gBloomSampler : register(s5, space0);

static const float kPi = 3.14159265358979;

float2 videoRatio() { return gConstants.videoResolution / gConstants.textureResolution; }

// The frame texture holds more than the video area: past its edge reads black.
float4 source(float2 c) {
  float2 ratio = videoRatio();
  float2 halfTexel = 0.5 / gConstants.textureResolution;
  float4 s = pow(gInput.SampleLevel(gSampler, clamp(c, halfTexel, ratio - halfTexel), 0), gConstants.gamma);
  s.rgb *= max(1.0 - step(ratio.x, c.x) - step(ratio.y, c.y), 0.0);
  return s;
}

float3 linearSource(float2 c) { return pow(max(source(c).rgb, 0.0), 2.2); }

// A read in source lines and columns.
float3 linearAt(float x, float y) { return linearSource(float2(x, y) / gConstants.sourceResolution * videoRatio()); }

float3 scanlines(float2 s, float k, uint2 pixel) {
  float fy = floor(s.y);
  float dy = s.y - (fy + 0.5);
  float h = lerp(-0.5, -8.0, k);
  float3 a = linearAt(s.x, fy - 0.5) * exp2(h * (dy + 1.0) * (dy + 1.0)) + linearAt(s.x, fy + 0.5) * exp2(h * dy * dy) +
             linearAt(s.x, fy + 1.5) * exp2(h * (dy - 1.0) * (dy - 1.0));
  const float weights[5] = {0.015625, 0.35355338, 1.0, 0.35355338, 0.015625};
  float3 glow = float3(0.0, 0.0, 0.0);
  for (int n = -2; n <= 2; n++) {
    float lineY = fy + 0.5 + float(n);
    float d = dy - float(n);
    float3 row = float3(0.0, 0.0, 0.0);
    for (int o = -2; o <= 2; o++) row += linearAt(s.x + float(o), lineY) * weights[o + 2];
    glow += 0.57525587 * exp2(-2.0 * d * d) * row;
  }
  float t = frac((3.0 * float(pixel.y) + float(pixel.x)) / 6.0);
  float3 mask = t < 0.333 ? float3(1.5, 0.5, 0.5) : (t < 0.666 ? float3(0.5, 1.5, 0.5) : float3(0.5, 0.5, 1.5));
  return pow(max((a + 0.15 * glow) * lerp(float3(1.0, 1.0, 1.0), mask, k), 0.0), 1.0 / 2.2);
}

float4 PSMain(PixelInput i) : SV_Target {
  float2 uv = i.uv;
  float2 ratio = videoRatio();
  // Derivatives before any branch.
  float2 s = uv * gConstants.sourceResolution;
  float k = clamp(2.0 - 4.0 * fwidth(s.y), 0.0, 1.0);
#if defined(PIXEL_SCALING)
  float2 v = uv * gConstants.videoResolution;
  float2 f = floor(v + 0.5);
  float2 sharp = clamp((v - f) / fwidth(v) + f, f - 0.5, f + 0.5) / gConstants.textureResolution;
#else
  float2 sharp = uv * ratio;
#endif
  float3 colour;
  if (gConstants.screenFilter == 0) {
    colour = source(sharp).rgb;
  } else if (gConstants.screenFilter == 1) {
    colour = scanlines(s, k, pixelOf(i));
  } else if (gConstants.screenFilter == 2) {
    float shade = lerp(0.35, 1.15, 0.5 * cos(2.0 * kPi * (s.y - floor(s.y) - 0.5)) + 0.5);
    colour = pow(max(linearSource(uv * ratio) * lerp(1.0, shade, k), 0.0), 1.0 / 2.2);
  } else {
    float2 a = 2.0 * kPi * s;
    float3 tint = 0.2 * (4.0 + sin(a.x + float3(kPi / 2.0, -kPi / 6.0, -5.0 * kPi / 6.0))) * (16.0 + sin(a.y)) / 17.0;
    colour = source(uv * ratio).rgb * lerp(float3(1.0, 1.0, 1.0), tint, k);
  }
  // The bloom levels are read only when the glow is wanted.
  if (gConstants.bloomStrength > 0.0 && all(uv >= 0.0) && all(uv <= 1.0)) {
    float3 g = (gBloomSmall.SampleLevel(gBloomSampler, uv, 0) + gBloomLarge.SampleLevel(gBloomSampler, uv, 0)).rgb / 2.0 -
               0.8 * brightContribution(source(uv * ratio).rgb);
    float3 glow = min(max(g, 0.0) * gConstants.bloomStrength, 0.6);
    colour = 1.0 - (1.0 - saturate(colour)) * (1.0 - glow);
  }
  return float4(colour, 1.0);
}
