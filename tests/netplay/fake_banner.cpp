// The banner for test programs that link netplay without the online menu:
// it keeps what it was handed and shows nothing.
#include "fake_banner.h"

#include <map>
#include <mutex>

#include "zvk/netplay/neighbours.h"

namespace {
std::mutex& stand_in_mutex() {
  static auto* m = new std::mutex;  // outlives every thread that may still call
  return *m;
}
std::string& notice() {
  static auto* s = new std::string;
  return *s;
}
std::map<std::string, std::uint32_t>& shown() {
  static auto* m = new std::map<std::string, std::uint32_t>;
  return *m;
}
}  // namespace

namespace zvk::online_menu {
void show_notice(std::string text, int) {
  std::lock_guard lock(stand_in_mutex());
  ++shown()[text];
  notice() = std::move(text);
}
void expire_notice() {}
}  // namespace zvk::online_menu

namespace zvk::netplay::stand_ins {
std::string last_notice() {
  std::lock_guard lock(stand_in_mutex());
  return notice();
}
std::uint32_t times_shown(const std::string& text) {
  std::lock_guard lock(stand_in_mutex());
  const auto it = shown().find(text);
  return it == shown().end() ? 0 : it->second;
}
}  // namespace zvk::netplay::stand_ins
