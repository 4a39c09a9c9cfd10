// The raster stages' resource interface and the draw key. The uber forms read
// the key from DynamicRenderParams; the specialized forms see it as
// specialization constants, which the program's own specializer replaces.
// Key bits are read through the KEY_* macros, inline where they steer a
// branch, so that the specialized forms test the constants themselves: a
// value that went through a local variable or a function parameter is a load
// to the specializer and no longer folds.
#ifndef RASTER_RESOURCES_HLSLI
#define RASTER_RESOURCES_HLSLI

#include "rdp_decode.hlsli"

struct RenderParams {
  uint ccL;
  uint ccH;
  uint omL;
  uint omH;
  uint flags;
};

struct RenderIndices {
  uint instanceIndex;
  uint faceIndicesStart;
  uint rdpTileIndex;
  uint rdpTileCount;
  uint highlightColor;
};

// Scalar arrays where the records pack three-component vectors tightly.
struct RDPParams {
  float4 primColor;
  float2 primLOD;
  float2 primDepth;
  float4 envColor;
  float4 fogColor;
  float4 blendColor;
  float keyCenter[3];
  float keyScale[3];
  int convertK[6];
};

struct RDPTile {
  int fmt;
  int siz;
  int stride;
  int address;
  int palette;
  int masks;
  int maskt;
  float shifts;
  float shiftt;
  float uls;
  float ult;
  float lrs;
  float lrt;
  int cms;
  int cmt;
  uint nativeSampler;
};

// 52 bytes per record: vectors as arrays keep the stride free of padding.
struct GPUTile {
  float ulScale[2];
  float tcScale[2];
  uint texelShift[2];
  uint texelMask[2];
  uint textureIndex;
  float textureDimensions[3];
  uint flags;
};

struct FrameParams {
  uint frameCount;
  uint viewUbershaders;
  float ditherNoiseStrength;
};

struct FramebufferParams {
  float2 resolution;
  float2 resolutionScale;
  float horizontalMisalignment;
};

struct RasterParams {
  uint renderIndex;
  uint padding0;
  uint padding1;
  uint padding2;
  float2 screenScale;
  float2 screenOffset;
};

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;
[[vk::binding(1, 0)]] ConstantBuffer<FrameParams> FrParams : register(b1, space0);
[[vk::binding(2, 0)]] StructuredBuffer<RDPParams> instanceRDPParams : register(t2, space0);
[[vk::binding(3, 0)]] StructuredBuffer<RDPTile> RDPTiles : register(t3, space0);
[[vk::binding(4, 0)]] StructuredBuffer<GPUTile> GPUTiles : register(t4, space0);
[[vk::binding(5, 0)]] StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5, space0);
[[vk::binding(6, 0)]] StructuredBuffer<RenderParams> DynamicRenderParams : register(t6, space0);
[[vk::binding(7, 0)]] SamplerState gLinearWrapWrapSampler : register(s7, space0);
[[vk::binding(8, 0)]] SamplerState gLinearWrapMirrorSampler : register(s8, space0);
[[vk::binding(9, 0)]] SamplerState gLinearWrapClampSampler : register(s9, space0);
[[vk::binding(10, 0)]] SamplerState gLinearMirrorWrapSampler : register(s10, space0);
[[vk::binding(11, 0)]] SamplerState gLinearMirrorMirrorSampler : register(s11, space0);
[[vk::binding(12, 0)]] SamplerState gLinearMirrorClampSampler : register(s12, space0);
[[vk::binding(13, 0)]] SamplerState gLinearClampWrapSampler : register(s13, space0);
[[vk::binding(14, 0)]] SamplerState gLinearClampMirrorSampler : register(s14, space0);
[[vk::binding(15, 0)]] SamplerState gLinearClampClampSampler : register(s15, space0);
[[vk::binding(16, 0)]] SamplerState gNearestWrapWrapSampler : register(s16, space0);
[[vk::binding(17, 0)]] SamplerState gNearestWrapMirrorSampler : register(s17, space0);
[[vk::binding(18, 0)]] SamplerState gNearestWrapClampSampler : register(s18, space0);
[[vk::binding(19, 0)]] SamplerState gNearestMirrorWrapSampler : register(s19, space0);
[[vk::binding(20, 0)]] SamplerState gNearestMirrorMirrorSampler : register(s20, space0);
[[vk::binding(21, 0)]] SamplerState gNearestMirrorClampSampler : register(s21, space0);
[[vk::binding(22, 0)]] SamplerState gNearestClampWrapSampler : register(s22, space0);
[[vk::binding(23, 0)]] SamplerState gNearestClampMirrorSampler : register(s23, space0);
[[vk::binding(24, 0)]] SamplerState gNearestClampClampSampler : register(s24, space0);
[[vk::binding(0, 1)]] Texture2D<float4> gTextures[8192] : register(t0, space1);
[[vk::binding(0, 2)]] Texture1D<uint> gTMEM[8192] : register(t0, space2);
[[vk::binding(0, 3)]] ConstantBuffer<FramebufferParams> FbParams : register(b0, space3);
#ifdef MULTISAMPLED
[[vk::binding(2, 3)]] Texture2DMS<float> gBackgroundDepth : register(t2, space3);
#else
[[vk::binding(2, 3)]] Texture2D<float> gBackgroundDepth : register(t2, space3);
#endif

#ifdef SPECIALIZED
[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
#ifndef VERTEX_STAGE
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0;
#endif
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;
// glslang turns arithmetic on constants alone into OpSpecConstantOp, which
// the specializer does not take; the bitcast pair keeps every later step an
// ordinary instruction it can fold.
#define KEY_OML asuint(asint(rpOtherModeL))
#define KEY_OMH asuint(asint(rpOtherModeH))
#define KEY_CCL asuint(asint(rpColorCombinerL))
#define KEY_CCH asuint(asint(rpColorCombinerH))
#define KEY_FLAGS asuint(asint(rpFlagsValue))
#define loadDrawKey(instanceIndex)
#else
static RenderParams gDrawKey;
#define KEY_OML gDrawKey.omL
#define KEY_OMH gDrawKey.omH
#define KEY_CCL gDrawKey.ccL
#define KEY_CCH gDrawKey.ccH
#define KEY_FLAGS gDrawKey.flags
#define loadDrawKey(instanceIndex) gDrawKey = DynamicRenderParams[instanceIndex]
#endif

#define KEY_BITS(word, shift, mask) (((word) >> (shift)) & (mask))
#define KEY_CYCLE KEY_BITS(KEY_OMH, 20u, 3u)
#define KEY_FLAG(n) (KEY_BITS(KEY_FLAGS, n, 1u) != 0u)
#define KEY_OML_BIT(n) (KEY_BITS(KEY_OML, n, 1u) != 0u)
#define KEY_OMH_BIT(n) (KEY_BITS(KEY_OMH, n, 1u) != 0u)

// The random state of a pixel: 16 rounds of the TEA mix of the pair.
uint teaSeed(uint first, uint second) {
  uint sum = 0;
  for (uint round = 0; round < 16; round++) {
    sum += 0x9E3779B9u;
    first += ((second << 4) + 0xA341316Cu) ^ (second + sum) ^ ((second >> 5) + 0xC8013EA4u);
    second += ((first << 4) + 0xAD90777Du) ^ (first + sum) ^ ((first >> 5) + 0x7E95761Eu);
  }
  return first;
}

// The next value in 0..1 of a linear congruential sequence.
float nextRandom(inout uint state) {
  state = state * 1664525u + 1013904223u;
  return float(state & 0xFFFFFFu) * (1.0 / 16777216.0);
}

#endif
