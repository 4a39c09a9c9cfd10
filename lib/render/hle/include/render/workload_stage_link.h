#pragma once
// What the graphics thread asks of the workload stage when it replays the
// last workload. The stage lives above this library; the application hands
// the emulator state an adapter over it.
#include <cstdint>

#include "render/workload.h"

namespace render {

class WorkloadStageLink {
 public:
  virtual ~WorkloadStageLink() = default;
  virtual void blockUntilProcessed(std::uint64_t workloadId) = 0;
  virtual void syncWithThread() = 0;
  virtual std::uint32_t lastCommittedSlot() = 0;
  virtual void replayLastSlot() = 0;
  virtual Workload& slot(std::uint32_t index) = 0;
};

}  // namespace render
