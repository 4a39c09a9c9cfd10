/*
 * Takes a session from hosting or joining up to the start of play. host, join and join_address
 * stop the worker thread, clear the old lobby, open a socket and start the worker again; each
 * round of it then settles a pending code request, pumps the socket and lets poll_host or
 * poll_joiner send what is due and check the time limits. start_session or all_players_in seats
 * the ready players and sends Start, and begin_match hands over to the session. The lobby's state
 * is guarded by lobby_mutex, which functions ending in _locked expect to be held.
 */
#include "zvk/netplay/lobby.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "n64os/vi.h"
#include "platform/time.h"
#include "zvk/config/getters.h"
#include "zvk/http.h"
#include "zvk/netplay/join_code.h"
#include "zvk/netplay/names.h"
#include "zvk/netplay/neighbours.h"
#include "zvk/pak/pak.h"
#include "zvk/netplay/pak.h"
#include "zvk/netplay/pump.h"
#include "zvk/netplay/socket.h"
#include "zvk/netplay/upnp.h"

namespace zvk::netplay {
namespace {
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;
constexpr std::int64_t kJoinEvery = 100 * kMs, kPingEvery = 100 * kMs, kKeepAliveEvery = 250 * kMs,
                       kPakEvery = 50 * kMs, kPollEvery = 1 * kSecond, kPunchEvery = 100 * kMs;
// kJoinLimit counts from lobby_start_time, kHostLimit and kJoinerLimit from the last sign of life
// of the other side, and kPaksLimit from the arrival of Start.
constexpr std::int64_t kJoinLimit = 30 * kSecond, kHostLimit = 20 * kSecond, kJoinerLimit = 10 * kSecond,
                       kPaksLimit = 30 * kSecond;
// The lobby's thread: how long one wake-up may read, and the longest it
// sleeps on a quiet socket (the periods above are multiples of it).
constexpr std::int64_t kWakeBudget = 20 * kMs;
constexpr std::chrono::milliseconds kWakeWait{5};
constexpr const char* kHostSilent = "The host stopped answering.";
constexpr const char* kPaksNeverCame =
    "The host's game didn't send the other players' Controller Paks. Try joining again.";
constexpr const char* kNoAnswer =
    "No answer from the host. Check the address and port, that the host is waiting, and that the port is let "
    "through their firewall (and forwarded on their router, over the internet).";

std::int64_t now_ns() { return platform::time::monotonic_ns(); }

bool is_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool all_alnum(std::string_view t) { return std::all_of(t.begin(), t.end(), is_alnum); }

bool stun_running(Session& s) {
  if (!s.getting_request) return false;
  std::lock_guard lock(s.getting_request->mutex);
  return !s.getting_request->stun_finished;
}

struct GettingOutcome {
  bool done = false, ok = false;
  std::string answer, error_text;
};
// Needs a getting_request to be there. The outcome is handed over once: when done, it is copied
// under the lock and the request dropped after the lock is released, since dropping the last
// reference would destroy the mutex.
GettingOutcome take_getting(Session& s) {
  GettingOutcome out;
  {
    std::lock_guard lock(s.getting_request->mutex);
    out.done = s.getting_request->done;
    if (out.done) {
      out.ok = s.getting_request->ok;
      out.answer = s.getting_request->answer;
      out.error_text = s.getting_request->error_text;
    }
  }
  if (out.done) s.getting_request.reset();
  return out;
}

// A failed lookup ends the join, as there is no address to try. After a good one the first join
// request goes out in the next step.
void joiner_lookup_finished(Session& s, const GettingOutcome& g) {
  if (!g.ok) {
    s.lobby_state = LobbyState::Failed;
    s.failure_text = g.error_text;
    return;
  }
  s.host_addresses = parse_addresses(g.answer);
  s.lobby_start_time = now_ns();  // the 30 s count from here
  std::string list;
  for (const auto& a : s.host_addresses) list += " " + address_text(a);
  log_format("the host's addresses:%s", list.c_str());
  if (s.host_addresses.empty()) {
    s.lobby_state = LobbyState::Failed;
    s.failure_text = "The host's game has no address to reach it by.";
  }
}

// Expects a code, a blank and a token: "ABC123 k9x2\r\n" is split at 6 and gives ABC123 and k9x2.
// Anything else only changes code_status; the lobby stays open, because joining by address needs
// no code.
void host_registration_finished(Session& s, const GettingOutcome& g) {
  const std::size_t blank = g.answer.find(' ');
  if (g.ok && blank != std::string::npos) {
    const std::string code = g.answer.substr(0, blank);
    std::string token = g.answer.substr(blank + 1);
    while (!token.empty() && (token.back() == '\r' || token.back() == '\n')) token.pop_back();
    if (is_join_code(code) && !token.empty() && token.size() <= 32 && all_alnum(token)) {
      s.current_code = code;
      s.code_token = token;
      s.code_status.clear();
      log_format("join code %s", code.c_str());
      return;
    }
  }
  // error_text is empty here when the request itself succeeded but its answer had the wrong form.
  s.code_status = (g.error_text.empty() ? std::string("The join code service gave an answer that isn't a code.")
                                        : g.error_text) +
                  " Players can still join by address.";
}

// Until seat 0 holds the host, the request goes to every address the service gave, as any one of
// them may be the one that works. After that only the seat's address is used.
void send_join_request(Session& s) {
  log_pak_offer(s);
  const Datagram request = join_request_message(s, config::look_spring_override(0));
  if (s.peers[0].in_use) {
    send_datagram(s, request, s.peers[0].address);
  } else {
    for (const auto& a : s.host_addresses) send_datagram(s, request, a);
  }
}

// Goes through the joiner's stages: asking for a seat, accepted and waiting for the player, ready
// and waiting for Start, then fetching paks. The Accepted stage returns early, after the ping and
// the silence check, so a player can take any time over the prompt while the host keeps answering.
LobbyState poll_joiner(Session& s, std::int64_t now) {
  Peer& host = s.peers[0];
  if (s.host_answered && now - host.last_ping_sent >= kPingEvery) send_ping(s, host);
  // At the join prompt the host still answers the pings, or it is gone.
  if (s.lobby_state == LobbyState::Accepted && now - host.last_heard > kHostLimit) {
    s.lobby_state = LobbyState::Failed;
    s.failure_text = kHostSilent;
  }
  if (s.lobby_state != LobbyState::Lobby) return s.lobby_state;
  if (s.ready_sent) {
    if (s.start_received) {
      // Worked out once before the loop, so that all missing paks are asked for in the same round
      // and then share one time stamp.
      const bool due = now - s.last_pak_request >= kPakEvery;
      bool complete = true;
      for (const PakRecord& r : s.pak_records) {
        if (!r.present || pak_complete(s, r.key)) continue;
        complete = false;
        if (due) request_pak(s, host, r.key);
      }
      if (due) s.last_pak_request = now;
      // With no pak present in the records nothing is missing, and the game starts in this very
      // round.
      if (complete) {
        s.lobby_state = LobbyState::Started;
      } else if (now - s.start_received_at > kPaksLimit) {
        s.lobby_state = LobbyState::Failed;
        s.failure_text = kPaksNeverCame;
      }
      return s.lobby_state;
    }
    if (now - s.last_keep_alive >= kKeepAliveEvery) {
      // Ready is repeated until Start arrives, because a UDP datagram can get lost without notice.
      send_datagram(s, make_datagram(s, MessageType::Ready), host.address);
      s.last_keep_alive = now;
    }
    if (now - host.last_heard > kHostLimit) {
      s.lobby_state = LobbyState::Failed;
      s.failure_text = kHostSilent;
    }
    return s.lobby_state;
  }
  if (now - s.last_join_sent >= kJoinEvery) {
    send_join_request(s);
    s.last_join_sent = now;
  }
  if (now - s.lobby_start_time > kJoinLimit) {
    s.lobby_state = LobbyState::Failed;
    if (s.other_build_heard) log_other_build(s);
    s.failure_text = s.other_build_heard ? s.other_build_text : kNoAnswer;
  } else if (s.asking_since != 0 && now - s.asking_since > s.ask_for) {
    s.lobby_state = LobbyState::Failed;
    s.failure_text = s.seat_went ? kSeatWentText : kHostFullText;
  }
  return s.lobby_state;
}

// Counts seats 1 to 3 only. The host in seat 0 isn't included, so poll_join_code adds one: two
// joiners are reported as players=3.
std::uint32_t joiners_in_use(const Session& s) {
  std::uint32_t n = 0;
  for (std::size_t i = 1; i < 4; ++i) n += s.peers[i].in_use ? 1 : 0;
  return n;
}

void poll_join_code(Session& s, std::int64_t now) {
  if (s.poll_request) {
    bool done, ok = false;
    std::string answer;
    {
      std::lock_guard lock(s.poll_request->mutex);
      done = s.poll_request->done;
      ok = s.poll_request->ok;
      if (done) answer = s.poll_request->answer;
    }
    if (done) {
      // "waiting": nobody new, so keep punching towards the joiners known.
      if (ok && answer.rfind("waiting", 0) != 0) s.host_addresses = parse_addresses(answer);
      // Dropped after a failure too, so the next poll can go out. The addresses from the last good
      // answer stay and are still punched.
      s.poll_request.reset();
    }
  }
  // At most one poll is on its way, so a slow answer stretches the period beyond a second rather
  // than piling up threads.
  if (!s.poll_request && now - s.last_poll_sent >= kPollEvery) {
    s.poll_request = start_asking(matchmaker_url() + "/poll?code=" + s.current_code +
                                  "&token=" + http::url_encode(s.code_token) +
                                  "&players=" + std::to_string(joiners_in_use(s) + 1));
    s.last_poll_sent = now;
  }
  // Sending to a joiner's address from the session socket lets the host's router expect traffic
  // from there, which is what gets the joiner's own datagrams in. It is repeated because such
  // openings close again and datagrams get lost.
  if (!s.host_addresses.empty() && now - s.last_punch_sent >= kPunchEvery) {
    const Datagram punch = make_datagram(s, MessageType::HolePunch);
    for (const auto& a : s.host_addresses) send_datagram(s, punch, a);
    s.last_punch_sent = now;
  }
}

LobbyState poll_host(Session& s, std::int64_t now) {
  if (!s.current_code.empty()) poll_join_code(s, now);
  drop_unconfirmed_joins(s, now);
  for (std::uint32_t i = 1; i < 4; ++i) {
    Peer& p = s.peers[i];
    if (!p.in_use) continue;
    if (now - p.last_heard > kJoinerLimit) {
      log_format("player %u stopped answering", i + 1);
      // sorted_pings reads a peer's samples under this mutex, so a reset must hold it too.
      std::lock_guard lock(s.peer_mutex);
      reset_peer(p);
    } else if (p.confirmed && now - p.last_ping_sent >= kPingEvery) {
      // An unconfirmed seat is challenged only in answer to what it sends.
      send_ping(s, p);
    }
  }
  // Only the pak work below is held to this period; the silence checks and pings above run in
  // every round.
  if (now - s.last_pak_request < kPakEvery) return s.lobby_state;
  for (std::size_t i = 1; i < 4; ++i)
    if (s.peers[i].in_use && s.peers[i].has_pak) request_pak(s, s.peers[i], s.peers[i].nonce);
  s.last_pak_request = now;
  drop_stale_transfers(s);
  return s.lobby_state;
}

// Opens the socket of a join by code: bound at once, so that STUN learns
// the very port the host will see.
bool open_code_socket(Session& s, std::string& error) {
  if (!s.network_ready) s.network_ready = platform::net::startup();
  if (!s.network_ready) {
    error = "Can't use the network.";
    return false;
  }
  // Built in a local and moved into the session only once bound, so a failed attempt leaves no
  // half-open session socket. Port 0 lets the system choose a free one.
  platform::net::Socket socket = platform::net::Socket::udp();
  const auto any = platform::net::ipv4("0.0.0.0", 0);
  if (!socket.valid() || !any || !socket.bind(*any)) {
    s.session_socket.close();
    error = "Can't open a UDP socket.";
    return false;
  }
  s.session_socket = std::move(socket);
  s.session_socket.set_nonblocking();
  s.session_socket.ignore_unreachable();
  s.session_socket.set_receive_buffer(kReceiveBuffer);
  return true;
}

// The record every peer applies at the start: the joiner's from its host,
// the host's own built now.
SharedSettings match_settings(Session& s) { return s.local_index != 0 ? s.host_settings : host_settings(s); }

// Several copies make it unlikely that one lost datagram keeps a joiner from starting.
void send_start(Session& s, std::uint32_t i, int copies) {
  for (int n = 0; n < copies; ++n) send_control(s, MessageType::Start, s.peers[i].address, i);
}

void leave_locked(Session& s);

bool host_locked(Session& s, std::uint16_t port, std::string& error) {
  // Must run before local_index changes: the old value decides who is sent the Leave and whether
  // the port mapping is stopped.
  leave_locked(s);
  s.environment_read = true;
  s.local_index = 0;
  if (!open_socket(s, "host", {}, std::to_string(port))) {
    error = "Can't use UDP port " + std::to_string(port) + " (is another program on it?).";
    return false;
  }
  s.lobby_state = LobbyState::Lobby;
  s.lobby_start_time = now_ns();
  log_value("hosting on UDP port %u", port);
  zvk::upnp::start_mapping(port, local_address());
  // Hosting doesn't depend on the service. Without an address for it the game is simply hosted
  // with no code, and a failed registration later doesn't close the lobby.
  if (!matchmaker_url().empty()) {
    s.code_status = "Getting a join code...";
    start_getting(s, true, {});
  }
  return true;
}

bool join_address_locked(Session& s, std::string_view address, std::uint16_t port, std::string& error) {
  leave_locked(s);
  s.environment_read = true;
  s.local_index = 1;
  if (!open_socket(s, "join", address, std::to_string(port))) {
    error = "Can't find " + std::string(address) + ".";
    return false;
  }
  s.lobby_state = LobbyState::Lobby;
  const std::int64_t t = now_ns();
  s.lobby_start_time = t;
  s.last_join_sent = t - kSecond;  // the first request goes out at the next poll
  s.joined_by_address = true;
  draw_nonce(s);
  log_format("joining %s, UDP port %u", std::string(address).c_str(), static_cast<unsigned>(port));
  return true;
}

bool join_locked(Session& s, std::string_view code, std::string& error) {
  leave_locked(s);
  s.environment_read = true;
  s.local_index = 1;
  if (matchmaker_url().empty()) {
    error = "Join codes aren't set up in this build: join by the host's address.";
    return false;
  }
  if (!open_code_socket(s, error)) return false;
  std::string upper(code);
  // Only a to z are changed, whatever the locale, so "abc12d" is sent as "ABC12D".
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  s.lobby_state = LobbyState::Lobby;
  const std::int64_t t = now_ns();
  s.lobby_start_time = t;
  // More than kJoinEvery in the past, so the first request is due as soon as the addresses are in.
  s.last_join_sent = t - kSecond;
  draw_nonce(s);
  // Sets getting_request before the worker starts, so its first round already sees that STUN has
  // the socket and keeps off it.
  start_getting(s, false, upper);
  log_format("joining by code %s", upper.c_str());
  return true;
}

// One round of the lobby's work: receive for at most `budget`, answer, send
// what is due, watch the limits. `pumped` says whether the socket was read.
LobbyState lobby_step(Session& s, std::int64_t budget, bool& pumped) {
  pumped = false;
  if (s.lobby_state != LobbyState::Lobby && s.lobby_state != LobbyState::Accepted) return s.lobby_state;
  // While STUN runs on the session socket, its answer must reach STUN and
  // not the pump: nothing is received or sent.
  if (stun_running(s)) return s.lobby_state;
  const bool joiner = s.local_index != 0;
  // The two sides differ here: a host goes on serving players who join by address while its code
  // is pending, but a joiner has nobody to talk to until the lookup is done.
  if (s.getting_request) {
    const GettingOutcome g = take_getting(s);
    if (g.done) {
      if (joiner) {
        joiner_lookup_finished(s, g);
        return s.lobby_state;
      }
      host_registration_finished(s, g);
    } else if (joiner) {
      return s.lobby_state;  // no address to talk to yet
    }
  }
  pump(s, budget);
  pumped = true;
  // Read after the pump, so the time spent receiving counts towards the periods and limits checked
  // next.
  const std::int64_t now = now_ns();
  return joiner ? poll_joiner(s, now) : poll_host(s, now);
}

// Moves an accepted joiner back to Lobby with ready_sent set, which sends poll_joiner down its
// waiting-for-Start branch. Three copies go out now, and the repeats begin one keep-alive period
// later.
void send_ready_locked(Session& s) {
  s.ready_sent = true;
  s.last_keep_alive = now_ns();
  s.lobby_state = LobbyState::Lobby;
  const Datagram ready = make_datagram(s, MessageType::Ready);
  for (int i = 0; i < 3; ++i) send_datagram(s, ready, s.peers[0].address);
}

// The caller holds lobby_mutex, even through the wait for STUN. That can't deadlock, as
// run_getting takes only the request's own mutex. Calling this on an idle session is fine: no
// Leave is sent and the fields are reset again.
void leave_locked(Session& s) {
  if (s.session_active) return;
  // The STUN stage borrows the socket: it must be done before the socket closes.
  while (stun_running(s)) platform::time::sleep_ms(10);
  // The HTTP request may still be running. Its thread keeps the object alive and the late answer
  // is dropped with it.
  s.getting_request.reset();
  // The goodbyes need the open socket and the peers' addresses, so they come before the close and
  // the resets below. A joiner tells only the host; a host tells each joiner.
  if (s.session_socket.valid() && s.lobby_state != LobbyState::Idle) {
    const Datagram bye = make_datagram(s, MessageType::Leave);
    if (s.local_index != 0) {
      if (s.peers[0].in_use) send_datagram(s, bye, s.peers[0].address);
    } else {
      for (std::size_t i = 1; i < 4; ++i)
        if (s.peers[i].in_use) send_datagram(s, bye, s.peers[i].address);
    }
  }
  close_code(s);
  s.code_status.clear();
  s.host_addresses.clear();
  if (s.local_index == 0) zvk::upnp::stop_mapping();
  s.session_socket.close();
  s.lobby_state = LobbyState::Idle;
  s.failure_text.clear();
  s.refused_text.clear();
  s.joined_by_address = s.ready_sent = s.host_answered = s.start_received = false;
  s.asking_since = s.ask_for = 0;
  s.seat_went = false;
  s.other_build_heard = false;
  s.other_build_text.clear();
  s.join_gates.clear();
  s.other_build_logged = s.pak_offer_logged = false;
  s.asked_input_delay = 0;
  clear_transfers(s);
  s.pak_records = {};
  {
    std::lock_guard lock(s.peer_mutex);
    for (Peer& p : s.peers) reset_peer(p);
  }
  for (auto& t : s.remote_inputs) t.clear();
  for (auto& t : s.remote_hashes) t.clear();
  s.highest_input_sweep = {};
}

// Once play has begun and until the lockstep takes the socket over (the
// game boots in between): answer what comes, and the host repeats its Start
// to whoever has not shown that it has it.
void bridge_step(Session& s) {
  pump(s, kWakeBudget);
  resend_starts(s, now_ns());
}

// One wake-up of the lobby's thread; false when the socket is not the
// lobby's to wait on (STUN borrows it, or nothing is going on).
bool lobby_work(Session& s) {
  if (s.session_active && s.lobby_state == LobbyState::Idle) {
    bridge_step(s);
    return true;
  }
  bool pumped = false;
  lobby_step(s, kWakeBudget, pumped);
  return pumped;
}

// The mutex is released between rounds, so callers asking for the state or the code get their
// turn. The wait on the socket happens without it, which works because host, join, join_address
// and leave end this thread before they close or replace the socket.
void run_lobby_thread(Session* s) {
  while (!s->lobby_stop.load(std::memory_order_acquire)) {
    bool wait_on_socket;
    {
      std::lock_guard lock(s->lobby_mutex);
      wait_on_socket = lobby_work(*s);
    }
    if (wait_on_socket)
      s->session_socket.wait_readable(kWakeWait);
    else
      platform::time::sleep_ms(static_cast<std::uint32_t>(kWakeWait.count()));
  }
}
}  // namespace

void start_lobby_thread(Session& s) {
  // Does nothing when the session wants no thread or one is already running, so repeated calls
  // never make a second worker. Without a worker, poll_lobby does the rounds.
  if (!s.lobby_thread || s.lobby_worker.joinable()) return;
  // stop_lobby_thread leaves this set, and a new worker would quit at once if it weren't cleared
  // first.
  s.lobby_stop.store(false, std::memory_order_release);
  s.lobby_worker = std::thread(run_lobby_thread, &s);
}

// Must be called without lobby_mutex held: the worker takes that mutex in every round, so joining
// it while holding the mutex could wait forever.
void stop_lobby_thread(Session& s) {
  if (!s.lobby_worker.joinable()) return;
  s.lobby_stop.store(true, std::memory_order_release);
  s.lobby_worker.join();
}

bool host(Session& s, std::uint16_t port, std::string& error) {
  // Comes before the lock for the reason given at stop_lobby_thread. The worker starts again only
  // after success, when the new state is complete; the two join functions keep the same order.
  stop_lobby_thread(s);
  bool ok;
  {
    std::lock_guard lock(s.lobby_mutex);
    ok = host_locked(s, port, error);
  }
  if (ok) start_lobby_thread(s);
  return ok;
}
bool host(std::uint16_t port, std::string& error) { return host(default_session(), port, error); }

bool join_address(Session& s, std::string_view address, std::uint16_t port, std::string& error) {
  stop_lobby_thread(s);
  bool ok;
  {
    std::lock_guard lock(s.lobby_mutex);
    ok = join_address_locked(s, address, port, error);
  }
  if (ok) start_lobby_thread(s);
  return ok;
}
bool join_address(std::string_view address, std::uint16_t port, std::string& error) {
  return join_address(default_session(), address, port, error);
}

bool join(Session& s, std::string_view code, std::string& error) {
  stop_lobby_thread(s);
  bool ok;
  {
    std::lock_guard lock(s.lobby_mutex);
    ok = join_locked(s, code, error);
  }
  if (ok) start_lobby_thread(s);
  return ok;
}
bool join(std::string_view code, std::string& error) { return join(default_session(), code, error); }

LobbyState poll_lobby(Session& s) {
  std::lock_guard lock(s.lobby_mutex);
  // With a thread of its own the lobby needs no help: the caller only learns
  // the state, however rarely it asks.
  if (s.lobby_worker.joinable()) return s.lobby_state;
  bool pumped = false;
  // Here the caller drives the lobby, so requests, pings and time limits are only handled as often
  // as it calls.
  return lobby_step(s, kPumpBudget, pumped);
}
LobbyState poll_lobby() { return poll_lobby(default_session()); }

void send_ready(Session& s) {
  std::lock_guard lock(s.lobby_mutex);
  send_ready_locked(s);
}
void send_ready() { send_ready(default_session()); }

void leave(Session& s) {
  if (s.session_active) return;
  stop_lobby_thread(s);
  std::lock_guard lock(s.lobby_mutex);
  leave_locked(s);
}
void leave() { leave(default_session()); }

// For a running session only. Nothing is resent after the program ends, so the goodbye goes out in
// three rounds. A host tells its joiners; player 3, with index 2, tells the host and then seats 1
// and 3, skipping itself and those already gone.
void leave_at_exit(Session& s) {
  stop_lobby_thread(s);
  if (!s.session_active || !s.session_socket.valid()) return;
  const Datagram bye = make_datagram(s, MessageType::Leave);
  const std::uint32_t me = s.local_index;
  for (int round = 0; round < 3; ++round) {
    if (me != 0 && s.peers[0].in_use && !s.peers[0].gone) send_datagram(s, bye, s.peers[0].address);
    for (std::uint32_t i = 1; i < 4; ++i) {
      const Peer& p = s.peers[i];
      if (p.in_use && i != me && !p.gone) send_datagram(s, bye, p.address);
    }
  }
}
void leave_at_exit() {
  leave_at_exit(default_session());
  // A mapping without lease never expires: it goes now, whatever the session did.
  zvk::upnp::unmap_at_exit();
}


// The letter is required, so "12345A" passes and "123456" doesn't.
bool is_join_code(std::string_view t) {
  return t.size() == 6 && all_alnum(t) && std::any_of(t.begin(), t.end(), is_letter);
}

// start_getting reads both values when it builds the host's request, so they have to be set before
// hosting. This overload takes no lock; the one without a session holds lobby_mutex around it.
void set_public_game(Session& s, bool is_public, std::string name) {
  s.public_game = is_public;
  s.public_name = std::move(name);
}
void set_public_game(bool is_public, std::string name) {
  Session& s = default_session();
  std::lock_guard lock(s.lobby_mutex);
  set_public_game(s, is_public, std::move(name));
}

// Being ready isn't enough for a player with a pak: its transfer must be complete as well, and it
// is looked up by the peer's nonce.
bool counts_as_ready(const Session& s, const Peer& p) {
  return p.in_use && p.confirmed && p.ready == 1 && (p.has_pak != 1 || pak_complete(s, p.nonce));
}

// Sorts a copy, so the lock is held only for the copying and the peer's samples keep their order.
std::vector<std::int64_t> sorted_pings(Session& s, const Peer& p) {
  std::vector<std::int64_t> pings;
  {
    std::lock_guard lock(s.peer_mutex);
    pings = p.ping_samples;
  }
  std::sort(pings.begin(), pings.end());
  return pings;
}

// Adds the slowest one-way time, the largest gap between median and 90th percentile, and a fixed 8
// ms, then rounds up to steps of 33.3 ms. One joiner with a median of 60 ms and a 90th percentile
// of 70 gives 30 + 10 + 8 = 48, so 2. A second, steady one at 40 ms adds 20 + 16.7, which makes
// 84.7, so 3.
std::uint32_t auto_input_delay(Session& s) {
  std::vector<double> one_way;
  double spread = 0.0;
  const auto players = static_cast<std::uint32_t>(s.session_players.load());
  for (std::uint32_t i = 1; i < players && i < 4; ++i) {
    const auto pings = sorted_pings(s, s.peers[i]);
    // One joiner without samples is enough to fall back to 3, since its delay can't be estimated.
    if (pings.empty()) return 3;
    const std::size_t n = pings.size();
    const double m = static_cast<double>(pings[n / 2]) / 1000.0;
    const double q = static_cast<double>(pings[std::min(n * 9 / 10, n - 1)]) / 1000.0;
    one_way.push_back(m * 0.5);
    spread = std::max(spread, q - m);
  }
  if (one_way.empty()) return 3;
  // Sorting through reverse iterators puts the largest first, so entries 0 and 1 are the two
  // slowest joiners.
  std::sort(one_way.rbegin(), one_way.rend());
  double total = spread + one_way[0] + 8.0;
  // From one joiner through the host to another.
  if (one_way.size() >= 2) total += one_way[1] + 16.666666666666668;
  const double sweeps = std::ceil(total / 33.333333333333336);
  return static_cast<std::uint32_t>(std::clamp(sweeps, 1.0, 8.0));
}

// Closes the gaps between seats, because the seat number becomes the player number: with seats 1
// and 3 ready, the peer in 3 moves to 2 and session_players becomes 3, host included. The new
// order is built aside and copied back under peer_mutex. Names and pak records are filled in
// afterwards, as they go by the new seats.
void seat_ready_players(Session& s) {
  std::array<Peer, 4> seated;
  seated[0] = s.peers[0];
  std::uint32_t k = 1;
  const Datagram bye = make_datagram(s, MessageType::Leave);
  for (std::size_t i = 1; i < 4; ++i) {
    const Peer& p = s.peers[i];
    if (!p.in_use) continue;
    if (counts_as_ready(s, p))
      seated[k++] = p;
    else
      send_datagram(s, bye, p.address);  // ends its lobby with a failure text
  }
  {
    std::lock_guard lock(s.peer_mutex);
    for (std::size_t i = 0; i < 4; ++i) s.peers[i] = seated[i];
  }
  s.session_players = static_cast<std::int32_t>(k);
  log_pak_offer(s);
  s.pak_records = {};
  s.player_names[0] = s.nickname;
  for (std::uint32_t i = 1; i < 4; ++i) s.player_names[i] = i < k ? s.peers[i].name : std::string();
  for (std::uint32_t i = 1; i < k; ++i) {
    const Peer& p = s.peers[i];
    if (p.has_pak && pak_complete(s, p.nonce)) s.pak_records[i] = {true, p.nonce, p.pak_check};
  }
}

// Only a host in the Lobby state with at least one ready joiner can start. The state is left as it
// is; begin_match changes it.
bool start_session(Session& s) {
  std::lock_guard lock(s.lobby_mutex);
  if (s.local_index != 0 || s.lobby_state != LobbyState::Lobby) return false;
  if (std::none_of(s.peers.begin() + 1, s.peers.end(), [&](const Peer& p) { return counts_as_ready(s, p); }))
    return false;
  seat_ready_players(s);
  // Needs the seating done first, as it goes through the seats up to session_players. A menu value
  // of 0 asks for the automatic delay.
  if (s.menu_input_delay == 0) s.session_input_delay = auto_input_delay(s);
  const auto players = static_cast<std::uint32_t>(s.session_players.load());
  for (std::uint32_t i = 1; i < players; ++i) {
    const auto pings = sorted_pings(s, s.peers[i]);
    // Samples are in microseconds and logged in milliseconds; -1 means there were none.
    const int middle = pings.empty() ? -1 : static_cast<int>(pings[pings.size() / 2] / 1000);
    log_format("player %u: ping %d ms over %d", i + 1, middle, static_cast<int>(pings.size()));
    send_start(s, i, 3);
  }
  log_format("starting with %u players, input delay %u (%s)", players, s.session_input_delay,
             s.menu_input_delay == 0 ? "Auto" : "the host's");
  return true;
}
bool start_session() { return start_session(default_session()); }

void report_paks(Session& s) {
  zvk::pak::install_session_paks({}, s.local_index);
  std::string list;
  const auto players = static_cast<std::uint32_t>(s.session_players.load());
  for (std::uint32_t i = 0; i < players && i < 4; ++i) list += s.pak_records[i].present ? " yes" : " no";
  log_format("Controller Paks by player:%s", list.c_str());
}

void begin_match(Session& s) {
  std::lock_guard lock(s.lobby_mutex);
  n64os::set_deterministic_time(true);
  apply_settings(s, match_settings(s));
  report_paks(s);
  // Idle together with session_active is what makes lobby_work switch to bridge_step. Both change
  // under lobby_mutex, so the worker never sees one without the other.
  s.lobby_state = LobbyState::Idle;
  s.session_active = true;
  close_code(s);
  log_format("player %u of %d, input delay %u", s.local_index + 1, static_cast<int>(s.session_players.load()),
             s.session_input_delay);
  if (s.local_index != 0)
    log_format("joined; the host's settings for this session:\n%s", settings_text(s.host_settings).c_str());
}
void begin_match() { begin_match(default_session()); }

std::uint32_t ready_joiners(const Session& s) {
  return static_cast<std::uint32_t>(
      std::count_if(s.peers.begin() + 1, s.peers.end(), [&](const Peer& p) { return counts_as_ready(s, p); }));
}

// Starts without the menu once exactly wanted_players are in. The host counts as one of them, so 4
// wanted means 3 ready joiners, and 0 turns this off.
bool all_players_in(Session& s) {
  std::lock_guard lock(s.lobby_mutex);
  if (s.local_index != 0 || s.wanted_players == 0 || s.lobby_state != LobbyState::Lobby) return false;
  if (ready_joiners(s) != s.wanted_players - 1) return false;
  // From here on another call returns false, so the players are seated and started only once.
  s.lobby_state = LobbyState::Idle;
  seat_ready_players(s);
  const auto players = static_cast<std::uint32_t>(s.session_players.load());
  // As many as from the menu; play then repeats them until each joiner's
  // first input shows it has one.
  for (std::uint32_t i = 1; i < players; ++i) send_start(s, i, 3);
  apply_settings(s, host_settings(s));
  report_paks(s);
  log_format("all %u players in: started", players);
  return true;
}
}  // namespace zvk::netplay
