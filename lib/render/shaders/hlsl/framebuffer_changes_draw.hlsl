// Draws the pixels an RDRAM upload changed into a render target; pixels the
// upload left alone are discarded so the target keeps what it drew. With
// DRAW_DEPTH the decoded depth goes to the depth target instead.
#include "pixel_pass.hlsli"

struct FbChangesDrawCommonCB {
  uint2 Resolution;
};
[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
#if defined(DRAW_DEPTH)
[[vk::binding(2, 0)]] Texture2D<float> gDepth : register(t2, space0);
#else
[[vk::binding(1, 0)]] Texture2D<float4> gColor : register(t1, space0);
#endif
[[vk::binding(3, 0)]] Texture2D<uint> gBoolean : register(t3, space0);

uint2 sizeOf(Texture2D<uint> t) {
  uint w, h;
  t.GetDimensions(w, h);
  return uint2(w, h);
}

#if defined(DRAW_DEPTH)
float4 PSMain(PixelInput i, out float depth : SV_Depth) : SV_Target {
#else
float4 PSMain(PixelInput i) : SV_Target {
#endif
  float2 c = i.uv * float2(gConstants.Resolution);
  if (gBoolean.Load(int3(clampTexel(c, sizeOf(gBoolean)), 0)) == 0) discard;
  uint w, h;
#if defined(DRAW_DEPTH)
  gDepth.GetDimensions(w, h);
  depth = gDepth.Load(int3(clampTexel(c, uint2(w, h)), 0));
  return float4(0.0, 0.0, 0.0, 0.0);
#else
  gColor.GetDimensions(w, h);
  return gColor.Load(int3(clampTexel(c, uint2(w, h)), 0));
#endif
}
