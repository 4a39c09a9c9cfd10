#include "zvk/update.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "zvk/http.h"

namespace zvk::update {
namespace {
struct State {
  std::string current_version;
  std::mutex mutex;
  std::string newest_version;  // under mutex
  std::atomic<bool> check_started{false};
};
State& state() {
  static State s;
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '-' || c == '.' || c == '_';
}
}  // namespace

void set_current_version(const std::string& version) { state().current_version = version; }
const std::string& current_version() { return state().current_version; }

std::string newest_version() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.newest_version;
}

void start_check() {
  State& s = state();
  if (s.check_started.exchange(true)) return;
  std::thread(check_thread, s.current_version).detach();
}

std::vector<int> version_list(std::string_view text) {
  std::vector<int> list;
  std::size_t i = 0;
  while (i < text.size() && !is_digit(text[i])) ++i;
  while (i < text.size() && is_digit(text[i]) && list.size() < 4) {
    int value = 0;
    std::size_t digits = 0;
    for (; i < text.size() && is_digit(text[i]) && digits < 6; ++i, ++digits) value = value * 10 + (text[i] - '0');
    list.push_back(value);
    if (i >= text.size() || text[i] != '.') break;
    ++i;
  }
  return list;
}

bool is_newer(std::string_view tag, std::string_view running) {
  std::vector<int> a = version_list(tag), b = version_list(running);
  if (a.empty() || b.empty()) return false;
  for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
    int x = k < a.size() ? a[k] : 0, y = k < b.size() ? b[k] : 0;
    if (x != y) return x > y;
  }
  return false;
}

std::string tag_from(std::string_view body) {
  constexpr std::string_view key = "\"tag_name\"";
  std::size_t at = body.size() < 10 ? std::string_view::npos : body.find(key);
  if (at == std::string_view::npos) return {};
  std::size_t colon = body.find(':', at + key.size());
  std::size_t quote = body.find('"', colon == std::string_view::npos ? 0 : colon);
  if (quote == std::string_view::npos) return {};
  // A value whose closing quote never came was cut short: "v1.1" of a real
  // v1.10.0 would read as a version of its own.
  const std::size_t end = body.find('"', quote + 1);
  if (end == std::string_view::npos) return {};
  std::string tag;
  for (std::size_t i = quote + 1; i < end && tag.size() < 24; ++i)
    if (is_tag_char(body[i])) tag.push_back(body[i]);
  return tag;
}

bool whole_document(std::string_view body) { return nlohmann::json::accept(body); }

void check_thread(std::string version) {
  const char* url = std::getenv("KORVANE_RELEASES");
  if (url == nullptr || url[0] == '\0') return;
  std::string body;
  if (!zvk::http::get(url, body, 10)) return;
  // HTTP cannot see every cut (a close without a length, a body at its cap):
  // only a whole JSON document is an answer.
  if (!whole_document(body)) return;
  std::string tag = tag_from(body);
  if (!is_newer(tag, version)) return;
  std::string numbers;
  for (int n : version_list(tag)) numbers += (numbers.empty() ? "" : ".") + std::to_string(n);
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.newest_version = numbers;
}

void reset_for_tests() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.newest_version.clear();
  s.check_started.store(false);
}
}  // namespace zvk::update
