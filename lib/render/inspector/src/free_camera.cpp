/*
 * Moves the debugger's free camera by dragging with the middle mouse button, and starts that
 * camera from a projection of the workload. The view matrix and its inverse are kept as a pair:
 * every change inverts the new matrix first and is dropped when that fails.
 * enableCameraFromProjection also fills in the near and far planes, from which updateFreeCamera
 * takes its speed. The cursor of the last call is the only other state carried between frames.
 */
#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "render/debugger_state.h"
#include "render/free_camera_control.h"
#include "render/inspector_keys.h"
#include "render/workload.h"

namespace render {
namespace {

bool isFinite(const Matrix4x4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m(r, c))) return false;
  return true;
}

// A plane or angle from a degenerate projection can be NaN or infinite;
// those take the floor too, so the camera's speed stays a number.
float atLeast(float value, float floor) { return std::isfinite(value) && value >= floor ? value : floor; }

// The product goes into a separate matrix, so an argument is never overwritten while it is still
// being read.
Matrix3x3 multiply3x3(const Matrix3x3& a, const Matrix3x3& b) {
  Matrix3x3 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out(r, c) = a(r, 0) * b(0, c) + a(r, 1) * b(1, c) + a(r, 2) * b(2, c);
  return out;
}

// The view changed to `view`; kept only when it can be inverted, so a
// camera never turns into NaNs.
void setView(FreeCamera& camera, const Matrix4x4& view) {
  const std::optional<Matrix4x4> inverse = invertMatrix(view);
  if (!inverse) return;
  camera.viewMatrix = view;
  camera.inverseViewMatrix = *inverse;
}

// The counterpart of setView for a change made to the inverse. Neither matrix is written until the
// inversion has succeeded, so the two never disagree.
void setInverseView(FreeCamera& camera, const Matrix4x4& inverseView) {
  const std::optional<Matrix4x4> view = invertMatrix(inverseView);
  if (!view) return;
  camera.inverseViewMatrix = inverseView;
  camera.viewMatrix = *view;
}

}  // namespace

// Divides the adjugate by the determinant. Gives nothing for an input with a NaN or infinity, for
// a zero determinant, or for a result that does not fit in floats.
std::optional<Matrix4x4> invertMatrix(const Matrix4x4& m) {
  if (!isFinite(m)) return std::nullopt;
  const float* a = m.data();
  float inv[16];
  // The determinant then follows from the first row of the matrix times the first column of the
  // adjugate. For a diagonal of 2, 2, 2, 1 that is 2 * 4 = 8, and the first element of the inverse
  // is 4 / 8 = 0.5.
  adjugate(m, inv);
  // The sum in double, so that a tiny determinant is not lost to rounding.
  const double det =
      double(a[0]) * inv[0] + double(a[1]) * inv[4] + double(a[2]) * inv[8] + double(a[3]) * inv[12];
  if (det == 0.0 || !std::isfinite(det)) return std::nullopt;
  Matrix4x4 out;
  for (int i = 0; i < 16; ++i) out.m[i / 4][i % 4] = static_cast<float>(inv[i] / det);
  // A very small determinant can push an element past the range of float, which only shows after
  // the cast.
  if (!isFinite(out)) return std::nullopt;
  return out;
}

void clearCursorPosition(CursorPosition& previous) { previous = {0, 0, 0, 0}; }

// Plain dragging shifts the camera sideways and up or down, Ctrl moves it in depth, and Alt turns
// it. Nothing moves while ImGui wants the mouse.
void updateFreeCamera(CursorPosition& previous, FreeCamera& camera, const CursorPosition& cursor,
                      const CursorPosition& displaySize) {
  const ImGuiIO& io = ImGui::GetIO();
  const bool middle = io.MouseDown[2];
  const bool alt = io.KeysDown[inspector_keys::kLeftAlt];
  const bool ctrl = io.KeysDown[inspector_keys::kLeftCtrl];
  // A display without area gives no fractions to move by.
  const bool hasArea = displaySize[0] > 0 && displaySize[1] > 0;
  if (camera.enabled && !io.WantCaptureMouse && middle && hasArea) {
    // Dragging across the whole display moves a fifth of the plane distance. With planes at 1 and
    // 1001 the speed is 200, so 192 of 1920 pixels moves 20 units.
    const float speed = (camera.farPlane - camera.nearPlane) / 5.0f;
    const float dx = static_cast<float>(cursor[0] - previous[0]) / static_cast<float>(displaySize[0]);
    const float dy = static_cast<float>(cursor[1] - previous[1]) / static_cast<float>(displaySize[1]);
    // Ctrl is tested first and so wins when both keys are held.
    if (ctrl) {
      setView(camera, multiply(camera.viewMatrix, translationMatrix({0.0f, 0.0f, speed * (dx + dy), 0.0f})));
    } else if (alt) {
      // Pitch about the camera's own x axis, yaw about the world's y axis.
      const Matrix3x3 turned =
          multiply3x3(multiply3x3(rotationMatrixX(dy * 5.0f), upperLeft3x3(camera.inverseViewMatrix)),
                      rotationMatrixY(dx * 5.0f));
      // Only the upper left 3x3 part is replaced; the position in the rest of the matrix stays, so
      // the camera turns on the spot.
      Matrix4x4 inverseView = camera.inverseViewMatrix;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) inverseView(r, c) = turned(r, c);
      setInverseView(camera, inverseView);
    } else {
      setView(camera, multiply(camera.viewMatrix, translationMatrix({speed * dx, -speed * dy, 0.0f, 0.0f})));
    }
  }
  // Stored on every call, dragging or not, so that a drag starts from the latest cursor and not
  // from where the last drag ended.
  previous = cursor;
}

// All checks come before the first write to the camera, so a false result leaves it as it was.
bool DebuggerState::enableCameraFromProjection(const Workload& workload, std::uint32_t pair, std::uint32_t projection) {
  if (pair >= workload.framebufferPairCount || pair >= workload.framebufferPairs.size()) return false;
  const FramebufferPair& p = workload.framebufferPairs[pair];
  if (projection >= p.projectionCount || projection >= p.projections.size()) return false;
  const std::uint32_t transform = p.projections[projection].transformIndex;
  if (transform >= workload.viewTransforms.size() || transform >= workload.projTransforms.size()) return false;
  const Matrix4x4& view = workload.viewTransforms[transform];
  const std::optional<Matrix4x4> inverse = invertMatrix(view);
  if (!inverse) {
    std::fprintf(stderr, "The view of framebuffer pair %u, projection %u cannot be inverted; the free camera is left as it was.\n",
                 pair, projection);
    return false;
  }
  camera.enabled = true;
  camera.listIndex = 0;
  camera.viewMatrix = view;
  camera.inverseViewMatrix = *inverse;
  camera.projectionMatrix = workload.projTransforms[transform];
  // With both planes at their floors the distance is still 9e-5, so the speed taken from it is
  // above zero.
  camera.nearPlane = atLeast(projectionNearPlane(camera.projectionMatrix), 1e-5f);
  camera.farPlane = atLeast(projectionFarPlane(camera.projectionMatrix), 1e-4f);
  camera.fieldOfView = atLeast(projectionFieldOfView(camera.projectionMatrix), 0.01f);
  return true;
}

}  // namespace render
