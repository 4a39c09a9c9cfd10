// The present thread over a recording device and a swap chain that logs
// which texture each present showed: skipping, interpolated frame sets,
// the RDRAM fallback, empty swap chains, candidate matching, display rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_passes.h"
#include "fake_pipeline_set.h"
#include "present_fakes.h"
#include "recording_rhi.h"
#include "render/application.h"
#include "render/present_stage.h"
#include "render/render_hooks.h"

namespace {

using namespace std::chrono_literals;
using Mode = render::EnhancementConfiguration::PresentationMode;
using present_fakes::imageVI;
using present_fakes::LoggingSwapChain;
using present_fakes::PresentDevice;

// The two addresses are 0x40000 bytes apart and an image takes 320 * 240 * 2 = 0x25800 bytes, so
// the framebuffers at them do not overlap.
constexpr std::uint32_t kGameImage = 0x300000, kOtherImage = 0x340000;

// Members are destroyed in reverse order, so the stage, declared after the device, worker, shared
// state and swap chain, goes first. Keep it below them: its thread uses them until it is joined.
class PresentStageTest : public testing::Test {
 protected:
  // The body runs after the default member initialisers, so the stage already exists here. The
  // swap chain needs the pointer because presentImage reads shownTexture through it without a null
  // check.
  PresentStageTest() : worker(&device, "test", rhi::RenderCommandListType::DIRECT) {
    swapChain.stage = stage.get();
    device.capabilities.displayTiming = true;
  }
  // A fresh stage for the next case; the old thread is joined.
  void restart() {
    // The assignment destroys the old stage while the swap chain still points at it, and the
    // pointer moves only afterwards. Device, shared state and the swap chain's log carry over to
    // the next case, so cases that count presents clear the log themselves.
    stage = std::make_unique<render::PresentStage>();
    swapChain.stage = stage.get();
    presentCounter = 0;
  }

  // Leaves the later start values at their defaults. Tests that need frames of the stage's own, a
  // stall time or the patch pipelines call stage->start directly.
  void start(render::ApplicationWindow* window = nullptr) {
    stage->start({window, &device, &swapChain, &worker, nullptr, &shared, &passes.set, 0});
  }
  // A render target the workload thread would have drawn.
  render::RenderTarget& drawnTarget(std::uint32_t address) {
    // The key must match the one the stage looks the image up by: the address, the width of 320
    // and the same two last values. The target lives in the shared table, so clearing that table
    // ends the reference.
    render::RenderTarget& t = shared.renderTargetTable.getOrCreate({address, 320, 2, 1}, true);
    t.resize(&worker, 320, 240);
    return t;
  }
  // Tracking is separate from having a target. A picture taken from a target needs both this and
  // drawnTarget; with neither, the stage falls back to the request's RDRAM copy.
  render::Framebuffer& tracked(std::uint32_t address) {
    return shared.framebufferTracker.getOrCreateFramebuffer(address, 2, 320, 240);
  }
  // Until commitSlot, writeSlot hands out the same slot, so a test can set further fields, such as
  // an override or framebuffer operations, before calling this. The id is stored before the commit
  // because the thread may take the request right after it. Ids start at 1.
  std::uint64_t commit(const render::VIRegisters& vi, std::vector<std::uint8_t> image = {}) {
    render::PresentRequest& r = stage->writeSlot();
    r.vi = vi;
    r.rdramCopy = std::move(image);
    r.presentId = ++presentCounter;
    stage->commitSlot();
    return r.presentId;
  }
  // Compares with >= because a later request may already have raised the id. A timeout fails the
  // test, but the ASSERT returns only from this helper, so the caller carries on.
  void waitPresented(std::uint64_t id) {
    std::unique_lock lock(stage->presentedMutex);
    ASSERT_TRUE(stage->presentedCondition.wait_for(lock, 5s, [&] { return stage->presentedId >= id; }));
  }
  // Replaces the whole of frame set 0, the one these helpers work on, and so drops the counts of
  // an earlier case. It wakes nobody, so call it before committing the request that uses the set.
  void setFrames(std::uint32_t frameCount) {
    std::lock_guard lock(shared.framesMutex);
    shared.frameSets[0] = {0, 0, frameCount, false};
  }
  // The count and the end flag change together under the mutex, so the stage cannot check the old
  // values and then miss the wakeup. The notification comes after the lock is released, so the
  // woken thread can take it at once.
  void produce(std::uint32_t produced, bool complete) {
    {
      std::lock_guard lock(shared.framesMutex);
      shared.frameSets[0].producedCount = produced;
      shared.frameSets[0].complete = complete;
    }
    shared.framesChanged.notify_all();
  }
  std::uint32_t presentedCount() {
    std::lock_guard lock(shared.framesMutex);
    return shared.frameSets[0].presentedCount;
  }

  PresentDevice device;
  render::CommandWorker worker;
  fake_passes::Passes passes;
  fake_passes::FakePipelines pipelines;
  render::SharedRenderState shared;
  LoggingSwapChain swapChain;
  std::unique_ptr<render::PresentStage> stage = std::make_unique<render::PresentStage>();
  std::uint64_t presentCounter = 0;
};

// Both requests are committed before the thread starts, so it finds them waiting together. Had the
// first been shown, the log would hold a texture instead of null. The frame count still reaches
// the full 3 with a single present.
TEST_F(PresentStageTest, OfTwoRequestsBackToBackTheFirstIsSkipped) {
  setFrames(3);
  commit(imageVI(kGameImage), std::vector<std::uint8_t>(320 * 240 * 2, 0xFF));
  render::VIRegisters blank;
  const std::uint64_t second = commit(blank);
  start();
  waitPresented(second);
  const std::vector<const rhi::RenderTexture*> shown = swapChain.waitForPresents(1);
  // Gives a wrong second present time to turn up; waitForPresents returns as soon as the first is
  // there.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(swapChain.presentCount(), 1u);
  EXPECT_EQ(shown[0], nullptr);  // the blank VI, not the skipped image
  EXPECT_EQ(presentedCount(), 3u);
}

// A set of 4 is the game's frame and three generated ones. Presents are one more than the frames
// produced: 3 + 1 = 4 for the whole set, 2 + 1 = 3 for the cut one. The presented count ends at 3
// for the whole set but at the full 4 when the set is cut short.
TEST_F(PresentStageTest, InterpolatedFramesShowTheGameTargetThenEachGeneratedFrameOnceProduced) {
  struct Case {
    const char* name;
    std::uint32_t producedBeforeEnd;  // the workload thread stops after these
    std::uint32_t expectedPresents, expectedPresentedCount;
  };
  const Case cases[] = {{"whole set", 3, 4, 3}, {"cut short after two", 2, 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render::RenderTarget& game = drawnTarget(kGameImage);
    tracked(kGameImage);
    shared.candidateColorAddresses = {kGameImage};
    shared.generatedFrameTargets.clear();
    for (int i = 0; i < 3; ++i) {
      shared.generatedFrameTargets.push_back(
          std::make_unique<render::RenderTarget>(0, 1, rhi::RenderMultisampling{}, false));
      shared.generatedFrameTargets.back()->resize(&worker, 320, 240);
    }
    setFrames(4);
    // Needs no lock: the previous stage's thread is joined and the new one has not started.
    swapChain.shown.clear();
    start();
    commit(imageVI(kGameImage));
    EXPECT_EQ(swapChain.waitForPresents(1).size(), 1u);
    // Before step g the log holds the game's frame and g generated ones, so g + 1 presents. In the
    // cut case, g = 1 calls produce(2, true), which ends the set at 2 although 4 frames were
    // announced.
    for (std::uint32_t g = 0; g < c.producedBeforeEnd; ++g) {
      std::this_thread::sleep_for(10ms);
      EXPECT_EQ(swapChain.presentCount(), g + 1) << "a frame was shown before it was produced";
      produce(g + 1, g + 1 == c.producedBeforeEnd);
      EXPECT_EQ(swapChain.waitForPresents(g + 2).size(), g + 2);
    }
    std::this_thread::sleep_for(20ms);
    const std::vector<const rhi::RenderTexture*> shown = swapChain.waitForPresents(c.expectedPresents);
    ASSERT_EQ(shown.size(), c.expectedPresents);
    EXPECT_EQ(shown[0], game.texture.get());
    for (std::uint32_t g = 0; g + 1 < c.expectedPresents; ++g)
      EXPECT_EQ(shown[g + 1], shared.generatedFrameTargets[g]->texture.get());
    EXPECT_EQ(presentedCount(), c.expectedPresentedCount);
    restart();
  }
}

// The set announces 4 frames, but a picture from the RDRAM copy has no generated frames to follow
// it: one present, and the count goes straight to 4.
TEST_F(PresentStageTest, AnUntrackedImageIsUploadedFromTheCopyAtScaleOneAndShownOnce) {
  setFrames(4);
  start();
  waitPresented(commit(imageVI(kGameImage), std::vector<std::uint8_t>(320 * 240 * 2, 0x42)));
  const std::vector<const rhi::RenderTexture*> shown = swapChain.waitForPresents(1);
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(swapChain.presentCount(), 1u);
  // The same key finds the target the stage uploaded into. Had the stage made none, the lookup
  // would create an empty one, which the next check catches.
  render::RenderTarget& fallback = shared.renderTargetTable.getOrCreate({kGameImage, 320, 2, 1}, true);
  ASSERT_FALSE(fallback.isEmpty());
  EXPECT_EQ(shown[0], fallback.texture.get());
  EXPECT_EQ(fallback.resolutionScale.x, 1.0f);
  EXPECT_EQ(fallback.resolutionScale.y, 1.0f);
  EXPECT_EQ(fallback.downsampleMultiplier, 1u);
  EXPECT_EQ(presentedCount(), 4u);
  EXPECT_EQ(stage->recentVIs.latest().registers, imageVI(kGameImage));
}

TEST_F(PresentStageTest, AnOverriddenViewOverAnUntrackedImageLocksThePresentOnce) {
  // The viewed framebuffer is tracked but not displayed; the VI's is not
  // tracked, so the request falls back to the RDRAM image after choosing.
  drawnTarget(kOtherImage);
  tracked(kOtherImage);
  start();
  render::PresentRequest& r = stage->writeSlot();
  // Set before commit, which fills in the rest of this same slot and then hands it over.
  r.hasOverride = true;
  r.overrideAddress = kOtherImage;
  const std::uint64_t id = commit(imageVI(kGameImage), std::vector<std::uint8_t>(320 * 240 * 2, 1));
  waitPresented(id);
  EXPECT_EQ(swapChain.waitForPresents(1).size(), 1u);
  // Trying the lock reports a mutex left held as a failure, where a plain lock would hang the
  // test.
  std::unique_lock lock(shared.presentMutex, std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

// A request that cannot be shown must still count as presented, both by its id and by its frames,
// or whoever waits for it would stall while the window has no area.
TEST_F(PresentStageTest, AnEmptySwapChainSkipsRequestsUntilItHasArea) {
  setFrames(2);
  swapChain.w = 0;
  start();
  waitPresented(commit(imageVI(kGameImage), std::vector<std::uint8_t>(320 * 240 * 2, 1)));
  EXPECT_EQ(presentedCount(), 2u);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(swapChain.presentCount(), 0u);

  // The width is stored before the flag, so a thread that sees the resize pending also sees 854.
  // The flag stays up until the stage calls recreate, and the height keeps its default of 480.
  swapChain.w = 854;
  swapChain.resizePending = true;
  waitPresented(commit(imageVI(kGameImage), std::vector<std::uint8_t>(320 * 240 * 2, 1)));
  EXPECT_EQ(swapChain.waitForPresents(1).size(), 1u);
  std::lock_guard lock(shared.mutex);
  EXPECT_EQ(shared.swapChainWidth, 854u);
  EXPECT_EQ(shared.swapChainHeight, 480u);
  EXPECT_TRUE(shared.swapChainSizeChanged);
}

// Both modes get the same state: the VI points at one image while the newest drawn candidate is
// the other. Only the mode decides which of the two is shown.
TEST_F(PresentStageTest, SkipBufferingShowsACandidateThatARecentViShowed) {
  struct Case {
    const char* name;
    Mode mode;
    bool showsCandidate;
  };
  const Case cases[] = {{"skip buffering", Mode::SkipBuffering, true}, {"console", Mode::Console, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(shared.mutex);
      shared.enhancementConfig.presentationMode = c.mode;
    }
    render::RenderTarget& game = drawnTarget(kGameImage);
    render::RenderTarget& newer = drawnTarget(kOtherImage);
    tracked(kGameImage);
    tracked(kOtherImage);
    // The workload thread drew kOtherImage last; an earlier VI showed it.
    shared.candidateColorAddresses = {kOtherImage};
    // Stands in for the earlier VI. It goes straight into the stage's history, which is fine here
    // because the thread is not running yet.
    stage->recentVIs.pushRegisters(imageVI(kOtherImage), 320);
    swapChain.shown.clear();
    start();
    commit(imageVI(kGameImage));
    const std::vector<const rhi::RenderTexture*> shown = swapChain.waitForPresents(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], c.showsCandidate ? newer.texture.get() : game.texture.get());
    // The tracker outlives the restart and the first case leaves the flag at 1, so the second case
    // also needs it to be back at 0.
    EXPECT_EQ(shared.framebufferTracker.findFramebuffer(kOtherImage)->displayed, c.showsCandidate ? 1 : 0);
    restart();
  }
}

// The screen update found the CPU's writes in the displayed framebuffer and
// hands their uploads over with the request: each is drawn into the
// framebuffer's target, in the order they came, before the picture shows,
// a request skipped for a newer one included (each mask only holds what
// changed since the one before).
TEST_F(PresentStageTest, TheCPUsWriteIntoTheDisplayedFramebufferIsDrawnIntoItsTargetBeforeItIsShown) {
  struct Case {
    const char* name;
    int requests;
  };
  const Case cases[] = {{"one request", 1}, {"a skipped request before the shown one", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render::RenderTarget& game = drawnTarget(kGameImage);
    tracked(kGameImage).lastWriteKind = render::RenderTarget::kColorUsage;
    std::vector<const rhi::RenderDescriptorSet*> patches;
    std::uint64_t last = 0;
    for (int i = 0; i < c.requests; ++i) {
      render::RDRAMUpload* upload = stage->operationsPool.acquire(&worker, false, 320, 240, false);
      ASSERT_NE(upload, nullptr);
      // The descriptor set's address serves as the upload's identity: the draws recorded later are
      // matched against this list, in commit order.
      patches.push_back(upload->readSet->descriptorSet.get());
      render::FramebufferOperation op;
      op.type = render::FramebufferOperation::Type::WriteChanges;
      op.writeChanges = {kGameImage, upload->id};
      // The operation names its upload by pool id, so it must come from the pool of the same stage
      // that will present the request.
      stage->writeSlot().framebufferOperations = {op};
      last = commit(imageVI(kGameImage));
    }
    // Drops what the setup recorded, such as the target's resize, so that the list holds just the
    // stage's calls. This has to come before the start, since the thread records into the same
    // list.
    auto* list = static_cast<recording_rhi::RecordingCommandList*>(worker.commandList.get());
    list->clear();
    swapChain.shown.clear();
    stage->start({nullptr, &device, &swapChain, &worker, nullptr, &shared, &passes.set, 0, 0, 0, &pipelines.set});
    waitPresented(last);
    const std::vector<const rhi::RenderTexture*> shown = swapChain.waitForPresents(1);
    // The thread must be joined before the list is read below, as it could still be recording.
    stage->stopThread();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], game.texture.get());

    // Draws in recording order: into the game's target with a patch's set
    // bound, or the picture's own pass into a swap-chain image.
    ASSERT_EQ(list->overflow, 0u);
    const rhi::RenderFramebuffer* bound = nullptr;
    const rhi::RenderDescriptorSet* set = nullptr;
    std::vector<const rhi::RenderDescriptorSet*> drawn;
    std::size_t drawnBeforeShown = 0;
    bool pictureDrawn = false;
    // Binds persist until the next bind, so the loop carries the last framebuffer and set forward
    // to each draw. With two requests, the expected order is patch 0, patch 1, then the picture,
    // giving two draws before it.
    for (const recording_rhi::Call& call : *list) {
      if (call.op == recording_rhi::Op::BindFramebuffer) bound = static_cast<const rhi::RenderFramebuffer*>(call.object);
      if (call.op == recording_rhi::Op::BindGraphicsSet) set = static_cast<const rhi::RenderDescriptorSet*>(call.object);
      if (call.op != recording_rhi::Op::Draw || bound == nullptr) continue;
      if (bound == game.framebuffer.get()) {
        drawn.push_back(set);
        if (!pictureDrawn) ++drawnBeforeShown;
      }
      const auto* fake = static_cast<const recording_rhi::FakeFramebuffer*>(bound);
      if (!fake->colors.empty() && (fake->colors[0] == &swapChain.images[0] || fake->colors[0] == &swapChain.images[1]))
        pictureDrawn = true;
    }
    EXPECT_TRUE(pictureDrawn);
    EXPECT_EQ(drawn, patches);
    EXPECT_EQ(drawnBeforeShown, patches.size());
    restart();
  }
}

// A rate of 0 means unknown and must not win as the smaller one: 60 and 0 give 60, while 60 and
// 144 give 60 by the minimum.
TEST_F(PresentStageTest, TheDisplayRateIsTheSmallerKnownRate) {
  struct Case {
    std::uint32_t window, swapChain, expected;
  };
  const Case cases[] = {{60, 144, 60}, {144, 60, 60}, {60, 0, 60}, {0, 75, 75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.window << " Hz window, " << c.swapChain << " Hz swap chain");
    render::ApplicationWindow window;
    window.refreshRate = c.window;
    swapChain.rate = c.swapChain;
    start(&window);
    // A blank VI is enough, since the rate is published without an image to show.
    waitPresented(commit(render::VIRegisters{}));
    {
      std::lock_guard lock(shared.mutex);
      EXPECT_EQ(shared.displayRefreshRate, c.expected);
    }
    // Joins the thread while the window, local to this pass of the loop, is still alive.
    restart();
  }
}

TEST_F(PresentStageTest, BeforeTheFirstRequestFramesOfItsOwnCarryTheUiThenOnlyRequestsPresent) {
  std::atomic<int> hookCalls{0};
  // The hook runs on the present thread and captures a local by reference, hence the atomic
  // counter, and hence the order at the end: stop the thread, then remove the hook.
  render::set_present_hook([&](rhi::RenderCommandList*, rhi::RenderFramebuffer* framebuffer) {
    if (framebuffer != nullptr) hookCalls.fetch_add(1);
  });
  // Unlike the fixture's start, this passes a 2 after the 0, which makes the stage present frames
  // of its own while no request has come.
  stage->start({nullptr, &device, &swapChain, &worker, nullptr, &shared, &passes.set, 0, 2});
  const std::vector<const rhi::RenderTexture*> idle = swapChain.waitForPresents(3);
  ASSERT_GE(idle.size(), 3u);
  for (const rhi::RenderTexture* shown : idle) EXPECT_EQ(shown, nullptr);

  setFrames(1);
  const std::uint64_t id = commit(imageVI(kGameImage), std::vector<std::uint8_t>(320 * 240 * 2, 0xFF));
  waitPresented(id);
  // The request's image reaches the swap chain just after it counts as presented.
  std::size_t afterRequest = 0;
  {
    std::unique_lock lock(swapChain.mutex);
    // Calling back() is sound because the idle phase left at least three entries. Frames of its
    // own log null, so the first texture in the log is the request's, and the count is taken under
    // the same lock.
    ASSERT_TRUE(swapChain.presented.wait_for(lock, 5s, [&] { return swapChain.shown.back() != nullptr; }));
    afterRequest = swapChain.shown.size();
  }
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(swapChain.presentCount(), afterRequest) << "a frame of its own after the game's first request";
  stage->stopThread();
  EXPECT_EQ(std::size_t(hookCalls.load()), swapChain.presentCount());
  render::set_present_hook({});
}

// The first frame's passes, drawn before the game's first request once the
// raster pipelines are built (before that, the draw would hold up their
// creation on a single-queue device): one black frame of its own goes
// through the VI output with an image of the game's target format, and the
// frame still counts as showing no image.
TEST_F(PresentStageTest, OnceTheRasterPipelinesAreBuiltOneFrameOfItsOwnTakesTheGameFramesPasses) {
  // Must agree with colorBufferFormat(true) below, the format the hook's findings are compared
  // with.
  shared.renderTargetTable.setHighPrecisionColor(true);
  const rhi::RenderPipeline* outputs[] = {passes.set.videoInterfaceLinear.pipeline,
                                          passes.set.videoInterfaceNearest.pipeline,
                                          passes.set.videoInterfacePixelScaling.pipeline};
  std::mutex mutex;
  // Per frame of its own: the format of the image its VI output read, or
  // UNKNOWN when it drew none.
  std::vector<rhi::RenderFormat> read;
  // Walks the calls recorded so far in this frame. A descriptor set counts while the last bound
  // pipeline is one of the three VI outputs, and a texture counts if it is 320 wide, the width of
  // the game's image.
  render::set_present_hook([&](rhi::RenderCommandList* list, rhi::RenderFramebuffer*) {
    auto* recording = static_cast<recording_rhi::RecordingCommandList*>(list);
    rhi::RenderFormat format = rhi::RenderFormat::UNKNOWN;
    bool output = false;
    for (const recording_rhi::Call& c : *recording) {
      if (c.op == recording_rhi::Op::BindPipeline)
        output = std::find(std::begin(outputs), std::end(outputs), c.object) != std::end(outputs);
      if (output && c.op == recording_rhi::Op::BindGraphicsSet) {
        for (const auto& w : static_cast<const recording_rhi::FakeDescriptorSet*>(c.object)->writes)
          if (w.texture != nullptr && static_cast<const recording_rhi::FakeTexture*>(w.texture)->spec.width == 320)
            format = static_cast<const recording_rhi::FakeTexture*>(w.texture)->spec.format;
      }
    }
    // Empties the list so that the next call of the hook sees a single frame again; otherwise the
    // one frame with an image would be counted repeatedly.
    recording->clear();
    std::lock_guard lock(mutex);
    read.push_back(format);
  });
  stage->start({nullptr, &device, &swapChain, &worker, nullptr, &shared, &passes.set, 0, 2});
  ASSERT_GE(swapChain.waitForPresents(3).size(), 3u);
  // Splits the frames at the moment of permission. With 3 recorded by then, the test waits for 7
  // presents: entries 0 to 2 must have read no image, and exactly one in the whole list must have
  // read the target format.
  std::size_t before = 0;
  {
    std::lock_guard lock(mutex);
    before = read.size();
  }
  stage->allowFirstFramePasses();
  const std::vector<const rhi::RenderTexture*> shown = swapChain.waitForPresents(before + 4);
  stage->stopThread();
  render::set_present_hook({});

  ASSERT_GE(shown.size(), before + 4);
  for (const rhi::RenderTexture* texture : shown) EXPECT_EQ(texture, nullptr);
  const rhi::RenderFormat target = render::colorBufferFormat(true);
  for (std::size_t i = 0; i < before; ++i) EXPECT_EQ(read[i], rhi::RenderFormat::UNKNOWN) << "frame " << i;
  EXPECT_EQ(std::count(read.begin(), read.end(), target), 1);
  EXPECT_EQ(std::count(read.begin(), read.end(), rhi::RenderFormat::UNKNOWN), std::ptrdiff_t(read.size()) - 1);
}

TEST_F(PresentStageTest, AnEmptySwapChainGetsNoFramesOfItsOwn) {
  swapChain.w = 0;
  stage->start({nullptr, &device, &swapChain, &worker, nullptr, &shared, &passes.set, 0, 2});
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(swapChain.presentCount(), 0u);
}

TEST_F(PresentStageTest, AfterAStallFramesOfItsOwnShowACopyOfTheLastImageWithTheUi) {
  std::atomic<int> hookCalls{0};
  render::set_present_hook([&](rhi::RenderCommandList*, rhi::RenderFramebuffer* framebuffer) {
    if (framebuffer != nullptr) hookCalls.fetch_add(1);
  });
  constexpr std::uint64_t kStallMs = 40;
  // Kept for comparing addresses only; the texture itself is gone once the table is cleared below.
  const rhi::RenderTexture* game = drawnTarget(kGameImage).texture.get();
  tracked(kGameImage);
  setFrames(1);
  // Committed before the start: no black frame of its own comes first.
  const std::uint64_t first = commit(imageVI(kGameImage));
  stage->start({nullptr, &device, &swapChain, &worker, nullptr, &shared, &passes.set, 0, 2, kStallMs});
  waitPresented(first);
  ASSERT_GE(swapChain.waitForPresents(1).size(), 1u);
  // The request is done; then the workload thread frees the game's target.
  stage->syncWithThread();
  // With the target destroyed, further frames of its own can show the picture only from the
  // stage's copy. Waiting for the sync first keeps the clear from pulling the target out from
  // under the request.
  shared.renderTargetTable.clear();
  std::vector<const rhi::RenderTexture*> shown = swapChain.waitForPresents(4);
  ASSERT_GE(shown.size(), 4u);

  setFrames(1);
  const rhi::RenderTexture* next = drawnTarget(kGameImage).texture.get();
  const std::uint64_t resumed = commit(imageVI(kGameImage));
  waitPresented(resumed);
  stage->stopThread();
  render::set_present_hook({});

  std::vector<std::uint64_t> times;
  {
    std::lock_guard lock(swapChain.mutex);
    shown = swapChain.shown;
    times = swapChain.times;
  }
  // Read after the thread has stopped, so the copy can no longer be replaced.
  const rhi::RenderTexture* copy = stage->lastImage().texture.get();
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, game);
  EXPECT_EQ(shown[0], game);
  // The times are in nanoseconds, so the 40 ms stall is 40,000,000. Times and textures are logged
  // under one lock, so equal indices belong to the same present.
  EXPECT_GE(times[1] - times[0], kStallMs * 1000000) << "no frame of its own before the stall time";
  // Index 0 is the game's frame, so the scan starts at 1 and stops at the first entry that is not
  // the copy. A result of 4 means three copies, at indices 1 to 3.
  std::size_t own = 1;
  while (own < shown.size() && shown[own] == copy) ++own;
  EXPECT_GE(own, 4u) << "frames of its own show the copy, also once the target is gone";
  ASSERT_LT(own, shown.size());
  EXPECT_EQ(shown[own], next) << "the next request is the game's again";
  EXPECT_EQ(std::size_t(hookCalls.load()), shown.size()) << "the UI is on every frame";
}

// With nothing shown there is no image to copy, so the frames after the stall stay null and
// lastImage reports none shown.
TEST_F(PresentStageTest, AfterAStallOverABlackFrameFramesOfItsOwnAreBlack) {
  stage->start({nullptr, &device, &swapChain, &worker, nullptr, &shared, &passes.set, 0, 2, 10});
  waitPresented(commit(render::VIRegisters{}));
  const std::vector<const rhi::RenderTexture*> shown = swapChain.waitForPresents(3);
  stage->stopThread();
  ASSERT_GE(shown.size(), 3u);
  for (const rhi::RenderTexture* texture : shown) EXPECT_EQ(texture, nullptr);
  EXPECT_FALSE(stage->lastImage().shown);
}

// Index 9 and more = true are values the first take must overwrite, so the checks prove they were
// written. The flag is set by hand because no stage thread runs the ring.
TEST(PresentRingTest, ReplayRereadsTheLastCommittedSlotAndIsNotReleasedAgain) {
  render::PresentRing ring;
  ring.running = true;
  ring.commitSlot();
  std::uint32_t index = 9;
  bool more = true;
  ASSERT_TRUE(ring.takeRequest(index, more));
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(more);
  ring.advanceReleasedCursor();
  // Makes slot 0 available to take a second time without a new commit. The released cursor must
  // stay at 0, as the slot was already released.
  ring.replayLastSlot();
  ASSERT_TRUE(ring.takeRequest(index, more));
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(ring.releasedCursor, 0u);
  // After a stop, takeRequest must return false instead of waiting, and a wait for an id that was
  // never presented must end too.
  ring.stop();
  EXPECT_FALSE(ring.takeRequest(index, more));
  ring.blockUntilPresented(99);  // returns once stopped
}

// Two commits bring the write cursor to 2. The third would move it to 3, the last released slot,
// so it waits until a release moves that mark on.
TEST(PresentRingTest, ACommitIntoTheLastReleasedSlotWaitsForTheNextRelease) {
  render::PresentRing ring;
  ring.running = true;
  ring.commitSlot();
  ring.commitSlot();
  // Slot 3 is the last released one and must stay intact for a replay.
  auto third = std::async(std::launch::async, [&] { ring.commitSlot(); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(ring.writeCursor.load(), 2u);
  std::uint32_t index = 9;
  bool more = false;
  ASSERT_TRUE(ring.takeRequest(index, more));
  ring.advanceReleasedCursor();
  // Waits for the commit to finish before the cursor is read and the ring goes out of scope.
  third.get();
  EXPECT_EQ(ring.writeCursor.load(), 3u);
  ring.stop();
}

}  // namespace
