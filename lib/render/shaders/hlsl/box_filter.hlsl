// Downsamples a render target by whole factors: the mean of each block.
struct BoxFilterCB {
  int2 Resolution;
  int2 ResolutionScale;
  int2 Misalignment;
};
[[vk::push_constant]] ConstantBuffer<BoxFilterCB> gConstants;
[[vk::binding(1, 0)]] Texture2D<float4> gInput : register(t1, space0);
[[vk::binding(2, 0)]] RWTexture2D<float4> gOutput : register(u2, space0);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  uint ow, oh;
  gOutput.GetDimensions(ow, oh);
  if (id.x >= ow || id.y >= oh) return;
  // Coordinates are unsigned: one left of the first texel clamps to the last.
  uint2 last = uint2(max(gConstants.Resolution - 1, int2(0, 0)));
  uint2 scale = uint2(max(gConstants.ResolutionScale, int2(0, 0)));
  float4 sum = float4(0.0, 0.0, 0.0, 0.0);
  for (uint j = 0; j < scale.y; j++) {
    for (uint i = 0; i < scale.x; i++) {
      uint2 c = uint2(int2(id.xy * scale + uint2(i, j)) + gConstants.Misalignment);
      sum += gInput.Load(int3(min(c, last), 0));
    }
  }
  gOutput[id.xy] = sum / float(max(scale.x * scale.y, 1u));
}
