#pragma once
// The receive pump and what it does with each message: foreign traffic is
// filtered, the host is known by its address and a joiner by its nonce, the
// join handshake runs on both sides, inputs, pings and chat are recorded,
// and what joiners need from each other is relayed through the host.
//
// One thread at a time pumps: the lobby's thread before play, the game
// thread during it. Everything received is data from an unknown sender:
// indices, counts and values are checked before they are used.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net.h"
#include "zvk/netplay/datagram.h"

namespace zvk::netplay {
struct Session;
struct Peer;

// How long one call may go on reading: everything waiting is handled
// unless a flood keeps the socket full, and then the caller still gets to
// its own sends and time limits; the rest wait for the next call.
inline constexpr std::int64_t kPumpBudget = 4'000'000;  // ns

// A joiner's failure text when the host has no seat for it.
inline constexpr const char* kHostFullText = "The host's game is full, or has already started.";
// ... and when the seat it was given went before the host heard back from
// it, and no other came free while it asked on.
inline constexpr const char* kSeatWentText =
    "The host gave your seat away before it heard back from you, and has no other free.";

void pump(Session& session, std::int64_t budget_ns = kPumpBudget);
void pump();
// One decoded datagram from `from`, as the pump handles it.
void handle_datagram(Session& session, const Datagram& d, const platform::net::Address& from);

// The host's JoinAnswer and Start carry its settings and `value` as the
// player index; any other type goes out as the bare template.
void send_control(Session& session, MessageType type, const platform::net::Address& to, std::uint32_t value);

// Host: frees the slots whose joiner has not returned a challenge within a
// few seconds of asking (a spoofed or half-hearted join), tells them the
// seat went, and bars those joins for a while.
void drop_unconfirmed_joins(Session& session, std::int64_t now);

// "this player's Controller Pak: none", once until the session is left.
void log_pak_offer(Session& session);
// That another build was met, once until the session is left.
void log_other_build(Session& session);

// The host's candidate addresses from a service answer: "a.b.c.d:port"
// items split at blanks and line ends, in order, without repeats. At most
// 8 are kept, and no 0.0.0.0, multicast or broadcast one: players send to
// each of them every 100 ms.
inline constexpr std::size_t kMaxCandidates = 8;
std::vector<platform::net::Address> parse_addresses(std::string_view text);

// The chat line's outgoing text: false without an active session or when a
// joiner's host is gone; true also when a full queue (16) dropped it.
bool queue_chat(Session& session, std::string text);
bool queue_chat(std::string text);

// The handlers, called by the pump; public for the lockstep and tests.
void on_input(Session& session, std::uint32_t player, const Datagram& d);
// True when the pong returns, from where it went, a ping this peer was
// sent less than five seconds ago; its round trip is then taken as a
// sample, and that ping counts no more.
bool on_pong(Session& session, Peer& peer, const Datagram& d, const platform::net::Address& from);
void on_chat(Session& session, const Datagram& d, Peer& peer, std::uint32_t from);
void on_chat_ack(Session& session, const Datagram& d, std::uint32_t from);
// A received input entry brought into the range the game accepts.
InputEntry clean_input(InputEntry entry);
// Host: what the other joiners get of a player's inputs for the sweeps
// first to last, rebuilt from the host's own record (what it played or will
// play): one Input per unbroken run of held sweeps, 16 at most each, with
// the newest state hash taken from that player. Nothing for sweeps it does
// not hold.
std::vector<Datagram> relayed_inputs(const Session& session, std::uint32_t player, std::uint64_t first,
                                     std::uint64_t last);

// A Ping to the peer carrying a fresh value from the system's random
// source, kept with its send time and address until its Pong comes back.
void send_ping(Session& session, Peer& peer);
// That value, kept as if such a ping had gone to `to` now, for a message
// that carries it instead (the host's answer to a join). Never 0.
std::uint64_t new_challenge(Peer& peer, const platform::net::Address& to, std::int64_t now);
// A value from the system's random source that is not 0.
std::uint64_t random_challenge();
// Joiner i is gone during play (left by message, or lost): its inputs
// already received are still used, later sweeps get the default input.
void player_gone(Session& session, std::uint32_t player, bool left);
// On a joiner: the host is gone and this player plays on alone.
void host_gone(Session& session, bool left);
}  // namespace zvk::netplay
