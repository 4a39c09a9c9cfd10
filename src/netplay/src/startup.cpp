// Start-up from the environment: the build identity, the environment's
// request, and the blocking lobby that runs before the game starts.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "n64os/vi.h"
#include "platform/test_status.h"
#include "platform/time.h"
#include "zvk/netplay/environment.h"
#include "zvk/netplay/lobby.h"
#include "zvk/netplay/names.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"

namespace zvk::netplay {
namespace {
std::uint64_t leading_digits(std::string_view text) {
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), 0xFFFFFFFFu);
  }
  return v;
}

bool kept_in_version(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '(' ||
         c == ')' || c == '-' || c == '.';
}
}  // namespace

NetplayRequest parse_netplay(const char* value) {
  NetplayRequest r;
  if (value == nullptr || value[0] == '\0') return r;
  const std::string_view v(value);
  const std::size_t colon = v.find(':');
  const std::string_view mode = v.substr(0, colon);
  const std::string_view rest = colon == std::string_view::npos ? std::string_view{} : v.substr(colon + 1);
  if (mode == "host") {
    r.kind = NetplayRequest::Kind::Host;
    r.port = rest;
  } else if (mode == "join") {
    r.kind = NetplayRequest::Kind::Join;
    const std::size_t last = rest.rfind(':');
    r.address = last == std::string_view::npos ? rest : rest.substr(0, last);
    r.port = last == std::string_view::npos ? rest : rest.substr(last + 1);
  } else {
    r.kind = NetplayRequest::Kind::Malformed;
  }
  return r;
}

std::uint32_t delay_from(std::string_view text) {
  const std::uint64_t v = leading_digits(text);
  return v < 2 ? 1 : static_cast<std::uint32_t>(v);
}

std::uint32_t players_from(const char* value) {
  if (value == nullptr) return 2;
  const std::uint64_t v = leading_digits(value);
  return v < 2 ? 2 : v >= 5 ? 4 : static_cast<std::uint32_t>(v);
}

bool unlock_all_from(const char* value, bool current) {
  if (value == nullptr) return current;
  return value[0] != '0';
}

std::string clean_version_text(std::string_view candidate) {
  std::string out;
  for (char c : candidate) {
    if (c == '\0' || out.size() == 31) break;
    if (kept_in_version(c)) out += c;
  }
  return out;
}

std::string version_text_of(std::string_view version_and_build) {
  const std::size_t blank = version_and_build.find(' ');
  std::string candidate(version_and_build);
  if (blank != std::string_view::npos) {
    const std::string_view before = version_and_build.substr(0, blank);
    const std::string_view build = version_and_build.substr(blank + 1).substr(0, 7);
    candidate = build.empty() || build == "unknown" ? std::string(before)
                                                    : std::string(before) + " (" + std::string(build) + ")";
  }
  std::string cleaned = clean_version_text(candidate);
  return cleaned.empty() ? "an unknown version" : cleaned;
}

void read_environment(Session& s) {
  if (s.environment_read) return;
  s.environment_read = true;
  const char* value = std::getenv("KORVANE_NETPLAY");
  const NetplayRequest request = parse_netplay(value);
  if (request.kind == NetplayRequest::Kind::Off) return;
  if (request.kind == NetplayRequest::Kind::Malformed) {
    log_text("KORVANE_NETPLAY: host:<port> or join:<address>:<port>");
    return;
  }
  const bool hosting = request.kind == NetplayRequest::Kind::Host;
  s.local_index = hosting ? 0 : 1;

  if (const char* nick = std::getenv("KORVANE_NICKNAME")) s.nickname = sanitize_name(nick, std::strlen(nick));
  if (const char* delay = std::getenv("KORVANE_NETDELAY"); delay != nullptr && delay[0] != '\0') {
    std::uint32_t d = delay_from(delay);
    // A joiner cuts the delay of the host's start to 30; a host running with
    // more would feed the two sides different inputs.
    if (d > kMaxStartDelay) {
      log_format("KORVANE_NETDELAY %u is more than the %u read sweeps a joiner takes: using %u", d, kMaxStartDelay,
                 kMaxStartDelay);
      d = kMaxStartDelay;
    }
    s.session_input_delay = d;
  }
  s.menu_input_delay = s.session_input_delay;
  s.unlock_all = unlock_all_from(std::getenv("KORVANE_UNLOCK_ALL"), s.unlock_all);

  if (!open_socket(s, hosting ? "host" : "join", request.address, request.port)) {
    log_format("can't open the UDP socket (%s)", value);
    return;
  }
  if (hosting) {
    const std::uint32_t players = players_from(std::getenv("KORVANE_NETPLAYERS"));
    s.wanted_players = players;
    s.session_players = static_cast<std::int32_t>(players);
    log_format("hosting for %d players, input delay %u", static_cast<int>(players), s.session_input_delay);
    n64os::set_deterministic_time(true);
    s.session_active = true;
  } else {
    log_text("joining, input delay set by the host");
    draw_nonce(s);
    // The 30 s count starts with the lobby: the lobby's own thread may take
    // its first step before the caller does anything else.
    s.lobby_start_time = platform::time::monotonic_ns();
  }
  s.lobby_state = LobbyState::Lobby;
}
void read_environment() { read_environment(default_session()); }

namespace {
std::uint32_t locked_ready_joiners(Session& s) {
  std::lock_guard lock(s.lobby_mutex);
  return ready_joiners(s);
}

// Polls until the lobby leaves `Lobby`.
LobbyState poll_while_waiting(Session& s) {
  LobbyState state;
  while ((state = poll_lobby(s)) == LobbyState::Lobby) platform::time::sleep_ms(20);
  return state;
}
}  // namespace

void identify(Session& s, std::string_view version_and_build) {
  s.build_hash = build_hash_of(version_and_build);
  s.version_text = version_text_of(version_and_build);
}

void start(Session& s, const std::string& version_and_build) {
  identify(s, version_and_build);
  read_environment(s);
  if (s.lobby_state != LobbyState::Lobby) return;
  if (s.local_index == 0 && s.wanted_players == 0) return;
  // The lobby's network work goes on on its own thread (when the session
  // has one) while this one only watches, and past the start while the
  // game boots.
  start_lobby_thread(s);
  if (s.local_index == 0) {
    // No time limit: the host waits until every wanted player is in. A
    // waiting test hears each new count of ready joiners that the start
    // test has seen and still waited on (counted before it: the count only
    // grows while the joiners come), so it knows a host that would start
    // too early has had its chance.
    std::uint32_t told = 0;
    while (true) {
      const std::uint32_t ready = platform::test_status::enabled() ? locked_ready_joiners(s) : 0;
      if (all_players_in(s)) break;
      if (ready != told) {
        platform::test_status::say("host waits with " + std::to_string(ready) + " of " +
                                   std::to_string(s.wanted_players - 1) + " joiners ready");
        told = ready;
      }
      poll_lobby(s);
      platform::time::sleep_ms(5);
    }
    return;
  }
  // A joiner whose seat is given away asks again, and may be taken in anew.
  LobbyState state;
  while ((state = poll_while_waiting(s)) == LobbyState::Accepted) send_ready(s);
  if (state == LobbyState::Started) {
    begin_match(s);
    return;
  }
  std::string failure;
  {
    std::lock_guard lock(s.lobby_mutex);
    failure = s.failure_text;
  }
  log_text(failure);
  leave(s);
}
void start(const std::string& version_and_build) { start(default_session(), version_and_build); }
}  // namespace zvk::netplay
