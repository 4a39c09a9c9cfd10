// The screen update over a present ring with no thread behind it and a
// recording workload stage: which VI updates commit a request, what the
// request carries, and the VI history the full sync reads.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "fake_passes.h"
#include "fake_pipeline_set.h"
#include "hle_fixture.h"
#include "recording_rhi.h"
#include "render/present_ring.h"

namespace {

using Mode = render::EnhancementConfiguration::PresentationMode;

constexpr std::uint32_t kFramebuffer = 0x300000;

// A 320x240 image of the given type (2: 16-bit, 3: 32-bit) at kFramebuffer.
render::VIRegisters imageVI(std::uint32_t type = 2, std::uint32_t address = kFramebuffer) {
  render::VIRegisters vi;
  vi.status = type;
  vi.width = 320;
  // A line is 320 << 1 = 640 bytes for type 2 and 320 << 2 = 1280 for type 3.
  vi.origin = address + (320u << (type - 1));  // the VI points one line in
  // The horizontal span is 0x2EC - 0x6C = 640 units; at a step of 0x200 / 0x400 = 0.5 that covers
  // 320 pixels.
  vi.hStart = (0x6Cu << 16) | 0x2ECu;
  vi.vStart = (35u << 16) | 511u;
  vi.xScale = 0x200;
  vi.yScale = 0x400;
  return vi;
}

// Takes the place of the workload thread and logs the calls made to it in order, so a test can
// compare the whole sequence. It reports slot 1 as the last committed one, which is where a
// replay's settings are expected to land. The slot index is not checked and must stay below 4.
struct RecordingWorkloadStage : render::WorkloadStageLink {
  void blockUntilProcessed(std::uint64_t id) override { calls.push_back("processed " + std::to_string(id)); }
  void syncWithThread() override { calls.push_back("sync"); }
  std::uint32_t lastCommittedSlot() override { return 1; }
  void replayLastSlot() override { calls.push_back("replay"); }
  render::Workload& slot(std::uint32_t index) override { return slots[index]; }
  std::vector<std::string> calls;
  render::Workload slots[4];
};

using recording_rhi::BufferDevice;

// Connects the state under test to a ring, a workload stage and a recording device that the
// fixture owns. No thread runs, so a test plays the present side itself by calling drain. The
// context holds plain pointers to the members, which therefore have to live as long as the state
// uses them.
class ScreenUpdate : public hletest::HleTest {
 protected:
  ScreenUpdate() : worker(&device, "test", rhi::RenderCommandListType::DIRECT) {
    context.enhancementConfig = &enhancement;
    context.presentStage = &ring;
    context.workloadStage = &workloads;
    context.debuggerState = &debug;
    context.framebufferWorker = &worker;
    context.fixedPasses = &passes.set;
    context.fixedPipelines = &pipelines.set;
    // Runs last, once the context's pointers are filled in; a test that changes one of them calls
    // setup again.
    state.setup(context);
  }

  // Plays the present thread: takes every committed request and releases it.
  std::vector<render::PresentRequest> drain() {
    std::vector<render::PresentRequest> taken;
    while (ring.readCursor != ring.writeCursor) {
      // The request is copied out because its slot is released two lines further on.
      taken.push_back(ring.requests[ring.readCursor]);
      ring.readCursor = (ring.readCursor + 1) % 4;
      ring.advanceReleasedCursor();
    }
    return taken;
  }
  // Returns how many requests one update committed and leaves the ring empty for the next. Tests
  // that look at a request's contents call updateScreen and drain themselves.
  std::size_t update(const render::VIRegisters& vi, bool early = false) {
    state.updateScreen(vi, early);
    const std::size_t committed = drain().size();
    return committed;
  }
  // Writes one 16-bit pixel of the displayed image.
  void pixel(std::uint32_t index, std::uint16_t value) { half(kFramebuffer + 2 * index, value); }
  // The GPU side holds the framebuffer's bytes as the renderer last drew
  // them, as a read-back after rendering to RAM leaves it.
  void heldOnTheGPU(render::Framebuffer& f) {
    render::RDRAMUpload* upload = heldUploads.acquire(&worker, false, f.width, f.height, false);
    // The held rows are all zero, so a non-zero pixel written to RAM later counts as a difference.
    const std::vector<std::uint8_t> rows(std::size_t(f.rowBytes(f.width)) * f.height);
    f.storage.uploadChanges(&worker, *upload, f.width, f.height, f.siz, 0, rows.data(), true, passes.set);
  }

  render::EnhancementConfiguration enhancement;
  render::PresentRing ring;
  RecordingWorkloadStage workloads;
  render::DebuggerState debug;
  // Declared before the worker, whose constructor takes its address: members are built in
  // declaration order and destroyed in reverse.
  BufferDevice device;
  render::CommandWorker worker;
  fake_passes::Passes passes;
  fake_passes::FakePipelines pipelines;
  render::EmulatorContext context;
  render::RDRAMUploadPool heldUploads;
};

TEST_F(ScreenUpdate, UnchangedRegistersAndImageCommitNothing) {
  const render::VIRegisters vi = imageVI();
  EXPECT_EQ(update(vi), 1u);  // the first image is a change
  EXPECT_EQ(update(vi), 0u);
  EXPECT_EQ(update(vi), 0u);
  // The two repeats are counted here, while presentCounter moves only with a commit.
  EXPECT_EQ(state.unchangedVICount, 2u);
  EXPECT_EQ(state.presentCounter, 1u);
}

TEST_F(ScreenUpdate, CommittedRequestCarriesTheImageInAddressOrderAndTheIds) {
  pixel(0, 0x1234);
  pixel(1, 0xABCD);
  // The request takes this counter as it stands, whereas its presentId comes from the present
  // counter, which starts at 1 for the first commit.
  state.workloadCounter = 7;
  state.updateScreen(imageVI(), false);
  std::vector<render::PresentRequest> taken = drain();
  ASSERT_EQ(taken.size(), 1u);
  const render::PresentRequest& r = taken[0];
  EXPECT_EQ(r.vi, imageVI());
  EXPECT_EQ(r.presentId, 1u);
  EXPECT_EQ(r.workloadId, 7u);
  EXPECT_FALSE(r.replay);
  EXPECT_FALSE(r.hasOverride);
  ASSERT_EQ(r.rdramCopy.size(), 320u * 240u * 2u);
  // The copy holds each pixel with its high byte first, so 0x1234 and 0xABCD read as 12 34 AB CD
  // whatever order the emulated RAM keeps its bytes in.
  const std::uint8_t first[4] = {0x12, 0x34, 0xAB, 0xCD};
  EXPECT_EQ(std::memcmp(r.rdramCopy.data(), first, 4), 0);
  // The hash covers the reordered copy, not the raw RAM bytes as a tracked framebuffer's rdramHash
  // does.
  EXPECT_EQ(state.lastImageHash, XXH3_64bits(r.rdramCopy.data(), r.rdramCopy.size()));
}

TEST_F(ScreenUpdate, ThirtyTwoBitImageCopiesItsWholeSize) {
  state.updateScreen(imageVI(3), false);
  std::vector<render::PresentRequest> taken = drain();
  ASSERT_EQ(taken.size(), 1u);
  // 320 x 240 x 4 bytes, twice the size of the 16-bit image.
  EXPECT_EQ(taken[0].rdramCopy.size(), 307200u);
}

TEST_F(ScreenUpdate, ViWithoutImageTakesNoCopyAndCommitsOnlyOnRegisterChanges) {
  struct Case {
    const char* name;
    std::uint32_t status, hStart;
  };
  // Either register alone is enough to hide the image: a type of 0, or a zero in the upper half of
  // hStart.
  const Case cases[] = {{"blank type", 0, (0x6Cu << 16) | 0x2ECu}, {"no horizontal start", 2, 0x2ECu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render::VIRegisters vi = imageVI();
    vi.status = c.status;
    vi.hStart = c.hStart;
    // The state carries over from one case to the next, so both values are compared with those at
    // the start of the case rather than with zero.
    const std::uint32_t unchanged = state.unchangedVICount;
    const std::uint64_t hash = state.lastImageHash;
    state.updateScreen(vi, false);
    std::vector<render::PresentRequest> taken = drain();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].rdramCopy.empty());
    // A repeat commits nothing, yet it is not counted as an unchanged VI either, because there is
    // no image to compare.
    EXPECT_EQ(update(vi), 0u);
    EXPECT_EQ(state.unchangedVICount, unchanged);
    EXPECT_EQ(state.lastImageHash, hash);
    EXPECT_EQ(update(vi, true), 1u);  // early always commits
  }
}

TEST_F(ScreenUpdate, TypeOneShowsButTakesNoCopy) {
  render::VIRegisters vi = imageVI();
  vi.status = 1;
  EXPECT_EQ(update(vi), 1u);
  EXPECT_EQ(update(vi), 0u);
  // Unlike a VI that shows no image, this one counts its repeats, although no image was ever
  // hashed.
  EXPECT_EQ(state.unchangedVICount, 1u);
  EXPECT_EQ(state.lastImageHash, 0u);
}

TEST_F(ScreenUpdate, RdramOnlyChangeCommitsAndPushesTheInterval) {
  const render::VIRegisters vi = imageVI();
  EXPECT_EQ(update(vi), 1u);
  // A game drawing every second VI into the same framebuffer.
  for (int frame = 1; frame <= 3; ++frame) {
    EXPECT_EQ(update(vi), 0u);
    pixel(5, std::uint16_t(frame));
    // The registers are the same as before, so only the image hash can reveal the change. The
    // pixel takes the values 1, 2 and 3 in turn, which gives a new hash each round.
    EXPECT_EQ(update(vi), 1u);
    EXPECT_EQ(state.unchangedVICount, 0u);
  }
  // Intervals 2, 2, 2: a 30 fps game.
  EXPECT_EQ(state.recentVIs.stableFrameRate(), 30u);
}

TEST_F(ScreenUpdate, PresentEarlyKeepsTheHistoryButLeavesPresentsToTheFullSync) {
  enhancement.presentationMode = Mode::PresentEarly;
  render::VIRegisters vi = imageVI();
  // The interval is opened by hand and the sleep makes it at least 3 ms long. An update that
  // started a new interval would leave less than that in the log.
  state.screenUpdateLog.beginInterval();
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  EXPECT_EQ(update(vi), 0u);
  // Nothing restarted the interval opened above.
  state.screenUpdateLog.endInterval();
  EXPECT_GE(state.screenUpdateLog.accumulated(), 3.0);
  EXPECT_EQ(state.lastVIRegisters, vi);
  EXPECT_EQ(state.recentVIs.latest().registers, vi);
  EXPECT_EQ(state.recentVIs.latest().value, 320u);
  EXPECT_EQ(update(vi), 0u);
  EXPECT_EQ(state.unchangedVICount, 1u);
  // The history and the unchanged count have moved on, but no present id was used up.
  EXPECT_EQ(state.presentCounter, 0u);

  // With this set, the update commits by itself again even in this mode. The moved origin supplies
  // the change to commit.
  ring.ignoreTrackedFramebuffers = 1;
  vi.origin += 0x1000;
  EXPECT_EQ(update(vi), 1u);
}

TEST_F(ScreenUpdate, EarlyAlwaysCommitsAndLeavesTheViHistoryAlone) {
  const render::VIRegisters vi = imageVI();
  EXPECT_EQ(update(vi), 1u);
  EXPECT_EQ(update(vi), 0u);
  // A full copy, so that the history can be compared after the early updates.
  const render::RecentVIs before = state.recentVIs;
  render::VIRegisters other = imageVI(2, 0x340000);
  half(0x340000, 0x7777);
  EXPECT_EQ(update(other, true), 1u);
  // Registers and image are the same as a moment ago, and the early update still commits.
  EXPECT_EQ(update(other, true), 1u);
  EXPECT_EQ(state.lastVIRegisters, vi);
  EXPECT_EQ(state.unchangedVICount, 1u);
  EXPECT_EQ(state.recentVIs.latest().registers, before.latest().registers);
  EXPECT_EQ(state.recentVIs.stableFrameRate(), before.stableFrameRate());
  // The image hash is the one thing that follows the early update, so it is recomputed here from
  // the second address.
  std::vector<std::uint8_t> copy(320 * 240 * 2);
  render::swapCopyFromRDRAM(copy.data(), memory.rdram(), kRAM, 0x340000, copy.size());
  EXPECT_EQ(state.lastImageHash, XXH3_64bits(copy.data(), copy.size()));
}

TEST_F(ScreenUpdate, TrackedFramebufferIsComparedOnlyAtTheVisWidthAndPixelSize) {
  struct Case {
    const char* name;
    std::uint32_t width;
    std::uint8_t siz;
    bool compared;
    // Defaults to true, so only the last case has to spell it out.
    bool heldOnTheGPU = true;
  };
  // Without bytes of its own on the GPU side to compare with, every pixel
  // would count as the CPU's: RAM never written back would cover the picture.
  const Case cases[] = {{"same shape", 320, 2, true},
                        {"other width", 640, 2, false},
                        {"other size", 320, 3, false},
                        {"nothing held on the GPU to compare with", 320, 2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render::FramebufferTracker& tracker = state.framebufferTracker;
    // Drops the entry left by the previous case, so that this case's width and pixel size describe
    // the framebuffer.
    tracker.discardFramebuffers({kFramebuffer});
    render::Framebuffer& f = tracker.getOrCreateFramebuffer(kFramebuffer, c.siz, c.width, 240);
    // Sets how many bytes from the framebuffer's start the hash covers, here the 153600 of the
    // whole 16-bit image.
    f.maxDrawnBytes = 320 * 240 * 2;
    if (c.heldOnTheGPU) heldOnTheGPU(f);
    f.rdramHash = 1;  // the CPU has written since the renderer last knew it
    state.updateScreen(imageVI(), false);
    std::vector<render::PresentRequest> taken = drain();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].rdramCopy.size(), 320u * 240u * 2u);
    if (c.compared) {
      // A comparison brings the hash up to date with the raw RAM bytes and attaches one write of
      // the changed pixels to the request.
      EXPECT_EQ(f.rdramHash, XXH3_64bits(memory.rdram() + kFramebuffer, f.maxDrawnBytes));
      ASSERT_EQ(taken[0].framebufferOperations.size(), 1u);
      EXPECT_EQ(taken[0].framebufferOperations[0].type, render::FramebufferOperation::Type::WriteChanges);
      EXPECT_EQ(taken[0].framebufferOperations[0].writeChanges.address, kFramebuffer);
    } else {
      // Without a comparison the old value stays, so the CPU's write still counts as unseen.
      EXPECT_EQ(f.rdramHash, 1u);
      EXPECT_TRUE(taken[0].framebufferOperations.empty());
    }
    state.lastVIRegisters = {};  // the next case starts as a change again
  }
}

TEST_F(ScreenUpdate, TrackedChangeAloneCommits) {
  const render::VIRegisters vi = imageVI();
  EXPECT_EQ(update(vi), 1u);
  render::Framebuffer& f = state.framebufferTracker.getOrCreateFramebuffer(kFramebuffer, 2, 320, 240);
  f.maxDrawnBytes = 320 * 240 * 2;
  heldOnTheGPU(f);
  f.rdramHash = 1;
  // The image hash is unchanged: only the tracked framebuffer's hash differs.
  EXPECT_EQ(update(vi), 1u);
  // The update before refreshed the framebuffer's hash, so nothing differs any more.
  EXPECT_EQ(update(vi), 0u);
}

TEST_F(ScreenUpdate, TheCPUsPixelsReachTheTrackedFramebuffersTargetBeforeThePresent) {
  render::Framebuffer& f = state.framebufferTracker.getOrCreateFramebuffer(kFramebuffer, 2, 320, 240);
  f.maxDrawnBytes = 320 * 240 * 2;
  f.lastWriteKind = render::RenderTarget::kColorUsage;
  heldOnTheGPU(f);
  // The key repeats the framebuffer's address, width, pixel size and write kind, so that the
  // update finds this very target.
  render::RenderTarget& target =
      state.renderTargetTable.getOrCreate({kFramebuffer, 320, 2, render::RenderTarget::kColorUsage});
  target.resize(&worker, 320, 240);
  auto* list = static_cast<recording_rhi::RecordingCommandList*>(worker.commandList.get());
  // Forgets the commands recorded by the upload and the resize; what is found below comes from the
  // update alone.
  list->clear();
  pixel(5, 0xF801);
  ASSERT_EQ(update(imageVI()), 1u);
  bool patched = false;
  for (const recording_rhi::Call& c : *list)
    patched = patched || (c.op == recording_rhi::Op::BindPipeline &&
                          c.object == pipelines.set.framebufferChangesDrawColorPipeline.get());
  EXPECT_TRUE(patched);
  EXPECT_GE(list->countOf(recording_rhi::Op::Draw), 1u);
}

TEST_F(ScreenUpdate, OriginNearTheEndOfRamReadsZerosPastIt) {
  // The copy stops at the emulated RAM's end instead of reading past it.
  const std::uint32_t address = kRAM - 1000;
  word(address, 0x11223344);
  // This word would land at offset 1000 + 16 = 1016 of the copy, so reading past the end would
  // show up in the loop below.
  word(kRAM + 16, 0xDEADBEEF);  // mapped, but not the game's RAM
  state.updateScreen(imageVI(2, address), false);
  std::vector<render::PresentRequest> taken = drain();
  ASSERT_EQ(taken.size(), 1u);
  const std::vector<std::uint8_t>& copy = taken[0].rdramCopy;
  // The copy keeps its full size; the part with no RAM behind it is filled with zeros.
  ASSERT_EQ(copy.size(), 320u * 240u * 2u);
  EXPECT_EQ(copy[0], 0x11);
  EXPECT_EQ(copy[3], 0x44);
  for (std::size_t i = 1000; i < copy.size(); ++i) ASSERT_EQ(copy[i], 0) << i;
}

TEST_F(ScreenUpdate, PausedUpdatesReplayTheLastRequestWithTheViewedFramebuffer) {
  const render::VIRegisters vi = imageVI();
  EXPECT_EQ(update(vi), 1u);
  state.workloadCounter = 4;
  // The slot of the request committed above. It has already been drained, so the read cursor
  // stands past it.
  const std::uint32_t p = ring.lastCommittedSlot();
  debug.paused = true;
  struct Case {
    const char* name;
    std::int32_t viewDepth;
    std::uint32_t address;
  };
  // Pair 2 draws colour at 0x200000 with its depth at 0x280000.
  const Case cases[] = {{"colour image", 0, 0x200000}, {"depth image", 1, 0x280000}};
  // The first update used id 1; each replay takes the next one.
  std::uint64_t presentId = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debug.renderLimit = {c.viewDepth, 2, c.address, -1, 0.5f};
    workloads.calls.clear();
    const std::uint32_t read = ring.readCursor;
    state.updateScreen(vi, false);
    ++presentId;
    const render::PresentRequest& r = ring.requests[p];
    EXPECT_TRUE(r.replay);
    EXPECT_TRUE(r.hasOverride);
    EXPECT_EQ(r.overrideAddress, c.address);
    EXPECT_EQ(r.presentId, presentId);
    EXPECT_EQ(r.workloadId, state.workloadCounter);
    EXPECT_EQ(r.rdramCopy.size(), 320u * 240u * 2u);  // kept as it was
    // The replay rewrites the old request in place and moves the read cursor back to it, instead
    // of filling another slot.
    EXPECT_EQ(ring.readCursor, p);
    EXPECT_NE(read, p);
    const render::Workload& w = workloads.slots[1];
    EXPECT_TRUE(w.replay);
    EXPECT_EQ(w.workloadId, state.workloadCounter);
    // The workload gets the present id from before the request's own was taken, hence one less.
    EXPECT_EQ(w.presentId, presentId - 1);
    EXPECT_EQ(w.renderLimit[0], c.viewDepth);
    EXPECT_EQ(w.renderLimit[1], 2);
    EXPECT_EQ(w.renderLimit[2], std::int32_t(c.address));
    EXPECT_EQ(w.renderLimitWeight, 0.5f);
    // The order matters: the workload before the current one, 4 - 1 = 3, has to be processed and
    // the thread synchronised before the slot is replayed.
    const std::vector<std::string> expected = {"processed " + std::to_string(state.workloadCounter - 1), "sync",
                                               "replay"};
    EXPECT_EQ(workloads.calls, expected);
    // Moves the cursor off p again, which the next case's check that the replay moved it depends
    // on.
    ring.readCursor = ring.writeCursor.load();  // the present thread took the replay
  }
  // Nothing new was taken while paused.
  EXPECT_EQ(state.lastVIRegisters, vi);
  EXPECT_EQ(state.unchangedVICount, 0u);
}

TEST_F(ScreenUpdate, ResumedDuringTheReplayGoesOnWithTheUpdate) {
  // Clears the pause from inside the replay, as if the user had resumed while the update was still
  // busy with it. The same updateScreen call must then carry on with the new frame.
  struct ResumingStage : RecordingWorkloadStage {
    render::DebuggerState* debug = nullptr;
    void replayLastSlot() override { debug->paused = false; }
  } resuming;
  resuming.debug = &debug;
  context.workloadStage = &resuming;
  // The state was set up with the fixture's own stage, so it has to be set up again with this one.
  state.setup(context);
  debug.paused = true;
  state.updateScreen(imageVI(), false);
  std::vector<render::PresentRequest> taken = drain();
  // The replay, then the new frame.
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_TRUE(taken[0].replay);
  // The replay and the new frame draw their ids from the same counter, so they get 1 and 2.
  EXPECT_EQ(taken[0].presentId, 1u);
  EXPECT_FALSE(taken[1].replay);
  EXPECT_EQ(taken[1].presentId, 2u);
  EXPECT_EQ(state.lastVIRegisters, imageVI());
}

}  // namespace
