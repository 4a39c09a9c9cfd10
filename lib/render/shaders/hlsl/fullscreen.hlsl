// One triangle that covers the target, from the vertex index alone: no
// vertex buffers, three vertices, one instance.
#include "pixel_pass.hlsli"

PixelInput VSMain(uint k : SV_VertexID) {
  PixelInput o;
  float2 t = float2(k == 2 ? 2.0 : 0.0, k == 1 ? 2.0 : 0.0);
  o.position = float4(2.0 * t.x - 1.0, 1.0 - 2.0 * t.y, 1.0, 1.0);
  o.uv = t;
  return o;
}
