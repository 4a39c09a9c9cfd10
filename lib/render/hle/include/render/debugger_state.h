#pragma once
// What the developer debugger keeps between frames: the pause that freezes
// the picture, the render limit that picks what a frozen frame shows, the
// free camera, and the selection the draw-call popup and the warnings hand
// to the frame tree. The debugger's window functions are built with the
// inspector library; the render side only reads the fields.
#include <atomic>
#include <cstdint>
#include <vector>

#include "render/free_camera.h"

namespace render {

class FramebufferTracker;
class InspectedTextureCache;
class Workload;
struct DrawCallAttributes;
struct VIRegisters;

struct RenderLimit {
  std::int32_t viewDepth = 0;        // "View Depth Buffer"
  std::int32_t pairIndex = -1;       // "View Framebuffer", -1 for none
  std::uint32_t viewedAddress = 0;   // that pair's colour image, or its depth image with viewDepth
  std::int32_t drawCallIndex = -1;   // "View Draw Call", -1 for none
  // "Interpolation Weight": the current frame's share when a frozen frame
  // is rendered again, so a pause shows the frame as it was.
  float interpolationWeight = 1.0f;
};

// One draw call of a workload by position.
struct DrawCallLocation {
  std::uint32_t pair = 0;
  std::uint32_t projection = 0;
  std::uint32_t call = 0;
  friend bool operator==(const DrawCallLocation&, const DrawCallLocation&) = default;
  friend auto operator<=>(const DrawCallLocation&, const DrawCallLocation&) = default;
};

struct DebuggerState {
  std::int32_t selectedLoadIndex = -1;  // load operation to open with the selected call; -1 none
  std::int32_t selectedTileIndex = -1;  // draw-call tile to open with the selected call; -1 none
  std::uint32_t selectedPair = 0;
  std::uint32_t selectedProjection = 0;
  std::uint32_t selectedCall = 0;
  // The call under the mouse in the draw-call popup. Nothing hovered has its
  // own state, so that the first call of a frame is tinted like any other.
  bool hasHoveredCall = false;
  std::uint32_t hoveredPair = 0;
  std::uint32_t hoveredProjection = 0;
  std::uint32_t hoveredCall = 0;
  bool openSelectedCall = false;  // open the frame tree down to the selection in this frame
  std::vector<DrawCallLocation> pickedCalls;
  // Set by the debugger's button and by the paused refresh on other threads
  // while the graphics thread reads it around a screen update.
  std::atomic<bool> paused{false};
  RenderLimit renderLimit;
  FreeCamera camera;
  bool viewTransformGroups = false;
  bool viewNativeSamplers = false;

  // The debugger tab for one inspector frame, on the thread that draws the
  // game editor. Clears createDrawCallMod, and sets it with the attributes
  // filled when "Create draw call mod" was pressed.
  void draw(const VIRegisters& vi, Workload& workload, const FramebufferTracker& tracker,
            InspectedTextureCache* textureCache, DrawCallAttributes& attributes, bool& createDrawCallMod);
  // Enables the camera from the estimated view and projection of that
  // projection; a view that cannot be inverted leaves the camera as it was.
  bool enableCameraFromProjection(const Workload& workload, std::uint32_t pair, std::uint32_t projection);
  // point: pixels of the VI output image, y downwards.
  void pickDrawCalls(const Workload& workload, float x, float y);
  // Once per inspector frame before the game editor's window; returns
  // openSelectedCall.
  bool drawCallPopup(Workload& workload);

  bool isHovered(std::uint32_t pair, std::uint32_t projection, std::uint32_t call) const {
    return hasHoveredCall && hoveredPair == pair && hoveredProjection == projection && hoveredCall == call;
  }
};

}  // namespace render
