/*
 * Hashes stretches of texture memory together with their layout and keeps the results in queued.
 * Both hash methods insert what they return, queueKnownHash inserts a hash computed elsewhere, and
 * eraseHashes takes a list of them out again.
 */
#include <algorithm>
#include <xxhash.h>

#include "render/emulator_state.h"

namespace render {

std::uint64_t TMEMHashSet::hashTMEMRange(const RDP& rdp, std::uint32_t start, std::uint32_t length) {
  // Start is clamped first so that the subtraction below cannot wrap; a start past the end leaves
  // length 0.
  start = std::min<std::uint32_t>(start, RDP::kTMEMSize);
  length = std::min<std::uint32_t>(length, RDP::kTMEMSize - start);
  XXH3_state_t* s = XXH3_createState();
  XXH3_64bits_reset(s);
  XXH3_64bits_update(s, rdp.tmem.data() + start, length);
  // Equal bytes at another place or of another length hash differently.
  const std::uint16_t tail[2] = {static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(length)};
  XXH3_64bits_update(s, tail, sizeof tail);
  const std::uint64_t hash = XXH3_64bits_digest(s);
  XXH3_freeState(s);
  queued.insert(hash);
  return hash;
}

std::uint64_t TMEMHashSet::hashTMEM(const RDP& rdp, const TileDescriptor& tile, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t tlut) {
  // Stand-in for the texture cache's tile hash: the bytes the tile can
  // address plus its layout, so equal TMEM contents give equal hashes.
  const std::uint32_t start = (std::uint32_t(tile.tmem) * 8) & 0xFFFu;
  const std::uint64_t bytes = std::uint64_t(tile.line) * 8 * height + ((std::uint64_t(width) << std::min<std::uint8_t>(tile.siz, 3)) >> 1);
  const std::uint32_t length = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, RDP::kTMEMSize - start));
  XXH3_state_t* s = XXH3_createState();
  XXH3_64bits_reset(s);
  XXH3_64bits_update(s, rdp.tmem.data() + start, length);
  const std::uint32_t layout[6] = {tile.fmt, tile.siz, tile.line, width, height, tlut};
  XXH3_64bits_update(s, layout, sizeof layout);
  // With a palette in use, bytes 2048 to 4095 count too, so a palette change alone gives a new
  // hash.
  if (tlut != 0) XXH3_64bits_update(s, rdp.tmem.data() + 2048, 2048);
  const std::uint64_t hash = XXH3_64bits_digest(s);
  XXH3_freeState(s);
  queued.insert(hash);
  return hash;
}

void TMEMHashSet::queueKnownHash(std::uint64_t hash) { queued.insert(hash); }

void TMEMHashSet::eraseHashes(const std::vector<std::uint64_t>& hashes) {
  for (std::uint64_t h : hashes) queued.erase(h);
}

}  // namespace render
