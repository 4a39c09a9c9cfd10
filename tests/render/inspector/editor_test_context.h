#pragma once
// What the application lends the game editor, owned here by the test and
// wired into one context: the present stage's lock, the inspector slot
// (empty while the inspector is closed) and the editor's own state. A test
// adds the renderer, texture cache or dump folder it needs.
#include <atomic>
#include <memory>
#include <mutex>

#include "render/debugger_state.h"
#include "render/draw_call_preset_editor.h"
#include "render/framebuffer_tracker.h"
#include "render/free_camera.h"
#include "render/game_editor.h"
#include "render/inspector.h"

namespace inspector_test {

struct EditorTestContext {
  EditorTestContext() {
    context.presentMutex = &presentMutex;
    context.inspector = &inspector;
    context.inspectorOpened = &opened;
    context.debugger = &debug;
    context.previousCursor = &cursor;
    context.presetEditor = &presets;
    context.tracker = &tracker;
  }
  // The context points into this object.
  EditorTestContext(const EditorTestContext&) = delete;
  EditorTestContext& operator=(const EditorTestContext&) = delete;

  std::recursive_mutex presentMutex;
  std::unique_ptr<render::Inspector> inspector;
  std::atomic<bool> opened{false};
  render::DebuggerState debug;
  render::CursorPosition cursor{};
  render::DrawCallPresetEditor presets;
  render::FramebufferTracker tracker;
  render::GameEditorContext context;
};

}  // namespace inspector_test
