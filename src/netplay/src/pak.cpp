/*
 * Moves Controller Pak images between players in chunks, one transfer record per key in the
 * session. The receiving side asks with request_pak from its first gap, the side with the whole
 * image answers with a burst from send_pak_chunks, and on_pak_chunk files what arrives. Nothing
 * here repeats by itself: lost chunks come only with a further request.
 */
#include "zvk/netplay/pak.h"

#include <algorithm>

#include "platform/time.h"
#include "zvk/netplay/session.h"
#include "zvk/netplay/socket.h"
#include "zvk/pak/pak.h"

namespace zvk::netplay {
namespace {
constexpr std::int64_t kBurstEvery = 20'000'000;

PakTransfer* find(Session& s, std::uint64_t key) {
  const auto it = s.pak_transfers.find(key);
  return it == s.pak_transfers.end() ? nullptr : &it->second;
}
}  // namespace

bool pak_complete(const Session& s, std::uint64_t key) {
  const auto it = s.pak_transfers.find(key);
  return it != s.pak_transfers.end() && it->second.received_count == kPakChunks;
}

void request_pak(Session& s, Peer& peer, std::uint64_t key) {
  const PakTransfer* t = find(s, key);
  if (t == nullptr || t->received_count == kPakChunks) return;
  // The count check above means a gap exists, so first is a valid index. Chunks held beyond it may
  // be sent again and are then ignored.
  const auto first = static_cast<std::uint32_t>(std::find(t->received.begin(), t->received.end(), false) - t->received.begin());
  send_datagram(s, pak_request_message(s, key, first), peer.address);
}

void send_pak_chunks(Session& s, Peer& peer, std::uint64_t key, std::uint64_t tag, std::uint32_t first,
                     std::uint32_t count) {
  const PakTransfer* t = find(s, key);
  if (t == nullptr || first >= kPakChunks || t->received_count != kPakChunks) return;
  const std::int64_t now = platform::time::monotonic_ns();
  // One burst per peer every 20 ms; a request in between is dropped, not queued.
  if (now - peer.last_pak_send < kBurstEvery) return;
  peer.last_pak_send = now;
  // first is below kPakChunks by now, so the subtraction can't wrap, and a burst near the end is
  // cut short.
  const std::uint32_t n = std::min({count, kPakChunksPerBurst, kPakChunks - first});
  for (std::uint32_t c = first; c < first + n; ++c) {
    const std::span<const std::uint8_t, kPakChunkBytes> bytes(t->image.data() + c * kPakChunkBytes, kPakChunkBytes);
    send_datagram(s, pak_chunk_message(s, tag, c, bytes), peer.address);
  }
}

void on_pak_chunk(Session& s, const Datagram& d) {
  PakTransfer* t = find(s, d.tag);
  if (t == nullptr || t->received_count == kPakChunks) return;
  // The index is checked before it is used, and a duplicate must not raise received_count, or the
  // image would count as whole with a gap in it.
  if (d.param >= kPakChunks || d.count != kPakChunkBytes || t->received[d.param]) return;
  std::copy_n(d.body.begin(), kPakChunkBytes, t->image.begin() + d.param * kPakChunkBytes);
  t->received[d.param] = true;
  if (++t->received_count < kPakChunks) return;
  if (pak_check_value(t->image) == t->expected_check &&
      zvk::pak::is_valid_image(std::span<const std::uint8_t>(t->image)))
    return;
  log_text("a Controller Pak came through wrong: asking for it again");
  // Nothing tells which chunk was bad, so all are forgotten and the next request starts at chunk
  // 0.
  t->received.fill(false);
  t->received_count = 0;
}

void drop_stale_transfers(Session& s) {
  std::erase_if(s.pak_transfers, [&](const auto& entry) {
    const std::uint64_t key = entry.first;
    // Key 0 stays: host_receives ignores a nonce of 0, so no seat could vouch for it.
    if (key == 0) return false;
    return std::none_of(s.peers.begin() + 1, s.peers.end(), [&](const Peer& p) { return p.in_use && p.nonce == key; });
  });
}

void clear_transfers(Session& s) { s.pak_transfers.clear(); }

std::uint64_t pak_check_value(std::span<const std::uint8_t> image) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::uint8_t b : image) h = (h ^ b) * 1099511628211ull;
  return h;
}

void add_pak_transfer(Session& s, std::uint64_t key, std::uint64_t expected_check, std::span<const std::uint8_t> image) {
  PakTransfer& t = s.pak_transfers[key];
  t = PakTransfer{};
  t.key = key;
  t.expected_check = expected_check;
  // An image of another size, an empty one included, leaves the fresh record for chunks to fill.
  if (image.size() != t.image.size()) return;
  std::copy(image.begin(), image.end(), t.image.begin());
  t.received.fill(true);
  t.received_count = kPakChunks;
}
}  // namespace zvk::netplay
