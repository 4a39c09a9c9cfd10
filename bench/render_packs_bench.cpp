// Texture packs as a whole game's would be, and as a stranger's: a database
// of a million rows loaded through a whole texture cache beside the JSON
// library parsing the same text, and wildcard filters full of '?' beside
// the same filters without it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <zlib.h>

#include "cache_rig.h"
#include "kit/resident_peak.h"
#include "kit/zip_deflate.h"
#include "kit/zip_writer.h"
#include "named_pack.h"
#include "render/pack_database.h"
#include "render/pack_file_system.h"
#include "render/texture_cache.h"
#include "render/texture_database.h"

namespace {
namespace fs = std::filesystem;

constexpr std::int64_t kRows = 1000000;

using kit::crcOf;

// Rows as pack tools write them, each naming an image of its own that the
// archive does not hold: the load reads, converts and resolves every row.
const std::string& databaseText() {
  static const std::string text = [] {
    std::string t = R"({"configuration": {"configurationVersion": 3, "hashVersion": 5}, "textures": [)";
    for (std::int64_t i = 0; i < kRows; i++) {
      if (i != 0) t += ',';
      t += R"({"path": "tex/)" + std::to_string(i) + R"(", "hashes": {"native": ")" +
           render::formatTextureHash(std::uint64_t(i) * 0x9E3779B97F4A7C15ull) + R"("}, "operation": "stream"})";
    }
    return t + "]}";
  }();
  return text;
}

void BM_ParseMillionRowDatabaseJson(benchmark::State& state) {
  const std::string& text = databaseText();
  for (auto _ : state) {
    nlohmann::json json = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(json);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ParseMillionRowDatabaseJson)->Unit(benchmark::kMillisecond)->Iterations(3);

using Cache = counting_rhi::CacheRig;

// From the archive to resolved records, then unloaded; what stays resident
// after the unload is counted too.
void BM_LoadMillionRowDatabase(benchmark::State& state) {
  const fs::path zip = fs::temp_directory_path() / "zvk-packs-bench.zip";
  const std::string& text = databaseText();
  std::ofstream(zip, std::ios::binary) << kit::rawZip({{"render.json", 0, text, text.size(), crcOf(text)}});
  Cache c;
  const std::uint64_t before = kit::residentBytes();
  for (auto _ : state) {
    if (!c.cache.loadTexturePack({zip, ""})) state.SkipWithError("the pack did not load");
    c.cache.unloadTexturePacks();
  }
  const std::uint64_t after = kit::residentBytes();
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["held_mib_after_unload"] = after > before ? double(after - before) / double(1 << 20) : 0.0;
  state.counters["database_mib"] = double(text.size()) / double(1 << 20);
  fs::remove(zip);
}
BENCHMARK(BM_LoadMillionRowDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

// 16,000 rows, each finding an image of its own, against 16,000 filters
// of the shapes packs use (a whole name, what a name begins with, what it
// ends with, and a few that say neither), beside the same rows with none.
constexpr int kFilteredRows = 16000;

const fs::path& filteredPack(bool filters) {
  static const auto write = [](bool withFilters) {
    const fs::path zip = fs::temp_directory_path() / (withFilters ? "zvk-filters-bench.zip" : "zvk-rows-bench.zip");
    std::string t = R"({"configuration": {"configurationVersion": 3, "hashVersion": 5}, "textures": [)";
    for (int i = 0; i < kFilteredRows; i++)
      t += (i == 0 ? "" : ",") + (R"({"path": "tex/)" + std::to_string(i) + R"(", "hashes": {"native": ")" +
                                 render::formatTextureHash(std::uint64_t(i) + 1) + R"("}})");
    t += R"(], "operationFilters": [)";
    for (int i = 0; withFilters && i < kFilteredRows; i++) {
      const std::string n = std::to_string(i * 7 % kFilteredRows);
      const std::string wildcard = i % 50 == 0 ? "*" + n + "*"
                                   : i % 3 == 0 ? "tex/" + n + ".png"
                                   : i % 3 == 1 ? "tex/" + n + "*"
                                                : "*/" + n + ".png";
      t += (i == 0 ? "" : ",") + (R"({"wildcard": ")" + wildcard + R"(", "operation": ")" +
                                 (i % 2 == 0 ? "stall" : "stream") + R"("})");
    }
    t += "]}";
    std::vector<kit::RawZipEntry> entries{{"render.json", 0, t, t.size(), crcOf(t)}};
    for (int i = 0; i < kFilteredRows; i++) entries.push_back({"tex/" + std::to_string(i) + ".png", 0, "x", 1, crcOf("x")});
    std::ofstream(zip, std::ios::binary) << kit::rawZip(entries);
    return zip;
  };
  static const fs::path with = write(true), without = write(false);
  return filters ? with : without;
}

// Whether loading the pack's database refuses one of its filter lists:
// a benchmark of a refused list measures rows that take the default.
bool listRefused(const fs::path& zip) {
  const std::shared_ptr<render::FileSystem> fileSystem = render::openFileSystemZip(zip, "");
  if (fileSystem == nullptr) return true;
  const std::uint64_t size = fileSystem->getSize("render.json");
  std::string text(size, '\0');
  if (!fileSystem->load("render.json", reinterpret_cast<std::uint8_t*>(text.data()), size)) return true;
  std::istringstream stream(text);
  const render::PackDatabase database = render::readPackDatabase(stream, zip.string(), false);
  return database.operationFilters.refused() || database.shiftFilters.refused();
}

// Loads the pack and unloads it again, once an iteration.
void loadAndUnload(benchmark::State& state, const fs::path& pack, std::int64_t rows) {
  Cache c;
  for (auto _ : state) {
    if (!c.cache.loadTexturePack({pack, ""})) state.SkipWithError("the pack did not load");
    c.cache.unloadTexturePacks();
  }
  state.SetItemsProcessed(state.iterations() * rows);
}

void BM_LoadRowsAgainstFilters(benchmark::State& state) {
  if (listRefused(filteredPack(true))) return state.SkipWithError("the filter list is refused");
  loadAndUnload(state, filteredPack(true), kFilteredRows);
}
BENCHMARK(BM_LoadRowsAgainstFilters)->Unit(benchmark::kMillisecond);

void BM_LoadRowsWithoutFilters(benchmark::State& state) { loadAndUnload(state, filteredPack(false), kFilteredRows); }
BENCHMARK(BM_LoadRowsWithoutFilters)->Unit(benchmark::kMillisecond);

// Packs made to cost the most per row, each beside the same rows with no
// filters: the price of a load must follow the size of the pack whatever
// its filters and hashes say.
struct ShapedPack {
  std::vector<std::pair<std::string, std::uint64_t>> rows;  // path, hash
  std::string filters;  // the text of "operationFilters" and "shiftFilters", empty for none
  std::vector<std::string> images;
};

// The filters' text, when not read as filters, is kept under a key no
// loader reads: the JSON is the same size, and only what the filters cost
// beyond their reading differs.
enum class FilterText { None, Read, Unread };

fs::path writeShapedPack(const std::string& name, const ShapedPack& p, FilterText filters) {
  const bool withFilters = filters != FilterText::None;
  const fs::path zip = fs::temp_directory_path() / (name + (withFilters ? "-filters.zip" : "-rows.zip"));
  std::string t = R"({"configuration": {"configurationVersion": 3, "hashVersion": 5}, "textures": [)";
  for (std::size_t i = 0; i < p.rows.size(); i++) {
    if (i != 0) t += ',';
    t += R"({"path": ")";
    t += p.rows[i].first;
    t += R"(", "hashes": {"native": ")";
    t += render::formatTextureHash(p.rows[i].second);
    t += R"("}})";
  }
  t += "]";
  if (filters == FilterText::Read && !p.filters.empty()) t += ", " + p.filters;
  if (filters == FilterText::Unread && !p.filters.empty()) t += R"(, "unread": {)" + p.filters + "}";
  t += "}";
  std::vector<kit::RawZipEntry> entries{{"render.json", 0, t, t.size(), crcOf(t)}};
  for (const std::string& image : p.images) entries.push_back({image, 0, "x", 1, crcOf("x")});
  std::ofstream(zip, std::ios::binary) << kit::rawZip(entries);
  return zip;
}

// 1,000 rows whose names begin with 300 a's, against 131,072 filters over
// two lists that begin with 1 to 256 a's, 256 on each start, and all need
// a text the names never hold.
const ShapedPack& sharedStartPack() {
  static const ShapedPack pack = [] {
    ShapedPack p;
    const std::string start(300, 'a');
    for (int i = 0; i < 1000; i++) {
      p.rows.emplace_back(start + std::to_string(i), std::uint64_t(i) + 1);
      p.images.push_back(start + std::to_string(i) + ".png");
    }
    std::string list;
    for (int length = 1; length <= 256; length++)
      for (int k = 0; k < 256; k++) {
        if (!list.empty()) list += ',';
        list += R"({"wildcard": ")";
        list.append(std::size_t(length), 'a');
        list += "*zq";
        list += std::to_string(k);
        list += R"(*"})";
      }
    p.filters = R"("operationFilters": [)" + list + R"(], "shiftFilters": [)" + list + "]";
    return p;
  }();
  return pack;
}

// 160,000 rows on one image whose hashes are multiples of the inverse of
// a well-known multiplier: a table that slots hashes by that multiplier
// alone puts them all in one slot. Beside them, the same rows with hashes
// spread.
std::uint64_t inverseOf(std::uint64_t odd) {
  std::uint64_t x = odd;  // right to 3 bits; each step doubles them
  for (int i = 0; i < 5; i++) x *= 2 - odd * x;
  return x;
}

const ShapedPack& hashPack(bool chosen) {
  static const auto make = [](bool chosenHashes) {
    ShapedPack p;
    const std::uint64_t inverse = inverseOf(0x9E3779B97F4A7C15ull);
    for (std::uint64_t i = 1; i <= 160000; i++)
      p.rows.emplace_back("a", chosenHashes ? inverse * i : i * 0x9E3779B97F4A7C15ull);
    p.images.push_back("a.png");
    return p;
  };
  static const ShapedPack chosenPack = make(true), spreadPack = make(false);
  return chosen ? chosenPack : spreadPack;
}

// 5,000 rows on one name of 4,096 bytes against 32 filters that each hold
// a text of a thousand bytes the name all but holds.
const ShapedPack& innerPack() {
  static const ShapedPack pack = [] {
    ShapedPack p;
    const std::string name(4092, 'a');
    for (int i = 0; i < 5000; i++) p.rows.emplace_back(name, std::uint64_t(i) + 1);
    p.images.push_back(name + ".png");
    std::string list;
    for (int k = 0; k < 32; k++) {
      if (!list.empty()) list += ',';
      list += R"({"wildcard": "*)";
      list.append(999 - std::size_t(k), 'a');
      list += 'b';
      list.append(std::size_t(k), 'a');
      list += R"(*"})";
    }
    p.filters = R"("operationFilters": [)" + list + "]";
    return p;
  }();
  return pack;
}

// 60,000 rows on one name of 4,090 b's against 32 filters over two lists
// that each hold a run of 1,000 to 1,015 c's: sixteen lengths of run to
// look for, in a name that holds none.
const ShapedPack& innerRunsPack() {
  static const ShapedPack pack = [] {
    ShapedPack p;
    const std::string name(4086, 'b');
    for (int i = 0; i < 60000; i++) p.rows.emplace_back(name, std::uint64_t(i) + 1);
    p.images.push_back(name + ".png");
    std::string list;
    for (int length = 1000; length < 1016; length++) {
      if (!list.empty()) list += ',';
      list += R"({"wildcard": "*)" + std::string(std::size_t(length), 'c') + R"(*"})";
    }
    p.filters = R"("operationFilters": [)" + list + R"(], "shiftFilters": [)" + list + "]";
    return p;
  }();
  return pack;
}

// 100,000 rows under a folder that a catch-all stalls, each finding an
// image of its own, some of them icons that one of 255 exceptions
// streams; names of 40 to 120 bytes. Beside them the same rows under the
// catch-all alone. (Exceptions that preload would add the reading of
// their images, which is no cost of the filters.)
const ShapedPack& hudPack(bool exceptions) {
  static const auto make = [](bool withExceptions) {
    ShapedPack p;
    for (int i = 0; i < 100000; i++) {
      const std::string start = "textures/hud/" + std::to_string(i);
      const std::string end = i % 4 == 0 ? "_icon" + std::to_string(i % 255) + "x.png" : ".png";
      const std::size_t size = 40 + std::size_t(i % 81);
      const std::string name = start + std::string(size - start.size() - end.size(), 'h') + end;
      p.rows.emplace_back(name, std::uint64_t(i) + 1);
      p.images.push_back(name);
    }
    std::string list = R"({"wildcard": "textures/hud/*", "operation": "stall"})";
    for (int k = 0; withExceptions && k < 255; k++)
      list += R"(, {"wildcard": "textures/hud/*_icon)" + std::to_string(k) + R"(x.png", "operation": "stream"})";
    p.filters = R"("operationFilters": [)" + list + R"(], "shiftFilters": [)" + list + "]";
    return p;
  };
  static const ShapedPack with = make(true), without = make(false);
  return exceptions ? with : without;
}

// The named pack's rows (named_pack.h), whose exceptions stream; beside
// them the same rows under the catch-all alone.
const ShapedPack& namedHudPack(bool exceptions) {
  static const auto make = [](bool withExceptions) {
    ShapedPack p;
    const std::vector<std::string> names = named_pack::names();
    for (int i = 0; i < named_pack::kRows; i++) {
      p.rows.emplace_back(named_pack::path(i, names), std::uint64_t(i) + 1);
      p.images.push_back(p.rows.back().first);
    }
    std::string list = R"({"wildcard": "*hud*", "operation": "stall"})";
    for (int k = 0; withExceptions && k < 255; k++)
      list += R"(, {"wildcard": "*)" + names[std::size_t(k)] + R"(*", "operation": "stream"})";
    p.filters = R"("operationFilters": [)" + list + R"(], "shiftFilters": [)" + list + "]";
    return p;
  };
  static const ShapedPack with = make(true), without = make(false);
  return exceptions ? with : without;
}

// 20,000 rows in 2,500 folders, each finding an image of its own, against
// 2,000 filters of one folder each (*/<folder>/*.png), beside the same
// rows with no filters. (None preloads: that would add the reading of
// their images, which is no cost of the filters.)
const ShapedPack& folderPack(bool filters) {
  static const auto make = [](bool withFilters) {
    ShapedPack p;
    const char* kinds[] = {"wall", "floor", "hud", "sky"};
    for (int i = 0; i < 20000; i++) {
      const std::string name = "textures/level" + std::to_string(i % 9) + "/folder" + std::to_string(i * 7 % 2500) + "/" +
                               kinds[i % 4] + "_" + std::to_string(i) + ".png";
      p.rows.emplace_back(name, std::uint64_t(i) + 1);
      p.images.push_back(name);
    }
    std::string list;
    for (int k = 0; withFilters && k < 2000; k++)
      list += (k == 0 ? "" : ", ") + (R"({"wildcard": "*/folder)" + std::to_string(k) + R"(/*.png", "operation": ")" +
                                      (k % 2 == 0 ? "stall" : "stream") + R"("})");
    if (withFilters) p.filters = R"("operationFilters": [)" + list + "]";
    return p;
  };
  static const ShapedPack with = make(true), without = make(false);
  return filters ? with : without;
}

// 5,000 rows of 3.6 KB, each holding the 505 folders that 505 filters
// */NNNNN/*zq*.png name and never zq, so that every filter is a candidate
// that fails; beside them a list of the same size whose folders no row
// holds. (Their operation is stream: a preload would add its reading.)
const ShapedPack& heldRunsPack(bool held) {
  static const auto make = [](bool runsHeld) {
    ShapedPack p;
    char run[16];
    for (int i = 0; i < 5000; i++) {
      std::string name = "textures/" + std::to_string(i);
      for (int n = 0; n < 505; n++) {
        std::snprintf(run, sizeof run, "/%05d/", n);
        name += run;
      }
      name += ".png";
      p.rows.emplace_back(name, std::uint64_t(i) + 1);
      p.images.push_back(name);
    }
    std::string list;
    for (int n = 0; n < 505; n++) {
      std::snprintf(run, sizeof run, "/%05d/", runsHeld ? n : 50000 + n);
      list += (n == 0 ? "" : ", ") + (R"({"wildcard": "*)" + std::string(run) + R"(*zq*.png", "operation": "stall"})");
    }
    p.filters = R"("operationFilters": [)" + list + R"(], "shiftFilters": [)" + list + "]";
    return p;
  };
  static const ShapedPack with = make(true), without = make(false);
  return held ? with : without;
}

void loadShaped(benchmark::State& state, const char* name, const ShapedPack& pack, FilterText filters) {
  const fs::path zip = writeShapedPack(name, pack, filters);
  if (filters == FilterText::Read && listRefused(zip)) {
    state.SkipWithError("a filter list of the pack is refused: its rows would take the default");
    fs::remove(zip);
    return;
  }
  loadAndUnload(state, zip, std::int64_t(pack.rows.size()));
  fs::remove(zip);
}

void BM_LoadRowsAgainstSharedStartFilters(benchmark::State& state) {
  loadShaped(state, "zvk-shared-start", sharedStartPack(), FilterText::Read);
}
BENCHMARK(BM_LoadRowsAgainstSharedStartFilters)->Unit(benchmark::kMillisecond);

void BM_LoadRowsOfSharedStartWithoutFilters(benchmark::State& state) {
  loadShaped(state, "zvk-shared-start", sharedStartPack(), FilterText::None);
}
BENCHMARK(BM_LoadRowsOfSharedStartWithoutFilters)->Unit(benchmark::kMillisecond);

void BM_LoadRowsOfSharedStartBesideUnreadFilters(benchmark::State& state) {
  loadShaped(state, "zvk-shared-start-unread", sharedStartPack(), FilterText::Unread);
}
BENCHMARK(BM_LoadRowsOfSharedStartBesideUnreadFilters)->Unit(benchmark::kMillisecond);

void BM_LoadRowsOfChosenHashes(benchmark::State& state) { loadShaped(state, "zvk-chosen", hashPack(true), FilterText::None); }
BENCHMARK(BM_LoadRowsOfChosenHashes)->Unit(benchmark::kMillisecond);

void BM_LoadRowsOfSpreadHashes(benchmark::State& state) { loadShaped(state, "zvk-spread", hashPack(false), FilterText::None); }
BENCHMARK(BM_LoadRowsOfSpreadHashes)->Unit(benchmark::kMillisecond);

void BM_LoadLongRowsAgainstInnerFilters(benchmark::State& state) {
  loadShaped(state, "zvk-inner", innerPack(), FilterText::Read);
}
BENCHMARK(BM_LoadLongRowsAgainstInnerFilters)->Unit(benchmark::kMillisecond);

void BM_LoadLongRowsWithoutFilters(benchmark::State& state) { loadShaped(state, "zvk-inner", innerPack(), FilterText::None); }
BENCHMARK(BM_LoadLongRowsWithoutFilters)->Unit(benchmark::kMillisecond);

void BM_LoadRowsOnOneNameAgainstInnerRuns(benchmark::State& state) {
  loadShaped(state, "zvk-inner-runs", innerRunsPack(), FilterText::Read);
}
BENCHMARK(BM_LoadRowsOnOneNameAgainstInnerRuns)->Unit(benchmark::kMillisecond);

void BM_LoadRowsOnOneNameWithoutFilters(benchmark::State& state) {
  loadShaped(state, "zvk-inner-runs", innerRunsPack(), FilterText::None);
}
BENCHMARK(BM_LoadRowsOnOneNameWithoutFilters)->Unit(benchmark::kMillisecond);

void BM_LoadRowsAgainstCatchAllWithExceptions(benchmark::State& state) {
  loadShaped(state, "zvk-hud", hudPack(true), FilterText::Read);
}
BENCHMARK(BM_LoadRowsAgainstCatchAllWithExceptions)->Unit(benchmark::kMillisecond);

void BM_LoadRowsAgainstCatchAllAlone(benchmark::State& state) {
  loadShaped(state, "zvk-hud-alone", hudPack(false), FilterText::Read);
}
BENCHMARK(BM_LoadRowsAgainstCatchAllAlone)->Unit(benchmark::kMillisecond);

void BM_LoadRowsAgainstNamedExceptions(benchmark::State& state) {
  loadShaped(state, "zvk-named-hud", namedHudPack(true), FilterText::Read);
}
BENCHMARK(BM_LoadRowsAgainstNamedExceptions)->Unit(benchmark::kMillisecond);

void BM_LoadRowsAgainstHeldTextAlone(benchmark::State& state) {
  loadShaped(state, "zvk-named-hud-alone", namedHudPack(false), FilterText::Read);
}
BENCHMARK(BM_LoadRowsAgainstHeldTextAlone)->Unit(benchmark::kMillisecond);

void BM_LoadRowsAgainstFolderFilters(benchmark::State& state) {
  loadShaped(state, "zvk-folders", folderPack(true), FilterText::Read);
}
BENCHMARK(BM_LoadRowsAgainstFolderFilters)->Unit(benchmark::kMillisecond);

void BM_LoadRowsOfFoldersWithoutFilters(benchmark::State& state) {
  loadShaped(state, "zvk-folders", folderPack(false), FilterText::None);
}
BENCHMARK(BM_LoadRowsOfFoldersWithoutFilters)->Unit(benchmark::kMillisecond);

void BM_LoadLongRowsAgainstHeldFolderRuns(benchmark::State& state) {
  loadShaped(state, "zvk-held-runs", heldRunsPack(true), FilterText::Read);
}
BENCHMARK(BM_LoadLongRowsAgainstHeldFolderRuns)->Unit(benchmark::kMillisecond);

void BM_LoadLongRowsAgainstUnheldFolderRuns(benchmark::State& state) {
  loadShaped(state, "zvk-unheld-runs", heldRunsPack(false), FilterText::Read);
}
BENCHMARK(BM_LoadLongRowsAgainstUnheldFolderRuns)->Unit(benchmark::kMillisecond);

// A folder pack beside the same pack as an archive: rows that each name an
// image of their own, all there. 100,000 rather than a million rows: the
// setup writes every file, and a million take minutes on a shared disk.
constexpr int kFolderRows = 100000;

const fs::path& folderOrZipPack(bool folder) {
  static const auto write = [] {
    const fs::path root = fs::temp_directory_path() / "zvk-folder-bench";
    fs::remove_all(root);
    std::string t = R"({"configuration": {"configurationVersion": 3, "hashVersion": 5}, "textures": [)";
    std::vector<kit::RawZipEntry> entries;
    for (int i = 0; i < kFolderRows; i++) {
      const std::string name = "tex/" + std::to_string(i / 1000) + "/" + std::to_string(i);
      t += (i == 0 ? "" : ",") + (R"({"path": ")" + name + R"(", "hashes": {"native": ")" +
                                 render::formatTextureHash(std::uint64_t(i) + 1) + R"("}, "operation": "stream"})");
      entries.push_back({name + ".png", 0, "x", 1, crcOf("x")});
      fs::create_directories((root / "pack" / name).parent_path());
      std::ofstream(root / "pack" / (name + ".png"), std::ios::binary) << "x";
    }
    t += "]}";
    std::ofstream(root / "pack" / "render.json", std::ios::binary) << t;
    entries.push_back({"render.json", 0, t, t.size(), crcOf(t)});
    std::ofstream(root / "pack.zip", std::ios::binary) << kit::rawZip(entries);
    return root;
  };
  static const fs::path root = write();
  static const fs::path folderPack = root / "pack", zipPack = root / "pack.zip";
  return folder ? folderPack : zipPack;
}

void BM_LoadFolderPack(benchmark::State& state) { loadAndUnload(state, folderOrZipPack(true), kFolderRows); }
BENCHMARK(BM_LoadFolderPack)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadZipPack(benchmark::State& state) { loadAndUnload(state, folderOrZipPack(false), kFolderRows); }
BENCHMARK(BM_LoadZipPack)->Unit(benchmark::kMillisecond)->Iterations(3);

// The longest names and filters a pack may hold: every '?' filter is tried
// at every byte of every name and never matches, as the b never comes.
struct Filters {
  std::vector<std::string> names, filters;
};

Filters wildcardCase(bool questionMarks) {
  Filters f;
  for (int i = 0; i < 10; i++) f.names.push_back(std::string(4096, 'a'));
  std::string body;
  while (body.size() < 1020) body += questionMarks ? "a?" : "aa";
  for (int i = 0; i < 20; i++) f.filters.push_back("*" + body + "b*");
  return f;
}

void runFilters(benchmark::State& state, bool questionMarks) {
  const Filters f = wildcardCase(questionMarks);
  for (auto _ : state)
    for (const std::string& name : f.names)
      for (const std::string& filter : f.filters) benchmark::DoNotOptimize(render::wildcardMatch(name, filter));
  state.SetItemsProcessed(state.iterations() * std::int64_t(f.names.size() * f.filters.size()));
}

void BM_WildcardFiltersWithAnyByte(benchmark::State& state) { runFilters(state, true); }
BENCHMARK(BM_WildcardFiltersWithAnyByte);

void BM_WildcardFiltersExact(benchmark::State& state) { runFilters(state, false); }
BENCHMARK(BM_WildcardFiltersExact);

}  // namespace
