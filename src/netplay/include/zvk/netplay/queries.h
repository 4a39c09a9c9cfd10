#pragma once
// Read-only views of the session for the online menu, the chat and the
// lockstep's reports, built fresh on every call. During play the game
// thread's pump updates the peers meanwhile; the ping samples are copied
// under peer_mutex, the rest are atomic words.
#include <cstdint>
#include <string>
#include <vector>

#include "zvk/netplay/session.h"

namespace zvk::netplay {
// One row of the host's lobby list.
struct LobbyPlayer {
  std::int32_t player = 0;  // slot 1 to 3
  bool ready = false;
  std::string name;
};

// The card of one player in the in-game menu.
struct PlayerCardInfo {
  std::int32_t player = 0;
  std::string name;
  bool this_computer = false;
  bool is_host = false;
  std::string shown_address;  // the host's, on a joiner that joined by address
  std::string status;         // "This computer", "Connected", "Left the game" or "Gone"
  std::int32_t ping_ms = -1;
};

std::vector<LobbyPlayer> lobby_players(const Session& session);  // empty on a joiner
std::vector<LobbyPlayer> lobby_players();
std::vector<PlayerCardInfo> player_cards(Session& session);  // empty before play
std::vector<PlayerCardInfo> player_cards();
std::string error_text();
std::string refused_join_text();
// A joiner whose seat the host gave to another and that asks again for one
// that comes free: true until it is seated again or gives up.
bool seat_given_away();
std::string session_settings_text();
void set_nickname(Session& session, std::string_view text);
void set_nickname(std::string_view text);
// The rounded median of a peer's round trips in ms, -1 without samples.
std::int32_t rounded_median_ms(Session& session, const Peer& peer);
// The worst rounded median over the linked peers; -1 when none has samples.
std::int32_t median_ping_ms(Session& session);
std::int32_t median_ping_ms();
}  // namespace zvk::netplay
