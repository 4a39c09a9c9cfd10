#pragma once
// The game editor's "Configuration" tab: the persistent user configuration
// and the two configurations that live only for the run, edited in place,
// and the step after the editor's frame that hands what changed to the
// render threads.
#include <cstdint>

namespace render {

class GameEditorRenderer;

// What a frame of the tab changed, by the copy it must reach.
struct EditorChanges {
  bool user = false;
  // Resolution mode or multiplier, aspect-ratio mode or target: the render
  // targets are made again.
  bool resolution = false;
  bool emulator = false;
  bool enhancement = false;
};

// Inside the editor's frame, while the tab is selected.
void drawConfigurationTab(GameEditorRenderer& renderer, EditorChanges& changes);

// After the frame, with the present stage's lock released. The sample count
// is the antialiasing's as it was before the frame: a different one now
// rebuilds what depends on multisampling, once. The user configuration is
// clamped to its ranges before it is published, so nothing out of range
// ever reaches the render threads.
void publishEditorChanges(GameEditorRenderer& renderer, const EditorChanges& changes,
                          std::uint32_t samplesBeforeFrame);

}  // namespace render
