/*
 * Declares the one record through which tests steer the fake calls and inspect what they received.
 * By default hosting and joining succeed, while the lobby and the game list stay at state 0. The
 * record outlives a test, so reset() has to run in between or old answers and counts carry over.
 */
#pragma once
// A scripted netplay and release check: the tests set what the calls
// answer and read what the calls were handed.
#include <cstdint>
#include <string>
#include <vector>

#include "zvk/netplay/lobby.h"
#include "zvk/netplay/queries.h"
#include "zvk/netplay/requests.h"
#include "zvk/netplay/settings.h"

namespace fake_netplay {
struct Script {
  // answers
  bool host_ok = true;
  std::string host_error;
  bool join_ok = true;
  std::string join_error;
  std::uint32_t lobby_state = 0;
  std::uint32_t local_player = 0;
  std::vector<zvk::netplay::LobbyPlayer> players;
  std::vector<zvk::netplay::PlayerCardInfo> cards;
  std::string join_code, join_code_status, refused, error_text, upnp_status, local_address;
  std::string session_settings = "Aspect Ratio: Widescreen\n";
  std::int32_t requested_delay = 0;
  std::uint32_t input_delay = 0;
  // Off by default: a test that needs the session to start has to turn it on.
  bool start_ok = false;
  bool seat_given_away = false;
  std::int32_t list_state = 0;
  std::vector<zvk::netplay::PublicGame> games;
  std::string matchmaker = "https://example.invalid";
  std::string newest, current = "1.0.0";
  std::vector<std::string> profiles;
  // what was handed over
  std::vector<std::string> calls;
  std::string nickname, public_name, joined_code, joined_host;
  std::uint16_t hosted_port = 0, joined_port = 0;
  bool public_game = false, unlock_all = false;
  // Starts at 99 so that a delay of 0 handed over differs from no call.
  std::uint32_t delay_set = 99;
  int list_requests = 0, leaves = 0, begins = 0, ready_sent = 0;
};
Script& script();
void reset();
int count(const std::string& call);
}  // namespace fake_netplay
