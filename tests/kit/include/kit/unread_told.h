#pragma once
// What the player was told of files that were not read (set aside, or
// refused as no file), for as long as one of these lives.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kit/temp_folder.h"
#include "platform/safe_write.h"

namespace kit {
class UnreadTold {
 public:
  UnreadTold() {
    platform::fs::set_unread_listener([this](const platform::fs::UnreadFile& u) { told.push_back(u); });
  }
  ~UnreadTold() { platform::fs::set_unread_listener({}); }
  UnreadTold(const UnreadTold&) = delete;
  UnreadTold& operator=(const UnreadTold&) = delete;
  std::vector<platform::fs::UnreadFile> told;
};

// The regular files of `folder` (links not followed) that hold `bytes`:
// where a player's bytes are on disk, and how often.
inline std::vector<std::filesystem::path> holding(const std::filesystem::path& folder, std::string_view bytes) {
  std::vector<std::filesystem::path> found;
  for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(folder)) {
    struct stat st{};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != static_cast<off_t>(bytes.size()))
      continue;
    if (read_file(e.path()) == bytes) found.push_back(e.path());
  }
  return found;
}

// The ".unread-<local time>" endings of the seconds about now, so that
// names planted at them are taken whichever second a keep falls in.
inline std::vector<std::string> kept_endings_about_now() {
  std::vector<std::string> out;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now - 1; t <= now + 3; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    out.push_back(std::string(".unread-") + stamp);
  }
  return out;
}
}  // namespace kit
