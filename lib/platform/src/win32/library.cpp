/*
 * Loads a DLL from an absolute path and looks up its exports by name. Opening yields an object
 * that holds either a module handle or an error text. That object owns the handle: destruction
 * frees the module, and a move empties the source so that only the new holder frees it.
 */
#include "platform/library.h"

#include <windows.h>

#include <string>
#include <utility>

namespace platform {
namespace {
std::string last_error_text() {
  // Read first, since the calls below may overwrite the thread's error code.
  const DWORD code = GetLastError();
  char* text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string out = length > 0 && text ? std::string(text, length) : "LoadLibraryExW failed with error " + std::to_string(code);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}
}  // namespace

Library Library::open(const std::filesystem::path& absolute) {
  Library lib;
  if (!absolute.is_absolute()) {
    lib.error_ = "not an absolute path: " + absolute.string();
    return lib;
  }
  // The library's own folder and the system folders only: never the current
  // folder or PATH, where a planted DLL could stand in for a dependency.
  HMODULE module = LoadLibraryExW(absolute.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    lib.error_ = last_error_text();
    return lib;
  }
  lib.handle_ = module;
  return lib;
}

Library::~Library() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    // Without the self check, assigning an object to itself would free the module and keep the
    // dead handle.
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  // The pointer is good only while the module stays loaded, so it must not be used after this
  // object frees it.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string_view library_suffix() { return ".dll"; }

}  // namespace platform
