#pragma once
// Native libraries, opened only by absolute path: the loader never looks in
// the current folder or the search path for the library itself. Its own
// dependencies are found next to it only when it was linked with
// RUNPATH $ORIGIN.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {
class Library {
 public:
  // A relative path is refused (not loaded, with an error text).
  static Library open(const std::filesystem::path& absolute);
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  // The address of an exported function or variable; null when absent.
  void* symbol(const char* name) const;
  // Why open failed; empty when it did not.
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// What the system's native libraries end in (".so").
std::string_view library_suffix();
}  // namespace platform
