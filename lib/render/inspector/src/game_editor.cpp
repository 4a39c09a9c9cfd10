/*
 * Draws one frame of the editor and handles its mouse input, from the free camera and call picking
 * to the tabbed window. All of this runs under the presentation lock, from fetching the inspector
 * to ending its frame. The tabs change the configurations in place and only note in a set of flags
 * what was touched. After the lock is released, pending actions run first and the noted changes
 * are published last.
 */
#include "render/game_editor.h"

#include <imgui.h>

#include <cmath>

#include "render/draw_call_preset_editor.h"
#include "render/free_camera_control.h"
#include "render/game_editor_configuration.h"
#include "render/game_editor_render.h"
#include "render/game_editor_renderer.h"
#include "render/game_editor_textures.h"
#include "render/inspector.h"
#include "render/inspector_actions.h"
#include "render/presets.h"
#include "render/vi_registers.h"
#include "render/workload.h"

namespace render {

// Maps the mouse to -1..1 around the viewport's centre, then to output pixels. For a 1280x960
// viewport at the origin, correction 1 and a 320x240 output, mouse (960, 480) gives 0.5 and 0,
// hence pixel (240, 120). The result is not clamped, so a mouse outside the viewport can give a
// pixel outside the output. A viewport without size gives the centre.
void outputPixelOf(const EditorViewport& v, float outputWidth, float outputHeight, float mouseX, float mouseY,
                   float& x, float& y) {
  const float halfWidth = v.width / 2.0f, halfHeight = v.height / 2.0f;
  // The correction widens or narrows x about the centre; y needs none.
  const float nx = halfWidth > 0.0f ? (mouseX - (v.x + halfWidth)) / halfWidth * v.aspectCorrection : 0.0f;
  const float ny = halfHeight > 0.0f ? (mouseY - (v.y + halfHeight)) / halfHeight : 0.0f;
  x = nx * outputWidth / 2.0f + outputWidth / 2.0f;
  y = ny * outputHeight / 2.0f + outputHeight / 2.0f;
}

// False means that there is no inspector and nothing was drawn or published.
bool drawGameEditor(GameEditorContext& c, const VIRegisters& vi, Workload& workload, const EditorViewport& viewport) {
  EditorChanges changes;
  std::uint32_t samplesBeforeFrame = 0;
  {
    std::unique_lock lock(*c.presentMutex);
    Inspector* inspector = c.inspector->get();
    if (inspector == nullptr) return false;
    // Read before the tabs are drawn, because the Configuration tab writes straight into the same
    // record; publishEditorChanges compares against this count.
    if (c.renderer != nullptr) samplesBeforeFrame = c.renderer->userConfig().antialiasingSampleCount();
    DebuggerState& debug = *c.debugger;
    inspector->newFrame();
    // A freshly opened inspector never starts with the free camera on.
    if (c.inspectorOpened != nullptr && c.inspectorOpened->exchange(false)) debug.camera.enabled = false;
    const ImGuiIO& io = ImGui::GetIO();
    if (debug.camera.enabled) {
      const CursorPosition cursor{static_cast<std::int32_t>(io.MousePos.x), static_cast<std::int32_t>(io.MousePos.y), 0,
                                  0};
      const CursorPosition display{static_cast<std::int32_t>(io.DisplaySize.x),
                                   static_cast<std::int32_t>(io.DisplaySize.y), 0, 0};
      updateFreeCamera(*c.previousCursor, debug.camera, cursor, display);
    }
    // A right click on one of ImGui's own windows does not pick through to the frame behind it.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) && !io.WantCaptureMouse) {
      const VIRegisters::Size size = vi.outputSize();
      float x = 0.0f, y = 0.0f;
      outputPixelOf(viewport, float(size.width), float(size.height), io.MousePos.x, io.MousePos.y, x, y);
      debug.pickDrawCalls(workload, x, y);
    }
    // Runs before the tabs, so a call chosen now brings up the Debugger tab in this same frame. It
    // stands outside any window, as the pick above does, which keeps the popup's ID the same for
    // both.
    const bool chosen = debug.drawCallPopup(workload);

    if (ImGui::Begin("Game editor")) {
      if (ImGui::BeginTabBar("##tabs")) {
        if (c.renderer != nullptr && ImGui::BeginTabItem("Configuration")) {
          drawConfigurationTab(*c.renderer, changes);
          ImGui::EndTabItem();
        }
        if (c.textureCache != nullptr && c.textureDumpFolder != nullptr && c.dumpedTextureHashes != nullptr &&
            ImGui::BeginTabItem("Textures")) {
          drawTexturesTab({c.textureCache, c.textureDumpFolder, c.dumpedTextureHashes});
          ImGui::EndTabItem();
        }
        if (ImGui::BeginTabItem("Debugger", nullptr, chosen ? ImGuiTabItemFlags_SetSelected : 0)) {
          DrawCallAttributes attributes;
          bool createMod = false;
          debug.draw(vi, workload, *c.tracker, c.textureCache, attributes, createMod);
          // The attributes count only when the debugger has asked for a mod through createMod.
          if (createMod && c.presetEditor != nullptr) c.presetEditor->setFromAttributes(attributes);
          ImGui::EndTabItem();
        }
        if (c.renderer != nullptr && ImGui::BeginTabItem("Render")) {
          drawRenderTab(*c.renderer, inspector->graphicsAPI());
          ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
      }
    }
    // ImGui wants End after every Begin, even one that returned false, unlike the tab bar and tab
    // items, which are ended only when begun.
    ImGui::End();
    inspector->endFrame();
  }
  // Native dialogs hold this thread while they are up: they run with the
  // lock released, so presentation goes on meanwhile.
  inspectorActions().runPending();
  if (c.renderer != nullptr) publishEditorChanges(*c.renderer, changes, samplesBeforeFrame);
  return true;
}

}  // namespace render
