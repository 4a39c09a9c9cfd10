#pragma once
// The draw-call preset being made from a draw call picked in the debugger.
// Used on the thread that interprets display lists.
#include "render/presets.h"

namespace render {

class DrawCallPresetEditor {
 public:
  DrawCallPresetEditor();

  // Makes preset match exactly draw calls like the one described, raises
  // libraryRequested and, while an ImGui context exists, expands and focuses
  // the library window.
  void setFromAttributes(const DrawCallAttributes& attributes);

  char newPresetName[32] = "New preset name";
  char deletePresetPopup[32] = "Delete preset";
  char libraryWindowName[32] = "Draw call library";
  PresetDrawCall preset;
  bool libraryRequested = false;
};

}  // namespace render
