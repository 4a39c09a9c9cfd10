#include "ui/ui_message.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/message_box.h"
#include "platform/time.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"

namespace ui {
namespace {
// A UI that drew no frame for this long is not drawing: a game stopped in
// the message's caller, a window that is gone.
constexpr std::int64_t kDrawingWithinNs = 2'000'000'000;

struct Frames {
  std::atomic<std::int64_t> last_ns{-1};
  std::atomic<std::thread::id> thread{};
};
Frames& frames() {
  static Frames f;
  return f;
}

bool drawing(std::int64_t now) {
  const std::int64_t last = frames().last_ns.load();
  return last >= 0 && now - last < kDrawingWithinNs;
}

bool ui_started() {
  std::lock_guard lock(ui_state_mutex());
  return ui_state != nullptr;
}
}  // namespace

void note_ui_frame() {
  frames().thread.store(std::this_thread::get_id());
  frames().last_ns.store(platform::time::monotonic_ns());
}

bool show_message_in_ui(const std::string& header, const std::string& text) {
  if (frames().thread.load() == std::this_thread::get_id()) return false;
  if (!drawing(platform::time::monotonic_ns()) || !ui_started() || platform::message_boxes_closing()) return false;
  // The same line a box leaves, so that the log keeps what the player read.
  std::fprintf(stderr, "[ZVK] message (error): %s: %s\n", header.c_str(), text.c_str());
  std::fflush(stderr);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  open_info_prompt(header, text, "OK", [answered] { answered->store(true); }, ButtonStyle(2), PromptFocus::AtOnce);
  while (!answered->load()) {
    if (platform::message_boxes_closing() || !ui_started()) return true;
    if (!drawing(platform::time::monotonic_ns())) {
      std::fprintf(stderr, "[ZVK] the UI stopped drawing under the message: it is shown in a box\n");
      close_prompt();
      return false;
    }
    platform::time::sleep_ms(10);
  }
  return true;
}
}  // namespace ui
