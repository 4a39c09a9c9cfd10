#pragma once
// Controller Pak transfer between peers: an image travels in 128 chunks of
// 256 bytes, asked for by PakRequest and carried by PakChunk, at most 16
// chunks a burst and one burst per peer every 20 ms, checked whole when the
// last chunk is in. No computer of this build offers its pak, so nothing
// but tests makes a transfer record: every request or chunk finds none.
#include <cstdint>
#include <span>

#include "zvk/netplay/datagram.h"

namespace zvk::netplay {
struct Session;
struct Peer;

inline constexpr std::uint32_t kPakChunks = 128, kPakChunkBytes = 256, kPakChunksPerBurst = 16;

// True when the record of `key` exists and all its chunks are in.
bool pak_complete(const Session& session, std::uint64_t key);
void request_pak(Session& session, Peer& peer, std::uint64_t key);
void send_pak_chunks(Session& session, Peer& peer, std::uint64_t key, std::uint64_t tag, std::uint32_t first,
                     std::uint32_t count);
void on_pak_chunk(Session& session, const Datagram& d);
// Forgets the records of joiners that went away: every key but 0 and the
// nonces of the slots in use.
void drop_stale_transfers(Session& session);
void clear_transfers(Session& session);

// 64-bit FNV-1a over the image, the value a complete image must match.
std::uint64_t pak_check_value(std::span<const std::uint8_t> image);
// Test-only, since this build never shares a pak: a record under `key`,
// complete with `image` when it holds 32,768 bytes, else empty and waiting
// for an image of check value `expected_check`.
void add_pak_transfer(Session& session, std::uint64_t key, std::uint64_t expected_check,
                      std::span<const std::uint8_t> image = {});
}  // namespace zvk::netplay
