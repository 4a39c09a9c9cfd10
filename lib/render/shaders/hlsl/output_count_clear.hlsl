// Zeroes the change counter before a framebuffer comparison.
[[vk::binding(0, 0)]] RWStructuredBuffer<uint> gOutputCount : register(u0, space0);

[numthreads(1, 1, 1)]
void CSMain() { gOutputCount[0] = 0; }
