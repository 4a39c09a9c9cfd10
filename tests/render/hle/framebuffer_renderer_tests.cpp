// The framebuffer renderer over the recording device: what a workload's
// pairs record, how texture slots and descriptor writes follow the cache and
// the tile copies, and what it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "kit/allocation_scope.h"
#include "render/framebuffer_renderer.h"
#include "render/texture_cache.h"
#include "render/texture_specs.h"
#include "render/uber_shader_set.h"
#include "renderer_fakes.h"

namespace {
using recording_rhi::Call;
using recording_rhi::Op;
using recording_rhi::RecordingCommandList;
using render::DrawCall;
using render::FramebufferRenderer;
using render::Projection;
using render::SubpixelRect;
using renderer_fakes::FakeFramebuffer;
using renderer_fakes::FakeLayout;
using renderer_fakes::FakePipeline;
using renderer_fakes::LoggedSet;
using rhi::RenderTextureLayout;

// Takes whole pixels and gives the rectangle in quarter pixels, so pixels(10, 20, 30, 40) holds
// 40, 80, 120 and 160. Scissors, fills and rectangles in these tests go through it, while the
// recorded clears are checked in whole pixels again.
SubpixelRect pixels(int left, int top, int right, int bottom) {
  return SubpixelRect::fromCorners(left * 4, top * 4, right * 4, bottom * 4);
}

// Mode bits tested by the renderer: kFillMode goes in otherModeH and turns a call into a clear.
// The other two go in renderParams.omL, where kDecal asks for a depth target that can be read
// while drawing and kDepthUpdate for one that can be written.
constexpr std::uint32_t kFillMode = 3u << 20;
constexpr std::uint32_t kDecal = 3u << 10;
constexpr std::uint32_t kDepthUpdate = 1u << 5;

// Holds one workload of a single framebuffer pair over a fake device. A test adds projections and
// calls, runs prepare() and draw(), then reads the command list's log. Pipelines, layouts and
// buffers are separate objects, so a test can tell by address which one was bound.
class FramebufferRendererTest : public ::testing::Test {
 protected:
  FramebufferRendererTest() {
    // The shader set is built with a null device, so its pipelines are filled in by hand here. A
    // test that wants one missing resets that pointer itself.
    for (auto& p : uber.pipelines) p = std::make_unique<FakePipeline>();
    uber.noiseAddPipeline = std::make_unique<FakePipeline>();
    uber.noiseSubtractPipeline = std::make_unique<FakePipeline>();
    uber.noiseSubtractAltPipeline = std::make_unique<FakePipeline>();
    uber.pipelineLayout = std::make_unique<FakeLayout>();
    fixed.vertexTestZPipeline = std::make_unique<FakePipeline>();
    fixed.vertexTestZLayout = std::make_unique<FakeLayout>();
    fixed.vertexTestZMSPipeline = std::make_unique<FakePipeline>();
    fixed.vertexTestZMSLayout = std::make_unique<FakeLayout>();
    makeTarget(color, rhi::RenderFormat::R8G8B8A8_UNORM);
    makeTarget(depth, rhi::RenderFormat::D32_FLOAT);
    // Gives the twelve buffer pointers a buffer of their own. Sharing one would make checks such
    // as testZIndices against faceIndices pass whichever was bound. ownedBuffers keeps them alive,
    // since DrawBuffers holds plain pointers.
    for (rhi::RenderBuffer** b : {&buffers.rspPositions, &buffers.rspTexcoords, &buffers.rspColors,
                                  &buffers.rdpPositions, &buffers.rdpTexcoords, &buffers.rdpColors,
                                  &buffers.faceIndices, &buffers.testZIndices, &buffers.rdpParams, &buffers.rdpTiles,
                                  &buffers.gpuTiles, &buffers.renderParams}) {
      ownedBuffers.push_back(device.createBuffer({256, rhi::RenderHeapType::DEFAULT, 0, false}));
      *b = ownedBuffers.back().get();
    }
    buffers.rspVertexCount = buffers.rdpVertexCount = 16;
    buffers.faceIndexBytes = buffers.testZIndexBytes = 256;
    // Storage for two pairs but a count of one: index 1 lies inside the vector and still outside
    // the workload. The test of a refused pair index relies on the difference.
    workload.framebufferPairs.resize(2);
    workload.framebufferPairCount = 1;
    workload.framebufferPairs[0].scissorRect = pixels(0, 0, 320, 240);
    workload.framebufferPairs[0].colorSiz = 2;
    // The single viewport, with scale and translation of 160 by 120, covers the 320 by 240 target.
    // It is entry 0, which addViewport's transformIndex refers to.
    workload.viewports.push_back({{160, 120, 0.5f}, {160, 120, 0.5f}});
    workload.clipRatios = {1, 1, -1, -1};
    workload.viewportOrigins.push_back(render::kNoOrigin);
    renderer = std::make_unique<FramebufferRenderer>(&device, &fixed);
  }

  // Sizes the target like the native picture, 320 by 240, so positions are not scaled and the
  // numbers a test puts in come back unchanged in the log.
  void makeTarget(render::RenderTarget& t, rhi::RenderFormat format) {
    t.texture = device.createTexture(render::texture2DSpec(320, 240, format, 0));
    t.textureView = t.texture->createView({});
    t.width = 320;
    t.height = 240;
  }

  // Adds a perspective projection tied to viewport 0. Calls placed in it are drawn with indices,
  // as opposed to the Triangle and Rectangle kinds, whose draws are logged as Op::Draw.
  Projection& addViewport() {
    Projection& p = addProjection(Projection::Perspective);
    p.transformIndex = 0;
    return p;
  }
  // Appends to pair 0 by projectionCount and grows the vector to match. The resize may move the
  // projections, so a reference returned earlier must not be used after another call of this
  // method.
  Projection& addProjection(std::uint32_t kind) {
    render::FramebufferPair& p = workload.framebufferPairs[0];
    p.projections.resize(p.projectionCount + 1);
    Projection& projection = p.projections[p.projectionCount++];
    projection.kind = kind;
    projection.scissorRect = pixels(0, 0, 320, 240);
    return projection;
  }
  // Fills in what a test left unset, numbers the call and appends a copy. Because the call is
  // taken by value, a test can change one DrawCall and add it again. The returned reference holds
  // until the next call is added to the same projection.
  DrawCall& addCall(Projection& projection, DrawCall call = {}) {
    // An inverted scissor counts as unset and becomes the full picture. One with equal left and
    // right edges has to pass through untouched, as the empty scissor test needs it to reach the
    // renderer.
    if (call.scissorRect.isInverted()) call.scissorRect = pixels(0, 0, 320, 240);
    // Gives a call one triangle unless it is a fill. The comparison is with the exact kFillMode
    // value, so a fill with further mode bits set would get a triangle too.
    if (call.triangleCount == 0 && call.otherModeH != kFillMode) call.triangleCount = 1;
    // The counter runs through the whole fixture, across projections and also across rebuilt
    // workloads. The index a draw pushes is therefore its place in order of adding only while the
    // test builds a single scene.
    call.callIndex = calls++;
    projection.drawCalls.push_back(call);
    projection.drawCallCount++;
    return projection.drawCalls.back();
  }

  // Describes pair 0 with native and target size equal. Passing false leaves the color target
  // null, which makes a depth-only pair. noisePasses is copied here, so a test must set it before
  // calling prepare().
  FramebufferRenderer::PairDescription description(bool withColor = true) {
    FramebufferRenderer::PairDescription d;
    d.worker = &worker;
    d.targets.colorTarget = withColor ? &color : nullptr;
    d.targets.depthTarget = &depth;
    d.targets.framebuffer = &framebuffer;
    d.targets.readOnlyDepthFramebuffer = &readOnlyFramebuffer;
    d.workload = &workload;
    d.buffers = &buffers;
    d.nativeWidth = 320;
    d.nativeHeight = 240;
    d.targetWidth = 320;
    d.targetHeight = 240;
    d.uberShaders = &uber;
    d.noisePasses = noisePasses;
    return d;
  }

  // One workload of one pair up to the recording of its draws.
  void prepare(bool withColor = true) {
    // The order matters: beginWorkload opens the workload that the pair is added to, the cache
    // state has to be taken before updateParameterBuffers writes texture descriptors, and
    // waitForUploads ends the upload step before a test reads results or draws.
    renderer->beginWorkload(&worker, false, 1.0f, {});
    renderer->addFramebufferPair(description(withColor));
    renderer->copyTextureCacheState(cache);
    renderer->updateParameterBuffers(&worker, buffers);
    renderer->uploadBuffers(&worker, {}, nullptr, {});
    renderer->waitForUploads();
  }
  void draw() {
    // Drops what prepare() recorded, so that first(), last() and countOf() in the tests see the
    // draw commands alone.
    log().clear();
    renderer->drawFramebufferPair(&worker, 0);
  }
  // The pair's only projection: a vertex test-Z group of one draw, after a
  // decal draw when asked; recorded from a fresh workload. The group's draw
  // takes its faces from kGroupFaces on, right after the marker's own.
  static constexpr std::uint32_t kGroupFaces = 9;
  // Builds the scene anew on each call, so a test can run it several times in one fixture. No
  // closing marker is added, so the group lasts to the end of the projection.
  void drawTestZGroup(bool decalFirst) {
    // Count and vector are reset together, since addProjection takes the next place from the count
    // and the size from count + 1.
    workload.framebufferPairs[0].projectionCount = 0;
    workload.framebufferPairs[0].projections.clear();
    Projection& p = addViewport();
    if (decalFirst) {
      DrawCall decal;
      decal.renderParams.omL = kDecal;
      addCall(p, decal);
    }
    DrawCall marker;
    marker.vertexTestMode = 1;
    // One triangle uses three indices, so the marker's face takes 6 to 8 and the grouped draw
    // starts at 9. With different starts, a draw that used the marker's faces by mistake would
    // show.
    marker.faceIndicesStart = kGroupFaces - 3;
    addCall(p, marker);
    DrawCall grouped;
    grouped.faceIndicesStart = kGroupFaces;
    addCall(p, grouped);
    prepare();
    draw();
  }
  RecordingCommandList& log() { return static_cast<RecordingCommandList&>(*worker.commandList); }
  // The pointers lead into the log itself, so they are good only until the log is cleared or
  // recorded into again.
  std::vector<const Call*> callsOf(Op op) {
    std::vector<const Call*> out;
    for (const Call& c : log())
      if (c.op == op) out.push_back(&c);
    return out;
  }
  // Looks the set up afresh each time, because updateParameterBuffers may replace it by a larger
  // one. A reference kept across that call could be left dangling.
  LoggedSet& textureSet() { return static_cast<LoggedSet&>(*renderer->textureDescriptorSet->descriptorSet); }
  // A pair slot has two sets for the same binding: one with the pair's depth, for when it is
  // read-only, and one with a placeholder, for when the depth target is being written and cannot
  // be sampled as well.
  rhi::RenderDescriptorSet* slotSet(bool depthRead) {
    auto& slot = *renderer->pairSlots[0];
    return (depthRead ? slot.depthReadSet : slot.dummyDepthSet)->descriptorSet.get();
  }

  // Members are destroyed in reverse order, so the renderer goes before the buffers, cache,
  // workers and pipelines it was given, and the device goes last. Keep the device first and the
  // renderer after the objects it uses.
  renderer_fakes::RendererDevice device;
  render::CommandWorker worker{&device, render::kWorkloadGraphicsWorker, render::kDirectCommandList};
  render::CommandWorker textureDirect{&device, render::kTextureDirectWorker, render::kDirectCommandList};
  render::CommandWorker textureCopy{&device, render::kTextureCopyWorker, render::kCopyCommandList};
  render::FixedPipelineSet fixed{false, false};
  render::UberShaderSet uber{nullptr, rhi::RenderShaderFormat::UNKNOWN, {}, {}, 1};
  FakePipeline decodePipeline;
  FakeLayout decodeLayout;
  render::TextureCache cache{&textureDirect, &textureCopy, 1, render::TextureDecodePass{&decodePipeline, &decodeLayout}};
  render::RenderTarget color{0x100000, 1, {}, false};
  render::RenderTarget depth{0x200000, 2, {}, false};
  FakeFramebuffer framebuffer, readOnlyFramebuffer;
  render::Workload workload;
  std::vector<std::unique_ptr<rhi::RenderBuffer>> ownedBuffers;
  FramebufferRenderer::DrawBuffers buffers;
  std::unique_ptr<FramebufferRenderer> renderer;
  std::uint32_t calls = 0;
  std::uint8_t noisePasses = 0;
};

// Two fills of the same color go through the clear path. The first covers the target exactly and
// is recorded without a rectangle; the second covers 20 by 20 pixels and must be limited to them.
TEST_F(FramebufferRendererTest, AWholeTargetClearHasNoRectangleAndOthersOne) {
  Projection& p = addProjection(Projection::Rectangle);
  DrawCall fill;
  fill.otherModeH = kFillMode;
  // In binary this is 11111 00000 00000 1: red full, green and blue zero, alpha set. That gives
  // the 1.0 expected for both r and a.
  fill.fillColor = 0xF801;  // red in 5551
  fill.rect = pixels(0, 0, 320, 240);
  addCall(p, fill);
  fill.rect = pixels(10, 20, 30, 40);
  addCall(p, fill);
  prepare();
  draw();
  const auto clears = callsOf(Op::ClearColor);
  ASSERT_EQ(clears.size(), 2u);
  // counts[0] of a clear is its number of rectangles, and 0 stands for the whole target.
  EXPECT_EQ(clears[0]->counts[0], 0u);
  EXPECT_FLOAT_EQ(clears[0]->color.r, 1.0f);
  EXPECT_FLOAT_EQ(clears[0]->color.a, 1.0f);
  EXPECT_EQ(clears[1]->counts[0], 1u);
  EXPECT_EQ(clears[1]->rect.left, 10);
  EXPECT_EQ(clears[1]->rect.top, 20);
  EXPECT_EQ(clears[1]->rect.right, 30);
  EXPECT_EQ(clears[1]->rect.bottom, 40);
  // The pair's targets were made writable, then bound.
  const Call* barriers = log().first(Op::Barriers);
  ASSERT_NE(barriers, nullptr);
  ASSERT_EQ(barriers->barrierCount, 2u);
  EXPECT_EQ(barriers->barriers[0].layout, RenderTextureLayout::COLOR_WRITE);
  EXPECT_EQ(barriers->barriers[1].layout, RenderTextureLayout::DEPTH_WRITE);
  EXPECT_EQ(log().first(Op::BindFramebuffer)->object, &framebuffer);
  EXPECT_TRUE(color.resolvePending);
  EXPECT_TRUE(depth.resolvePending);
}

// A marker with mode 1 opens a test-Z group and one with mode 2 closes it. The test follows which
// index buffer the draws use across both edges.
TEST_F(FramebufferRendererTest, ATestZBitChangeBetweenRspDrawsRebindsTheBuffers) {
  Projection& p = addViewport();
  DrawCall marker;
  marker.vertexTestMode = 1;
  addCall(p, marker);
  addCall(p);  // inside the group: indices from the test-Z output
  DrawCall close;
  close.vertexTestMode = 2;
  addCall(p, close);
  addCall(p);  // outside again
  addCall(p);  // same state: nothing rebound
  prepare();
  draw();

  // Binds, draws and dispatches are kept in recorded order, while index buffers are listed apart
  // because their identity is what matters. Five calls give one dispatch and three draws: the
  // markers themselves draw nothing.
  std::vector<Op> seen;
  std::vector<const void*> indexBuffers;
  for (const Call& c : log()) {
    if (c.op == Op::BindVertexBuffers || c.op == Op::DrawIndexed || c.op == Op::Dispatch) seen.push_back(c.op);
    if (c.op == Op::BindIndexBuffer) indexBuffers.push_back(c.object);
  }
  const std::vector<Op> expected = {Op::Dispatch, Op::BindVertexBuffers, Op::DrawIndexed, Op::BindVertexBuffers,
                                    Op::DrawIndexed, Op::DrawIndexed};
  EXPECT_EQ(seen, expected);
  ASSERT_EQ(indexBuffers.size(), 2u);
  EXPECT_EQ(indexBuffers[0], buffers.testZIndices);
  EXPECT_EQ(indexBuffers[1], buffers.faceIndices);
  // The pass runs with the depth target read-only and set 1 its depth binding.
  const Call* dispatch = log().first(Op::Dispatch);
  // The group holds a single triangle, for which one workgroup is enough.
  EXPECT_EQ(dispatch->counts, (std::array<std::uint32_t, 3>{1, 1, 1}));
  EXPECT_EQ(log().first(Op::BindComputeLayout)->object, fixed.vertexTestZLayout.get());
  // Closing the group does not bring the writable depth back. The later draws ask for no depth
  // update, so the read-only framebuffer is still the last one bound.
  EXPECT_EQ(log().last(Op::BindFramebuffer)->object, &readOnlyFramebuffer);
}

// The compute pass samples the depth that earlier draws may have written. The barrier before it
// must name the compute stage, or the dispatch could start before those writes are finished and
// visible.
TEST_F(FramebufferRendererTest, TheVertexDepthTestWaitsInTheComputeStageForThePairsDepth) {
  // With a decal first, the depth is already in the read layout when the group opens. A check of
  // the layout alone would find nothing to do there, so this case shows that the compute stage is
  // still waited for.
  for (const bool decalFirst : {false, true}) {
    SCOPED_TRACE(decalFirst ? "after a decal draw made the depth read-only" : "from the depth-write state");
    drawTestZGroup(decalFirst);
    const Call* depthBarrier = nullptr;
    for (const Call& c : log()) {
      if (c.op == Op::Dispatch) break;
      // Takes the last barrier before the dispatch that concerns the depth texture alone. The
      // count of 1 leaves out the pair's opening barrier, which covers color and depth together.
      if (c.op == Op::Barriers && c.barrierCount == 1 && c.barriers[0].texture == depth.texture.get()) depthBarrier = &c;
    }
    ASSERT_NE(depthBarrier, nullptr);
    EXPECT_EQ(depthBarrier->barriers[0].layout, RenderTextureLayout::DEPTH_READ);
    EXPECT_NE(depthBarrier->stages & rhi::RenderBarrierStage::COMPUTE, 0u);
  }
}

// Losing the vertex test must not lose geometry. The dispatch is left out, no null pipeline is
// bound, and the grouped draw goes back to the original index buffer.
TEST_F(FramebufferRendererTest, AVertexDepthTestWithoutItsPipelineIsSkippedAndItsGroupStillDrawn) {
  struct Case {
    const char* name;
    std::uint32_t sampleCount;
  };
  for (const Case& c : {Case{"single-sampled", 1}, Case{"multisampled", 4}}) {
    SCOPED_TRACE(c.name);
    // The color target's sample count selects the pipeline: 1 uses vertexTestZPipeline and 4 uses
    // vertexTestZMSPipeline. The matching one is reset, so each round removes the pipeline it
    // would need.
    color.multisampling.sampleCount = c.sampleCount;
    (c.sampleCount >= 2 ? fixed.vertexTestZMSPipeline : fixed.vertexTestZPipeline).reset();
    drawTestZGroup(false);
    EXPECT_TRUE(callsOf(Op::Dispatch).empty());
    for (const Call* bind : callsOf(Op::BindPipeline)) EXPECT_NE(bind->object, nullptr);
    const auto draws = callsOf(Op::DrawIndexed);
    ASSERT_EQ(draws.size(), 1u);
    // The test output was never written: the draw reads its own faces, as
    // if its test had passed.
    EXPECT_EQ(log().last(Op::BindIndexBuffer)->object, buffers.faceIndices);
    // counts[2] is the first index of the draw. It has to be the draw's own start, 9, and not a
    // position in the test output.
    EXPECT_EQ(draws[0]->counts[2], kGroupFaces);
  }
}

// A decal draw reads depth and an updating draw writes it, so the layout, the framebuffer and set
// 3 have to change together. Three draws should give two switches, as the second decal finds the
// state it needs.
TEST_F(FramebufferRendererTest, DecalThenDepthUpdateSwitchTheDepthTargetEachWay) {
  Projection& p = addProjection(Projection::Triangle);
  DrawCall decal;
  decal.renderParams.omL = kDecal;
  addCall(p, decal);
  addCall(p, decal);  // already read-only
  DrawCall update;
  update.renderParams.omL = kDepthUpdate;
  addCall(p, update);
  prepare();
  draw();

  struct Step {
    RenderTextureLayout layout;
    const void* framebuffer;
    const void* set3;
  };
  // Rebuilds the switches from the log. A barrier is remembered, a framebuffer bind after the
  // first opens a step, and the next descriptor set bind completes it. A switch that left out its
  // set would be missing from the list.
  std::vector<Step> steps;
  const Call* pendingBarrier = nullptr;
  const void* pendingFramebuffer = nullptr;
  bool first = true;
  for (const Call& c : log()) {
    if (c.op == Op::Barriers) pendingBarrier = &c;
    if (c.op == Op::BindFramebuffer) {
      if (first) {
        first = false;  // the pair's own bind
        continue;
      }
      pendingFramebuffer = c.object;
    }
    // Sets bound with no framebuffer pending belong to the initial list state and are passed over.
    if (c.op == Op::BindGraphicsSet && pendingFramebuffer != nullptr) {
      steps.push_back({pendingBarrier->barriers[0].layout, pendingFramebuffer, c.object});
      pendingFramebuffer = nullptr;
    }
  }
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].layout, RenderTextureLayout::DEPTH_READ);
  EXPECT_EQ(steps[0].framebuffer, &readOnlyFramebuffer);
  EXPECT_EQ(steps[0].set3, slotSet(true));
  EXPECT_EQ(steps[1].layout, RenderTextureLayout::DEPTH_WRITE);
  EXPECT_EQ(steps[1].framebuffer, &framebuffer);
  EXPECT_EQ(steps[1].set3, slotSet(false));
  EXPECT_EQ(log().countOf(Op::Draw), 3u);
}

// Copies share the slot numbering of the cached textures. The map gives slots 0 to 2 with 1 free,
// so three copies land in 1, 3 and 4. A second run with seven copies then makes the descriptor set
// too small.
TEST_F(FramebufferRendererTest, TileCopiesTakeFreeSlotsThenNewOnesAndTheSetRegrows) {
  {
    // The lock guards direct changes to the map. The enclosing block releases it before the
    // renderer takes its copy of the cache state.
    std::lock_guard<std::mutex> lock(cache.textureMapMutex);
    for (std::uint64_t h = 1; h <= 3; h++) {
      auto t = std::make_unique<render::CachedTexture>();
      t->texture = device.createTexture(render::texture2DSpec(8, 8, rhi::RenderFormat::R8G8B8A8_UNORM, 0));
      cache.textureMap.add(h, 0, std::move(t));
    }
    // Slot 1 as an eviction leaves it.
    cache.textureMap.textures[1].reset();
    cache.textureMap.freeIndices.push_back(1);
  }
  std::vector<std::unique_ptr<rhi::RenderTexture>> copyTextures;
  // The used part, 40 by 20, is smaller than the texture, 64 by 32. Scales have to come from the
  // first and textureDimensions from the second, and different numbers make a mix-up visible.
  std::vector<FramebufferRenderer::TileCopyTexture> copies(7);
  for (std::size_t i = 0; i < copies.size(); i++) {
    copyTextures.push_back(device.createTexture(render::texture2DSpec(64, 32, rhi::RenderFormat::R8G8B8A8_UNORM, 0)));
    copies[i].texture = copyTextures.back().get();
    copies[i].width = 40;
    copies[i].height = 20;
    copies[i].textureWidth = 64;
    copies[i].textureHeight = 32;
  }
  // The lookup is a plain function with a context pointer, here the vector of copies. The tile's
  // hash serves as the index, and a hash past the end gives null, the answer for a copy that does
  // not exist.
  const FramebufferRenderer::TileCopyTextures lookup{
      [](void* context, std::uint64_t id) -> const FramebufferRenderer::TileCopyTexture* {
        auto& list = *static_cast<std::vector<FramebufferRenderer::TileCopyTexture>*>(context);
        return id < list.size() ? &list[id] : nullptr;
      },
      &copies};

  // Plays one workload with the given number of copies and one extra tile whose copy is missing.
  // copyTextureCacheState runs each time, so slots start again from the three of the map instead
  // of following on from the last run.
  auto run = [&](std::uint32_t tileCopyCount) {
    std::vector<render::DrawCallTile> tiles(tileCopyCount + 1);
    for (std::uint32_t i = 0; i < tileCopyCount; i++) {
      tiles[i].valid = 1;
      tiles[i].fromTileCopy = 1;
      tiles[i].hash = i;
      tiles[i].tileCopyWidth = 20;
      tiles[i].tileCopyHeight = 10;
    }
    tiles[tileCopyCount].valid = 1;
    tiles[tileCopyCount].fromTileCopy = 1;
    tiles[tileCopyCount].hash = 99;  // not in the tracker
    std::vector<render::GPUTile> gpu(tiles.size());
    gpu.back().textureIndex = 1234;
    renderer->beginWorkload(&worker, false, 1.0f, {});
    renderer->copyTextureCacheState(cache);
    renderer->assignTileTextures(tiles.data(), std::uint32_t(tiles.size()), gpu.data(), lookup, cache, 0);
    renderer->updateParameterBuffers(&worker, buffers);
    renderer->waitForUploads();
    return gpu;
  };

  const auto gpu = run(3);
  EXPECT_EQ(gpu[0].textureIndex, 1u);  // the free slot first
  EXPECT_EQ(gpu[1].textureIndex, 3u);  // then past the last one
  EXPECT_EQ(gpu[2].textureIndex, 4u);
  EXPECT_EQ(gpu[3].textureIndex, 1234u);  // a missing copy keeps its record
  // The copy is 40 texels wide for a tile of 20, and 20 high for a tile of 10, so both axes scale
  // by 2.
  EXPECT_FLOAT_EQ(gpu[0].tcScale[0], 2.0f);
  EXPECT_FLOAT_EQ(gpu[0].ulScale[1], 2.0f);
  EXPECT_FLOAT_EQ(gpu[0].textureDimensions[0], 64.0f);
  EXPECT_EQ(gpu[0].flags & 0x1Fu, 7u);  // sampled directly
  // Three slots from the map and two added at the end. The copy placed in slot 1 does not raise
  // the count.
  EXPECT_EQ(renderer->textureCount, 5u);
  EXPECT_EQ(textureSet().descriptorCount(), 9u);  // (3 x 5 + 3) / 2
  EXPECT_EQ(textureSet().textureAt(0), cache.textureMap.textures[0]->texture.get());
  EXPECT_EQ(textureSet().textureAt(2), cache.textureMap.textures[2]->texture.get());
  EXPECT_EQ(textureSet().textureAt(1), copies[0].texture);
  EXPECT_EQ(textureSet().textureAt(4), copies[2].texture);
  for (const LoggedSet::TextureWrite& w : textureSet().textureWrites)
    EXPECT_EQ(w.layout, RenderTextureLayout::SHADER_READ);

  // Seven copies need 3 + 6 slots: the set of 9 cannot hold a tenth descriptor.
  const std::uint32_t oldSet = textureSet().creation;
  // One copy takes slot 1 and six take 3 to 8, which makes 9 slots and a new size of (3 x 9 + 3) /
  // 2 = 15. The new set starts empty, so the cached textures in 0 and 2 must be written again
  // along with the copies.
  run(7);
  EXPECT_GT(textureSet().creation, oldSet);
  EXPECT_EQ(renderer->textureCount, 9u);
  EXPECT_EQ(textureSet().descriptorCount(), 15u);
  EXPECT_EQ(textureSet().textureAt(0), cache.textureMap.textures[0]->texture.get());
  EXPECT_EQ(textureSet().textureAt(2), cache.textureMap.textures[2]->texture.get());
  EXPECT_EQ(textureSet().textureAt(8), copies[6].texture);
}

// Texture descriptors are rewritten when the cache changes, not once per workload. textureWrites
// adds up over the whole test, so its size shows what a further prepare() wrote: 1, still 1, then
// 2.
TEST_F(FramebufferRendererTest, AnUnchangedMapVersionWritesNoTextureDescriptor) {
  {
    std::lock_guard<std::mutex> lock(cache.textureMapMutex);
    auto t = std::make_unique<render::CachedTexture>();
    // Only tmem is set and texture stays null, so the slot has to fall back to the raw data.
    t->tmem = device.createTexture(render::texture2DSpec(4096, 1, rhi::RenderFormat::R8_UINT, 0));
    cache.textureMap.add(7, 0, std::move(t));
  }
  prepare();
  ASSERT_EQ(textureSet().textureWrites.size(), 1u);  // the raw TMEM texture, not decoded
  EXPECT_EQ(textureSet().textureWrites[0].texture, cache.textureMap.textures[0]->tmem.get());
  prepare();
  EXPECT_EQ(textureSet().textureWrites.size(), 1u);
  {
    std::lock_guard<std::mutex> lock(cache.textureMapMutex);
    cache.textureMap.replacementsEnabled = false;  // a switch of replacements writes every slot again
  }
  prepare();
  EXPECT_EQ(textureSet().textureWrites.size(), 2u);
}

// Without a color target there is nothing to shade, so the vertex test and the draw after it are
// dropped together with their pipeline state. The fill remains and becomes a depth clear.
TEST_F(FramebufferRendererTest, ADepthOnlyPairRecordsItsClearsAlone) {
  Projection& p = addViewport();
  DrawCall fill;
  fill.otherModeH = kFillMode;
  // The upper fourteen bits are all set, and the clear is expected at depth 1.0.
  fill.fillColor = 0xFFFC;
  fill.rect = pixels(0, 0, 320, 240);
  addCall(p, fill);
  DrawCall marker;
  marker.vertexTestMode = 1;
  addCall(p, marker);
  addCall(p);
  prepare(false);
  draw();
  ASSERT_EQ(log().countOf(Op::ClearDepth), 1u);
  EXPECT_FLOAT_EQ(log().first(Op::ClearDepth)->depth, 1.0f);
  EXPECT_EQ(log().first(Op::ClearDepth)->counts[0], 0u);
  EXPECT_FALSE(log().first(Op::ClearDepth)->clearStencil);
  for (Op op : {Op::Draw, Op::DrawIndexed, Op::Dispatch, Op::BindGraphicsLayout, Op::BindGraphicsSet, Op::BindPipeline})
    EXPECT_EQ(log().countOf(op), 0u) << int(op);
  const Call* barriers = log().first(Op::Barriers);
  // One barrier instead of two, as the null color target must not be given an entry.
  ASSERT_EQ(barriers->barrierCount, 1u);
  EXPECT_EQ(barriers->barriers[0].layout, RenderTextureLayout::DEPTH_WRITE);
}

// A refused pair still uses up a slot number. Callers draw by slot, so skipping it would move
// later pairs down by one and draw the wrong one.
TEST_F(FramebufferRendererTest, APairIndexOutsideTheWorkloadIsRefusedAndKeepsItsSlot) {
  Projection& p = addProjection(Projection::Triangle);
  addCall(p);
  renderer->beginWorkload(&worker, false, 1.0f, {});
  FramebufferRenderer::PairDescription bad = description();
  bad.pairIndex = 1;  // the workload holds one pair
  testing::internal::CaptureStderr();
  renderer->addFramebufferPair(bad);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Framebuffer pair 1 is not in the workload"), std::string::npos) << err;
  renderer->addFramebufferPair(description());
  // Two slots are used but only the good pair left an instance. Slot 0 is empty and slot 1 holds
  // the single draw.
  EXPECT_EQ(renderer->pairSlotsUsed, 2u);
  EXPECT_EQ(renderer->instances.size(), 1u);
  renderer->copyTextureCacheState(cache);
  renderer->updateParameterBuffers(&worker, buffers);
  renderer->waitForUploads();
  log().clear();
  renderer->drawFramebufferPair(&worker, 0);
  // Drawing the refused slot is allowed and records nothing at all, not even barriers. A slot that
  // was never handed out, such as 2 below, is reported as well.
  EXPECT_EQ(log().count, 0u);
  renderer->drawFramebufferPair(&worker, 1);
  EXPECT_EQ(log().countOf(Op::Draw), 1u);
  log().clear();
  testing::internal::CaptureStderr();
  renderer->drawFramebufferPair(&worker, 2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No framebuffer pair"), std::string::npos);
  EXPECT_EQ(log().count, 0u);
}

// Slots end at kMaxTextureSlots, 8192. Copies past the end keep the texture index their tile had,
// and their number is reported in one message.
TEST_F(FramebufferRendererTest, TileCopiesStopAtTheSlotsTheShadersDeclare) {
  std::vector<render::DrawCallTile> tiles(4);
  for (auto& t : tiles) {
    t.valid = 1;
    t.fromTileCopy = 1;
  }
  FramebufferRenderer::TileCopyTexture copy;
  std::unique_ptr<rhi::RenderTexture> texture =
      device.createTexture(render::texture2DSpec(32, 32, rhi::RenderFormat::R8G8B8A8_UNORM, 0));
  copy.texture = texture.get();
  // Ignores the id and returns the same copy for each tile, so slots are the only thing that can
  // run out.
  const FramebufferRenderer::TileCopyTextures lookup{
      [](void* context, std::uint64_t) { return static_cast<const FramebufferRenderer::TileCopyTexture*>(context); },
      &copy};
  std::vector<render::GPUTile> gpu(tiles.size());
  for (auto& g : gpu) g.textureIndex = 77;
  renderer->beginWorkload(&worker, false, 1.0f, {});
  renderer->copyTextureCacheState(cache);
  // Set after copyTextureCacheState, which takes the count from the cache and would undo it.
  // Starting at 8190 leaves room for two of the four copies.
  renderer->textureCount = FramebufferRenderer::kMaxTextureSlots - 2;
  testing::internal::CaptureStderr();
  renderer->assignTileTextures(tiles.data(), 4, gpu.data(), lookup, cache, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(gpu[0].textureIndex, 8190u);
  EXPECT_EQ(gpu[1].textureIndex, 8191u);
  EXPECT_EQ(gpu[2].textureIndex, 77u);
  EXPECT_EQ(gpu[3].textureIndex, 77u);
  EXPECT_EQ(renderer->textureCount, 8192u);
  EXPECT_NE(err.find("2 tile copies found no texture slot"), std::string::npos) << err;
  renderer->updateParameterBuffers(&worker, buffers);
  renderer->waitForUploads();
  const LoggedSet* set = &textureSet();
  // The usual growth would give (3 x 8192 + 3) / 2 = 12289 descriptors, so the size has to be
  // capped at the limit.
  EXPECT_EQ(set->descriptorCount(), 8192u);
  renderer->updateParameterBuffers(&worker, buffers);  // full, yet not remade
  renderer->waitForUploads();
  EXPECT_EQ(&textureSet(), set);
}

// The log is checked for what a draw pushes, which state is shared between draws and how a noise
// draw is split into passes.
TEST_F(FramebufferRendererTest, DrawsPushTheirIndexAndTransformAndSkipEmptyScissors) {
  Projection& p = addProjection(Projection::Rectangle);
  DrawCall rect;
  rect.rect = pixels(10, 10, 50, 30);
  rect.vertexStart = 12;
  addCall(p, rect);
  rect.scissorRect = pixels(5, 5, 5, 50);  // no width
  addCall(p, rect);
  DrawCall noise = {};
  noise.rect = pixels(0, 0, 8, 8);
  noise.renderParams.omH = 2u << 6;  // RGB noise dither
  addCall(p, noise);
  noisePasses = 1;
  prepare();
  draw();
  const auto pushes = callsOf(Op::PushGraphics);
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0]->byteCount, sizeof(render::RasterParams));
  // The push block starts with the call index. At byte 16 lies a scale of the rectangle: it is 40
  // pixels wide, from 10 to 50, so the value is 40 / 320 = 0.125.
  EXPECT_EQ(pushes[0]->pushed<std::uint32_t>(0), 0u);
  EXPECT_FLOAT_EQ(pushes[0]->pushed<float>(16), 40.0f / 320.0f);
  EXPECT_EQ(pushes[1]->pushed<std::uint32_t>(0), 2u);  // the skipped draw keeps its index
  // The noise draw is drawn three times, through the add and subtract pipelines.
  EXPECT_EQ(log().countOf(Op::Draw), 4u);
  const auto pipelines = callsOf(Op::BindPipeline);
  ASSERT_GE(pipelines.size(), 3u);
  EXPECT_EQ(pipelines[pipelines.size() - 2]->object, uber.noiseAddPipeline.get());
  EXPECT_EQ(pipelines.back()->object, uber.noiseSubtractPipeline.get());
  EXPECT_EQ(log().countOf(Op::Scissor), 1u);  // both drawn share theirs
  // The list state: layout, sets 0 to 3 and the viewport.
  EXPECT_EQ(log().first(Op::BindGraphicsLayout)->object, uber.pipelineLayout.get());
  // Four binds are the initial sets alone. No draw here switches the depth state, so set 3 is not
  // bound a second time.
  EXPECT_EQ(log().countOf(Op::BindGraphicsSet), 4u);
  EXPECT_FLOAT_EQ(log().first(Op::Viewport)->viewport.width, 320.0f);
}

// Repeats one workload four times and counts heap allocations in the three calls made while
// recording. The first round may create slots and grow vectors; by the last, that storage must be
// reused.
TEST_F(FramebufferRendererTest, ASameShapeWorkloadAllocatesNothingOnceWarm) {
  Projection& rsp = addViewport();
  DrawCall marker;
  marker.vertexTestMode = 1;
  addCall(rsp, marker);
  for (int i = 0; i < 8; i++) addCall(rsp);
  DrawCall close;
  close.vertexTestMode = 2;
  addCall(rsp, close);
  DrawCall decal;
  decal.renderParams.omL = kDecal;
  addCall(rsp, decal);
  DrawCall update;
  update.renderParams.omL = kDepthUpdate;
  addCall(rsp, update);
  // This may move the projections, leaving rsp dangling, so the RSP calls have to be added before
  // it.
  Projection& rects = addProjection(Projection::Rectangle);
  DrawCall fill;
  fill.otherModeH = kFillMode;
  fill.rect = pixels(0, 0, 160, 120);
  addCall(rects, fill);
  for (int i = 0; i < 6; i++) {
    DrawCall rect;
    rect.rect = pixels(10 * i, 0, 10 * i + 8, 8);
    // Odd rectangles get noise and even ones do not, which makes the pipeline change between
    // draws.
    rect.renderParams.omH = (i & 1) != 0 ? 2u << 6 : 0;
    rect.tileIndex = i % 4;
    rect.tileCount = 1;
    addCall(rects, rect);
  }
  {
    std::lock_guard<std::mutex> lock(cache.textureMapMutex);
    auto t = std::make_unique<render::CachedTexture>();
    t->texture = device.createTexture(render::texture2DSpec(8, 8, rhi::RenderFormat::R8G8B8A8_UNORM, 0));
    cache.textureMap.add(5, 0, std::move(t));
  }
  std::vector<render::DrawCallTile> tiles(4);
  for (std::size_t i = 0; i < tiles.size(); i++) {
    tiles[i].valid = 1;
    // Tiles 0 and 1 are copies, 2 and 3 find the cached texture under hash 5. The rectangles use i
    // % 4, so both kinds are drawn from.
    tiles[i].fromTileCopy = i < 2 ? 1 : 0;
    tiles[i].hash = i < 2 ? i : 5;
    tiles[i].sampleWidth = tiles[i].sampleHeight = 8;
  }
  std::unique_ptr<rhi::RenderTexture> copyTexture =
      device.createTexture(render::texture2DSpec(32, 32, rhi::RenderFormat::R8G8B8A8_UNORM, 0));
  FramebufferRenderer::TileCopyTexture copy;
  copy.texture = copyTexture.get();
  const FramebufferRenderer::TileCopyTextures lookup{
      [](void* context, std::uint64_t) { return static_cast<const FramebufferRenderer::TileCopyTexture*>(context); },
      &copy};
  std::vector<render::GPUTile> gpu(tiles.size());
  noisePasses = 1;

  // The counts are overwritten in each round, so the checks after the loop see the fourth. Storing
  // them in a fixed array keeps the bookkeeping itself from allocating.
  unsigned long allocations[3] = {};
  unsigned long firstRound = 0;  // a new pair slot: shows the counter counts
  for (int round = 0; round < 4; round++) {
    renderer->beginWorkload(&worker, false, 1.0f, {});
    renderer->copyTextureCacheState(cache);
    {
      counting_new::CountAllocations count;
      renderer->addFramebufferPair(description());
      allocations[0] = count.allocations();
      if (round == 0) firstRound = count.allocations();
    }
    {
      counting_new::CountAllocations count;
      renderer->assignTileTextures(tiles.data(), std::uint32_t(tiles.size()), gpu.data(), lookup, cache, round);
      allocations[1] = count.allocations();
    }
    renderer->updateParameterBuffers(&worker, buffers);
    renderer->uploadBuffers(&worker, {}, nullptr, {});
    log().clear();
    {
      counting_new::CountAllocations count;
      renderer->drawFramebufferPair(&worker, 0);
      allocations[2] = count.allocations();
    }
    renderer->waitForUploads();
  }
  // Without this, a counter that did not work would report 0 throughout and the three checks below
  // would pass for nothing.
  EXPECT_GT(firstRound, 0u);
  EXPECT_EQ(allocations[0], 0u) << "addFramebufferPair";
  EXPECT_EQ(allocations[1], 0u) << "assignTileTextures";
  EXPECT_EQ(allocations[2], 0u) << "drawFramebufferPair";
  // Guards against an empty recording, which would allocate nothing either. The scene has ten RSP
  // draws, and twelve for the rectangles: three plain ones and three noise ones of three passes.
  EXPECT_GT(log().countOf(Op::Draw) + log().countOf(Op::DrawIndexed), 10u);
  EXPECT_EQ(log().overflow, 0u);
}

// Follows the order of uploadBuffers: placeholders cleared once, own buffers made writable, RSP
// pass, buffers made readable, tile copies made readable. The second round shows which of these
// steps are not repeated.
TEST_F(FramebufferRendererTest, UploadsRunTheRspPassesBetweenTheCopiesAndTheirOwnBarriers) {
  render::DrawDataDescriptorSets drawData(&device);
  // Progress counters for the three output buffers, passed by pointer in the bindings. They start
  // at zero, so the first round has vertices left to process.
  std::uint64_t processed[3] = {};
  render::DrawDataBindings bindings;
  bindings.vertexCount = 65;
  bindings.outputPositions = {buffers.rspPositions, &processed[0]};
  bindings.outputTexcoords = {buffers.rspTexcoords, &processed[1]};
  bindings.outputColors = {buffers.rspColors, &processed[2]};
  drawData.bindWorkloadBuffers(bindings);
  const render::RSPOutputBuffers outputs{buffers.rspPositions, buffers.rspTexcoords, buffers.rspColors};

  std::unique_ptr<rhi::RenderTexture> copyTexture =
      device.createTexture(render::texture2DSpec(32, 32, rhi::RenderFormat::R8G8B8A8_UNORM, 0));
  FramebufferRenderer::TileCopyTexture copy;
  copy.texture = copyTexture.get();
  const FramebufferRenderer::TileCopyTextures lookup{
      [](void* context, std::uint64_t) { return static_cast<const FramebufferRenderer::TileCopyTexture*>(context); },
      &copy};
  render::DrawCallTile tiles[2];
  for (auto& t : tiles) {
    t.valid = 1;
    t.fromTileCopy = 1;
  }
  render::GPUTile gpu[2];
  log().logBufferBarriers = true;
  for (int round = 0; round < 2; round++) {
    renderer->beginWorkload(&worker, false, 1.0f, {});
    renderer->copyTextureCacheState(cache);
    renderer->assignTileTextures(tiles, 2, gpu, lookup, cache, 0);
    renderer->updateParameterBuffers(&worker, buffers);
    log().clear();
    renderer->uploadBuffers(&worker, {}, &drawData, outputs);
    renderer->waitForUploads();

    std::vector<const Call*> barriers = callsOf(Op::Barriers);
    const Call* first = barriers.front();
    const bool dummies = first->barrierCount == 2 && first->barriers[0].texture == renderer->dummyColorTexture.get();
    EXPECT_EQ(dummies, round == 0) << "placeholders are cleared and made readable once";
    if (dummies) {
      // Written before anything can read them: a clear of both through one
      // framebuffer of the two, then the read layouts.
      EXPECT_EQ(first->barriers[0].layout, RenderTextureLayout::COLOR_WRITE);
      EXPECT_EQ(first->barriers[1].layout, RenderTextureLayout::DEPTH_WRITE);
      // Makes sure the fixed positions 1 to 4 read below exist in the log.
      ASSERT_GE(log().count, 5u);
      const Call* bound = &log().calls[1];
      ASSERT_EQ(bound->op, Op::BindFramebuffer);
      const auto* framebuffer = static_cast<const recording_rhi::FakeFramebuffer*>(bound->object);
      ASSERT_NE(framebuffer, nullptr);
      EXPECT_EQ(framebuffer->colors, std::vector<const rhi::RenderTexture*>{renderer->dummyColorTexture.get()});
      EXPECT_EQ(framebuffer->depth, renderer->dummyDepthTexture.get());
      EXPECT_EQ(log().calls[2].op, Op::ClearColor);
      EXPECT_EQ(log().calls[3].op, Op::ClearDepth);
      EXPECT_EQ(log().calls[3].depth, 1.0f);
      const Call& readable = log().calls[4];
      ASSERT_EQ(readable.op, Op::Barriers);
      ASSERT_EQ(readable.barrierCount, 2u);
      EXPECT_EQ(readable.barriers[0].layout, RenderTextureLayout::SHADER_READ);
      EXPECT_EQ(readable.barriers[1].layout, RenderTextureLayout::DEPTH_READ);
    }
    EXPECT_EQ(log().countOf(Op::ClearColor) + log().countOf(Op::ClearDepth), round == 0 ? 2u : 0u);
    // The renderer's own records: made writable for the copy before the RSP
    // pass, readable after it; then one batch for the tile copies.
    std::size_t dispatch = 0, ownBefore = 0, ownAfter = 0, tileCopies = 0, index = 0;
    for (const Call& c : log()) {
      index++;
      if (c.op == Op::Dispatch) dispatch = index;
      if (c.op != Op::Barriers) continue;
      if (c.bufferBarrierCount > 0 && c.bufferBarriers[0].buffer == renderer->frameParamsBuffer.gpuBuffer.get())
        (c.bufferBarriers[0].accessBits == rhi::RenderBufferAccess::WRITE ? ownBefore : ownAfter) = index;
      // Both tiles use the same copy and still have a binding each, so the batch has two entries
      // with this texture in front.
      if (c.barrierCount == 2 && c.barriers[0].texture == copyTexture.get()) tileCopies = index;
    }
    EXPECT_EQ(log().countOf(Op::Dispatch), round == 0 ? 1u : 0u);
    if (round == 0) {
      // 65 is one more than 64: the result of 2 shows that the group count is rounded up, so the
      // last vertex is not left out.
      EXPECT_EQ(log().first(Op::Dispatch)->counts[0], 2u);  // 65 vertices
      EXPECT_LT(ownBefore, dispatch);
      EXPECT_LT(dispatch, ownAfter);
    }
    EXPECT_GT(ownBefore, 0u);
    EXPECT_LT(ownAfter, tileCopies);
    drawData.bindWorkloadBuffers(bindings);  // all processed: the next round has no process pass
  }
}

// Uses a real FramebufferTracker in place of a hand-written lookup, to check that the ids and
// sizes it keeps reach the tiles in the form the renderer expects.
TEST_F(FramebufferRendererTest, TheTrackersTileCopiesAreSampledByTheirTexturesAndSizes) {
  render::FramebufferTracker tracker;
  render::RenderTargetTable table;
  render::Framebuffer& fb = tracker.getOrCreateFramebuffer(0x100000, 2, 320, 240);
  fb.lastWriteKind = 1;
  render::TileCopyDescription region;
  region.address = 0x100000;
  region.siz = 2;
  region.right = 40;
  region.bottom = 20;
  region.lineWidth = 40;
  // The id 5 given here is what a tile must carry as its hash to find this copy. The region is 40
  // by 20 and starts at the framebuffer's own address.
  const std::vector<render::FramebufferOperation> ops = {render::FramebufferTracker::makeTileCopyOperation(5, region)};
  std::set<render::RenderTarget*> resized;
  tracker.prepareTileOperations(&worker, ops, {1.0f, 1.0f}, table, resized);
  ASSERT_NE(tracker.findTileCopy(5), nullptr);

  std::vector<render::DrawCallTile> tiles(2);
  for (auto& t : tiles) {
    t.valid = 1;
    t.fromTileCopy = 1;
    t.tileCopyWidth = 20;
    t.tileCopyHeight = 10;
    // What the tile may address (a background's tile wraps at 32768 texels)
    // does not scale the copy: the copy's own extent in texels does.
    t.sampleWidth = t.sampleHeight = 32768;
  }
  tiles[0].hash = 5;
  tiles[1].hash = 6;  // never made
  std::vector<render::GPUTile> gpu(2);
  gpu[1].textureIndex = 99;
  render::TrackerTileCopies copies(tracker);
  renderer->beginWorkload(&worker, false, 1.0f, {});
  renderer->copyTextureCacheState(cache);
  renderer->assignTileTextures(tiles.data(), 2, gpu.data(), copies.lookup(), cache, 0);
  // The cache is empty, so the first copy takes slot 0.
  EXPECT_EQ(gpu[0].textureIndex, 0u);
  // 40 / 20 = 2, from the copy's width over tileCopyWidth. Had sampleWidth been used, the 32768
  // set above would give a very different scale.
  EXPECT_FLOAT_EQ(gpu[0].tcScale[0], 2.0f);
  EXPECT_FLOAT_EQ(gpu[0].textureDimensions[0], 64.0f);  // allocations come in steps of 32
  EXPECT_FLOAT_EQ(gpu[0].textureDimensions[1], 32.0f);
  EXPECT_EQ(gpu[1].textureIndex, 99u);
  // The tile without a copy adds no binding, so the list does not hold a null texture for it.
  ASSERT_EQ(renderer->tileCopyBindings.size(), 1u);
  EXPECT_EQ(renderer->tileCopyBindings[0].texture, tracker.findTileCopy(5)->texture.get());
}

}  // namespace
