// The bloom chain's steps: a bright pass that also scales down (Mode 0), a
// 2 x 2 reduction (1) and separable Gaussian blurs along x (2) and y (3).
#include "bright_pass.hlsli"

struct BloomCB {
  int2 InputSize;
  int2 OutputSize;
  uint Mode;
};
[[vk::push_constant]] ConstantBuffer<BloomCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput : register(u2, space0);

float3 texel(int2 p) {
  int2 last = gConstants.InputSize - 1;
  return gInput.Load(int3(clamp(p, int2(0, 0), max(last, int2(0, 0))), 0)).rgb;
}

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  int2 p = int2(id.xy);
  if (any(p >= gConstants.OutputSize)) return;
  float3 r = float3(0.0, 0.0, 0.0);
  if (gConstants.Mode == 0) {
    float2 scale = float2(gConstants.InputSize) / float2(max(gConstants.OutputSize, int2(1, 1)));
    int2 n = clamp(int2(ceil(scale)), int2(1, 1), int2(6, 6));
    for (int j = 0; j < n.y; j++) {
      for (int i = 0; i < n.x; i++) {
        int2 q = int2(trunc((float2(p) + (float2(i, j) + 0.5) / float2(n)) * scale));
        r += brightContribution(texel(q));
      }
    }
    r /= float(n.x * n.y);
  } else if (gConstants.Mode == 1) {
    r = (texel(2 * p) + texel(2 * p + int2(1, 0)) + texel(2 * p + int2(0, 1)) + texel(2 * p + int2(1, 1))) * 0.25;
  } else {
    int2 axis = gConstants.Mode == 2 ? int2(1, 0) : int2(0, 1);
    for (int k = -6; k <= 6; k++) r += texel(p + k * axis) * exp(-float(k * k) / 18.0);
    r *= 0.13702281;
  }
  gOutput[p] = float4(r, 1.0);
}
