#version 450
// Averages the samples of a multisampled texture pixel by pixel.
#extension GL_EXT_samplerless_texture_functions : require
layout(set = 0, binding = 1) uniform texture2DMS gInput;
layout(push_constant) uniform Push { vec4 rect; } push;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
void main() {
    ivec2 texel = ivec2(gl_FragCoord.xy);
    int samples = textureSamples(gInput);
    vec4 sum = vec4(0.0);
    for (int i = 0; i < samples; i++) sum += texelFetch(gInput, texel, i);
    outColor = sum / float(samples);
}
