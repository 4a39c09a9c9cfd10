/*
 * Turns names and addresses into text fit to show: received names are filtered and shortened, and
 * a missing name or address gets a substitute.
 */
#include "zvk/netplay/names.h"

#include "zvk/netplay/session.h"

namespace zvk::netplay {
namespace {
bool kept_in_name(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '\'': case '!': case '?': case '.': case ',': case ':': case '(': case ')': case '_': case '-':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string sanitize_name(std::string_view text, std::size_t length) {
  std::string out;
  const std::size_t n = std::min(text.size(), length);
  // length bounds what is read, 12 what is kept; dropped characters don't count, so "A B" gives
  // "AB".
  for (std::size_t i = 0; i < n && out.size() < 12; ++i) {
    if (text[i] == '\0') break;
    if (kept_in_name(text[i])) out += text[i];
  }
  return out;
}

std::string player_name(const Session& s, std::uint32_t player) {
  if (player <= 3 && !s.player_names[player].empty()) return s.player_names[player];
  // Widened before adding, so that the largest index doesn't wrap to "Player 0".
  return "Player " + std::to_string(std::uint64_t(player) + 1);
}
std::string player_name(std::uint32_t player) { return player_name(default_session(), player); }

std::string address_text(const platform::net::Address& address) {
  std::string t = platform::net::text(address);
  return t.empty() ? "-" : t;
}
}  // namespace zvk::netplay
