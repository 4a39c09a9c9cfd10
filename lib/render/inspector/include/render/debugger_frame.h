#pragma once
// The debugger's one pass over the shown workload each frame: the counters
// it shows, the address of the viewed framebuffer, and a fresh debug tint
// for every draw call but the one hovered in the draw-call popup.
#include <cstdint>

#include "render/debugger_state.h"
#include "render/workload.h"

namespace render {

struct FrameStats {
  std::uint32_t drawCalls = 0;
  std::uint32_t triangles = 0;
  std::uint32_t pairs = 0;
  std::uint32_t synchronizations = 0;  // RDRAM synchronisations; the last pair always counts
  friend bool operator==(const FrameStats&, const FrameStats&) = default;
};

FrameStats passOverFrame(DebuggerState& debugger, Workload& workload);

}  // namespace render
