/*
 * Loads a shared library and unloads it when its owner goes or takes over another. A failed open
 * still returns an object, one with no handle and a text in error_, and lookups on it give null.
 * Pointers from symbol() must not be used once the library is unloaded.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include <utility>

namespace platform {

Library Library::open(const std::filesystem::path& absolute) {
  Library lib;
  // dlopen would look up a name without a slash along its search path.
  if (!absolute.is_absolute()) {
    lib.error_ = "not an absolute path: " + absolute.string();
    return lib;
  }
  // RTLD_LOCAL: one mod's symbols never satisfy another mod's imports.
  lib.handle_ = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib.handle_ == nullptr) {
    // dlerror clears its message when read, so it is called once and kept.
    const char* why = dlerror();
    lib.error_ = why ? why : "dlopen failed";
  }
  return lib;
}

Library::~Library() {
  if (handle_) dlclose(handle_);
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return dlsym(handle_, name);
}

std::string_view library_suffix() { return ".so"; }

}  // namespace platform
