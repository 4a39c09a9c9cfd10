// The raster pixel stage: the RDP's per-pixel work for one draw. Pixels the
// RDP would not draw are discarded, texels are fetched with the RDP's
// addressing and filters, then the colour combiner, alpha compare, coverage
// and blender run. The blender is split between this stage and the
// pipeline's dual-source blending: the second output's alpha is the factor.
// Defines: SPECIALIZED (key from constants), FLAT_COLOR (the not-interpolated
// colour input), MULTISAMPLED (multisampled background depth).
#include "raster_resources.hlsli"

static const float kWrapSpan = 512.0 / 255.0;

float2 roundEven2(float2 v) { return float2(roundEven(v.x), roundEven(v.y)); }

int floorMod(int a, int m) {
  int r = a % m;
  return r < 0 ? r + m : r;
}

// Clamp, mirror and mask of one axis, in texels of the level being read.
int addressAxis(int c, int cm, int mask, float ul, float lr, float scale) {
  if ((cm & 2) != 0) {
    const float high = (roundEven(scale * lr) - roundEven(scale * ul)) / 4.0 + roundEven(scale - 1.0);
    c = int(clamp(float(c), 0.0, high));
  }
  const int m = int(roundEven(float(mask) * scale));
  if (m > 0) {
    if ((cm & 1) != 0 && floorMod(c, 2 * m) >= m) c = (m - 1) - floorMod(c, m);
    else c = floorMod(c, m);
  }
  return c;
}

float4 sampleLinear(uint n, uint slot, float2 uv, float2 gx, float2 gy) {
  if (n == 1) return gTextures[slot].SampleGrad(gLinearWrapWrapSampler, uv, gx, gy);
  if (n == 2) return gTextures[slot].SampleGrad(gLinearWrapMirrorSampler, uv, gx, gy);
  if (n == 3) return gTextures[slot].SampleGrad(gLinearWrapClampSampler, uv, gx, gy);
  if (n == 4) return gTextures[slot].SampleGrad(gLinearMirrorWrapSampler, uv, gx, gy);
  if (n == 5) return gTextures[slot].SampleGrad(gLinearMirrorMirrorSampler, uv, gx, gy);
  if (n == 6) return gTextures[slot].SampleGrad(gLinearMirrorClampSampler, uv, gx, gy);
  if (n == 7) return gTextures[slot].SampleGrad(gLinearClampWrapSampler, uv, gx, gy);
  if (n == 8) return gTextures[slot].SampleGrad(gLinearClampMirrorSampler, uv, gx, gy);
  return gTextures[slot].SampleGrad(gLinearClampClampSampler, uv, gx, gy);
}

float4 sampleNearest(uint n, uint slot, float2 uv) {
  if (n == 1) return gTextures[slot].SampleLevel(gNearestWrapWrapSampler, uv, 0.0);
  if (n == 2) return gTextures[slot].SampleLevel(gNearestWrapMirrorSampler, uv, 0.0);
  if (n == 3) return gTextures[slot].SampleLevel(gNearestWrapClampSampler, uv, 0.0);
  if (n == 4) return gTextures[slot].SampleLevel(gNearestMirrorWrapSampler, uv, 0.0);
  if (n == 5) return gTextures[slot].SampleLevel(gNearestMirrorMirrorSampler, uv, 0.0);
  if (n == 6) return gTextures[slot].SampleLevel(gNearestMirrorClampSampler, uv, 0.0);
  if (n == 7) return gTextures[slot].SampleLevel(gNearestClampWrapSampler, uv, 0.0);
  if (n == 8) return gTextures[slot].SampleLevel(gNearestClampMirrorSampler, uv, 0.0);
  return gTextures[slot].SampleLevel(gNearestClampClampSampler, uv, 0.0);
}

struct TileSample {
  uint tile;  // index into the draw's tiles
  int cms;
  int cmt;
  uint native;
  bool nextTexel;  // a one-cycle rectangle's texel 1
};

// One tap of one level: by the native sampler, from raw TMEM, or as an
// exact texel fetch kept inside the texture.
float4 readTap(TileSample ts, RDPTile R, GPUTile G, int2 c, uint level, float2 scale, bool rawTMEM) {
  const float2 size = float2(G.textureDimensions[0], G.textureDimensions[1]);
  if (ts.native != 0 && !rawTMEM) return sampleNearest(ts.native, G.textureIndex, (float2(c) + 0.5) / size);
  c.x = addressAxis(c.x, ts.cms, R.masks, R.uls, R.lrs, scale.x);
  c.y = addressAxis(c.y, ts.cmt, R.maskt, R.ult, R.lrt, scale.y);
  uint2 t = (uint2(c) & uint2(G.texelMask[0], G.texelMask[1])) + uint2(G.texelShift[0], G.texelShift[1]);
  if (rawTMEM) {
    return decodeTMEMTexel(gTMEM[G.textureIndex], t.x, t.y, uint(R.fmt), uint(R.siz), uint(R.address), uint(R.stride),
                           KEY_OMH & 0xC000u, uint(R.palette));
  }
  // Display lists choose masks, shifts and sizes freely: a fetch past the
  // texture's edge or its last level would read whatever lies there.
  const uint levels = uint(max(G.textureDimensions[2], 1.0));
  level = min(level, levels - 1);
  const uint2 levelSize = max(uint2(size) >> level, uint2(1, 1));
  t = min(t, levelSize - 1);
  return gTextures[G.textureIndex].Load(int3(int2(t), int(level)));
}

float4 filterTaps(float4 t0, float4 t1, float4 t2, float4 t3, float2 f, uint taps, bool bilinear, bool average) {
  if (taps == 1) return t0;
  if (bilinear) return lerp(lerp(t0, t2, f.x), lerp(t1, t3, f.x), f.y);
  if (average && abs(f.x - 0.5) <= 1.0 / 128.0 && abs(f.y - 0.5) <= 1.0 / 128.0) return (t0 + t1 + t2 + t3) * 0.25;
  if (f.x + f.y < 1.0) return t0 + (t2 - t0) * f.x + (t1 - t0) * f.y;
  return t3 + (t1 - t3) * (1.0 - f.x) + (t2 - t3) * (1.0 - f.y);
}

float4 sampleLevel(TileSample ts, RDPTile R, GPUTile G, float2 tc, uint level, uint taps, bool bilinear,
                   bool average, bool rawTMEM) {
  const float div = exp2(float(level));
  const float2 tcL = tc / div;
  const float2 scale = float2(G.tcScale[0], G.tcScale[1]) / div;
  const float2 c0 = floor(tcL);
  const int2 c = int2(c0);
  // A loop rather than four calls keeps the inlined uber form small.
  float4 t[4];
  for (uint j = 0; j < 4; j++) {
    t[j] = float4(0.0, 0.0, 0.0, 0.0);
    if (j < taps) t[j] = readTap(ts, R, G, c + int2(j >> 1, j & 1), level, scale, rawTMEM);
  }
  return filterTaps(t[0], t[1], t[2], t[3], tcL - c0, taps, bilinear, average);
}

float4 sampleTile(TileSample ts, RenderIndices ri, float2 uv, float2 uvSnapped, float2 dx, float2 dy) {
  const RDPTile R = RDPTiles[ri.rdpTileIndex + ts.tile];
  const GPUTile G = GPUTiles[ri.rdpTileIndex + ts.tile];
  const bool hi = (G.flags & 2u) != 0;
  const float p = (!KEY_OMH_BIT(19u) && !KEY_FLAG(0u)) ? 0.5 : 1.0;
  float2 st = (hi ? uv : uvSnapped) * p * float2(R.shifts, R.shiftt);
  if (!hi) st = roundEven2(st * 128.0) / 128.0;
  if (ts.nextTexel) st.x += 1.0;
  if ((G.flags & 32u) != 0) st += 0.5;
  const float2 tcScale = float2(G.tcScale[0], G.tcScale[1]);
  float2 tc = st * tcScale - float2(R.uls, R.ult) * float2(G.ulScale[0], G.ulScale[1]) * 0.25;
  // A pixel's centre carries the coordinate the RDP samples at, which for a
  // 1:1 rectangle is a texel's very edge. The rounding above takes the
  // interpolation's error out of native coordinates; these keep it, and one
  // just short of the edge would pick the texel before. Rounded in texels of
  // the texture read, they stay exact at any resolution or replacement scale.
  if (hi) tc = roundEven2(tc * 128.0) / 128.0;
  const bool filterOn = KEY_BITS(KEY_OMH, 12u, 3u) != 0u && KEY_CYCLE != 2u;
  const bool average = KEY_BITS(KEY_OMH, 12u, 3u) == 3u;
  const bool bilinear = KEY_FLAG(4u);
  if (filterOn && !bilinear && hi) tc = roundEven2(tc * 8.0) / 8.0;
  const uint taps = (filterOn || bilinear) ? 4 : 1;
  const bool rawTMEM = KEY_FLAG(8u) && (G.flags & 8u) != 0;
  const float2 size = float2(G.textureDimensions[0], G.textureDimensions[1]);
  float4 result = float4(0.0, 0.0, 0.0, 1.0);
  uint levels = 1;
  uint level[2] = {0u, 0u};
  float weight = 0.0;
  if ((G.flags & 16u) != 0) {
    if (ts.native != 0) {
      levels = 0;
      result = sampleLinear(ts.native, G.textureIndex, tc / size, dx * tcScale / size, dy * tcScale / size);
    } else {
      const float2 gx = dx * tcScale;
      const float2 gy = dy * tcScale;
      const float lambda = 0.5 * log2(max(dot(gx, gx), dot(gy, gy))) - 0.25;
      // A magnified replacement has a negative lambda: its level is 0, not
      // the huge unsigned value the negative one would convert to.
      const float top = max(G.textureDimensions[2], 1.0) - 1.0;
      levels = 2;
      level[0] = uint(clamp(floor(lambda), 0.0, top));
      level[1] = uint(clamp(floor(lambda) + 1.0, 0.0, top));
      weight = frac(lambda);
    }
  }
  if (levels > 0) {
    float4 r[2];
    for (uint l = 0; l < 2; l++) {
      r[l] = float4(0.0, 0.0, 0.0, 0.0);
      if (l < levels) r[l] = sampleLevel(ts, R, G, tc, level[l], taps, bilinear, average, rawTMEM);
    }
    result = levels == 2 ? lerp(r[0], r[1], weight) : r[0];
  }
  if ((G.flags & 1u) != 0) {
    const float q = KEY_FLAG(29u) ? 65535.0 : 255.0;
    result.a = ((uint(roundEven(result.a * q)) % 8u) & 4u) != 0 ? 1.0 : 0.0;
  }
  return result;
}

float standardWrap(float x) {
  if (x <= -128.5 / 255.0) x += kWrapSpan;
  if (x >= 383.5 / 255.0) x -= kWrapSpan;
  return x;
}
float narrowWrap(float x) {
  if (x <= -256.0 / 255.0) x += kWrapSpan;
  if (x >= 256.0 / 255.0) x -= kWrapSpan;
  return x;
}
float3 standardWrap3(float3 v) { return float3(standardWrap(v.x), standardWrap(v.y), standardWrap(v.z)); }
float3 narrowWrap3(float3 v) { return float3(narrowWrap(v.x), narrowWrap(v.y), narrowWrap(v.z)); }

struct CombinerInputs {
  float4 combined;
  float4 texel0;
  float4 texel1;
  float4 prim;
  float4 shade;
  float4 env;
  float3 keyCenter;
  float3 keyScale;
  float noise;
  float lodFrac;
  float primLodFrac;
  float k4;
  float k5;
};

// Selectors 0 to 5 are common to every colour input.
float3 colorCommon(uint s, CombinerInputs c) {
  if (s == 0) return c.combined.rgb;
  if (s == 1) return c.texel0.rgb;
  if (s == 2) return c.texel1.rgb;
  if (s == 3) return c.prim.rgb;
  if (s == 4) return c.shade.rgb;
  return c.env.rgb;
}
float3 colorA(uint s, CombinerInputs c) {
  if (s < 6) return colorCommon(s, c);
  if (s == 6) return float3(1.0, 1.0, 1.0);
  if (s == 7) return c.noise.xxx;
  return float3(0.0, 0.0, 0.0);
}
float3 colorB(uint s, CombinerInputs c) {
  if (s < 6) return colorCommon(s, c);
  if (s == 6) return c.keyCenter;
  if (s == 7) return c.k4.xxx;
  return float3(0.0, 0.0, 0.0);
}
float3 colorC(uint s, CombinerInputs c) {
  if (s < 6) return colorCommon(s, c);
  if (s == 6) return c.keyScale;
  if (s == 7) return c.combined.aaa;
  if (s == 8) return c.texel0.aaa;
  if (s == 9) return c.texel1.aaa;
  if (s == 10) return c.prim.aaa;
  if (s == 11) return c.shade.aaa;
  if (s == 12) return c.env.aaa;
  if (s == 13) return c.lodFrac.xxx;
  if (s == 14) return c.primLodFrac.xxx;
  if (s == 15) return c.k5.xxx;
  return float3(0.0, 0.0, 0.0);
}
float3 colorD(uint s, CombinerInputs c) {
  if (s < 6) return colorCommon(s, c);
  if (s == 6) return float3(1.0, 1.0, 1.0);
  return float3(0.0, 0.0, 0.0);
}
float alphaABD(uint s, CombinerInputs c) {
  if (s == 0) return c.combined.a;
  if (s == 1) return c.texel0.a;
  if (s == 2) return c.texel1.a;
  if (s == 3) return c.prim.a;
  if (s == 4) return c.shade.a;
  if (s == 5) return c.env.a;
  if (s == 6) return 1.0;
  return 0.0;
}
float alphaC(uint s, CombinerInputs c) {
  if (s == 0) return c.lodFrac;
  if (s == 6) return c.primLodFrac;
  if (s == 7) return 0.0;
  return alphaABD(s, c);
}

// (A - B) x C + D; selectors packed as colour A, B, C, D then alpha A, B, C, D.
float4 combineCycle(uint4 colorSel, uint4 alphaSel, CombinerInputs c) {
  const float3 rgb = (colorA(colorSel.x, c) - colorB(colorSel.y, c)) * colorC(colorSel.z, c) + colorD(colorSel.w, c);
  const float a = (alphaABD(alphaSel.x, c) - alphaABD(alphaSel.y, c)) * alphaC(alphaSel.z, c) + alphaABD(alphaSel.w, c);
  return float4(rgb, a);
}

struct BlendInputs {
  float3 blendColor;
  float3 fogColor;
  float fogAlpha;
  float shadeAlpha;
  float combinedAlpha;
};

// The framebuffer colour stands as white where a rule leaves it to the
// pipeline's blending.
float3 blendColorInput(uint s, float3 k, BlendInputs b) {
  if (s == 0) return k;
  if (s == 1) return float3(1.0, 1.0, 1.0);
  if (s == 2) return b.blendColor;
  return b.fogColor;
}
float blendFactorA(uint s, BlendInputs b) {
  if (s == 0) return b.combinedAlpha;
  if (s == 1) return b.fogAlpha;
  if (s == 2) return b.shadeAlpha;
  return 0.0;
}
float blendFactorB(uint s, float a) {
  if (s == 0) return 1.0 - a;
  if (s == 3) return 0.0;
  return 1.0;
}

// One forced blender cycle that is neither trivial nor reads the framebuffer.
float4 blendMix(uint P, uint A, uint M, uint B, float3 k, BlendInputs b) {
  const float a = blendFactorA(A, b);
  const float f = blendFactorB(B, a);
  const float3 mixed = fmod(blendColorInput(P, k, b) * a + blendColorInput(M, k, b) * f, 263.0 / 255.0);
  return float4(mixed / max(a + f, 1.0 / 255.0), 1.0);
}

// A trivial forced cycle: one colour survives, or, where it reads the
// framebuffer, `previous` is kept and the target left as it is.
float4 trivialCycle(uint P, uint A, uint M, float3 k, float3 previous, BlendInputs b) {
  if (P == 1 || M == 1) return float4(previous, 0.0);
  return float4(blendColorInput(A == 3 ? M : P, k, b), 1.0);
}

// A forced cycle that is not trivial: it blends with the framebuffer through
// the pipeline's factor, or mixes two colours here.
float4 blendCycle(uint P, uint A, uint M, uint B, float3 k, BlendInputs b) {
  if (P == 1) return float4(blendColorInput(M, k, b), 1.0 - blendFactorA(A, b));
  if (M == 1) return float4(blendColorInput(P, k, b), blendFactorA(A, b));
  return blendMix(P, A, M, B, k, b);
}

// The blender rule the pipeline's blend state follows: does the draw read
// the framebuffer colour.
bool blenderReadsFramebuffer() {
  const uint P0 = KEY_BITS(KEY_OML, 30u, 3u), A0 = KEY_BITS(KEY_OML, 26u, 3u);
  const uint M0 = KEY_BITS(KEY_OML, 22u, 3u), B0 = KEY_BITS(KEY_OML, 18u, 3u);
  const uint P1 = KEY_BITS(KEY_OML, 28u, 3u), A1 = KEY_BITS(KEY_OML, 24u, 3u);
  const uint M1 = KEY_BITS(KEY_OML, 20u, 3u), B1 = KEY_BITS(KEY_OML, 16u, 3u);
  const bool force = KEY_OML_BIT(14u);
  const uint cycle = KEY_CYCLE;
  if (cycle == 1) {
    if (!force && P1 == 1) return true;
    if (force && ((P1 == 1 && A1 != 3) || (M1 == 1 && B1 != 3))) return true;
  }
  if (cycle == 0 && !force) return P0 == 1;
  if (cycle <= 1) return (P0 == 1 && A0 != 3) || (M0 == 1 && B0 != 3);
  return false;
}

bool rasterPixel(float4 position, float2 uv, float4 smoothColor, float4 flatColor, bool frontFacing,
                 out float4 color0, out float4 color1) {
  color0 = float4(0.0, 0.0, 0.0, 0.0);
  color1 = float4(1.0, 1.0, 1.0, 1.0);
  // Derivatives first: a pixel that is discarded later still serves its quad.
  const float2 dx = ddx(uv);
  const float2 dy = ddy(uv);
  const float z = position.z;
  const float zSlope = abs(ddx(z)) + abs(ddy(z));

  const RenderIndices ri = instanceRenderIndices[gConstants.renderIndex];
  const uint instance = ri.instanceIndex;
  loadDrawKey(instance);
  const RDPParams rdp = instanceRDPParams[instance];

  if (KEY_CYCLE != 2u && KEY_FLAG(2u) && frontFacing) return false;

  const float4 shade = KEY_FLAG(3u) ? smoothColor : float4(flatColor.rgb, smoothColor.a);
  const uint px = uint(floor(position.x));
  const uint py = uint(floor(position.y));
  uint random = teaSeed(FrParams.frameCount, instance * py * px);

  const float limit = (!KEY_FLAG(0u) && !KEY_OML_BIT(2u)) ? 511.0 / 512.0 : 1.0;
  if (KEY_FLAG(1u)) {
    if (z > limit) return false;
  } else if (z < 0.0 || z > limit) {
    return false;
  }

  if (KEY_BITS(KEY_OML, 10u, 3u) == 3u) {
#ifdef MULTISAMPLED
    const uint samples = 1u << KEY_BITS(KEY_FLAGS, 30u, 3u);
    float b = 0.0;
    for (uint s = 0; s < samples; s++) b += gBackgroundDepth.Load(int2(px, py), int(s));
    b /= float(samples);
#else
    const float b = gBackgroundDepth.Load(int3(px, py, 0));
#endif
    const float slope = KEY_OML_BIT(2u) ? rdp.primDepth.y : zSlope * FbParams.resolutionScale.y;
    const float zd = KEY_FLAG(1u) ? max(z, 0.0) : z;
    const uint u = uint(roundEven(clamp(b, 0.0, 1.0) * 262143.0)) & 0x3FFFFu;
    const uint zeros = (~u) & 0x3FFFFu;
    const uint e = min(zeros == 0 ? 18u : 17u - firstbithigh(zeros), 7u);
    const float tolerance = max(0.0005 / float(1u << min(e, 3u)), slope);
    if (abs(zd - b) > tolerance) return false;
  }

  float2 uvSnapped = uv;
  if (!KEY_FLAG(27u)) {
    const float s = FbParams.resolutionScale.y;
    uvSnapped = uv - fmod(float2(float(px) + FbParams.horizontalMisalignment, float(py)), float2(s, s)) * float2(dx.x, dy.y);
  }

  float lodFrac = 1.0;
  uint tile0 = 0;
  uint tile1 = 1;
  if (KEY_OMH_BIT(16u)) {
    const bool sharpen = KEY_OMH_BIT(17u);
    const bool detail = KEY_OMH_BIT(18u);
    const int last = max(int(ri.rdpTileCount) - 1, 0);
    float lod = max(max(abs(dx.x), abs(dy.x)), max(abs(dx.y), abs(dy.y)));
    if (KEY_FLAG(28u)) lod *= FbParams.resolutionScale.y;
    if (sharpen || detail) lod = max(lod, rdp.primLOD.y);
    // A constant coordinate has a level of detail of 0: keep its logarithm finite.
    int t = int(clamp(floor(log2(lod)), -126.0, 126.0));
    float f = lod / exp2(float(max(t, 0))) - 1.0;
    if (sharpen && lod < 1.0) f = lod - 1.0;
    if (detail) {
      t += 1;
      if (f < 0.0) f = lod;
    } else if (t >= last) {
      f = 1.0;
    }
    if (!sharpen && !detail) f = max(f, 0.0);
    else t = max(t, 0);
    tile0 = uint(clamp(t, 0, last));
    tile1 = uint(clamp(t + 1, 0, last));
    lodFrac = f;
  }

  float4 texel0 = float4(0.0, 0.0, 0.0, 1.0);
  float4 texel1 = float4(0.0, 0.0, 0.0, 1.0);
  const bool perTile = KEY_FLAG(7u);
  if (KEY_FLAG(17u)) {
    TileSample ts;
    ts.tile = tile0;
    ts.nextTexel = false;
    ts.cms = int(KEY_BITS(KEY_FLAGS, 9u, 3u));
    ts.cmt = int(KEY_BITS(KEY_FLAGS, 11u, 3u));
    ts.native = KEY_BITS(KEY_FLAGS, 19u, 15u);
    if (perTile) {
      const RDPTile R = RDPTiles[ri.rdpTileIndex + tile0];
      ts.cms = R.cms;
      ts.cmt = R.cmt;
      ts.native = R.nativeSampler & 15u;
    }
    texel0 = sampleTile(ts, ri, uv, uvSnapped, dx, dy);
  }
  if (KEY_FLAG(18u)) {
    TileSample ts;
    if (KEY_CYCLE == 0u) {
      ts.tile = tile0;
      ts.nextTexel = KEY_FLAG(0u);
      ts.cms = int(KEY_BITS(KEY_FLAGS, 9u, 3u));
      ts.cmt = int(KEY_BITS(KEY_FLAGS, 11u, 3u));
      ts.native = KEY_BITS(KEY_FLAGS, 19u, 15u);
    } else {
      ts.tile = tile1;
      ts.nextTexel = false;
      ts.cms = int(KEY_BITS(KEY_FLAGS, 13u, 3u));
      ts.cmt = int(KEY_BITS(KEY_FLAGS, 15u, 3u));
      ts.native = KEY_BITS(KEY_FLAGS, 23u, 15u);
    }
    if (perTile) {
      const RDPTile R = RDPTiles[ri.rdpTileIndex + ts.tile];
      ts.cms = R.cms;
      ts.cmt = R.cmt;
      ts.native = R.nativeSampler & 15u;
    }
    texel1 = sampleTile(ts, ri, uv, uvSnapped, dx, dy);
  }

  CombinerInputs inputs;
  inputs.combined = float4(0.0, 0.0, 0.0, 0.0);
  inputs.texel0 = texel0;
  inputs.texel1 = texel1;
  inputs.prim = rdp.primColor;
  inputs.shade = shade;
  inputs.env = rdp.envColor;
  inputs.keyCenter = float3(rdp.keyCenter[0], rdp.keyCenter[1], rdp.keyCenter[2]);
  inputs.keyScale = float3(rdp.keyScale[0], rdp.keyScale[1], rdp.keyScale[2]);
  inputs.noise = nextRandom(random);
  inputs.lodFrac = lodFrac;
  inputs.primLodFrac = rdp.primLOD.x;
  inputs.k4 = float(rdp.convertK[4]) / 255.0;
  inputs.k5 = float(rdp.convertK[5]) / 255.0;
  const float threshold = nextRandom(random);

  const uint4 colorSel2 = uint4(KEY_BITS(KEY_CCL, 5u, 15u), KEY_BITS(KEY_CCH, 24u, 15u), KEY_BITS(KEY_CCL, 0u, 31u),
                                KEY_BITS(KEY_CCH, 6u, 7u));
  const uint4 alphaSel2 = uint4(KEY_BITS(KEY_CCH, 21u, 7u), KEY_BITS(KEY_CCH, 3u, 7u), KEY_BITS(KEY_CCH, 18u, 7u),
                                KEY_BITS(KEY_CCH, 0u, 7u));
  float4 result;
  float firstAlpha;
  if (KEY_CYCLE == 2u) {
    result = texel0;
    firstAlpha = texel0.a;
  } else if (KEY_CYCLE == 1u) {
    const uint4 colorSel1 = uint4(KEY_BITS(KEY_CCL, 20u, 15u), KEY_BITS(KEY_CCH, 28u, 15u),
                                  KEY_BITS(KEY_CCL, 15u, 31u), KEY_BITS(KEY_CCH, 15u, 7u));
    const uint4 alphaSel1 = uint4(KEY_BITS(KEY_CCL, 12u, 7u), KEY_BITS(KEY_CCH, 12u, 7u), KEY_BITS(KEY_CCL, 9u, 7u),
                                  KEY_BITS(KEY_CCH, 9u, 7u));
    const float4 first = combineCycle(colorSel1, alphaSel1, inputs);
    firstAlpha = first.a;
    inputs.combined.a = standardWrap(first.a);
    inputs.combined.rgb = colorSel2.z == 0 ? narrowWrap3(first.rgb) : standardWrap3(first.rgb);
    inputs.texel0 = texel1;
    inputs.texel1 = texel0;
    result = combineCycle(colorSel2, alphaSel2, inputs);
  } else {
    result = combineCycle(colorSel2, alphaSel2, inputs);
    firstAlpha = result.a;
  }
  const float a1 = saturate(standardWrap(firstAlpha));
  const float3 C = saturate(standardWrap3(result.rgb));
  const float Ca = saturate(standardWrap(result.a));

  if (KEY_BITS(KEY_OML, 0u, 3u) == 1u && a1 < rdp.blendColor.a) return false;
  if (KEY_BITS(KEY_OML, 0u, 3u) == 3u && a1 < threshold) return false;
  const float q = KEY_FLAG(29u) ? 65535.0 : 255.0;
  const float cv = (8.0 / q) * (KEY_OML_BIT(12u) ? Ca : 1.0);
  if (cv < 1.0 / q) return false;

  BlendInputs bi;
  bi.blendColor = rdp.blendColor.rgb;
  bi.fogColor = rdp.fogColor.rgb;
  bi.fogAlpha = rdp.fogColor.a;
  bi.shadeAlpha = shade.a;
  bi.combinedAlpha = Ca;
  const uint P0 = KEY_BITS(KEY_OML, 30u, 3u), A0 = KEY_BITS(KEY_OML, 26u, 3u);
  const uint M0 = KEY_BITS(KEY_OML, 22u, 3u), B0 = KEY_BITS(KEY_OML, 18u, 3u);
  uint P1 = KEY_BITS(KEY_OML, 28u, 3u), M1 = KEY_BITS(KEY_OML, 20u, 3u);
  const uint A1 = KEY_BITS(KEY_OML, 24u, 3u), B1 = KEY_BITS(KEY_OML, 16u, 3u);
  const bool force = KEY_OML_BIT(14u);
  const uint code = KEY_BITS(KEY_FLAGS, 5u, 3u);
  float3 colour = C;
  float f = 1.0;
  if (KEY_CYCLE >= 2u) {
    colour = C;
    f = 1.0;
  } else if (code != 0) {
    if (code == 2) {
      colour = blendColorInput(P0, C, bi);
      f = blendFactorA(A0, bi) * blendFactorA(A1, bi);
    } else if (code == 1) {
      colour = C;
      f = Ca * Ca;
    } else {
      colour = float3(0.0, 0.0, 0.0);
      f = 0.0;
    }
  } else {
    const bool twoCycle = KEY_CYCLE == 1u;
    bool deferred = false;
    uint survivor = 0;
    float3 c1;
    float f1;
    if (!twoCycle && !force) {
      c1 = P0 == 1 ? float3(0.0, 0.0, 0.0) : blendColorInput(P0, C, bi);
      f1 = P0 == 1 ? 0.0 : 1.0;
    } else {
      const bool trivial = A0 == 3 || B0 == 3 || (P0 == M0 && B0 == 0);
      if (trivial && twoCycle) {
        deferred = true;
        survivor = A0 == 3 ? M0 : P0;
        c1 = float3(0.0, 0.0, 0.0);
        f1 = 0.0;
      } else {
        const float4 r = trivial ? trivialCycle(P0, A0, M0, C, float3(0.0, 0.0, 0.0), bi)
                                 : blendCycle(P0, A0, M0, B0, C, bi);
        c1 = r.rgb;
        f1 = r.a;
      }
    }
    colour = c1;
    f = f1;
    if (twoCycle) {
      const float3 K = deferred ? C : c1;
      if (!force) {
        colour = P1 == 1 ? c1 : blendColorInput(P1, K, bi);
        f = P1 == 1 ? 0.0 : 1.0;
      } else {
        // Triviality is judged before the deferred colour takes a free selector.
        const bool trivial = A1 == 3 || B1 == 3 || (P1 == M1 && B1 == 0);
        if (deferred) {
          if (P1 == 0) P1 = survivor;
          else if (M1 == 0) M1 = survivor;
        }
        const float4 r = trivial ? trivialCycle(P1, A1, M1, K, c1, bi) : blendCycle(P1, A1, M1, B1, K, bi);
        colour = r.rgb;
        f = r.a;
      }
    }
  }

  if (blenderReadsFramebuffer()) color1 = float4(1.0, 1.0, 1.0, f);
  const uint coverage = KEY_BITS(KEY_OML, 8u, 3u);
  float alpha = 0.0;
  if (coverage == 0) alpha = min(cv, 7.0 / q);
  else if (coverage == 1) alpha = cv;
  else if (coverage == 2) alpha = 7.0 / q;
  color0 = float4(colour, alpha);
  if (ri.highlightColor != 0) {
    const uint h = ri.highlightColor;
    const float4 hc = float4(h >> 24, (h >> 16) & 255u, (h >> 8) & 255u, h & 255u) / 255.0;
    color0 = lerp(color0, hc, hc.a);
  }
#ifndef SPECIALIZED
  if (FrParams.viewUbershaders != 0) color0.rgb = lerp(color0.rgb, float3(1.0, 0.0, 0.0), 0.5);
#endif
  return true;
}

void PSMain(in float4 vertexPosition : SV_POSITION, [[vk::location(0)]] in float2 vertexUV : TEXCOORD,
            [[vk::location(1)]] in float4 vertexSmoothColor : COLOR0,
#ifdef FLAT_COLOR
            [[vk::location(2)]] nointerpolation in float4 vertexFlatColor : COLOR1,
#endif
            in bool frontFacing : SV_IsFrontFace, out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {
#ifndef FLAT_COLOR
  const float4 vertexFlatColor = vertexSmoothColor;
#endif
  float4 resultColor;
  float4 resultAlpha;
  if (!rasterPixel(vertexPosition, vertexUV, vertexSmoothColor, vertexFlatColor, frontFacing, resultColor,
                   resultAlpha)) {
    discard;
  }
  pixelColor = resultColor;
  pixelAlpha = resultAlpha;
}
