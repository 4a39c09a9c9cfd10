/*
 * Decides whether a string can serve as one plain file name inside a folder, under Windows naming
 * rules on each platform, and joins names that pass to their folder.
 */
#include "runtime/plain_name.h"

#include <array>
#include <string>

namespace runtime {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows opens these devices under any extension and in any letter case.
bool device_name(std::string_view name) {
  // Cut at the first dot, so "nul.tar.gz" is tested as "nul"; with no dot, the whole name is.
  const std::string_view base = name.substr(0, name.find('.'));
  static constexpr std::array<std::string_view, 4> kPlain{"con", "prn", "aux", "nul"};
  std::string folded;
  for (char c : base) folded.push_back(lower(c));
  for (std::string_view d : kPlain)
    if (folded == d) return true;
  return folded.size() == 4 && (folded.starts_with("com") || folded.starts_with("lpt")) && folded[3] >= '1' &&
         folded[3] <= '9';
}

}  // namespace

bool plain_file_name(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (char c : name) {
    // A signed char would turn UTF-8 bytes above 0x7F negative, and the control character test
    // would refuse them.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !device_name(name);
}

std::optional<std::filesystem::path> file_in_folder(const std::filesystem::path& folder, std::string_view name,
                                                    std::string_view suffix) {
  std::string whole(name);
  whole += suffix;
  // The name alone too: "." or "" would pass as ".json".
  if (!plain_file_name(name) || !plain_file_name(whole)) return std::nullopt;
  // The u8string makes the path take the bytes as UTF-8, not as the system's narrow encoding.
  return folder / std::filesystem::path(std::u8string(whole.begin(), whole.end()));
}

}  // namespace runtime
