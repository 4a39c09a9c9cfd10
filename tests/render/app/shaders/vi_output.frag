#version 450
// The frame over the output rectangle plus the bloom, gamma applied.
layout(set = 0, binding = 1) uniform texture2D frameTexture;
layout(set = 0, binding = 2) uniform sampler frameSampler;
layout(set = 0, binding = 3) uniform texture2D bloom1;
layout(set = 0, binding = 4) uniform texture2D bloom2;
layout(set = 0, binding = 5) uniform sampler bloomSampler;
layout(push_constant) uniform Push {
    vec2 outputSize; vec2 textureSize; float gamma; int screenFilter; float viWidth; float viHeight; float bloomIntensity;
} push;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColor;
void main() {
    vec2 st = uv * push.outputSize / push.textureSize;
    vec3 c = texture(sampler2D(frameTexture, frameSampler), st).rgb;
    c += push.bloomIntensity * 0.5 * (texture(sampler2D(bloom1, bloomSampler), uv).rgb +
                                      texture(sampler2D(bloom2, bloomSampler), uv).rgb);
    outColor = vec4(pow(c, vec3(push.gamma)), 1.0);
}
