#pragma once
// The lobby before play: hosting, joining by address or by join code, the
// polled state machine that sends the periodic messages and watches the
// time limits, leaving, and the start of play on host and joiners.
//
// Everything here runs on the thread that drives the lobby (the UI thread,
// or the main thread during the start-up lobby). The functions without a
// session argument work on the program's default session.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zvk/netplay/session.h"

namespace zvk::netplay {
// Opens the port and waits for joiners; the router mapping and, with a
// join-code service, the registration start in the background.
bool host(Session& session, std::uint16_t port, std::string& error);
bool host(std::uint16_t port, std::string& error);
bool join_address(Session& session, std::string_view address, std::uint16_t port, std::string& error);
bool join_address(std::string_view address, std::uint16_t port, std::string& error);
// Looks the code up at the service, then joins one of the host's addresses.
bool join(Session& session, std::string_view code, std::string& error);
bool join(std::string_view code, std::string& error);
// Six ASCII letters or digits, at least one a letter.
bool is_join_code(std::string_view text);
void set_public_game(Session& session, bool is_public, std::string name);
void set_public_game(bool is_public, std::string name);

// Receives, sends the periodic messages, watches the limits; the state after.
LobbyState poll_lobby(Session& session);
LobbyState poll_lobby();
// The joiner's Ready.
void send_ready(Session& session);
void send_ready();
// Leaves or closes the lobby; nothing once play has begun. Waits for a
// STUN stage that still uses the socket.
void leave(Session& session);
void leave();
// At program exit: three rounds of Leave to every peer still in play. The
// overload without a session also removes the router's port mapping.
void leave_at_exit(Session& session);
void leave_at_exit();

// The host's Start button: seats the ready joiners, picks the delay and
// sends each its Start; false (nothing changed) without a ready joiner.
bool start_session(Session& session);
bool start_session();
// Begins play on a peer that started from the menu, or the environment joiner.
void begin_match(Session& session);
void begin_match();
// The environment host's test-and-start: true once every wanted player is in.
bool all_players_in(Session& session);
// How many joiners count as ready; the caller holds the lobby mutex.
std::uint32_t ready_joiners(const Session& session);
// Keeps the ready joiners in slots 1, 2, 3 without gaps and sends the
// others a Leave; the player count and names follow.
void seat_ready_players(Session& session);
// Ready, and bringing no Controller Pak or a complete one.
bool counts_as_ready(const Session& session, const Peer& peer);
// A copy of the peer's round trips (microseconds), ascending.
std::vector<std::int64_t> sorted_pings(Session& session, const Peer& peer);
// The Auto delay in read sweeps, from the seated joiners' pings: 3 when one
// of them has none, else 1 to 8.
std::uint32_t auto_input_delay(Session& session);
// Hands the game four empty Controller Pak images and logs who has one.
void report_paks(Session& session);
// The host, once play has begun: Start again, every 250 ms, to each seated
// joiner whose first input has not come yet.
void resend_starts(Session& session, std::int64_t now);

// The lobby's own thread, for a session with `lobby_thread` set; hosting and
// joining start it. Stopping returns once the thread has ended; never call
// it holding lobby_mutex.
void start_lobby_thread(Session& session);
void stop_lobby_thread(Session& session);
}  // namespace zvk::netplay
