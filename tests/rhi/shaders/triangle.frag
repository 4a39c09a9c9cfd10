#version 450
layout(constant_id = 0) const float brightness = 1.0;
layout(location = 0) in vec3 color;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(color * brightness, 1.0); }
