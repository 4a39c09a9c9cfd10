/*
 * Owns the process-wide session and the small operations on it: state queries, input delay, build
 * identity, nonces and logging. The first is_active or local_player call reads the environment, so
 * their answers already include what it asked for.
 */
#include "zvk/netplay/session.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "platform/time.h"
#include "zvk/netplay/lobby.h"

namespace zvk::netplay {
Session::Session() : random_source(platform::net::random_u32) {
  // -1 stands for no sweep; player_cards shows a player with any other value as gone.
  for (auto& g : gone_from_sweep) g = -1;
}

// The thread works on this object, so it must stop before the members are destroyed.
Session::~Session() { stop_lobby_thread(*this); }

// Made once, on first use, and never deleted, so its destructor doesn't run at exit.
Session& default_session() {
  static Session* s = [] {
    auto* made = new Session;
    made->lobby_thread = true;
    return made;
  }();
  return *s;
}

void reset_peer(Peer& peer) { peer = Peer{}; }

bool is_active() {
  Session& s = default_session();
  read_environment(s);
  return s.session_active;
}

std::uint32_t local_player() {
  Session& s = default_session();
  read_environment(s);
  return s.local_index;
}

std::int32_t player_count() { return default_session().session_players; }
std::uint32_t input_delay() { return default_session().session_input_delay; }
std::int32_t requested_input_delay() {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  return s.asked_input_delay;
}
void set_unlock_all(bool on) {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  s.unlock_all = on;
}
void set_saved_flag(bool) {}

// Caps the delay at 8. Zero changes only the menu's value: 12 sets both fields to 8, while 0
// leaves session_input_delay as it was.
void set_input_delay(Session& session, std::uint32_t sweeps) {
  const std::uint32_t d = std::min<std::uint32_t>(sweeps, 8);
  session.menu_input_delay = d;
  if (sweeps != 0) session.session_input_delay = d;
}
void set_input_delay(std::uint32_t sweeps) {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  set_input_delay(s, sweeps);
}

float ms_per_read_sweep() { return 1000.0f / 30.0f; }
bool is_waiting() { return default_session().waiting.load(std::memory_order_acquire); }

bool host_is_gone() {
  const Session& s = default_session();
  return s.local_index != 0 && s.session_active && s.host_gone;
}

std::string build_identity(std::string_view version, std::uint32_t protocol) {
  return std::string(version) + " net" + std::to_string(protocol);
}

std::uint32_t build_hash_of(std::string_view text) {
  std::uint32_t h = 0;
  // The bytes are unsigned, so text above 127 hashes alike whether or not char is signed; the
  // product wraps at 32 bits.
  for (unsigned char b : text) h = (h ^ b) * 16777619u;
  return h;
}

std::uint64_t draw_nonce(Session& session) {
  const std::uint64_t r1 = session.random_source();
  const std::uint64_t r2 = session.random_source();
  const auto t = static_cast<std::uint64_t>(platform::time::monotonic_ns());
  std::uint64_t x = t ^ (r1 << 32 | r2);
  // Transfer keys below 16 are slot numbers; a nonce is a key too.
  if (x < 16) x += 16;
  // Never 0 here, which matters because addressed() takes a zero nonce as not yet filled in.
  session.local_nonce = x;
  return x;
}

void log_text(std::string_view text) {
  std::fprintf(stderr, "[NET] %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

void log_value(const char* format, std::uint32_t value) { log_format(format, value); }

void log_format(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // Longer lines are cut to 1023 characters and still terminated.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  log_text(line);
}
}  // namespace zvk::netplay
