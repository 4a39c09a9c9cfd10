#version 450
// Encodes an RGBA8 target as 16-bit RGBA 5551 RDRAM pixels.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimageBuffer gOutput;
layout(set = 1, binding = 0) uniform texture2D gInput;
layout(push_constant) uniform FbCommonCB {
  uvec2 offset; uvec2 resolution; uint fmt; uint siz; uint ditherPattern; uint ditherRandomSeed; uint usesHDR;
} cb;
void main() {
  uvec2 p = gl_GlobalInvocationID.xy;
  if (any(greaterThanEqual(p, cb.resolution))) return;
  uvec2 q = cb.offset + p;
  vec4 c = texelFetch(gInput, ivec2(q), 0);
  uvec4 u = uvec4(round(clamp(c, 0.0, 1.0) * 31.0));
  uint v = (u.r << 11) | (u.g << 6) | (u.b << 1) | (c.a > 0.5 ? 1u : 0u);
  imageStore(gOutput, int(q.y * cb.resolution.x + q.x), uvec4(((v << 8) & 0xFF00u) | (v >> 8)));
}
