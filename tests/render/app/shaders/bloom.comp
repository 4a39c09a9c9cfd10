#version 450
// Mode 0 and 1 scale the source down, 2 and 3 blur it horizontally and vertically.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2, rgba16f) uniform writeonly image2D gOutput;
layout(push_constant) uniform Push { uint sw; uint sh; uint dw; uint dh; uint mode; } push;
void main() {
    ivec2 d = ivec2(gl_GlobalInvocationID.xy);
    if (d.x >= int(push.dw) || d.y >= int(push.dh)) return;
    ivec2 last = ivec2(push.sw - 1, push.sh - 1);
    vec4 c;
    if (push.mode < 2u) {
        c = texelFetch(gInput, clamp(d * ivec2(push.sw, push.sh) / ivec2(push.dw, push.dh), ivec2(0), last), 0);
    } else {
        ivec2 step = push.mode == 2u ? ivec2(1, 0) : ivec2(0, 1);
        c = (texelFetch(gInput, clamp(d - step, ivec2(0), last), 0) + texelFetch(gInput, d, 0) +
             texelFetch(gInput, clamp(d + step, ivec2(0), last), 0)) / 3.0;
    }
    imageStore(gOutput, d, c);
}
