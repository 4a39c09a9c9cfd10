// A pack's filters as loading applies them to its rows: honest packs decide
// as the plain last-match walk and the editor do for every path, and a
// stranger's list that one path could cost too much against is refused
// whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/temp_folder.h"
#include "kit/zip_writer.h"
#include "named_pack.h"
#include "pack_fixtures.h"
#include "render/pack_database.h"
#include "render/pack_file_system.h"
#include "render/texture_database.h"

namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using render::TextureOperation;
using render::TextureShift;

// A pack of rows, each naming an image of its own that the archive holds,
// with these filter lists, loaded as the loader loads it.
struct LoadedPack {
  std::string text;
  render::PackDatabase database;
  render::ResolvedMap resolved;
  std::string printed;
};

// Reads and resolves the pack `zip` holds, whose render.json is `text`.
LoadedPack loadWritten(const fs::path& zip, const std::string& text) {
  LoadedPack pack;
  pack.text = text;
  testing::internal::CaptureStderr();
  std::istringstream stream(pack.text);
  pack.database = render::readPackDatabase(stream, zip.string(), true);
  const std::shared_ptr<render::FileSystem> fileSystem = render::openFileSystemZip(zip, "");
  pack.database.resolvePaths(*fileSystem, 0, pack.resolved, nullptr);
  pack.printed = testing::internal::GetCapturedStderr();
  return pack;
}

LoadedPack loadPack(const kit::TempFolder& dir, const std::vector<std::string>& paths, const json& lists,
                    const char* defaultOperation = "stream") {
  json rows = json::array();
  std::vector<kit::RawZipEntry> entries;
  std::set<std::string> images;
  for (std::size_t i = 0; i < paths.size(); i++) {
    rows.push_back({{"path", paths[i]}, {"hashes", {{"native", render::formatTextureHash(i + 1)}}}});
    if (images.insert(paths[i]).second) entries.push_back({paths[i], 0, "x", 1, pack_fixtures::crcOf("x")});
  }
  json j = {{"configuration", {{"configurationVersion", 3}, {"hashVersion", 5}, {"defaultOperation", defaultOperation}}},
            {"textures", rows}};
  j.update(lists);
  const std::string text = j.dump();
  entries.push_back({"render.json", 0, text, text.size(), pack_fixtures::crcOf(text)});
  const fs::path zip = dir / "p.zip";
  kit::write_file(zip, kit::rawZip(entries));
  return loadWritten(zip, text);
}

// A path of exactly `size` bytes: `start`, then `fill`, then `end`.
std::string pathOf(const std::string& start, const std::string& end, std::size_t size, char fill = 'x') {
  return start + std::string(size - start.size() - end.size(), fill) + end;
}

json filtersOf(const std::vector<std::pair<std::string, const char*>>& filters) {
  json list = json::array();
  for (const auto& [wildcard, operation] : filters) list.push_back({{"wildcard", wildcard}, {"operation", operation}});
  return list;
}

// The named pack (named_pack.h), whose exceptions preload.
std::pair<std::vector<std::pair<std::string, const char*>>, std::vector<std::string>> namedHudPack() {
  std::vector<std::pair<std::string, const char*>> filters = {{"*hud*", "stall"}};
  const std::vector<std::string> names = named_pack::names();
  for (const std::string& name : names) filters.push_back({"*" + name + "*", "preload"});
  std::vector<std::string> paths;
  for (int i = 0; i < named_pack::kRows; i++) paths.push_back(named_pack::path(i, names));
  return {filters, paths};
}

// Packs as their makers write them: a catch-all with its exceptions by
// their ends and by names they hold, and filters each on a start of its
// own that all hold one text. Every row resolves as the plain walk over
// the file's filters does, and as the editor does, with no line; and so
// for sixteen of them loaded one after another.
TEST(PackFilters, HonestPacksDecideAsThePlainWalkForEveryPath) {
  std::vector<std::pair<std::string, const char*>> hud = {{"textures/hud/*", "stall"}};
  for (int k = 0; k < 255; k++) hud.push_back({"textures/hud/*_icon" + std::to_string(k) + "x.png", "preload"});
  std::vector<std::pair<std::string, const char*>> areas;
  for (int i = 0; i < 256; i++) areas.push_back({"area" + std::to_string(i) + "/*/wall*", "stall"});
  std::vector<std::string> hudPaths, areaPaths;
  for (const std::size_t size : {40, 60, 120, 1000, 4096}) {
    for (int k = 0; k < 255; k += 16) {
      hudPaths.push_back(pathOf("textures/hud/" + std::to_string(k), ".png", size));  // no exception
      hudPaths.push_back(pathOf("textures/hud/", "_icon" + std::to_string(k) + "x.png", size));
      hudPaths.push_back(pathOf("textures/hud/", "_icon" + std::to_string(k) + "y.png", size));
      hudPaths.push_back(pathOf("textures/ui/" + std::to_string(k), "_icon" + std::to_string(k) + "x.png", size));
    }
  }
  for (int i = 0; i < 256; i++) {
    const std::size_t size = i % 2 == 0 ? 40 + std::size_t(i) * 15 : 60;
    areaPaths.push_back(pathOf("area" + std::to_string(i) + "/", "/wall" + std::to_string(i) + ".png", size));
    areaPaths.push_back(pathOf("area" + std::to_string(i) + "/", "/floor.png", size + 1));
  }
  const auto [named, namedPaths] = namedHudPack();
  const struct {
    const char* name;
    std::vector<std::pair<std::string, const char*>> filters;
    std::vector<std::string> paths;
  } packs[] = {{"a catch-all with 255 exceptions by their ends", hud, hudPaths},
               {"256 filters on starts of their own", areas, areaPaths},
               {"a catch-all with 255 exceptions by the names they hold", named, namedPaths}};
  for (const auto& p : packs) {
    SCOPED_TRACE(p.name);
    kit::TempFolder dir;
    const json list = filtersOf(p.filters);
    const LoadedPack pack = loadPack(dir, p.paths, {{"operationFilters", list}, {"shiftFilters", list}});
    EXPECT_EQ(pack.printed, "");
    const render::TextureDatabase plain = json::parse(pack.text);
    // The editor walks every filter, as the plain walk does.
    const render::TextureDatabase editor = pack.database.editableWithoutRows();
    EXPECT_TRUE(editor.operationFiltersLeftOut.empty());
    EXPECT_TRUE(editor.shiftFiltersLeftOut.empty());
    ASSERT_EQ(pack.resolved.size(), p.paths.size());
    std::size_t stalls = 0;
    for (const auto& [hash, record] : pack.resolved) {
      const TextureOperation walked = plain.resolveOperation(record.path, TextureOperation::Auto);
      ASSERT_EQ(record.resolvedOperation, walked) << record.path;
      // The shift list holds the same wildcards, their operations read as
      // shifts; walked for a sample of the large pack, which the walk
      // would take most of the test's time over.
      if (p.paths.size() < 5000 || hash % 8 == 0) {
        ASSERT_EQ(record.resolvedShift, plain.resolveShift(record.path, TextureShift::Auto)) << record.path;
      }
      stalls += record.resolvedOperation == TextureOperation::Stall;
    }
    EXPECT_GT(stalls, p.paths.size() / 4);
  }
}

// The pack of names loaded sixteen times one after another, each load
// kept as enabled packs are: every one decides every path as the first.
TEST(PackFilters, SixteenLoadsOfOnePackDecideAlike) {
  const auto [filters, paths] = namedHudPack();
  kit::TempFolder dir;
  const json list = filtersOf(filters);
  const LoadedPack pack = loadPack(dir, paths, {{"operationFilters", list}, {"shiftFilters", list}});
  ASSERT_EQ(pack.printed, "");
  ASSERT_EQ(pack.resolved.size(), paths.size());
  std::vector<LoadedPack> again;
  for (int n = 0; n < 16; n++) {
    again.push_back(loadWritten(dir / "p.zip", pack.text));
    EXPECT_EQ(again.back().printed, "") << n;
    ASSERT_EQ(again.back().resolved.size(), pack.resolved.size()) << n;
    for (const auto& [hash, record] : again.back().resolved) {
      const render::ResolvedReplacement& first = pack.resolved.at(hash);
      ASSERT_EQ(record.resolvedOperation, first.resolvedOperation) << n << ' ' << record.path;
      ASSERT_EQ(record.resolvedShift, first.resolvedShift) << n << ' ' << record.path;
    }
  }
}

// Rows of names of 4,090 bytes against filters that each hold a run of c's
// of one of sixteen lengths: each name is searched for all the runs once,
// however many rows share it, so the work follows the text of the pack.
TEST(PackFilters, InnerRunsCostInLineWithTheTextTheySearch) {
  json list = json::array();
  for (int length = 1000; length < 1016; length++) list.push_back({{"wildcard", "*" + std::string(std::size_t(length), 'c') + "*"}});
  const json lists = {{"operationFilters", list}, {"shiftFilters", list}};
  const std::size_t nameSize = 4090;
  const auto work = [](const LoadedPack& pack) {
    return pack.database.operationFilters.work() + pack.database.shiftFilters.work();
  };
  // Rows on two names by turns, and rows on names of their own: the work
  // of a row beyond the first on a name is a look-up of the name in each
  // list.
  std::size_t byTurns[2] = {}, own[2] = {}, ownText[2] = {};
  for (const int half : {0, 1}) {
    const std::size_t rows = 50 * std::size_t(half + 1);
    kit::TempFolder dir;
    std::vector<std::string> two, many;
    for (std::size_t i = 0; i < rows; i++) {
      two.push_back(pathOf(i % 2 == 0 ? "" : "a", ".png", nameSize, 'b'));
      many.push_back(pathOf(std::to_string(i), ".png", nameSize, 'b'));
    }
    {
      const LoadedPack pack = loadPack(dir, two, lists);
      ASSERT_EQ(pack.resolved.size(), rows);
      byTurns[half] = work(pack);
    }
    // One record a row, each searched on its own: a bounded number of
    // passes over each name.
    const LoadedPack pack = loadPack(dir, many, lists);
    ASSERT_EQ(pack.resolved.size(), rows);
    own[half] = work(pack);
    ownText[half] = rows * nameSize;
    EXPECT_EQ(pack.printed, "");
  }
  EXPECT_GT(byTurns[0], 0u);
  EXPECT_LE(byTurns[1], byTurns[0] + 50 * 2 * 2 * nameSize);
  // Each list hashes the name once and moves through its runs at most
  // twice a byte.
  for (const int half : {0, 1}) EXPECT_LE(own[half], 2 * 4 * ownText[half]) << half;
}

// A stranger's filters on runs that long names hold at almost every byte,
// which all fail them, more than one path may be tried against: the list is
// refused whole with one line naming the pack, every row takes the pack's
// default as in a pack without them, and the other list still decides.
TEST(PackFilters, AListOnePathCouldCostTooMuchIsRefusedWhole) {
  json list = json::array({{{"wildcard", "x*"}, {"operation", "stall"}}});
  for (int k = 1; k <= 600; k++)
    list.push_back({{"wildcard", "*x*" + std::string(std::size_t(k), 'z') + "*y"}, {"operation", "preload"}});
  const json shifts = json::array({{{"wildcard", "x1*"}, {"shift", "none"}}});
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < 200; i++) paths.push_back(pathOf("x" + std::to_string(i), ".png", 4000, 'z'));
  paths.push_back("xzz.png");
  kit::TempFolder dir;
  const LoadedPack pack = loadPack(dir, paths, {{"operationFilters", list}, {"shiftFilters", shifts}});
  const std::string line = "Texture pack " + (dir / "p.zip").string() + ": its 601 operation filters are refused: ";
  EXPECT_EQ(pack.printed.find(line), 0u) << pack.printed;
  EXPECT_EQ(pack.printed.find('\n'), pack.printed.size() - 1) << pack.printed;
  EXPECT_TRUE(pack.database.operationFilters.refused());
  EXPECT_FALSE(pack.database.shiftFilters.refused());
  render::TextureDatabase unfiltered = json::parse(pack.text);
  unfiltered.operationFilters.clear();
  ASSERT_EQ(pack.resolved.size(), paths.size());
  std::size_t unshifted = 0;
  for (const auto& [hash, record] : pack.resolved) {
    ASSERT_EQ(record.resolvedOperation, TextureOperation::Stream) << record.path;
    ASSERT_EQ(record.resolvedShift, unfiltered.resolveShift(record.path, TextureShift::Auto)) << record.path;
    unshifted += record.resolvedShift == TextureShift::None;
  }
  EXPECT_GT(unshifted, 0u);
  // The editor holds them all, and knows loading left them out.
  const render::TextureDatabase editor = pack.database.editableWithoutRows();
  EXPECT_EQ(editor.operationFilters.size(), list.size());
  EXPECT_EQ(editor.operationFiltersLeftOut.size(), list.size());
  EXPECT_EQ(pack.database.operationFilters.work(), 0u);
}

}  // namespace
