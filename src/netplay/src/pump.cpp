#include "zvk/netplay/pump.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/time.h"
#include "zvk/config/getters.h"
#include "zvk/netplay/join_code.h"
#include "zvk/netplay/names.h"
#include "zvk/netplay/neighbours.h"
#include "zvk/netplay/pak.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"

namespace zvk::netplay {
namespace {
constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kChatWindow = 30 * kSecond;
constexpr std::size_t kChatsPerWindow = 12;
constexpr std::size_t kMaxChatSeen = 4096;
constexpr std::uint32_t kMaxChatBytes = 255;
constexpr std::size_t kMaxQueuedChats = 16;
constexpr std::uint64_t kMaxRoundTripUs = 4'999'999;
constexpr std::size_t kMaxPingSamples = 24;
constexpr std::uint32_t kInputHorizon = 256;  // sweeps ahead of the current one
constexpr std::uint32_t kHashEvery = 120, kHashKept = 1920;
constexpr std::int64_t kRefusalEvery = kSecond;
constexpr std::int64_t kUnconfirmedHold = 3 * kSecond, kBarredFor = 5 * kSecond;
// A joiner sends something at least every quarter second, in the lobby and
// in play: its own address this long silent is one it may have left.
constexpr std::int64_t kSilentBeforeMove = kSecond;
// As long as the lockstep waits on a silent player before it drops them.
constexpr std::int64_t kHomeSilentLimit = 20 * kSecond;
// A seat not yet confirmed is the first comer's for this long, whoever else
// proves an address meanwhile: long enough for a slow link's round trip.
constexpr std::int64_t kFirstComersHold = kSecond;
// How long a joiner asks on when there is no seat for it: a full game may
// free a seat any moment; held seats are freed or proven within their hold;
// a joiner whose seat went may meet a bar of its source first.
constexpr std::int64_t kAskOnFull = 3 * kSecond, kAskOnHeld = 5 * kSecond, kAskOnSeatWent = 6 * kSecond;
constexpr std::size_t kShownVersionChars = 15;
constexpr const char* kStartedWithoutYouText = "The host started without you, or stopped hosting.";

std::int64_t now_ns() { return platform::time::monotonic_ns(); }

void reset_slot(Session& s, std::size_t i) {
  std::lock_guard lock(s.peer_mutex);
  reset_peer(s.peers[i]);
}

// The version field of a join request or answer, as another build wrote it.
std::string carried_version(const Datagram& d) {
  const auto* p = reinterpret_cast<const char*>(d.body.data() + (kVersionOffset - kBodyOffset));
  return clean_version_text(std::string_view(p, kVersionField));
}

// At most the version number of a stranger's text reaches the host's
// screen: the leading digits and dots of the cleaned field.
std::string carried_version_number(const Datagram& d) {
  const std::string clean = carried_version(d);
  std::string number;
  for (char c : clean) {
    if ((c < '0' || c > '9') && c != '.') break;
    if (number.size() == kShownVersionChars) break;
    number += c;
  }
  return number.empty() ? std::string("another version") : number;
}

}  // namespace

void log_other_build(Session& s) {
  if (s.other_build_logged) return;
  s.other_build_logged = true;
  log_text("a player has a different build of the game: not playing with them");
}

namespace {

std::string source_key(const platform::net::Address& from) { return platform::net::text(from); }

// The ping on its way to `to` that carries `value`; nullptr when none does.
SentPing* sent_ping(Peer& peer, std::uint64_t value, const platform::net::Address& to) {
  if (value == 0) return nullptr;
  for (SentPing& p : peer.sent_pings)
    if (p.value == value && platform::net::same_endpoint(p.to, to)) return &p;
  return nullptr;
}

// A join that never proved its address waits a while before it may take a
// seat again: that join, its nonce from its source. Anyone can write any
// source, a real joiner's own among them; only the nonce was the stranger's.
void bar_join(Session& s, const Peer& p, std::int64_t now) {
  JoinGate& g = s.join_gates.note(source_key(p.address));
  g.barred_until = now + kBarredFor;
  g.barred_nonce = p.nonce;
}

// A stranger hears from the host at most once a second per source, and all
// strangers together no more often than the memory of sources allows: the
// joiner repeats its request ten times as often, a flood gets no echo.
JoinGate* answerable(Session& s, const platform::net::Address& from, std::int64_t now) {
  const std::string key = source_key(from);
  if (const JoinGate* g = s.join_gates.find(key); g != nullptr && now - g->last_answer < kRefusalEvery) return nullptr;
  if (!s.join_gates.take_answer(now)) return nullptr;
  JoinGate& g = s.join_gates.note(key);
  g.last_answer = now;
  return &g;
}

void refuse(Session& s, const Datagram& d, const platform::net::Address& from, bool same_build,
            Refusal why = Refusal::Full) {
  if (answerable(s, from, now_ns())) send_datagram(s, refusal_message(s, same_build, d.nonce, why), from);
}

void refuse_other_build(Session& s, const Datagram& d, const platform::net::Address& from) {
  log_other_build(s);
  refuse(s, d, from, false);
  // Builds of one version number differ in their netplay protocol: said so,
  // the host's own text would otherwise seem to name the same version twice.
  const std::string number = carried_version_number(d);
  const std::string_view own(s.version_text);
  const bool same_number = own.starts_with(number) && (own.size() == number.size() || own[number.size()] == ' ');
  s.refused_text = std::string("A player with ") + (same_number ? "another build of Korvane " : "Korvane ") + number +
                   " tried to join; you have " + s.version_text + ". Everyone needs the same version.";
}

bool listed(const Session& s, const platform::net::Address& from) {
  return std::any_of(s.host_addresses.begin(), s.host_addresses.end(),
                     [&](const platform::net::Address& a) { return platform::net::same_endpoint(a, from); });
}

bool is_ipv4(const platform::net::Address& a) { return !platform::net::text(a).empty(); }

// Whether a datagram on a joiner comes from where its host is; the host's
// first answer to a joiner by code also fixes which candidate address it
// is, and only one that names this joiner may. Another build's answer from
// a candidate is let through to be weighed, without fixing anything.
bool from_host(Session& s, const Datagram& d, const platform::net::Address& from) {
  Peer& host = s.peers[0];
  if (host.in_use && platform::net::same_endpoint(from, host.address)) return true;
  if (!is_ipv4(from) || !listed(s, from)) return false;
  if (s.host_answered) return true;
  if (d.type != MessageType::JoinAnswer) return false;
  if (d.build_hash != s.build_hash) return true;
  if (d.nonce == s.local_nonce) {
    {
      std::lock_guard lock(s.peer_mutex);
      reset_peer(host);
      host.in_use = 1;
      host.address = from;
    }
    log_format("reached the host at %s", address_text(from).c_str());
    return true;
  }
  return false;
}

void on_start(Session& s, const Datagram& d) {
  if (!s.ready_sent || s.session_active || s.start_received || d.player_index == 0 || d.player_count < 2 ||
      d.player_count > 4 || d.player_index >= d.player_count)
    return;
  const SharedSettings carried = clamp_received(d.settings);
  const SharedSettings& known = s.host_settings;
  const bool own_spring = (carried.look_spring_bits >> d.player_index & 1u) != 0;
  if (carried.shared_flags != known.shared_flags || carried.weapon_rule != known.weapon_rule ||
      carried.field_of_view != known.field_of_view || carried.widescreen != known.widescreen ||
      carried.load_profiles != known.load_profiles || own_spring != config::look_spring_override(0)) {
    s.lobby_state = LobbyState::Failed;
    s.failure_text = "The host's settings changed after you joined. Join again to see the new ones.";
    return;
  }
  s.local_index = d.player_index;
  s.session_players = static_cast<std::int32_t>(d.player_count);
  s.host_settings = carried;
  s.session_input_delay = std::clamp<std::uint32_t>(d.param, 1, 30);
  const StartTable table = read_start_table(d);
  for (std::uint32_t j = 0; j < 4; ++j)
    s.player_names[j] = j < d.player_count ? sanitize_name(table.names[j], kNameField) : std::string();
  for (std::uint32_t j = 0; j < 4; ++j) {
    const bool held = table.pak_held[j] == 1;
    if (j == d.player_index) {
      if (held) {
        s.lobby_state = LobbyState::Failed;
        s.failure_text = "The host's game didn't get this player's Controller Pak right. Try joining again.";
        return;
      }
      s.pak_records[j] = {false, s.local_nonce, 0};
    } else if (j < d.player_count && held) {
      s.pak_records[j] = {true, j, table.pak_checks[j]};
    } else {
      s.pak_records[j] = {false, j, 0};
    }
  }
  s.start_received = true;
  s.start_received_at = now_ns();
}

// The host's challenge, returned to it: the proof that this joiner hears
// the host where it asks from.
void return_challenge(Session& s, std::uint64_t value) {
  Datagram pong = make_datagram(s, MessageType::Pong);
  pong.tag = value;
  send_datagram(s, pong, s.peers[0].address);
}

// No seat now: the lobby asks on, for the longest of the reasons it has
// been given since the first.
void ask_on(Session& s, std::int64_t window) {
  if (s.asking_since == 0) s.asking_since = now_ns();
  s.ask_for = std::max(s.ask_for, window);
}

void on_refusal(Session& s, const Datagram& d) {
  if (s.session_active || s.start_received) return;
  if (s.lobby_state != LobbyState::Lobby && s.lobby_state != LobbyState::Accepted) return;
  switch (static_cast<Refusal>(d.param)) {
    case Refusal::SeatWent:
      // Back to asking, from the start: a seat that comes free is taken anew.
      s.host_answered = false;
      s.ready_sent = false;
      s.local_index = 1;
      s.lobby_state = LobbyState::Lobby;
      // However long it sat at the join prompt, its asking starts now.
      s.lobby_start_time = now_ns();
      s.last_join_sent = s.lobby_start_time - kSecond;
      s.seat_went = true;
      ask_on(s, kAskOnSeatWent);
      return;
    case Refusal::Closed:
      s.lobby_state = LobbyState::Failed;
      s.failure_text = s.seat_went       ? kSeatWentText
                       : s.host_answered ? kStartedWithoutYouText
                                         : kHostFullText;
      return;
    case Refusal::SeatsHeld:
      if (s.host_answered) return;
      return_challenge(s, d.tag);
      ask_on(s, kAskOnHeld);
      return;
    default:
      if (!s.host_answered) ask_on(s, kAskOnFull);
      return;
  }
}

void on_join_answer(Session& s, const Datagram& d) {
  if (d.player_index == 0) {
    on_refusal(s, d);
    return;
  }
  if (d.player_index > 3) return;
  // Every answer with a seat challenges this address, the repeated ones too.
  if (d.tag != 0) return_challenge(s, d.tag);
  if (s.host_answered) return;
  s.asking_since = s.ask_for = 0;
  s.seat_went = false;
  s.local_index = d.player_index;
  s.host_settings = clamp_received(d.settings);
  s.asked_input_delay = static_cast<std::int32_t>(d.param);
  s.host_answered = true;
  if (s.lobby_state == LobbyState::Lobby) s.lobby_state = LobbyState::Accepted;
}

// The host's gone table as a joiner learns it from the host's inputs.
void adopt_gone_table(Session& s, const Datagram& d) {
  const std::uint32_t me = s.local_index;
  if (d.gone_from_sweep[me] != -1 && s.session_active) {
    host_gone(s, false);
    return;
  }
  for (std::uint32_t j = 0; j < 4; ++j) {
    if (j == me || d.gone_from_sweep[j] == -1 || s.gone_from_sweep[j] != -1) continue;
    s.gone_from_sweep[j] = d.gone_from_sweep[j];
    s.peers[j].gone = 1;
    log_format("the host: player %u is gone, no input for them from read sweep %u", j + 1,
               static_cast<std::uint32_t>(d.gone_from_sweep[j]));
    zvk::online_menu::show_notice("Player " + std::to_string(j + 1) + " is gone.\nThe others play on.", 10);
  }
}

void joiner_handles(Session& s, const Datagram& d, const platform::net::Address& from) {
  Peer& host = s.peers[0];
  switch (d.type) {
    case MessageType::Input:
      on_input(s, d.sender, d);
      adopt_gone_table(s, d);
      break;
    case MessageType::JoinAnswer:
      on_join_answer(s, d);
      break;
    case MessageType::Leave:
      if (s.session_active) {
        host_gone(s, true);
      } else {
        s.lobby_state = LobbyState::Failed;
        s.failure_text = s.ready_sent ? kStartedWithoutYouText : "The host stopped hosting.";
      }
      break;
    case MessageType::Ping:
      send_datagram(s, pong_message(s, d), host.address);
      break;
    case MessageType::Pong:
      on_pong(s, host, d, from);
      break;
    case MessageType::Start:
      on_start(s, d);
      break;
    case MessageType::Chat:
      on_chat(s, d, host, 0);
      break;
    case MessageType::ChatAck:
      on_chat_ack(s, d, 0);
      break;
    case MessageType::PakRequest:
      if (d.tag == s.local_nonce) send_pak_chunks(s, host, s.local_nonce, s.local_nonce, d.param, d.count);
      break;
    case MessageType::PakChunk:
      on_pak_chunk(s, d);
      break;
    default:
      break;
  }
}

void on_joiner_input(Session& s, std::uint32_t i, const Datagram& d) {
  const auto players = static_cast<std::uint32_t>(s.session_players.load());
  if (i >= players || d.sender != i) return;
  Peer& p = s.peers[i];
  p.input_seen = 1;
  on_input(s, i, d);
  p.has_last_input = 1;
  if (d.count == 0) return;
  // The others get the sweeps this datagram named as this host holds them:
  // a sweep it refused, or already had, goes out with the host's value or
  // not at all, whatever the joiner wrote there.
  const std::uint64_t first = d.param;
  const auto relayed = relayed_inputs(s, i, first, first + std::min(d.count, kMaxInputEntries) - 1);
  for (std::uint32_t j = 1; j < players && j < 4; ++j) {
    if (j == i || !s.peers[j].in_use || s.peers[j].gone) continue;
    for (const Datagram& r : relayed) send_datagram(s, r, s.peers[j].address);
  }
}

// The address a seat's joiner proved it hears at: its home from now on.
void settle_at(Peer& p, const platform::net::Address& where, std::int64_t now) {
  p.home = where;
  p.home_heard = now;
}

// A seat away from the address its joiner proved, on the word of one that
// proved it hears there too: a moved NAT mapping's, or a sniffer's. Until
// home has been silent for as long as a player is waited for, nothing from
// there ends the seat.
bool on_trial(const Peer& p) { return p.home_heard != 0 && !platform::net::same_endpoint(p.address, p.home); }

// The joiner answered the host's ping from where it asked to join: it is
// no spoofed source, and shows in the lobby from now on.
void confirm_joiner(Session& s, std::uint32_t i) {
  Peer& p = s.peers[i];
  p.confirmed = 1;
  settle_at(p, p.address, now_ns());
  log_format("player %u connected%s", i + 1, p.has_pak ? ", with a Controller Pak" : "");
  // Its Ready may have overtaken the pong; it counts from now.
  if (p.ready) log_format("player %u is ready", i + 1);
  // The environment host is already in its session: the new joiner's
  // look-spring bit must take effect in the applied record too.
  if (s.session_active) apply_settings(s, host_settings(s));
}

void host_handles(Session& s, std::uint32_t i, const Datagram& d) {
  Peer& p = s.peers[i];
  const auto players = static_cast<std::uint32_t>(s.session_players.load());
  switch (d.type) {
    case MessageType::Input:
      on_joiner_input(s, i, d);
      break;
    case MessageType::Ready:
      if (s.lobby_state == LobbyState::Lobby) {
        if (!p.ready && p.confirmed) log_format("player %u is ready", i + 1);
        p.ready = 1;
      }
      else if (s.session_active && i < players)
        send_control(s, MessageType::Start, p.address, i);  // the joiner missed the start
      break;
    case MessageType::Leave:
      if (on_trial(p)) break;
      // Until the start a joiner is only in the lobby, also for a host from
      // the environment, which is in its session from the outset. A join
      // that leaves before it proved its address waits a while before it
      // may take a seat again: else a source that never reads could leave
      // and ask anew with the same nonce, each time with a fresh first
      // comer's hold. One that asks anew with a new nonce is a newcomer,
      // which a proven joiner that came before it never waits for.
      if (s.lobby_state == LobbyState::Lobby) {
        if (p.confirmed) {
          log_format("player %u left", i + 1);
        } else {
          bar_join(s, p, now_ns());
        }
        reset_slot(s, i);
      } else if (i < players) {
        player_gone(s, i, true);
      } else {
        reset_slot(s, i);
      }
      break;
    case MessageType::Ping:
      send_datagram(s, pong_message(s, d), p.address);
      break;
    case MessageType::Pong:
      if (on_pong(s, p, d, p.address) && !p.confirmed) confirm_joiner(s, i);
      break;
    case MessageType::Chat:
      on_chat(s, d, p, i);
      break;
    case MessageType::ChatAck:
      // A line that went where the seat is on trial may not have reached
      // its player: it is delivered until home, or the settled new address,
      // says it came.
      if (!on_trial(p)) on_chat_ack(s, d, i);
      break;
    case MessageType::PakRequest:
      if (s.session_active && d.tag < players && s.pak_records[d.tag].present)
        send_pak_chunks(s, p, s.pak_records[d.tag].key, d.tag, d.param, d.count);
      break;
    case MessageType::PakChunk:
      if (p.has_pak && d.tag == p.nonce) on_pak_chunk(s, d);
      break;
    default:
      break;
  }
}

// The answer that gives joiner i its seat; it challenges the address too.
void answer_seat(Session& s, std::uint32_t i) {
  Peer& p = s.peers[i];
  Datagram answer = join_answer_message(s, host_settings(s), s.menu_input_delay, i);
  answer.tag = new_challenge(p, p.address, now_ns());
  send_datagram(s, answer, p.address);
}

// A seat not yet confirmed: each datagram from it gets one answer at most,
// and every answer challenges the address, so a spoofed join brings its
// victim no more than it sent.
void unconfirmed_handles(Session& s, std::uint32_t i, const Datagram& d) {
  Peer& p = s.peers[i];
  switch (d.type) {
    case MessageType::JoinRequest:
      answer_seat(s, i);
      break;
    case MessageType::Ready:
      p.ready = 1;
      send_ping(s, p);
      break;
    case MessageType::Ping:
      send_ping(s, p);  // in place of the pong: the joiner's round trip can wait
      break;
    case MessageType::Pong:
    case MessageType::Leave:
      host_handles(s, i, d);
      break;
    default:
      break;
  }
}

void take_joiner(Session& s, std::uint32_t i, const Datagram& d, const platform::net::Address& from) {
  Peer& p = s.peers[i];
  const std::int64_t now = now_ns();
  {
    std::lock_guard lock(s.peer_mutex);
    reset_peer(p);
    p.in_use = 1;
    p.nonce = d.nonce;
    p.address = from;
    p.look_spring = d.settings.look_spring_bits & 1u;
    p.has_pak = d.count == 1 && d.nonce != 0 ? 1 : 0;
    p.name = sanitize_name(body_text(d, kNameOffset, kNameField), kNameField);
    p.pak_check = d.tag;
    p.taken_at = now;
  }
  p.last_heard = now;
  answer_seat(s, i);
}

// The seat held from `from`; 4: none.
std::uint32_t seat_at(const Session& s, const platform::net::Address& from) {
  for (std::uint32_t i = 1; i < 4; ++i)
    if (s.peers[i].in_use && platform::net::same_endpoint(s.peers[i].address, from)) return i;
  return 4;
}

// An unconfirmed seat goes: its joiner is told at once, so that it asks
// again rather than wait on a host that no longer knows it.
void free_unconfirmed(Session& s, std::uint32_t i) {
  const Peer& p = s.peers[i];
  send_datagram(s, refusal_message(s, true, p.nonce, Refusal::SeatWent), p.address);
  reset_slot(s, i);
}

// A join whose seat goes, unconfirmed, waits a while before it may ask again.
void bar_and_free(Session& s, std::uint32_t i, std::int64_t now) {
  bar_join(s, s.peers[i], now);
  free_unconfirmed(s, i);
}

// The seat for a new join: the first free one the session has, else, for a
// join that has returned a challenge from where it asks, the seat held
// longest by a join that has not, once its first comer's hold is over. Only
// a join that came before the asker holds it so: one taken while the asker
// waited (a seat freed and taken anew, from any source) is no first comer.
// `asking_since`: when the asker first asked. 4: none.
std::uint32_t seat_for(Session& s, bool proven, std::int64_t asking_since, std::int64_t now) {
  const std::uint32_t wanted = s.wanted_players != 0 ? s.wanted_players : 4;
  std::uint32_t unconfirmed = 4;
  for (std::uint32_t i = 1; i < wanted && i < 4; ++i) {
    const Peer& p = s.peers[i];
    if (!p.in_use) return i;
    if (p.confirmed || (now - p.taken_at < kFirstComersHold && p.taken_at <= asking_since)) continue;
    if (unconfirmed == 4 || p.taken_at < s.peers[unconfirmed].taken_at) unconfirmed = i;
  }
  if (!proven || unconfirmed == 4) return 4;
  free_unconfirmed(s, unconfirmed);
  return unconfirmed;
}

bool seats_held_unconfirmed(const Session& s) {
  const std::uint32_t wanted = s.wanted_players != 0 ? s.wanted_players : 4;
  for (std::uint32_t i = 1; i < wanted && i < 4; ++i)
    if (s.peers[i].in_use && !s.peers[i].confirmed) return true;
  return false;
}

// No seat for a join request now. With every seat held, and some only by
// joins not yet confirmed, the refusal says so and carries a challenge:
// once a join returns that from where it went, its next request from there
// takes the seat of such a join. As rarely as any refusal to that source,
// whatever nonces its requests carry.
void refuse_or_challenge(Session& s, const Datagram& d, const platform::net::Address& from, std::int64_t now) {
  JoinGate* gate = answerable(s, from, now);
  if (gate == nullptr) return;
  if (!seats_held_unconfirmed(s)) {
    send_datagram(s, refusal_message(s, true, d.nonce, Refusal::Full), from);
    return;
  }
  const JoinGate::Sent challenge{random_challenge(), now};
  gate->challenges = {challenge, gate->challenges[0]};
  send_datagram(s, refusal_message(s, true, d.nonce, Refusal::SeatsHeld, challenge.value), from);
}

// A join request with a nonce no seat holds. A source holds one seat, and
// a join that never followed through waits a while; but a join proven to
// hear at its source is kept out by neither while what holds the seat there
// proved nothing: anyone can write any source, a real joiner's own among
// them, and only what it proved is the stranger's. Every answer here is one
// datagram for one request at most.
void stranger_asks(Session& s, const Datagram& d, const platform::net::Address& from) {
  const std::int64_t now = now_ns();
  if (s.lobby_state != LobbyState::Lobby) {
    refuse(s, d, from, true, Refusal::Closed);
    return;
  }
  JoinGate* gate = s.join_gates.find(source_key(from));
  const bool proven = gate != nullptr && gate->proven_nonce == d.nonce;
  const std::uint32_t here = seat_at(s, from);
  if (here != 4 && s.peers[here].confirmed) {
    refuse(s, d, from, true);
    return;
  }
  if (here != 4 && !proven) {
    refuse_or_challenge(s, d, from, now);
    return;
  }
  if (!proven && gate != nullptr && now < gate->barred_until && gate->barred_nonce == d.nonce) return;
  std::uint32_t i = here;
  if (here != 4)
    free_unconfirmed(s, here);  // one socket per source: the join that hears there is the one that reads there
  else
    i = seat_for(s, proven, proven ? gate->asking_since : now, now);
  if (i != 4) {
    take_joiner(s, i, d, from);
    if (proven) confirm_joiner(s, i);
    return;
  }
  refuse_or_challenge(s, d, from, now);
}

// A challenge returned from where it went, within the round trips a pong
// may take, once: the join the pong names hears there, whichever join's
// request the challenge answered, for only one that reads there could have
// seen it. Such are the host's refusals that carried one, and what it sent
// a seat there that nothing has confirmed.
void stranger_answers(Session& s, const Datagram& d, const platform::net::Address& from) {
  if (d.tag == 0) return;
  std::int64_t sent_at = kNeverNs;
  JoinGate* gate = s.join_gates.find(source_key(from));
  if (gate != nullptr) {
    for (JoinGate::Sent& c : gate->challenges) {
      if (c.value != d.tag) continue;
      sent_at = c.at;
      c.value = 0;
    }
  }
  for (std::uint32_t i = 1; i < 4 && sent_at == kNeverNs; ++i) {
    Peer& p = s.peers[i];
    if (!p.in_use || p.confirmed || !platform::net::same_endpoint(p.address, from)) continue;
    if (SentPing* ping = sent_ping(p, d.tag, from)) {
      sent_at = ping->sent_at;
      ping->value = 0;
    }
  }
  const std::int64_t now = now_ns();
  if (sent_at == kNeverNs || (now - sent_at) / 1000 > static_cast<std::int64_t>(kMaxRoundTripUs)) return;
  JoinGate& proof = gate != nullptr ? *gate : s.join_gates.note(source_key(from));
  const bool again = proof.proven_nonce == d.nonce;
  proof.proven_nonce = d.nonce;
  proof.asking_since = again ? std::min(proof.asking_since, sent_at) : sent_at;
}

// A Ping or Ready from a join this host holds no seat for: one whose seat
// went, or was never given. It is told so, as rarely as any refusal.
void stranger_talks(Session& s, const Datagram& d, const platform::net::Address& from) {
  refuse(s, d, from, true, s.lobby_state == LobbyState::Lobby ? Refusal::SeatWent : Refusal::Closed);
}

// A seat's nonce from another address than the seat's: the joiner's NAT
// mapping may have moved, or a stranger has learned the nonce. Nothing from
// there counts, neither to end the seat nor to keep it. Once the seat's own
// address has fallen silent, as a moved mapping's does, that address is
// challenged, and the seat moves there when it returns the challenge; a
// stranger's datagrams earn it no more than any stranger is rationed, and
// none at all while the player is still heard where it was.
void seat_elsewhere(Session& s, std::uint32_t i, const Datagram& d, const platform::net::Address& from) {
  Peer& p = s.peers[i];
  const std::int64_t now = now_ns();
  if (now - p.last_heard <= kSilentBeforeMove) return;
  if (d.type == MessageType::Pong && on_pong(s, p, d, from)) {
    p.address = from;
    p.last_heard = now;
    if (!p.confirmed && s.lobby_state == LobbyState::Lobby)
      confirm_joiner(s, i);
    else if (p.home_heard == 0)
      settle_at(p, from, now);  // a seat given without a proof has its first here
    return;
  }
  if (answerable(s, from, now) == nullptr) return;
  Datagram challenge = ping_message(s, new_challenge(p, from, now));
  challenge.nonce = p.nonce;  // the joiner takes nothing from its host without it
  send_datagram(s, challenge, from);
}

void host_receives(Session& s, const Datagram& d, const platform::net::Address& from) {
  // Another build is only ever answered a join request, with a refusal.
  if (d.build_hash != s.build_hash) {
    if (d.type == MessageType::JoinRequest) refuse_other_build(s, d, from);
    return;
  }
  if (d.nonce == 0) return;
  for (std::uint32_t i = 1; i < 4; ++i) {
    Peer& p = s.peers[i];
    if (!p.in_use || p.nonce != d.nonce) continue;
    const std::int64_t now = now_ns();
    if (p.home_heard != 0 && platform::net::same_endpoint(from, p.home)) {
      // Home speaks: whatever moved the seat meanwhile, it is back, and what
      // went to the other address is sent here anew as the lockstep resends.
      p.address = p.home;
      p.home_heard = now;
    } else if (!platform::net::same_endpoint(from, p.address)) {
      seat_elsewhere(s, i, d, from);
      return;
    } else if (on_trial(p) && now - p.home_heard > kHomeSilentLimit) {
      settle_at(p, from, now);  // home is gone for good: the mapping did move
    }
    p.last_heard = now;
    if (!p.confirmed && s.lobby_state == LobbyState::Lobby)
      unconfirmed_handles(s, i, d);
    else if (d.type == MessageType::JoinRequest)
      answer_seat(s, i);
    else
      host_handles(s, i, d);
    return;
  }
  if (d.type == MessageType::JoinRequest)
    stranger_asks(s, d, from);
  else if (d.type == MessageType::Pong)
    stranger_answers(s, d, from);
  else if (d.type == MessageType::Ping || d.type == MessageType::Ready)
    stranger_talks(s, d, from);
}

// An answer of another build from the host's address. One that names this
// joiner is its host's, and the lobby ends at once with the version line.
// One that does not may be a stranger's, written blind from the host's
// address, or come from a build that put no nonce in its refusals: nothing
// in it tells which, so it ends nothing while the join goes on, and names
// the reason only if the join ends with no answer of this build.
void other_build_answers(Session& s, const Datagram& d) {
  if (d.type != MessageType::JoinAnswer || s.lobby_state != LobbyState::Lobby || s.host_answered) return;
  if (d.nonce == s.local_nonce) {
    log_other_build(s);
    s.lobby_state = LobbyState::Failed;
    s.failure_text = version_mismatch_text(s, carried_version(d));
    return;
  }
  if (s.other_build_heard) return;
  s.other_build_heard = true;
  s.other_build_text = version_mismatch_text(s, carried_version(d));
}

// A challenge from the host's address in another join's name: one a
// stranger's join from this joiner's own address brought. Whoever receives
// here may prove it hears here, and while this joiner's own join is under
// way it returns the value in its own name, so that what the stranger asked
// counts for the joiner. A forgery costs it that one datagram to the host,
// which proves nothing there; nothing else here changes.
void prove_address(Session& s, const Datagram& d, const platform::net::Address& from) {
  if (s.lobby_state != LobbyState::Lobby || s.host_answered || s.ready_sent || d.nonce == 0 || d.tag == 0) return;
  const bool seat = d.type == MessageType::JoinAnswer && d.player_index >= 1 && d.player_index <= 3;
  const bool held = d.type == MessageType::JoinAnswer && d.player_index == 0 &&
                    d.param == static_cast<std::uint32_t>(Refusal::SeatsHeld);
  if (!seat && !held && d.type != MessageType::Ping) return;
  Datagram pong = make_datagram(s, MessageType::Pong);
  pong.tag = d.tag;
  send_datagram(s, pong, from);
}

bool at_host_address(const Session& s, const platform::net::Address& from) {
  const Peer& host = s.peers[0];
  if (host.in_use) return platform::net::same_endpoint(from, host.address);
  return is_ipv4(from) && listed(s, from);
}

void joiner_receives(Session& s, const Datagram& d, const platform::net::Address& from) {
  // A host whose seats are held pings a joiner by code before it answers,
  // from one of the addresses the service gave: only the pong goes back.
  if (d.type == MessageType::Ping && !s.host_answered && !s.peers[0].in_use && is_ipv4(from) && listed(s, from)) {
    if (d.build_hash == s.build_hash) send_datagram(s, pong_message(s, d), from);
    return;
  }
  if (d.build_hash == s.build_hash && d.nonce != s.local_nonce) {
    if (at_host_address(s, from)) prove_address(s, d, from);
    return;
  }
  // Nothing from anyone but the host is read, not even its build; and of
  // this build nothing that does not carry this joiner's nonce, which the
  // host puts in all it sends: its address alone anyone can write.
  if (!from_host(s, d, from)) return;
  if (d.build_hash != s.build_hash) {
    other_build_answers(s, d);
    return;
  }
  s.other_build_heard = false;  // the host speaks this build: that answer was not its
  if (d.type == MessageType::Input && d.sender == s.local_index) return;  // our own inputs, relayed back
  s.peers[0].last_heard = now_ns();
  joiner_handles(s, d, from);
}

float cleaned(float v, float limit) { return std::isfinite(v) ? std::clamp(v, -limit, limit) : 0.0f; }
}  // namespace

void pump(Session& s, std::int64_t budget_ns) {
  std::array<std::byte, kDatagramBytes + 1> buffer;  // one more, so a longer datagram shows
  const std::int64_t start = now_ns();
  while (now_ns() - start <= budget_ns) {
    platform::net::Address from;
    const long got = s.session_socket.receive_from(buffer, from);
    if (got < 0) return;
    const auto d = decode(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(got)));
    if (d) handle_datagram(s, *d, from);
  }
}
void pump() { pump(default_session()); }

void handle_datagram(Session& s, const Datagram& d, const platform::net::Address& from) {
  if (d.type == MessageType::HolePunch) return;
  if (s.local_index == 0)
    host_receives(s, d, from);
  else
    joiner_receives(s, d, from);
}

void send_control(Session& s, MessageType type, const platform::net::Address& to, std::uint32_t value) {
  switch (type) {
    case MessageType::JoinAnswer:
      send_datagram(s, join_answer_message(s, host_settings(s), s.menu_input_delay, value), to);
      break;
    case MessageType::Start:
      send_datagram(s, start_message(s, host_settings(s), value), to);
      break;
    default:
      send_datagram(s, make_datagram(s, type), to);
      break;
  }
}

void drop_unconfirmed_joins(Session& s, std::int64_t now) {
  if (s.lobby_state != LobbyState::Lobby) return;
  for (std::uint32_t i = 1; i < 4; ++i) {
    const Peer& p = s.peers[i];
    if (p.in_use && !p.confirmed && now - p.taken_at > kUnconfirmedHold) bar_and_free(s, i, now);
  }
}

void log_pak_offer(Session& s) {
  if (s.pak_offer_logged) return;
  s.pak_offer_logged = true;
  log_text("this player's Controller Pak: none");
}

std::vector<platform::net::Address> parse_addresses(std::string_view text) {
  std::vector<platform::net::Address> out;
  std::size_t at = 0;
  while (at < text.size() && out.size() < kMaxCandidates) {
    const std::size_t end = std::min(text.find_first_of(" \r\n", at), text.size());
    const std::string_view piece = text.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = piece.rfind(':');
    if (piece.empty() || colon == std::string_view::npos) continue;
    const std::string port_text(piece.substr(colon + 1));
    const long port = std::strtol(port_text.c_str(), nullptr, 10);
    if (port < 1 || port > 65535) continue;
    const std::string host(piece.substr(0, colon));
    const auto address = platform::net::ipv4(host, static_cast<std::uint16_t>(port));
    if (!address) continue;
    unsigned a = 0, b = 0, c = 0, e = 0;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u", &a, &b, &c, &e) != 4) continue;
    const bool nowhere = a == 0 && b == 0 && c == 0 && e == 0;
    const bool multicast = a >= 224 && a <= 239;
    const bool broadcast = a == 255 && b == 255 && c == 255 && e == 255;
    if (nowhere || multicast || broadcast) continue;
    const bool seen = std::any_of(out.begin(), out.end(), [&](const platform::net::Address& x) {
      return platform::net::same_endpoint(x, *address);
    });
    if (!seen) out.push_back(*address);
  }
  return out;
}

bool queue_chat(Session& s, std::string text) {
  if (!s.session_active || (s.local_index != 0 && s.host_gone)) return false;
  std::lock_guard lock(s.outgoing_chat_mutex);
  if (s.chat_queue.size() >= kMaxQueuedChats) return true;
  s.chat_queue.push_back({s.next_chat_id++, std::move(text)});
  return true;
}
bool queue_chat(std::string text) { return queue_chat(default_session(), std::move(text)); }

InputEntry clean_input(InputEntry e) {
  e.present = e.present != 0 ? 1 : 0;
  e.stick_x = cleaned(e.stick_x, 1.0f);
  e.stick_y = cleaned(e.stick_y, 1.0f);
  e.aim_x = cleaned(e.aim_x, 6.3f);
  e.aim_y = cleaned(e.aim_y, 6.3f);
  return e;
}

void on_input(Session& s, std::uint32_t player, const Datagram& d) {
  if (player > 3 || player == s.local_index) return;
  const std::uint64_t now = s.current_sweep;
  const std::uint32_t entries = std::min(d.count, kMaxInputEntries);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t sweep = std::uint64_t(d.param) + i;
    if (sweep < now || sweep >= now + kInputHorizon) continue;
    const auto key = static_cast<std::uint32_t>(sweep);
    s.remote_inputs[player].try_emplace(key, clean_input(read_input_entry(d, i)));
    s.highest_input_sweep[player] = std::max(s.highest_input_sweep[player], key + 1);
  }
  const std::uint64_t h = d.hash_sweep;
  if (h % kHashEvery == 0 && h + kHashKept >= now && h < now + kInputHorizon) {
    s.remote_hashes[player][d.hash_sweep] = {d.tag, d.game_place};
    HashRecord& newest = s.peers[player].last_hash;
    if (s.local_index == 0 && (newest.sweep == kNoHashSweep || d.hash_sweep >= newest.sweep))
      newest = {d.hash_sweep, d.game_place, d.tag};
  }
}

std::vector<Datagram> relayed_inputs(const Session& s, std::uint32_t player, std::uint64_t first,
                                     std::uint64_t last) {
  std::vector<Datagram> out;
  if (player > 3) return out;
  const auto& held = s.remote_inputs[player];
  const HashRecord& hash = s.peers[player].last_hash;
  auto it = first > 0xFFFFFFFFu ? held.end() : held.lower_bound(static_cast<std::uint32_t>(first));
  while (it != held.end() && it->first <= last) {
    Datagram d = make_datagram(s, MessageType::Input);
    d.sender = player;
    d.param = it->first;
    d.hash_sweep = hash.sweep;
    d.game_place = hash.game_place;
    d.tag = hash.hash;
    std::uint32_t n = 0;
    for (; it != held.end() && it->first <= last && n < kMaxInputEntries && it->first == d.param + n; ++it, ++n)
      write_input_entry(d, n, it->second);
    d.count = n;
    out.push_back(d);
  }
  return out;
}

bool on_pong(Session& s, Peer& peer, const Datagram& d, const platform::net::Address& from) {
  SentPing* sent = sent_ping(peer, d.tag, from);
  if (sent == nullptr) return false;
  sent->value = 0;  // one pong per ping
  const std::int64_t round_trip = (now_ns() - sent->sent_at) / 1000;
  if (round_trip < 0 || round_trip > static_cast<std::int64_t>(kMaxRoundTripUs)) return false;
  std::lock_guard lock(s.peer_mutex);
  peer.ping_samples.push_back(round_trip);
  if (peer.ping_samples.size() > kMaxPingSamples) peer.ping_samples.erase(peer.ping_samples.begin());
  return true;
}

void on_chat(Session& s, const Datagram& d, Peer& peer, std::uint32_t from) {
  const std::uint32_t author = d.sender;
  if (author > 3 || d.count > kMaxChatBytes || (s.local_index == 0 && author != from)) return;
  send_datagram(s, chat_ack_message(s, author, d.param), peer.address);
  const std::string text = chat_text(d);
  {
    std::lock_guard lock(s.outgoing_chat_mutex);
    const std::pair<std::int32_t, std::uint32_t> id{static_cast<std::int32_t>(author), d.param};
    if (s.chat_seen.count(id) != 0) return;
    const std::int64_t now = now_ns();
    auto& times = s.chat_receive_times[author];
    std::erase_if(times, [&](std::int64_t t) { return now - t >= kChatWindow; });
    if (times.size() >= kChatsPerWindow) return;
    times.push_back(now);
    if (s.chat_seen.size() >= kMaxChatSeen) s.chat_seen.clear();
    s.chat_seen.insert(id);
    if (s.local_index == 0) {
      const auto players = static_cast<std::uint32_t>(s.session_players.load());
      for (std::uint32_t j = 1; j < players && j < 4; ++j) {
        if (j == author || !s.peers[j].in_use || s.peers[j].gone) continue;
        s.pending_chats.push_back({static_cast<std::int32_t>(j), static_cast<std::int32_t>(author), d.param, text, 0, 0});
      }
    }
  }
  // The chat line takes its own mutex: never while holding the one above.
  log_format("chat: a message from player %u", author + 1);
  zvk::chat::receive_line(author, text);
}

void on_chat_ack(Session& s, const Datagram& d, std::uint32_t from) {
  std::lock_guard lock(s.outgoing_chat_mutex);
  std::erase_if(s.pending_chats, [&](const ChatDelivery& c) {
    return c.recipient == static_cast<std::int32_t>(from) && c.author == static_cast<std::int32_t>(d.sender) &&
           c.chat_id == d.param;
  });
}

std::uint64_t random_challenge() {
  const std::uint64_t v = std::uint64_t{platform::net::random_u32()} << 32 | platform::net::random_u32();
  return v != 0 ? v : 1;
}

std::uint64_t new_challenge(Peer& peer, const platform::net::Address& to, std::int64_t now) {
  SentPing& entry = peer.sent_pings[peer.next_ping++ % kPingsKept];
  entry = {random_challenge(), now, to};
  return entry.value;
}

void send_ping(Session& s, Peer& peer) {
  const std::int64_t now = now_ns();
  send_datagram(s, ping_message(s, new_challenge(peer, peer.address, now)), peer.address);
  peer.last_ping_sent = now;
}

void player_gone(Session& s, std::uint32_t i, bool left) {
  if (i > 3 || s.gone_from_sweep[i] != -1) return;
  // Its inputs count up to the first sweep none is held for: one far ahead,
  // with a gap before it, would keep everyone waiting at the gap for a
  // player who is gone.
  std::uint32_t from = s.current_sweep;
  while (s.remote_inputs[i].count(from) != 0) ++from;
  Peer& p = s.peers[i];
  p.gone = 1;
  p.left = left ? 1 : 0;
  s.gone_from_sweep[i] = static_cast<std::int32_t>(from);
  log_format("player %u %s: no input for them from read sweep %u", i + 1, left ? "left the game" : "was lost", from);
  zvk::online_menu::show_notice("Player " + std::to_string(i + 1) +
                                    (left ? " left the game." : " lost the connection.") + "\nThe others play on.",
                                10);
}

void host_gone(Session& s, bool left) {
  if (s.host_gone) return;
  s.host_gone = true;
  s.peers[0].gone = 1;
  s.peers[0].left = left ? 1 : 0;
  log_format("the host %s: playing on alone", left ? "left the game" : "was lost");
  zvk::online_menu::show_notice(
      std::string(left ? "The host left the game." : "Lost the connection to the host.") +
          "\nYou're playing on without them.",
      10);
}
}  // namespace zvk::netplay
