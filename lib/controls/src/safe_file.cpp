// SAFE-WRITE STAND-IN: see safe_file.h; to be replaced by the shared helper.
#include "safe_file.h"

#include <cstdio>
#include <system_error>

#include "platform/fs.h"

namespace controls::detail {

bool write_file_safely(const std::filesystem::path& path, const std::string& text) {
  const auto temp = temp_path(path);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return false;
  }
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::filesystem::copy_file(path, backup_path(path), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  return platform::fs::replace_file(temp, path);
}

bool open_for_reading(const std::filesystem::path& path, std::ifstream& in) {
  in.open(path, std::ios::binary);
  return in.good();
}

}  // namespace controls::detail
