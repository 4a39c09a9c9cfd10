// The raster vertex stage: screen positions into clip space, the draw's
// screen transform, and the primitive depth where the draw asks for it.
// FLAT_COLOR adds the not-interpolated colour output.
#define VERTEX_STAGE
#include "raster_resources.hlsli"

void VSMain(in float4 iPosition : POSITION, in float2 iUV : TEXCOORD, in float4 iColor : COLOR,
            out float4 oPosition : SV_POSITION, [[vk::location(0)]] out float2 oUV : TEXCOORD,
            [[vk::location(1)]] out float4 oSmoothColor : COLOR0
#ifdef FLAT_COLOR
            , [[vk::location(2)]] out float4 oFlatColor : COLOR1
#endif
) {
  const RenderIndices indices = instanceRenderIndices[gConstants.renderIndex];
  loadDrawKey(indices.instanceIndex);
  float4 pos = iPosition;
  if (!KEY_FLAG(0u)) {
    const float2 halfSize = FbParams.resolution * 0.5;
    pos.x = (pos.x - halfSize.x) / halfSize.x;
    pos.y = (pos.y - halfSize.y) / (-halfSize.y);
    pos.xyz *= pos.w;
  }
  pos.xy = pos.xy * gConstants.screenScale + gConstants.screenOffset * pos.w;
  if (KEY_CYCLE != 2u && KEY_OML_BIT(2u)) pos.z = instanceRDPParams[indices.instanceIndex].primDepth.x * pos.w;
  oPosition = pos;
  oUV = iUV;
  oSmoothColor = iColor;
#ifdef FLAT_COLOR
  oFlatColor = iColor;
#endif
}
