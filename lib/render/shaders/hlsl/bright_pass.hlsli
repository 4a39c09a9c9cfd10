// The bloom's bright pass, shared by the bloom chain and the VI output,
// which takes a frame's own brightness back out of the glow it adds.
#ifndef BRIGHT_PASS_HLSLI
#define BRIGHT_PASS_HLSLI

// Saturated colours only: grey, whatever its brightness, contributes nothing.
float3 brightContribution(float3 c) {
  float mx = max(c.r, max(c.g, c.b));
  float mn = min(c.r, min(c.g, c.b));
  float m = max(mx, 0.001);
  return (c / m) * smoothstep(0.84, 0.94, (mx - mn) / m) * smoothstep(0.2, 0.5, mx);
}

#endif
