#include "render/draw_call_preset_editor.h"

#include <imgui.h>

namespace render {

DrawCallPresetEditor::DrawCallPresetEditor() = default;

void DrawCallPresetEditor::setFromAttributes(const DrawCallAttributes& attributes) {
  preset.key = attributes;
  preset.mask.otherModeL = preset.mask.otherModeH = preset.mask.geometryMode = 0xFFFFFFFFu;
  preset.mask.attribute = ~0ull;
  libraryRequested = true;
  // Both calls do nothing while no window of that title exists.
  if (ImGui::GetCurrentContext() != nullptr) {
    ImGui::SetWindowCollapsed(libraryWindowName, false);
    ImGui::SetWindowFocus(libraryWindowName);
  }
}

}  // namespace render
