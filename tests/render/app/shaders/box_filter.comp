#version 450
// Averages multiplier x multiplier blocks, shifted by offsetX.
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8) in;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2, rgba8) uniform writeonly image2D gOutput;
layout(push_constant) uniform Push { uint width; uint height; uint mx; uint my; int offsetX; uint zero; } push;
void main() {
    ivec2 out_ = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(out_, imageSize(gOutput)))) return;
    vec4 sum = vec4(0.0);
    for (uint y = 0; y < push.my; y++) {
        for (uint x = 0; x < push.mx; x++) {
            ivec2 p = out_ * ivec2(push.mx, push.my) + ivec2(int(x) + push.offsetX, int(y));
            sum += texelFetch(gInput, clamp(p, ivec2(0), ivec2(push.width - 1, push.height - 1)), 0);
        }
    }
    imageStore(gOutput, out_, sum / float(push.mx * push.my));
}
