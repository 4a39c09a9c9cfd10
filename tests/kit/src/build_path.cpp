#include "kit/build_path.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace kit {
std::filesystem::path build_path(std::string_view relative) {
  const std::filesystem::path program = platform::process::executable_path();
  if (program.empty()) ADD_FAILURE() << "the test program does not know its own path; " << relative << " stays relative";
  // The program's path has no symbolic links left in it, so the leading ".."
  // of a relative path only climb real folders and normalising them by text
  // finds what the file system would.
  std::filesystem::path path = (program.parent_path() / std::filesystem::path(relative)).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  return path;
}
}  // namespace kit
