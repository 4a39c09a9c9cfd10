#pragma once
// Windows kernel handles and windows that the Direct3D 12 back end is given
// by DXGI (frame-latency waitable objects) or by the shell (the window a
// swap chain presents into). Only the Windows build has these.
#include <cstdint>

namespace platform::native {
// Waits without time limit, not alertable; false when the wait failed.
bool wait(void* handle);
void close(void* handle);
// Size of the window's client area; false when it could not be read.
bool client_size(void* window, std::uint32_t& width, std::uint32_t& height);
}  // namespace platform::native
