// Stand-in of the menu mouse cursor's snapshot store (the launcher and menu
// cursor replace it): the latest game menu, kept for the cursor to read.
#include <mutex>
#include <optional>

#include "platform/time.h"
#include "zvk/menu_cursor.h"

namespace zvk::menu_cursor {
namespace {
constexpr std::int64_t kMergeNs = 8'000'000, kFreshNs = 250'000'000;

struct Kept {
  std::mutex mutex;
  std::optional<MenuSnapshot> snapshot;
  std::int64_t published_at = 0;
  std::uint32_t sequence = 0;
};
Kept& kept() {
  static Kept k;
  return k;
}
}  // namespace

void publish_menu(const MenuSnapshot& snapshot) {
  Kept& k = kept();
  const std::int64_t now = platform::time::monotonic_ns();
  std::lock_guard lock(k.mutex);
  if (k.snapshot && now - k.published_at < kMergeNs) {
    if (snapshot.selectable_count > k.snapshot->selectable_count) {
      const std::uint32_t sequence = k.snapshot->sequence;
      k.snapshot = snapshot;
      k.snapshot->sequence = sequence;
    }
    return;
  }
  k.snapshot = snapshot;
  k.snapshot->sequence = ++k.sequence;
  k.published_at = now;
}

bool latest_menu(MenuSnapshot& out) {
  Kept& k = kept();
  const std::int64_t now = platform::time::monotonic_ns();
  std::lock_guard lock(k.mutex);
  if (!k.snapshot || now - k.published_at > kFreshNs) return false;
  out = *k.snapshot;
  return true;
}

void reset_for_tests() {
  Kept& k = kept();
  std::lock_guard lock(k.mutex);
  k.snapshot.reset();
  k.published_at = 0;
  k.sequence = 0;
}
}  // namespace zvk::menu_cursor
