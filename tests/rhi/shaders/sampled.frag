#version 450
// Texture, sampler and constant buffer bound through one descriptor set.
layout(set = 0, binding = 0) uniform Params { vec4 tint; } params;
layout(set = 0, binding = 1) uniform texture2D textures[4];
layout(set = 0, binding = 5) uniform sampler linearSampler;
layout(location = 0) in vec3 color;
layout(location = 0) out vec4 outColor;
void main() { outColor = texture(sampler2D(textures[2], linearSampler), color.xy) * params.tint; }
