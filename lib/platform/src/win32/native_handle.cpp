#include "platform/native_handle.h"

#include <windows.h>

namespace platform::native {
bool wait(void* handle) { return handle != nullptr && WaitForSingleObjectEx(handle, INFINITE, FALSE) == WAIT_OBJECT_0; }

void close(void* handle) {
  if (handle) CloseHandle(handle);
}

bool client_size(void* window, std::uint32_t& width, std::uint32_t& height) {
  RECT rect{};
  if (window == nullptr || !GetClientRect(static_cast<HWND>(window), &rect)) return false;
  width = static_cast<std::uint32_t>(rect.right - rect.left);
  height = static_cast<std::uint32_t>(rect.bottom - rect.top);
  return true;
}
}  // namespace platform::native
