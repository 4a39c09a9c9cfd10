// The Controller Pak transfer, with records made by the test-only hook:
// this build never shares a pak itself.
#include <map>

#include "kit/fake_clock.h"
#include "mesh.h"
#include "zvk/netplay/pak.h"
#include "zvk/netplay/pump.h"
#include "zvk/pak/pak.h"

using namespace netplay_test;
using MT = np::MessageType;

namespace {
constexpr std::int64_t kMs = 1'000'000;

zvk::pak::PakImage sample_image() {
  zvk::pak::PakImage image{};
  zvk::pak::format_blank_pak(image);
  // The formatted bytes stay below 0x500, where chunk 5 begins. Above it each value is cut to 8
  // bits: k = 9481 gives 66370, stored as 66.
  for (std::size_t k = 0x500; k < image.size(); ++k) image[k] = static_cast<std::uint8_t>(k * 7 + 3);
  return image;
}

TEST(PakTransfer, WithoutRecordsNothingIsCompleteAndNothingIsSent) {
  np::Session s;
  identify(s);
  ASSERT_TRUE(np::open_socket(s, "host", {}, "0"));
  RawPeer raw;
  np::Peer peer;
  peer.address = raw.address;
  // Key 0, small keys and a joiner's nonce (0x1001) alike: with no transfer under the key, all
  // three calls must return without sending.
  for (std::uint64_t key : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}, nonce_of(1)}) {
    EXPECT_FALSE(np::pak_complete(s, key));
    np::request_pak(s, peer, key);
    np::send_pak_chunks(s, peer, key, key, 0, 16);
  }
  EXPECT_TRUE(raw.drain().empty());
}

// A request for count chunks from first, and the chunks that must answer it. The count is cut to
// 16, then the run stops at chunk 127: 120 + 16 would reach 136, so eight go out.
struct BurstCase {
  std::uint32_t first, count;
  std::vector<std::uint32_t> chunks;
};

TEST(PakTransfer, ABurstHoldsAtMost16ChunksUpToTheLast) {
  np::Session s;
  identify(s);
  ASSERT_TRUE(np::open_socket(s, "host", {}, "0"));
  const auto image = sample_image();
  np::add_pak_transfer(s, 0, np::pak_check_value(image), image);
  ASSERT_TRUE(np::pak_complete(s, 0));
  RawPeer raw;
  const std::vector<BurstCase> cases = {
      {120, 16, {120, 121, 122, 123, 124, 125, 126, 127}},
      {128, 16, {}},
      {0, 40, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {126, 1, {126}},
  };
  for (const BurstCase& c : cases) {
    // A new Peer for each case, because the 20 ms wait between bursts is kept per peer: with one
    // shared, the request for chunk 126 would follow the previous burst too soon and get nothing.
    np::Peer peer;
    peer.address = raw.address;
    np::send_pak_chunks(s, peer, 0, 2, c.first, c.count);
    std::vector<std::uint32_t> got;
    for (const auto& d : raw.drain()) {
      ASSERT_EQ(d.type, MT::PakChunk);
      // The caller's tag comes back, not the key 0 that found the image.
      EXPECT_EQ(d.tag, 2u);
      EXPECT_EQ(d.count, 256u);
      EXPECT_TRUE(std::equal(d.body.begin(), d.body.begin() + 256, image.begin() + d.param * 256)) << d.param;
      got.push_back(d.param);
    }
    EXPECT_EQ(got, c.chunks) << c.first;
    // A second request within 20 ms gets nothing.
    if (!c.chunks.empty()) {
      np::send_pak_chunks(s, peer, 0, 2, c.first, c.count);
      EXPECT_TRUE(raw.drain().empty()) << c.first;
    }
  }
}

TEST(PakTransfer, ChunksOutOfRangeWrongInLengthOrRepeatedAreIgnored) {
  np::Session s;
  const auto image = sample_image();
  np::add_pak_transfer(s, 5, np::pak_check_value(image));
  // Index 200 lies past the image's 128 chunks, so its body is left unfilled; the copy would start
  // at byte 51200 of 32768.
  const auto chunk = [&](std::uint64_t tag, std::uint32_t index, std::uint32_t count) {
    np::Datagram d = message(MT::PakChunk, 0, 0);
    d.tag = tag;
    d.param = index;
    d.count = count;
    if (index < 128) std::copy_n(image.begin() + index * 256, 256, d.body.begin());
    return d;
  };
  // One thing wrong in each: a length of 255, an index above 127, a tag with no transfer behind
  // it.
  for (const np::Datagram& d : {chunk(5, 3, 255), chunk(5, 200, 256), chunk(6, 3, 256)}) np::on_pak_chunk(s, d);
  EXPECT_EQ(s.pak_transfers[5].received_count, 0u);
  np::on_pak_chunk(s, chunk(5, 3, 256));
  np::Datagram again = chunk(5, 3, 256);
  again.body[0] ^= 0xFF;  // a repeat is not stored over the first
  np::on_pak_chunk(s, again);
  EXPECT_EQ(s.pak_transfers[5].received_count, 1u);
  EXPECT_EQ(s.pak_transfers[5].image[3 * 256], image[3 * 256]);
}

// A joiner fetching the host's own image every 50 ms, as its lobby does.
TEST(PakTransfer, AnImageCrossesInRoundsAndACorruptedOneComesAgainWhole) {
  // Made before the mesh, so that the times seat() writes come from this clock too.
  kit::FakeClock clock;
  Mesh mesh(2, 1);
  np::Session& host = *mesh.peers[0];
  np::Session& joiner = *mesh.peers[1];
  const auto image = sample_image();
  const std::uint64_t check = np::pak_check_value(image);
  np::add_pak_transfer(host, 0, check, image);
  host.pak_records[0] = {true, 0, check};
  np::add_pak_transfer(joiner, 0, check);
  std::map<std::int64_t, std::vector<std::uint32_t>> bursts;  // by send time
  bool corrupted = false;
  // Sees each datagram before it goes out; returning true holds it back. Time stands still during
  // a pump, so the chunks of one burst share a map key.
  host.drop_send = [&](const np::Datagram& d, const net::Address& to) {
    if (d.type != MT::PakChunk) return false;
    bursts[clock.now_ns()].push_back(d.param);
    if (d.param != 37 || corrupted) return false;
    corrupted = true;  // this one goes out with one bit changed instead
    np::Datagram bad = d;
    bad.body[9] ^= 0x10;
    const np::Wire w = np::encode(bad);
    // Sent through the socket itself, around this hook. Image byte 37 * 256 + 9 = 9481 arrives as
    // 0x52 instead of 0x42.
    host.session_socket.send_to(std::as_bytes(std::span(w)), to);
    return true;
  };
  testing::internal::CaptureStderr();
  int rounds = 0;
  // In this order one round carries a request out and its burst back. The 50 ms step outlasts the
  // 20 ms wait, and the limit of 200 ends a transfer that never completes.
  while (!np::pak_complete(joiner, 0) && rounds < 200) {
    ++rounds;
    np::request_pak(joiner, joiner.peers[0], 0);
    np::pump(host);
    np::pump(joiner);
    clock.advance(50 * kMs);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(np::pak_complete(joiner, 0)) << rounds;
  EXPECT_TRUE(joiner.pak_transfers[0].image == image);
  std::size_t sent = 0;
  for (const auto& [when, chunks] : bursts) {
    EXPECT_LE(chunks.size(), 16u);
    sent += chunks.size();
  }
  for (auto it = bursts.begin(); std::next(it) != bursts.end(); ++it)
    EXPECT_GE(std::next(it)->first - it->first, 20 * kMs);
  // Two passes of 128. The check value covers the whole image and can't tell which chunk is bad,
  // so all of them are fetched again.
  EXPECT_EQ(sent, 256u);  // the whole image twice
  EXPECT_GE(rounds, 16);  // at least eight rounds for each
  std::size_t wrong = 0;
  const std::string line = "[NET] a Controller Pak came through wrong: asking for it again\n";
  // One failed check logs one line; the second, intact pass must add none.
  for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++wrong;
  EXPECT_EQ(wrong, 1u) << err;
}
}  // namespace
