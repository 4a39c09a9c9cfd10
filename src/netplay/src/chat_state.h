#pragma once
// The chat's state shared between the line and its overlay.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "zvk/netplay/chat.h"

namespace zvk::chat {
struct ChatState {
  std::mutex mutex;  // taken before the outgoing-chat mutex, never after
  bool open = false;
  int opener = 0;  // scancode whose own character and release are swallowed
  std::string line;
  std::deque<std::int64_t> send_times;  // accepted local lines of the last 30 s
  std::deque<ChatLine> history;
  std::uint64_t revision = 0;  // bumped by every history change
  std::function<std::string(std::uint32_t)> profile_name;
  std::atomic<int> availability{0};
};
ChatState& chat_state();
// Forgets the overlay (tests; the UI's contexts are reset with it).
void reset_overlay();
}  // namespace zvk::chat
