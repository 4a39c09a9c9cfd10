#version 450
#extension GL_EXT_samplerless_texture_functions : require
// 16-bit RGBA 5551 pixels only: enough to see which pixels a transfer marks.
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 1) uniform utextureBuffer gNewInput;
layout(set = 0, binding = 2) uniform utextureBuffer gCurInput;
layout(set = 0, binding = 3) buffer Count { uint gOutputCount; };
layout(set = 1, binding = 0, rgba8) uniform writeonly image2D gOutputChangeColor;
layout(set = 1, binding = 2, r8ui) uniform writeonly uimage2D gOutputChangeBoolean;
layout(push_constant) uniform FbCommonCB {
  uvec2 offset; uvec2 resolution; uint fmt; uint siz; uint ditherPattern; uint ditherRandomSeed; uint usesHDR;
} cb;
void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, cb.resolution))) return;
  int b = int(p.y * cb.resolution.x + p.x);
  uint n = texelFetch(gNewInput, b).r;
  ivec2 q = ivec2(cb.offset + p);

  uint v = ((n << 8) & 0xFF00u) | ((n >> 8) & 0xFFu);
  vec4 c = vec4((v >> 11) & 31u, (v >> 6) & 31u, (v >> 1) & 31u, 0u) / 31.0;
  c.a = float(v & 1u);
  imageStore(gOutputChangeColor, q, c);
  imageStore(gOutputChangeBoolean, q, uvec4(1u));
}
