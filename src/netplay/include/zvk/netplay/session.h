#pragma once
// One netplay session per process: two to four players over one UDP socket,
// player 0 the host. The state lives in one Session object; the free
// functions without a session argument work on the program's default one,
// and tests make their own to run several peers in one process.
//
// Threads: before play only the UI thread (the main thread during start-up)
// touches a session. During play the game thread's receive pump writes the
// peers, gone_from_sweep and host_gone while the UI thread reads them, so the
// words read across threads are atomics; peer_mutex guards ping_samples and
// the reset of the peers.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net.h"
#include "zvk/netplay/datagram.h"
#include "zvk/netplay/join_gates.h"
#include "zvk/netplay/requests.h"
#include "zvk/netplay/settings.h"

namespace zvk::netplay {

// An atomic that copies by value, so records holding one stay copyable.
template <class T>
class AtomicWord {
 public:
  AtomicWord(T v = T{}) noexcept : v_(v) {}
  AtomicWord(const AtomicWord& o) noexcept : v_(o.load()) {}
  AtomicWord& operator=(const AtomicWord& o) noexcept {
    store(o.load());
    return *this;
  }
  AtomicWord& operator=(T v) noexcept {
    store(v);
    return *this;
  }
  operator T() const noexcept { return load(); }
  T load() const noexcept { return v_.load(std::memory_order_acquire); }
  void store(T v) noexcept { v_.store(v, std::memory_order_release); }

 private:
  std::atomic<T> v_;
};

// A ping on its way: the unpredictable value it carries, when and where it
// went. Only its return from there, in time, counts; the round trip is
// measured from `sent_at`. A value of 0 marks a free entry.
struct SentPing {
  std::uint64_t value = 0;
  std::int64_t sent_at = 0;
  platform::net::Address to;
};
// Enough for every ping of the five seconds a pong may take, at the lobby's
// ten a second.
inline constexpr std::size_t kPingsKept = 64;

// One peer slot. A host keeps its joiners in slots 1 to 3; a joiner keeps the
// host in slot 0. Times are monotonic nanoseconds.
struct Peer {
  AtomicWord<std::uint8_t> in_use;
  std::uint64_t nonce = 0;        // what the peer's datagrams carry; 0 for the host
  platform::net::Address address;  // where its datagrams come from and go to
  std::uint8_t ready = 0;         // host side: the joiner sent Ready
  std::uint8_t has_pak = 0;       // host side: the joiner brings a Controller Pak image
  std::int64_t last_pak_send = 0;
  std::string name;  // the joiner's sanitised name (host side)
  std::uint64_t pak_check = 0;
  std::uint8_t input_seen = 0;
  AtomicWord<std::uint8_t> gone;  // left or lost during play
  AtomicWord<std::uint8_t> left;  // with gone: 1 left by message, 0 lost
  std::uint8_t look_spring = 0;
  std::vector<std::int64_t> ping_samples;  // round trips in microseconds; under peer_mutex
  std::int64_t last_heard = 0;
  std::int64_t last_ping_sent = 0;
  std::array<SentPing, kPingsKept> sent_pings{};
  std::uint32_t next_ping = 0;  // the entry the next ping takes
  // Host side: the joiner has sent inputs, and the host relays its record
  // of them to the others with the newest state hash it took from them.
  std::uint8_t has_last_input = 0;
  HashRecord last_hash{kNoHashSweep, 0, 0};
  // Host side: the joiner returned a challenge to the address it joined
  // from. Until then the slot is held only briefly, shows nowhere, and what
  // comes from it is answered at most once a datagram.
  std::uint8_t confirmed = 0;
  std::int64_t taken_at = 0;
  // Host side: the address the joiner proved it hears at, and when that
  // address last sent the joiner's nonce (0: none proven yet). A seat that
  // moved elsewhere goes back the moment it speaks again, and where it moved
  // can end nothing until it has been silent as long as a player is waited
  // for before being dropped.
  platform::net::Address home;
  std::int64_t home_heard = 0;
};

enum class LobbyState : std::uint32_t {
  Idle = 0,      // nothing started, or play is running
  Lobby = 1,     // hosting, or joining and waiting for the host
  Accepted = 2,  // joiner: taken in, waiting for Ready
  Failed = 3,    // failure_text says why
  Started = 4,   // joiner: the start is in and every Controller Pak complete
};

struct PakRecord {
  bool present = false;
  std::uint64_t key = 0;
  std::uint64_t check = 0;
};

// A chat text on its way to one recipient, repeated until acknowledged.
struct ChatDelivery {
  std::int32_t recipient = 0;
  std::int32_t author = 0;
  std::uint32_t chat_id = 0;
  std::string text;
  std::int32_t tries = 0;
  std::int64_t last_send = 0;
};
struct QueuedChat {
  std::uint32_t chat_id = 0;
  std::string text;
};
struct RemoteHash {
  std::uint64_t hash = 0;
  std::uint32_t game_place = 0;
};

// One Controller Pak image on its way here, 128 chunks of 256 bytes.
struct PakTransfer {
  std::uint64_t key = 0;
  std::uint64_t expected_check = 0;
  std::array<std::uint8_t, 32768> image{};
  std::array<bool, 128> received{};
  std::uint32_t received_count = 0;  // 128: complete and checked
};

// What the lockstep asks of the game. The program connects the game's own;
// tests run a fake game per session. An empty call answers 0 or does nothing.
struct GameCalls {
  std::function<std::uint64_t()> hash_game_memory;
  std::function<std::uint32_t()> game_mode_code;  // byte 0 mode, byte 1 arena
  std::function<void()> audio_stall_fill;
  std::function<void()> resend_screen_update;
};

struct Session {
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::uint32_t build_hash = 0;
  std::string version_text;
  LobbyState lobby_state = LobbyState::Idle;
  AtomicWord<std::uint32_t> local_index{0};  // a joiner holds 1 until the host seats it
  std::uint32_t wanted_players = 0;          // environment host only
  AtomicWord<std::int32_t> session_players{2};
  std::uint32_t session_input_delay = 3;  // read sweeps
  std::uint32_t menu_input_delay = 0;     // 0: Auto
  bool unlock_all = true;
  std::string nickname;
  std::array<std::string, 4> player_names;
  AtomicWord<bool> session_active{false};  // never cleared once set
  bool environment_read = false;
  platform::net::Socket session_socket;
  bool network_ready = false;
  std::uint64_t local_nonce = 0;  // a joiner's, never below 16
  std::int64_t lobby_start_time = 0;
  std::int64_t last_join_sent = 0, last_keep_alive = 0, last_poll_sent = 0, last_punch_sent = 0,
               last_pak_request = 0;
  bool joined_by_address = false;
  bool ready_sent = false;
  bool host_answered = false;
  std::int32_t asked_input_delay = 0;
  bool start_received = false;
  // Joiner: told there is no seat for it now (the game full, the seats only
  // held, or its own seat given away), it asks on for `ask_for` from
  // `asking_since` (0: not asking again). `seat_went`: it had a seat, and
  // the host gave it away.
  std::int64_t asking_since = 0, ask_for = 0;
  bool seat_went = false;
  // Joiner: an answer of another build that did not name it came, and no
  // datagram of this build naming it since; what it would say should the
  // join end unanswered.
  bool other_build_heard = false;
  std::string other_build_text;
  std::int64_t start_received_at = 0;
  AtomicWord<bool> host_gone{false};
  std::string failure_text, refused_text, code_status;
  std::string current_code, code_token;
  bool public_game = false;
  std::string public_name;
  std::vector<platform::net::Address> host_addresses;
  // The join-code service's requests; only the UI thread touches these.
  std::shared_ptr<Getting> getting_request;
  std::shared_ptr<Asking> poll_request, list_request;
  std::vector<PublicGame> public_list;
  std::int32_t list_status = 0;  // 0 never asked, 1 waiting, 2 answered, 3 failed
  SharedSettings host_settings;  // as a joiner received them
  std::array<AtomicWord<std::int32_t>, 4> gone_from_sweep;
  std::array<PakRecord, 4> pak_records;

  std::mutex peer_mutex;
  std::array<Peer, 4> peers;

  // Host side, by "address:port": the strangers answered, barred or pinged.
  JoinGates join_gates;

  // The lobby's own thread: with `lobby_thread` set, hosting and joining
  // hand the lobby's network work (receiving, answering, repeating, time
  // limits) to it, and it goes on until the lockstep takes the socket over,
  // so that neither a slow UI frame nor the game's boot starves it. Every
  // lobby operation holds lobby_mutex; the thread starts and stops outside it.
  bool lobby_thread = false;
  std::mutex lobby_mutex;
  std::thread lobby_worker;
  std::atomic<bool> lobby_stop{false};

  // Once-only log lines, cleared when the session is left.
  bool other_build_logged = false;
  bool pak_offer_logged = false;

  // The lockstep's tables, on the game thread (and the pump, which runs
  // there during play): read sweeps completed, the others' inputs by sweep,
  // one past the highest sweep received per player, their state hashes.
  std::uint32_t current_sweep = 0;
  std::array<std::map<std::uint32_t, InputEntry>, 4> remote_inputs;
  std::array<std::uint32_t, 4> highest_input_sweep{};
  std::array<std::map<std::uint32_t, RemoteHash>, 4> remote_hashes;

  // Chat; all under outgoing_chat_mutex, which the chat line takes after
  // its own and the pump never holds while it hands a line over.
  std::mutex outgoing_chat_mutex;
  std::vector<QueuedChat> chat_queue;
  std::uint32_t next_chat_id = 1;
  std::vector<ChatDelivery> pending_chats;
  std::set<std::pair<std::int32_t, std::uint32_t>> chat_seen;
  std::array<std::vector<std::int64_t>, 4> chat_receive_times;

  // The lockstep's own, game thread only: the local inputs by the sweep
  // they are for, the local state hashes, the once-only desync reports.
  std::map<std::uint32_t, InputEntry> local_inputs;
  std::map<std::uint32_t, RemoteHash> local_hashes;
  std::uint32_t last_hashed_sweep = kNoHashSweep;
  bool desync_reported = false, far_desync_reported = false;
  std::array<std::int32_t, 4> place_differences{};
  // Per player the newest sweep whose game places were compared: every Input
  // repeats the last record, which must count once.
  std::array<std::uint32_t, 4> places_compared{kNoHashSweep, kNoHashSweep, kNoHashSweep, kNoHashSweep};
  bool wait_notice_shown = false;
  bool lockstep_started = false;  // the first sweep took the clocks below
  std::int64_t timing_start = 0, last_start_resend = 0;
  std::int64_t fake_desync_from = -1;  // KORVANE_FAKE_DESYNC, -1 unset
  GameCalls game;

  std::map<std::uint64_t, PakTransfer> pak_transfers;

  // A loss layer for tests: true drops the send.
  std::function<bool(const Datagram&, const platform::net::Address&)> drop_send;

  // The lockstep's flag: the game thread has waited over a second for input.
  std::atomic<bool> waiting{false};
  ActiveSettings active;

  // Where nonces come from; tests replace it.
  std::function<std::uint32_t()> random_source;
};

// The program's session; made on first use and never destroyed, since game
// threads may still read it while the process ends.
Session& default_session();

// The build identity and the version text from a "version build-id" text.
void identify(Session& session, std::string_view version_and_build);
// Start-up from the environment with the shell's "version build-id" text:
// the build identity, the version text, and when KORVANE_NETPLAY asks for it
// the blocking start-up lobby.
void start(Session& session, const std::string& version_and_build);
void start(const std::string& version_and_build);
// Reads KORVANE_NETPLAY and its companions, once per session.
void read_environment(Session& session);
void read_environment();

bool is_active();                 // any thread
std::uint32_t local_player();     // any thread
std::int32_t player_count();      // 2 until a session sets it
std::uint32_t input_delay();
std::int32_t requested_input_delay();  // the host's choice from its join answer; 0 Auto
void set_unlock_all(bool on);
void set_saved_flag(bool on);  // the menu's saved value, which no option uses
void set_input_delay(Session& session, std::uint32_t sweeps);
void set_input_delay(std::uint32_t sweeps);  // at most 8; 0 (Auto) keeps the session's delay
float ms_per_read_sweep();
bool is_waiting();    // render thread
bool host_is_gone();  // game thread

// What the datagrams mean. Raised whenever that changes, even by one field's
// reading: it is part of the build identity, so builds that would misread
// each other refuse each other, whatever their version numbers say.
inline constexpr std::uint32_t kProtocol = 3;
// The text the build identity is made from: the program's version and the
// protocol, "0.1.9 net3", which other players see as "0.1.9 (net3)".
std::string build_identity(std::string_view version, std::uint32_t protocol = kProtocol);
// The build identity sent in every datagram: FNV-1a's step over the text,
// started from 0 rather than the usual offset basis.
std::uint32_t build_hash_of(std::string_view text);
// "1.4.2 (3fa9c01)" from "1.4.2 3fa9c01d77e2", cleaned for other players.
std::string version_text_of(std::string_view version_and_build);
std::string clean_version_text(std::string_view candidate);
// A joiner's nonce from the clock and two random words; never below 16.
std::uint64_t draw_nonce(Session& session);

// Resets a slot to a default record.
void reset_peer(Peer& peer);

// "[NET] " + the text, one flushed line on standard error.
void log_text(std::string_view text);
void log_value(const char* format, std::uint32_t value);
void log_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace zvk::netplay
