#pragma once
// What the developer debugger tells the render side: the pause that freezes
// the picture, and the render limit that picks what a frozen frame shows.
#include <atomic>
#include <cstdint>

namespace render {

struct RenderLimit {
  std::int32_t viewDepth = 0;        // "View Depth Buffer"
  std::int32_t pairIndex = -1;       // "View Framebuffer", -1 for none
  std::uint32_t viewedAddress = 0;   // that pair's colour image, or its depth image with viewDepth
  std::int32_t drawCallIndex = -1;   // "View Draw Call", -1 for none
  float interpolationWeight = 0.0f;  // "Interpolation Weight"
};

struct DebuggerState {
  // Set by the debugger's button and by the paused refresh on other threads
  // while the graphics thread reads it around a screen update.
  std::atomic<bool> paused{false};
  RenderLimit renderLimit;
};

}  // namespace render
