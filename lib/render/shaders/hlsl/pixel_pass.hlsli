// What the full-screen vertex shader hands every fixed pixel pass, and the
// exact texel reads those passes make.
#ifndef PIXEL_PASS_HLSLI
#define PIXEL_PASS_HLSLI

struct PixelInput {
  float4 position : SV_Position;
  float2 uv : TEXCOORD0;
};

// Scrolls and scales come from tile copies the game's loads decide, and a
// read outside an image is undefined on the GPU: every exact read is clamped
// into its source. Negative coordinates clamp to 0 before the conversion.
uint2 clampTexel(float2 c, uint2 size) { return min(uint2(max(c, float2(0.0, 0.0))), max(size, uint2(1, 1)) - 1); }

uint2 pixelOf(PixelInput i) { return uint2(i.position.xy); }

#endif
