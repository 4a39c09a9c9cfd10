#pragma once
// The one netplay message layout: every datagram is exactly 544 bytes,
// little-endian, written and read field by field at fixed offsets.
//
//   0 magic "KRVN"   4 type   8 build_hash   12 sender   16 settings (24)
//   40 param   44 count   48 body (448)   496 hash_sweep   500 game_place
//   504 tag (u64)   512 player_index   516 player_count
//   520 gone_from_sweep (i32 x4)   536 nonce (u64)
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "zvk/netplay/settings.h"

namespace zvk::netplay {
struct Session;

inline constexpr std::size_t kDatagramBytes = 544;
inline constexpr std::size_t kBodyOffset = 48;
inline constexpr std::size_t kBodyBytes = 448;
inline constexpr std::uint32_t kMagic = 0x4E56524B;  // "KRVN" read as a little-endian word
inline constexpr std::uint32_t kNoHashSweep = 0xFFFFFFFF;
using Wire = std::array<std::uint8_t, kDatagramBytes>;

enum class MessageType : std::uint32_t {
  Input = 0,
  JoinRequest = 1,
  JoinAnswer = 2,
  Ready = 3,
  Leave = 4,
  Ping = 5,
  Pong = 6,
  HolePunch = 7,
  Start = 8,
  Chat = 9,
  ChatAck = 10,
  PakRequest = 11,
  PakChunk = 12,
};

// Every field of a datagram but the magic. A default one is all zero with
// the default field of view, as a peer's stored input starts.
struct Datagram {
  MessageType type = MessageType::Input;  // any word a peer sends; receivers check the range
  std::uint32_t build_hash = 0;
  std::uint32_t sender = 0;
  SharedSettings settings;
  std::uint32_t param = 0;
  std::uint32_t count = 0;
  std::array<std::uint8_t, kBodyBytes> body{};
  std::uint32_t hash_sweep = 0;
  std::uint32_t game_place = 0;
  std::uint64_t tag = 0;
  std::uint32_t player_index = 0;
  std::uint32_t player_count = 0;
  std::array<std::int32_t, 4> gone_from_sweep{};
  std::uint64_t nonce = 0;
  bool operator==(const Datagram&) const = default;
};

Wire encode(const Datagram& d);
// Empty unless the bytes are 544 long and start with the magic.
std::optional<Datagram> decode(std::span<const std::uint8_t> bytes);

// The template every sender starts from: the type, this build, the local
// player as sender, no state hash, the local gone table, and the local nonce
// on a joiner (0 on the host). Ready, Leave and HolePunch carry nothing more.
Datagram make_datagram(const Session& session, MessageType type);

// One player's controller state for one read sweep (zvk::input::PlayerInput
// of the game side), 28 bytes on the wire.
struct InputEntry {
  std::int32_t present = 0;
  std::uint32_t buttons = 0;
  float stick_x = 0, stick_y = 0;
  std::uint32_t aim_flags = 0;
  float aim_x = 0, aim_y = 0;
  bool operator==(const InputEntry&) const = default;
};
inline constexpr std::size_t kInputEntryBytes = 28;
inline constexpr std::uint32_t kMaxInputEntries = 16;

// The state-hash record an Input carries.
struct HashRecord {
  std::uint32_t sweep = 0;
  std::uint32_t game_place = 0;  // byte 0 game mode, byte 1 arena
  std::uint64_t hash = 0;
};

// The entries of an Input sent at read sweep S with delay D cover the sweeps
// max(0, S + D - 15) to S + D, so at most 16.
struct InputWindow {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};
InputWindow input_window(std::uint32_t sweep, std::uint32_t delay);
// `input_for` gives the local input of a sweep, or nullptr when there is none
// (sent as 28 zero bytes).
Datagram input_message(const Session& session, std::uint32_t sweep, std::uint32_t delay,
                       const std::function<const InputEntry*(std::uint32_t)>& input_for, const HashRecord* hash);
void write_input_entry(Datagram& d, std::uint32_t index, const InputEntry& entry);  // index below 16
InputEntry read_input_entry(const Datagram& d, std::uint32_t index);

// Name (12 bytes at most) and version text (31 at most) of a join request.
Datagram join_request_message(const Session& session, bool look_spring);
Datagram join_answer_message(const Session& session, const SharedSettings& settings, std::uint32_t menu_delay,
                             std::uint32_t player_index);
// A JoinAnswer that takes nobody in. It says nothing the requester did not
// send: no settings, and to another build not even the build identity, only
// the version text that lets a player of another version name the difference.
// It carries the requester's `nonce`, which a joiner's host datagrams must
// all carry: no stranger who cannot read the joiner's requests can say it.
// To this build it also says why, in the param, and SeatsHeld carries a
// challenge in `tag`:
//   Full       every seat is taken; seats come and go, so ask on a little.
//   SeatsHeld  some seats only by joins not yet confirmed: ask on, and
//              return the tag in a Pong to prove this address.
//   SeatWent   the seat this joiner was given went before it was confirmed.
//   Closed     the game has started: asking again gets nothing.
enum class Refusal : std::uint32_t { Full = 0, SeatsHeld = 1, SeatWent = 2, Closed = 3 };
Datagram refusal_message(const Session& session, bool same_build, std::uint64_t nonce, Refusal why = Refusal::Full,
                         std::uint64_t challenge = 0);
// A Ping carrying `value`, which the sender keeps to know its Pong by.
Datagram ping_message(const Session& session, std::uint64_t value);
// The received ping returned: only the type, the replier as sender and, on a
// joiner, its own nonce change.
Datagram pong_message(const Session& session, const Datagram& ping);

// The table a Start carries: transfer keys, the Controller Pak images the
// host holds, and the players' names.
struct StartTable {
  std::array<std::uint64_t, 4> keys{};
  std::array<std::uint64_t, 4> pak_checks{};
  std::array<std::uint32_t, 4> pak_held{};
  std::array<std::string, 4> names;  // raw, at most 16 bytes each
};
// Delay, player count, names and the pak table from the session.
Datagram start_message(const Session& session, const SharedSettings& settings, std::uint32_t player_index);
StartTable read_start_table(const Datagram& d);

Datagram chat_message(const Session& session, std::uint32_t author, std::uint32_t chat_id, std::string_view text);
std::string chat_text(const Datagram& d);  // at most count bytes of the body
Datagram chat_ack_message(const Session& session, std::uint32_t author, std::uint32_t chat_id);
Datagram pak_request_message(const Session& session, std::uint64_t key, std::uint32_t first_chunk);
Datagram pak_chunk_message(const Session& session, std::uint64_t key, std::uint32_t chunk,
                           std::span<const std::uint8_t, 256> bytes);

// A zero-padded text field of the body, read up to its first NUL.
std::string body_text(const Datagram& d, std::size_t offset, std::size_t size);
inline constexpr std::size_t kNameOffset = 48, kNameField = 16, kNameBytes = 12;
inline constexpr std::size_t kVersionOffset = 64, kVersionField = 32, kVersionBytes = 31;
}  // namespace zvk::netplay
