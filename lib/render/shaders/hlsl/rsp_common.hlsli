// Vertex passes: matrices are stored row by row; positions multiply as row
// vectors (p x M), directions as column vectors (M x d), which takes
// world-space light directions into the untransformed normal's space.
#ifndef RSP_COMMON_HLSLI
#define RSP_COMMON_HLSLI
#pragma pack_matrix(row_major)

struct RSPFrameCB {
  uint vertexStart;
  uint vertexCount;
  float prevFrameWeight;
  float curFrameWeight;
};

float3 normalizeNonZero(float3 v) {
  float l = length(v);
  return l > 0.0 ? v / l : v;
}

float3 loadFloat3(Buffer<float> b, uint v) { return float3(b[3 * v], b[3 * v + 1], b[3 * v + 2]); }

#endif
