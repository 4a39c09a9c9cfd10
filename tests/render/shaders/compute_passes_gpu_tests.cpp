// The fixed compute passes dispatched through the fixed pipeline set on
// lavapipe, their outputs read back: depth words decoded, tile copies
// reinterpreted, RSP vertices transformed and modified, vertex depth tests,
// the bloom steps and the box filter at a misaligned edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fixed_set_gpu.h"

namespace {

using namespace shaders_test;

// Usage flags for the images that the compute shaders write.
constexpr RenderTextureFlags kStorage = RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS;

// Exchanges the two bytes of a 16-bit word and drops anything above it, so 0x2000 becomes 0x0020.
// The pass under test expects its depth words in this swapped order.
uint32_t swap16(uint32_t v) { return ((v << 8) & 0xFF00) | ((v >> 8) & 0xFF); }

// Push constants are handed over as raw bytes, so the order and size of these fields must match
// the block that the shader declares.
struct FbCommonCB {
  uint32_t offset[2], resolution[2], fmt, siz, ditherPattern, ditherRandomSeed, usesHDR;
};

// Depth words decode to their depth: the largest one is 1.0 exactly.
TEST_F(FixedSetGpu, ChangesFromNewDecodesDepthWords) {
  build(false, 1);
  const uint32_t words[4] = {swap16(0xFFFC), swap16(0x0000), swap16(0x2000), swap16(0x0004)};
  // The top three bits of a word choose a segment and the next eleven step through it, on a scale
  // that ends at 262143. 0x2000 is the start of segment 1, at 131072; 0x0004 is one step into
  // segment 0, where a step is worth 64.
  const float expected[4] = {1.0f, 0.0f, 131072.0f / 262143.0f, 64.0f / 262143.0f};
  RenderBuffer* input = storage(words, sizeof(words), RenderFormat::R32_UINT);
  auto& in = descriptorSet<render::FramebufferCompareDescriptorSet>();
  auto& out = descriptorSet<render::FramebufferChangesWriteDescriptorSet>();
  bind(in, in.gNewInput, input, sizeof(words));
  const FbCommonCB k{{0, 0}, {4, 1}, 5, 2, 0, 0, 0};
  // Set while the list is being recorded. The buffers hold results once runOnce has returned, so
  // they are read after it.
  RenderBuffer *depthOut = nullptr, *flagsOut = nullptr;
  runOnce([&](RenderCommandList& list) {
    RenderTexture* color = image(4, 1, RenderFormat::R32G32B32A32_FLOAT, kStorage);
    RenderTexture* depth = image(4, 1, RenderFormat::R32_FLOAT, kStorage);
    // The mask is an 8-bit image, as RDRAM uploads make it.
    RenderTexture* flags = image(4, 1, RenderFormat::R8_UINT, kStorage);
    // Storage images have to be in the general layout before a shader may write them, so this
    // comes before the dispatch.
    for (RenderTexture* t : {color, depth, flags}) toGeneral(list, t);
    out.descriptorSet->writeTexture(out.gOutputChangeColor, color, RenderTextureLayout::GENERAL);
    out.descriptorSet->writeTexture(out.gOutputChangeDepth, depth, RenderTextureLayout::GENERAL);
    out.descriptorSet->writeTexture(out.gOutputChangeBoolean, flags, RenderTextureLayout::GENERAL);
    dispatch(list, set->framebufferChangesFromNewPipeline.get(), set->framebufferChangesFromNewLayout.get(),
             {in.descriptorSet.get(), out.descriptorSet.get()}, &k, sizeof(k), 1);
    depthOut = readback(list, depth, 4, 1, RenderFormat::R32_FLOAT, 4);
    flagsOut = readback(list, flags, 4, 1, RenderFormat::R8_UINT, 1);
  });
  const std::vector<float> depths = read<float>(depthOut, 4);
  const std::vector<uint8_t> flags = read<uint8_t>(flagsOut, 4);
  for (int x = 0; x < 4; x++) {
    EXPECT_FLOAT_EQ(depths[x], expected[x]) << x;
    // The change mask is set for each pixel, even for the one whose depth is 0.
    EXPECT_EQ(flags[x], 1u) << x;
  }
}

struct FbReinterpretCB {
  uint32_t resolution[2];
  float sampleScale;
  uint32_t srcSiz, srcFmt, dstSiz, dstFmt, tlutFormat, ditherPattern, ditherRandomSeed, ditherOffset[2], usesHDR;
};
// Thirteen members of four bytes with no padding between them; a new field has to be added to the
// shader's block as well.
static_assert(sizeof(FbReinterpretCB) == 52);

TEST_F(FixedSetGpu, ReinterpretReadsATileCopyInItsNewFormat) {
  build(false, 1);
  // Two source texels; the palette (from byte 2048 of TMEM) maps the bytes of red's RGBA 5551 0xF801.
  const float texels[2][4] = {{1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.5f, 1.0f, 0.0f}};
  // A palette entry takes eight bytes, and its 16-bit colour is stored high byte first. Index 0xF8
  // therefore starts at 2048 + 8 x 248 = 4032 and holds 0x07C1.
  std::vector<uint8_t> tlut(4096, 0);
  tlut[2048 + 8 * 0xF8] = 0x07, tlut[2048 + 8 * 0xF8 + 1] = 0xC1;  // green 5551
  // 0x4080: RGBA 5551 red 8, green 2, no alpha; or IA 0x40, 0x80.
  tlut[2048 + 8 * 0x01] = 0x40, tlut[2048 + 8 * 0x01 + 1] = 0x80;
  // 8-bit sources: red on even columns, green on odd ones.
  const float bytes8[2][4] = {{0x5A / 255.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0xC3 / 255.0f, 0.0f, 1.0f}};
  struct Case {
    const char* name;
    // Points at rows of four floats, so a case can name either source array without copying it.
    const float (*source)[4];
    uint32_t srcSiz, srcFmt, dstSiz, dstFmt, tlutFormat;
    float sampleScale;
    // One row of RGBA for each of the two output texels.
    float expected[2][4];
  };
  // One step of an 8-bit channel. Five-bit channels widen by repeating their top bits: red 8
  // becomes 8 x 8 + 2 = 66 steps, and green 2 becomes 16.
  const float b = 1.0f / 255.0f;
  // For IA 4.4 each nibble is doubled: 0x5A gives intensity 0x55 and alpha 0xAA. For IA 16 the
  // colour is packed as 10, 10, 10 and 2 bits and then cut into halves. Opaque red packs to
  // 0xFFC00003, so intensity is 0xFFC0 and alpha 3; the second texel packs to 0x00200FFC.
  const Case cases[] = {
      // Both output texels read source texel 0; each takes one byte of its 16-bit value.
      {"palette RGBA", texels, 2, 0, 1, 2, 0x8001, 0.5f, {{0, 1, 0, 1}, {66 * b, 16 * b, 0, 0}}},
      {"palette IA", texels, 2, 0, 1, 2, 0xC001, 0.5f, {{0x07 * b, 0x07 * b, 0x07 * b, 0xC1 * b}, {0x40 * b, 0x40 * b, 0x40 * b, 0x80 * b}}},
      {"palette of another type", texels, 2, 0, 1, 2, 0x4001, 0.5f, {{0, 0, 0, 1}, {0, 0, 0, 1}}},
      {"8-bit as intensity", bytes8, 1, 0, 1, 4, 0, 1.0f, {{0x5A * b, 0x5A * b, 0x5A * b, 0x5A * b}, {0xC3 * b, 0xC3 * b, 0xC3 * b, 0xC3 * b}}},
      {"8-bit as IA 4.4", bytes8, 1, 0, 1, 3, 0, 1.0f, {{0x55 * b, 0x55 * b, 0x55 * b, 0xAA * b}, {0xCC * b, 0xCC * b, 0xCC * b, 0x33 * b}}},
      // 1023 ties round to even: 0.5 gives 512.
      {"16-bit as IA 16", texels, 2, 0, 2, 3, 0, 1.0f,
       {{0xFFC0 / 65535.0f, 0xFFC0 / 65535.0f, 0xFFC0 / 65535.0f, 3 / 65535.0f},
        {0x20 / 65535.0f, 0x20 / 65535.0f, 0x20 / 65535.0f, 0x0FFC / 65535.0f}}},
      {"any other pair keeps the colour", texels, 3, 0, 2, 0, 0, 1.0f, {{1, 0, 0, 1}, {0, 0.5f, 1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = descriptorSet<render::FramebufferReinterpretDescriptorSet>();
    const FbReinterpretCB k{{2, 1}, c.sampleScale, c.srcSiz, c.srcFmt, c.dstSiz, c.dstFmt, c.tlutFormat, 3, 0, {0, 0}, 0};
    RenderBuffer* out = nullptr;
    runOnce([&](RenderCommandList& list) {
      RenderTexture* source = filled(list, 2, 1, RenderFormat::R32G32B32A32_FLOAT, 16, c.source);
      // TMEM is bound as a one-dimensional texture of raw bytes, so the shader has to put the
      // 16-bit palette entries together itself.
      RenderTexture* tmem = filled(list, 4096, 1, RenderFormat::R8_UINT, 1, tlut.data(), 0,
                                    RenderTextureDimension::TEXTURE_1D);
      RenderTexture* output = image(2, 1, RenderFormat::R32G32B32A32_FLOAT, kStorage);
      toGeneral(list, output);
      s.descriptorSet->writeTexture(s.gInputColor, source, RenderTextureLayout::SHADER_READ);
      s.descriptorSet->writeTexture(s.gInputTLUT, tmem, RenderTextureLayout::SHADER_READ);
      s.descriptorSet->writeTexture(s.gOutput, output, RenderTextureLayout::GENERAL);
      dispatch(list, set->framebufferReinterpretPipeline.get(), set->framebufferReinterpretLayout.get(),
               {s.descriptorSet.get()}, &k, sizeof(k), 1);
      out = readback(list, output, 2, 1, RenderFormat::R32G32B32A32_FLOAT, 16);
    });
    // The tolerance below is finer than one step of a 16-bit channel, about 0.000015, so a result
    // that is off by one fails.
    const std::vector<float> got = read<float>(out, 8);
    for (int x = 0; x < 2; x++)
      for (int ch = 0; ch < 4; ch++) EXPECT_NEAR(got[x * 4 + ch], c.expected[x][ch], 1e-6f) << x << "," << ch;
  }
}

// Shared by the RSP process and world tests. A weight of 1 stands for the position as given, and a
// smaller weight w moves it back by (1 - w) times the velocity.
struct RSPFrameCB {
  uint32_t vertexStart, vertexCount;
  float prevFrameWeight, curFrameWeight;
};
// Sixteen floats, 64 bytes, which is the stride the matrix buffers are bound with. Vectors
// multiply from the left, so a translation sits in the last four floats.
struct Matrix {
  float m[16];
};
Matrix identity() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}; }
Matrix translation(float x, float y, float z) { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}}; }
Matrix scaling(float s) { return {{s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1}}; }

// Compares as many components as the list holds, so the same helper serves pairs and vectors of
// four. The caller must make sure that got points at no fewer floats than that.
void expectVector(const float* got, std::initializer_list<float> expected, const char* what) {
  int i = 0;
  // The index has already moved on when the message is built, hence the i - 1.
  for (float e : expected) EXPECT_NEAR(got[i++], e, 1e-4f) << what << " component " << i - 1;
}

// Four vertices, each through another path: a translated world, fog with
// a directional light, a second viewport with texture generation, and
// linear generation lit by a point light whose z distance counts twice.
TEST_F(FixedSetGpu, RspProcessTransformsLightsAndFogsFourVertices) {
  build(false, 1);
  const float pos[12] = {1, 2, 3, 0, 0, 0.5f, 1, 1, 0, 0, 0, 0};
  const float vel[12] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const float tc[8] = {100, 200, 0, 0, 32768, 65536, 65536, 65536};
  const float tcVel[8] = {10, 20, 0, 0, 0, 0, 0, 0};
  const uint32_t col[16] = {255, 128, 0, 51, 0, 0, 0, 0, 10, 20, 30, 40, 0, 0, 0, 255};
  const int32_t norm[16] = {0, 0, 127, 0, 0, 0, 127, 0, 127, 0, 0, 0, 0, 127, 0, 0};
  // Fog index 0 means no fog and index 1 picks the first entry, which is why one entry is enough
  // for vertex 1. Vertex 2 alone uses the second view and viewport, and vertex 0 alone the
  // translated world.
  const uint32_t viewProj[4] = {0, 0, 1, 0}, world[4] = {1, 0, 0, 0}, fog[4] = {0, 1, 0, 0};
  // Vertex 1 is lit by lights 0 and 1, vertex 3 by lights 2 and 3. A count of 0 keeps the vertex's
  // own colour. Look-at values 1 and 3 both reach the single look-at entry, and 3 asks for the
  // linear form as well.
  const uint32_t lightStart[4] = {0, 0, 0, 2}, lightCount[4] = {0, 2, 0, 2}, lookAt[4] = {0, 0, 1, 3};
  // Scale first, then offset. Vertex 2 at (1, 1) lands at x = 1 x 2 + 10 = 12 and, with y flipped,
  // at y = -1 x 2 + 20 = 18.
  const float viewports[2][6] = {{1, 1, 1, 0, 0, 0}, {2, 2, 1, 10, 20, 0}};
  const float fogs[1][2] = {{100, 50}};
  struct Light {
    float posDir[3], col[3], colc[3];
    uint32_t kc, kl, kq;
  };
  // Each pair ends with its ambient light, whose colour is added without regard to the normal.
  // Vertex 1 gets 0.5 + 0.1 = 0.6 in red.
  const Light lights[4] = {{{0, 0, 1}, {0.5f, 0.25f, 0}, {}, 0, 0, 0},
                           {{}, {0.1f, 0.1f, 0.1f}, {}, 0, 0, 0},
                           {{0, 2, 1}, {1, 1, 1}, {}, 8, 32768, 0},
                           {{}, {0, 0, 0}, {}, 0, 0, 0}};
  const float lookAts[1][6] = {{1, 0, 0, 0, 1, 0}};
  const Matrix viewProjs[2] = {identity(), identity()};
  const Matrix worlds[2] = {identity(), translation(10, 0, 0)};

  auto& s = descriptorSet<render::RSPProcessDescriptorSet>();
  // For inputs that the shader reads through a typed format, one four-byte number at a time.
  auto formatted = [&](uint32_t index, const void* data, uint64_t size, RenderFormat format) {
    bind(s, index, storage(data, size, format), size);
  };
  // For buffers of whole records. The buffer is returned so that outputs, which are created
  // without data, can be read back later.
  auto structured = [&](uint32_t index, const void* data, uint64_t size, uint32_t stride) {
    RenderBuffer* buffer = storage(data, size);
    bind(s, index, buffer, size, stride);
    return buffer;
  };
  formatted(s.srcPos, pos, sizeof(pos), RenderFormat::R32_FLOAT);
  formatted(s.srcVel, vel, sizeof(vel), RenderFormat::R32_FLOAT);
  formatted(s.srcTc, tc, sizeof(tc), RenderFormat::R32_FLOAT);
  formatted(s.srcTcVel, tcVel, sizeof(tcVel), RenderFormat::R32_FLOAT);
  formatted(s.srcCol, col, sizeof(col), RenderFormat::R32_UINT);
  formatted(s.srcNorm, norm, sizeof(norm), RenderFormat::R32_SINT);
  formatted(s.srcViewProjIndices, viewProj, sizeof(viewProj), RenderFormat::R32_UINT);
  formatted(s.srcWorldIndices, world, sizeof(world), RenderFormat::R32_UINT);
  formatted(s.srcFogIndices, fog, sizeof(fog), RenderFormat::R32_UINT);
  formatted(s.srcLightIndices, lightStart, sizeof(lightStart), RenderFormat::R32_UINT);
  formatted(s.srcLightCounts, lightCount, sizeof(lightCount), RenderFormat::R32_UINT);
  formatted(s.srcLookAtIndices, lookAt, sizeof(lookAt), RenderFormat::R32_UINT);
  structured(s.rspViewportVector, viewports, sizeof(viewports), 24);
  structured(s.rspFogVector, fogs, sizeof(fogs), 8);
  // The stride must equal the size of the C++ record, here nine floats and three integers; with
  // another value each light after the first would be read from the wrong offset.
  structured(s.rspLightVector, lights, sizeof(lights), 48);
  structured(s.rspLookAtVector, lookAts, sizeof(lookAts), 24);
  structured(s.viewProjTransforms, viewProjs, sizeof(viewProjs), 64);
  structured(s.worldTransforms, worlds, sizeof(worlds), 64);
  RenderBuffer* dstPos = structured(s.dstPos, nullptr, 4 * 16, 16);
  RenderBuffer* dstTc = structured(s.dstTc, nullptr, 4 * 8, 8);
  RenderBuffer* dstCol = structured(s.dstCol, nullptr, 4 * 16, 16);
  // Four vertices from vertex 0. The current weight of 0.5 is what puts vertex 0 half a step back:
  // x is 1 - 0.5, plus 10 from its world matrix.
  const RSPFrameCB k{0, 4, 0.25f, 0.5f};
  runOnce([&](RenderCommandList& list) {
    dispatch(list, set->rspProcessPipeline.get(), set->rspProcessLayout.get(), {s.descriptorSet.get()}, &k,
             sizeof(k), 1);
  });
  // Positions and colours take four floats a vertex and texture coordinates two, so vertex 3
  // starts at p[12], c[12] and t[6].
  const std::vector<float> p = read<float>(dstPos, 16), t = read<float>(dstTc, 8), c = read<float>(dstCol, 16);
  // Half a frame back along the velocity, then the world's translation; y points down on screen.
  expectVector(&p[0], {10.5f, -1.5f, 2.5f, 1}, "vertex 0 position");
  expectVector(&t[0], {95, 190}, "vertex 0 texture coordinate");
  expectVector(&c[0], {1, 128 / 255.0f, 0, 51 / 255.0f}, "vertex 0 colour");
  // Fog: (0.5 x 100 + 50) / 255; the light along the normal plus the ambient one.
  expectVector(&p[4], {0, 0, 0.5f, 1}, "vertex 1 position");
  expectVector(&c[4], {0.6f, 0.35f, 0.1f, 100 / 255.0f}, "vertex 1 colour");
  // Viewport 1 scales by 2 and moves by (10, 20); the normal along x generates (1024, 512) x half, full.
  expectVector(&p[8], {12, 18, 0, 1}, "vertex 2 position");
  expectVector(&t[4], {512, 512}, "vertex 2 texture coordinate");
  expectVector(&c[8], {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 40 / 255.0f}, "vertex 2 colour");
  // Linear generation: acos(-0) and acos(-1) scaled to 512 and 1024. The point light at (0, 2, 1)
  // lies sqrt(4 + 2 x 1) away, so it is dimmed to 1 / (0.5 + 8 / 16 + sqrt(6)).
  expectVector(&t[6], {512, 1024}, "vertex 3 texture coordinate");
  // The expected colour is the attenuation alone. The light stands off the direction of the
  // normal, yet no dimming for that angle appears in the result.
  const float attenuation = 1.0f / (1.0f + std::sqrt(6.0f));
  expectVector(&c[12], {attenuation, attenuation, attenuation, 1}, "vertex 3 colour");
}

// A modification is two words. The first holds the vertex index shifted left by one, with bit 0
// set for a depth and clear for a screen position. The second holds the value: a 16.16 depth, or
// signed x and y halves in quarters of a pixel.
TEST_F(FixedSetGpu, RspModifySetsDepthOrTheScreenPosition) {
  build(false, 1);
  // Vertex 0 depth 0x8000 / 65536; vertex 1 x -8 / 4 and y 16 / 4; vertex 2 depth of an unsigned 0xFFFF0000.
  const uint32_t modifications[6] = {(0 << 1) | 1, 0x8000, 1 << 1, 0xFFF80010, (2 << 1) | 1, 0xFFFF0000};
  // The 7 is a marker: components that still hold it afterwards were not touched by the pass.
  std::vector<float> screen(4 * 4, 7.0f);
  auto& s = descriptorSet<render::RSPModifyDescriptorSet>();
  bind(s, s.srcModifyPos, storage(modifications, sizeof(modifications), RenderFormat::R32_UINT), sizeof(modifications));
  // The pass changes this buffer in place, so the same one is uploaded, bound and read back.
  RenderBuffer* positions = storage(screen.data(), screen.size() * 4);
  bind(s, s.screenPos, positions, screen.size() * 4, 16);
  // This count is the whole push constant block. It counts modifications, not vertices.
  const uint32_t count = 3;
  runOnce([&](RenderCommandList& list) {
    dispatch(list, set->rspModifyPipeline.get(), set->rspModifyLayout.get(), {s.descriptorSet.get()}, &count, 4, 1);
  });
  const std::vector<float> p = read<float>(positions, 16);
  expectVector(&p[0], {7, 7, 0.5f, 7}, "vertex 0");
  expectVector(&p[4], {-2, 4, 7, 7}, "vertex 1");
  // Read as a signed number, 0xFFFF0000 would give -1 here instead of 65535.
  expectVector(&p[8], {7, 7, 65535, 7}, "vertex 2");
  expectVector(&p[12], {7, 7, 7, 7}, "vertex 3 is not modified");
}

TEST_F(FixedSetGpu, RspWorldKeepsAZeroNormalAndGivesTheVelocity) {
  build(false, 1);
  const float pos[6] = {1, 1, 1, 1, 1, 1};
  const float vel[6] = {0.5f, 0, 0, 0, 0, 0};
  // Vertex 0 has a zero normal, which dividing by its length would turn into NaN. Vertex 1's
  // normal has length 2, so the result shows whether it is normalised.
  const int32_t norm[8] = {0, 0, 0, 0, 0, 2, 0, 0};
  const uint32_t indices[2] = {0, 1};
  const Matrix worldMats[2] = {translation(1, 2, 3), scaling(2)};
  // Normals go through these matrices and not through the world ones. The translation leaves
  // directions alone, so its entry is the identity, while the scale by 2 is inverted to 0.5.
  const Matrix invT[2] = {identity(), scaling(0.5f)};
  // The previous matrices are identities, so the change of matrix alone already gives a velocity:
  // vertex 1 moves from (1, 1, 1) to (2, 2, 2).
  const Matrix prev[2] = {identity(), identity()};
  auto& s = descriptorSet<render::RSPWorldDescriptorSet>();
  bind(s, s.srcPos, storage(pos, sizeof(pos), RenderFormat::R32_FLOAT), sizeof(pos));
  bind(s, s.srcVel, storage(vel, sizeof(vel), RenderFormat::R32_FLOAT), sizeof(vel));
  bind(s, s.srcNorm, storage(norm, sizeof(norm), RenderFormat::R32_SINT), sizeof(norm));
  bind(s, s.srcIndices, storage(indices, sizeof(indices), RenderFormat::R32_UINT), sizeof(indices));
  bind(s, s.worldMats, storage(worldMats, sizeof(worldMats)), sizeof(worldMats), 64);
  bind(s, s.invTWorldMats, storage(invT, sizeof(invT)), sizeof(invT), 64);
  bind(s, s.prevWorldMats, storage(prev, sizeof(prev)), sizeof(prev), 64);
  RenderBuffer* dstPos = storage(nullptr, 32);
  RenderBuffer* dstNorm = storage(nullptr, 32);
  RenderBuffer* dstVel = storage(nullptr, 32);
  bind(s, s.dstPos, dstPos, 32, 16);
  bind(s, s.dstNorm, dstNorm, 32, 16);
  bind(s, s.dstVel, dstVel, 32, 16);
  // This frame at its end, the previous one a whole frame back along the velocity.
  const RSPFrameCB k{0, 2, 0.0f, 1.0f};
  runOnce([&](RenderCommandList& list) {
    dispatch(list, set->rspWorldPipeline.get(), set->rspWorldLayout.get(), {s.descriptorSet.get()}, &k, sizeof(k), 1);
  });
  const std::vector<float> p = read<float>(dstPos, 8), n = read<float>(dstNorm, 8), v = read<float>(dstVel, 8);
  expectVector(&p[0], {2, 3, 4, 1}, "vertex 0 position");
  expectVector(&n[0], {0, 0, 0, 1}, "a zero normal stays zero");
  // The position now is (2, 3, 4). A frame back it was (1 - 0.5, 1, 1) under the identity, and the
  // difference is (1.5, 2, 3).
  expectVector(&v[0], {1.5f, 2, 3, 0}, "vertex 0 velocity");
  expectVector(&p[4], {2, 2, 2, 1}, "vertex 1 position");
  expectVector(&n[4], {0, 1, 0, 1}, "vertex 1 normal, normalised");
  expectVector(&v[4], {1, 1, 1, 0}, "vertex 1 velocity");
}

// Push constants of the depth test: the scale from screen position to background pixel, the vertex
// to test, and the range of indices to copy or collapse.
struct RSPVertexTestZCB {
  float resolutionScale[2];
  uint32_t vertexIndex, srcIndexStart, dstIndexStart, indexCount;
};

// The background depth under the vertex decides: nearer than the vertex (or
// level with it) collapses the section's faces onto the vertex.
TEST_F(FixedSetGpu, VertexTestZKeepsOrCollapsesTheFaces) {
  build(false, 1);
  struct Case {
    float background;
    bool collapses;
  };
  // The vertex lies at depth 0.5, so the three cases put the background behind it, level with it
  // and in front of it.
  for (const Case& c : {Case{0.7f, false}, Case{0.5f, true}, Case{0.3f, true}}) {
    SCOPED_TRACE(c.background);
    // Vertex 1 at (1.25, 0.75) x 2 reads pixel (2, 1), depth 0.5.
    const float screen[8] = {0, 0, 0, 1, 1.25f, 0.75f, 0.5f, 1};
    const uint32_t faces[6] = {10, 11, 12, 13, 14, 15};
    // Marks the output entries, so a write outside the section's range is noticed.
    const std::vector<uint32_t> unset(6, 0xFFFF);
    // All other pixels are 0, which counts as nearer. Reading a wrong pixel would collapse the
    // faces and fail the 0.7 case.
    std::vector<float> depth(16, 0.0f);
    depth[1 * 4 + 2] = c.background;
    auto& s = descriptorSet<render::VertexTestZDescriptorSet>();
    auto& params = descriptorSet<render::FramebufferParamsDescriptorSet>();
    bind(s, s.screenPos, storage(screen, sizeof(screen)), sizeof(screen), 16);
    bind(s, s.srcFaceIndices, storage(faces, sizeof(faces)), sizeof(faces), 4);
    RenderBuffer* out = storage(unset.data(), 24);
    bind(s, s.dstFaceIndices, out, 24, 4);
    // Tests vertex 1 and handles three indices, from source entry 1 to output entry 2. Kept faces
    // therefore copy 11, 12 and 13 into entries 2 to 4, and the entries around them stay as they
    // were.
    const RSPVertexTestZCB k{{2, 2}, 1, 1, 2, 3};
    runOnce([&](RenderCommandList& list) {
      RenderTexture* background = filled(list, 4, 4, RenderFormat::R32_FLOAT, 4, depth.data());
      params.descriptorSet->writeTexture(params.gBackgroundDepth, background, RenderTextureLayout::SHADER_READ);
      dispatch(list, set->vertexTestZPipeline.get(), set->vertexTestZLayout.get(),
               {s.descriptorSet.get(), params.descriptorSet.get()}, &k, sizeof(k), 1);
    });
    const std::vector<uint32_t> got = read<uint32_t>(out, 6);
    // Collapsed faces name vertex 1 three times. Such a triangle has no area and draws nothing, so
    // the index count need not change.
    const std::vector<uint32_t> expected =
        c.collapses ? std::vector<uint32_t>{0xFFFF, 0xFFFF, 1, 1, 1, 0xFFFF}
                    : std::vector<uint32_t>{0xFFFF, 0xFFFF, 11, 12, 13, 0xFFFF};
    EXPECT_EQ(got, expected);
  }
}

// Modes as used below: 0 is the bright pass, 1 the reduction, 2 the horizontal blur and 3 the
// vertical one.
struct BloomCB {
  int32_t inputSize[2], outputSize[2];
  uint32_t mode;
};

// Adds to the fixture one way to run the passes that read a texture and write an image, so the
// bloom and box filter tests deal in plain float arrays.
class ComputeImageGpu : public FixedSetGpu {
 protected:
  // Runs a texture-to-image pass from an RGBA32 float input; returns the output texels.
  std::vector<float> run(const RenderPipeline* pipeline, const RenderPipelineLayout* layout, const void* push,
                         uint32_t pushSize, uint32_t iw, uint32_t ih, const std::vector<float>& input, uint32_t ow,
                         uint32_t oh) {
    // The input must hold iw x ih x 4 floats, since the upload below takes its extent from iw and
    // ih and not from the vector.
    auto& s = descriptorSet<render::TextureToImageDescriptorSet>();
    RenderBuffer* out = nullptr;
    runOnce([&](RenderCommandList& list) {
      RenderTexture* source = filled(list, iw, ih, RenderFormat::R32G32B32A32_FLOAT, 16, input.data());
      RenderTexture* output = image(ow, oh, RenderFormat::R32G32B32A32_FLOAT, kStorage);
      toGeneral(list, output);
      s.descriptorSet->writeTexture(s.textureIndex, source, RenderTextureLayout::SHADER_READ);
      s.descriptorSet->writeTexture(s.imageIndex, output, RenderTextureLayout::GENERAL);
      // Group counts are rounded up to cover outputs that aren't a multiple of 8: 16 texels need
      // two groups, and 1 texel still needs one.
      dispatch(list, pipeline, layout, {s.descriptorSet.get()}, push, pushSize, (ow + 7) / 8, (oh + 7) / 8);
      out = readback(list, output, ow, oh, RenderFormat::R32G32B32A32_FLOAT, 16);
    });
    return read<float>(out, size_t(ow) * oh * 4);
  }
  // Takes the input and output extents from the constants themselves, so the textures can't
  // disagree with what the shader is told.
  std::vector<float> bloom(BloomCB k, const std::vector<float>& input) {
    return run(set->bloomPipeline.get(), set->bloomLayout.get(), &k, sizeof(k), k.inputSize[0], k.inputSize[1],
               input, k.outputSize[0], k.outputSize[1]);
  }
  // An RGBA texture of w x h, each texel from f(x, y).
  template <typename F>
  static std::vector<float> texels(uint32_t w, uint32_t h, F f) {
    std::vector<float> t(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; y++)
      for (uint32_t x = 0; x < w; x++) {
        // The array type is spelled out so that each callback hands over exactly four floats, the
        // 16 bytes copied below.
        const std::array<float, 4> v = f(x, y);
        std::memcpy(&t[(y * w + x) * 4], v.data(), 16);
      }
    return t;
  }
};

// The bright pass keeps saturated colours only, and takes at most 6 x 6 taps
// however far it scales down.
TEST_F(ComputeImageGpu, BloomBrightPassDownscales) {
  build(false, 1);
  // Red on the left half, white on the right: white, unsaturated, contributes nothing.
  const std::vector<float> halves = texels(8, 8, [](uint32_t x, uint32_t) {
    return x < 4 ? std::array<float, 4>{1, 0, 0, 1} : std::array<float, 4>{1, 1, 1, 1};
  });
  // Each output texel covers a 4 x 4 quarter of the input, so the first sees red alone and the
  // second white alone.
  std::vector<float> out = bloom({{8, 8}, {2, 2}, 0}, halves);
  expectVector(&out[0], {1, 0, 0, 1}, "red quarter");
  expectVector(&out[4], {0, 0, 0, 1}, "white quarter");
  // A 40-wide input over 2 texels: the first texel's six columns are 1, 5, 8, 11, 15 and 18;
  // red on two of them gives a third, where twenty taps would give a tenth.
  const std::vector<float> columns = texels(40, 40, [](uint32_t x, uint32_t) {
    // The grey between the red columns is unsaturated and adds nothing, so the result depends only
    // on how many taps land on red.
    return (x == 1 || x == 5) ? std::array<float, 4>{1, 0, 0, 1} : std::array<float, 4>{0.5f, 0.5f, 0.5f, 1};
  });
  out = bloom({{40, 40}, {2, 2}, 0}, columns);
  expectVector(&out[0], {1.0f / 3.0f, 0, 0, 1}, "six taps a side");
}

TEST_F(ComputeImageGpu, BloomReducesAndBlursAlongEachAxis) {
  build(false, 1);
  // Red and green carry the coordinates and blue their product, so the averaged texel reveals
  // which input texels were read.
  const std::vector<float> ramp = texels(4, 4, [](uint32_t x, uint32_t y) {
    return std::array<float, 4>{float(x), float(y), float(x * y), 0};
  });
  const std::vector<float> reduced = bloom({{4, 4}, {2, 2}, 1}, ramp);
  // Output texel (1, 1) covers x and y from 2 to 3. Blue is (4 + 6 + 6 + 9) / 4 = 6.25, and alpha
  // is 1 although the input has 0.
  expectVector(&reduced[(1 * 2 + 1) * 4], {2.5f, 2.5f, 6.25f, 1}, "mean of the 2 x 2 block at (2, 2)");
  // One bright texel at 8 of 16 spreads as the Gaussian of width 3; beyond 6 nothing.
  auto weight = [](int d) { return d > 6 ? 0.0f : 0.13702281f * std::exp(-float(d * d) / 18.0f); };
  for (uint32_t mode : {2u, 3u}) {
    SCOPED_TRACE(mode);
    const bool horizontal = mode == 2;
    // The image is one texel thick across the blur, so p x 4 finds texel p on either axis.
    const uint32_t w = horizontal ? 16 : 1, h = horizontal ? 1 : 16;
    const std::vector<float> impulse = texels(w, h, [&](uint32_t x, uint32_t y) {
      return std::array<float, 4>{(horizontal ? x : y) == 8 ? 1.0f : 0.0f, 0, 0, 0};
    });
    const std::vector<float> out = bloom({{int32_t(w), int32_t(h)}, {int32_t(w), int32_t(h)}, mode}, impulse);
    // Distances 0, 3 and 6 lie inside the kernel; texels 1 and 15 are both 7 away and must stay at
    // 0.
    for (int p : {8, 5, 2, 1, 15}) EXPECT_NEAR(out[p * 4], weight(std::abs(8 - p)), 1e-6f) << p;
  }
  // Reads past the edge take the edge texel: at 0 the seven taps left of it all read texel 0.
  const std::vector<float> edge = texels(16, 1, [](uint32_t x, uint32_t) {
    return std::array<float, 4>{x == 0 ? 1.0f : 0.0f, 0, 0, 0};
  });
  const std::vector<float> out = bloom({{16, 1}, {16, 1}, 2}, edge);
  float sum = 0.0f;
  // The centre and six clamped taps all read the bright texel, so the weights for 0 to 6 add up,
  // to about 0.5685. If outside reads gave black, only the centre weight would remain.
  for (int d = 0; d <= 6; d++) sum += 0.13702281f * std::exp(-float(d * d) / 18.0f);
  EXPECT_NEAR(out[0], sum, 1e-6f);
}

struct BoxFilterCB {
  int32_t resolution[2], resolutionScale[2], misalignment[2];
};

// Coordinates are unsigned: one left of the first texel clamps to the last one.
TEST_F(ComputeImageGpu, BoxFilterClampsAMisalignedEdge) {
  build(false, 1);
  // Red holds x squared, 0, 1, 4 and 9, so each pair of columns has a different mean and a shifted
  // read can be told from a correct one.
  const std::vector<float> squares = texels(4, 2, [](uint32_t x, uint32_t y) {
    return std::array<float, 4>{float(x * x), float(y), 0, 1};
  });
  struct Case {
    int32_t misalignment;
    float red[2];
  };
  // Aligned, the means are (0 + 1) / 2 and (4 + 9) / 2. Shifted by -1, the first texel reads
  // column 3 in place of -1 and gets (9 + 0) / 2 = 4.5. Shifted by 1, the second reads column 3
  // twice and gets 9.
  for (const Case& c : {Case{0, {0.5f, 6.5f}}, Case{-1, {4.5f, 2.5f}}, Case{1, {2.5f, 9.0f}}}) {
    SCOPED_TRACE(c.misalignment);
    const BoxFilterCB k{{4, 2}, {2, 2}, {c.misalignment, 0}};
    const std::vector<float> out =
        run(set->boxFilterPipeline.get(), set->boxFilterLayout.get(), &k, sizeof(k), 4, 2, squares, 2, 1);
    EXPECT_FLOAT_EQ(out[0], c.red[0]);
    EXPECT_FLOAT_EQ(out[4], c.red[1]);
    // The shift is along x alone, so green stays the mean of the two rows in all three cases.
    EXPECT_FLOAT_EQ(out[1], 0.5f) << "rows 0 and 1";
  }
}

}  // namespace
