#version 450
// An RDRAM upload's changed pixels, stretched over the viewport.
#extension GL_EXT_samplerless_texture_functions : require
layout(set = 0, binding = 1) uniform texture2D gColor;
layout(set = 0, binding = 3) uniform utexture2D gBoolean;
layout(push_constant) uniform Push { uint width; uint height; } push;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
void main() {
    ivec2 texel = clamp(ivec2(uv * vec2(push.width, push.height)), ivec2(0), ivec2(push.width - 1, push.height - 1));
    if (texelFetch(gBoolean, texel, 0).r == 0u) discard;
    outColor = texelFetch(gColor, texel, 0);
}
