// Output frames per game frame, their weights, the time budget, the output
// parameters and the frame candidates, without a device or a thread.
#include <gtest/gtest.h>

#include <vector>

#include "render/frame_pacing.h"
#include "render/framebuffer_tracker.h"
#include "render/workload.h"

namespace {
using namespace render;

// The two weights the pacer hands out for one output frame. In an interpolated workload `current`
// climbs to 1, and `previous` is the weight at which the preceding output frame stood, starting
// from 0.
struct Frame {
  float previous, current;
};

// Runs one workload through the pacer the way the workload thread does.
std::vector<Frame> runWorkload(FramePacer& pacer, std::uint32_t t, std::uint32_t T, bool hasKey = true,
                               bool replay = false, float replayWeight = 1.0f) {
  // The helper takes `hasKey` before the replay arguments, while plan() takes it last. Both
  // neighbours are bools, so a swapped call would still compile.
  const FramePacer::Plan plan = pacer.plan(t, T, replay, replayWeight, hasKey);
  std::vector<Frame> frames;
  // nextWeights() advances the pacer's state, so it is called exactly once for each planned frame.
  // Stopping early would leave frames unconsumed unless spendFrames() accounts for them.
  for (std::uint32_t i = 0; i < plan.frames; ++i) {
    const FramePacer::Weights w = pacer.nextWeights(plan);
    frames.push_back({w.previous, w.current});
  }
  return frames;
}

// 60 / 20 is exactly 3, so no remainder builds up and each of the three workloads must give the
// same weights. Repeating the workload would show any drift in the accumulators.
TEST(FramePacer, TwentyFramesAtSixtyHertzGiveThirds) {
  FramePacer pacer;
  for (int workload = 0; workload < 3; ++workload) {
    const std::vector<Frame> frames = runWorkload(pacer, 20, 60);
    ASSERT_EQ(frames.size(), 3u) << "workload " << workload;
    EXPECT_FLOAT_EQ(frames[0].current, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(frames[1].current, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(frames[2].current, 1.0f);
    EXPECT_FLOAT_EQ(frames[0].previous, 0.0f);
    EXPECT_FLOAT_EQ(frames[1].previous, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(frames[2].previous, 2.0f / 3.0f);
  }
}

// 144 / 30 is 4.8 output frames per workload, and a workload gets the whole frames that the
// running total has newly reached. The totals 4.8, 9.6, 14.4, 19.2, 24, 28.8, 33.6 and 38.4 round
// down to 4, 9, 14, 19, 24, 28, 33 and 38, whose differences are the expected counts.
TEST(FramePacer, RemainderCarriesFromWorkloadToWorkload) {
  FramePacer pacer;
  std::vector<std::size_t> counts;
  for (int workload = 0; workload < 8; ++workload) counts.push_back(runWorkload(pacer, 30, 144).size());
  EXPECT_EQ(counts, (std::vector<std::size_t>{4, 5, 5, 5, 5, 4, 5, 5}));
  // When interpolating, the time step is that of one output frame, 1/144 s, and not the 1/30 s of
  // the game frame.
  const FramePacer::Plan plan = pacer.plan(30, 144, false, 1.0f, true);
  EXPECT_FLOAT_EQ(plan.timeStep, 1.0f / 144.0f);
}

TEST(FramePacer, WithoutInterpolationOneFrameAndTheAccumulatorsRestart) {
  struct Case {
    const char* name;
    std::uint32_t t, T;
    bool hasKey;
    float timeStep;
  };
  // Here the single frame stands for a whole game frame, so its time step is 1 / t: 1/60 s even
  // when the target is only 30. A game rate of 0 cannot be divided by and falls back to 1/30 s.
  const Case cases[] = {
      {"target equal to the game rate", 60, 60, true, 1.0f / 60.0f},
      {"target below the game rate", 60, 30, true, 1.0f / 60.0f},
      {"no displayed candidate", 20, 60, false, 1.0f / 20.0f},
      {"game rate 0", 0, 60, true, 0.033333335f},
  };
  for (const Case& c : cases) {
    FramePacer pacer;
    runWorkload(pacer, 20, 60);
    runWorkload(pacer, 20, 60);
    // Guards the checks below: had the two warm-up workloads left the accumulator at 0, finding 0
    // afterwards would not prove a restart.
    ASSERT_NE(pacer.accumulated, 0u);
    const FramePacer::Plan plan = pacer.plan(c.t, c.T, false, 1.0f, c.hasKey);
    EXPECT_EQ(plan.frames, 1u) << c.name;
    EXPECT_FALSE(plan.interpolate) << c.name;
    EXPECT_FLOAT_EQ(plan.timeStep, c.timeStep) << c.name;
    const FramePacer::Weights w = pacer.nextWeights(plan);
    EXPECT_EQ(w.current, 1.0f) << c.name;
    EXPECT_EQ(w.previous, 0.0f) << c.name;
    EXPECT_EQ(pacer.accumulated, 0u) << c.name;
    EXPECT_EQ(pacer.consumed, 0u) << c.name;
    // Interpolation starts again from a clean phase.
    const std::vector<Frame> next = runWorkload(pacer, 20, 60);
    // Three frames that start at 1/3 again show that nothing of the two warm-up workloads was
    // carried over the interruption.
    ASSERT_EQ(next.size(), 3u) << c.name;
    EXPECT_FLOAT_EQ(next[0].current, 1.0f / 3.0f) << c.name;
  }
}

// A target rate of 0 is what computeFrameParameters() gives for the Original refresh rate. It also
// yields one frame, but unlike the cases of the test above it must not reset the accumulators, so
// their values are noted first and compared after the frame.
TEST(FramePacer, OriginalRateLeavesTheAccumulatorsAlone) {
  FramePacer pacer;
  runWorkload(pacer, 30, 144);
  const std::uint64_t m = pacer.accumulated, g = pacer.consumed;
  const FramePacer::Plan plan = pacer.plan(0, 0, false, 1.0f, true);
  EXPECT_EQ(plan.frames, 1u);
  EXPECT_FLOAT_EQ(plan.timeStep, 0.033333335f);
  pacer.nextWeights(plan);
  EXPECT_EQ(pacer.accumulated, m);
  EXPECT_EQ(pacer.consumed, g);
  // With a known game rate the time step is again 1 / t, here 1/25 s; the 1/30 s above is only the
  // fallback for rate 0.
  EXPECT_FLOAT_EQ(pacer.plan(25, 0, false, 1.0f, true).timeStep, 1.0f / 25.0f);
}

// A replay ignores the rates: 30 to 60 would give two frames, yet one comes out with the stored
// 0.25. Its `previous` is the rest up to 1, 0.75, and not the weight of a preceding frame. The
// accumulator reads 0 afterwards.
TEST(FramePacer, ReplayGivesOneFrameWithItsStoredWeight) {
  FramePacer pacer;
  runWorkload(pacer, 30, 60);
  const std::vector<Frame> frames = runWorkload(pacer, 30, 60, true, true, 0.25f);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_FLOAT_EQ(frames[0].current, 0.25f);
  EXPECT_FLOAT_EQ(frames[0].previous, 0.75f);
  EXPECT_EQ(pacer.accumulated, 0u);
}

TEST(FramePacer, AfterAWaitForThePresentTheNextWorkloadYieldsOneFrameFewer) {
  FramePacer pacer;
  ASSERT_EQ(runWorkload(pacer, 30, 60).size(), 2u);
  pacer.markLagging();
  // Of the two frames at 1/2 and 1 the earlier one is left out, so the workload still ends on the
  // full weight 1. Doing so clears the flag, and the next workload has its two frames again.
  const std::vector<Frame> caughtUp = runWorkload(pacer, 30, 60);
  ASSERT_EQ(caughtUp.size(), 1u);
  EXPECT_FLOAT_EQ(caughtUp[0].current, 1.0f);
  EXPECT_FALSE(pacer.lagging);
  EXPECT_EQ(runWorkload(pacer, 30, 60).size(), 2u);
  // A workload that yields one frame only keeps the flag for the next.
  FramePacer single;
  // 40 / 30 gives running totals of 1.33 and 2.67, so both workloads yield one frame. Taking one
  // away would leave nothing to show, which is why the second keeps its frame and the flag stays
  // set.
  runWorkload(single, 30, 40);
  single.markLagging();
  EXPECT_EQ(runWorkload(single, 30, 40).size(), 1u);
  EXPECT_TRUE(single.lagging);
}

TEST(FramePacer, SpentFramesAreNotMadeUpLater) {
  FramePacer pacer;
  const FramePacer::Plan plan = pacer.plan(20, 60, false, 1.0f, true);
  ASSERT_EQ(plan.frames, 3u);
  pacer.nextWeights(plan);
  // One frame went through nextWeights() and two are spent here, which accounts for all three
  // planned. The next workload therefore yields 3 frames and not 5.
  pacer.spendFrames(2);  // two frames dropped
  EXPECT_EQ(pacer.consumed, pacer.accumulated);
  EXPECT_EQ(runWorkload(pacer, 20, 60).size(), 3u);
}

// A frame is skipped when the loop has run past the frame's share of the time, or when another
// frame of mean cost would end past the budget. With two frames a share is about 16,666 us, so
// 10,000 us passes and 20,000 us does not. In the fourth row the loop is within its share, but
// 10,000 + 30,000 us exceeds 33,333 us.
TEST(FrameBudget, FramesThatWouldNotFitAreSkipped) {
  struct Case {
    const char* name;
    std::uint32_t t;
    std::int64_t elapsed;  // before the loop
    std::uint32_t frames, index;
    std::int64_t loopElapsed, renderedUs;
    std::uint32_t rendered;
    bool skips;
  };
  // 30 fps: 33,333 us per game frame.
  const Case cases[] = {
      {"the first frame is never skipped", 30, 50'000, 2, 0, 90'000, 0, 0, false},
      {"within its share", 30, 0, 2, 1, 10'000, 10'000, 1, false},
      {"past its share of the budget", 30, 0, 2, 1, 20'000, 20'000, 1, true},
      {"the mean frame would end past the budget", 30, 0, 2, 1, 10'000, 30'000, 1, true},
      {"a workload already over budget", 30, 40'000, 3, 1, 10, 10, 1, true},
      {"no budget at game rate 0", 0, 90'000, 3, 2, 90'000, 90'000, 2, false},
  };
  for (const Case& c : cases) {
    const FrameBudget budget(c.t, c.elapsed, c.frames);
    EXPECT_EQ(budget.skips(c.index, c.loopElapsed, c.renderedUs, c.rendered), c.skips) << c.name;
  }
  // 40,000 us were gone before the loop, which leaves about -6,667 us for three frames. The values
  // have to stay signed: the negative share is what makes a later frame skip after only 10 us in
  // the loop.
  const FrameBudget over(30, 40'000, 3);
  EXPECT_EQ(over.budget, 33'333);
  EXPECT_LT(over.remaining, 0);
  EXPECT_LT(over.perFrame, 0);
}

// For four frames the second argument decides between one target fewer than frames (1 gives 3) and
// one for each frame (4 gives 4). No frames need no targets, and neither does the single frame
// with the last argument false.
TEST(FrameBudget, GeneratedTargetsNeeded) {
  EXPECT_EQ(generatedTargetsNeeded(4, 1, true), 3u);
  EXPECT_EQ(generatedTargetsNeeded(4, 4, true), 4u);
  EXPECT_EQ(generatedTargetsNeeded(1, 4, false), 0u);
  EXPECT_EQ(generatedTargetsNeeded(0, 4, true), 0u);
}

// Every mode is set to Original, so that a test changes only the settings it is about and the
// others add no scaling or rate of their own.
UserConfiguration baseConfig() {
  UserConfiguration c;
  c.resolution = UserConfiguration::Resolution::Original;
  c.aspectRatio = UserConfiguration::AspectRatio::Original;
  c.extAspectRatio = UserConfiguration::AspectRatio::Original;
  c.refreshRate = UserConfiguration::RefreshRate::Original;
  return c;
}

TEST(FrameParameters, ResolutionScale) {
  struct Case {
    const char* name;
    UserConfiguration::Resolution mode;
    std::uint32_t windowHeight, viWidth, viHeight;
    float scale;
  };
  // Integer scale divides the window height by the VI height and rounds up: 721 / 240 is just over
  // 3 and gives 4, while 720 gives 3. A VI height of 0 counts as 240 and one of 40 as 60, so 240 /
  // 60 gives 4. The result never drops below 1, which covers a window of height 0. Manual mode
  // takes the multiplier and ignores the heights.
  const Case cases[] = {
      {"integer scale rounds up", UserConfiguration::Resolution::WindowIntegerScale, 721, 320, 240, 4.0f},
      {"integer scale exact", UserConfiguration::Resolution::WindowIntegerScale, 720, 320, 240, 3.0f},
      {"VI height 0 uses 240", UserConfiguration::Resolution::WindowIntegerScale, 480, 0, 0, 2.0f},
      {"short VI outputs use 60", UserConfiguration::Resolution::WindowIntegerScale, 240, 320, 40, 4.0f},
      {"a window without height", UserConfiguration::Resolution::WindowIntegerScale, 0, 320, 240, 1.0f},
      {"a window lower than the VI", UserConfiguration::Resolution::WindowIntegerScale, 100, 320, 240, 1.0f},
      {"manual", UserConfiguration::Resolution::Manual, 721, 320, 240, 2.5f},
      {"original", UserConfiguration::Resolution::Original, 721, 320, 240, 1.0f},
  };
  for (const Case& c : cases) {
    UserConfiguration config = baseConfig();
    config.resolution = c.mode;
    config.resolutionMultiplier = 2.5;
    const FrameParameters p = computeFrameParameters(config, 960, c.windowHeight, 60, {}, c.viWidth, c.viHeight);
    // Both axes match only because the aspect ratio is Original here; with a wider target the
    // horizontal scale is also multiplied by the aspect scale, as the next test checks.
    EXPECT_FLOAT_EQ(p.resolutionScale[1], c.scale) << c.name;
    EXPECT_FLOAT_EQ(p.resolutionScale[0], c.scale) << c.name;
    EXPECT_EQ(p.resolutionScale[2], 0.0f);
    EXPECT_EQ(p.resolutionScale[3], 0.0f);
  }
}

TEST(FrameParameters, AspectRatios) {
  UserConfiguration config = baseConfig();
  FrameParameters p = computeFrameParameters(config, 1280, 720, 60, {}, 0, 0);
  EXPECT_EQ(p.aspectSource, 1.3333334f);
  EXPECT_EQ(p.aspectTarget, 1.3333334f);
  EXPECT_EQ(p.aspectScale, 1.0f);
  EXPECT_EQ(p.extendedAspectFraction, 0.0f);

  // 1280 / 720 is 16/9, which is 4/3 times the 4:3 source. That widening goes into the horizontal
  // scale alone: 2 * 4/3 is about 2.67 across, while the vertical scale stays 2.
  config.aspectRatio = UserConfiguration::AspectRatio::Expand;
  config.resolution = UserConfiguration::Resolution::Manual;
  config.resolutionMultiplier = 2.0;
  p = computeFrameParameters(config, 1280, 720, 60, {}, 640, 480);
  EXPECT_FLOAT_EQ(p.aspectTarget, 16.0f / 9.0f);
  EXPECT_FLOAT_EQ(p.aspectScale, (16.0f / 9.0f) / (4.0f / 3.0f));
  EXPECT_FLOAT_EQ(p.resolutionScale[0], 2.0f * p.aspectScale);
  EXPECT_FLOAT_EQ(p.resolutionScale[1], 2.0f);
  // A window narrower than the game never narrows the picture; nor does one
  // without area.
  EXPECT_FLOAT_EQ(computeFrameParameters(config, 600, 600, 60, {}, 640, 480).aspectTarget, 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(computeFrameParameters(config, 0, 0, 60, {}, 640, 480).aspectTarget, 4.0f / 3.0f);

  // A manual target is taken as it stands, so it holds even for a window of 0 by 0.
  config.aspectRatio = UserConfiguration::AspectRatio::Manual;
  config.aspectTarget = 2.0;
  EXPECT_FLOAT_EQ(computeFrameParameters(config, 0, 0, 60, {}, 640, 480).aspectTarget, 2.0f);
}

TEST(FrameParameters, ExtendedAspectFraction) {
  struct Case {
    const char* name;
    UserConfiguration::AspectRatio mode;
    double extended, target;
    std::uint32_t windowWidth;
    float fraction;
  };
  using A = UserConfiguration::AspectRatio;
  // The fraction says how far the extended ratio lies from the 4:3 source to the target: (1.5 -
  // 1.3333) / (1.7778 - 1.3333) is 0.375. It is held within 0 and 1, so 3.0 gives 1 and 1.2 gives
  // 0. A target equal to the source would make the divisor zero and gives 0 instead.
  const Case cases[] = {
      {"expand", A::Expand, 1.5, 16.0 / 9.0, 1280, 1.0f},
      {"original", A::Original, 1.5, 16.0 / 9.0, 1280, 0.0f},
      {"manual between source and target", A::Manual, 1.5, 16.0 / 9.0, 1280, 0.375f},
      {"manual past the target", A::Manual, 3.0, 16.0 / 9.0, 1280, 1.0f},
      {"manual below the source", A::Manual, 1.2, 16.0 / 9.0, 1280, 0.0f},
      {"manual with a target at the source", A::Manual, 1.5, 4.0 / 3.0, 1280, 0.0f},
      {"manual without a window", A::Manual, 1.5, 16.0 / 9.0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    UserConfiguration config = baseConfig();
    config.aspectRatio = UserConfiguration::AspectRatio::Manual;
    config.aspectTarget = c.target;
    config.extAspectRatio = c.mode;
    config.extAspectTarget = c.extended;
    const FrameParameters p = computeFrameParameters(config, c.windowWidth, 720, 60, {}, 320, 240);
    EXPECT_NEAR(p.extendedAspectFraction, c.fraction, 1e-5) << c.name;
  }
}

TEST(FrameParameters, TargetRateAndCopiedSwitches) {
  struct Case {
    const char* name;
    UserConfiguration::RefreshRate mode;
    std::int32_t target;
    std::uint32_t display, rate;
  };
  using R = UserConfiguration::RefreshRate;
  // A manual rate is capped at the display's, so 144 on a 60 Hz display becomes 60, but a display
  // rate of 0 means unknown and sets no cap. Original gives 0, which the pacer takes as one frame
  // per workload.
  const Case cases[] = {
      {"manual below the display", R::Manual, 50, 60, 50},
      {"manual above the display", R::Manual, 144, 60, 60},
      {"manual with an unknown display", R::Manual, 144, 0, 144},
      {"display", R::Display, 144, 75, 75},
      {"original", R::Original, 144, 75, 0},
  };
  for (const Case& c : cases) {
    UserConfiguration config = baseConfig();
    config.refreshRate = c.mode;
    config.refreshRateTarget = c.target;
    EXPECT_EQ(computeFrameParameters(config, 640, 480, c.display, {}, 320, 240).targetRate, c.rate) << c.name;
  }
  UserConfiguration config = baseConfig();
  // A multiplier of 0 is raised to 1, while 4 passes through unchanged below.
  config.downsampleMultiplier = 0;
  EmulatorConfiguration emulator;
  // The two switches get opposite values, so that a mix-up between them when they are copied would
  // show.
  emulator.postBlendNoise = false;
  emulator.postBlendNoiseNegative = true;
  const FrameParameters p = computeFrameParameters(config, 640, 480, 60, emulator, 320, 240);
  EXPECT_EQ(p.downsampleMultiplier, 1u);
  EXPECT_FALSE(p.postBlendNoise);
  EXPECT_TRUE(p.postBlendNoiseNegative);
  config.downsampleMultiplier = 4;
  EXPECT_EQ(computeFrameParameters(config, 640, 480, 60, emulator, 320, 240).downsampleMultiplier, 4u);
}

// A pair that covers (0, 0)-(320, 240) at the address, or has no area.
void addPair(Workload& workload, std::uint32_t address, bool area = true, bool candidate = true) {
  // `framebufferPairCount` says how many entries are in use and the vector may be longer, so it
  // grows only when no spare entry is left.
  if (workload.framebufferPairs.size() <= workload.framebufferPairCount) workload.framebufferPairs.emplace_back();
  FramebufferPair& pair = workload.framebufferPairs[workload.framebufferPairCount++];
  pair.colorAddress = address;
  pair.colorWidth = 320;
  pair.colorSiz = 2;
  // The corners are in quarter pixels, hence the factor 4. Without this call the pair keeps its
  // default rectangle, which stands for no area.
  if (area) pair.drawColorRect = SubpixelRect::fromCorners(0, 0, 320 * 4, 240 * 4);
  if (!candidate) {
    // One rectangle that blends the blend colour over memory: a screen fade.
    pair.drawCallCount = 1;
    // The counts are kept beside the vectors, so each is set together with the contents it
    // describes.
    pair.projectionCount = 1;
    pair.projections.resize(1);
    pair.projections[0].kind = Projection::Rectangle;
    DrawCall call;
    call.otherModeL = 0x0C844000u;
    pair.projections[0].drawCalls.push_back(call);
    pair.projections[0].drawCallCount = 1;
  }
}

// Walking back from pair 4, 0x300 becomes a candidate, 0x400 is a fade, pair 2 repeats 0x300, pair
// 1 has no area, and 0x100 is the second candidate. 0x300 is not displayed yet, so the key comes
// from 0x100, although it is visited last.
TEST(FrameCandidates, VisitedLastToFirstWithTheKeyFromTheDisplayedPair) {
  Workload workload;
  addPair(workload, 0x100);                // 0
  addPair(workload, 0x200, false);         // 1: no area
  addPair(workload, 0x300);                // 2
  addPair(workload, 0x400, true, false);   // 3: a fade, not a candidate
  addPair(workload, 0x300);                // 4: draws over pair 2
  FramebufferTracker tracker;
  tracker.getOrCreateFramebuffer(0x100, 2, 320, 240).displayed = 1;
  tracker.getOrCreateFramebuffer(0x200, 2, 320, 240).displayed = 1;
  tracker.getOrCreateFramebuffer(0x400, 2, 320, 240).displayed = 1;
  // Both containers start with a stale value, to show that the search empties them before filling
  // them.
  std::vector<std::uint32_t> candidates = {0xDEAD};
  std::unordered_set<std::uint32_t> seen = {0xBEEF};

  FrameCandidates found = findFrameCandidates(workload, tracker, candidates, seen);
  EXPECT_EQ(candidates, (std::vector<std::uint32_t>{0x300, 0x100}));
  // 0x400 counts as seen although it is no candidate, while 0x200, which has no area, is not
  // recorded at all.
  EXPECT_EQ(seen, (std::unordered_set<std::uint32_t>{0x100, 0x300, 0x400}));
  EXPECT_EQ(found.targetKey.address, 0x100u);
  EXPECT_EQ(found.targetKey.width, 320u);
  EXPECT_EQ(found.targetKey.siz, 2u);
  EXPECT_EQ(found.targetKey.usage, 1u);
  EXPECT_EQ(found.targetPairIndex, 0);

  // The newest displayed candidate wins; the repeated pair is the later one.
  tracker.getOrCreateFramebuffer(0x300, 2, 320, 240).displayed = 1;
  found = findFrameCandidates(workload, tracker, candidates, seen);
  EXPECT_EQ(found.targetKey.address, 0x300u);
  EXPECT_EQ(found.targetPairIndex, 4);

  // Nothing displayed: candidates, but no key.
  Workload other;
  addPair(other, 0x500);
  // The tracker has no framebuffer at 0x500, so the key stays empty and the pair index is -1. A
  // caller must check for that before indexing the pairs.
  found = findFrameCandidates(other, tracker, candidates, seen);
  EXPECT_TRUE(found.targetKey.isEmpty());
  EXPECT_EQ(found.targetPairIndex, -1);
  EXPECT_EQ(candidates, (std::vector<std::uint32_t>{0x500}));
}

}  // namespace
