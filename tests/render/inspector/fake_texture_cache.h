/*
 * Serves texture lookups from maps and vectors that a test fills in, and logs the edits requested.
 * Edits to a single texture go into separate lists and leave the lookup data as it was, while the
 * two default setters also change what later queries return. Operations on whole packs share
 * packCalls, so a test can check their order across different kinds of call.
 */
#pragma once
// The texture cache as the inspector sees it, answered from fields the test
// sets, recording the edits it is asked for.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "render/inspected_texture_cache.h"

namespace inspector_test {

struct FakeTextureCache : render::InspectedTextureCache {
  struct Replacement {
    std::uint64_t hash;
    std::string path;
    render::TextureShift shift;
  };
  bool singleDirectory = true;
  std::uint32_t hashVersion = 5;
  std::vector<std::filesystem::path> paths = {"/packs/one"};
  // The position in this vector is the pack index that packEntry() takes.
  std::vector<std::map<std::uint64_t, render::ResolvedReplacement>> packs;
  std::map<std::uint64_t, std::vector<std::uint8_t>> tmem;
  std::vector<Replacement> replaced;
  std::vector<std::pair<std::uint64_t, render::TextureShift>> shifts;
  std::vector<std::pair<std::uint64_t, render::TextureOperation>> operations;
  // Frame numbers passed to textureTMEM(), in call order, whether or not the hash was found.
  std::vector<std::uint64_t> tmemFrames;
  std::vector<std::string> leftOut;  // filters loading leaves out

  bool packsLoadedAsSingleDirectory() override { return singleDirectory; }
  std::uint32_t databaseHashVersion() override { return hashVersion; }
  std::vector<std::filesystem::path> packPaths() override { return paths; }
  std::size_t packCount() override { return packs.size(); }
  std::optional<render::ResolvedReplacement> packEntry(std::size_t pack, std::uint64_t hash) override {
    // at() throws for a pack index past the end, so a caller that ignores packCount() fails here
    // instead of reading out of bounds.
    const auto found = packs.at(pack).find(hash);
    if (found == packs[pack].end()) return std::nullopt;
    return found->second;
  }
  // The packs as a whole: the defaults it answers, and every call, in order.
  render::TextureShift defaultShift = render::TextureShift::Half;
  render::TextureOperation defaultOperation = render::TextureOperation::Stream;
  std::vector<std::string> packCalls;
  std::vector<std::string> filtersLeftOutByLoading() override { return leftOut; }
  render::TextureShift databaseDefaultShift() override { return defaultShift; }
  render::TextureOperation databaseDefaultOperation() override { return defaultOperation; }
  void setDefaultShift(render::TextureShift shift) override {
    // The enum is logged as its number, so a value of 1 becomes "shift 1".
    packCalls.push_back("shift " + std::to_string(unsigned(shift)));
    defaultShift = shift;
  }
  void setDefaultOperation(render::TextureOperation operation) override {
    packCalls.push_back("operation " + std::to_string(unsigned(operation)));
    defaultOperation = operation;
  }
  void loadTexturePack(const std::filesystem::path& location) override { packCalls.push_back("load " + location.string()); }
  // The whole list makes one entry: "/a" and "/b" give "load all /a /b", which tells it apart from
  // two single loads. An empty list gives just "load all".
  void loadTexturePacks(const std::vector<std::filesystem::path>& locations) override {
    std::string call = "load all";
    for (const auto& location : locations) call += " " + location.string();
    packCalls.push_back(call);
  }
  void saveTextureDatabase() override { packCalls.push_back("save"); }
  void dropUnusedDatabaseEntries() override { packCalls.push_back("drop unused"); }
  // Only the call is logged; packs keeps its contents, so lookups still answer afterwards.
  void unloadTexturePacks() override { packCalls.push_back("unload"); }
  // Reports success without looking at the path, and packEntry() does not see the replacement.
  bool replaceTextureWithFile(std::uint64_t hash, const std::string& path, render::TextureShift shift) override {
    replaced.push_back({hash, path, shift});
    return true;
  }
  void setTextureShift(std::uint64_t hash, render::TextureShift shift) override { shifts.emplace_back(hash, shift); }
  void setTextureOperation(std::uint64_t hash, render::TextureOperation operation) override {
    operations.emplace_back(hash, operation);
  }
  // The frame is recorded but plays no part in the answer, which depends on the hash alone. A hash
  // missing from tmem gives nullopt, while an entry with no bytes gives an empty vector.
  std::optional<std::vector<std::uint8_t>> textureTMEM(std::uint64_t hash, std::uint64_t frame) override {
    tmemFrames.push_back(frame);
    const auto found = tmem.find(hash);
    if (found == tmem.end()) return std::nullopt;
    return found->second;
  }
};

}  // namespace inspector_test
