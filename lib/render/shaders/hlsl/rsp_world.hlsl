// World transform of vertices at the current and previous interpolation
// weights, with the transformed normal and the motion between the two.
#include "rsp_common.hlsli"

[[vk::push_constant]] ConstantBuffer<RSPFrameCB> gConstants;
[[vk::binding(1, 0)]] Buffer<float> srcPos : register(t1, space0);
[[vk::binding(2, 0)]] Buffer<float> srcVel : register(t2, space0);
[[vk::binding(3, 0)]] Buffer<int> srcNorm : register(t3, space0);
[[vk::binding(4, 0)]] Buffer<uint> srcIndices : register(t4, space0);
[[vk::binding(5, 0)]] StructuredBuffer<float4x4> worldMats : register(t5, space0);
[[vk::binding(6, 0)]] StructuredBuffer<float4x4> invTWorldMats : register(t6, space0);
[[vk::binding(7, 0)]] StructuredBuffer<float4x4> prevWorldMats : register(t7, space0);
[[vk::binding(8, 0)]] RWStructuredBuffer<float4> dstPos : register(u8, space0);
[[vk::binding(9, 0)]] RWStructuredBuffer<float4> dstNorm : register(u9, space0);
[[vk::binding(10, 0)]] RWStructuredBuffer<float4> dstVel : register(u10, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  if (id.x >= gConstants.vertexCount) return;
  uint v = gConstants.vertexStart + id.x;
  uint k = srcIndices[v];
  float3 p = loadFloat3(srcPos, v);
  float3 d = loadFloat3(srcVel, v);
  float3 n = float3(srcNorm[4 * v], srcNorm[4 * v + 1], srcNorm[4 * v + 2]);
  float4 current = mul(float4(p - d * (1.0 - gConstants.curFrameWeight), 1.0), worldMats[k]);
  float4 previous = mul(float4(p - d * (1.0 - gConstants.prevFrameWeight), 1.0), prevWorldMats[k]);
  dstPos[v] = current;
  dstNorm[v] = all(n == 0.0) ? float4(0.0, 0.0, 0.0, 1.0)
                             : float4(normalizeNonZero(mul(float4(n, 0.0), invTWorldMats[k]).xyz), 1.0);
  dstVel[v] = current - previous;
}
