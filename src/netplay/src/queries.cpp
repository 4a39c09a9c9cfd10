/*
 * Answers the menu's questions about a session: who is in the lobby, what each player's card
 * shows, how slow the links are and which notices to display. Functions that take a Session do the
 * work without locking, and the overloads without one pass the default session. Where an overload
 * holds lobby_mutex, it does so until the result is copied out, so the lobby thread can't change
 * it halfway.
 */
#include "zvk/netplay/queries.h"

#include "zvk/netplay/lobby.h"
#include "zvk/netplay/names.h"
#include "zvk/netplay/settings.h"

namespace zvk::netplay {
// Only the host, at index 0, gets rows; a joiner gets an empty list. Unconfirmed seats are
// skipped, so the seat numbers in the rows can have gaps.
std::vector<LobbyPlayer> lobby_players(const Session& s) {
  std::vector<LobbyPlayer> rows;
  if (s.local_index != 0) return rows;
  for (std::int32_t i = 1; i < 4; ++i) {
    const Peer& p = s.peers[i];
    if (p.in_use == 1 && p.confirmed) rows.push_back({i, counts_as_ready(s, p), p.name});
  }
  return rows;
}
std::vector<LobbyPlayer> lobby_players() {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  return lobby_players(s);
}

std::int32_t rounded_median_ms(Session& s, const Peer& p) {
  const auto pings = sorted_pings(s, p);
  if (pings.empty()) return -1;
  // Rounds to the nearest thousand: 15600 gives 16100 / 1000 = 16. With an even count this is the
  // upper middle, index 2 of four.
  return static_cast<std::int32_t>((pings[pings.size() / 2] + 500) / 1000);
}

std::vector<PlayerCardInfo> player_cards(Session& s) {
  std::vector<PlayerCardInfo> cards;
  if (!s.session_active) return cards;
  const std::uint32_t me = s.local_index;
  const auto players = static_cast<std::uint32_t>(s.session_players.load());
  for (std::uint32_t i = 0; i < players && i < 4; ++i) {
    PlayerCardInfo c;
    c.player = static_cast<std::int32_t>(i);
    c.name = player_name(s, i);
    c.this_computer = i == me;
    c.is_host = i == 0;
    if (i == me) {
      c.status = "This computer";
      cards.push_back(std::move(c));
      continue;
    }
    // In gone_from_sweep, -1 means still here. A joiner that lost the host has lost everyone, so
    // all its other cards turn gone together.
    const bool gone = s.gone_from_sweep[i] != -1 || (me != 0 && s.host_gone);
    // A joiner has a link to the host only, so only the host's card can
    // know that it left by message.
    const Peer* link = me == 0 ? &s.peers[i] : i == 0 ? &s.peers[0] : nullptr;
    if (gone)
      c.status = link != nullptr && link->left ? "Left the game" : "Gone";
    else
      c.status = "Connected";
    if (link != nullptr && link->in_use && !gone) {
      c.ping_ms = rounded_median_ms(s, *link);
      if (i == 0 && s.joined_by_address) {
        const std::string text = address_text(link->address);
        if (text != "-") c.shown_address = text;
      }
    }
    cards.push_back(std::move(c));
  }
  return cards;
}
std::vector<PlayerCardInfo> player_cards() { return player_cards(default_session()); }

// The menu's reads of the default session, whose lobby thread writes these.
std::string error_text() {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  return s.failure_text;
}
bool seat_given_away() {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  // The notice ends once the lobby leaves the Lobby state, even if seat_went is still set.
  return s.seat_went && s.lobby_state == LobbyState::Lobby;
}
std::string refused_join_text() {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  return s.refused_text;
}
std::string session_settings_text() {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  return settings_text(s.host_settings);
}

void set_nickname(Session& s, std::string_view text) { s.nickname = sanitize_name(text, text.size()); }
void set_nickname(std::string_view text) {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  set_nickname(s, text);
}

// Reports the slowest link: medians of 40 and 85 give 85. A peer without pings adds -1, which
// changes nothing.
std::int32_t median_ping_ms(Session& s) {
  std::int32_t worst = -1;
  for (std::uint32_t i = 0; i < 4; ++i) {
    if (i == s.local_index || s.peers[i].in_use != 1) continue;
    worst = std::max(worst, rounded_median_ms(s, s.peers[i]));
  }
  return worst;
}
std::int32_t median_ping_ms() { return median_ping_ms(default_session()); }
}  // namespace zvk::netplay
