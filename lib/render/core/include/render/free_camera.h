#pragma once
// The debugger's free camera: a view of the developer's own that the
// renderer puts in place of the game's view and projection in the
// perspective projections of one projection group.
#include <array>
#include <cstdint>

#include "render/math.h"

namespace render {

struct FreeCamera {
  bool enabled = false;
  std::uint32_t listIndex = 0;  // projection group whose perspective projections take the camera
  Matrix4x4 viewMatrix = identityMatrix();         // world to view
  Matrix4x4 inverseViewMatrix = identityMatrix();  // view to world; always the inverse of viewMatrix
  Matrix4x4 projectionMatrix;                      // view to clip space; all zero until enabled
  float nearPlane = 1.0f;
  float farPlane = 1000.0f;
  float fieldOfView = 0.75f;  // vertical, radians
};

// The cursor position the last camera update saw: x, y and two lanes that
// stay 0.
using CursorPosition = std::array<std::int32_t, 4>;

}  // namespace render
