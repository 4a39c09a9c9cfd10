#include "ui/not_saved.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/test_status.h"
#include "ui/prompt.h"
#include "ui/ui_state.h"

namespace ui {
namespace {
struct NotSaved {
  std::mutex mutex;
  std::set<std::string> told;
  std::vector<std::pair<std::string, std::string>> waiting;  // header, text
  std::atomic<bool> any_waiting{false};
};
NotSaved& not_saved() {
  static NotSaved n;
  return n;
}

bool ui_started() {
  std::lock_guard lock(ui_state_mutex());
  return ui_state != nullptr;
}

// A path has no spaces to wrap at: a break may come after each of its
// separators (a zero-width space), so a long one wraps inside the box.
std::string breakable_paths(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    const bool separator = text[i] == '/' || text[i] == '\\';
    if (separator && i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\n') out += "\u200B";
  }
  return out;
}

// The message keeps the focus until answered, whatever the input mode: the
// next key is its answer, and no screen under it hears that key.
void show(const std::string& header, const std::string& text) {
  open_info_prompt(header, breakable_paths(text), "OK", {}, ButtonStyle(2), PromptFocus::AtOnce);
}

void tell(const std::string& key, const std::string& header, const std::string& text) {
  NotSaved& n = not_saved();
  // Asked before the notice's own lock: the UI frame holds the UI's lock
  // while it takes this one (a setting written as its tab closes).
  const bool started = ui_started();
  {
    std::lock_guard lock(n.mutex);
    if (!n.told.insert(key).second) return;
    // The whole text on one line, for a test that checks what the player reads.
    std::string line = "told " + header + ": " + text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    platform::test_status::say(line);
    if (!started) {
      n.waiting.emplace_back(header, text);
      n.any_waiting.store(true);
      return;
    }
  }
  show(header, text);
}
}  // namespace

void tell_not_saved(const std::string& key, const std::string& text) { tell(key, not_saved_header, text); }

void tell_not_read(const std::string& key, const std::string& text) { tell("read " + key, not_read_header, text); }

void saved_again(const std::string& key) {
  std::lock_guard lock(not_saved().mutex);
  not_saved().told.erase(key);
}

void show_waiting_not_saved() {
  NotSaved& n = not_saved();
  if (!n.any_waiting.exchange(false)) return;
  std::vector<std::pair<std::string, std::string>> texts;
  {
    std::lock_guard lock(n.mutex);
    texts.swap(n.waiting);
  }
  // One prompt shows at a time: the texts are read as one, under the one
  // header they share, else under both.
  std::string header, all;
  for (const auto& [h, t] : texts) {
    if (header.empty()) header = h;
    else if (header != h) header = not_read_or_saved_header;
    all += (all.empty() ? "" : "\n\n") + t;
  }
  if (!all.empty()) show(header, all);
}

void reset_not_saved_for_tests() {
  NotSaved& n = not_saved();
  std::lock_guard lock(n.mutex);
  n.told.clear();
  n.waiting.clear();
  n.any_waiting.store(false);
}
}  // namespace ui
