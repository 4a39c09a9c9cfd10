/*
 * Checks how the matrices, vertices, tiles and look-at vectors of one workload are paired with
 * those of the workload before it. Most tests fill slots 0 and 1 of a ring, let Records::match
 * rebuild and match both, then read the second record for pair flags, indices and deltas. Matching
 * also writes vertex velocities into the current workload itself, so some tests read the ring
 * afterwards. The tests cover explicit group ids first, then camera groups, draw-call state and
 * scores, and last the tile and look-at rules.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "interpolation_fixture.h"

namespace {
using namespace interp_fixture;

// An id of all ones means no id was given, which still allows automatic pairing by draw call or
// score. It differs from id 0, which forbids pairing.
constexpr std::uint32_t kNoId = 0xFFFFFFFFu;

// One camera, one projection and one draw call per world matrix given.
struct Scene {
  std::uint32_t camera = 0;
  Projection* projection = nullptr;
};

// Clears the workload, so it must run before anything else is added to the slot. It leaves one
// projection open, which addCall needs because it appends to the last projection; world matrices
// and draw calls are left to the caller.
Scene openScene(Workload& w, const Matrix4x4& view = identityMatrix()) {
  clear(w);
  Scene s;
  s.camera = addCamera(w, view, identityMatrix());
  s.projection = &addProjection(w, s.camera);
  return s;
}

TEST(InterpolationMatching, TheFirstWorkloadPairsAndQueuesNothing) {
  Ring ring;
  openScene(ring[0]);
  addWorld(ring[0], translated(1), group(7, 0), {0, 0, 0});
  addCall(ring[0], 0, 0);
  InterpolationRecord record, none;
  record.rebuild(ring.span(), 0);
  // An empty record stands for the missing predecessor. The record still becomes valid, so that
  // the next workload can match against it, but nothing is paired and no upload is asked for.
  const MatchSwitches s = record.matchWithPrevious(nullptr, ring.span(), none, nullptr);
  EXPECT_TRUE(record.valid);
  EXPECT_FALSE(s.uploadsQueued || s.tilesChanged || s.lookAtsChanged);
  for (const WorkloadInterpolation& r : record.workloadRecords) EXPECT_FALSE(r.hasPrevious);
}

// Projections share a group when their cameras differ by no more than 1e-6, the limit itself
// included: 1e-6 gives one group and 2e-6 gives two.
TEST(InterpolationMatching, ProjectionsGroupByCameraWithinOneMillionth) {
  struct Case {
    float difference;
    std::size_t groups;
  };
  for (const Case& c : {Case{2e-6f, 2}, Case{1e-6f, 1}, Case{0.0f, 1}}) {
    SCOPED_TRACE(c.difference);
    Ring ring;
    clear(ring[0]);
    Matrix4x4 other = translated(100, 0, 0);
    // The difference goes into an element that is zero. Added to the translation of 100 it would
    // be lost, as neighbouring floats there are about 7.6e-6 apart.
    other(0, 1) += c.difference;
    const std::uint32_t a = addCamera(ring[0], translated(100, 0, 0), identityMatrix());
    const std::uint32_t b = addCamera(ring[0], other, identityMatrix());
    addProjection(ring[0], a);
    addProjection(ring[0], b);
    // An orthographic projection gets a group in its own list even though it uses the same camera,
    // and the rectangle projection adds no group to either list.
    addProjection(ring[0], a, Projection::Orthographic);
    addProjection(ring[0], 0, Projection::Rectangle);
    InterpolationRecord record;
    record.rebuild(ring.span(), 0);
    EXPECT_EQ(record.perspectiveGroups.size(), c.groups);
    EXPECT_EQ(record.orthographicGroups.size(), 1u);
  }
}

TEST(InterpolationMatching, MatricesPairByIdAndNeverWithIdZero) {
  Ring ring;
  for (std::uint32_t slot : {0u, 1u}) {
    openScene(ring[slot]);
    const float x = slot == 0 ? 0.0f : 1.0f;
    addWorld(ring[slot], translated(x), group(0, 0));   // id 0: never
    addWorld(ring[slot], translated(x), group(0, 1));   // id 0 by order: never either
    addWorld(ring[slot], translated(x), group(42, 0));  // by id
    addCall(ring[slot], 0, 2);
  }
  Records records;
  records.match(ring, 0, 1);
  const WorkloadInterpolation& r = records.current(1);
  // Stops the test here if the workload was not matched at all, before the per-matrix entries are
  // indexed.
  ASSERT_TRUE(r.hasPrevious);
  EXPECT_FALSE(r.worldTransforms[0].matched);
  EXPECT_FALSE(r.worldTransforms[1].matched);
  EXPECT_TRUE(r.worldTransforms[2].matched);
  EXPECT_EQ(r.worldTransforms[2].matchedIndex, 2u);
  // A pairing is recorded on both sides: the current matrix holds the previous index, and the
  // previous matrix is marked as taken.
  EXPECT_TRUE(r.previousWorldMatched.test(2));
  EXPECT_EQ(ring[1].transformIdList, (std::vector<std::uint32_t>{0, 1}));
}

// A delta larger than half the wrap size is taken the short way round. With a size of 32, moving
// from 0 to 30 exceeds 16 and becomes 30 - 32 = -2, while 0 to 3 and 5 to 9 stay 3 and 4.
TEST(InterpolationMatching, TextureCoordinateDeltasWrapAtHalfTheWrapSize) {
  Ring ring;
  TransformGroup g = group(9, 0);
  g.tc = 1;
  openScene(ring[0]);
  addWorld(ring[0], identityMatrix(), g, {0, 0, 0, 1, 0, 0}, {0, 0, 5, 5});
  openScene(ring[1]);
  addWorld(ring[1], identityMatrix(), g, {0, 0, 0, 1, 0, 0}, {30, 3, 9, 5});
  ring[1].extendedPoint[0] = 32.0f;
  ring[1].extendedPoint[1] = 32.0f;
  Records records;
  records.match(ring, 0, 1);
  EXPECT_EQ(ring[1].texcoordVelocities, (std::vector<float>{-2, 3, 4, 0}));

  // Without a wrap size the delta is taken as it is rather than becoming NaN.
  ring[1].extendedPoint[0] = ring[1].extendedPoint[1] = 0.0f;
  // Matching the same ring again recomputes the velocities from the coordinates instead of adding
  // to them, so the first delta is now the plain 30.
  records.match(ring, 0, 1);
  EXPECT_EQ(ring[1].texcoordVelocities, (std::vector<float>{30, 3, 4, 0}));
}

TEST(InterpolationMatching, PositionDeltasOnlyWhereThePositionsChanged) {
  TransformGroup g = group(9, 0);
  g.vert = 1;
  Workload previous, current;
  for (Workload* w : {&previous, &current}) {
    openScene(*w);
    addWorld(*w, identityMatrix(), g, {1, 2, 3});
  }
  WorkloadInterpolation r;
  // This test calls matchWorldTransform directly, so it must size the per-matrix entries and the
  // bit set itself, work that matching a whole record otherwise covers.
  r.worldTransforms.resize(1);
  r.previousWorldMatched.reset(1);
  WorldMatchResult same = matchWorldTransform(current, previous, r, nullptr, 0, 0);
  EXPECT_FALSE(same.positionsWritten);
  EXPECT_EQ(current.velocities, (std::vector<float>{0, 0, 0}));

  // Against the previous vertex 1, 2, 3 this gives the velocity 1, 0, -2. The unchanged vertex
  // before it reported no write, which lets the caller skip an upload.
  current.positions = {2, 2, 1};
  // The entry still holds the result of the first call, so it is put back to its default before
  // the matrix is matched again.
  r.worldTransforms[0] = TransformInterpolation{};
  const WorldMatchResult moved = matchWorldTransform(current, previous, r, nullptr, 0, 0);
  EXPECT_TRUE(moved.positionsWritten);
  EXPECT_EQ(current.velocities, (std::vector<float>{1, 0, -2}));
}

// One current camera between two previous ones.
TEST(InterpolationMatching, GroupsPairBySmallestCameraDistanceTiesToTheLowerIndex) {
  struct Case {
    float first, second;  // previous cameras' x
    std::uint32_t chosen;
  };
  // The current camera is at 0, so 4 and 1 choose index 1. The pairs -2, 2 and 2, -2 are equally
  // far away, and both choose index 0 whatever the sign.
  for (const Case& c : {Case{4, 1, 1}, Case{1, 4, 0}, Case{-2, 2, 0}, Case{2, -2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
    Ring ring;
    clear(ring[0]);
    const std::uint32_t a = addCamera(ring[0], translated(c.first), identityMatrix());
    const std::uint32_t b = addCamera(ring[0], translated(c.second), identityMatrix());
    addProjection(ring[0], a);
    addProjection(ring[0], b);
    openScene(ring[1], translated(0));
    Records records;
    records.match(ring, 0, 1);
    // The choice means something only if the two previous cameras stayed in separate groups.
    ASSERT_EQ(records.first.perspectiveGroups.size(), 2u);
    const TransformInterpolation& view = records.current(1).viewTransforms[0];
    EXPECT_TRUE(view.matched);
    EXPECT_EQ(view.matchedIndex, c.chosen);
  }
}

TEST(InterpolationMatching, ExtraMembersPairNoViewsUnlessCopied) {
  // The id belongs to the first camera of the current workload. With no id it pairs with the
  // single previous view; with id 0 it may not, and then there is nothing to copy to the second
  // member.
  for (std::uint32_t firstId : {kNoId, 0u}) {
    SCOPED_TRACE(firstId);
    Ring ring;
    openScene(ring[0]);
    clear(ring[1]);
    const std::uint32_t v0 = addCamera(ring[1], identityMatrix(), identityMatrix(), group(firstId));
    const std::uint32_t v1 = addCamera(ring[1], identityMatrix(), identityMatrix());
    addProjection(ring[1], v0);
    addProjection(ring[1], v1);
    Records records;
    records.match(ring, 0, 1);
    ASSERT_EQ(records.second.perspectiveGroups.size(), 1u);
    // Equal cameras put both projections in one group although their transform groups have
    // different ids.
    ASSERT_EQ(records.second.perspectiveGroups[0].size(), 2u);
    const WorkloadInterpolation& r = records.current(1);
    // A paired first member is copied to the second; an unpaired one leaves
    // the second without a counterpart at its position.
    EXPECT_EQ(r.viewTransforms[0].matched, firstId == kNoId);
    EXPECT_EQ(r.viewTransforms[1].matched, firstId == kNoId);
  }
}

// Calls of equal state pair their world matrices by draw order only when
// the group-id hashes and the range lengths agree. The current call covers
// matrices of ids 0 and none, whose hash equals that of a lone "none".
TEST(InterpolationMatching, DrawOrderPairsNeedEqualGroupHashesAndRangeLengths) {
  struct Case {
    const char* name;
    std::uint32_t previousIds[2];
    // Last matrix of the previous call's range. A value of 0 makes the range one matrix long
    // against two in the current call, so draw order has no partner for the second matrix.
    std::uint32_t previousLast;
    bool pairs;
  };
  const Case cases[] = {
      {"same ids, same length", {0, kNoId}, 1, true},
      {"other id hash", {0, 5}, 1, false},
      {"equal hash, shorter range", {kNoId, kNoId}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring ring;
    openScene(ring[0]);
    addWorld(ring[0], translated(1), group(c.previousIds[0]));
    addWorld(ring[0], translated(2), group(c.previousIds[1]));
    addCall(ring[0], 0, c.previousLast);
    openScene(ring[1]);
    addWorld(ring[1], translated(1), group(0));
    addWorld(ring[1], translated(2), group(kNoId));
    addCall(ring[1], 0, 1);
    Records records;
    records.match(ring, 0, 1);
    // The first matrix has id 0 and stays unpaired even in the row where the calls do pair; only
    // the second one shows the outcome.
    EXPECT_FALSE(records.current(1).worldTransforms[0].matched);
    EXPECT_EQ(records.current(1).worldTransforms[1].matched, c.pairs);
  }
}

TEST(InterpolationMatching, AMirroredPairIsNeverScored) {
  // The first and third arguments are the two world matrices compared. One has a negative
  // determinant and the other a positive one, so no blend between them avoids passing through a
  // flat matrix, and the distance stays unset.
  const TransformMatchScore mirror =
      scoreTransformPair(scaled(-1, 1, 1), identityMatrix(), identityMatrix(), identityMatrix(), nullptr);
  EXPECT_FALSE(mirror.valid);
  EXPECT_EQ(mirror.worldDistance, TransformMatchScore::kUnset);
  // Both determinants are negative here, -1 and -2, so the pair is scored like any other.
  const TransformMatchScore both =
      scoreTransformPair(scaled(-1, 1, 1), identityMatrix(), scaled(-1, 2, 1), identityMatrix(), nullptr);
  EXPECT_TRUE(both.valid);

  // The same rule through the whole matcher: ids, ranges and call state agree, so the mirroring
  // alone keeps the only candidate from being taken.
  Ring ring;
  openScene(ring[0]);
  addWorld(ring[0], identityMatrix(), group(kNoId));
  addCall(ring[0], 0, 0);
  openScene(ring[1]);
  addWorld(ring[1], scaled(-1, 1, 1), group(kNoId));
  addCall(ring[1], 0, 0);
  Records records;
  records.match(ring, 0, 1);
  EXPECT_FALSE(records.current(1).worldTransforms[0].matched);
}

TEST(InterpolationMatching, TheSmallerScoreWinsTiesToTheLowerPreviousIndex) {
  struct Case {
    float first, second;  // the previous matrices' x; the current one is at 0
    std::uint32_t chosen;
  };
  for (const Case& c : {Case{5, 1, 1}, Case{1, 5, 0}, Case{3, 3, 0}}) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
    Ring ring;
    openScene(ring[0]);
    addWorld(ring[0], translated(c.first), group(kNoId));
    addWorld(ring[0], translated(c.second), group(kNoId));
    // Two calls of equal state, one per matrix, make both previous matrices candidates for the
    // single current call. The distances to 0 then decide: 5 against 1 picks index 1, and 3
    // against 3 keeps index 0.
    addCall(ring[0], 0, 0);
    addCall(ring[0], 1, 1);
    openScene(ring[1]);
    addWorld(ring[1], translated(0), group(kNoId));
    addCall(ring[1], 0, 0);
    Records records;
    records.match(ring, 0, 1);
    const TransformInterpolation& t = records.current(1).worldTransforms[0];
    EXPECT_TRUE(t.matched);
    EXPECT_EQ(t.matchedIndex, c.chosen);
  }
}

// A tile of one call in each workload, with a previous delta of 4 quarter
// texels (one texel per workload) on a wrapping axis of period 8 texels.
TEST(InterpolationMatching, WrappingTilesKeepTheirDeltaAcrossWholePeriods) {
  // Positions are in quarter texels, so a period of 8 texels is 32 units. Moving from 0 to 36 is
  // the predicted 4 plus one whole period, which looks the same on screen, so the delta stays 4.
  struct Case {
    float previousUls, currentUls;
    float delta;  // afterwards
  };
  const Case cases[] = {
      {0, 36, 4},   // a whole period beyond the predicted 4: as predicted
      {0, 6, 6},    // a new movement below two periods' worth (16) is taken
      {0, 20, 4},   // a jump of 2P or more is not taken
      {0, -16, 4},  // nor backwards
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.previousUls << " -> " << c.currentUls);
    Ring ring;
    for (std::uint32_t slot : {0u, 1u}) {
      Workload& w = ring[slot];
      openScene(w);
      TransformGroup g = group(kNoId);
      g.tile = 1;
      addWorld(w, identityMatrix(), g);
      DrawCall& d = addCall(w, 0, 0);
      d.tileIndex = 0;
      d.tileCount = 1;
      RDPTile tile{};
      tile.masks = 8;
      tile.maskt = 8;
      tile.uls = slot == 0 ? c.previousUls : c.currentUls;
      w.rdpTiles.push_back(tile);
      w.drawTiles.push_back(DrawCallTile{});
    }
    Records records;
    // The two steps of Records::match are spelled out because the earlier delta has to be planted
    // between them: after the first record is matched, which finds no predecessor, and before the
    // second one reads it.
    records.first.rebuild(ring.span(), 0);
    records.first.matchWithPrevious(nullptr, ring.span(), InterpolationRecord{}, nullptr);
    // The previous record carries the tile's delta from the workload before.
    WorkloadInterpolation& before = records.first.workloadRecords[0];
    before.hasPrevious = true;
    before.tiles.assign(1, TileInterpolation{});
    before.tiles[0].delta = {4, 0, 0, 0};
    records.second.rebuild(ring.span(), 1);
    const MatchSwitches s = records.second.matchWithPrevious(nullptr, ring.span(), records.first, nullptr);
    const TileInterpolation& t = records.current(1).tiles[0];
    EXPECT_TRUE(t.matched);
    EXPECT_TRUE(s.tilesChanged);
    EXPECT_FLOAT_EQ(t.delta.x, c.delta);
    // The base is the current position less the earlier delta of 4, also where a new delta was
    // taken: at 6 the delta becomes 6 but the base is 2.
    EXPECT_FLOAT_EQ(t.base.x, c.currentUls - 4);
  }
}

TEST(InterpolationMatching, UnderTileTwoAChangedTextureHashDoesNotPair) {
  for (std::uint64_t currentHash : {std::uint64_t(0x1234), std::uint64_t(0x9999)}) {
    Ring ring;
    for (std::uint32_t slot : {0u, 1u}) {
      Workload& w = ring[slot];
      openScene(w);
      TransformGroup g = group(kNoId);
      // In this tile mode the texture hash must agree as well as the call state, so a tile that
      // switches to another image is not scrolled across the change.
      g.tile = 2;
      addWorld(w, identityMatrix(), g);
      DrawCall& d = addCall(w, 0, 0);
      d.tileCount = 1;
      RDPTile tile{};
      tile.uls = float(slot * 4);
      w.rdpTiles.push_back(tile);
      DrawCallTile drawTile;
      drawTile.hash = slot == 0 ? 0x1234 : currentHash;
      w.drawTiles.push_back(drawTile);
    }
    Records records;
    records.match(ring, 0, 1);
    const TileInterpolation& t = records.current(1).tiles[0];
    EXPECT_EQ(t.matched, currentHash == 0x1234);
    if (!t.matched) {
      // The tile moved by 4 between the workloads, yet an unpaired tile must report no delta, or
      // it would be blended from an unrelated position.
      EXPECT_EQ(t.delta, Float4{});
    }
  }
}

// Members beyond 1,024 keep their own draw calls: the member index is not
// cut to ten bits.
TEST(InterpolationMatching, MemberBeyondTheTenBitRangePairsItsOwnMatrix) {
  constexpr std::uint32_t kMembers = 1100;
  Ring ring;
  for (std::uint32_t slot : {0u, 1u}) {
    Workload& w = ring[slot];
    clear(w);
    const std::uint32_t camera = addCamera(w, identityMatrix(), identityMatrix());
    for (std::uint32_t h = 0; h < kMembers; ++h) {
      // Each matrix moves by 0.25 while its neighbours are 1 apart, so a wrong partner would show
      // up in the index.
      addWorld(w, translated(float(h) + (slot == 0 ? 0.0f : 0.25f)), group(kNoId));
      addProjection(w, camera);
      // A call state of its own per member, so only equal members pair.
      addCall(w, h, h, h + 1);
    }
  }
  Records records;
  records.match(ring, 0, 1);
  ASSERT_EQ(records.second.perspectiveGroups.size(), 1u);
  ASSERT_EQ(records.second.perspectiveGroups[0].size(), kMembers);
  const WorkloadInterpolation& r = records.current(1);
  // The indices sit on both sides of 1,024. Cut to ten bits, 1024 would become 0 and 1050 would
  // become 26, which is why those two are checked as well.
  for (std::uint32_t h : {0u, 26u, 1023u, 1024u, 1050u, 1099u}) {
    SCOPED_TRACE(h);
    EXPECT_TRUE(r.worldTransforms[h].matched);
    EXPECT_EQ(r.worldTransforms[h].matchedIndex, h);
  }
}

TEST(InterpolationMatching, LookAtsPairThroughTheFirstVertexOfLitTextureGeneratingCalls) {
  Ring ring;
  for (std::uint32_t slot : {0u, 1u}) {
    Workload& w = ring[slot];
    openScene(w);
    addWorld(w, identityMatrix(), group(kNoId), {0, 0, 0});
    // The look-at index is stored above two low bits, so this names look-at 1 with the lowest bit
    // set.
    w.lookAtIndices.push_back(std::uint16_t((1 << 2) | 1));
    w.faceIndices = {0, 0, 0};
    w.lookAts.assign(2, RSPLookAt{});
    w.lookAts[1].x[0] = slot == 0 ? 1.0f : 0.5f;
    DrawCall& d = addCall(w, 0, 0);
    // Lighting and texture generation must both be on for the call to use look-at vectors. The
    // matcher then goes from the call's first face index to vertex 0 and from there to its look-at
    // index.
    d.geometryMode = (1u << 17) | (1u << 18);
    d.faceIndicesStart = 0;
  }
  Records records;
  const MatchSwitches s = records.match(ring, 0, 1);
  EXPECT_TRUE(s.lookAtsChanged);
  const LookAtInterpolation& l = records.current(1).lookAts[1];
  EXPECT_TRUE(l.matched);
  EXPECT_FLOAT_EQ(l.deltaX.x, -0.5f);
  // No vertex refers to look-at 0, so it has no route to a counterpart, whereas entry 1 gets 0.5 -
  // 1.0 = -0.5.
  EXPECT_FALSE(records.current(1).lookAts[0].matched);
}

}  // namespace
