#pragma once
// Keys the inspector reads by SDL scancode: the ImGui version in use has no
// names for them, and its SDL back end fills io.KeysDown by scancode.
#include <SDL2/SDL_scancode.h>

namespace render::inspector_keys {
inline constexpr int kPause = SDL_SCANCODE_F4;
inline constexpr int kLeftCtrl = SDL_SCANCODE_LCTRL;
inline constexpr int kLeftAlt = SDL_SCANCODE_LALT;
}  // namespace render::inspector_keys
