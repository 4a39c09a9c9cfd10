/*
 * Exercises the RSP's segment translation, matrix stacks, forced and patched matrices, and
 * transform groups. The tests write matrices into emulated RAM through the fixture, have the RSP
 * load them by address, and read back either the RSP's own stacks or the arrays of the current
 * workload. Tests that inspect recorded transforms or groups load a vertex after the matrix calls,
 * because the vertex batch is what puts the current state into the workload.
 */
#include <cmath>

#include "hle_fixture.h"

namespace {
using hletest::HleTest;
using render::Matrix4x4;

TEST_F(HleTest, SegmentTranslationWithAndWithoutExtendedAddressing) {
  rsp().setSegment(6, 0x00200000);
  struct Case {
    bool extended;
    std::uint32_t address, plain, masked;
  };
  // Bits 24-27 pick the segment, so 0x06000104 becomes 0x00200000 + 0x104, and the masked form
  // drops the low three bits to give 0x00200100. With extension on, an address with bit 31 set
  // bypasses the segment table.
  const Case cases[] = {
      {false, 0x06000104, 0x00200104, 0x00200100},  // segment base + offset, 8-byte aligned
      {false, 0x76000104, 0x00200104, 0x00200100},  // bits 28-30 are ignored
      {false, 0x86001000, 0x00201000, 0x00201000},  // bit 31 is a segment bit without extension
      {true, 0x86001000, 0x86001000, 0x06001000},   // physical, masked to 31 bits
      {true, 0x06000104, 0x00200104, 0x00200100},
  };
  for (const Case& c : cases) {
    state.setExtendedAddressing(c.extended);
    EXPECT_EQ(rsp().translateSegmented(c.address), c.plain) << std::hex << c.address;
    EXPECT_EQ(rsp().translateSegmentedMasked(c.address), c.masked) << std::hex << c.address;
  }
}

TEST_F(HleTest, ModelviewStackStopsAtThirtyTwoAndNeverPopsBelowOne) {
  identity(0x1000);
  fixedMatrix(0x1040, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
  // A load without kPush replaces the single entry in place, so the 31 pushes that follow bring
  // the size to exactly 32.
  rsp().loadFixedMatrix(0x1000, kLoad);
  for (int i = 0; i < 31; ++i) rsp().loadFixedMatrix(0x1000, kLoad | kPush);
  EXPECT_EQ(rsp().modelviewSize, 32);
  // On a full stack the push part is dropped but the load still happens: entry 31 takes the scale
  // of 2 while entry 30 keeps the identity.
  rsp().loadFixedMatrix(0x1040, kLoad | kPush);
  EXPECT_EQ(rsp().modelviewSize, 32);
  EXPECT_FLOAT_EQ(rsp().modelview[31](0, 0), 2.0f);  // the top was overwritten
  EXPECT_FLOAT_EQ(rsp().modelview[30](0, 0), 1.0f);

  // The earlier loads may have left the flag set, so it is cleared by hand. Popping zero entries
  // must leave it clear, while a pop that really changes the top must set it.
  rsp().combinedDirty = false;
  rsp().popMatrices(0);
  EXPECT_EQ(rsp().modelviewSize, 32);
  EXPECT_FALSE(rsp().combinedDirty);
  rsp().popMatrices(100);
  EXPECT_EQ(rsp().modelviewSize, 1);
  EXPECT_TRUE(rsp().combinedDirty);
}

TEST_F(HleTest, MultiplyOnFreshTaskGivesZeroUntilLoaded) {
  identity(0x1000);
  // Flags of 0 mean multiply onto the modelview top. A fresh task's top is all zeros rather than
  // the identity, so the product stays zero until a kLoad.
  rsp().loadFixedMatrix(0x1000, 0);
  EXPECT_EQ(rsp().modelviewTop(), Matrix4x4{});
}

TEST_F(HleTest, ProjectionLoadSplitsCombinedViewProjection) {
  // A view translation times a perspective: m33 is neither 0 nor 1.
  const float vp[16] = {1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1.2f, -1, 0, 0, 8, 3};
  fixedMatrix(0x1000, vp);
  // The split takes the 3 out of m33: the projection part ends with 0 there and keeps -1 at (2,
  // 3), and the translation shows up as a view that is no longer the identity.
  rsp().loadFixedMatrix(0x1000, kProjection | kLoad);
  const auto& e = rsp().currentProjection();
  EXPECT_FALSE(render::isIdentityMatrix(e.view));
  EXPECT_FLOAT_EQ(e.projection(2, 3), -1.0f);
  EXPECT_FLOAT_EQ(e.projection(3, 3), 0.0f);
  EXPECT_TRUE(rsp().projectionChanged);
  EXPECT_EQ(rsp().currentProjectionKind(), render::Projection::Perspective);

  // A plain perspective keeps the view estimate at identity.
  const float p[16] = {1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1.2f, -1, 0, 0, -2, 0};
  fixedMatrix(0x1040, p);
  rsp().loadFixedMatrix(0x1040, kProjection | kLoad);
  EXPECT_TRUE(render::isIdentityMatrix(rsp().currentProjection().view));
  EXPECT_FLOAT_EQ(rsp().currentProjection().projection(3, 2), -2.0f);

  // Multiplying an affine matrix moves the view estimate, the identity neither.
  const float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
  fixedMatrix(0x1080, move);
  // Without kLoad this multiplies. The 5 in row 3, column 0 ends up in the view, and the
  // projection part still has its -2 at (3, 2).
  rsp().loadFixedMatrix(0x1080, kProjection);
  EXPECT_FLOAT_EQ(rsp().currentProjection().view(3, 0), 5.0f);
  EXPECT_FLOAT_EQ(rsp().currentProjection().projection(3, 2), -2.0f);
  identity(0x10C0);
  const Matrix4x4 before = rsp().currentProjection().view;
  rsp().loadFixedMatrix(0x10C0, kProjection);
  EXPECT_EQ(rsp().currentProjection().view, before);
}

TEST_F(HleTest, ModifyMatrixWordWritesOneRowPair) {
  identity(0x1000);
  rsp().loadFixedMatrix(0x1000, kLoad);
  rsp().loadFixedMatrix(0x1000, kLoad | kProjection);
  // Combining two identities first gives known contents: row 3 starts with zeros, so the fraction
  // case below yields pure fractions.
  rsp().recomputeCombinedMatrix();
  struct Case {
    std::uint16_t offset;
    std::uint32_t value;
    int row, column;
    float first, second;
  };
  // Integer halves at 0x00-0x1F, fraction halves at 0x20-0x3F of the combined matrix.
  const Case cases[] = {
      {0x08, 0x00030004, 1, 0, 3.0f, 4.0f},
      {0x38, 0x80004000, 3, 0, 0.5f, 0.25f},  // fractions on zero integer halves
  };
  for (const Case& c : cases) {
    rsp().modifyMatrixWord(c.offset, c.value);
    EXPECT_FLOAT_EQ(rsp().combined(c.row, c.column), c.first) << c.offset;
    EXPECT_FLOAT_EQ(rsp().combined(c.row, c.column + 1), c.second) << c.offset;
  }
  EXPECT_TRUE(rsp().combinedForced);

  // Negative offsets address the merged projection; beyond 0x3F nothing.
  rsp().modifyMatrixWord(static_cast<std::uint16_t>(-0x40), 0x00070000);
  EXPECT_FLOAT_EQ(rsp().currentProjection().merged(0, 0), 7.0f);
  EXPECT_TRUE(rsp().projectionChanged);
  const Matrix4x4 before = rsp().combined;
  rsp().modifyMatrixWord(0x40, 0x00090009);
  EXPECT_EQ(rsp().combined, before);
}

TEST_F(HleTest, ForcedSingularMatrixRecordsFiniteWorldTransform) {
  simpleScene();
  // A projection with a zero column cannot be inverted.
  fixedMatrix(0x1200, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
  rsp().loadFixedMatrix(0x1200, kLoad | kProjection);
  fixedMatrix(0x1240, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
  rsp().forceMatrix(0x1240);
  vertex(0x2000, 0, 0, 0);
  // The vertex load records the transforms derived from the forced matrix. Dividing by the
  // projection's zero determinant would show up in them as infinities or NaNs, hence the check of
  // each element.
  rsp().loadVertices(0x2000, 1, 0);
  for (const Matrix4x4& m : work().worldTransforms)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(m(r, c)));
  for (const Matrix4x4& m : work().viewProjTransforms)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(m(r, c)));
}

TEST_F(HleTest, MatrixReadsPastEmulatedRamAreIgnored) {
  identity(0x1000);
  rsp().loadFixedMatrix(0x1000, kLoad);
  // A matrix takes 64 bytes, so from 32 bytes before the end only its first half would fit.
  // Checking the start address alone would let it through.
  rsp().setSegment(1, static_cast<std::uint32_t>(kRAM - 32));  // the matrix would straddle the end
  rsp().loadFixedMatrix(0x01000000, kLoad);
  rsp().forceMatrix(0x01000000);
  rsp().loadFloatMatrix(0x01000000, kLoad);
  state.setExtendedAddressing(true);
  rsp().loadFixedMatrix(0xFFFFFF00u, kLoad);  // 2 GiB away
  EXPECT_TRUE(render::isIdentityMatrix(rsp().modelviewTop()));
}

TEST_F(HleTest, TransformGroupsRecordedAtBatchAndPoppedTopReRecorded) {
  simpleScene();
  const std::uint8_t settings[12] = {0, 1, 1, 1, 1, 0, 0, 2, 2, 1, 0, 1};
  rsp().setTransformGroup(0x1234, false, false, 1, settings, false);
  vertex(0x2000, 0, 0, 0);
  rsp().loadVertices(0x2000, 1, 0);
  ASSERT_EQ(work().transformGroups.size(), 2u);
  EXPECT_EQ(work().transformGroups[1].groupId, 0x1234u);
  // This group is pushed and popped again before any vertex load, so it never reaches the
  // workload. The next batch appends 0x1234 as a new entry 2 instead of pointing back to entry 1.
  rsp().setTransformGroup(0x5678, true, false, 1, settings, false);
  rsp().popTransformGroups(1, false);
  rsp().loadVertices(0x2000, 1, 0);
  ASSERT_EQ(work().transformGroups.size(), 3u);
  EXPECT_EQ(work().transformGroups[2].groupId, 0x1234u);
  EXPECT_EQ(render::describeTransformGroup(work().transformGroups[2]),
            "0x00001234 (POS 0 ROT 1 SCA 1 SKEW 1 PERSP 1 VERT 0 TC 0 TILE 2 LOOKAT 2 ORDER 1 ASPECT 0 EDIT 1)");
}

TEST_F(HleTest, AnEditReachesTheGroupsOfMatricesFromItsAddressOn) {
  simpleScene();
  vertex(0x2000, 0, 0, 0);
  const std::uint8_t editable[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::uint8_t locked[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Matrix {
    std::uint32_t address;
    const std::uint8_t* settings;
    bool edited;
  };
  const Matrix matrices[] = {
      {0x3000, editable, false},  // below the address
      {0x3040, editable, true},   // at it
      {0x3080, editable, true},   // above it
      {0x30C0, locked, false},    // above, but not open to edits
  };
  // Each matrix gets a group whose id is its own address and then a vertex load, so that each has
  // its own world transform in the workload.
  for (const Matrix& m : matrices) {
    identity(m.address);
    rsp().setTransformGroup(m.address, false, false, 1, m.settings, false);
    rsp().loadFixedMatrix(m.address, kLoad);
    rsp().loadVertices(0x2000, 1, 0);
  }
  const std::uint8_t edit[12] = {1, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 1};
  rsp().setSegment(3, 0x3000);
  // Segment 3 resolves the address to 0x3040. The last argument makes this an edit of groups
  // already recorded: position, scale and mode change, but the ids stay.
  rsp().setTransformGroup(0x03000040, false, false, 0, edit, true);

  const render::Workload& w = work();
  ASSERT_EQ(w.worldTransformGroupIndices.size(), 1u + std::size(matrices));
  for (std::size_t i = 0; i < std::size(matrices); ++i) {
    // World transform 0 is the workload's default entry, so the matrices start at 1. The index
    // array leads from a transform to its group.
    const render::TransformGroup& g = w.transformGroups[w.worldTransformGroupIndices[i + 1]];
    EXPECT_EQ(g.groupId, matrices[i].address);
    EXPECT_EQ(g.pos, matrices[i].edited ? 1 : 0) << std::hex << matrices[i].address;
    EXPECT_EQ(g.sca, matrices[i].edited ? 2 : 0) << std::hex << matrices[i].address;
    EXPECT_EQ(g.mode, matrices[i].edited ? 0 : 1) << std::hex << matrices[i].address;
  }
}

}  // namespace
