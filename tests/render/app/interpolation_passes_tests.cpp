// The per-frame interpolation passes over hand-built workloads, on a fake
// device whose buffers hold host bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "interpolation_fixture.h"
#include "recording_rhi.h"
#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/interpolation_passes.h"

namespace {
using namespace interp_fixture;

// The tests fill ring[1] by hand, bring records.second up to date with it, then run a pass's
// prepare and upload and read the results back from the same workload. Worker, ring and records
// are shared by the four passes of a test.
class InterpolationPasses : public testing::Test {
 protected:
  void SetUp() override {
    worker = std::make_unique<CommandWorker>(&device, "Workload", rhi::RenderCommandListType::DIRECT);
    tiles.setup(&device);
    lookAts.setup(&device);
    worlds.setup(&device);
    views.setup(&device);
  }

  // R weighs the current frame and S the previous one; the defaults of 1 and 0 mean no blending.
  // The current record is taken from records.second, so a test has to rebuild or match the records
  // before it runs a pass with this context. A null previous means there is nothing to blend from.
  InterpolationPassContext context(const InterpolationRecord* previous, float R = 1.0f, float S = 0.0f,
                                   float aspect = 1.0f) {
    InterpolationPassContext c;
    c.worker = worker.get();
    c.ring = ring.span();
    c.current = &records.second;
    c.previous = previous;
    c.currentWeight = R;
    c.previousWeight = S;
    c.aspectScale = aspect;
    return c;
  }

  // Reads the host bytes of the upload buffer, not of the GPU buffer. The copy into them runs on
  // the upload worker, so awaitUploads has to come first, and the buffer must hold at least the
  // asked number of floats.
  static std::vector<float> uploaded(const UploadDestination& d, std::size_t floats) {
    const auto* buffer = static_cast<const recording_rhi::FakeBuffer*>(d.uploadBuffer.get());
    std::vector<float> out(floats);
    std::memcpy(out.data(), buffer->bytes.data(), floats * sizeof(float));
    return out;
  }

  recording_rhi::BufferDevice device;
  std::unique_ptr<CommandWorker> worker;
  // Before the passes: their threads may still copy out of the ring.
  Ring ring;
  Records records;
  TileInterpolationPass tiles;
  LookAtInterpolationPass lookAts;
  WorldTransformPass worlds;
  ViewProjectionPass views;
};

TEST_F(InterpolationPasses, WithoutAPreviousRecordWorldMatricesGoUpUnblendedAndFinite) {
  clear(ring[1]);
  addWorld(ring[1], translated(3), group(0xFFFFFFFFu));
  addWorld(ring[1], scaled(1, 0, 1), group(0xFFFFFFFFu));  // flattened: singular
  records.second.rebuild(ring.span(), 1);
  const InterpolationPassContext c = context(nullptr);

  tiles.prepare(c);
  lookAts.prepare(c);
  // With no previous record, tiles and look-ats have nothing to upload: upload returns false and
  // the list stays empty. World matrices differ, as their three buffers are filled even then.
  EXPECT_FALSE(tiles.upload(c));
  EXPECT_FALSE(lookAts.upload(c));
  EXPECT_TRUE(tiles.uploadList().empty());
  EXPECT_TRUE(lookAts.uploadList().empty());

  worlds.prepare(c);
  ASSERT_TRUE(worlds.upload(c));
  const std::vector<BufferUpload>& list = worlds.uploadList();
  ASSERT_EQ(list.size(), 3u);
  Workload& w = ring[1];
  EXPECT_EQ(list[0].source, w.worldTransforms.data());
  EXPECT_EQ(list[0].destination, &w.bufferSets[Workload::kWorldTransformsSet]);
  // The previous set is fed from the same array as the current one, so both buffers hold equal
  // matrices.
  EXPECT_EQ(list[1].source, w.worldTransforms.data());
  EXPECT_EQ(list[1].destination, &w.bufferSets[Workload::kPrevWorldTransformsSet]);
  EXPECT_EQ(list[2].source, w.invTWorldTransforms.data());
  EXPECT_EQ(list[2].destination, &w.bufferSets[Workload::kInvTWorldTransformsSet]);
  for (const BufferUpload& u : list) {
    EXPECT_EQ(u.end, 2u);
    // One matrix is 16 floats of 4 bytes, hence 64.
    EXPECT_EQ(u.stride, 64u);
    EXPECT_EQ(u.usage, rhi::RenderBufferFlag::STORAGE);
  }
  worlds.uploadWorker()->awaitUploads();
  // 32 floats are the two matrices added above, one after the other.
  const std::vector<float> inverse = uploaded(w.bufferSets[Workload::kInvTWorldTransformsSet], 32);
  for (float f : inverse) EXPECT_TRUE(std::isfinite(f));
  EXPECT_FLOAT_EQ(inverse[3], -3.0f);  // the inverse translation, transposed into column 3
  // Index 16 + 5 skips the first matrix and lands on row 1, column 1 of the second, the very
  // element that was scaled to 0. A plain inverse would divide by a zero determinant there.
  EXPECT_FLOAT_EQ(inverse[16 + 5], 1.0f);  // the singular one: the identity
}

TEST_F(InterpolationPasses, PairedMatricesAreBlendedAtBothWeights) {
  // Both slots use this same group, which lets match pair the world matrix of slot 0 with that of
  // slot 1.
  TransformGroup g = group(0xFFFFFFFFu);
  g.pos = 1;
  g.mode = 0;
  for (std::uint32_t slot : {0u, 1u}) {
    clear(ring[slot]);
    addProjection(ring[slot], addCamera(ring[slot], identityMatrix(), identityMatrix()));
    addWorld(ring[slot], translated(slot == 0 ? 0.0f : 10.0f), g);
    addCall(ring[slot], 0, 0);
    RDPTile tile{};
    tile.uls = 8;
    ring[slot].rdpTiles.push_back(tile);
    ring[slot].lookAts.push_back(RSPLookAt{{1, 0, 0}, {0, 1, 0}});
  }
  records.match(ring, 0, 1);
  WorkloadInterpolation& r = records.current(1);
  // The blends below rest on this pairing, so the test stops here if it failed.
  ASSERT_TRUE(r.worldTransforms[0].matched);
  // The tile and look-at entries are written by hand after match and before prepare, so the blend
  // starts from known bases: 4 for the tile's uls, 0.5 for the look-at's x.
  r.tiles[0] = {{4, 0, 0, 0}, {4, 0, 0, 0}, true};
  r.lookAts[0] = {{0.5f, 0, 0, 0}, {0, 0, 0, 0}, true};
  const InterpolationPassContext c = context(&records.first, 0.5f, 0.25f);

  worlds.prepare(c);
  ASSERT_TRUE(worlds.upload(c));
  Workload& w = ring[1];
  // The translation goes from 0 to 10. Weight 0.5 gives 5 for the current matrix and weight 0.25
  // gives 2.5 for the previous one.
  EXPECT_FLOAT_EQ(w.interpWorldTransforms[0](3, 0), 5.0f);
  EXPECT_FLOAT_EQ(w.prevWorldTransforms[0](3, 0), 2.5f);
  // The inverse is taken from the blended matrix: -5 undoes the blended 5, where the unblended 10
  // would give -10.
  EXPECT_FLOAT_EQ(w.invTWorldTransforms[0](0, 3), -5.0f);
  EXPECT_EQ(worlds.uploadList()[0].source, w.interpWorldTransforms.data());
  EXPECT_EQ(worlds.uploadList()[1].source, w.prevWorldTransforms.data());

  tiles.prepare(c);
  ASSERT_TRUE(tiles.upload(c));
  EXPECT_FLOAT_EQ(w.interpRdpTiles[0].uls, 6.0f);  // halfway from the base 4 to 8
  EXPECT_EQ(tiles.uploadList()[0].destination, &w.bufferSets[Workload::kRdpTilesSet]);
  lookAts.prepare(c);
  ASSERT_TRUE(lookAts.upload(c));
  // Halfway from the base 0.5 to the workload's 1 is 0.75.
  EXPECT_FLOAT_EQ(w.interpLookAts[0].x[0], 0.75f);
  EXPECT_EQ(lookAts.uploadList()[0].destination, &w.bufferSets[Workload::kLookAtsSet]);
}

// The x column of a projection is narrowed by the output's aspect where
// the transform group asks for it, or automatically for a viewport across
// the whole wider-than-high screen.
TEST_F(InterpolationPasses, AspectCorrectionOfProjections) {
  struct Case {
    const char* name;
    std::uint8_t aspect;
    std::uint16_t origin;
    SubpixelRect scissor;      // of the projection's draw call
    SubpixelRect pairScissor;  // of its framebuffer pair
    bool narrowed;
  };
  const SubpixelRect screen = SubpixelRect::fromCorners(0, 0, 1280, 960);
  // An aspect of 2 forces the narrowing and 1 forbids it. With 0 it takes an origin of 2048, a
  // scissor wider than high, and a scissor reaching the pair's edges; each of the last three rows
  // breaks one of these. In the last, the pair starts at -8, so a projection starting at 0 falls
  // short of it.
  const Case cases[] = {
      {"always, even with an origin", 2, 1000, screen, screen, true},
      {"never", 1, 2048, screen, screen, false},
      {"automatic: full wide screen", 0, 2048, screen, screen, true},
      {"automatic: with an origin", 0, 1000, screen, screen, false},
      {"automatic: taller than wide", 0, 2048, SubpixelRect::fromCorners(0, 0, 400, 960), screen, false},
      {"automatic: short of the pair's scissor", 0, 2048, screen, SubpixelRect::fromCorners(-8, 0, 1280, 960), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Workload& w = clear(ring[1]);
    TransformGroup g = group(0xFFFFFFFFu);
    g.aspect = k.aspect;
    Matrix4x4 projection = identityMatrix();
    projection(0, 0) = 2.0f;
    // A second non-zero element in column 0 shows that the whole column is scaled, not just the
    // diagonal.
    projection(2, 0) = 0.5f;
    const std::uint32_t b = addCamera(w, translated(1, 2, 3), projection, g);
    w.viewportOrigins[b] = k.origin;
    addProjection(w, b);
    addCall(w, 0, 0).scissorRect = k.scissor;
    w.framebufferPairs[0].projections[0].scissorRect = k.scissor;
    w.framebufferPairs[0].scissorRect = k.pairScissor;
    records.second.rebuild(ring.span(), 1);
    const InterpolationPassContext c = context(nullptr, 1.0f, 0.0f, 2.0f);
    views.prepare(c);
    // The context's aspect scale of 2 becomes a factor of 0.5, so a narrowed projection has 1 at
    // (0, 0) and 0.25 at (2, 0).
    const float a = k.narrowed ? 0.5f : 1.0f;
    EXPECT_FLOAT_EQ(w.interpProjTransforms[b](0, 0), 2.0f * a);
    EXPECT_FLOAT_EQ(w.interpProjTransforms[b](2, 0), 0.5f * a);
    EXPECT_FLOAT_EQ(w.interpViewProjTransforms[b](0, 0), w.viewProjTransforms[b](0, 0) * a);
    // The previous matrix gets the same narrowing. If it kept the wide column, a still picture
    // would seem to move between the two.
    EXPECT_EQ(w.prevViewProjTransforms[b], w.interpViewProjTransforms[b]);
    ASSERT_TRUE(queueViewProjectionUploads(views, records.second, ring.span(), worker.get()));
    EXPECT_EQ(views.uploadList()[0].source, w.interpViewProjTransforms.data());
    EXPECT_EQ(views.uploadList()[0].destination, &w.bufferSets[Workload::kViewProjTransformsSet]);
    // The next round clears ring[1], which the upload worker may still be copying from.
    views.uploadWorker()->awaitUploads();
  }
}

TEST_F(InterpolationPasses, AProjectionWithoutScissorKeepsItsCopiedMatrices) {
  Workload& w = clear(ring[1]);
  TransformGroup g = group(0xFFFFFFFFu);
  // Aspect 2 would narrow the projection whatever its origin, so the missing scissor alone is what
  // keeps the matrices as they were.
  g.aspect = 2;
  Matrix4x4 projection = identityMatrix();
  projection(0, 0) = 2.0f;
  const std::uint32_t b = addCamera(w, identityMatrix(), projection, g);
  addProjection(w, b);  // no draw call: its scissor union stays inverted
  records.second.rebuild(ring.span(), 1);
  views.prepare(context(nullptr, 1.0f, 0.0f, 2.0f));
  EXPECT_EQ(w.interpProjTransforms[b], projection);
  EXPECT_EQ(w.interpViewProjTransforms[b], w.viewProjTransforms[b]);
}

struct FakePipeline : rhi::RenderPipeline {
  void setDebugName(const std::string&) override {}
  rhi::RenderPipelineProgram programByName(const std::string&) const override { return {}; }
};
struct FakeLayout : rhi::RenderPipelineLayout {};

// The dispatch covers the vertices no earlier run of the workload covered,
// in groups of 64, with the blended world, inverse-transposed and previous
// matrices bound in that order.
TEST_F(InterpolationPasses, TheWorldPassDispatchesOnlyForVerticesLeft) {
  Workload& w = clear(ring[1]);
  for (int v = 0; v < 100; ++v) addWorld(w, identityMatrix(), group(0xFFFFFFFFu), {0, 0, 0});
  // Four bytes for each of the 100 vertices.
  w.colorsNormals.assign(400, 0);
  // The streams are counted before the buffers grow, and the buffers must exist before the upload
  // writes to them.
  w.countDrawStreams();
  w.growDrawBuffers(&device);
  BufferUploadWorker draw(&device);
  w.uploadDrawStreams(worker.get(), &draw);
  draw.awaitUploads();
  records.second.rebuild(ring.span(), 1);
  // The world pass binds the three matrix buffers, so they are filled before it is prepared.
  worlds.prepare(context(nullptr));
  worlds.upload(context(nullptr));
  worlds.uploadWorker()->awaitUploads();
  FixedPipelineSet pipelines(false, false);
  pipelines.rspWorldPipeline = std::make_unique<FakePipeline>();
  pipelines.rspWorldLayout = std::make_unique<FakeLayout>();
  auto* list = static_cast<recording_rhi::RecordingCommandList*>(worker->commandList.get());

  RSPWorldPass pass;
  pass.setup(&device);
  // Resets how far the outputs are filled, which leaves all 100 vertices to do.
  w.clearWorldOutputFill();
  pass.prepare(w, 0.5f, 0.0f);
  list->clear();
  pass.recordDispatch(worker.get(), pipelines);
  const recording_rhi::Call* dispatch = nullptr;
  const recording_rhi::Call* push = nullptr;
  for (std::uint32_t i = 0; i < list->count; ++i) {
    if (list->calls[i].op == recording_rhi::Op::Dispatch) dispatch = &list->calls[i];
    if (list->calls[i].op == recording_rhi::Op::PushCompute) push = &list->calls[i];
  }
  ASSERT_NE(dispatch, nullptr);
  // 100 vertices in groups of 64 need two groups; the second is partly used.
  EXPECT_EQ(dispatch->counts, (std::array<std::uint32_t, 3>{2, 1, 1}));
  ASSERT_NE(push, nullptr);
  // The constants start with the first vertex, 0, and the count, 100. The two weights follow in
  // the reverse order of prepare's arguments: 0.0 at byte 8, 0.5 at byte 12.
  EXPECT_EQ(push->pushed<std::uint32_t>(0), 0u);
  EXPECT_EQ(push->pushed<std::uint32_t>(4), 100u);
  EXPECT_EQ(push->pushed<float>(8), 0.0f);
  EXPECT_EQ(push->pushed<float>(12), 0.5f);
  // 100 vertices at 16 bytes each. This fill is what makes the second run below find nothing left.
  EXPECT_EQ(w.outputBuffers[Workload::kVelocitiesOutput].filled, 1600u);

  const auto* set = static_cast<const recording_rhi::FakeDescriptorSet*>(pass.descriptorSet()->descriptorSet.get());
  const RSPWorldDescriptorSet& s = *pass.descriptorSet();
  EXPECT_EQ(set->bufferWrites[s.worldMats].buffer, w.bufferSets[Workload::kWorldTransformsSet].gpuBuffer.get());
  EXPECT_EQ(set->bufferWrites[s.invTWorldMats].buffer, w.bufferSets[Workload::kInvTWorldTransformsSet].gpuBuffer.get());
  EXPECT_EQ(set->bufferWrites[s.prevWorldMats].buffer, w.bufferSets[Workload::kPrevWorldTransformsSet].gpuBuffer.get());
  EXPECT_EQ(set->bufferWrites[s.worldMats].structureStride, 64u);
  EXPECT_EQ(set->bufferWrites[s.srcNorm].view, w.bufferSets[Workload::kColorsNormalsSet].formattedViews[1].get());
  EXPECT_EQ(set->bufferWrites[s.dstVel].buffer, w.outputBuffers[Workload::kVelocitiesOutput].buffer.get());

  // Everything is covered now: a second run records nothing.
  pass.prepare(w, 1.0f, 0.5f);
  EXPECT_EQ(pass.constants().count, 0u);
  list->clear();
  pass.recordDispatch(worker.get(), pipelines);
  // Not even a pipeline bind or a push is recorded when the count is 0.
  EXPECT_EQ(list->count, 0u);
}

TEST(InverseTranspose, ASingularMatrixGivesTheIdentity) {
  EXPECT_TRUE(isIdentityMatrix(inverseTransposeOf(scaled(1, 0, 1))));
  // The inverse of a diagonal matrix holds the reciprocals, and transposing leaves them in place:
  // 2 gives 0.5 and 4 gives 0.25.
  const Matrix4x4 t = inverseTransposeOf(scaled(2, 4, 1));
  EXPECT_FLOAT_EQ(t(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(t(1, 1), 0.25f);
}

}  // namespace
