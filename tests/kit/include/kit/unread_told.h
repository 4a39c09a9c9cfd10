#pragma once
// What the player was told of files that were not read (set aside, or
// refused as no file), for as long as one of these lives.
#include <vector>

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
}  // namespace kit
