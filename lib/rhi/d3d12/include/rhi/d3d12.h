#pragma once
// The Direct3D 12 back end's entry point. Windows only: elsewhere the back
// end builds its rules alone and this function does not exist.

#include <memory>

#include "rhi/render_interface.h"

namespace rhi {
#if defined(_WIN32)
// Null when DXGI could not be opened: Direct3D 12 is then not usable.
std::unique_ptr<RenderInterface> openD3D12RenderInterface();
#endif
} // namespace rhi
