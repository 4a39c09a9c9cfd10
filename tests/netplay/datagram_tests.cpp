/*
 * Pins the 544-byte netplay datagram, byte by byte. A table of fixtures pairs each message built
 * by the production helpers with an image written by hand from literal offsets. One test encodes
 * the messages and compares them with the images, another decodes the images and compares them
 * with the messages, so the two directions are checked apart. The remaining tests cover malformed
 * sizes and magic, the input window, text cutting and the joiner's pong.
 */
#include <gtest/gtest.h>

#include <vector>

#include "zvk/netplay/datagram.h"
#include "zvk/netplay/session.h"

namespace np = zvk::netplay;
using np::MessageType;

namespace {
constexpr std::uint32_t kHash = 0xA6B4DA20;
// Eight different bytes, so a swapped byte order or a half-written nonce cannot match by chance.
constexpr std::uint64_t kJoinerNonce = 0x1122334455667788;
// IEEE-754 bit patterns of 90.0f and 74.5f, since the image holds floats as their raw 32 bits.
constexpr std::uint32_t kFov90 = 0x42B40000, kFov74_5 = 0x42950000;

// The expected wire image, written byte by byte.
struct Bytes {
  // Starts all zero, so any byte a fixture leaves unwritten is expected to be zero on the wire.
  np::Wire w{};
  Bytes& u32(std::size_t at, std::uint32_t v) {
    // Low byte first whatever the machine's own order: 0x42B40000 at 28 becomes 00 00 B4 42.
    for (int i = 0; i < 4; ++i) w[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return *this;
  }
  Bytes& u64(std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) w[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    return *this;
  }
  // Writes neither length nor terminator; the zeros already in the image pad the field.
  Bytes& text(std::size_t at, std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) w[at + i] = static_cast<std::uint8_t>(t[i]);
    return *this;
  }
};

// What every message starts as: magic, type, build, sender, the default
// field of view, no state hash, the gone table and the nonce.
Bytes template_bytes(MessageType type, std::uint32_t sender, std::uint64_t nonce) {
  Bytes b;
  b.text(0, "KRVN").u32(4, static_cast<std::uint32_t>(type)).u32(8, kHash).u32(12, sender).u32(28, kFov90);
  b.u32(496, 0xFFFFFFFF);
  // One entry per player index, 0xFFFFFFFF where nothing is set. The 120 for index 1 must agree
  // with make_peer.
  b.u32(520, 0xFFFFFFFF).u32(524, 120).u32(528, 0xFFFFFFFF).u32(532, 0xFFFFFFFF);
  return b.u64(536, nonce);
}

void make_peer(np::Session& s, std::uint32_t index) {
  s.build_hash = kHash;
  s.local_index = index;
  s.local_nonce = kJoinerNonce;  // the host never sends its own
  s.gone_from_sweep[1] = 120;
  s.nickname = "Ann";
  s.version_text = "1.4.2 (3fa9c01)";
}

np::SharedSettings some_settings() { return {0x4F, 2, 0b101, 74.5f, 1, 0}; }
// Call this after template_bytes, because it replaces the default field of view at 28 with 74.5.
void settings_bytes(Bytes& b) { b.u32(16, 0x4F).u32(20, 2).u32(24, 0b101).u32(28, kFov74_5).u32(32, 1).u32(36, 0); }

np::InputEntry some_input() { return {1, 0x8000, 0.5f, -1.0f, 3, 2.0f, -0.25f}; }
// An entry is seven 4-byte fields, 28 bytes in all, with floats as bit patterns: 0.5f is
// 0x3F000000 and -0.25f is 0xBE800000.
void input_bytes(Bytes& b, std::size_t at) {
  b.u32(at, 1).u32(at + 4, 0x8000).u32(at + 8, 0x3F000000).u32(at + 12, 0xBF800000);
  b.u32(at + 16, 3).u32(at + 20, 0x40000000).u32(at + 24, 0xBE800000);
}

struct Fixture {
  const char* name;
  np::Datagram message;
  Bytes expected;
};

// The order is part of the contract: each fixture sits at the numeric value of its MessageType,
// and the decoding test picks entries 0, 1, 8 and 9 by index. The sessions are static, but each
// call sets the same fields again, so repeated calls give equal fixtures.
std::vector<Fixture> every_type() {
  static np::Session host, joiner;
  make_peer(host, 0);
  make_peer(joiner, 2);
  host.session_players = 3;
  host.session_input_delay = 5;
  host.player_names = {"Host", "Ann", "Bo", ""};
  std::vector<Fixture> out;

  {
    const np::InputEntry in = some_input();
    const np::HashRecord hash{95, 0x0302, 0xDEADBEEFCAFEF00D};
    // Null means no input for that sweep; its slot stays zero.
    auto input_for = [&](std::uint32_t sweep) -> const np::InputEntry* {
      return sweep == 90 || sweep == 103 ? &in : nullptr;
    };
    Bytes b = template_bytes(MessageType::Input, 2, kJoinerNonce);
    // Sweep 100 with delay 3 ends at 103, and sixteen entries back from there start at 88. Sweep
    // 90 is therefore slot 2 and sweep 103 slot 15, whose last byte is 495, just before the hash
    // fields at 496.
    b.u32(40, 88).u32(44, 16);
    input_bytes(b, 48 + 28 * 2);
    input_bytes(b, 48 + 28 * 15);
    b.u32(496, 95).u32(500, 0x0302).u64(504, 0xDEADBEEFCAFEF00D);
    out.push_back({"Input", np::input_message(joiner, 100, 3, input_for, &hash), b});
  }
  {
    Bytes b = template_bytes(MessageType::JoinRequest, 2, kJoinerNonce);
    // The flag passed as true shares offset 24 with a settings field, which a join request does
    // not fill.
    b.u32(24, 1).text(48, "Ann").text(64, "1.4.2 (3fa9c01)");
    out.push_back({"JoinRequest", np::join_request_message(joiner, true), b});
  }
  {
    Bytes b = template_bytes(MessageType::JoinAnswer, 0, 0);
    settings_bytes(b);
    b.u32(40, 4).text(64, "1.4.2 (3fa9c01)").u32(512, 2);
    out.push_back({"JoinAnswer", np::join_answer_message(host, some_settings(), 4, 2), b});
  }
  out.push_back({"Ready", np::make_datagram(joiner, MessageType::Ready),
                 template_bytes(MessageType::Ready, 2, kJoinerNonce)});
  out.push_back({"Leave", np::make_datagram(host, MessageType::Leave), template_bytes(MessageType::Leave, 0, 0)});
  {
    Bytes b = template_bytes(MessageType::Ping, 2, kJoinerNonce);
    b.u64(504, 123456789);
    out.push_back({"Ping", np::ping_message(joiner, 123456789), b});
  }
  {
    // The host returns the joiner's ping: the joiner's nonce stays.
    Bytes b = template_bytes(MessageType::Pong, 0, kJoinerNonce);
    b.u64(504, 123456789);
    out.push_back({"Pong", np::pong_message(host, np::ping_message(joiner, 123456789)), b});
  }
  out.push_back({"HolePunch", np::make_datagram(host, MessageType::HolePunch),
                 template_bytes(MessageType::HolePunch, 0, 0)});
  {
    Bytes b = template_bytes(MessageType::Start, 0, 0);
    settings_bytes(b);
    // The 5 and the 3 come from the host session's input delay and player count; only the 1 at 512
    // is an argument.
    b.u32(40, 5).u32(512, 1).u32(516, 3);
    // Four 8-byte keys fill 48 to 79. The names start at 128, 16 bytes apart, and the empty fourth
    // one leaves zeros at 176.
    for (std::uint64_t i = 0; i < 4; ++i) b.u64(48 + 8 * i, i);
    b.text(128, "Host").text(144, "Ann").text(160, "Bo");
    out.push_back({"Start", np::start_message(host, some_settings(), 1), b});
  }
  {
    Bytes b = template_bytes(MessageType::Chat, 2, 0);  // relayed by the host with its author
    b.u32(40, 7).u32(44, 8).text(48, "hi there");
    out.push_back({"Chat", np::chat_message(host, 2, 7, "hi there"), b});
  }
  {
    // The sender field holds the 0 passed in, not the joiner's own index 2, while the nonce is
    // still the joiner's.
    Bytes b = template_bytes(MessageType::ChatAck, 0, kJoinerNonce);
    b.u32(40, 3);
    out.push_back({"ChatAck", np::chat_ack_message(joiner, 0, 3), b});
  }
  {
    Bytes b = template_bytes(MessageType::PakRequest, 2, kJoinerNonce);
    b.u32(40, 16).u32(44, 16).u64(504, 2);
    out.push_back({"PakRequest", np::pak_request_message(joiner, 2, 16), b});
  }
  {
    std::array<std::uint8_t, 256> chunk;
    // Counts down from 255 to 0, so no two bytes are equal and a shifted copy shows.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(255 - i);
    Bytes b = template_bytes(MessageType::PakChunk, 0, 0);
    // The joiner's nonce travels in the field at 504; the usual nonce field at 536 stays zero
    // because the host sends this.
    b.u32(40, 5).u32(44, 256).u64(504, kJoinerNonce);
    for (std::size_t i = 0; i < chunk.size(); ++i) b.w[48 + i] = chunk[i];
    out.push_back({"PakChunk", np::pak_chunk_message(host, kJoinerNonce, 5, chunk), b});
  }
  return out;
}
}  // namespace

TEST(Datagram, EveryTypeMatchesItsWireImage) {
  const auto fixtures = every_type();
  ASSERT_EQ(fixtures.size(), 13u);
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const Fixture& f = fixtures[i];
    // Ties the fixture order to the enum's numbers, so renumbering a type fails here.
    EXPECT_EQ(static_cast<std::size_t>(f.message.type), i) << f.name;
    const np::Wire wire = np::encode(f.message);
    for (std::size_t at = 0; at < wire.size(); ++at)
      ASSERT_EQ(wire[at], f.expected.w[at]) << f.name << " differs at byte " << at;
  }
}

TEST(Datagram, DecodingGivesEveryFieldBack) {
  for (const Fixture& f : every_type()) {
    // Decodes the handwritten image rather than encode's output, so matching mistakes in both
    // functions cannot cancel out.
    const auto decoded = np::decode(f.expected.w);
    ASSERT_TRUE(decoded) << f.name;
    EXPECT_EQ(*decoded, f.message) << f.name;
  }
  // Readers of the typed payloads.
  const auto fixtures = every_type();
  const np::Datagram& input = fixtures[0].message;
  // Slot 2 is sweep 90, which had input; slot 3 is sweep 91, which had none and reads back as a
  // default entry.
  EXPECT_EQ(np::read_input_entry(input, 2), some_input());
  EXPECT_EQ(np::read_input_entry(input, 3), np::InputEntry{});
  EXPECT_EQ(np::body_text(fixtures[1].message, np::kNameOffset, np::kNameField), "Ann");
  EXPECT_EQ(np::body_text(fixtures[1].message, np::kVersionOffset, np::kVersionField), "1.4.2 (3fa9c01)");
  const np::StartTable table = np::read_start_table(fixtures[8].message);
  EXPECT_EQ(table.keys, (std::array<std::uint64_t, 4>{0, 1, 2, 3}));
  EXPECT_EQ(table.names, (std::array<std::string, 4>{"Host", "Ann", "Bo", ""}));
  EXPECT_EQ(np::chat_text(fixtures[9].message), "hi there");
}

TEST(Datagram, OnlyWholeMessagesDecode) {
  const np::Wire wire = np::encode(np::Datagram{});
  std::vector<std::uint8_t> bytes(wire.begin(), wire.end());
  EXPECT_TRUE(np::decode(bytes));
  bytes.push_back(0);
  EXPECT_FALSE(np::decode(bytes));
  // Was 545 bytes, now one short of 544; the size must match exactly in both directions.
  bytes.resize(543);
  EXPECT_FALSE(np::decode(bytes));
  np::Wire wrong = wire;
  wrong[0] = 'k';
  EXPECT_FALSE(np::decode(wrong));
  // A type no build knows still comes back as sent, for the receiver to drop.
  np::Wire odd = wire;
  odd[4] = 200;
  EXPECT_EQ(static_cast<std::uint32_t>(np::decode(odd)->type), 200u);
}

TEST(Datagram, InputWindows) {
  struct Case {
    std::uint32_t sweep, delay, first, count;
  } cases[] = {{0, 3, 0, 4}, {100, 3, 88, 16}, {12, 3, 0, 16}, {13, 3, 1, 16}, {0, 0, 0, 1}};
  for (const Case& c : cases) {
    const np::InputWindow w = np::input_window(c.sweep, c.delay);
    EXPECT_EQ(w.first, c.first) << c.sweep;
    EXPECT_EQ(w.count, c.count) << c.sweep;
  }
  np::Session s;
  // With no input source and no hash the message is still built, and the hash sweep reads
  // 0xFFFFFFFF.
  const np::Datagram d = np::input_message(s, 0, 3, nullptr, nullptr);
  EXPECT_EQ(d.param, 0u);
  EXPECT_EQ(d.count, 4u);
  EXPECT_EQ(d.hash_sweep, 0xFFFFFFFFu);
  EXPECT_EQ(d.tag, 0u);
}

TEST(Datagram, LongNameAndVersionAreCut) {
  np::Session s;
  s.local_index = 1;
  s.nickname = "ABCDEFGHIJKLMNOPQRST";
  s.version_text = std::string(40, 'v');
  const np::Wire w = np::encode(np::join_request_message(s, false));
  // Twelve of the twenty letters survive, and the rest of the 16-byte field is zero.
  EXPECT_EQ(std::string(w.begin() + 48, w.begin() + 64), std::string("ABCDEFGHIJKL") + std::string(4, '\0'));
  // The 32-byte version field keeps 31 characters so that a terminating zero fits; byte 96 shows
  // nothing spilled over.
  EXPECT_EQ(std::string(w.begin() + 64, w.begin() + 96), std::string(31, 'v') + '\0');
  EXPECT_EQ(w[96], 0);
}

TEST(Datagram, JoinerPongCarriesItsOwnNonce) {
  np::Session host, joiner;
  host.gone_from_sweep[3] = 7;
  joiner.local_index = 1;
  joiner.local_nonce = 99;
  // A negative value checks that the pong returns the tag's bits unchanged.
  const np::Datagram ping = np::ping_message(host, -5);
  const np::Datagram pong = np::pong_message(joiner, ping);
  EXPECT_EQ(pong.type, MessageType::Pong);
  EXPECT_EQ(pong.sender, 1u);
  EXPECT_EQ(pong.nonce, 99u);
  EXPECT_EQ(pong.tag, ping.tag);
  // The 7 at index 3 was set only on the host, so the pong must carry the ping's table and not the
  // joiner's own.
  EXPECT_EQ(pong.gone_from_sweep, ping.gone_from_sweep);  // the rest as received
}
