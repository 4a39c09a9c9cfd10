#version 450
layout(location = 0) in vec3 color;
layout(location = 0) out vec4 first;
layout(location = 1) out vec4 second;
void main() {
    first = vec4(color, 1.0);
    second = vec4(color, 1.0);
}
