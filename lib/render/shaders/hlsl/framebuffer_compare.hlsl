// Fills the change images of an RDRAM upload: with FROM_NEW every pixel
// counts as changed, otherwise only those whose new word differs from the
// current one, which are also counted.
#include "framebuffer_common.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
[[vk::binding(1, 0)]] Buffer<uint> gNewInput : register(t1, space0);
#ifndef FROM_NEW
[[vk::binding(2, 0)]] Buffer<uint> gCurInput : register(t2, space0);
[[vk::binding(3, 0)]] RWStructuredBuffer<uint> gOutputCount : register(u3, space0);
#endif
[[vk::binding(0, 1)]] RWTexture2D<float4> gOutputChangeColor : register(u0, space1);
// One texture serves both value slots, so the depth write carries four
// components: a colour upload's RGBA view must never see a narrower write.
[[vk::binding(1, 1)]] RWTexture2D<float4> gOutputChangeDepth : register(u1, space1);
[[vk::binding(2, 1)]] RWTexture2D<uint> gOutputChangeBoolean : register(u2, space1);

[numthreads(8, 8, 1)]
void CSMain(uint3 id : SV_DispatchThreadID) {
  if (id.x >= gConstants.resolution.x || id.y >= gConstants.resolution.y) return;
  uint b = id.y * gConstants.resolution.x + id.x;
  uint words;
  gNewInput.GetDimensions(words);
  if (b >= words) return;
  uint n = gNewInput[b];
#ifndef FROM_NEW
  gCurInput.GetDimensions(words);
  bool changed = b >= words || n != gCurInput[b];
  uint previous;
  if (changed) InterlockedAdd(gOutputCount[0], 1, previous);
#else
  bool changed = true;
#endif
  // The target follows a game-chosen address and width: pixels beyond it are dropped.
  uint2 q = gConstants.offset + id.xy;
  uint w, h;
  gOutputChangeBoolean.GetDimensions(w, h);
  if (q.x >= w || q.y >= h) return;
  if (changed) {
    uint v = swapPixel(n, gConstants.siz);
    if (gConstants.fmt == kDepthFormat) {
      gOutputChangeDepth[q] = float4(decodeDepth(v), 0.0, 0.0, 1.0);
    } else {
      gOutputChangeColor[q] = pixelToColor(v, gConstants.fmt, gConstants.siz);
    }
  }
  gOutputChangeBoolean[q] = changed ? 1 : 0;
}
