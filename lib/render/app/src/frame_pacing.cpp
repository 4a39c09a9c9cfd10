/*
 * Turns the configuration, window and VI size into frame scales and a target rate, then decides
 * how many frames to show for each game frame and how far each one is blended. FramePacer::plan
 * runs once per game frame, and nextWeights then runs once for each planned frame, because both
 * move the same tick counters. FrameBudget drops frames that would overrun the game frame's time.
 * findFrameCandidates finds the displayed framebuffer whose key such frames need.
 */
#include "render/frame_pacing.h"

#include <algorithm>

#include "render/framebuffer_tracker.h"
#include "render/workload.h"

namespace render {

FrameParameters computeFrameParameters(const UserConfiguration& config, std::uint32_t swapChainWidth,
                                       std::uint32_t swapChainHeight, std::uint32_t displayRefreshRate,
                                       const EmulatorConfiguration& emulatorConfig, std::uint32_t viWidth,
                                       std::uint32_t viHeight) {
  using AspectRatio = UserConfiguration::AspectRatio;
  FrameParameters p;
  const std::uint32_t W = swapChainWidth, H = swapChainHeight;
  const bool windowHasArea = W != 0 && H != 0;

  // A VI that shows nothing still gets the console's 4:3 at 240 lines; very
  // short outputs keep a base of 60 lines so integer scaling stays sane.
  std::uint32_t baseHeight = 240;
  if (viHeight == 0) {
    p.aspectSource = 4.0f / 3.0f;
  } else {
    p.aspectSource = float(viWidth) / float(viHeight);
    baseHeight = std::max<std::uint32_t>(viHeight, 60);
  }

  switch (config.aspectRatio) {
    case AspectRatio::Manual: p.aspectTarget = float(config.aspectTarget); break;
    case AspectRatio::Expand:
      // The target is never narrower than the source: a 1920x1080 window widens 4:3 to 16:9, while
      // a portrait window keeps 4:3.
      p.aspectTarget = windowHasArea ? std::max(p.aspectSource, float(W) / float(H)) : p.aspectSource;
      break;
    case AspectRatio::Original:
    default: p.aspectTarget = p.aspectSource; break;
  }

  switch (config.extAspectRatio) {
    case AspectRatio::Expand: p.extendedAspectFraction = 1.0f; break;
    case AspectRatio::Manual: {
      // The fraction says how much of the added width the extended content may use. With a 4:3
      // source, a 21:9 target and an extended 16:9, it is 0.444 / 1.0, about 0.44. Without added
      // width it is 0, which also avoids dividing by zero.
      const float extended = float(config.extAspectTarget) - p.aspectSource;
      const float full = p.aspectTarget - p.aspectSource;
      p.extendedAspectFraction =
          windowHasArea && extended > 0.0f && full > 0.0f ? std::clamp(extended / full, 0.0f, 1.0f) : 0.0f;
      break;
    }
    case AspectRatio::Original:
    default: p.extendedAspectFraction = 0.0f; break;
  }

  float multiplier = 1.0f;
  switch (config.resolution) {
    case UserConfiguration::Resolution::Manual: multiplier = float(config.resolutionMultiplier); break;
    case UserConfiguration::Resolution::WindowIntegerScale:
      // Rounds up, so the rendered height is not below the window's: 1080 lines over a base of 240
      // give 5, not 4.5.
      multiplier = H != 0 ? float(std::max<std::uint32_t>(1, (H + baseHeight - 1) / baseHeight)) : 1.0f;
      break;
    case UserConfiguration::Resolution::Original:
    default: multiplier = 1.0f; break;
  }

  p.aspectScale = p.aspectTarget / p.aspectSource;
  p.resolutionScale[0] = p.aspectScale * multiplier;
  p.resolutionScale[1] = multiplier;
  // Later steps halve and divide by it: a hand-edited configuration below 1
  // must not reach them.
  p.downsampleMultiplier = config.downsampleMultiplier < 1 ? 1u : std::uint32_t(config.downsampleMultiplier);

  const std::uint32_t manualTarget = config.refreshRateTarget < 0 ? 0u : std::uint32_t(config.refreshRateTarget);
  switch (config.refreshRate) {
    case UserConfiguration::RefreshRate::Manual:
      // A display rate of 0 means unknown and sets no cap. A resulting target of 0 makes
      // FramePacer::plan skip interpolation.
      p.targetRate = displayRefreshRate == 0 ? manualTarget : std::min(manualTarget, displayRefreshRate);
      break;
    case UserConfiguration::RefreshRate::Display: p.targetRate = displayRefreshRate; break;
    case UserConfiguration::RefreshRate::Original:
    default: p.targetRate = 0; break;
  }

  p.postBlendNoise = emulatorConfig.postBlendNoise;
  p.postBlendNoiseNegative = emulatorConfig.postBlendNoiseNegative;
  return p;
}

// Here t is the game rate and T the target rate. Each game frame adds T ticks and each shown frame
// uses t, so remainders carry over: 30 to 50 gives 1, 2, 2 frames and then repeats.
FramePacer::Plan FramePacer::plan(std::uint32_t t, std::uint32_t T, bool replay, float replayWeight,
                                  bool hasTargetKey) {
  Plan result;
  result.replay = replay;
  result.replayWeight = replayWeight;
  gameRate = t;
  targetRate = T;
  if (T != 0) {
    const bool skipped = replay || t == 0 || T <= t || !hasTargetKey;
    // Leftover ticks mean nothing after a pause in interpolation or a change of rate, so counting
    // starts again from zero.
    if (skipped || t != previousGameRate || T != previousTargetRate) {
      accumulated = consumed = 0;
      previousGameRate = t;
      previousTargetRate = T;
    }
    if (!skipped) {
      result.interpolate = true;
      accumulated += T;
      result.frames = std::uint32_t((accumulated - consumed) / t);
      // Catches up by dropping the first planned frame. Its ticks still count as consumed, so the
      // remaining weights keep their places; at least one frame is left.
      if (result.frames >= 2 && lagging) {
        consumed += t;
        result.frames -= 1;
        lagging = false;
      }
    }
  }
  if (result.interpolate)
    result.timeStep = 1.0f / float(T);
  else
    result.timeStep = t != 0 ? 1.0f / float(t) : 1.0f / 30.0f;
  return result;
}

// Call once for each planned frame, in order, since it advances the consumed ticks. For 20 to 60
// the pairs are 0 to 1/3, 1/3 to 2/3 and 2/3 to 1, each frame starting where the last ended.
FramePacer::Weights FramePacer::nextWeights(const Plan& plan) {
  Weights w;
  if (plan.interpolate) {
    // Signed: the consumed ticks may run ahead of M by up to one frame.
    const double T = double(targetRate);
    const auto weightAt = [&] {
      const double ticks = double(std::int64_t(consumed) + std::int64_t(targetRate) - std::int64_t(accumulated));
      return float(std::clamp(ticks / T, 0.0, 1.0));
    };
    w.previous = weightAt();
    consumed += gameRate;
    w.current = weightAt();
  } else if (plan.replay) {
    w.current = plan.replayWeight;
    w.previous = 1.0f - plan.replayWeight;
  }
  return w;
}

// Times are in microseconds. At 20 frames a second the budget is 50000; with 5000 already spent
// and 3 frames to draw, 45000 remain, or 15000 each. An unknown rate gives a budget of 0, which
// turns skipping off.
FrameBudget::FrameBudget(std::uint32_t gameRate, std::int64_t elapsedUs, std::uint32_t frames) {
  budget = gameRate != 0 ? 1'000'000 / std::int64_t(gameRate) : 0;
  remaining = budget - elapsedUs;
  perFrame = frames != 0 ? remaining / std::int64_t(frames) : remaining;
}

// The first frame is always drawn. A later one is skipped if the loop is past its start time, or
// if the mean cost so far would carry it over the remaining time.
bool FrameBudget::skips(std::uint32_t frameIndex, std::int64_t loopElapsedUs, std::int64_t renderedUs,
                        std::uint32_t rendered) const {
  if (budget == 0 || frameIndex == 0) return false;
  if (loopElapsedUs > std::int64_t(frameIndex) * perFrame) return true;
  const std::int64_t mean = rendered != 0 ? renderedUs / std::int64_t(rendered) : 0;
  return loopElapsedUs + mean > remaining;
}

std::uint32_t generatedTargetsNeeded(std::uint32_t frames, std::uint32_t sampleCount, bool interpolate) {
  if (frames == 0) return 0;
  return sampleCount < 2 || !interpolate ? frames - 1 : frames;
}

// Walks from the last pair to the first, so the latest drawing to an address speaks for it. The
// target is the latest candidate whose framebuffer has been displayed; candidates are still
// collected after it is found.
FrameCandidates findFrameCandidates(const Workload& workload, FramebufferTracker& tracker,
                                    std::vector<std::uint32_t>& candidateColorAddresses,
                                    std::unordered_set<std::uint32_t>& seenPairAddresses) {
  FrameCandidates found;
  candidateColorAddresses.clear();
  seenPairAddresses.clear();
  const std::uint32_t count = std::min<std::uint32_t>(workload.framebufferPairCount,
                                                      std::uint32_t(workload.framebufferPairs.size()));
  for (std::uint32_t i = count; i-- > 0;) {
    const FramebufferPair& pair = workload.framebufferPairs[i];
    if (pair.drawColorRect.hasNoArea()) continue;
    // The address is claimed before the candidate test, so a later pair that fails the test also
    // hides earlier pairs at that address. Pairs without area claim nothing.
    if (!seenPairAddresses.insert(pair.colorAddress).second) continue;
    if (!pair.isFrameCandidate()) continue;
    candidateColorAddresses.push_back(pair.colorAddress);
    if (!found.targetKey.isEmpty()) continue;
    const Framebuffer* framebuffer = tracker.findFramebuffer(pair.colorAddress);
    if (framebuffer != nullptr && framebuffer->displayed != 0) {
      found.targetKey = {pair.colorAddress, pair.colorWidth, pair.colorSiz, RenderTarget::kColorUsage};
      found.targetPairIndex = std::int32_t(i);
    }
  }
  return found;
}

}  // namespace render
