#pragma once
// The game editor's view of the running application: the configurations it
// edits, the figures its "Render" tab shows, and the publishing into the
// shared render state.
#include <memory>

#include "render/game_editor_renderer.h"

namespace render {

class Application;

// Borrows the application, which must outlive it.
std::unique_ptr<GameEditorRenderer> makeApplicationGameEditor(Application& app);

}  // namespace render
