// A pack's filters as loading applies them to its rows: honest packs decide
// as the plain last-match walk and the editor do for every path, and what
// a stranger's filters cost follows the size of the pack.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/temp_folder.h"
#include "kit/zip_writer.h"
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
  LoadedPack pack;
  pack.text = j.dump();
  entries.push_back({"render.json", 0, pack.text, pack.text.size(), pack_fixtures::crcOf(pack.text)});
  const fs::path zip = dir / "p.zip";
  kit::write_file(zip, kit::rawZip(entries));
  testing::internal::CaptureStderr();
  std::istringstream text(pack.text);
  pack.database = render::readPackDatabase(text, zip.string(), true);
  const std::shared_ptr<render::FileSystem> fileSystem = render::openFileSystemZip(zip, "");
  pack.database.resolvePaths(*fileSystem, 0, pack.resolved, nullptr);
  pack.printed = testing::internal::GetCapturedStderr();
  return pack;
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

// Packs as their makers write them, up to the group limit and the longest
// name: a catch-all with its exceptions, and filters each on a start of its
// own that all hold one text. Every row resolves as the plain walk over
// the file's filters does, and as the editor does.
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
  const struct {
    const char* name;
    std::vector<std::pair<std::string, const char*>> filters;
    std::vector<std::string> paths;
  } packs[] = {{"a catch-all with 255 exceptions", hud, hudPaths}, {"256 filters on starts of their own", areas, areaPaths}};
  for (const auto& p : packs) {
    SCOPED_TRACE(p.name);
    kit::TempFolder dir;
    const json list = filtersOf(p.filters);
    const LoadedPack pack = loadPack(dir, p.paths, {{"operationFilters", list}, {"shiftFilters", list}});
    EXPECT_EQ(pack.printed, "");
    const render::TextureDatabase plain = json::parse(pack.text);
    const render::TextureDatabase editor = pack.database.editableWithoutRows();
    ASSERT_EQ(pack.resolved.size(), p.paths.size());
    std::size_t stalls = 0;
    for (const auto& [hash, record] : pack.resolved) {
      const TextureOperation walked = plain.resolveOperation(record.path, TextureOperation::Auto);
      ASSERT_EQ(record.resolvedOperation, walked) << record.path;
      ASSERT_EQ(editor.resolveOperation(record.path, TextureOperation::Auto), walked) << record.path;
      // The shift list holds the same wildcards, their operations read as shifts.
      ASSERT_EQ(record.resolvedShift, plain.resolveShift(record.path, TextureShift::Auto)) << record.path;
      stalls += record.resolvedOperation == TextureOperation::Stall;
    }
    EXPECT_GT(stalls, p.paths.size() / 4);
    EXPECT_EQ(pack.database.operationFilters.pathsPastWork() + pack.database.shiftFilters.pathsPastWork(), 0u);
  }
}

// Rows of names of 4,090 bytes against filters that each hold a run of c's
// of one of sixteen lengths: each name is searched for the runs once,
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
  for (const int half : {0, 1}) EXPECT_LE(own[half], 2 * (render::filterMiddleLengthLimit + 4) * ownText[half]) << half;
}

// A stranger's filters that all share the one text long names hold and all
// fail them: names are tried in full while the pack's budget lasts, the
// rest take the pack's default with one line naming the pack, and a row
// that costs little still decides as the walk once the budget is spent.
TEST(PackFilters, APackPastItsBudgetSaysSoAndKeepsItsCheapRows) {
  json list = json::array({{{"wildcard", "x*"}, {"operation", "stall"}}});
  for (int k = 1; k <= 200; k++) {
    std::string wildcard = "*x*y";
    for (const char digit : std::to_string(k)) wildcard += std::string("?") + digit;
    list.push_back({{"wildcard", wildcard + "?"}, {"operation", "preload"}});
  }
  std::vector<std::string> paths;
  constexpr std::size_t kLong = 200;
  for (std::size_t i = 0; i < kLong; i++) paths.push_back(pathOf("x" + std::to_string(i), ".png", 4000, 'z'));
  paths.push_back("xzz.png");
  kit::TempFolder dir;
  const LoadedPack pack = loadPack(dir, paths, {{"operationFilters", list}});
  const render::TextureDatabase plain = json::parse(pack.text);
  const std::size_t past = pack.database.operationFilters.pathsPastWork();
  EXPECT_GT(past, 0u);
  EXPECT_LT(past, kLong);
  const std::string line = "Texture pack " + (dir / "p.zip").string() + ": its filters cost more than a pack of its size may; " +
                           std::to_string(past) + " paths";
  EXPECT_EQ(pack.printed.find(line), 0u) << pack.printed;
  EXPECT_EQ(pack.printed.find('\n'), pack.printed.size() - 1) << pack.printed;
  std::size_t defaults = 0;
  for (const auto& [hash, record] : pack.resolved) {
    const TextureOperation walked = plain.resolveOperation(record.path, TextureOperation::Auto);
    if (record.path.size() < 100) {
      EXPECT_EQ(record.resolvedOperation, walked);
    }
    if (record.resolvedOperation != walked) {
      EXPECT_EQ(record.resolvedOperation, TextureOperation::Stream);
      defaults += 1;
    }
  }
  EXPECT_EQ(defaults, past);
  // What it cost follows what the archive holds.
  EXPECT_LE(pack.database.operationFilters.work(), 2 * render::filterWorkPerPackByte * fs::file_size(dir / "p.zip"));
}

}  // namespace
