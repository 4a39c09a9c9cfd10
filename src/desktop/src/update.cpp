/*
 * Asks once, on a background thread, whether a release newer than the running version exists, and
 * keeps its number for others to read. The answer's top-level "tag_name" is picked out by a
 * streaming JSON reader, cut down to plain characters and compared number by number. The running
 * version has to be set before the check starts, as the thread is handed a copy of it. Failures
 * leave the newest version empty, with no report.
 */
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
  // Set by the first start_check, so later calls start no second thread.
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
  // The thread is detached, so nothing waits for it; it shares only what state() holds.
  std::thread(check_thread, s.current_version).detach();
}

// Skips to the first digit and reads up to four numbers split by dots: "v1.12.3-beta" gives 1, 12,
// 3. Six digits at most go into a number, so it can't overflow an int; a seventh digit ends the
// list, and "1234567.2" gives just 123456.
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

// Missing parts count as 0, so "1.2" and "1.2.0" are equal, and 1.10 is newer than 1.9 because
// numbers are compared, not text. A text without digits on either side is never newer.
bool is_newer(std::string_view tag, std::string_view running) {
  std::vector<int> a = version_list(tag), b = version_list(running);
  if (a.empty() || b.empty()) return false;
  for (std::size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
    int x = k < a.size() ? a[k] : 0, y = k < b.size() ? b[k] : 0;
    if (x != y) return x > y;
  }
  return false;
}

namespace {
// Walks the document once without building it: only the depth and whether
// the value next is the top level's "tag_name" are kept, so an answer of
// megabytes costs no more memory than its text.
class TopLevelTag : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::string tag;
  bool found = false;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override {
    // The first string value wins if the key is repeated. Characters outside the tag set are
    // dropped, and at most 24 are kept.
    if (next_is_tag_ && !found) {
      found = true;
      for (const char c : text) {
        if (tag.size() >= 24) break;
        if (is_tag_char(c)) tag.push_back(c);
      }
    }
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    // Clears the flag before going deeper, so a "tag_name" that holds an object or array doesn't
    // pass it on to a string inside.
    value();
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Depth 1 is inside the outermost object; in an array of releases the keys sit at depth 2 and
    // don't match.
    next_is_tag_ = depth_ == 1 && name == "tag_name";
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    value();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() {
    next_is_tag_ = false;
    return true;
  }
  int depth_ = 0;
  bool next_is_tag_ = false;
};
}  // namespace

std::string tag_from(std::string_view body) {
  TopLevelTag reader;
  // False for anything but one whole document: a cut anywhere, trailing bytes.
  if (!nlohmann::json::sax_parse(body.begin(), body.end(), &reader)) return {};
  return reader.found ? reader.tag : std::string();
}

// Version is taken by value because the thread runs on after start_check has returned. The
// download happens before the mutex is taken, so newest_version() never waits on the network.
void check_thread(std::string version) {
  const char* url = std::getenv("KORVANE_RELEASES");
  if (url == nullptr || url[0] == '\0') return;
  std::string body;
  if (!zvk::http::get(url, body, 10, kMaxReleaseAnswerBytes)) return;
  // HTTP cannot see every cut (a close without a length, a body at its cap):
  // only a whole JSON document is an answer, which tag_from asks.
  std::string tag = tag_from(body);
  if (!is_newer(tag, version)) return;
  std::string numbers;
  // Rebuilt from the parsed numbers, so "v1.4.0-rc" is stored as "1.4.0".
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
