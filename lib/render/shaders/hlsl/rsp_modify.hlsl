// Applies the display list's vertex modifications to screen positions.
struct RSPModifyCB {
  uint modifyCount;
};
[[vk::push_constant]] ConstantBuffer<RSPModifyCB> gConstants;
[[vk::binding(1, 0)]] Buffer<uint> srcModifyPos : register(t1, space0);
[[vk::binding(2, 0)]] RWStructuredBuffer<float4> screenPos : register(u2, space0);

[numthreads(64, 1, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  uint i = id.x;
  if (i >= gConstants.modifyCount) return;
  uint a = srcModifyPos[2 * i];
  uint b = srcModifyPos[2 * i + 1];
  uint vertex = a >> 1;
  uint count, stride;
  screenPos.GetDimensions(count, stride);
  if (vertex >= count) return;
  if ((a & 1) != 0) {
    screenPos[vertex].z = float(b) / 65536.0;
  } else {
    screenPos[vertex].x = float(int(b) >> 16) / 4.0;
    screenPos[vertex].y = float(int(b << 16) >> 16) / 4.0;
  }
}
