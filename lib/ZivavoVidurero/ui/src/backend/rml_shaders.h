#pragma once
// The UI's compiled shader pair, embedded at build time.
#include "render/fixed_shaders.h"

namespace ui::shaders {
extern const render::ShaderBlob rmlVertexShader;  // "VSMain"
extern const render::ShaderBlob rmlPixelShader;   // "PSMain"
}  // namespace ui::shaders
