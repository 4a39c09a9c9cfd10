#version 450
// Fills data[i] = base + i * scale; scale is a specialisation constant.
layout(local_size_x = 64) in;
layout(constant_id = 0) const uint scale = 1;
layout(push_constant) uniform Push { uint base; uint count; } push;
layout(set = 0, binding = 0, std430) buffer Data { uint values[]; } data;
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < push.count) data.values[i] = push.base + i * scale;
}
