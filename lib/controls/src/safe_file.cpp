#include "safe_file.h"

namespace controls::detail {

bool write_file_safely(const std::filesystem::path& path, const std::string& text) {
  return platform::fs::safe_write(path, text);
}

bool open_for_reading(const std::filesystem::path& path, std::ifstream& in) {
  in.open(path, std::ios::binary);
  return in.good();
}

}  // namespace controls::detail
