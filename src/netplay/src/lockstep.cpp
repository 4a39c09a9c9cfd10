/*
 * Keeps the games of up to four players in step: each controller read is one sweep, and the game
 * is held until the inputs owed for it are there. sync_read_sweep files the local input some
 * sweeps ahead, waits in wait_for_inputs, compares memory hashes and hands back four entries. The
 * waiting loop also does the network work, receiving datagrams and resending inputs, starts, pings
 * and chat lines. Joiners send to the host alone, which relays.
 */
#include "zvk/netplay/lockstep.h"

#include <array>
#include <cstdlib>
#include <string>

#include "platform/time.h"
#include "zvk/netplay/lobby.h"
#include "zvk/netplay/neighbours.h"
#include "zvk/netplay/pump.h"
#include "zvk/netplay/queries.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"

namespace zvk::netplay {
namespace {
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSecond = 1000 * kMs;
// A hash every 120 sweeps, kept for 1920, leaves 16 records at most. on_input takes remote hashes
// only at multiples of its own kHashEvery, so the two values must stay equal.
constexpr std::uint32_t kHashEvery = 120, kHashKept = 1920;
// Relaying reads back to sweep - delay. A joiner clamps its delay to 30, so 32 sweeps of history
// cover that.
constexpr std::uint32_t kInputsKept = 32;
constexpr std::uint32_t kTimingEvery = 1800;
constexpr std::int64_t kInputResend = 8 * kMs, kPingEvery = kSecond, kStartResend = 250 * kMs;
constexpr std::int64_t kChatResend = 250 * kMs;
constexpr std::int32_t kChatTries = 40;
constexpr std::int64_t kLogAfter = kSecond / 2, kNoticeAfter = kSecond, kScreenEvery = 100 * kMs;
constexpr std::int64_t kSilentLimit = 20 * kSecond, kNeverSentLimit = 60 * kSecond, kJoinerGivesUp = 40 * kSecond;
constexpr const char* kDesyncNotice =
    "The games are out of step (desync): from here on, what each of you\n"
    "sees can differ. Quit and start a new online session to play on together.";
constexpr const char* kFarDesyncNotice =
    "The games are far out of step: another player's game is somewhere else\n"
    "entirely. Quit (F1, then Quit) and start a new online session.";

std::int64_t now_ns() { return platform::time::monotonic_ns(); }
std::uint32_t players_of(const Session& s) { return static_cast<std::uint32_t>(s.session_players.load()); }
bool linked(const Peer& p) { return p.in_use && !p.gone; }

// The environment's falsified hashes, read once: a decimal number or unset.
void read_fake_desync(Session& s) {
  const char* value = std::getenv("KORVANE_FAKE_DESYNC");
  if (value == nullptr || *value < '0' || *value > '9') return;
  s.fake_desync_from = std::strtoll(value, nullptr, 10);
}

void record_hash(Session& s, std::uint32_t sweep) {
  // Hashes come 120 sweeps apart, so one erase a call bounds the map: sweep 1920 drops sweep 0 and
  // keeps 120 to 1920.
  if (sweep >= kHashKept) s.local_hashes.erase(sweep - kHashKept);
  RemoteHash r;
  r.hash = s.game.hash_game_memory ? s.game.hash_game_memory() : 0;
  r.game_place = s.game.game_mode_code ? s.game.game_mode_code() : 0;
  if (s.fake_desync_from >= 0 && sweep >= static_cast<std::uint64_t>(s.fake_desync_from)) {
    r.hash ^= 1;
    r.game_place ^= 0xFFu;
  }
  s.local_hashes[sweep] = r;
  s.last_hashed_sweep = sweep;
}

// Turns each queued line into one delivery per recipient and sends those that are due. on_chat and
// on_chat_ack change the same lists, hence the mutex throughout.
void hand_over_chats(Session& s) {
  std::lock_guard lock(s.outgoing_chat_mutex);
  const std::uint32_t me = s.local_index;
  const std::uint32_t players = players_of(s);
  for (QueuedChat& q : s.chat_queue) {
    s.chat_seen.insert({static_cast<std::int32_t>(me), q.chat_id});
    for (std::uint32_t j = 0; j < players && j < 4; ++j) {
      // A joiner addresses the host only; on_chat there queues the line for the others.
      if (j == me || (me != 0 && j != 0) || !linked(s.peers[j])) continue;
      s.pending_chats.push_back({static_cast<std::int32_t>(j), static_cast<std::int32_t>(me), q.chat_id, q.text, 0, 0});
    }
  }
  s.chat_queue.clear();
  const std::int64_t now = now_ns();
  std::erase_if(s.pending_chats, [&](const ChatDelivery& c) {
    const Peer& p = s.peers[static_cast<std::size_t>(c.recipient) & 3];
    return !linked(p) || c.tries >= kChatTries;
  });
  for (ChatDelivery& c : s.pending_chats) {
    if (now - c.last_send < kChatResend) continue;
    send_datagram(s, chat_message(s, static_cast<std::uint32_t>(c.author), c.chat_id, c.text),
                  s.peers[static_cast<std::size_t>(c.recipient) & 3].address);
    ++c.tries;
    c.last_send = now;
  }
}

void send_inputs(Session& s, std::uint32_t sweep) {
  HashRecord hash;
  const HashRecord* carried = nullptr;
  // The newest hash rides on every input datagram, so a lost one costs no comparison: the next
  // carries it again.
  if (s.last_hashed_sweep != kNoHashSweep) {
    const RemoteHash& r = s.local_hashes[s.last_hashed_sweep];
    hash = {s.last_hashed_sweep, r.game_place, r.hash};
    carried = &hash;
  }
  const Datagram d = input_message(
      s, sweep, s.session_input_delay,
      [&](std::uint32_t k) -> const InputEntry* {
        const auto it = s.local_inputs.find(k);
        return it == s.local_inputs.end() ? nullptr : &it->second;
      },
      carried);
  if (s.local_index != 0) {
    if (s.peers[0].in_use && !s.host_gone) send_datagram(s, d, s.peers[0].address);
    return;
  }
  const std::uint32_t players = players_of(s);
  // Each joiner again gets the others' inputs as this host holds them, from
  // the oldest sweep a joiner may still be playing (it is at most the delay
  // behind): what a lost relay took from it.
  const std::uint64_t first = sweep > s.session_input_delay ? sweep - s.session_input_delay : 0;
  // Built once per player, then sent to each other joiner. A gone player's inputs go out too: the
  // sweeps before its gone_from_sweep still count, and a joiner lacking one would wait for it.
  std::array<std::vector<Datagram>, 4> relayed;
  for (std::uint32_t k = 1; k < players && k < 4; ++k)
    if (s.peers[k].has_last_input) relayed[k] = relayed_inputs(s, k, first, first + kMaxInputEntries - 1);
  for (std::uint32_t j = 1; j < players && j < 4; ++j) {
    if (!linked(s.peers[j])) continue;
    send_datagram(s, d, s.peers[j].address);
    for (std::uint32_t k = 1; k < players && k < 4; ++k) {
      if (k == j) continue;
      for (const Datagram& r : relayed[k]) send_datagram(s, r, s.peers[j].address);
    }
  }
}

void send_pings(Session& s, std::int64_t now) {
  for (std::uint32_t j = 0; j < 4; ++j) {
    Peer& p = s.peers[j];
    if (j != s.local_index && linked(p) && now - p.last_ping_sent >= kPingEvery) send_ping(s, p);
  }
}

// The lowest player whose input for the sweep is still owed, or 4.
std::uint32_t first_missing(const Session& s, std::uint32_t sweep) {
  const std::uint32_t me = s.local_index;
  const std::uint32_t players = players_of(s);
  for (std::uint32_t j = me == 0 ? 1 : 0; j < players && j < 4; ++j) {
    if (j == me) continue;
    // The -1 of a player still here becomes 4294967295, above any sweep in practice. With 500,
    // sweep 499 is still owed and 500 is not.
    const auto gone = static_cast<std::uint32_t>(s.gone_from_sweep[j].load());
    if (gone > sweep && s.remote_inputs[j].count(sweep) == 0) return j;
  }
  return 4;
}

void set_waiting(Session& s, bool on) {
  s.wait_notice_shown = on;
  s.waiting.store(on, std::memory_order_release);
}

// Returns once no input for the sweep is owed, or when a joiner has lost its host. Each pass sends
// as well as receives: two players waiting on each other after a lost datagram would otherwise
// never get on.
void wait_for_inputs(Session& s, std::uint32_t sweep) {
  const std::int64_t t0 = now_ns();
  std::int64_t last_send = t0 - kSecond, since = t0, last_screen = t0;
  bool logged = false;
  const bool joiner = s.local_index != 0;
  for (;;) {
    pump(s);
    hand_over_chats(s);
    std::int64_t now = now_ns();
    if (all_players_in(s)) since = now;
    resend_starts(s, now);
    if (now - last_send >= kInputResend) {
      send_inputs(s, sweep);
      last_send = now;
    }
    send_pings(s, now);
    // Nobody has an input for the first sweeps: with a delay of 4, the one read at sweep 0 is
    // filed under 4. The return comes after the sends, so the others still get this input.
    if (sweep < s.session_input_delay) return;
    if (joiner && s.host_gone) return;
    const std::uint32_t m = first_missing(s, sweep);
    if (m == 4) return;
    if (s.game.audio_stall_fill) s.game.audio_stall_fill();
    const bool never_sent = !joiner && !s.peers[m].input_seen;
    const std::int64_t limit = never_sent ? kNeverSentLimit : kSilentLimit;
    const std::int64_t waited = now - since;
    if (waited > limit) {
      if (!joiner) {
        if (s.lobby_state != LobbyState::Lobby) {
          // player_gone ends the debt for this sweep, so the next pass looks for another missing
          // player, who gets a full limit of its own.
          player_gone(s, m, false);
          since = now;
          continue;
        }
      } else if (m == 0 || waited > kJoinerGivesUp || now - s.peers[0].last_heard > kSilentLimit) {
        // A joiner gives up when the host's own input is overdue, the host has been silent for 20
        // seconds, or any wait passes 40. Until then it leaves a lost third player to the host's
        // gone table.
        host_gone(s, false);
        // host_gone has just put up its own notice; with the flag still set, sync_read_sweep would
        // replace it with an empty one.
        set_waiting(s, false);
        return;
      }
    }
    if (waited > kLogAfter && !logged) {
      log_format("waiting for player %u (read sweep %u)", m + 1, sweep);
      logged = true;
    }
    const auto refresh = [&] {
      if (now - last_screen < kScreenEvery) return;
      if (s.game.resend_screen_update) s.game.resend_screen_update();
      last_screen = now;
    };
    if (s.wait_notice_shown) {
      refresh();
    } else if (waited > kNoticeAfter) {
      zvk::online_menu::show_notice("Waiting for player " + std::to_string(m + 1) + "...", 0);
      set_waiting(s, true);
      refresh();
    }
    platform::time::sleep_us(250);
  }
}

// Compares each remote hash whose sweep has a local one, then drops it. One from a player who is
// ahead stays until this game gets there.
void check_hashes(Session& s) {
  for (std::uint32_t j = 0; j < 4; ++j) {
    auto& remote = s.remote_hashes[j];
    for (auto it = remote.begin(); it != remote.end();) {
      const auto local = s.local_hashes.find(it->first);
      if (local == s.local_hashes.end()) {
        ++it;
        continue;
      }
      const RemoteHash& here = local->second;
      const RemoteHash& there = it->second;
      if (here.hash != there.hash && !s.desync_reported) {
        log_format("the games differ at controller read sweep %u, here and player %u's (hash %016llx here, %016llx there)",
                   it->first, j + 1, static_cast<unsigned long long>(here.hash),
                   static_cast<unsigned long long>(there.hash));
        s.desync_reported = true;
        zvk::online_menu::show_notice(kDesyncNotice, 20);
      }
      const std::uint32_t compared = s.places_compared[j];
      // The same record arrives with many datagrams; only a sweep newer than the last one compared
      // may count, or one difference would be taken for several.
      const bool new_record = compared == kNoHashSweep || it->first > compared;
      if (s.desync_reported && !s.far_desync_reported && s.gone_from_sweep[j] == -1 && new_record) {
        s.places_compared[j] = it->first;
        if (here.game_place == there.game_place) {
          s.place_differences[j] = 0;
        } else if (s.place_differences[j]++ >= 2) {
          // The count before this record was 0, 1, then 2, so the third differing place in a row
          // gets here; an equal one starts over.
          s.far_desync_reported = true;
          log_format("player %u's game is somewhere else entirely (mode %u arena %u there, %u %u here)", j + 1,
                     there.game_place & 0xFFu, there.game_place >> 8 & 0xFFu, here.game_place & 0xFFu,
                     here.game_place >> 8 & 0xFFu);
          zvk::online_menu::show_notice(kFarDesyncNotice, 30);
        }
      }
      it = remote.erase(it);
    }
  }
}

// All games must play the same four entries, so kDefaultInput stands in for the first delay sweeps
// and for a gone player. Seats past the player count get an empty entry.
void fill_out(const Session& s, std::uint32_t sweep, InputEntry (&out)[4]) {
  const std::uint32_t me = s.local_index;
  const std::uint32_t players = players_of(s);
  const bool alone = me != 0 && s.host_gone;
  for (std::uint32_t j = 0; j < 4; ++j) {
    out[j] = InputEntry{};
    if (j >= players) continue;
    if (sweep < s.session_input_delay) {
      out[j] = kDefaultInput;
    } else if (j == me) {
      const auto it = s.local_inputs.find(sweep);
      if (it != s.local_inputs.end()) out[j] = it->second;
    } else if (alone || static_cast<std::uint32_t>(s.gone_from_sweep[j].load()) <= sweep) {
      out[j] = kDefaultInput;
    } else {
      const auto it = s.remote_inputs[j].find(sweep);
      out[j] = it == s.remote_inputs[j].end() ? kDefaultInput : it->second;
    }
  }
}
}  // namespace

// A joiner's first Input acknowledges its Start; until it comes, the host repeats the Start every
// 250 ms.
void resend_starts(Session& s, std::int64_t now) {
  if (s.local_index != 0 || s.lobby_state == LobbyState::Lobby || now - s.last_start_resend < kStartResend) return;
  const std::uint32_t players = players_of(s);
  for (std::uint32_t j = 1; j < players && j < 4; ++j) {
    const Peer& p = s.peers[j];
    if (linked(p) && !p.input_seen) send_control(s, MessageType::Start, p.address, j);
  }
  s.last_start_resend = now;
}

// The order matters: the local input and hash must be filed before the wait, which sends them, and
// out must be filled before old inputs are erased.
void sync_read_sweep(Session& s, const InputEntry& local_input, InputEntry (&out)[4]) {
  const std::uint32_t sweep = s.current_sweep;
  const std::uint32_t delay = s.session_input_delay;
  if (!s.lockstep_started) {
    // From here on the socket is the game thread's: the lobby's thread,
    // which kept answering while the game booted, stops.
    stop_lobby_thread(s);
    s.lockstep_started = true;
    read_fake_desync(s);
    s.timing_start = s.last_start_resend = now_ns();
  }
  // The delay is the time the input has to reach the others: read at sweep 100 with a delay of 4,
  // it is due at 104.
  s.local_inputs[sweep + delay] = local_input;
  if (sweep % kHashEvery == 0) record_hash(s, sweep);
  wait_for_inputs(s, sweep);
  check_hashes(s);
  if (s.wait_notice_shown) {
    zvk::online_menu::show_notice("", 0);
    set_waiting(s, false);
  }
  zvk::online_menu::expire_notice();
  zvk::chat::draw_overlay();
  fill_out(s, sweep, out);
  if (sweep % kTimingEvery == 0) {
    const std::int64_t now = now_ns();
    if (sweep > 0)
      log_format("read sweep %u: %.1f ms a sweep, ping %d ms, input delay %u", sweep,
                 static_cast<double>(now - s.timing_start) / 1'000'000.0 / kTimingEvery, median_ping_ms(s), delay);
    s.timing_start = now;
  }
  // One erase a call is enough, as sweeps advance by one: sweep 100 drops 68. Below 32 the
  // subtraction would wrap.
  if (sweep >= kInputsKept) {
    s.local_inputs.erase(sweep - kInputsKept);
    for (auto& t : s.remote_inputs) t.erase(sweep - kInputsKept);
  }
  s.current_sweep = sweep + 1;
}

void sync_read_sweep(const InputEntry& local_input, InputEntry (&out)[4]) {
  sync_read_sweep(default_session(), local_input, out);
}
}  // namespace zvk::netplay
