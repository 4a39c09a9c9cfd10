#include "platform/process.h"

#include <windows.h>

#include <string>

namespace platform::process {
std::filesystem::path executable_path() {
  // A path that does not fit is cut to the buffer's size, and some Windows
  // versions set no error for it: grow until the answer is shorter.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return std::filesystem::path(buf);
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

// There is no AppImage on Windows: the program is started from where it is.
std::filesystem::path launch_path() { return executable_path(); }
}  // namespace platform::process
