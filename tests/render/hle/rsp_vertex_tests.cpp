/*
 * Drives the RSP half of the HLE renderer through vertex loads, vertex edits, lights, look-at
 * directions and position overrides, then reads back what was recorded. A test writes its input
 * into emulated RAM with the fixture's helpers, issues the command and checks the workload's flat
 * arrays. Loads append to those arrays even when they reuse a slot, so the expected offsets depend
 * on the loads that came before in the same test.
 */
#include <cmath>

#include "hle_fixture.h"

namespace {
using hletest::HleTest;

TEST_F(HleTest, VertexLoadsAtTheBufferLimits) {
  simpleScene();
  // Vertices are 16 bytes apart, so 256 of them fill 0x2000 to 0x2FFF and even the largest
  // accepted batch reads written memory.
  for (int i = 0; i < 256; ++i) vertex(0x2000 + 16 * i, std::int16_t(i), 0, 0);
  struct Case {
    std::uint32_t count, index;
    bool accepted;
  };
  // A batch must satisfy index + count <= 256 or it is dropped whole: 250 + 7 = 257 fails, 255 + 1
  // = 256 just fits. In the last case a 32-bit sum wraps, 0xFFFFFFFF + 2 = 1, so a plain
  // comparison of the sum would accept it.
  const Case cases[] = {{7, 250, false}, {256, 0, true}, {1, 255, true}, {1, 256, false}, {0xFFFFFFFFu, 2, false}};
  for (const Case& c : cases) {
    const auto before = work().vertexCount();
    rsp().loadVertices(0x2000, c.count, c.index);
    EXPECT_EQ(work().vertexCount() - before, c.accepted ? c.count : 0u) << c.index << "+" << c.count;
  }
  // A batch that would run past the emulated RAM records nothing.
  const auto before = work().vertexCount();
  // Only three 16-byte vertices remain before the end; the batch of four is refused rather than
  // cut to three.
  rsp().loadVertices(static_cast<std::uint32_t>(kRAM - 16 * 3), 4, 0);
  EXPECT_EQ(work().vertexCount(), before);
}

TEST_F(HleTest, ReloadedSlotKeepsEarlierTrianglesOnTheOldEntry) {
  simpleScene();
  vertex(0x2000, 0, 0, 0);
  vertex(0x2010, 1, 0, 0);
  vertex(0x2020, 0, 1, 0);
  rsp().loadVertices(0x2000, 3, 0);
  rsp().drawTriangle(0, 1, 2);
  // The same slots are filled again, but the vertices become new entries from 3 on, so the first
  // triangle's indices stay valid.
  rsp().loadVertices(0x2000, 3, 0);
  rsp().drawTriangle(0, 1, 2);
  ASSERT_EQ(work().faceIndices.size(), 6u);
  EXPECT_EQ(work().faceIndices[0], 0u);
  EXPECT_EQ(work().faceIndices[3], 3u);
}

TEST_F(HleTest, TextureScaleAndGeneratedCoordinates) {
  simpleScene();
  vertex(0x2000, 0, 0, 0, 32, 64);
  rsp().setTexture(0, 0, 1, 0xFFFF, 0x8000);
  rsp().loadVertices(0x2000, 1, 0);
  EXPECT_FLOAT_EQ(work().texcoords[0], 0.99998474f);  // 32 x 65535 x 2^-21, not 1
  // 64 x 32768 x 2^-21 is exactly 1.
  EXPECT_FLOAT_EQ(work().texcoords[1], 1.0f);
  rsp().modifyGeometryMode(~0u, render::RSP::kLighting | render::RSP::kTextureGen);
  rsp().loadVertices(0x2000, 1, 0);
  // With generated coordinates the scale itself is stored, not its product with the vertex's 32.
  // The second vertex's pair starts at index 2.
  EXPECT_FLOAT_EQ(work().texcoords[2], 65535.0f);
  EXPECT_EQ(work().lookAtIndices.back(), (0u << 2) | 1u);
}

TEST_F(HleTest, LookAtDirectionsAreNormalisedWithoutNaN) {
  struct Case {
    std::int8_t x, y, z;
    float ex, ey, ez;
  };
  // The zero vector must stay zero, since dividing by its length would give NaN. {3, 4, 0} has
  // length 5 and becomes 0.6, 0.8, 0.
  const Case cases[] = {{0, 0, 0, 0, 0, 0}, {0, 0, 5, 0, 0, 1}, {3, 4, 0, 0.6f, 0.8f, 0}};
  for (const Case& c : cases) {
    // The direction is read as three signed bytes at offsets 8 to 10 of the structure.
    byte(0x3008, std::uint8_t(c.x));
    byte(0x3009, std::uint8_t(c.y));
    byte(0x300A, std::uint8_t(c.z));
    rsp().setLookAt(0, 0x3000);
    EXPECT_FLOAT_EQ(rsp().lookAtX.x, c.ex);
    EXPECT_FLOAT_EQ(rsp().lookAtX.y, c.ey);
    EXPECT_FLOAT_EQ(rsp().lookAtX.z, c.ez);
  }
}

TEST_F(HleTest, AmbientOnlyLightingRecordsOneLight) {
  simpleScene();
  rsp().modifyGeometryMode(~0u, render::RSP::kLighting);
  word(0x3000, 0x40404000);
  word(0x3004, 0x40404000);
  rsp().setLight(0, 0x3000);
  // The ambient light comes on top of the count, so a count of 0 still records one light.
  rsp().setLightCount(0);
  vertex(0x2000, 0, 0, 0);
  rsp().loadVertices(0x2000, 1, 0);
  ASSERT_EQ(work().lights.size(), 1u);
  EXPECT_EQ(work().lightCounts.back(), 1u);
  EXPECT_FLOAT_EQ(work().lights[0].col[0], 0x40 / 255.0f);
}

TEST_F(HleTest, MalformedLightAndOverrideIndicesStayInBounds) {
  simpleScene();
  rsp().modifyGeometryMode(~0u, render::RSP::kLighting);
  rsp().setLight(9, 0x3000);
  rsp().setLight(255, 0x3000);
  rsp().setLightColor(8, 0xFFFFFFFFu);
  rsp().setLightCount(200);  // clamped: eight lights are held
  rsp().setClipRatio(7, 5);
  rsp().setVertexOverride(true, 9, 0x4000, 0x2000);
  rsp().modifyVertex(300, 0x10, 0);
  rsp().modifyVertex(0, 0x10, 0);  // nothing recorded in slot 0 yet
  vertex(0x2000, 0, 0, 0);
  rsp().loadVertices(0x2000, 1, 0);
  // Seven lights plus the ambient one make the eight recorded below.
  EXPECT_EQ(rsp().lightCount, 7);
  EXPECT_EQ(work().lights.size(), 8u);
  // Index 7 must not be folded onto entry 3, which would then hold 5.
  EXPECT_EQ(rsp().clipRatios[3], -1);
  EXPECT_FALSE(rsp().overrides[0].enabled || rsp().overrides[1].enabled);
}

TEST_F(HleTest, ModifyingAReferencedVertexDuplicatesIt) {
  simpleScene();
  vertex(0x2000, 0, 0, 0, 0, 0, 0x11223344);
  vertex(0x2010, 1, 0, 0);
  vertex(0x2020, 0, 1, 0);
  rsp().loadVertices(0x2000, 3, 0);
  rsp().modifyVertex(1, 0x10, 0xAABBCCDD);  // not referenced: edited in place
  EXPECT_EQ(work().vertexCount(), 3u);
  EXPECT_EQ(work().colorsNormals[4], 0xAA);
  rsp().drawTriangle(0, 1, 2);
  // Offset 0x14 sets both texture coordinates in steps of 1/32: the upper half 0x40 gives 2.0 and
  // the lower half 0x20 gives 1.0. A triangle already uses entry 0, so the edit goes to a copy,
  // entry 3, and slot 0 is pointed at it.
  rsp().modifyVertex(0, 0x14, 0x00400020);
  ASSERT_EQ(work().vertexCount(), 4u);
  EXPECT_EQ(rsp().vertexIndices[0], 3u);
  EXPECT_EQ(work().colorsNormals[0], 0x11);  // the drawn triangle keeps its vertex
  EXPECT_FLOAT_EQ(work().texcoords[6], 2.0f);
  EXPECT_FLOAT_EQ(work().texcoords[7], 1.0f);
  EXPECT_FLOAT_EQ(work().texcoords[0], 0.0f);
  // The depth is 16.16 fixed point, so 0x00018000 is 1.5. No triangle uses entry 3, so it is
  // edited without another copy.
  rsp().modifyVertex(0, 0x1C, 0x00018000);
  EXPECT_FLOAT_EQ(work().screenPositions[4 * 3 + 2], 1.5f);
  EXPECT_EQ(work().modifyPositions.back(), 0x00018000u);
}

TEST_F(HleTest, VertexWithZeroWHasFiniteScreenPosition) {
  simpleScene();
  // A projection that puts every vertex on the eye plane: w = 0.
  fixedMatrix(0x1200, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
  rsp().loadFixedMatrix(0x1200, kLoad | kProjection);
  vertex(0x2000, 5, 7, 9);
  rsp().loadVertices(0x2000, 1, 0);
  for (float v : work().screenPositions) EXPECT_TRUE(std::isfinite(v));
  for (float v : work().clipPositions) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(HleTest, PositionOverrideReplacesRecordedPositions) {
  simpleScene();
  vertex(0x2000, 1, 2, 3);
  vertex(0x2010, 4, 5, 6);
  const float floats[6] = {10.5f, 11.5f, 12.5f, 20.5f, 21.5f, 22.5f};
  for (int i = 0; i < 6; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &floats[i], 4);
    word(0x4000 + 4 * i, bits);
  }
  // The float array holds three values per vertex and runs parallel to the vertices at 0x2000. An
  // address of 0x2010 is (0x2010 - 0x2000) / 16 = 1 vertex in, so its position is read from
  // 0x400C.
  rsp().setVertexOverride(true, 0, 0x4000, 0x2000);
  rsp().loadVertices(0x2010, 1, 0);  // the second vertex of the array
  EXPECT_FLOAT_EQ(work().positions[0], 20.5f);
  EXPECT_FLOAT_EQ(work().positions[2], 22.5f);
}

}  // namespace
