#pragma once
// Moving the debugger's free camera with the mouse: a middle-button drag
// pans, with left Ctrl it moves along the view axis, with left Alt it turns.
// Runs on the thread that draws the game editor, inside its frame.
#include <optional>

#include "render/free_camera.h"
#include "render/math.h"

namespace render {

void clearCursorPosition(CursorPosition& previous);

// cursor and displaySize: the inspector's mouse position and display size,
// truncated to integers. Reads the buttons and keys of the current frame;
// the previous cursor follows the cursor in every case.
void updateFreeCamera(CursorPosition& previous, FreeCamera& camera, const CursorPosition& cursor,
                      const CursorPosition& displaySize);

// The general inverse (cofactors over the determinant); nothing when the
// matrix is singular or not finite.
std::optional<Matrix4x4> invertMatrix(const Matrix4x4& m);

}  // namespace render
