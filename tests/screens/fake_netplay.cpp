/*
 * Stands in for the netplay, UPnP, update and profile name calls that the screens make. Everything
 * goes through one shared Script: queries return its answer fields, and requests write their
 * arguments, call names or counts into it. A few requests also move the scripted state, so a later
 * query sees their effect, as when send_ready() changes what poll_lobby() returns. The Script has
 * no lock, so it must not be used from two threads at once.
 */
#include "fake_netplay.h"

#include <algorithm>

#include "zvk/netplay/join_code.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"
#include "zvk/netplay/upnp.h"
#include "zvk/update.h"

namespace fake_netplay {
Script& script() {
  static Script s;
  return s;
}
// Assigns in place, so references from script() stay valid but see the default values afterwards.
void reset() { script() = Script{}; }
// Finds only calls logged by name, such as "host" or "begin_match"; leave() and send_ready() have
// counters of their own.
int count(const std::string& call) {
  return static_cast<int>(std::count(script().calls.begin(), script().calls.end(), call));
}
}  // namespace fake_netplay

using fake_netplay::script;

namespace zvk::netplay {
// A real check, not a scripted answer: six ASCII letters or digits with at least one letter.
// "AB12CD" passes, "123456" has no letter, and "AB-123" fails at the dash.
bool is_join_code(std::string_view t) {
  if (t.size() != 6) return false;
  bool letter = false;
  for (char c : t) {
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alpha && !(c >= '0' && c <= '9')) return false;
    letter |= alpha;
  }
  return letter;
}
void set_nickname(std::string_view t) { script().nickname = std::string(t); }
void set_input_delay(std::uint32_t d) { script().delay_set = d; }
void set_public_game(bool p, std::string name) {
  script().public_game = p;
  script().public_name = std::move(name);
}
void set_saved_flag(bool) {}
void set_unlock_all(bool on) { script().unlock_all = on; }
// The call is logged even when it is scripted to fail. The error text is written only on failure,
// so the caller's string is otherwise left as it was.
bool host(std::uint16_t port, std::string& error) {
  script().calls.push_back("host");
  script().hosted_port = port;
  if (!script().host_ok) error = script().host_error;
  return script().host_ok;
}
bool join(std::string_view code, std::string& error) {
  script().calls.push_back("join");
  script().joined_code = std::string(code);
  if (!script().join_ok) error = script().join_error;
  return script().join_ok;
}
// Shares its answer with join(); the logged name tells which of the two was used.
bool join_address(std::string_view h, std::uint16_t port, std::string& error) {
  script().calls.push_back("join_address");
  script().joined_host = std::string(h);
  script().joined_port = port;
  if (!script().join_ok) error = script().join_error;
  return script().join_ok;
}
std::string local_address() { return script().local_address; }
void pack_settings(SharedSettings& out) { out = SharedSettings{}; }
std::string settings_text(const SharedSettings&) { return "Aspect Ratio: Widescreen\nLoad Profiles: Off\n"; }
LobbyState poll_lobby() { return static_cast<LobbyState>(script().lobby_state); }
std::uint32_t local_player() { return script().local_player; }
std::vector<LobbyPlayer> lobby_players() { return script().players; }
std::vector<PlayerCardInfo> player_cards() { return script().cards; }
std::string join_code() { return script().join_code; }
std::string join_code_status() { return script().join_code_status; }
std::string refused_join_text() { return script().refused; }
bool seat_given_away() { return script().seat_given_away; }
std::int32_t requested_input_delay() { return script().requested_delay; }
std::string session_settings_text() { return script().session_settings; }
void send_ready() {
  ++script().ready_sent;
  script().lobby_state = 1;
}
std::string error_text() { return script().error_text; }
void leave() {
  ++script().leaves;
  script().lobby_state = 0;
}
bool start_session() { return script().start_ok; }
void begin_match() {
  ++script().begins;
  script().calls.push_back("begin_match");
}
std::uint32_t input_delay() { return script().input_delay; }
const SharedSettings* active_settings() { return nullptr; }
float ms_per_read_sweep() { return 33.333332f; }
void request_public_list() {
  ++script().list_requests;
  // Only state 0 moves to 1. A state the test has set beforehand, such as 2, survives the request.
  if (script().list_state == 0) script().list_state = 1;
}
std::int32_t public_games(std::vector<PublicGame>& list) {
  list = script().games;
  return script().list_state;
}
std::string matchmaker_url() { return script().matchmaker; }
}  // namespace zvk::netplay

namespace zvk::upnp {
std::string status_text() { return script().upnp_status; }
}

namespace zvk::update {
const std::string& current_version() { return script().current; }
void start_check() { script().calls.push_back("start_check"); }
std::string newest_version() { return script().newest; }
}  // namespace zvk::update

namespace zvk::input {
// A number past the end of the list gives an empty name instead of reading out of range.
std::string profile_name(std::uint32_t n) { return n < script().profiles.size() ? script().profiles[n] : ""; }
}
