// One triangle that covers the target, from the vertex index alone: no
// vertex buffers, three vertices, one instance. POSITION_ONLY leaves the
// texture coordinate out, for the passes that read the pixel position alone.
#include "pixel_pass.hlsli"

#if defined(POSITION_ONLY)
struct VertexOutput {
  float4 position : SV_Position;
};
#else
typedef PixelInput VertexOutput;
#endif

VertexOutput VSMain(uint k : SV_VertexID) {
  VertexOutput o;
  float2 t = float2(k == 2 ? 2.0 : 0.0, k == 1 ? 2.0 : 0.0);
  o.position = float4(2.0 * t.x - 1.0, 1.0 - 2.0 * t.y, 1.0, 1.0);
#if !defined(POSITION_ONLY)
  o.uv = t;
#endif
  return o;
}
