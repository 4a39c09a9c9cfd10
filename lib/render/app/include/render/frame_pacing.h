#pragma once
// How one game frame becomes output frames: the per-workload output
// parameters (scale, aspect, target rate), the number of frames and their
// interpolation weights, the time budget that drops frames which would not
// fit, and the frame candidates the present thread matches the VI against.
// No device and no lock: the workload thread calls these with the values it
// read under the shared record's locks.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "render/emulator_configuration.h"
#include "render/render_target_table.h"
#include "render/user_configuration.h"

namespace render {

class FramebufferTracker;
class Workload;

struct FrameParameters {
  float resolutionScale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
  std::uint32_t downsampleMultiplier = 1;
  float aspectSource = 1.0f;
  float aspectTarget = 1.0f;
  float aspectScale = 1.0f;
  float extendedAspectFraction = 1.0f;
  std::uint32_t targetRate = 0;  // 0: the game's own rate
  bool postBlendNoise = false;
  bool postBlendNoiseNegative = false;
};

// viWidth and viHeight: the VI output size; 0 x 0 when the VI shows nothing.
FrameParameters computeFrameParameters(const UserConfiguration& config, std::uint32_t swapChainWidth,
                                       std::uint32_t swapChainHeight, std::uint32_t displayRefreshRate,
                                       const EmulatorConfiguration& emulatorConfig, std::uint32_t viWidth,
                                       std::uint32_t viHeight);

// Splits each game frame into output frames at the target rate. The
// accumulators carry the remainder from workload to workload, so 30 into
// 144 alternates 4 and 5 frames; they are in ticks of 1/(t T) seconds: M
// gains T per workload and G spends t per output frame.
class FramePacer {
 public:
  struct Plan {
    std::uint32_t frames = 1;
    bool interpolate = false;
    float timeStep = 1.0f / 30.0f;
    bool replay = false;
    float replayWeight = 1.0f;
  };
  struct Weights {
    float previous = 0.0f;  // S
    float current = 1.0f;   // R
  };

  // hasTargetKey: a displayed frame candidate was found, so generated frames
  // have a framebuffer to stand in for.
  Plan plan(std::uint32_t gameRate, std::uint32_t targetRate, bool replay, float replayWeight, bool hasTargetKey);
  // The weights of the plan's next frame; spends one frame's ticks when
  // interpolating.
  Weights nextWeights(const Plan& plan);
  // A frame that was not rendered (over budget, or the set was cut short)
  // still spends its ticks, so the next workload does not make it up.
  void spendFrames(std::uint32_t count) { consumed += std::uint64_t(gameRate) * count; }
  // The present thread had not shown a generated frame the workload needed
  // to overwrite: the next workload yields one frame fewer to catch up.
  void markLagging() { lagging = true; }

  std::uint64_t accumulated = 0;  // M
  std::uint64_t consumed = 0;     // G
  std::uint32_t previousGameRate = 0;
  std::uint32_t previousTargetRate = 0;
  bool lagging = false;

 private:
  std::uint32_t gameRate = 0;
  std::uint32_t targetRate = 0;
};

// The time one game frame may take; frames after the first that would end
// past it are dropped instead of delaying the next workload.
class FrameBudget {
 public:
  // elapsedUs: the workload's time before its first frame.
  FrameBudget(std::uint32_t gameRate, std::int64_t elapsedUs, std::uint32_t frames);
  // loopElapsedUs: since the frame loop began; renderedUs and rendered: the
  // total time and count of frames rendered so far.
  bool skips(std::uint32_t frameIndex, std::int64_t loopElapsedUs, std::int64_t renderedUs,
             std::uint32_t rendered) const;

  std::int64_t budget = 0;  // microseconds; 0 means unbounded
  std::int64_t remaining = 0;
  std::int64_t perFrame = 0;
};

// Generated-frame targets a workload needs: without multisampling the first
// frame is the game's own image, with it every interpolated frame is copied
// out of the game's targets.
std::uint32_t generatedTargetsNeeded(std::uint32_t frames, std::uint32_t sampleCount, bool interpolate);

struct FrameCandidates {
  RenderTargetKey targetKey;  // empty: no displayed candidate
  std::int32_t targetPairIndex = -1;
};

// Visits the pairs last to first: later pairs drew over earlier ones at the
// same address. Fills the candidate list and the seen set (both emptied
// first); the target key comes from the newest candidate whose framebuffer
// the present thread marked as displayed.
FrameCandidates findFrameCandidates(const Workload& workload, FramebufferTracker& tracker,
                                    std::vector<std::uint32_t>& candidateColorAddresses,
                                    std::unordered_set<std::uint32_t>& seenPairAddresses);

}  // namespace render
