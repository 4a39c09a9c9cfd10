#pragma once
// The catalogue of graphics microcodes the renderer recognises: one row per
// microcode build (name, family, variant flags) and the identification
// entries, each pairing a hashed prefix length and its XXH3-64 with the rows
// whose segment has that prefix.
//
// Entries for builds whose bytes are not at hand are added at run time
// through registerEntry (the synthetic game, tests, a modder cataloguing a new
// build); the shipped rows and entries are never edited. The entry lists are
// process-wide, guarded by one mutex; detection takes a snapshot.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "render/gbi.h"

namespace render {

struct GBIMicrocodeInfo {
  std::string_view name;
  GBIFamily family;
  bool flagLX;
  bool flagNoN;
  bool flagRej;
  bool flagH;
  bool pointLighting;

  // The four flag bytes read as one 32-bit value: 0x1 LX, 0x100 NoN,
  // 0x10000 Rej, 0x1000000 H.
  std::uint32_t variantFlags() const {
    return (flagLX ? 0x1u : 0u) | (flagNoN ? 0x100u : 0u) | (flagRej ? 0x10000u : 0u) | (flagH ? 0x1000000u : 0u);
  }
};

struct GBIDatabaseEntry {
  std::uint32_t size;  // leading bytes hashed, a multiple of 8
  // XXH3-64 (seed 0) of those bytes as they lie in RDRAM (32-bit words in
  // host order). All ones only prints the digest at this size.
  std::uint64_t hash;
  std::vector<const GBIMicrocodeInfo*> microcodes;  // 1 to 3, order decides ties
};

constexpr std::uint64_t kGBIDigestOnlyHash = 0xFFFFFFFFFFFFFFFFull;

enum class GBISegment { Text, Data };

class GBIDatabase {
 public:
  // The 110 rows, in catalogue order.
  static std::span<const GBIMicrocodeInfo> microcodes();
  static const GBIMicrocodeInfo* findMicrocode(std::string_view name);

  // Snapshots of the entry lists, sorted by size (ascending).
  static std::vector<GBIDatabaseEntry> textEntries();
  static std::vector<GBIDatabaseEntry> dataEntries();
  static std::vector<GBIDatabaseEntry> entries(GBISegment segment);

  // Adds an identification entry for rows named in the catalogue. Refused
  // (false, one line on standard error) when a name is unknown, the list is
  // empty or longer than 3, the size is 0 or not a multiple of 8, or the
  // segment list already holds that hash.
  static bool registerEntry(GBISegment segment, std::uint32_t size, std::uint64_t hash,
                            std::initializer_list<std::string_view> names);
  // Back to the shipped entries only (tests).
  static void resetEntries();

  // Sorted once by the first registry of the process.
  static bool sorted();
  static void sortOnce();
};

}  // namespace render
