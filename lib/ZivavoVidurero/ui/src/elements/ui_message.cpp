#include "ui/ui_message.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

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

struct Held {
  std::mutex mutex;
  std::deque<std::pair<std::string, std::string>> waiting;  // header, text
  std::shared_ptr<std::atomic<bool>> answered;              // of the one shown; null while none is
};
Held& held() {
  static Held h;
  return h;
}

void say_shown(const std::string& header, const std::string& text) {
  // The same line a box leaves, so that the log keeps what the player read.
  std::fprintf(stderr, "[ZVK] message (error): %s: %s\n", header.c_str(), text.c_str());
  std::fflush(stderr);
}
}  // namespace

void note_ui_frame() {
  frames().thread.store(std::this_thread::get_id());
  frames().last_ns.store(platform::time::monotonic_ns());
}

bool show_message_in_ui(const std::string& header, const std::string& text) {
  if (frames().thread.load() == std::this_thread::get_id()) return false;
  if (!drawing(platform::time::monotonic_ns()) || !ui_started() || platform::message_boxes_closing()) return false;
  say_shown(header, text);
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

void hold_message_for_window(const std::string& header, const std::string& text) {
  std::lock_guard lock(held().mutex);
  held().waiting.emplace_back(header, text);
}

bool show_held_messages() {
  Held& h = held();
  std::pair<std::string, std::string> next;
  std::shared_ptr<std::atomic<bool>> answered;
  {
    std::lock_guard lock(h.mutex);
    if (h.answered && !h.answered->load()) return true;
    h.answered.reset();
    if (h.waiting.empty()) return false;
    next = std::move(h.waiting.front());
    h.waiting.pop_front();
    answered = h.answered = std::make_shared<std::atomic<bool>>(false);
  }
  say_shown(next.first, next.second);
  // Opened with no lock held: a prompt it replaces runs its cancel action.
  open_info_prompt(next.first, next.second, "OK", [answered] { answered->store(true); }, ButtonStyle(2),
                   PromptFocus::AtOnce);
  return true;
}

void reset_held_messages_for_tests() {
  std::lock_guard lock(held().mutex);
  held().waiting.clear();
  held().answered.reset();
}
}  // namespace ui
