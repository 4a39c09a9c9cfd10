#pragma once
// The game editor's view of the running application: the configurations it
// edits, the figures its "Render" tab shows, and the publishing into the
// shared render state.
#include <memory>

#include "render/game_editor.h"
#include "render/game_editor_renderer.h"

namespace render {

class Application;
struct VIRegisters;

// Borrows the application, which must outlive it.
std::unique_ptr<GameEditorRenderer> makeApplicationGameEditor(Application& app);

// Where the present stage puts the VI output in the window: fitted with the
// resolution scale and black-border switch the render threads last took,
// and the downsample multiplier. Takes the shared render state's lock.
EditorViewport editorViewportOf(Application& app, const VIRegisters& vi);

}  // namespace render
