// Microcode detection: hash the task's text and data segments and look the
// digests up in the catalogue.
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "render/gbi_database.h"
#include "render/gbi_extended.h"

namespace render {
namespace {

// One pass over a segment: the streaming state grows from one entry's size
// to the next, so each byte is read once. Entries that would run past the
// end of RDRAM cannot match and end the pass.
const GBIDatabaseEntry* matchSegment(const std::vector<GBIDatabaseEntry>& entries, const std::uint8_t* rdram,
                                     std::uint32_t rdramSize, std::uint32_t address) {
  // The result points into the entries vector passed in, so the caller must keep that vector alive
  // while it uses the match. A failed allocation gives null, which detect treats like an unknown
  // segment.
  XXH3_state_t* state = XXH3_createState();
  if (state == nullptr) return nullptr;
  XXH3_64bits_reset(state);
  std::uint64_t hashed = 0;
  std::uint64_t digest = 0;
  const GBIDatabaseEntry* match = nullptr;
  for (const GBIDatabaseEntry& entry : entries) {
    // Stopping here, rather than skipping one entry, is right only while the entries are in
    // ascending order of size. The sum is taken in 64 bits so that an address near the top of the
    // 32-bit range cannot wrap and pass.
    if (std::uint64_t(address) + entry.size > rdramSize) break;
    // The state has taken in exactly the first `hashed` bytes, and `digest` belongs to that
    // length. For sizes 0x800, 0x800 and 0x1000, the first entry hashes 0x800 bytes, the second
    // reuses the digest and the third adds the next 0x800.
    if (entry.size > hashed) {
      XXH3_64bits_update(state, rdram + address + hashed, entry.size - hashed);
      hashed = entry.size;
      digest = XXH3_64bits_digest(state);
    }
    // The loop goes on after a hit, so a later entry that also matches, such as a longer one,
    // replaces an earlier one.
    if (digest == entry.hash) match = &entry;
    if (entry.hash == kGBIDigestOnlyHash)
      std::fprintf(stdout, "HASH: 0x%016llXULL SIZE: 0x%X\n", static_cast<unsigned long long>(digest),
                   static_cast<unsigned>(hashed));
  }
  // The early break arrives here too, so the state is released on both ways out of the loop.
  XXH3_freeState(state);
  return match;
}

void setupFamily(GBI& gbi, GBIFamily family) {
  switch (family) {
    case GBIFamily::F3D: gbi.setupF3D(); break;
    case GBIFamily::F3DVariantAlpha: gbi.setupF3DVariantAlpha(); break;
    case GBIFamily::F3DVariantBeta: gbi.setupF3DVariantBeta(); break;
    case GBIFamily::F3DVariantGamma: gbi.setupF3DVariantGamma(); break;
    case GBIFamily::F3DEX: gbi.setupF3DEX(); break;
    case GBIFamily::F3DEX2: gbi.setupF3DEX2(); break;
    case GBIFamily::F3DZEX2: gbi.setupF3DZEX2(); break;
    case GBIFamily::S2DEX: gbi.setupS2DEX(); break;
    case GBIFamily::S2DEX2: gbi.setupS2DEX2(); break;
    case GBIFamily::L3DEX2: gbi.setupL3DEX2(); break;
    case GBIFamily::Unsupported:
    case GBIFamily::RDP: break;
  }
}

}  // namespace

GBIRegistry::GBIRegistry() {
  installExtendedCommands();
  // The sort has to come before detect, because matchSegment counts on entries of rising size.
  GBIDatabase::sortOnce();
}

GBI* GBIRegistry::getRDPCommandTable() {
  GBI& rdp = gbi(GBIFamily::RDP);
  // Unsupported marks a record that has not been set up yet, so the table is built on the first
  // call and later calls return it as it is.
  if (rdp.family == GBIFamily::Unsupported) {
    rdp.family = GBIFamily::RDP;
    rdp.setupCommon(false);
  }
  return &rdp;
}

GBIFunction GBIRegistry::getExtendedFunction() const { return dispatchExtendedCommand; }

GBI* GBIRegistry::detect(const std::uint8_t* rdram, std::uint32_t rdramSize, std::uint32_t textAddress,
                         std::uint32_t dataAddress) {
  // These locals own the entries that `text` and `data` point to, so they must live until the
  // candidates have been compared.
  const std::vector<GBIDatabaseEntry> textEntries = GBIDatabase::textEntries();
  const std::vector<GBIDatabaseEntry> dataEntries = GBIDatabase::dataEntries();
  const GBIDatabaseEntry* text = matchSegment(textEntries, rdram, rdramSize, textAddress);
  const GBIDatabaseEntry* data = matchSegment(dataEntries, rdram, rdramSize, dataAddress);
  if (text == nullptr || data == nullptr) {
    std::fprintf(stderr, "Unable to find a matching GBI in the current database. This game is not supported in HLE.\n");
    printMicrocodeDiagnostics(rdram, rdramSize, dataAddress);
    return nullptr;
  }

  // The last of the text entry's candidates that the data entry lists too.
  const GBIMicrocodeInfo* chosen = nullptr;
  // Candidates are compared by address, so both entries must point at the same info object. If the
  // text lists A, B, C and the data lists B, C, D, the result is C.
  for (const GBIMicrocodeInfo* candidate : text->microcodes)
    if (std::find(data->microcodes.begin(), data->microcodes.end(), candidate) != data->microcodes.end())
      chosen = candidate;
  if (chosen == nullptr) {
    std::fprintf(stderr,
                 "Unable to find a GBI that is shared between the text and data segment. Is the GBI database "
                 "configured incorrectly?\n");
    return nullptr;
  }

  GBI& record = gbi(chosen->family);
  if (record.family == GBIFamily::Unsupported) {
    record.family = chosen->family;
    record.setupCommon(true);
    setupFamily(record, chosen->family);
  }
  // Microcodes of one family share a record, so the flags are written on every detection, even
  // when the table already exists. A pointer returned earlier for that family sees the new flags
  // as well.
  record.flagLX = chosen->flagLX;
  record.flagNoN = chosen->flagNoN;
  record.flagRej = chosen->flagRej;
  record.flagH = chosen->flagH;
  record.pointLighting = chosen->pointLighting;
  lastDetected_ = chosen;
  return &record;
}

void GBIRegistry::printMicrocodeDiagnostics(const std::uint8_t* rdram, std::uint32_t rdramSize,
                                            std::uint32_t dataAddress) {
  // This also keeps the subtraction for `length` below from wrapping.
  if (dataAddress >= rdramSize) return;
  // The N64's byte order: RDRAM byte k of the segment is host byte k ^ 3.
  char copy[2048];
  const std::uint32_t length = std::min<std::uint32_t>(sizeof(copy), rdramSize - dataAddress);
  for (std::uint32_t k = 0; k < length; ++k) {
    // Bytes 4, 5, 6 and 7 are read from host offsets 7, 6, 5 and 4. The exchange can lead past the
    // end when the RDRAM size is not a multiple of four, hence the check on the next line.
    const std::uint32_t at = (dataAddress + k) ^ 3u;
    copy[k] = at < rdramSize ? static_cast<char>(rdram[at]) : 0;
  }
  const std::string_view all(copy, length);
  const std::size_t start = all.find("RSP");
  if (start == std::string_view::npos) return;
  // The name runs to the first byte of value 10 or less, such as a newline or a zero, or to the
  // end of the copy.
  std::size_t end = start;
  while (end < length && static_cast<unsigned char>(copy[end]) > 10) ++end;
  const std::string_view name = all.substr(start, end - start);
  // The view is not null-terminated, so its length is passed as the precision.
  std::fprintf(stderr, "Detected name in data: %.*s\n", static_cast<int>(name.size()), name.data());

  // An aligned word is already in host order and needs no exchange; a misaligned or out-of-range
  // one reads as 0.
  auto word = [&](std::uint32_t offset) -> std::uint32_t {
    const std::uint64_t at = std::uint64_t(dataAddress) + offset;
    if (at + 4 > rdramSize || (at & 3u) != 0) return 0;
    std::uint32_t v;
    std::memcpy(&v, rdram + at, 4);
    return v;
  };
  // The two halves of a host word are swapped, so with a word-aligned segment offset 0x414 is read
  // at 0x416.
  auto half = [&](std::uint32_t offset) -> std::uint32_t {
    const std::uint64_t at = (std::uint64_t(dataAddress) + offset) ^ 2u;
    if (at + 2 > rdramSize) return 0;
    std::uint16_t v;
    std::memcpy(&v, rdram + at, 2);
    return v;
  };
  const bool versionTwo = name.size() >= 5 && name.find("2.") != std::string_view::npos;
  if (versionTwo && name.find("F3DEX") != std::string_view::npos) {
    std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x410) + half(0x414) + 1);
    std::fprintf(stderr, "Estimated data size is 0x%X\n", half(0x380));
  }
  if (versionTwo && name.find("S2DEX") != std::string_view::npos)
    std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x31C) + half(0x320) + 1);
}

}  // namespace render
