#pragma once
// Controller Pak transfer between peers. No computer of this build offers
// its pak, so no transfer record ever exists: every query finds none and
// every request or chunk is ignored (pak_stand_ins.cpp until the transfer
// itself lands).
#include <cstdint>

#include "zvk/netplay/datagram.h"

namespace zvk::netplay {
struct Session;
struct Peer;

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
}  // namespace zvk::netplay
