// The replacement store's pool and its database clean-up, without a device:
// which unused replacements trimming gives up first, and which database
// entries survive a clean-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/replacement_store.h"

namespace {

using render::CachedTexture;
using render::ReplacementStore;

struct Pool {
  ReplacementStore store;
  std::vector<std::unique_ptr<CachedTexture>> deleted;
  std::vector<const CachedTexture*> textures;

  // Pool-managed textures of 100 bytes at pack 0 under the given paths,
  // each requested as a stream would be.
  explicit Pool(const std::vector<std::string>& paths) {
    store.requestedPaths.resize(1);
    for (const std::string& path : paths) {
      auto t = std::make_unique<CachedTexture>();
      t->memorySize = 100;
      textures.push_back(t.get());
      store.requestedPaths[0].insert(path);
      store.addLoadedTexture(std::move(t), 0, path, true, deleted);
    }
  }
  std::vector<std::string> loadedPaths() const {
    std::vector<std::string> paths;
    for (const auto& [key, loaded] : store.loadedTextures) paths.push_back(loaded.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

TEST(ReplacementStorePool, TrimmingGivesUpTheTexturesReleasedLongestAgoFirst) {
  Pool p({"a", "b", "c", "d"});
  for (const CachedTexture* t : p.textures) p.store.incrementUse(t);
  // Released in the order b, d, a; c stays in use.
  p.store.decrementUse(p.textures[1]);
  p.store.decrementUse(p.textures[3]);
  p.store.decrementUse(p.textures[0]);
  p.store.limitBytes = 250;
  p.store.trimToLimit(p.deleted);
  ASSERT_EQ(p.deleted.size(), 2u);
  EXPECT_EQ(p.deleted[0].get(), p.textures[1]);
  EXPECT_EQ(p.deleted[1].get(), p.textures[3]);
  EXPECT_EQ(p.loadedPaths(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(p.store.cachedBytes, 200u);
  // Forgotten paths stream again when next needed; the others stay requested.
  EXPECT_EQ(p.store.requestedPaths[0], (std::unordered_set<std::string>{"a", "c"}));

  // Nothing unused is left but a: a limit of 0 takes it and keeps c, in use.
  p.store.limitBytes = 0;
  p.store.trimToLimit(p.deleted);
  ASSERT_EQ(p.deleted.size(), 3u);
  EXPECT_EQ(p.deleted[2].get(), p.textures[0]);
  EXPECT_EQ(p.loadedPaths(), std::vector<std::string>{"c"});
  EXPECT_EQ(p.store.cachedBytes, 100u);
  EXPECT_EQ(p.store.usedBytes, 100u);
}

TEST(ReplacementStorePool, WithEveryTextureInUseNothingIsEvicted) {
  Pool p({"a", "b"});
  for (const CachedTexture* t : p.textures) p.store.incrementUse(t);
  p.store.limitBytes = 0;
  p.store.trimToLimit(p.deleted);
  EXPECT_TRUE(p.deleted.empty());
  EXPECT_EQ(p.loadedPaths(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.store.cachedBytes, 200u);
}

TEST(ReplacementStoreDatabase, CleaningUpKeepsEntriesWithAPathOrAnAutomaticallyNamedImage) {
  ReplacementStore store;
  store.database = nlohmann::json::parse(R"({"textures": [
      {"path": "kept/by_path", "hashes": {"native": "0000000000000001"}},
      {"hashes": {"native": "0000000000000002"}},
      {"hashes": {"native": "0000000000000003"}},
      {"path": "", "hashes": {"native": "0000000000000004"}},
      {"hashes": {"native": "0000000000000005"}}]})")
                       .get<render::TextureDatabase>();
  store.database.buildHashIndex();
  render::ResolvedMap found;
  found[0x2].path = "auto/0000000000000002.png";  // automatic naming found an image
  found[0x5].path = "";                           // a record, but no image
  store.resolvedMaps.push_back(found);
  store.removeUnusedEntries();
  ASSERT_EQ(store.database.textures.size(), 2u);
  EXPECT_EQ(store.database.textures[0].path, "kept/by_path");
  EXPECT_EQ(store.database.textures[1].hashes.native, "0000000000000002");
  // The hash index follows the kept entries.
  EXPECT_EQ(store.database.getEntry(0x2).hashes.native, "0000000000000002");
  EXPECT_TRUE(store.database.getEntry(0x3).hashes.native.empty());
  // Resolved records stay as they were.
  EXPECT_EQ(store.resolvedMaps[0].size(), 2u);
}

}  // namespace
