#pragma once
// The game editor's frame: the free camera follows the mouse, a right click
// on the game image picks draw calls, the draw-call popup, then the window
// "Game editor" with its "Debugger" tab. Runs on the graphics thread. The
// present stage's inspector lock is held from before the frame to its end;
// what the frame's buttons posted (native dialogs and what follows them)
// runs only after the lock is released.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>

#include "render/debugger_state.h"
#include "render/free_camera.h"

namespace render {

class DrawCallPresetEditor;
class FramebufferTracker;
class GameEditorRenderer;
class InspectedTextureCache;
class Inspector;
class Workload;
struct VIRegisters;

// What the application lends the editor (never owned).
struct GameEditorContext {
  std::recursive_mutex* presentMutex = nullptr;   // guards the inspector slot
  std::unique_ptr<Inspector>* inspector = nullptr;  // empty while the inspector is closed
  std::atomic<bool>* inspectorOpened = nullptr;   // raised when the inspector was just opened
  DebuggerState* debugger = nullptr;
  CursorPosition* previousCursor = nullptr;
  DrawCallPresetEditor* presetEditor = nullptr;
  const FramebufferTracker* tracker = nullptr;
  // Must outlive the actions the frame posts.
  InspectedTextureCache* textureCache = nullptr;
  // Without one there is no "Configuration" or "Render" tab.
  GameEditorRenderer* renderer = nullptr;
  // The emulator state's texture dumping; the "Textures" tab needs these
  // and the cache. Must outlive the actions the frame posts.
  std::filesystem::path* textureDumpFolder = nullptr;
  std::set<std::uint64_t>* dumpedTextureHashes = nullptr;
};

// Where the VI output image lies in the window, in window pixels.
struct EditorViewport {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  float aspectCorrection = 1.0f;  // the resolution scale's sx / sy
};

// The VI output pixel under a window point.
void outputPixelOf(const EditorViewport& viewport, float outputWidth, float outputHeight, float mouseX,
                   float mouseY, float& x, float& y);

// True when a frame was drawn (the inspector is open). What the frame
// changed is published after the posted actions ran, with the lock released.
bool drawGameEditor(GameEditorContext& context, const VIRegisters& vi, Workload& workload,
                    const EditorViewport& viewport);

}  // namespace render
