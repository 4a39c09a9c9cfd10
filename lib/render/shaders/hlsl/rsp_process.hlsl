// Transforms, lights and fogs RSP vertices into screen positions, texture
// coordinates and colours.
#include "rsp_common.hlsli"

struct RSPViewport {
  float scale[3];
  float translate[3];
};
struct RSPFog {
  float mul;
  float offset;
};
struct RSPLight {
  float posDir[3];
  float col[3];
  float colc[3];
  uint kc;
  uint kl;
  uint kq;
};
struct RSPLookAt {
  float x[3];
  float y[3];
};

[[vk::push_constant]] ConstantBuffer<RSPFrameCB> gConstants;
[[vk::binding(1, 0)]] Buffer<float> srcPos : register(t1, space0);
[[vk::binding(2, 0)]] Buffer<float> srcVel : register(t2, space0);
[[vk::binding(3, 0)]] Buffer<float> srcTc : register(t3, space0);
[[vk::binding(4, 0)]] Buffer<float> srcTcVel : register(t4, space0);
[[vk::binding(5, 0)]] Buffer<uint> srcCol : register(t5, space0);
[[vk::binding(6, 0)]] Buffer<int> srcNorm : register(t6, space0);
[[vk::binding(7, 0)]] Buffer<uint> srcViewProjIndices : register(t7, space0);
[[vk::binding(8, 0)]] Buffer<uint> srcWorldIndices : register(t8, space0);
[[vk::binding(9, 0)]] Buffer<uint> srcFogIndices : register(t9, space0);
[[vk::binding(10, 0)]] Buffer<uint> srcLightIndices : register(t10, space0);
[[vk::binding(11, 0)]] Buffer<uint> srcLightCounts : register(t11, space0);
[[vk::binding(12, 0)]] Buffer<uint> srcLookAtIndices : register(t12, space0);
[[vk::binding(13, 0)]] StructuredBuffer<RSPViewport> rspViewportVector : register(t13, space0);
[[vk::binding(14, 0)]] StructuredBuffer<RSPFog> rspFogVector : register(t14, space0);
[[vk::binding(15, 0)]] StructuredBuffer<RSPLight> rspLightVector : register(t15, space0);
[[vk::binding(16, 0)]] StructuredBuffer<RSPLookAt> rspLookAtVector : register(t16, space0);
[[vk::binding(17, 0)]] StructuredBuffer<float4x4> viewProjTransforms : register(t17, space0);
[[vk::binding(18, 0)]] StructuredBuffer<float4x4> worldTransforms : register(t18, space0);
[[vk::binding(19, 0)]] RWStructuredBuffer<float4> dstPos : register(u19, space0);
[[vk::binding(20, 0)]] RWStructuredBuffer<float2> dstTc : register(u20, space0);
[[vk::binding(21, 0)]] RWStructuredBuffer<float4> dstCol : register(u21, space0);

float3 vec3(float a[3]) { return float3(a[0], a[1], a[2]); }

// Direction in world space taken into the model's space, as the RSP lights do.
float3 modelDirection(float4x4 w, float3 d) { return mul(w, float4(d, 0.0)).xyz; }

// Truncated remainder (the sign of the dividend), unlike GLSL's mod.
float truncatedRemainder(float x, float y) { return x - y * trunc(x / y); }

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  if (id.x >= gConstants.vertexCount) return;
  uint v = gConstants.vertexStart + id.x;
  uint vp = srcViewProjIndices[v];
  float4x4 W = worldTransforms[srcWorldIndices[v]];
  float4x4 VP = viewProjTransforms[vp];

  float3 n = float3(srcNorm[4 * v], srcNorm[4 * v + 1], srcNorm[4 * v + 2]) * (1.0 / 127.0);
  float3 p = loadFloat3(srcPos, v);
  float3 d = loadFloat3(srcVel, v);
  float lag = 1.0 - gConstants.curFrameWeight;
  float4 c = mul(mul(float4(p - d * lag, 1.0), W), VP);

  float alpha;
  uint f = srcFogIndices[v];
  if (f > 0) {
    RSPFog fog = rspFogVector[f - 1];
    alpha = clamp((max(c.z, 0.0) / c.w * fog.mul + fog.offset) / 255.0, 0.0, 1.0);
  } else {
    alpha = float(srcCol[4 * v + 3]) / 255.0;
  }

  float2 t = float2(srcTc[2 * v], srcTc[2 * v + 1]);
  uint g = srcLookAtIndices[v];
  if ((g & 1) == 0) {
    t -= float2(srcTcVel[2 * v], srcTcVel[2 * v + 1]) * lag;
  } else {
    RSPLookAt lookAt = rspLookAtVector[g >> 2];
    float s = clamp(dot(n, normalizeNonZero(modelDirection(W, vec3(lookAt.x)))), -1.0, 1.0);
    float u = clamp(dot(n, normalizeNonZero(modelDirection(W, vec3(lookAt.y)))), -1.0, 1.0);
    float2 gen = (g & 2) == 0 ? (float2(s, u) + 1.0) * 512.0 : float2(acos(-s), acos(-u)) * 325.9493103027344;
    t = t / 65536.0 * gen;
  }

  float3 rgb;
  uint k = srcLightIndices[v];
  uint m = srcLightCounts[v];
  if (m == 0) {
    rgb = float3(srcCol[4 * v], srcCol[4 * v + 1], srcCol[4 * v + 2]) / 255.0;
  } else {
    // The last light of the range is the ambient one.
    float3 acc = vec3(rspLightVector[k + m - 1].col);
    for (uint j = k; j + 1 < k + m; j++) {
      RSPLight light = rspLightVector[j];
      if (light.kc == 0) {
        acc += vec3(light.col) * max(dot(n, normalizeNonZero(modelDirection(W, vec3(light.posDir)))), 0.0);
      } else {
        float3 e = vec3(light.posDir) - mul(float4(p, 1.0), W).xyz;
        float r = sqrt(e.x * e.x + e.y * e.y + 2.0 * e.z * e.z);
        if (r > 0.0) e /= r;
        float intensity = clamp(4.0 * dot(n, modelDirection(W, e)), 0.0, 1.0);
        float denominator = 0.5 + float(light.kc) / 16.0 + float(light.kl) / 32768.0 * r +
                            float(light.kq) / 524288.0 * r * r;
        float attenuation = truncatedRemainder(1.0 / denominator, 1.0000009536743164);
        acc += vec3(light.col) * intensity * attenuation;
      }
    }
    rgb = min(acc, float3(1.0, 1.0, 1.0));
  }

  float w = c.w == 0.0 ? 0.000001 : c.w;
  RSPViewport viewport = rspViewportVector[vp];
  float3 screen = float3(c.x / w, c.y / -w, c.z / w) * vec3(viewport.scale) + vec3(viewport.translate);
  dstPos[v] = float4(screen, w);
  dstTc[v] = t;
  dstCol[v] = float4(rgb, alpha);
}
