// Frames of the workload stage on a real Vulkan device with the validation
// layer on: the targets the pairs draw into, the dummy depth target, the
// generated frame's override and copy, and the GPU time.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

#include "render/application.h"
#include "render/command_worker.h"
#include "render/fixed_pipeline_set.h"
#include "render/framebuffer_tracker.h"
#include "render/render_target.h"
#include "render/workload_stage.h"
#include "vulkan_fixture.h"

namespace {
using namespace render;

// Builds a workload stage with its worker and shared state on the fixture's device, fills workload
// 0 by hand and calls renderFrame directly. A test calls start() first, since the sample count is
// fixed there, then adds pairs, and then builds the request, which takes its record from the pairs
// present at that moment. Results are read back from the shared target table, the framebuffer
// tracker and the stage's own fields.
class WorkloadProcessingGpu : public rhi_test::VulkanTest {
 protected:
  void SetUp() override {
    VulkanTest::SetUp();
    // A fatal failure in the base set-up returns from that function alone, so without this check
    // the lines below would go on with a device that may not exist.
    if (HasFatalFailure()) return;
    worker = std::make_unique<CommandWorker>(device.get(), kWorkloadGraphicsWorker, kDirectCommandList);
    shared = std::make_unique<SharedRenderState>();
    stage = std::make_unique<WorkloadStage>();
  }

  void TearDown() override {
    // The stage was given raw pointers to the other three objects, so it goes first. All four go
    // before the base TearDown, because as members they would otherwise outlive it.
    stage.reset();
    shared.reset();
    fixedSet.reset();
    worker.reset();
    VulkanTest::TearDown();
  }

  void start(std::uint32_t samples) {
    fixedSet = std::make_unique<FixedPipelineSet>(false, false);
    fixedSet->createPipelines(renderInterface.get(), device.get());
    rhi::RenderMultisampling ms;
    ms.sampleCount = samples;
    fixedSet->createMultisamplePipelines(renderInterface.get(), device.get(), ms);
    // The target table gets the same sample count as the pipelines, because Vulkan requires a
    // pipeline and the attachments it draws into to agree on it.
    shared->renderTargetTable.setMultisampling(ms);
    WorkloadStage::Context context;
    context.device = device.get();
    context.worker = worker.get();
    context.sharedState = shared.get();
    context.shaderLibrary = fixedSet.get();
    stage->start(context);
  }

  // A pair of `width` x `rows` at the address, without draw calls.
  FramebufferPair& addPair(std::uint32_t address, std::uint16_t width, std::int32_t rows) {
    Workload& w = stage->workloads[0];
    // A slot is appended when none is left beyond the count; otherwise an existing one is reused,
    // and fields not set below keep their old values.
    if (w.framebufferPairs.size() <= w.framebufferPairCount) w.framebufferPairs.emplace_back();
    FramebufferPair& pair = w.framebufferPairs[w.framebufferPairCount++];
    pair.colorAddress = address;
    pair.colorWidth = width;
    pair.colorSiz = 2;
    pair.colorChanged = 1;
    // Corners are in quarter pixels: 320 x 240 gives 1280 x 960.
    pair.drawColorRect = SubpixelRect::fromCorners(0, 0, width * 4, rows * 4);
    return pair;
  }

  WorkloadStage::FrameRequest frame(float scale) {
    WorkloadStage::FrameRequest request;
    // The record is rebuilt from workload 0 here, so pairs must be added or changed before this
    // call. Record 1 is passed as the previous one without being rebuilt.
    stage->interpolationRecords[0].rebuild(stage->workloads, 0);
    request.currentRecord = &stage->interpolationRecords[0];
    request.previousRecord = &stage->interpolationRecords[1];
    request.parameters.resolutionScale[0] = request.parameters.resolutionScale[1] = scale;
    request.parameters.downsampleMultiplier = 4;
    return request;
  }

  // One 320 x 240 pair at 0x100000, whose frame the request asks to be
  // drawn into `generated` (single-sampled) in place of the game's target.
  WorkloadStage::FrameRequest generatedFrame(RenderTarget& generated, float scale) {
    addPair(0x100000, 320, 240);
    WorkloadStage::FrameRequest request = frame(scale);
    // The key repeats the address, width and size of the pair added above, and index 0 is right
    // only while that pair is the workload's first.
    request.targetKey = {0x100000, 320, 2, RenderTarget::kColorUsage};
    request.targetPairIndex = 0;
    request.generatedTarget = &generated;
    request.generatedTargetIndex = 1;
    return request;
  }

  // A missing target is created by the lookup, so a test recognises an undrawn one by isEmpty(),
  // not by a null result.
  RenderTarget& targetOf(std::uint32_t address, std::uint32_t width) {
    return shared->renderTargetTable.getOrCreate({address, width, 2, RenderTarget::kColorUsage});
  }

  std::unique_ptr<CommandWorker> worker;
  std::unique_ptr<FixedPipelineSet> fixedSet;
  std::unique_ptr<SharedRenderState> shared;
  std::unique_ptr<WorkloadStage> stage;
};

TEST_F(WorkloadProcessingGpu, PairsWithoutDepthShareOneDummyDepthTargetThatOnlyGrows) {
  start(1);
  addPair(0x100000, 320, 240);
  stage->workloads[0].viOutputHeight = 240;
  // The index is compared relative to this start value; each rendered frame must advance it by
  // one.
  const std::uint32_t samples = stage->gpuTimeLog.historyIndex();
  stage->renderFrame(frame(1.0f));
  RenderTarget* dummy = stage->dummyDepthTarget.get();
  ASSERT_NE(dummy, nullptr);
  EXPECT_TRUE(dummy->isDepth());
  EXPECT_EQ(dummy->width, 320u);
  EXPECT_EQ(targetOf(0x100000, 320).width, 320u);
  EXPECT_EQ(stage->gpuTimeLog.historyIndex(), samples + 1);

  // 640x480 over a VI of 240 at scale 4 is drawn at scale 2.
  Workload& w = stage->workloads[0];
  w.framebufferPairs[0].colorWidth = 640;
  w.framebufferPairs[0].drawColorRect = SubpixelRect::fromCorners(0, 0, 640 * 4, 480 * 4);
  stage->renderFrame(frame(4.0f));
  // The same object must have been resized in place, so the pointer taken after the first frame is
  // still good for the size checks below.
  EXPECT_EQ(stage->dummyDepthTarget.get(), dummy);
  RenderTarget& large = targetOf(0x100000, 640);
  EXPECT_EQ(large.width, 1280u);
  EXPECT_EQ(large.height, 960u);
  // The 480 rows are twice the VI's 240, which halves both requested fours: the scale becomes 2,
  // giving 640 x 2 = 1280 and 480 x 2 = 960, and the multiplier becomes 2.
  EXPECT_EQ(large.downsampleMultiplier, 2u);
  EXPECT_EQ(dummy->width, 1280u);
  EXPECT_EQ(dummy->height, 960u);
  EXPECT_EQ(stage->gpuTimeLog.historyIndex(), samples + 2);
}

TEST_F(WorkloadProcessingGpu, ARenderLimitOfPairTwoDrawsPairsZeroToTwo) {
  start(1);
  for (std::uint32_t i = 0; i < 4; ++i) addPair(0x100000 * (i + 1), 160, 120);
  WorkloadStage::FrameRequest request = frame(1.0f);
  // The limit is an inclusive pair index: 2 lets pairs 0, 1 and 2 through, and pair 3 at 0x400000
  // must leave no framebuffer in the tracker.
  request.renderLimit[1] = 2;
  stage->renderFrame(request);
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_NE(shared->framebufferTracker.findFramebuffer(0x100000 * (i + 1)), nullptr) << "pair " << i;
  EXPECT_EQ(shared->framebufferTracker.findFramebuffer(0x400000), nullptr);
}

TEST_F(WorkloadProcessingGpu, APairWithoutAreaIsNotDrawnYetItsOperationsAreRecorded) {
  start(1);
  FramebufferTracker& tracker = shared->framebufferTracker;
  // Registers the copy's source before the operation is prepared, with the address and size the
  // first pair will draw to.
  tracker.getOrCreateFramebuffer(0x100000, 2, 160, 120);
  TileCopyDescription region;
  region.address = 0x100000;
  region.siz = 2;
  region.right = 32;
  region.bottom = 16;
  region.lineWidth = 32;
  const std::uint64_t id = tracker.allocateTileCopyId(32, 16);
  // Made ready beforehand: the stage prepares only the lists of pairs it draws.
  const std::vector<FramebufferOperation> copy{FramebufferTracker::makeTileCopyOperation(id, region)};
  std::set<RenderTarget*> resized;
  tracker.prepareTileOperations(worker.get(), copy, {1.0f, 1.0f}, shared->renderTargetTable, resized);
  ASSERT_NE(tracker.findTileCopy(id), nullptr);
  // The flag is still set after preparation, so finding it cleared after the frame shows that the
  // copy itself was recorded.
  ASSERT_EQ(tracker.findTileCopy(id)->newTexture, 1);

  addPair(0x100000, 160, 120);
  FramebufferPair& empty = addPair(0x200000, 160, 120);
  empty.drawColorRect.makeEmpty();
  // The copy hangs on the pair without area but reads from 0x100000, which the pair before it
  // draws in the same frame.
  empty.endOperations = copy;
  stage->renderFrame(frame(1.0f));

  EXPECT_EQ(tracker.findFramebuffer(0x200000), nullptr);
  EXPECT_TRUE(targetOf(0x200000, 160).isEmpty());
  // The copy was taken from the first pair's target.
  EXPECT_EQ(tracker.findTileCopy(id)->newTexture, 0);
  // The source set on the first pair's target shows which target the copy read.
  EXPECT_NE(targetOf(0x100000, 160).tileCopySourceSet, nullptr);
}

TEST_F(WorkloadProcessingGpu, WithoutMultisamplingAGeneratedFrameReplacesTheGamesTargetForOneFrame) {
  start(1);
  // The request holds a plain pointer to this local target, which therefore has to outlive
  // renderFrame.
  RenderTarget generated(0x100000, RenderTarget::kColorUsage, rhi::RenderMultisampling{}, false);
  stage->renderFrame(generatedFrame(generated, 2.0f));
  // 320 x 240 at scale 2 is 640 x 480, so the generated target was sized by the frame in place of
  // the game's.
  EXPECT_EQ(generated.width, 640u);
  EXPECT_EQ(generated.height, 480u);
  // The override is gone and the game's own target was never drawn.
  RenderTarget& own = targetOf(0x100000, 320);
  EXPECT_NE(&own, &generated);
  EXPECT_TRUE(own.isEmpty());
}

// The generated target has one sample and the table's targets have four, so here the pair is drawn
// into the game's own target first. That is why `own` must be filled, unlike in the test without
// multisampling.
TEST_F(WorkloadProcessingGpu, WithFourSamplesTheMatchedPairIsCopiedIntoTheGeneratedFrame) {
  start(4);
  RenderTarget generated(0x100000, RenderTarget::kColorUsage, rhi::RenderMultisampling{}, false);
  stage->renderFrame(generatedFrame(generated, 1.0f));
  RenderTarget& own = targetOf(0x100000, 320);
  EXPECT_NE(&own, &generated);
  EXPECT_FALSE(own.isEmpty());
  EXPECT_EQ(own.multisampling.sampleCount, 4u);
  EXPECT_EQ(generated.width, own.width);
  EXPECT_EQ(generated.height, own.height);
  EXPECT_FALSE(generated.isEmpty());
}

}  // namespace
