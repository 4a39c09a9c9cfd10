// No transfer record exists in this build (no joiner offers its pak), so
// each operation finds nothing to do; the transfer work replaces this file.
#include "zvk/netplay/pak.h"

namespace zvk::netplay {
bool pak_complete(const Session&, std::uint64_t) { return false; }
void request_pak(Session&, Peer&, std::uint64_t) {}
void send_pak_chunks(Session&, Peer&, std::uint64_t, std::uint64_t, std::uint32_t, std::uint32_t) {}
void on_pak_chunk(Session&, const Datagram&) {}
void drop_stale_transfers(Session&) {}
void clear_transfers(Session&) {}
}  // namespace zvk::netplay
