// The workload ring and the "Render Workload" and "Render Idle" threads over
// a frame hook that stands in for the GPU work. Also run under
// ThreadSanitizer; a hang ends at the test's time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "interpolation_fixture.h"
#include "kit/fake_clock.h"
#include "render/application.h"
#include "render/workload_stage.h"

namespace {
using namespace render;
using namespace std::chrono_literals;

// Opens once; every waiter passes from then on.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    condition_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool open_ = false;
};

struct RenderedFrame {
  std::uint32_t slot;
  std::uint64_t workloadId;
  float current, previous, timeStep;
  std::uint32_t generatedTargetIndex;
  RenderTargetKey targetKey;
  std::int32_t targetPairIndex;
  const InterpolationRecord* currentRecord;
  const InterpolationRecord* previousRecord;
};

class WorkloadStageThreads : public testing::Test {
 protected:
  ~WorkloadStageThreads() override { stopAll(); }

  // The stage first: its threads call the hooks, which use the fixture.
  void stopAll() {
    stage.reset();
    presenting = false;
    if (presentDouble.joinable()) presentDouble.join();
  }

  // A present thread as the real one behaves towards the workload thread:
  // it takes the shared mutex at the start of every request (and, asked
  // to, flags a window resize there) and consumes the generated frames of
  // both sets in order.
  void startPresenting(bool resizeEveryThirdRequest) {
    presenting = true;
    presentDouble = std::thread([this, resizeEveryThirdRequest] {
      std::uint32_t round = 0;
      while (presenting.load()) {
        std::this_thread::sleep_for(300us);  // paced to the display
        {
          std::lock_guard lock(shared.mutex);
          if (resizeEveryThirdRequest && ++round % 3 == 0) shared.swapChainSizeChanged = true;
        }
        {
          std::unique_lock lock(shared.framesMutex);
          shared.framesChanged.wait_for(lock, 200us);
          for (InterpolatedFrameSet& set : shared.frameSets)
            if (set.presentedCount < set.producedCount) set.presentedCount += 1;
        }
        shared.framesChanged.notify_all();
      }
    });
  }

  // Manual rate 0 leaves the game's own rate; idle work off unless asked.
  void configure(std::int32_t manualRate, bool idleWork = false) {
    std::lock_guard lock(shared.mutex);
    shared.userConfig.refreshRate =
        manualRate == 0 ? UserConfiguration::RefreshRate::Original : UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = manualRate;
    shared.userConfig.idleWorkActive = idleWork;
    shared.userConfigChanged = true;
    shared.userConfigVersion += 1;
    shared.displayRefreshRate = 0;
  }

  void start(std::function<void(const WorkloadStage::FrameRequest&)> onFrame = {},
             std::function<void(WorkloadStage&)> onIdle = {}) {
    WorkloadStage::Hooks hooks;
    hooks.renderFrame = [this, onFrame](WorkloadStage& s, const WorkloadStage::FrameRequest& request) {
      if (onFrame) onFrame(request);
      {
        std::lock_guard lock(framesMutex);
        frames.push_back({request.slot, s.workloads[request.slot].workloadId, request.currentWeight,
                          request.previousWeight, request.timeStep, request.generatedTargetIndex, request.targetKey,
                          request.targetPairIndex, request.currentRecord, request.previousRecord});
      }
      framesChanged.notify_all();
    };
    hooks.idleDispatch = std::move(onIdle);
    stage->setHooks(std::move(hooks));
    WorkloadStage::Context context;
    context.sharedState = &shared;
    stage->start(context);
  }

  // Fills the write slot as a full sync would and commits it. With a
  // candidate the slot has one pair at 0x100 that the present marked as
  // displayed.
  void commit(std::uint64_t id, std::uint32_t gameRate, std::uint64_t presentId, bool candidate = false) {
    Workload& w = stage->writeSlot();
    w.reset();
    w.workloadId = id;
    w.presentId = presentId;
    w.gameRate = gameRate;
    w.replay = false;
    w.viOutputWidth = 320;
    w.viOutputHeight = 240;
    if (candidate) {
      if (w.framebufferPairs.empty()) w.framebufferPairs.emplace_back();
      FramebufferPair& pair = w.framebufferPairs[0];
      pair.reset();
      pair.colorAddress = 0x100;
      pair.colorWidth = 320;
      pair.colorSiz = 2;
      pair.drawColorRect = SubpixelRect::fromCorners(0, 0, 320 * 4, 240 * 4);
      w.framebufferPairCount = 1;
      std::lock_guard lock(shared.targetsMutex);
      shared.framebufferTracker.getOrCreateFramebuffer(0x100, 2, 320, 240).displayed = 1;
    }
    stage->commitSlot();
  }

  void waitForFrames(std::size_t count) {
    std::unique_lock lock(framesMutex);
    framesChanged.wait(lock, [&] { return frames.size() >= count; });
  }

  std::vector<RenderedFrame> renderedFrames() {
    std::lock_guard lock(framesMutex);
    return frames;
  }

  // Returns once the workload has been processed to its end.
  void finish(std::uint64_t id) {
    stage->blockUntilProcessed(id);
    stage->syncWithThread();
  }

  InterpolatedFrameSet currentSet() {
    std::lock_guard lock(shared.framesMutex);
    return shared.frameSets[shared.currentFrameSet];
  }

  SharedRenderState shared;
  std::unique_ptr<WorkloadStage> stage = std::make_unique<WorkloadStage>();
  std::mutex framesMutex;
  std::condition_variable framesChanged;
  std::vector<RenderedFrame> frames;
  std::atomic<bool> presenting{false};
  std::thread presentDouble;
};

// Time moves only when a frame hook says so, so budgets never skip frames
// because the machine is slow.
class WorkloadStageOnFakeClock : public WorkloadStageThreads {
 protected:
  ~WorkloadStageOnFakeClock() override { stopAll(); }
  kit::FakeClock clock;
};

TEST_F(WorkloadStageOnFakeClock, FromIdleTheThirdCommitWaitsUntilSlotZeroIsReleased) {
  configure(0);
  Gate gate;
  start([&](const WorkloadStage::FrameRequest& request) {
    if (request.slot == 0) gate.wait();
  });
  commit(1, 30, 1);
  commit(2, 30, 2);
  EXPECT_EQ(stage->writeSlotIndex(), 2u);
  auto third = std::async(std::launch::async, [&] { commit(3, 30, 3); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  {
    std::lock_guard lock(stage->ringMutex);
    EXPECT_EQ(stage->releasedCursor, 3u);
  }
  gate.open();
  third.get();
  EXPECT_EQ(stage->writeSlotIndex(), 3u);
  finish(3);
  const std::vector<RenderedFrame> done = renderedFrames();
  ASSERT_EQ(done.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(done[i].slot, i);
}

TEST_F(WorkloadStageOnFakeClock, AReplayIsDrawnAgainWithTheSameRecordsAndNotReleasedTwice) {
  configure(60);
  start();
  commit(1, 30, 1);
  finish(1);
  {
    std::lock_guard lock(stage->ringMutex);
    EXPECT_EQ(stage->releasedCursor, 0u);
  }
  Workload& last = stage->workloads[stage->lastCommittedSlot()];
  last.replay = true;
  last.renderLimitWeight = 0.25f;
  stage->replayLastSlot();
  waitForFrames(2);
  stage->syncWithThread();
  {
    std::lock_guard lock(stage->ringMutex);
    EXPECT_EQ(stage->releasedCursor, 0u);
    EXPECT_EQ(stage->readCursor, stage->writeCursor);
  }
  const std::vector<RenderedFrame> done = renderedFrames();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].slot, 0u);
  EXPECT_EQ(done[1].currentRecord, done[0].currentRecord);
  EXPECT_EQ(done[1].previousRecord, done[0].previousRecord);
  EXPECT_FLOAT_EQ(done[1].current, 0.25f);
  EXPECT_FLOAT_EQ(done[1].previous, 0.75f);

  // The ring goes on from the replayed slot: three more commits fit.
  last.replay = false;
  commit(2, 30, 2);
  commit(3, 30, 3);
  commit(4, 30, 4);
  finish(4);
  EXPECT_EQ(renderedFrames().size(), 5u);
}

TEST_F(WorkloadStageOnFakeClock, WaitersWakeAfterTheFirstFrameAndCandidatesComeFromTheDisplayedPair) {
  configure(60);
  Gate secondFrame;
  std::atomic<bool> inSecondFrame{false};
  start([&](const WorkloadStage::FrameRequest& request) {
    if (request.generatedTargetIndex == 1) {
      inSecondFrame = true;
      secondFrame.wait();
    }
  });
  commit(7, 20, 1, true);
  stage->blockUntilProcessed(7);
  // Released while the workload's interpolated frames are still to come.
  EXPECT_TRUE(inSecondFrame.load() || renderedFrames().size() == 1);
  secondFrame.open();
  stage->syncWithThread();

  const std::vector<RenderedFrame> done = renderedFrames();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_FLOAT_EQ(done[0].current, 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(done[2].current, 1.0f);
  EXPECT_FLOAT_EQ(done[0].timeStep, 1.0f / 60.0f);
  EXPECT_EQ(done[0].generatedTargetIndex, 0u);  // the game's own image
  EXPECT_EQ(done[1].generatedTargetIndex, 1u);
  EXPECT_EQ(done[2].generatedTargetIndex, 2u);
  EXPECT_EQ(done[0].targetKey.address, 0x100u);
  EXPECT_EQ(done[0].targetKey.usage, 1u);
  EXPECT_EQ(done[0].targetPairIndex, 0);
  const InterpolatedFrameSet set = currentSet();
  EXPECT_EQ(set.frameCount, 3u);
  EXPECT_EQ(set.producedCount, 2u);
  EXPECT_FALSE(set.complete);
  std::lock_guard lock(shared.targetsMutex);
  EXPECT_EQ(shared.candidateColorAddresses, (std::vector<std::uint32_t>{0x100}));
  EXPECT_EQ(shared.generatedFrameTargets.size(), 2u);
  {
    std::lock_guard shared_lock(shared.mutex);
    EXPECT_EQ(shared.lastWorkloadRate, 20u);
    EXPECT_EQ(shared.targetRate, 60u);
    EXPECT_TRUE(shared.userConfigApplied);
  }
}

TEST_F(WorkloadStageOnFakeClock, ANewerWorkloadCutsTheSetShort) {
  configure(60);
  Gate committed;
  start([&](const WorkloadStage::FrameRequest& request) {
    if (request.slot == 0 && request.generatedTargetIndex == 0) committed.wait();
  });
  startPresenting(false);
  commit(1, 20, 1, true);
  commit(2, 20, 2, true);
  committed.open();
  finish(2);
  const std::vector<RenderedFrame> done = renderedFrames();
  // Workload 1: its own image and one generated frame, then the newer one.
  ASSERT_GE(done.size(), 3u);
  EXPECT_EQ(done[0].workloadId, 1u);
  EXPECT_EQ(done[1].workloadId, 1u);
  EXPECT_EQ(done[2].workloadId, 2u);
  std::lock_guard lock(shared.framesMutex);
  const InterpolatedFrameSet& first = shared.frameSets[1 - shared.currentFrameSet];
  EXPECT_TRUE(first.complete);
  EXPECT_EQ(first.producedCount, 1u);
  EXPECT_EQ(first.frameCount, 3u);
}

// A model in a transform group with an id and POS 1 moves x by 10 per
// workload; at a game rate of 30 and a target of 60 each workload yields
// two frames, the first with the model halfway and the second at its new
// place. The first workload has nothing to blend against.
TEST_F(WorkloadStageOnFakeClock, AMovingModelIsDrawnHalfwayThenAtItsNewPlace) {
  configure(60);
  std::vector<std::pair<float, float>> drawn;  // weight, model x
  start([&](const WorkloadStage::FrameRequest& request) {
    stage->runInterpolationPasses(request);
    const Workload& w = stage->workloads[request.slot];
    const bool blended = !w.interpWorldTransforms.empty();
    drawn.emplace_back(request.currentWeight, (blended ? w.interpWorldTransforms : w.worldTransforms)[0](3, 0));
  });
  startPresenting(false);
  TransformGroup model = interp_fixture::group(7, 0);
  model.pos = 1;
  for (std::uint64_t id = 1; id <= 3; ++id) {
    Workload& w = interp_fixture::clear(stage->writeSlot());
    w.workloadId = id;
    w.presentId = id;
    w.gameRate = 30;
    w.viOutputWidth = 320;
    w.viOutputHeight = 240;
    interp_fixture::addProjection(w, interp_fixture::addCamera(w, identityMatrix(), identityMatrix()));
    interp_fixture::addWorld(w, interp_fixture::translated(10.0f * float(id)), model, {0, 0, 0, 1, 0, 0, 0, 1, 0});
    interp_fixture::addCall(w, 0, 0);
    FramebufferPair& pair = w.framebufferPairs[0];
    pair.colorAddress = 0x100;
    pair.drawColorRect = SubpixelRect::fromCorners(0, 0, 320 * 4, 240 * 4);
    {
      std::lock_guard lock(shared.targetsMutex);
      shared.framebufferTracker.getOrCreateFramebuffer(0x100, 2, 320, 240).displayed = 1;
    }
    stage->commitSlot();
    finish(id);
    // Shown before the next comes, so no workload lags and gives up a frame.
    while (true) {
      const InterpolatedFrameSet set = currentSet();
      if (set.presentedCount >= set.producedCount) break;
      std::this_thread::sleep_for(100us);
    }
  }
  const std::vector<std::pair<float, float>> expected = {{0.5f, 10}, {1, 10}, {0.5f, 15}, {1, 20}, {0.5f, 25}, {1, 30}};
  ASSERT_EQ(drawn.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_FLOAT_EQ(drawn[i].first, expected[i].first) << "frame " << i;
    EXPECT_FLOAT_EQ(drawn[i].second, expected[i].second) << "frame " << i;
  }
}

TEST_F(WorkloadStageOnFakeClock, AFrameOverBudgetIsSkippedAndTheSetMarkedComplete) {
  configure(60);
  start([&](const WorkloadStage::FrameRequest& request) {
    // The game's own image takes 20 ms of a 33 ms game frame.
    if (request.generatedTargetIndex == 0) clock.advance(20'000'000);
  });
  commit(1, 30, 1, true);
  finish(1);
  EXPECT_EQ(renderedFrames().size(), 1u);
  InterpolatedFrameSet set = currentSet();
  EXPECT_TRUE(set.complete);
  EXPECT_EQ(set.producedCount, 0u);
  EXPECT_EQ(set.frameCount, 2u);

  // The skipped frame's time was spent: the next workload starts in phase.
  commit(2, 30, 2, true);
  finish(2);
  const std::vector<RenderedFrame> done = renderedFrames();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_FLOAT_EQ(done[1].current, 0.5f);
}

TEST_F(WorkloadStageOnFakeClock, DestroyingTheStageWithWorkQueuedReturns) {
  configure(0);
  start([&](const WorkloadStage::FrameRequest& request) {
    if (request.slot == 0) clock.advance(1'000'000);
  });
  commit(1, 30, 1);
  commit(2, 30, 2);
  // Like the present thread, which outlives the stage, a waiter is inside
  // blockUntilProcessed while the stage goes away.
  WorkloadStage* raw = stage.get();
  auto waiter = std::async(std::launch::async, [raw] { raw->blockUntilProcessed(99); });
  for (bool waiting = false; !waiting; std::this_thread::yield()) {
    std::lock_guard lock(raw->processedMutex);
    waiting = raw->processedWaiters == 1;
  }
  auto destroyed = std::async(std::launch::async, [&] { stage.reset(); });
  EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
}

TEST_F(WorkloadStageOnFakeClock, ASettingsPushDuringAWorkloadIsAppliedByTheNext) {
  configure(0, false);
  std::atomic<int> frame{0};
  start([&](const WorkloadStage::FrameRequest&) {
    if (frame++ == 0) configure(0, true);  // pushed after the workload read the old settings
  });
  commit(1, 30, 1);
  finish(1);
  {
    std::lock_guard lock(shared.mutex);
    EXPECT_TRUE(shared.userConfigChanged);
    EXPECT_FALSE(shared.userConfigApplied);
  }
  {
    std::lock_guard lock(stage->idleMutex);
    EXPECT_FALSE(stage->idleActive);
  }
  commit(2, 30, 2);
  finish(2);
  {
    std::lock_guard lock(shared.mutex);
    EXPECT_FALSE(shared.userConfigChanged);
    EXPECT_TRUE(shared.userConfigApplied);
  }
  std::lock_guard lock(stage->idleMutex);
  EXPECT_TRUE(stage->idleActive);
}

TEST_F(WorkloadStageThreads, MisuseIsRefused) {
  WorkloadStage::Context context;
  EXPECT_THROW(stage->start(context), std::invalid_argument);
  context.sharedState = &shared;
  EXPECT_THROW(stage->start(context), std::invalid_argument);  // no device and no frame hook
  configure(0);
  start();
  EXPECT_THROW(stage->start(context), std::logic_error);
  EXPECT_THROW(stage->setHooks({}), std::logic_error);
}

TEST_F(WorkloadStageThreads, BothThreadsAreNamed) {
  configure(0);
  start();
  std::set<std::string> names;
  for (int attempt = 0; attempt < 200; ++attempt) {
    names.clear();
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      names.insert(name);
    }
    if (names.count("Render Workload") && names.count("Render Idle")) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(names.count("Render Workload"), 1u);
  EXPECT_EQ(names.count("Render Idle"), 1u);
}

TEST_F(WorkloadStageThreads, IdleWorkDispatchesOnlyWhileOnAndNeverDuringAFrame) {
  configure(0, false);
  std::atomic<bool> inFrame{false};
  std::atomic<int> dispatches{0};
  std::atomic<int> overlaps{0};
  start(
      [&](const WorkloadStage::FrameRequest&) {
        std::lock_guard gpu(stage->gpuMutex);
        inFrame = true;
        std::this_thread::sleep_for(2ms);
        inFrame = false;
      },
      [&](WorkloadStage&) {
        if (inFrame.load()) overlaps += 1;
        dispatches += 1;
      });
  commit(1, 30, 1);
  finish(1);
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(dispatches.load(), 0);

  configure(0, true);
  commit(2, 30, 2);
  finish(2);
  for (int i = 0; i < 2000 && dispatches.load() < 3; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_GE(dispatches.load(), 3);
  for (std::uint64_t id = 3; id < 13; ++id) commit(id, 30, id);
  finish(12);

  configure(0, false);
  commit(13, 30, 13);
  finish(13);
  std::this_thread::sleep_for(5ms);  // a dispatch already under way ends
  const int stopped = dispatches.load();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(dispatches.load(), stopped);
  EXPECT_EQ(overlaps.load(), 0);
}

// The wait for pending frames before a target reset happens outside the
// shared mutex, which the present thread needs to consume those frames.
TEST_F(WorkloadStageThreads, TargetResetsWithFramesPendingDoNotDeadlockThePresentThread) {
  configure(120);
  start([&](const WorkloadStage::FrameRequest&) { std::this_thread::sleep_for(50us); });
  startPresenting(true);
  for (std::uint64_t id = 1; id <= 500; ++id) {
    if (id % 4 == 0) {
      // A settings push from the graphics thread that drops every target.
      std::lock_guard lock(shared.mutex);
      shared.targetsResetRequested = true;
      shared.userConfigChanged = true;
    }
    commit(id, 30, id, true);
    // Each workload's first frame before the next commit, so its generated
    // frames are not cut short and are still pending at the next reset.
    stage->blockUntilProcessed(id);
  }
  finish(500);
  stopAll();
  EXPECT_GE(renderedFrames().size(), 500u);
}

// A present of one frame draws the game's own target under presentMutex,
// from choosing it in the table to the end of its draw; a resize's target
// reset in between would free it under the draw. Run under
// ThreadSanitizer, a reset that does not wait for the lock is a race on the
// target's memory (and, freed first, a use after free).
TEST_F(WorkloadStageThreads, AResizeDropsNoTargetAPresentIsDrawing) {
  configure(0);  // the game's own rate: one frame a workload, none generated
  start();
  std::atomic<bool> drawing{true};
  std::atomic<std::uint64_t> draws{0};
  std::thread present([&] {
    const RenderTargetKey key{0x100, 320, 2, RenderTarget::kColorUsage};
    while (drawing.load()) {
      std::unique_lock presentLock(shared.presentMutex);
      RenderTarget* target = nullptr;
      {
        std::lock_guard lock(shared.targetsMutex);
        target = &shared.renderTargetTable.getOrCreate(key, true);
      }
      // The draw reads what the video output needs of the target.
      std::uint64_t seen = 0;
      for (int i = 0; i < 64; ++i) seen += target->width + std::uint64_t(target->resolutionScale.x);
      EXPECT_EQ(seen, 64u) << "a target without textures at scale one";
      presentLock.unlock();
      draws += 1;
      // The swap chain changed size while presenting.
      std::lock_guard lock(shared.mutex);
      shared.swapChainSizeChanged = true;
    }
  });
  while (draws.load() == 0) std::this_thread::yield();
  for (std::uint64_t id = 1; id <= 400; ++id) {
    commit(id, 30, id, true);
    stage->blockUntilProcessed(id);
  }
  finish(400);
  drawing = false;
  present.join();
  stopAll();
  EXPECT_GT(draws.load(), 0u);
  EXPECT_GE(renderedFrames().size(), 400u);
}

}  // namespace
