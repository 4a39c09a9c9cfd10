// Tests one vertex's depth against the background depth: behind it, the
// section's faces collapse onto that vertex and draw nothing.
struct RSPVertexTestZCB {
  float2 resolutionScale;
  uint vertexIndex;
  uint srcIndexStart;
  uint dstIndexStart;
  uint indexCount;
};
[[vk::push_constant]] ConstantBuffer<RSPVertexTestZCB> gConstants;
[[vk::binding(1, 0)]] StructuredBuffer<float4> screenPos : register(t1, space0);
[[vk::binding(2, 0)]] StructuredBuffer<uint> srcFaceIndices : register(t2, space0);
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> dstFaceIndices : register(u3, space0);
#if defined(MULTISAMPLED)
[[vk::binding(2, 1)]] Texture2DMS<float> gBackgroundDepth : register(t2, space1);
#else
[[vk::binding(2, 1)]] Texture2D<float> gBackgroundDepth : register(t2, space1);
#endif

[numthreads(1, 1, 1)]
void CSMain() {
  float4 s = screenPos[gConstants.vertexIndex];
  // A vertex off the target reads the nearest pixel on it.
  int2 pixel = int2(trunc(s.xy * gConstants.resolutionScale));
#if defined(MULTISAMPLED)
  uint w, h, samples;
  gBackgroundDepth.GetDimensions(w, h, samples);
  pixel = clamp(pixel, int2(0, 0), int2(w, h) - 1);
  float depth = gBackgroundDepth.Load(pixel, 0);
#else
  uint w, h;
  gBackgroundDepth.GetDimensions(w, h);
  pixel = clamp(pixel, int2(0, 0), int2(w, h) - 1);
  float depth = gBackgroundDepth.Load(int3(pixel, 0));
#endif
  bool hidden = depth <= s.z;
  for (uint j = 0; j < gConstants.indexCount; j++) {
    dstFaceIndices[gConstants.dstIndexStart + j] =
        hidden ? gConstants.vertexIndex : srcFaceIndices[gConstants.srcIndexStart + j];
  }
}
