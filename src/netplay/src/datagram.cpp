/*
 * Turns netplay messages into fixed-size datagrams and back. The builders start from
 * make_datagram, or from the received ping for a pong, and fill in the fields their type uses;
 * encode then writes the result byte by byte in little-endian order. On arrival decode checks size
 * and magic and restores the same structure, and the readers take inputs, texts or the start table
 * out of its body. The functions keep no state and send nothing. Writers and readers share the
 * offsets below, so a change to one side must be made on the other.
 */
#include "zvk/netplay/datagram.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "zvk/netplay/session.h"

namespace zvk::netplay {
namespace {
// Field offsets of the layout.
enum Offset : std::size_t {
  // Fields follow each other without gaps: the settings fill 16 to 39, the body lies between the
  // count and offset 496, and the nonce at 536 ends the datagram at 544. Moving any of them breaks
  // play with computers that use the old layout.
  kMagicAt = 0,
  kTypeAt = 4,
  kBuildHashAt = 8,
  kSenderAt = 12,
  kSettingsAt = 16,
  kParamAt = 40,
  kCountAt = 44,
  kHashSweepAt = 496,
  kGamePlaceAt = 500,
  kTagAt = 504,
  kPlayerIndexAt = 512,
  kPlayerCountAt = 516,
  kGoneAt = 520,
  kNonceAt = 536,
};
// The start table inside the body.
constexpr std::size_t kKeysAt = 48, kPakChecksAt = 80, kPakHeldAt = 112, kNamesAt = 128;

// Lowest byte first whatever the processor's own order: 0x11223344 is stored as 44 33 22 11.
template <std::size_t N>
void put32(std::span<std::uint8_t, N> b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
template <std::size_t N>
void put64(std::span<std::uint8_t, N> b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The byte is widened to unsigned before the shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would reach the sign bit.
template <std::size_t N>
std::uint32_t get32(std::span<const std::uint8_t, N> b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(b[at + i]) << (8 * i);
  return v;
}
// Widened to 64 bits first, since the shifts go up to 56.
template <std::size_t N>
std::uint64_t get64(std::span<const std::uint8_t, N> b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t(b[at + i]) << (8 * i);
  return v;
}

// The body's own offsets are the datagram's minus the header before it.
std::span<std::uint8_t, kBodyBytes> body(Datagram& d) { return std::span(d.body); }
std::span<const std::uint8_t, kBodyBytes> body(const Datagram& d) { return std::span(d.body); }
// Takes only offsets at or after the body's start; a smaller one would wrap round to a huge index.
constexpr std::size_t in_body(std::size_t datagram_offset) { return datagram_offset - kBodyOffset; }

// A text field, cut to `limit` bytes and zero-padded to `field`.
void put_text(Datagram& d, std::size_t at, std::size_t field, std::size_t limit, std::string_view text) {
  auto b = body(d).subspan(in_body(at), field);
  // Zeroed first, so a short text leaves no old bytes behind it. With a limit below the field
  // size, at least one zero always ends the text.
  std::fill(b.begin(), b.end(), 0);
  const std::size_t n = std::min({text.size(), limit, field});
  std::memcpy(b.data(), text.data(), n);
}
}  // namespace

// Written field by field, not copied as a structure, so padding and byte order of the compiler and
// processor never reach the wire.
Wire encode(const Datagram& d) {
  Wire w{};
  std::span<std::uint8_t, kDatagramBytes> b(w);
  put32(b, kMagicAt, kMagic);
  put32(b, kTypeAt, static_cast<std::uint32_t>(d.type));
  put32(b, kBuildHashAt, d.build_hash);
  put32(b, kSenderAt, d.sender);
  put32(b, kSettingsAt + 0, d.settings.shared_flags);
  put32(b, kSettingsAt + 4, d.settings.weapon_rule);
  put32(b, kSettingsAt + 8, d.settings.look_spring_bits);
  // The exact bits of the float travel, without rounding: 90.0 goes out as 0x42B40000.
  put32(b, kSettingsAt + 12, std::bit_cast<std::uint32_t>(d.settings.field_of_view));
  put32(b, kSettingsAt + 16, d.settings.widescreen);
  put32(b, kSettingsAt + 20, d.settings.load_profiles);
  put32(b, kParamAt, d.param);
  put32(b, kCountAt, d.count);
  std::copy(d.body.begin(), d.body.end(), w.begin() + kBodyOffset);
  put32(b, kHashSweepAt, d.hash_sweep);
  put32(b, kGamePlaceAt, d.game_place);
  put64(b, kTagAt, d.tag);
  put32(b, kPlayerIndexAt, d.player_index);
  put32(b, kPlayerCountAt, d.player_count);
  // The signed values keep their bits through the cast, so -1 travels as 0xFFFFFFFF and decode
  // gets -1 back.
  for (std::size_t i = 0; i < 4; ++i) put32(b, kGoneAt + 4 * i, static_cast<std::uint32_t>(d.gone_from_sweep[i]));
  put64(b, kNonceAt, d.nonce);
  return w;
}

// Refuses a wrong size or magic and checks nothing else: type, counts and settings come out as
// sent, and their ranges are for the reader to check.
std::optional<Datagram> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kDatagramBytes) return std::nullopt;
  // A span of fixed size may only be made over exactly that many bytes, so the size test has to
  // come first.
  std::span<const std::uint8_t, kDatagramBytes> b(bytes.data(), kDatagramBytes);
  if (get32(b, kMagicAt) != kMagic) return std::nullopt;
  Datagram d;
  // May hold a number that names no message type, so code that switches on it must allow for that.
  d.type = static_cast<MessageType>(get32(b, kTypeAt));
  d.build_hash = get32(b, kBuildHashAt);
  d.sender = get32(b, kSenderAt);
  d.settings.shared_flags = get32(b, kSettingsAt + 0);
  d.settings.weapon_rule = get32(b, kSettingsAt + 4);
  d.settings.look_spring_bits = get32(b, kSettingsAt + 8);
  d.settings.field_of_view = std::bit_cast<float>(get32(b, kSettingsAt + 12));
  d.settings.widescreen = get32(b, kSettingsAt + 16);
  d.settings.load_profiles = get32(b, kSettingsAt + 20);
  d.param = get32(b, kParamAt);
  d.count = get32(b, kCountAt);
  std::copy_n(bytes.begin() + kBodyOffset, kBodyBytes, d.body.begin());
  d.hash_sweep = get32(b, kHashSweepAt);
  d.game_place = get32(b, kGamePlaceAt);
  d.tag = get64(b, kTagAt);
  d.player_index = get32(b, kPlayerIndexAt);
  d.player_count = get32(b, kPlayerCountAt);
  for (std::size_t i = 0; i < 4; ++i) d.gone_from_sweep[i] = static_cast<std::int32_t>(get32(b, kGoneAt + 4 * i));
  d.nonce = get64(b, kNonceAt);
  return d;
}

Datagram make_datagram(const Session& s, MessageType type) {
  Datagram d;  // all zero, field of view 90.0
  d.type = type;
  d.build_hash = s.build_hash;
  d.sender = s.local_index;
  // Sweep 0 is a real sweep, so "no hash here" needs a value of its own; input_message replaces it
  // when it has a hash.
  d.hash_sweep = kNoHashSweep;
  for (std::size_t i = 0; i < 4; ++i) d.gone_from_sweep[i] = s.gone_from_sweep[i];
  // Player 0 sends no nonce of its own; every other player marks its datagrams with one.
  d.nonce = s.local_index != 0 ? s.local_nonce : 0;
  return d;
}

// The window ends at sweep + delay and reaches back as far as the entry limit allows, but not
// below 0. With a limit of at least six, sweep 2 and delay 3 give last 5, first 0 and six entries.
// The sums are 64-bit, because last minus the limit is negative early in a game.
InputWindow input_window(std::uint32_t sweep, std::uint32_t delay) {
  const std::int64_t last = std::int64_t(sweep) + delay;
  const std::int64_t first = std::max<std::int64_t>(0, last - (kMaxInputEntries - 1));
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last + 1 - first)};
}

// An index past the limit is ignored. Seven 4-byte values make an entry, in the order
// read_input_entry expects; stick and aim floats go as raw bits so every computer plays with
// identical values.
void write_input_entry(Datagram& d, std::uint32_t index, const InputEntry& e) {
  if (index >= kMaxInputEntries) return;
  auto b = body(d);
  const std::size_t at = index * kInputEntryBytes;
  put32(b, at + 0, static_cast<std::uint32_t>(e.present));
  put32(b, at + 4, e.buttons);
  put32(b, at + 8, std::bit_cast<std::uint32_t>(e.stick_x));
  put32(b, at + 12, std::bit_cast<std::uint32_t>(e.stick_y));
  put32(b, at + 16, e.aim_flags);
  put32(b, at + 20, std::bit_cast<std::uint32_t>(e.aim_x));
  put32(b, at + 24, std::bit_cast<std::uint32_t>(e.aim_y));
}

// Past the limit the answer is a default entry, not a read beyond the body.
InputEntry read_input_entry(const Datagram& d, std::uint32_t index) {
  InputEntry e;
  if (index >= kMaxInputEntries) return e;
  auto b = body(d);
  const std::size_t at = index * kInputEntryBytes;
  e.present = static_cast<std::int32_t>(get32(b, at + 0));
  e.buttons = get32(b, at + 4);
  e.stick_x = std::bit_cast<float>(get32(b, at + 8));
  e.stick_y = std::bit_cast<float>(get32(b, at + 12));
  e.aim_flags = get32(b, at + 16);
  e.aim_x = std::bit_cast<float>(get32(b, at + 20));
  e.aim_y = std::bit_cast<float>(get32(b, at + 24));
  return e;
}

// Sends the whole window each time, so inputs lost with one datagram come again in later ones. The
// reader gets the sweep of entry i as param + i.
Datagram input_message(const Session& s, std::uint32_t sweep, std::uint32_t delay,
                       const std::function<const InputEntry*(std::uint32_t)>& input_for, const HashRecord* hash) {
  Datagram d = make_datagram(s, MessageType::Input);
  const InputWindow w = input_window(sweep, delay);
  d.param = w.first;
  d.count = w.count;
  for (std::uint32_t i = 0; i < w.count; ++i) {
    // An unknown input leaves its slot zeroed, so it reads as not present while the entries after
    // it keep their places.
    if (const InputEntry* e = input_for ? input_for(w.first + i) : nullptr) write_input_entry(d, i, *e);
  }
  if (hash) {
    d.hash_sweep = hash->sweep;
    d.game_place = hash->game_place;
    d.tag = hash->hash;
  }
  return d;
}

Datagram join_request_message(const Session& s, bool look_spring) {
  Datagram d = make_datagram(s, MessageType::JoinRequest);
  // Bit 0 carries the sender's own choice, whatever player number it has.
  d.settings.look_spring_bits = look_spring ? 1 : 0;
  d.count = 0;  // no Controller Pak is offered
  put_text(d, kNameOffset, kNameField, kNameBytes, s.nickname);
  put_text(d, kVersionOffset, kVersionField, kVersionBytes, s.version_text);
  d.tag = 0;
  return d;
}

Datagram join_answer_message(const Session& s, const SharedSettings& settings, std::uint32_t menu_delay,
                             std::uint32_t player_index) {
  Datagram d = make_datagram(s, MessageType::JoinAnswer);
  d.settings = settings;
  d.param = menu_delay;
  put_text(d, kVersionOffset, kVersionField, kVersionBytes, s.version_text);
  d.player_index = player_index;
  return d;
}

// Shares the JoinAnswer type with an acceptance. The asker's nonce replaces our own, so the asker
// can match the answer to its request.
Datagram refusal_message(const Session& s, bool same_build, std::uint64_t nonce, Refusal why,
                         std::uint64_t challenge) {
  Datagram d = make_datagram(s, MessageType::JoinAnswer);
  d.nonce = nonce;
  if (!same_build) {
    // A build hash of 0 stands for a different build; reason and challenge are then left out, and
    // only the version text tells the asker more.
    d.build_hash = 0;
  } else {
    d.param = static_cast<std::uint32_t>(why);
    d.tag = challenge;
  }
  put_text(d, kVersionOffset, kVersionField, kVersionBytes, s.version_text);
  return d;
}

Datagram ping_message(const Session& s, std::uint64_t value) {
  Datagram d = make_datagram(s, MessageType::Ping);
  d.tag = value;
  return d;
}

// Starts from a copy of the ping, so its tag returns unchanged and the asker can match the two.
// The sender is replaced, and the nonce too unless we are player 0, who returns the ping's.
Datagram pong_message(const Session& s, const Datagram& ping) {
  Datagram d = ping;
  d.type = MessageType::Pong;
  d.sender = s.local_index;
  if (s.local_index != 0) d.nonce = s.local_nonce;
  return d;
}

Datagram start_message(const Session& s, const SharedSettings& settings, std::uint32_t player_index) {
  Datagram d = make_datagram(s, MessageType::Start);
  d.settings = settings;
  d.param = s.session_input_delay;
  d.player_index = player_index;
  d.player_count = static_cast<std::uint32_t>(s.session_players.load());
  auto b = body(d);
  // Four players' values stand side by side per kind: keys from 48 in steps of 8, checks from 80,
  // held marks from 112 in steps of 4, names from 128. read_start_table takes the same steps.
  for (std::size_t i = 0; i < 4; ++i) {
    // A player's key is simply its number, 0 to 3.
    put64(b, in_body(kKeysAt) + 8 * i, i);
    const PakRecord& pak = s.pak_records[i];
    // Without a pak the check is sent as 0, so an old value in the record doesn't get out.
    put64(b, in_body(kPakChecksAt) + 8 * i, pak.present ? pak.check : 0);
    put32(b, in_body(kPakHeldAt) + 4 * i, pak.present ? 1 : 0);
    put_text(d, kNamesAt + kNameField * i, kNameField, kNameBytes, s.player_names[i]);
  }
  return d;
}

// Values are returned as they came; pak_held is not reduced to 0 or 1 here.
StartTable read_start_table(const Datagram& d) {
  StartTable t;
  auto b = body(d);
  for (std::size_t i = 0; i < 4; ++i) {
    t.keys[i] = get64(b, in_body(kKeysAt) + 8 * i);
    t.pak_checks[i] = get64(b, in_body(kPakChecksAt) + 8 * i);
    t.pak_held[i] = get32(b, in_body(kPakHeldAt) + 4 * i);
    t.names[i] = body_text(d, kNamesAt + kNameField * i, kNameField);
  }
  return t;
}

Datagram chat_message(const Session& s, std::uint32_t author, std::uint32_t chat_id, std::string_view text) {
  Datagram d = make_datagram(s, MessageType::Chat);
  // The author, not necessarily this computer, so a line passed on for someone else keeps its
  // writer.
  d.sender = author;
  d.param = chat_id;
  // Text that doesn't fit the body is cut. No zero ends it; count alone gives its length.
  const std::size_t n = std::min(text.size(), kBodyBytes);
  d.count = static_cast<std::uint32_t>(n);
  std::memcpy(d.body.data(), text.data(), n);
  return d;
}

std::string chat_text(const Datagram& d) {
  // The count comes from the wire and may be larger than the body, so it is capped before the
  // bytes are read.
  const std::size_t n = std::min<std::size_t>(d.count, kBodyBytes);
  return std::string(reinterpret_cast<const char*>(d.body.data()), n);
}

// Repeats author and id together, since the pair tells which line is acknowledged.
Datagram chat_ack_message(const Session& s, std::uint32_t author, std::uint32_t chat_id) {
  Datagram d = make_datagram(s, MessageType::ChatAck);
  d.sender = author;
  d.param = chat_id;
  return d;
}

Datagram pak_request_message(const Session& s, std::uint64_t key, std::uint32_t first_chunk) {
  Datagram d = make_datagram(s, MessageType::PakRequest);
  d.param = first_chunk;
  // At 256 bytes a chunk, sixteen come to 4,096 bytes.
  d.count = 16;  // the most chunks one request asks for
  d.tag = key;
  return d;
}

Datagram pak_chunk_message(const Session& s, std::uint64_t key, std::uint32_t chunk,
                           std::span<const std::uint8_t, 256> bytes) {
  Datagram d = make_datagram(s, MessageType::PakChunk);
  d.param = chunk;
  d.count = 256;
  std::copy(bytes.begin(), bytes.end(), d.body.begin());
  d.tag = key;
  return d;
}

// Takes a datagram offset, not one within the body. An offset outside the body gives an empty
// text, and a field reaching past its end is shortened.
std::string body_text(const Datagram& d, std::size_t offset, std::size_t size) {
  if (offset < kBodyOffset || offset - kBodyOffset >= kBodyBytes) return {};
  const std::size_t at = offset - kBodyOffset;
  size = std::min(size, kBodyBytes - at);
  const auto* p = d.body.data() + at;
  // Stops at the first zero, or takes the whole field when there is none, so a text that fills its
  // field is still read within bounds.
  const std::size_t n = static_cast<std::size_t>(std::find(p, p + size, 0) - p);
  return std::string(reinterpret_cast<const char*>(p), n);
}
}  // namespace zvk::netplay
