// The microcode catalogue: 110 rows and the identification entries.
#include "render/gbi_database.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <mutex>
#include <string>

namespace render {
namespace {

// Names by family, in catalogue order.
constexpr std::string_view kUnsupported[] = {
    "2.0D, 04-01-96 (F3D.NoN SDK Unknown)",
    "F3DTEX/A 1.23",
    "F3DFLX2.fifo 2.03F.ReJ",
    "F3DAM2.fifo 2.05",
    "F3DEX2.fifo 2.08 (Cruis'n Exotica)",
    "2.0H, 02-12-97 (S2D)",
    "2.0H, 02-12-97 (S2D Variant)",
    "2.0H, 02-12-97 (S2D.fifo)",
    "2.0H, 02-12-97 (S2D.fifo Variant)",
    "2.0D, 04-01-96 (L3D Blast Corps)",
    "L3DEX 1.00",
    "L3DEX 1.21",
    "L3DEX 1.23 (Variant)",
    "L3DEX 1.23",
    "ZSortp 0.33",
};
constexpr std::string_view kF3D[] = {
    "2.0D, 04-01-96 (F3D SDK 2.0E)",
    "2.0D, 04-01-96 (F3D SDK 2.0F)",
    "2.0G, 09-30-96 (F3D SDK Unknown)",
    "2.0H, 02-12-97 (F3D SDK Unknown)",
    "2.0D, 04-01-96 (F3D.fifo SDK 2.0E)",
    "2.0D, 04-01-96 (F3D.NoN SDK 2.0E)",
    "2.0G, 09-30-96 (F3D.NoN SDK Unknown)",
    "2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)",
    "2.0D, 04-01-96 (F3D Blast Corps)",
    "2.0D, 04-01-96 (F3D.fifo SM64)",
    "2.0H, 02-12-97 (F3D.fifo SM64 SH/iQue)",
    "2.0D, 04-01-96 (F3D.fifo SDK 2.0F)",
    "2.0G, 09-30-96 (F3D Freaky Boy Proto)",
    "2.0D, 04-01-96 (F3D WG 3D Hockey)",
};
constexpr std::string_view kAlpha[] = {"SW Version: 2.0G, 09-30-96 (Alpha)"};
constexpr std::string_view kBeta[] = {"SW Version: Unknown (Beta)"};
constexpr std::string_view kGamma[] = {"SW Version: 2.0D, 04-01-96 (Gamma)"};
constexpr std::string_view kF3DEX[] = {
    "F3DEX 0.95",        "F3DLX 0.95",
    "F3DEX 0.96",        "F3DEX 1.00",
    "F3DLP 0.96.Rej",    "F3DEX 1.21",
    "F3DEX 1.23 (Variant)", "F3DEX 1.21 (Variant)",
    "F3DLX 1.21",        "F3DLX 1.23 (Variant)",
    "F3DLX 1.21.Rej",    "F3DLP 1.21.Rej",
    "F3DLX 1.22",        "F3DEX 1.23",
    "F3DLX 1.23",        "F3DLX 1.23.Rej",
    "F3DLX 1.23.Rej (Variant)", "F3DLP 1.23.Rej",
    "F3DEX.NoN 0.96",    "F3DEX.NoN 1.00",
    "F3DLX.NoN 1.00",    "F3DEX.NoN 1.21",
    "F3DEX.NoN 1.22",    "F3DEX.NoN 1.23 (Variant)",
    "F3DEX.NoN 1.21 (Variant)", "F3DLX.NoN 1.21",
    "F3DLX.NoN 1.23 (Variant)", "F3DEX.NoN 1.22 (Variant)",
    "F3DEX.NoN 1.23",    "F3DLX.NoN 1.23",
};
constexpr std::string_view kF3DEX2[] = {
    "F3DEX2.fifo 2.03",        "F3DLX2.fifo 2.03.Rej",     "F3DEX2.fifo 2.04",
    "F3DEX2.fifo 2.04H",       "F3DEX2.fifo 2.05",         "F3DEX2.fifo 2.05.Rej",
    "F3DEX2.fifo 2.06.Rej",    "F3DLX2.fifo 2.05.Rej",     "F3DLX2.fifo 2.06.Rej",
    "F3DEX2.fifo 2.06",        "F3DEX2.fifo 2.07",         "F3DEX2.fifo 2.08",
    "F3DEX2.fifo 2.08.Rej",    "F3DLX2.fifo 2.08.Rej",     "F3DEX2.fifo 2.08 (POSLIGHT)",
    "F3DEX2.xbus 2.05",        "F3DEX2.xbus 2.07",         "F3DLX2.xbus 2.07.Rej",
    "F3DEX2.xbus 2.08",        "F3DLX2.xbus 2.08.Rej",     "F3DEX2.NoN.fifo 2.03",
    "F3DEX2.NoN.fifo 2.04",    "F3DEX2.NoN.fifo 2.05",     "F3DEX2.NoN.fifo 2.05 (Ostrand)",
    "F3DEX2.NoN.fifo 2.06",    "F3DEX2.NoN.fifo 2.07",     "F3DEX2.NoN.fifo 2.08",
    "F3DEX2.NoN.fifo 2.08H",   "F3DEX2.NoN.xbus 2.06",     "F3DEX2.NoN.xbus 2.08",
};
constexpr std::string_view kF3DZEX2[] = {"F3DZEX2.NoN.fifo 2.06H", "F3DZEX2.NoN.fifo 2.08I",
                                         "F3DZEX2.NoN.fifo 2.08J"};
constexpr std::string_view kS2DEX[] = {"S2DEX 1.03", "S2DEX 1.05", "S2DEX 1.06", "S2DEX 1.07"};
constexpr std::string_view kS2DEX2[] = {
    "S2DEX2.fifo 2.04", "S2DEX2.fifo 2.05",        "S2DEX2.fifo 2.06", "S2DEX2.fifo 2.07",
    "S2DEX2.fifo 2.05 [Safe]", "S2DEX2.fifo 2.08", "S2DEX2.xbus 2.06", "S2DEX2.xbus 2.08",
};
constexpr std::string_view kL3DEX2[] = {"L3DEX2.fifo 2.05", "L3DEX2.fifo 2.05 (Ostrand)", "L3DEX2.fifo 2.08"};

constexpr bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
constexpr bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// The variant flags follow from the names; only H and point lighting are
// given per build ("F3DZEX2.NoN.fifo 2.06H" is not an H variant).
constexpr GBIMicrocodeInfo makeRow(std::string_view name, GBIFamily family) {
  // The values are positional and must stay in the member order of GBIMicrocodeInfo. "F3DLP
  // 0.96.Rej" gives true, false, true, false, false for the five flags, "L3DEX 1.23" gives false
  // for all five. ".ReJ" is tested for the one row spelled that way, "F3DFLX2.fifo 2.03F.ReJ".
  return GBIMicrocodeInfo{
      name,
      family,
      startsWith(name, "F3DLX") || startsWith(name, "F3DLP") || startsWith(name, "F3DFLX2"),
      contains(name, ".NoN"),
      contains(name, ".Rej") || contains(name, ".ReJ"),
      name == "F3DEX2.fifo 2.04H" || name == "F3DEX2.NoN.fifo 2.08H",
      name == "F3DEX2.fifo 2.08 (POSLIGHT)" || name == "F3DZEX2.NoN.fifo 2.08I" || name == "F3DZEX2.NoN.fifo 2.08J",
  };
}

// Has to equal the sum of the name lists: 15 + 14 + 1 + 1 + 1 + 30 + 30 + 3 + 4 + 8 + 3. Too few
// names reach the throw in buildRows, too many index past the array; during constant evaluation
// either one stops the build.
constexpr std::size_t kRowCount = 110;

constexpr std::array<GBIMicrocodeInfo, kRowCount> buildRows() {
  std::array<GBIMicrocodeInfo, kRowCount> rows{};
  std::size_t n = 0;
  auto add = [&](const auto& names, GBIFamily family) {
    for (std::string_view name : names) rows[n++] = makeRow(name, family);
  };
  // The order of these calls fixes the row numbers: F3D starts at row 15, F3DEX at 32, F3DEX2 at
  // 62, S2DEX at 95, L3DEX2 at 107. The family comes from the list a name stands in, so
  // "F3DEX2.fifo 2.08 (Cruis'n Exotica)" is Unsupported despite its name.
  add(kUnsupported, GBIFamily::Unsupported);
  add(kF3D, GBIFamily::F3D);
  add(kAlpha, GBIFamily::F3DVariantAlpha);
  add(kBeta, GBIFamily::F3DVariantBeta);
  add(kGamma, GBIFamily::F3DVariantGamma);
  add(kF3DEX, GBIFamily::F3DEX);
  add(kF3DEX2, GBIFamily::F3DEX2);
  add(kF3DZEX2, GBIFamily::F3DZEX2);
  add(kS2DEX, GBIFamily::S2DEX);
  add(kS2DEX2, GBIFamily::S2DEX2);
  add(kL3DEX2, GBIFamily::L3DEX2);
  if (n != kRowCount) throw "catalogue row count";  // fails the constant evaluation
  return rows;
}

// Entries hold pointers into this array. It lives for the whole run and does not change, so those
// pointers need neither an owner nor a lock.
constexpr std::array<GBIMicrocodeInfo, kRowCount> kRows = buildRows();

// One known segment and the rows it can belong to. Several names mean the segment alone does not
// tell the builds apart: the first 0x18C0-byte text leaves S2DEX2 2.05, 2.06 and 2.07 as
// candidates, while the first 0x390-byte data segment names 2.05 only.
struct ShippedEntry {
  GBISegment segment;
  std::uint32_t size;
  std::uint64_t hash;
  std::array<std::string_view, 3> names;
};

// The builds whose segments were at hand when the catalogue was made; the
// other rows are identified through entries registered at run time.
constexpr ShippedEntry kShipped[] = {
    {GBISegment::Text, 0x1390, 0x07287E3B3682EFBBull, {"F3DEX2.NoN.fifo 2.05 (Ostrand)"}},
    {GBISegment::Data, 0x420, 0xD62BDC3A200CBB35ull, {"F3DEX2.NoN.fifo 2.05 (Ostrand)"}},
    {GBISegment::Text, 0x1190, 0x019210E4F59B27C1ull, {"L3DEX2.fifo 2.05 (Ostrand)"}},
    {GBISegment::Data, 0x3F0, 0x772E4F4BD7F82DEFull, {"L3DEX2.fifo 2.05 (Ostrand)"}},
    {GBISegment::Text, 0x1390, 0xCF55FAE288BFE48Dull, {"F3DEX2.fifo 2.08"}},
    {GBISegment::Data, 0x420, 0x3D4CAB9C82AD3772ull, {"F3DEX2.fifo 2.08"}},
    {GBISegment::Text, 0x18C0, 0x7F6DEA6A33FF67BDull, {"S2DEX2.fifo 2.05", "S2DEX2.fifo 2.06", "S2DEX2.fifo 2.07"}},
    {GBISegment::Data, 0x390, 0x47829093527F366Bull, {"S2DEX2.fifo 2.05"}},
    {GBISegment::Text, 0x18C0, 0x252C09A4BBB2F9D3ull, {"S2DEX2.fifo 2.05 [Safe]"}},
    {GBISegment::Data, 0x390, 0x01DE3936615B8C9Cull, {"S2DEX2.fifo 2.05 [Safe]"}},
};

// The lists and the sorted flag are shared by all callers and guarded by the mutex. The member
// functions do not lock; the GBIDatabase functions do so before using them. The constructor needs
// no lock, as it runs while the static object is being initialised.
struct Database {
  std::mutex mutex;
  std::vector<GBIDatabaseEntry> text;
  std::vector<GBIDatabaseEntry> data;
  bool sorted = false;

  Database() { loadShipped(); }

  std::vector<GBIDatabaseEntry>& list(GBISegment segment) { return segment == GBISegment::Text ? text : data; }

  void loadShipped() {
    // Clearing first also drops what was registered at run time, so a reset leaves the shipped
    // entries only.
    text.clear();
    data.clear();
    for (const ShippedEntry& e : kShipped) {
      GBIDatabaseEntry entry{e.size, e.hash, {}};
      // Unused name slots are empty and passed over. A name in kShipped must match its row letter
      // for letter, because the pointer found is stored as it comes.
      for (std::string_view name : e.names)
        if (!name.empty()) entry.microcodes.push_back(GBIDatabase::findMicrocode(name));
      list(e.segment).push_back(std::move(entry));
    }
    // On a reset after sortOnce the flag is still true, but kShipped is not in size order: its
    // text sizes begin 0x1390, 0x1190. The binary search in registerEntry relies on ascending
    // sizes, so the order is restored here. During construction the flag is false and this does
    // nothing.
    if (sorted) sortLists();
  }

  void sortLists() {
    // Only the size counts. The stable sort keeps entries of equal size in the order they were
    // added, so of the two 0x1390 texts the Ostrand build stays ahead of F3DEX2.fifo 2.08.
    auto bySize = [](const GBIDatabaseEntry& a, const GBIDatabaseEntry& b) { return a.size < b.size; };
    std::stable_sort(text.begin(), text.end(), bySize);
    std::stable_sort(data.begin(), data.end(), bySize);
  }
};

Database& database() {
  // Built at the first call, by one thread only, so code that registers entries during static
  // initialisation already finds the shipped ones in place.
  static Database db;
  return db;
}

}  // namespace

std::span<const GBIMicrocodeInfo> GBIDatabase::microcodes() { return kRows; }

// Exact, case-sensitive match by linear search; null if no row has the name. It reads only kRows,
// so it can be called with or without the mutex held.
const GBIMicrocodeInfo* GBIDatabase::findMicrocode(std::string_view name) {
  for (const GBIMicrocodeInfo& row : kRows)
    if (row.name == name) return &row;
  return nullptr;
}

std::vector<GBIDatabaseEntry> GBIDatabase::entries(GBISegment segment) {
  Database& db = database();
  // The returned copy is made before the lock is released. Later registrations do not show in it,
  // and the caller can walk it without locking.
  std::lock_guard lock(db.mutex);
  return db.list(segment);
}
std::vector<GBIDatabaseEntry> GBIDatabase::textEntries() { return entries(GBISegment::Text); }
std::vector<GBIDatabaseEntry> GBIDatabase::dataEntries() { return entries(GBISegment::Data); }

bool GBIDatabase::registerEntry(GBISegment segment, std::uint32_t size, std::uint64_t hash,
                                std::initializer_list<std::string_view> names) {
  if (size == 0 || size % 8 != 0 || names.size() == 0 || names.size() > 3) {
    std::fprintf(stderr, "Microcode entry of size 0x%X with %zu names refused.\n", size, names.size());
    return false;
  }
  GBIDatabaseEntry entry{size, hash, {}};
  // All names are resolved before the list is touched, so a single unknown name refuses the whole
  // entry and leaves nothing half registered.
  for (std::string_view name : names) {
    const GBIMicrocodeInfo* row = findMicrocode(name);
    if (row == nullptr) {
      std::fprintf(stderr, "Microcode entry names an unknown microcode \"%.*s\"; refused.\n",
                   static_cast<int>(name.size()), name.data());
      return false;
    }
    entry.microcodes.push_back(row);
  }
  Database& db = database();
  std::lock_guard lock(db.mutex);
  std::vector<GBIDatabaseEntry>& list = db.list(segment);
  for (const GBIDatabaseEntry& e : list) {
    // Duplicates are found by hash alone and within this segment's list; size and names are not
    // compared. kGBIDigestOnlyHash is exempt and may occur in several entries.
    if (e.hash == hash && hash != kGBIDigestOnlyHash) {
      std::fprintf(stderr, "Microcode entry with hash 0x%016llX is already catalogued; refused.\n",
                   static_cast<unsigned long long>(hash));
      return false;
    }
  }
  // Keep the list in ascending size once it has been sorted.
  auto at = list.end();
  // upper_bound puts the entry behind those of the same size, where the stable sort would have
  // left it too: a new 0x1390 text goes after both shipped ones and before 0x18C0. Until the first
  // sort, entries are simply appended.
  if (db.sorted)
    at = std::upper_bound(list.begin(), list.end(), size,
                          [](std::uint32_t s, const GBIDatabaseEntry& e) { return s < e.size; });
  list.insert(at, std::move(entry));
  return true;
}

void GBIDatabase::resetEntries() {
  Database& db = database();
  std::lock_guard lock(db.mutex);
  db.loadShipped();
}

bool GBIDatabase::sorted() {
  Database& db = database();
  std::lock_guard lock(db.mutex);
  return db.sorted;
}

void GBIDatabase::sortOnce() {
  Database& db = database();
  std::lock_guard lock(db.mutex);
  // Test, sort and flag share one lock, so of several threads only the first one sorts.
  if (db.sorted) return;
  db.sortLists();
  db.sorted = true;
}

}  // namespace render
